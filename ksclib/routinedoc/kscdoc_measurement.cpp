/*
 * Holds the reference text for the measuring routines (the BAP_ and TMC_ names) as one constant
 * table, handed out by MeasurementRoutineDocs. Each row gives, in order, a routine's name, a
 * one-line summary, its parameters one per line, its return codes one per line and remarks. Text
 * that several rows share is kept in macros and joined to a row's own literals by adjacent
 * string-literal concatenation, so each column is a single literal at compile time. The table
 * opens with an empty row that the accessor drops, so callers see only the real rows, in the order
 * they are written.
 */
#include "ksclib/kscroutinedoc.h"

namespace {

// What every reading shares, said once.
#define SIGHT                                                                                          \
  "Sights a target of the scenario: in turn (the default) the current one, the next after each "      \
  "distance; with \"sighting pointing\" the one within the field of view of the telescope's "         \
  "direction. "
// Follows SIGHT in every row that measures a distance, and like SIGHT it ends in a space so that
// the next macro's sentence stays apart. Worked through its formula: D = 100 m, a ppm total of 10
// and a scenario air ppm of 4 give 100 + 100*6*1e-6 = 100.0006 m before the prism constant. When
// the total equals the air's ppm, the scale term drops to 0 and only the prism constant changes D.
// Reflectorless, even that term is absent.
#define DIST                                                                                           \
  "The slope distance is the true one corrected by the settings: D + D*(ppm total - ppm of the "      \
  "scenario's air)*1e-6 + prism constant (no prism constant without a prism); a hand distance "       \
  "replaces it; noise from the scenario is added. Takes 1 s of simulated time. "
// Used only after SIGHT DIST, in the two rows that give coordinates. Example: E0 = 100, N0 = 200,
// hd = 50, Hz = pi/2, length offset 0 and cross offset 2 give E = 100 + 50*1 + 2*0 = 150 and N =
// 200 + 50*0 - 2*1 = 198. Looking east, a positive cross offset therefore moves the point south,
// to the right of the line of sight. With refraction on, hd = 1000 m, k = 0.13 and R = 6378000 m
// add 0.87*1e6/12756000, about 0.068 m, to H.
#define COORD                                                                                          \
  "Coordinates from the station setting: E = E0 + (hd + length offset)*sin(Hz) + cross offset*cos(Hz), " \
  "N = N0 + (hd + length offset)*cos(Hz) - cross offset*sin(Hz), H = H0 + instrument height + "       \
  "SD*cos(V) - reflector height + height offset (+ (1 - k)*hd^2/(2R) with refraction on). "
// Unlike SIGHT, DIST and COORD, this ends in neither a space nor a newline. Every row puts it
// first in the parameter column and follows it with a literal that begins with a newline escape,
// so the wait time forms a line of its own. Without that newline, iWaitTime would run straight
// into the next parameter's text on the same line.
#define WAIT "iWaitTime: longest wait for the distance (ms); the simulation never waits"
// Return-code lines shared by the rows that measure a distance. Its lines are split by newlines
// inside the macro, but the last line has none. A row that adds codes therefore starts its own
// literal with a newline, as BAP_MeasDistAngle and BAP_MeasRec do, and a row with nothing to add
// uses the macro alone. Read by its text, a target 900 m away gives RC_TMC_NO_SIGNAL reflectorless
// but not with a prism. A tilt beyond 0.0011 rad still returns values.
#define RC_DIST                                                                                        \
  "RC_OK: angles and distance measured\n"                                                             \
  "RC_TMC_NO_SIGNAL: no target in sight or beyond the EDM's range (3500 m with a prism, 800 m "       \
  "without); the angles are valid\n"                                                                  \
  "RC_TMC_TILT_OUT_OF_RANGE: the inclination exceeds the compensator's range (0.0011 rad) with "     \
  "incline correction on; the values are given still"

// One row per routine: first the basic measuring applications, then the measurement routines. The
// macros must expand to string literals for concatenation to work and for the array to stay a
// constant expression. The leading empty row is a placeholder that MeasurementRoutineDocs drops
// with subspan(1). Removing it without changing that call would hide BAP_MeasDistAngle, and
// putting a real row before it would expose the empty one to callers. Each multi-line column
// separates its entries with newlines, one "name: meaning" per line.
constexpr RoutineDocRow kRows[] = {
    {"", "", "", "", ""},
    // ---- basic measuring applications
    {"BAP_MeasDistAngle", "Measures the angles and, as the distance mode asks, the slope distance",
     "iDistMode: BAP_DIST_NONE for angles only, any other BAP_DIST_ mode measures a distance\n" WAIT "\n"
     "dHz: the horizontal circle reading (radians)\n"
     "dV: the zenith angle (radians)\n"
     "dSlopeDist: the slope distance (metres), 0 without one\n"
     "ReturnCode: the result",
     RC_DIST "\nRC_IVPARAM: iDistMode is no BAP_DIST_ mode\nBAP_ERR_NO_DIST: a distance was asked for and none came",
     SIGHT DIST},
    {"BAP_MeasRec", "Measures angles and distance and records them under the current point identifier",
     "iMaskNr: recording mask 1 to 6, 0 for the actual mask\n"
     "lDisplay: True shows point, Hz, V and slope distance on display lines 1 to 4\n"
     "ReturnCode: the result",
     RC_DIST "\nRC_GSI_INV_MASK: no such mask\nRC_GSI_NO_JOB, RC_GSI_WRITE_ERROR: the job cannot be written",
     SIGHT DIST "Then records as GSI_RecordMeasurement does and counts the point identifier on by the "
     "increment (GSI_SetPointIdIncrement)."},
    {"BAP_GetMeasPrg", "Gives the distance measuring program", "iMeasPrg: the program, a TMC_PRG_ value",
     "RC_OK: always", "The setting, TMC_PRG_SINGLE at the start."},
    {"BAP_SetMeasPrg", "Chooses the distance measuring program",
     "iMeasPrg: TMC_PRG_SINGLE, TMC_PRG_TRACK, TMC_PRG_RAPID, TMC_PRG_AVERAGE or TMC_PRG_FAST",
     "RC_OK: set\nBAP_ERR_INV_PRG: no such program",
     "Kept; sets the EDM mode to match (standard, tracking, rapid tracking, average, fast) and tracking "
     "on for the tracking programs. Distances come out alike in every mode."},
    {"BAP_GetTargetType", "Gives whether distances are measured to a prism or without one",
     "iTargetType: TMC_TARGET_REFLECTOR or TMC_TARGET_REFLECTORLESS", "RC_OK: always",
     "The setting, TMC_TARGET_REFLECTOR at the start."},
    {"BAP_SetTargetType", "Measures distances to a prism or without one",
     "iTargetType: TMC_TARGET_REFLECTOR or TMC_TARGET_REFLECTORLESS",
     "RC_OK: set\nRC_IVPARAM: no such type\nBAP_ERR_NOT_AVAILABLE: reflectorless asked of an instrument "
     "without it (scenario \"reflectorless off\")",
     "Kept. Without a prism the prism constant is not applied and the range is 800 m."},
    {"BAP_GetPrismType", "Gives the prism type", "iPrismType: a TMC_PRISM_ value", "RC_OK: always",
     "The setting, TMC_PRISM_ROUND at the start; TMC_PRISM_USER after TMC_SetPrismCorr."},
    {"BAP_SetPrismType", "Chooses the prism type and with it the prism constant",
     "iPrismType: TMC_PRISM_ROUND, _MINI, _TAPE, _360, _USER or _NONE",
     "RC_OK: set\nRC_IVPARAM: no such type",
     "Sets the prism constant to BAP_PRISM_CONST_ROUND, _MINI, _TAPE or _360 (tenths of a millimetre: "
     "0, 17.5 mm, 34.4 mm, 23.1 mm); TMC_PRISM_USER keeps the constant, TMC_PRISM_NONE makes it 0."},
    {"BAP_FineAdjust", "Points the telescope exactly at the target near its direction",
     "dSearchHz: half width of the search window across (radians)\n"
     "dSearchV: half height of the search window (radians)",
     "RC_OK: the telescope points at the target\nRC_IVPARAM: a negative window\n"
     "BAP_ERR_NO_TARGET: no target within the window\n"
     "BAP_ERR_NOT_AVAILABLE: no automatic target recognition or no motors (scenario)",
     "Finds the scenario's target nearest to the telescope's direction within the window and points at "
     "it (in turn mode it becomes the current target). Takes 1 s of simulated time."},
    {"BAP_SearchTarget", "Searches for a target and points the telescope at it",
     "iSearchMode: BAP_SEARCH_NONE, BAP_SEARCH_AUTO (the whole sphere) or BAP_SEARCH_WINDOW\n"
     "dSearchHz: half width of the window for BAP_SEARCH_WINDOW (radians)\n"
     "dSearchV: half height of the window for BAP_SEARCH_WINDOW (radians)\n"
     "ReturnCode: the result",
     "RC_OK: found, or BAP_SEARCH_NONE\nRC_IVPARAM: no such mode or a negative window\n"
     "BAP_ERR_NO_TARGET: no target found\nBAP_ERR_NOT_AVAILABLE: no automatic target recognition or no motors",
     "As BAP_FineAdjust, over the whole sphere for BAP_SEARCH_AUTO."},
    {"BAP_GetFunctionality", "Gives which basic applications the instrument offers",
     "Functionality: lMeasDist, lRecording, lCodeList, lStationSetup, lTargetSearch", "RC_OK: always",
     "Distance when the family has an EDM, recording, code lists and station set-up always, target search "
     "when the scenario's instrument has automatic target recognition and motors."},
    {"BAP_StationSetup", "Asks for the station's coordinates and instrument height in a dialog",
     "Caption: the dialog's caption (token)\nHelpText: help text (token)\n"
     "Station: gets the station: dE0, dN0, dH0 (metres), dInstrHeight (metres)\n"
     "iExitKey: the key that ended the dialog",
     "RC_OK: always",
     "Shows E0, N0, H0 and ih with the station setting; texts typed before the next key fill them in "
     "order. Any key but ESC makes them the station setting; Station gets the setting."},
    {"BAP_TargetHeightDialog", "Asks for the reflector height in a dialog",
     "Caption: the dialog's caption (token)\ndReflHeight: gets the reflector height (metres)\n"
     "iExitKey: the key that ended the dialog",
     "RC_OK: always",
     "Shows the reflector height; a text typed before the next key changes it unless the key is ESC."},

    // ---- measurement
    {"TMC_DoMeasure", "Starts, stops or clears distance measurement",
     "iCommand: TMC_CMD_STOP, _DIST, _TRACK, _CLEAR, _SIGNAL, _RAPID_TRACK or _REFLECTORLESS\n"
     "iMode: inclination mode, a TMC_MODE_ value (the simulation ignores it)",
     "RC_OK: done\nRC_IVPARAM: no such command, or reflectorless on an instrument without it",
     "TMC_CMD_DIST (and _REFLECTORLESS, which also sets that target type) measures a distance now and "
     "keeps it for the next routine that reads one; _TRACK and _RAPID_TRACK switch tracking on, _STOP "
     "off; _CLEAR forgets the kept distance, the last reading and a hand distance."},
    {"TMC_GetSimpleMea", "Measures angles and slope distance",
     WAIT "\nHzV: gets dHz, the horizontal circle reading, and dV, the zenith angle (radians)\n"
     "dSlopeDist: the slope distance (metres), 0 without one\n"
     "iMode: inclination mode, a TMC_MODE_ value (ignored)\nReturnCode: the result",
     RC_DIST, SIGHT DIST "A distance kept by TMC_DoMeasure is used first."},
    {"TMC_GetSimpleCoord", "Measures and gives the target point's coordinates",
     WAIT "\ndE: easting (metres)\ndN: northing (metres)\ndH: height (metres)\n"
     "iMode: inclination mode (ignored)\nReturnCode: the result",
     RC_DIST, SIGHT DIST COORD},
    {"TMC_QuickDist", "Measures angles and slope distance at once",
     WAIT "\nHzV: gets dHz, the horizontal circle reading, and dV, the zenith angle (radians)\n"
     "dSlopeDist: the slope distance (metres), 0 without one\nReturnCode: the result",
     RC_DIST, SIGHT DIST},
    {"TMC_GetAngle", "Reads the angles of the target sighted",
     "Angle: gets dHz, dV (radians), dAngleAccuracy (radians), iAngleTime (ms of the clock), the "
     "Incline record and iFace (0 face I, 1 face II)\nReturnCode: the result",
     "RC_OK: read\nRC_TMC_TILT_OUT_OF_RANGE: the inclination exceeds the compensator's range with incline "
     "correction on; the angles are given still",
     SIGHT "Hz is the bearing to the target minus the circle's orientation (scenario \"orientation\", "
     "TMC_SetOrientation), V the zenith angle; in face II Hz + pi and 2 pi - V. Noise is added when the "
     "scenario asks. The accuracy is the angle noise, at least 0.0000047 rad."},
    {"TMC_GetAngleIncl", "Reads the angles of the target sighted, with the inclination",
     "Angle: as TMC_GetAngle\niMode: inclination mode, a TMC_MODE_ value (ignored)\nReturnCode: the result",
     "RC_OK: read\nRC_TMC_TILT_OUT_OF_RANGE: the inclination exceeds the compensator's range",
     "As TMC_GetAngle."},
    {"TMC_GetDistance", "Measures angles and distance with their accuracies",
     WAIT "\nAngle: as TMC_GetAngle\n"
     "DistData: gets dSlopeDistance (metres), dDistAccuracy (metres), iDistTime (ms), iEdmMode\n"
     "iMode: inclination mode (ignored)\nReturnCode: the result",
     RC_DIST,
     SIGHT DIST "The accuracy is 2 mm + 2 ppm, or the distance noise when larger."},
    {"TMC_GetCoordinate", "Measures and gives the target point's coordinates with their time",
     WAIT "\nCoord: gets dE, dN, dH (metres), iCoordTime (ms) and the same again as the continuous values\n"
     "iMode: inclination mode (ignored)\nReturnCode: the result",
     RC_DIST, SIGHT DIST COORD},
    {"TMC_GetIncline", "Reads the instrument's inclination",
     WAIT "\nIncline: gets dCrossIncline, dLengthIncline, dAccuracyIncline (radians), iInclineTime (ms)\n"
     "iMode: inclination mode (ignored)\nReturnCode: the result",
     "RC_OK: read\nRC_TMC_TILT_OUT_OF_RANGE: either component exceeds 0.0011 rad; the values are given still",
     "The scenario's \"inclination CROSS LENGTH\" (0 0 by default)."},
    {"TMC_GetHeight", "Gives the reflector height", "dHeight: the reflector height (metres)", "RC_OK: always",
     "The setting shared with GSI_GetTargetHeight; at the start the scenario's \"target-height\" (0)."},
    {"TMC_SetHeight", "Sets the reflector height", "dHeight: the reflector height (metres)",
     "RC_OK: set\nRC_IVPARAM: not a number", "Kept; subtracted from every computed height."},
    {"TMC_GetStation", "Gives the station setting",
     "Station: gets dE0, dN0, dH0 (metres) and dInstrHeight (metres)", "RC_OK: always",
     "The setting; at the start the scenario's \"station\" and \"instrument-height\" (all 0 by default)."},
    {"TMC_SetStation", "Sets the station's coordinates and instrument height",
     "Station: dE0, dN0, dH0 (metres) and dInstrHeight (metres)", "RC_OK: always",
     "Kept and used for every computed coordinate; the instrument itself stays where the scenario puts it."},
    {"TMC_SetOrientation", "Orients the horizontal circle: the present direction reads the given value",
     "dHzOrientation: the Hz the telescope's present direction reads from now on (radians)",
     "RC_OK: set\nRC_IVPARAM: not a number",
     "Turns the circle: every later Hz reading changes by the same amount. The telescope is not moved."},
    {"TMC_GetOffsetDist", "Gives the target offsets",
     "OffsetDist: gets dLengthVal (along the line of sight), dCrossVal (to the right), dHeightVal (metres)",
     "RC_OK: always", "The setting, all 0 at the start."},
    {"TMC_SetOffsetDist", "Sets the target offsets",
     "OffsetDist: dLengthVal (along the line of sight, away), dCrossVal (to the right), dHeightVal (up), metres",
     "RC_OK: always", "Kept and applied to every computed coordinate."},
    {"TMC_GetPpmCorr", "Gives the ppm corrections",
     "PpmCorr: gets dPpmAtmospheric, dPpmGeometric, dPpmIndividual and dPpmTotal (ppm)", "RC_OK: always",
     "The settings; the total is their sum. At the start the atmospheric ppm is that of the scenario's air."},
    {"TMC_SetPpmCorr", "Sets the ppm corrections",
     "PpmCorr: dPpmAtmospheric, dPpmGeometric, dPpmIndividual (ppm, -999 to 999); dPpmTotal is ignored",
     "RC_OK: set\nRC_IVPARAM: a value outside -999 to 999",
     "Kept; every distance is scaled by (total - ppm of the scenario's air)*1e-6."},
    {"TMC_GetRefractiveCorr", "Gives the refraction correction",
     "Refraction: gets lRefractionOn, dEarthRadius (metres) and dRefractiveScale (the coefficient k)",
     "RC_OK: always", "The setting: off, 6378000 m and 0.13 at the start."},
    {"TMC_SetRefractiveCorr", "Sets the earth curvature and refraction correction of heights",
     "Refraction: lRefractionOn, dEarthRadius (metres, above 0), dRefractiveScale (k, -1 to 1)",
     "RC_OK: set\nRC_IVPARAM: a radius not above 0 or k outside -1 to 1",
     "Kept; when on, (1 - k)*hd^2/(2R) is added to every computed height difference."},
    {"TMC_GetGeomProjection", "Gives the map projection settings",
     "Projection: gets lProjectionOn, dCentralMeridian (radians), dScaleFactor, dFalseEasting (metres)",
     "RC_OK: always", "The setting: off, 0, 1, 0 at the start."},
    {"TMC_SetGeomProjection", "Sets the map projection settings",
     "Projection: lProjectionOn, dCentralMeridian (radians), dScaleFactor (above 0), dFalseEasting (metres)",
     "RC_OK: set\nRC_IVPARAM: a scale factor not above 0",
     "Kept for the program; the simulated coordinates are plane and not projected."},
    {"TMC_GetGeomReduction", "Gives the height reduction settings",
     "Reduction: gets lReductionOn, dMeanHeight (metres), dEarthRadius (metres)", "RC_OK: always",
     "The setting: off, 0, 6378000 m at the start."},
    {"TMC_SetGeomReduction", "Sets the height reduction settings",
     "Reduction: lReductionOn, dMeanHeight (metres), dEarthRadius (metres, above 0)",
     "RC_OK: set\nRC_IVPARAM: a radius not above 0",
     "Kept for the program; distances are not reduced (the simulated world is plane)."},
    {"TMC_GetAtmCorr", "Gives the atmospheric data",
     "Atmosphere: gets dLambda (carrier wavelength, micrometres), dPressure (hPa), dDryTemperature and "
     "dWetTemperature (degrees C)",
     "RC_OK: always", "The setting; at the start 0.658 and the scenario's \"pressure\" and \"temperature\"."},
    {"TMC_SetAtmCorr", "Sets the atmospheric data and with them the atmospheric ppm",
     "Atmosphere: dLambda (micrometres, above 0), dPressure (hPa, 0 to 2000), dDryTemperature and "
     "dWetTemperature (degrees C, -80 to 80)",
     "RC_OK: set\nRC_IVPARAM: a value outside its range",
     "Kept; the atmospheric ppm becomes 281.8 - 0.29065*p/(1 + 0.00366*t) with the dry temperature."},
    {"TMC_GetPrismCorr", "Gives the prism constant", "dPrismConst: the prism constant (metres)", "RC_OK: always",
     "The setting, 0 at the start."},
    {"TMC_SetPrismCorr", "Sets the prism constant",
     "dPrismConst: the constant added to every distance to a prism (metres, -1 to 1)",
     "RC_OK: set\nRC_IVPARAM: outside -1 to 1", "Kept; the prism type becomes TMC_PRISM_USER."},
    {"TMC_GetEdmMode", "Gives the EDM mode", "iEdmMode: an EDM_MODE_ value", "RC_OK: always",
     "The setting, EDM_MODE_STANDARD at the start."},
    {"TMC_SetEdmMode", "Sets the EDM mode", "iEdmMode: an EDM_MODE_ value (0 to 8)",
     "RC_OK: set\nRC_IVPARAM: no such mode",
     "Kept; the tracking modes switch tracking on. Distances come out alike in every mode."},
    {"TMC_GetAngSwitch", "Gives which angle corrections are on",
     "AngSwitch: gets lInclineCorr, lStandAxisCorr, lCollimationCorr, lTiltAxisCorr", "RC_OK: always",
     "The settings, all on at the start."},
    {"TMC_SetAngSwitch", "Switches the angle corrections",
     "AngSwitch: lInclineCorr, lStandAxisCorr, lCollimationCorr, lTiltAxisCorr", "RC_OK: always",
     "Kept. The simulated instrument has no axis errors; with the incline correction off an inclination "
     "beyond range is no longer reported."},
    {"TMC_GetDistSwitch", "Gives the distance switches",
     "DistSwitch: gets iEdmMode, lGuideLightOn, lLaserPointerOn, lTrackingOn", "RC_OK: always",
     "The settings."},
    {"TMC_SetDistSwitch", "Sets the distance switches",
     "DistSwitch: iEdmMode (EDM_MODE_), lGuideLightOn, lLaserPointerOn, lTrackingOn",
     "RC_OK: set\nRC_IVPARAM: no such mode, or a guide light or laser pointer the instrument lacks",
     "Kept."},
    {"TMC_GetInclineSwitch", "Gives the compensator setting", "iSwitch: ANG_INCL_OFF, _SINGLE or _DUAL",
     "RC_OK: always", "The setting, ANG_INCL_SINGLE at the start."},
    {"TMC_SetInclineSwitch", "Switches the compensator", "iSwitch: ANG_INCL_OFF, ANG_INCL_SINGLE or ANG_INCL_DUAL",
     "RC_OK: set\nRC_IVPARAM: no such value",
     "Kept; off, an inclination beyond range is no longer reported."},
    {"TMC_GetFace", "Gives the telescope's face", "iFace: ANG_FACE_I or ANG_FACE_II", "RC_OK: always",
     "Face II when the telescope's vertical reading is above pi (after CSV_ChangeFace or CSV_PositionTo)."},
    {"TMC_SetHandDist", "Enters a distance by hand to use instead of the EDM",
     "dSlopeDist: the distance (metres, not negative)\ndHeightOffset: added to computed heights (metres)\n"
     "iMode: TMC_HAND_SLOPE for a slope distance, TMC_HAND_HORIZ for a horizontal one",
     "RC_OK: set\nRC_IVPARAM: a negative distance or no such mode",
     "Every later distance is this one (a horizontal one turned into a slope distance by the zenith angle) "
     "until TMC_DoMeasure with TMC_CMD_CLEAR."},
    {"TMC_GetSignal", "Gives the strength of the returned signal",
     WAIT "\niSignalIntensity: 0 (nothing) to 100", "RC_OK: always",
     SIGHT "The strength falls linearly with the distance, from 100 near to 1 at the range; 0 with no target."},
    {"TMC_IfDataIncCorrError", "Tells whether the inclination spoils the readings",
     "lError: True when the inclination exceeds the compensator's range with the correction on",
     "RC_OK: always", "From the scenario's \"inclination\" and the angle and incline switches."},
};

#undef SIGHT
#undef DIST
#undef COORD
#undef WAIT
#undef RC_DIST

}  // namespace

// Returns a read-only view of every row but the leading placeholder, in table order; its size is
// one less than the number of entries in kRows. kRows has static storage, so the view stays valid
// for the whole run of the program and a caller may keep it without copying. Calling this
// repeatedly yields views over the same rows.
std::span<const RoutineDocRow> MeasurementRoutineDocs() { return std::span(kRows).subspan(1); }
