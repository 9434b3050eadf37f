/*
 * Holds the reference text for the CSV_ system-service routines as a constant table of
 * RoutineDocRow entries. Each entry gives the routine's name, a one-line summary, its parameters,
 * its return codes and what the simulated instrument does. The parameter and return texts put one
 * "Name: meaning" item on each line, separated by \n, and the reference writers split each line
 * into a list item at its first ": ". SystemRoutineDocs hands the table out as a span, and the
 * name lookup searches it alongside the other routine families, comparing names without regard to
 * case.
 */
#include "ksclib/kscroutinedoc.h"

namespace {

// Shared sentence about the simulated clock, spliced into rows by adjacent string-literal
// concatenation. It ends in a space, so a literal that follows it, as in CSV_GetDateTime,
// continues the same paragraph; CSV_GetElapsedTime uses it alone as its whole simulation text.
#define CLOCK                                                                                        \
  "The clock runs in simulated time: it starts at SOURCE_DATE_EPOCH (or the time of the start) and " \
  "moves only with delays, measurements, motor moves and readings of the clock (1 ms each). "
// Return lines common to the motor-controller routines. Rows append their own lines after it with
// a leading \n, so CSV_StartController's returns text reads RC_OK, then CSV_ERR_NO_MOTOR, then
// RC_IVPARAM, one item per line.
#define MOTOR "RC_OK: done\nCSV_ERR_NO_MOTOR: the scenario's instrument has no motors (\"motor off\")"
// Complete return-code text shared by CSV_PositionTo and CSV_ChangeFace. Unlike MOTOR, it reports
// a missing motor as RC_MOT_NOT_CONFIGURED and adds the controller-state code. All three macros
// are undefined after the table, so they reach no other code.
#define RC_MOT                                                                                       \
  "RC_OK: done\nRC_IVPARAM: a value outside its range\nRC_MOT_NOT_CONFIGURED: no motors (scenario)\n" \
  "RC_MOT_NOT_READY: the controller is stopped or not in position mode"

constexpr RoutineDocRow kRows[] = {
    {"", "", "", "", ""},
    {"CSV_GetDateTime", "Gives the date and time of the instrument's clock",
     "DaTime: gets Date (iYear, iMonth, iDay) and Time (iHour, iMinute, iSecond)", "RC_OK: always",
     CLOCK "In UTC when SOURCE_DATE_EPOCH is set, else in local time."},
    {"CSV_SetDateTime", "Sets the instrument's clock",
     "DaTime: Date (iYear 1990 to 2089, iMonth, iDay) and Time (iHour, iMinute, iSecond)",
     "RC_OK: set\nCSV_ERR_INV_DATE: no such date\nCSV_ERR_INV_TIME: no such time",
     "Moves the simulated clock to the date and time; it runs on from there."},
    {"CSV_GetInstrumentNo", "Gives the instrument's serial number", "iSerialNr: the number", "RC_OK: always",
     "The scenario's \"serial\", 100001 by default."},
    {"CSV_GetInstrumentName", "Gives the instrument's name", "sName: the name", "RC_OK: always",
     "The scenario's \"name\", \"ORV Simulator\" by default."},
    {"CSV_GetInstrumentFamily", "Gives the instrument's class, model and equipment",
     "Family: gets iInstrumentClass (CSV_CLASS_), iModel (ORV_MODEL_), iEdmType (CSV_EDM_), lMotorised, "
     "lAutoTarget, lReflectorless, lGuideLight",
     "RC_OK: always",
     "The scenario's \"family\", \"motor\", \"autotarget\", \"reflectorless\" and \"guidelight\"; by default "
     "a robotic ORV_MODEL_TCRA with a dual EDM and everything on."},
    {"CSV_GetSWVersion", "Gives the instrument's software version",
     "iRelease: the release\niVersion: the version\niSubVersion: the subversion", "RC_OK: always",
     "The scenario's \"version\", 1 0 0 by default."},
    {"CSV_CheckPower", "Gives the battery's charge and the power source",
     "iCapacity: the charge (percent)\niPowerSource: CSV_POWER_INTERNAL, _EXTERNAL or _CHARGING",
     "RC_OK: always", "The scenario's \"power\", 100 internal by default."},
    {"CSV_GetIntTemp", "Gives the instrument's internal temperature", "dTemp: the temperature (degrees C)",
     "RC_OK: always", "The scenario's \"internal-temperature\", 25 by default."},
    {"CSV_GetElapsedTime", "Gives the time since the start",
     "iMilliSec: milliseconds since the program started", "RC_OK: always", CLOCK},
    {"CSV_Delay", "Waits", "iMilliSec: how long (milliseconds, not negative)",
     "RC_OK: waited\nRC_IVPARAM: a negative time",
     "Moves the simulated clock on at once; with --realtime it also sleeps that long."},
    {"CSV_GetLanguage", "Gives the language of the instrument's texts", "iLanguage: a CNF_LANG_ value",
     "RC_OK: always", "The setting, CNF_LANG_ENGLISH at the start."},
    {"CSV_SetLanguage", "Chooses the language of the instrument's texts",
     "iLanguage: CNF_LANG_ENGLISH, _GERMAN, _FRENCH, _ITALIAN or _SPANISH",
     "RC_OK: set\nCSV_ERR_LANGUAGE: no such language", "Kept."},
    {"CSV_GetApplName", "Gives the running application's name", "sName: the name", "RC_OK: always",
     "The program's name as the application file holds it (\"KSRUN\" when unknown)."},
    {"CSV_GetProfileInt", "Reads an Integer from the instrument's profile",
     "sSection: the section\nsKey: the key\niDefault: the value when there is none\niValue: gets the value",
     "RC_OK: always",
     "Sections and keys are compared without regard to case; the profile lasts for the run."},
    {"CSV_SetProfileInt", "Writes an Integer into the instrument's profile",
     "sSection: the section\nsKey: the key\niValue: the value", "RC_OK: always", "Kept for the run."},
    {"CSV_GetProfileString", "Reads a text from the instrument's profile",
     "sSection: the section\nsKey: the key\nsValue: gets the text, empty when there is none", "RC_OK: always",
     "As CSV_GetProfileInt."},
    {"CSV_SetProfileString", "Writes a text into the instrument's profile",
     "sSection: the section\nsKey: the key\nsValue: the text", "RC_OK: always", "Kept for the run."},
    {"CSV_GetLaserPlummet", "Gives the laser plummet's state",
     "lOn: whether it is on\niIntensity: CSV_PLUMMET_OFF to CSV_PLUMMET_HIGH", "RC_OK: always",
     "The setting: off, CSV_PLUMMET_MEDIUM at the start."},
    {"CSV_SetLaserPlummet", "Switches the laser plummet",
     "lOn: on or off\niIntensity: CSV_PLUMMET_OFF, _LOW, _MEDIUM or _HIGH",
     "RC_OK: set\nRC_IVPARAM: no such intensity", "Kept."},
    {"CSV_SetGuideLight", "Switches the guide light", "iMode: EDM_GUIDE_OFF, _LOW, _MEDIUM or _HIGH",
     "RC_OK: set\nRC_IVPARAM: no such mode\nCSV_ERR_NOT_AVAILABLE: no guide light (scenario)",
     "Kept; TMC_GetDistSwitch shows it."},
    {"CSV_GetDeviceConfig", "Tells whether the instrument has a device",
     "iDevice: a CNF_DEV_ value\nlAvailable: whether it is there",
     "RC_OK: given\nRC_IVPARAM: no such device",
     "EDM, automatic target recognition, motors, guide light and laser pointer as the scenario's family "
     "says; laser plummet, card and internal memory always; radio and heater never."},
    {"CSV_GetAutoPowerOff", "Gives the automatic power-off time", "iMinutes: minutes, 0 for never",
     "RC_OK: always", "The setting, 0 at the start."},
    {"CSV_SetAutoPowerOff", "Sets the automatic power-off time", "iMinutes: 0 (never) to 999",
     "RC_OK: set\nRC_IVPARAM: outside 0 to 999", "Kept; the simulated instrument never switches itself off."},
    {"CSV_PowerOff", "Switches the instrument off or to sleep",
     "iMode: CSV_OFF_NORMAL, CSV_OFF_SLEEP or CSV_OFF_RESTART",
     "RC_OK: asleep\nRC_SHUT_DOWN: switched off\nRC_IVPARAM: no such mode",
     "Sleep returns at once. Off and restart end the program with the run-time error RC_SHUT_DOWN "
     "unless it handles it, as switching the instrument off would."},
    {"CSV_GetVoltage", "Gives the battery voltage", "dVoltage: the voltage (volts)", "RC_OK: always",
     "The scenario's \"voltage\", 12.6 by default."},
    {"CSV_StartTimer", "Starts a timer",
     "iTimerId: CSV_TIMER_1 to CSV_TIMER_4\niMilliSec: when it expires (milliseconds from now)",
     "RC_OK: started\nCSV_ERR_TIMER_INVALID: no such timer\nCSV_ERR_TIMER_RUNNING: it runs and has not "
     "expired\nRC_IVPARAM: a negative time",
     "Runs on the simulated clock."},
    {"CSV_StopTimer", "Stops a timer", "iTimerId: CSV_TIMER_1 to CSV_TIMER_4",
     "RC_OK: stopped\nCSV_ERR_TIMER_INVALID: no such timer", "As it says."},
    {"CSV_CheckTimer", "Tells whether a timer has expired",
     "iTimerId: CSV_TIMER_1 to CSV_TIMER_4\nlExpired: True once it has run its time; False when stopped",
     "RC_OK: checked\nCSV_ERR_TIMER_INVALID: no such timer",
     "Each check moves the simulated clock 1 ms on, so a loop that waits for a timer ends."},
    {"CSV_MotorInstalled", "Tells whether the instrument has motors", "lMotorised: whether it has",
     "RC_OK: always", "The scenario's \"motor\", on by default."},
    {"CSV_AutoTargetInstalled", "Tells whether the instrument has automatic target recognition",
     "lAutoTarget: whether it has", "RC_OK: always", "The scenario's \"autotarget\", on by default."},
    {"CSV_StartController", "Starts the motor controller in a mode",
     "iMode: CSV_CTRL_POSITION, _VELOCITY, _MANUAL, _LOCK or _TRACK",
     MOTOR "\nRC_IVPARAM: no such mode",
     "Position mode (the mode at the start) lets CSV_PositionTo and CSV_ChangeFace move the telescope; "
     "velocity mode turns it with the speeds of CSV_SetVelocity as simulated time passes."},
    {"CSV_StopController", "Stops the motor controller", "iMode: MOT_STOP_NORMAL or MOT_STOP_SHUTDOWN",
     MOTOR "\nRC_IVPARAM: no such mode", "The telescope stops where it is; positioning needs a new start."},
    {"CSV_SetVelocity", "Sets the turning speeds in velocity mode",
     "dHzSpeed: horizontal speed (radians per second, clockwise positive)\n"
     "dVSpeed: vertical speed (radians per second, towards a larger zenith angle positive)",
     MOTOR "\nCSV_ERR_CONTROLLER: the controller is not in velocity mode\nRC_IVPARAM: a speed beyond the "
     "maximum (CSV_GetMaxRotSpeed)",
     "The telescope turns at these speeds while the simulated clock runs."},
    {"CSV_PositionTo", "Turns the telescope to a direction",
     "dHz: the horizontal circle reading to turn to (radians)\ndV: the vertical reading (radians, 0 to 2 pi; "
     "above pi is face II)\niPosMode: AUT_POS_NORMAL, _PRECISE or _FAST\n"
     "lWait: wait until there (the simulation always arrives at once)\nReturnCode: the result",
     RC_MOT,
     "Points the simulated telescope; the turn takes its time at the maximum speed on the simulated "
     "clock. Later readings see the new direction: with \"sighting pointing\" the target within the "
     "field of view is the one measured."},
    {"CSV_ChangeFace", "Turns the telescope into the other face",
     "iPosMode: AUT_POS_NORMAL, _PRECISE or _FAST\nlWait: wait until there\nReturnCode: the result", RC_MOT,
     "Hz + pi and 2 pi - V: the same direction in the other face."},
    {"CSV_GetKnobParam", "Gives the parameters of the motor knobs",
     "KnobPar: gets iKnobMode (MOT_KNOB_FINE or _COARSE), dMaxSpeedHz, dMaxSpeedV (radians per second) and "
     "Steps (steps per turn of each knob)",
     "RC_OK: always", "The setting: fine, 0.78, 0.78, 1 and 1 at the start."},
    {"CSV_SetKnobParam", "Sets the parameters of the motor knobs",
     "KnobPar: iKnobMode, dMaxSpeedHz, dMaxSpeedV (radians per second, above 0 up to the maximum), Steps "
     "(1 or more each)",
     MOTOR "\nRC_IVPARAM: a value outside its range", "Kept; the simulation has no knobs to turn."},
    {"CSV_GetAxesCounts", "Gives the encoder counts of both axes",
     "Counts: gets the horizontal and the vertical count", "RC_OK: always",
     "The circle readings in counts of 400000 a turn (one count is 1 mgon)."},
    {"CSV_GetMaxRotSpeed", "Gives the motors' highest speed", "dMaxSpeed: radians per second", "RC_OK: always",
     "0.78, as CSV_ROT_MAX_SPEED."},
    {"CSV_GetSystemInfo", "Gives a piece of system information",
     "iInfoId: a CNF_INFO_ value\niValue: gets the value", "RC_OK: given\nRC_IVPARAM: no such information",
     "Serial number; firmware as release*10000 + version*100 + subversion; interpreter version 100; the free "
     "space of the sandbox's file system in KB; the display's 8 lines and 30 columns; keyboard 1; 5 languages."},
};

#undef CLOCK
#undef MOTOR
#undef RC_MOT

}  // namespace

// subspan(1) drops the placeholder row, so callers that iterate or search this family see only
// routine rows. The span views the static table without copying it, so each element's address is
// the row itself.
std::span<const RoutineDocRow> SystemRoutineDocs() { return std::span(kRows).subspan(1); }
