/*
 * Registers the simulated instrument's measuring, station, correction and basic-application
 * routines in the name-to-handler map. Each handler is a lambda over the instrument's Impl state:
 * it reads arguments by position (Int, Dbl, Tok) or from named record fields, writes results back
 * the same way, and reports failure through s.rc. The distance readings go through DistReading, so
 * a distance taken by TMC_DoMeasure is handed out once to the next reading call, and later calls
 * measure afresh. Most setters check their inputs before assigning anything, so an RC_IVPARAM
 * return leaves the survey state as it was.
 */
#include "ksi_instrument_impl.h"
#include "ksi_rt_records.h"

#include <cmath>

namespace ksi {

namespace {

using S = Instrument::Impl;
using I = Instrument;

// Angle accuracy the instrument states: its noise, at least 0.3 mgon.
double AngleAccuracy(const Survey& v) { return std::max(v.sigmaAngle, 0.0000047); }
// Distance accuracy: 2 mm + 2 ppm, or the noise when larger.
double DistAccuracy(const Survey& v, double d) { return std::max(v.sigmaDist, 0.002 + 2e-6 * d); }

// A reading with a distance: the one TMC_DoMeasure took when there is one,
// otherwise a new one.
int32_t DistReading(S& s, Observation* o) {
  // The flag is cleared before the copy, so the stored reading and its return code are used by one
  // call only. The return code is the one saved when TMC_DoMeasure measured, not a new one.
  if (s.pendingDist) {
    s.pendingDist = false;
    *o = s.pending;
    return s.pendingRc;
  }
  // The true argument asks the survey model for a distance as well as angles.
  return s.survey.Measure(true, o);
}

// The time is masked to 31 bits so the cast to int32_t never goes negative. For example, a clock
// of 0x80000005 ms is written as 5. The incline accuracy is a fixed value, not derived from the
// survey noise.
void WriteIncline(S& s, RecordRef r) {
  r.D("dCrossIncline", s.survey.tiltCross);
  r.D("dLengthIncline", s.survey.tiltLength);
  r.D("dAccuracyIncline", 0.0000016);
  r.I("iInclineTime", static_cast<int32_t>(s.survey.clockMs & 0x7fffffff));
}

// Fills an angle record and a nested Incline sub-record. The incline values come from the survey's
// current tilt, not from the observation.
void WriteAngle(S& s, RecordRef r, const Observation& o) {
  r.D("dHz", o.hz);
  r.D("dV", o.v);
  r.D("dAngleAccuracy", AngleAccuracy(s.survey));
  r.I("iAngleTime", static_cast<int32_t>(o.timeMs & 0x7fffffff));
  WriteIncline(s, r.Sub("Incline", "TMC_INCLINE_Type"));
  r.I("iFace", o.face);
}

// Accepts only finite values from -999 to 999 inclusive, so NaN and infinities are rejected.
bool Ppm(double v) { return std::isfinite(v) && v >= -999 && v <= 999; }

// The EDM mode of a measuring program, and whether it tracks.
int32_t EdmModeOfProgram(int32_t prg) {
  // Any program outside 1 to 4, including 0, falls to mode 1. Programs 1 and 2 give the two
  // tracking modes, which matches the trackingOn rule in BAP_SetMeasPrg.
  switch (prg) {
    case 1: return 4;   // track: EDM_MODE_TRACKING
    case 2: return 5;   // rapid: EDM_MODE_RAPID_TRACKING
    case 3: return 6;   // average
    case 4: return 2;   // fast
    default: return 1;  // single: standard
  }
}

}  // namespace

// Builds the handlers in a local map and then inserts them all into h in one step.
void Instrument::Impl::AddMeasurementRoutines(Map& h) {
  const Map routines = {
    // ---- readings
    {"TMC_DoMeasure", [](S& s, I&) {
       // The first argument is the command. Commands 1 and 6 measure now, and the next reading
       // call picks up the result. Commands 2 and 5 only switch tracking on.
       switch (s.Int(0)) {
         case 0: s.survey.trackingOn = false; break;  // stop
         case 1:                                      // distance
         case 6:                                      // reflectorless distance
           // A reflectorless distance is refused with RC_IVPARAM when the instrument has no
           // reflectorless EDM. Otherwise it also sets the target type to 1 as a lasting side
           // effect.
           if (s.Int(0) == 6) {
             if (!s.survey.reflectorless) { s.rc = RC_IVPARAM; return; }
             s.survey.targetType = 1;
           }
           // The return code is kept with the reading, so DistReading can report it later. s.rc
           // itself is not set here.
           s.pendingRc = s.survey.Measure(true, &s.pending);
           s.pendingDist = true;
           break;
         case 2: case 5:                              // tracking, rapid tracking
           s.survey.trackingOn = true;
           // Command 2 selects EDM mode 4 and command 5 selects mode 5. These are the same pairs
           // that TMC_SetEdmMode treats as tracking.
           s.survey.edmMode = s.Int(0) == 2 ? 4 : 5;
           break;
         case 3:                                      // clear
           // Clearing drops the pending distance, the last-measurement flag and any hand-entered
           // distance set by TMC_SetHandDist.
           s.pendingDist = false;
           s.survey.haveLast = false;
           s.survey.handDist = false;
           break;
         case 4: break;                               // signal: TMC_GetSignal reads it
         default: s.rc = RC_IVPARAM;
       }
     }},
    {"TMC_GetSimpleMea", [](S& s, I&) {
       Observation o;
       // The slope distance is reported as 0 when the observation has no distance. s.rc still
       // carries the measurement's code.
       s.rc = DistReading(s, &o);
       RecordRef hv(s, 1, "TMC_HZ_V_ANG_Type");
       hv.D("dHz", o.hz);
       hv.D("dV", o.v);
       s.SetDbl(2, o.hasDist ? o.slope : 0);
     }},
    {"TMC_QuickDist", [](S& s, I&) {
       Observation o;
       // Written the same way as TMC_GetSimpleMea, and it consumes a pending TMC_DoMeasure
       // distance in the same way.
       s.rc = DistReading(s, &o);
       RecordRef hv(s, 1, "TMC_HZ_V_ANG_Type");
       hv.D("dHz", o.hz);
       hv.D("dV", o.v);
       s.SetDbl(2, o.hasDist ? o.slope : 0);
     }},
    {"TMC_GetSimpleCoord", [](S& s, I&) {
       Observation o;
       s.rc = DistReading(s, &o);
       // The coordinates are written whatever hasDist says.
       s.SetDbl(1, o.e);
       s.SetDbl(2, o.n);
       s.SetDbl(3, o.h);
     }},
    {"TMC_GetAngle", [](S& s, I&) {
       Observation o;
       // Measures angles only, so a pending TMC_DoMeasure distance is left for the next distance
       // reading.
       s.rc = s.survey.Measure(false, &o);
       WriteAngle(s, RecordRef(s, 0, "TMC_ANGLE_Type"), o);
     }},
    {"TMC_GetAngleIncl", [](S& s, I&) {
       Observation o;
       // Same as TMC_GetAngle. Both fill the incline sub-record from the current tilt.
       s.rc = s.survey.Measure(false, &o);
       WriteAngle(s, RecordRef(s, 0, "TMC_ANGLE_Type"), o);
     }},
    {"TMC_GetDistance", [](S& s, I&) {
       Observation o;
       s.rc = DistReading(s, &o);
       // The angle record goes to argument 1 and the distance record to argument 2.
       WriteAngle(s, RecordRef(s, 1, "TMC_ANGLE_Type"), o);
       RecordRef d(s, 2, "TMC_DISTANCE_Type");
       d.D("dSlopeDistance", o.hasDist ? o.slope : 0);
       // The accuracy is the larger of the noise and 2 mm + 2 ppm of the slope. For example, a
       // slope of 100 m with 1 mm noise gives max(0.001, 0.002 + 0.0002) = 0.0022 m.
       d.D("dDistAccuracy", DistAccuracy(s.survey, o.slope));
       d.I("iDistTime", static_cast<int32_t>(o.timeMs & 0x7fffffff));
       d.I("iEdmMode", s.survey.edmMode);
     }},
    {"TMC_GetCoordinate", [](S& s, I&) {
       Observation o;
       s.rc = DistReading(s, &o);
       RecordRef c(s, 1, "TMC_COORDINATE_Type");
       // The current and continuous coordinate sets get the same values and the same masked time
       // stamp.
       int32_t t = static_cast<int32_t>(o.timeMs & 0x7fffffff);
       c.D("dE", o.e);
       c.D("dN", o.n);
       c.D("dH", o.h);
       c.I("iCoordTime", t);
       c.D("dE_Cont", o.e);
       c.D("dN_Cont", o.n);
       c.D("dH_Cont", o.h);
       c.I("iCoordContTime", t);
     }},
    {"TMC_GetIncline", [](S& s, I&) {
       // The record is written first, so the caller gets the tilt values even when the
       // out-of-range code is returned.
       WriteIncline(s, RecordRef(s, 1, "TMC_INCLINE_Type"));
       if (std::fabs(s.survey.tiltCross) > Survey::kTiltRange || std::fabs(s.survey.tiltLength) > Survey::kTiltRange)
         s.rc = Const("RC_TMC_TILT_OUT_OF_RANGE");
     }},
    {"TMC_GetSignal", [](S& s, I&) { s.SetInt(1, s.survey.Signal()); }},
    {"TMC_IfDataIncCorrError", [](S& s, I&) { s.SetLog(0, s.survey.TiltOutOfRange()); }},
    {"TMC_GetFace", [](S& s, I&) { s.SetInt(0, s.survey.Face()); }},
    {"TMC_SetHandDist", [](S& s, I&) {
       // The distance must be finite and non-negative, the offset finite, and the mode 0 or 1. The
       // hand distance stays set until TMC_DoMeasure command 3 clears it.
       double d = s.Dbl(0), off = s.Dbl(1);
       int32_t mode = s.Int(2);
       if (!std::isfinite(d) || d < 0 || !std::isfinite(off) || (mode != 0 && mode != 1)) { s.rc = RC_IVPARAM; return; }
       s.survey.handDist = true;
       s.survey.handSlope = d;
       s.survey.handHeightOffset = off;
       s.survey.handMode = mode;
     }},

    // ---- station, heights, orientation
    {"TMC_GetHeight", [](S& s, I&) { s.SetDbl(0, s.survey.reflHeight); }},
    {"TMC_SetHeight", [](S& s, I&) {
       // Rejects NaN and infinite heights and leaves the old height in place.
       if (!std::isfinite(s.Dbl(0))) { s.rc = RC_IVPARAM; return; }
       s.survey.reflHeight = s.Dbl(0);
     }},
    {"TMC_GetStation", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_STATION_Type");
       r.D("dE0", s.survey.station.e);
       r.D("dN0", s.survey.station.n);
       r.D("dH0", s.survey.station.h);
       r.D("dInstrHeight", s.survey.station.ih);
     }},
    {"TMC_SetStation", [](S& s, I&) {
       // The station is taken from the record with no range or finiteness checks.
       RecordRef r(s, 0, "TMC_STATION_Type");
       s.survey.station.e = r.GetD("dE0");
       s.survey.station.n = r.GetD("dN0");
       s.survey.station.h = r.GetD("dH0");
       s.survey.station.ih = r.GetD("dInstrHeight");
     }},
    {"TMC_SetOrientation", [](S& s, I&) {
       if (!std::isfinite(s.Dbl(0))) { s.rc = RC_IVPARAM; return; }
       // Only a finite value reaches SetOrientation.
       s.survey.SetOrientation(s.Dbl(0));
     }},
    {"TMC_GetOffsetDist", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_OFFSET_DIST_Type");
       r.D("dLengthVal", s.survey.offLength);
       r.D("dCrossVal", s.survey.offCross);
       r.D("dHeightVal", s.survey.offHeight);
     }},
    {"TMC_SetOffsetDist", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_OFFSET_DIST_Type");
       s.survey.offLength = r.GetD("dLengthVal");
       s.survey.offCross = r.GetD("dCrossVal");
       s.survey.offHeight = r.GetD("dHeightVal");
     }},

    // ---- corrections
    {"TMC_GetPpmCorr", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_PPM_CORR_Type");
       r.D("dPpmAtmospheric", s.survey.ppmAtm);
       r.D("dPpmGeometric", s.survey.ppmGeom);
       r.D("dPpmIndividual", s.survey.ppmIndiv);
       r.D("dPpmTotal", s.survey.PpmTotal());
     }},
    {"TMC_SetPpmCorr", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_PPM_CORR_Type");
       // All three parts are checked before any is stored, so one bad value leaves all three
       // unchanged. The total is not stored; TMC_GetPpmCorr derives it through PpmTotal.
       double a = r.GetD("dPpmAtmospheric"), g = r.GetD("dPpmGeometric"), i = r.GetD("dPpmIndividual");
       if (!Ppm(a) || !Ppm(g) || !Ppm(i)) { s.rc = RC_IVPARAM; return; }
       s.survey.ppmAtm = a;
       s.survey.ppmGeom = g;
       s.survey.ppmIndiv = i;
     }},
    {"TMC_GetAtmCorr", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_ATM_TEMPERATURE_Type");
       r.D("dLambda", s.survey.lambda);
       r.D("dPressure", s.survey.atmPressure);
       r.D("dDryTemperature", s.survey.dryTemp);
       r.D("dWetTemperature", s.survey.wetTemp);
     }},
    {"TMC_SetAtmCorr", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_ATM_TEMPERATURE_Type");
       double l = r.GetD("dLambda"), p = r.GetD("dPressure"), t = r.GetD("dDryTemperature"), w = r.GetD("dWetTemperature");
       // Limits are: lambda above 0, pressure above 0 and up to 2000, and both temperatures from
       // -80 to 80.
       if (l <= 0 || p <= 0 || p > 2000 || t < -80 || t > 80 || w < -80 || w > 80) { s.rc = RC_IVPARAM; return; }
       s.survey.lambda = l;
       s.survey.atmPressure = p;
       s.survey.dryTemp = t;
       s.survey.wetTemp = w;
       // The atmospheric ppm is recomputed from pressure and dry temperature. This overwrites any
       // value set by TMC_SetPpmCorr.
       s.survey.ppmAtm = Survey::AtmosphericPpm(p, t);
     }},
    {"TMC_GetRefractiveCorr", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_REFRACTION_Type");
       r.L("lRefractionOn", s.survey.refractionOn);
       r.D("dEarthRadius", s.survey.earthRadius);
       r.D("dRefractiveScale", s.survey.refractionScale);
     }},
    {"TMC_SetRefractiveCorr", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_REFRACTION_Type");
       bool on = r.GetL("lRefractionOn");
       double radius = r.GetD("dEarthRadius"), k = r.GetD("dRefractiveScale");
       // The radius must be positive and the scale within -1 to 1. The on flag is stored only when
       // both pass.
       if (radius <= 0 || k < -1 || k > 1) { s.rc = RC_IVPARAM; return; }
       s.survey.refractionOn = on;
       s.survey.earthRadius = radius;
       s.survey.refractionScale = k;
     }},
    {"TMC_GetGeomProjection", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_GEOM_PROJECTION_Type");
       r.L("lProjectionOn", s.survey.projectionOn);
       r.D("dCentralMeridian", s.survey.centralMeridian);
       r.D("dScaleFactor", s.survey.projectionScale);
       r.D("dFalseEasting", s.survey.falseEasting);
     }},
    {"TMC_SetGeomProjection", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_GEOM_PROJECTION_Type");
       double scale = r.GetD("dScaleFactor");
       // Only the scale factor is checked. The meridian and false easting are stored as given.
       if (scale <= 0) { s.rc = RC_IVPARAM; return; }
       s.survey.projectionOn = r.GetL("lProjectionOn");
       s.survey.centralMeridian = r.GetD("dCentralMeridian");
       s.survey.projectionScale = scale;
       s.survey.falseEasting = r.GetD("dFalseEasting");
     }},
    {"TMC_GetGeomReduction", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_GEOM_REDUCTION_Type");
       r.L("lReductionOn", s.survey.reductionOn);
       r.D("dMeanHeight", s.survey.meanHeight);
       r.D("dEarthRadius", s.survey.reductionRadius);
     }},
    {"TMC_SetGeomReduction", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_GEOM_REDUCTION_Type");
       double radius = r.GetD("dEarthRadius");
       // Only the radius is checked. The mean height is stored as given.
       if (radius <= 0) { s.rc = RC_IVPARAM; return; }
       s.survey.reductionOn = r.GetL("lReductionOn");
       s.survey.meanHeight = r.GetD("dMeanHeight");
       s.survey.reductionRadius = radius;
     }},
    {"TMC_GetPrismCorr", [](S& s, I&) { s.SetDbl(0, s.survey.prismConst); }},
    {"TMC_SetPrismCorr", [](S& s, I&) {
       double c = s.Dbl(0);
       // The constant must be finite and at most 1 in magnitude. Storing it switches the prism
       // type to 4, the user prism.
       if (!std::isfinite(c) || std::fabs(c) > 1) { s.rc = RC_IVPARAM; return; }
       s.survey.prismConst = c;
       s.survey.prismType = 4;  // TMC_PRISM_USER
     }},
    {"TMC_GetEdmMode", [](S& s, I&) { s.SetInt(0, s.survey.edmMode); }},
    {"TMC_SetEdmMode", [](S& s, I&) {
       // Modes 0 to 8 are accepted. Tracking follows the mode, on for 4 and 5 and off for all
       // others.
       if (s.Int(0) < 0 || s.Int(0) > 8) { s.rc = RC_IVPARAM; return; }
       s.survey.edmMode = s.Int(0);
       s.survey.trackingOn = s.Int(0) == 4 || s.Int(0) == 5;
     }},
    {"TMC_GetAngSwitch", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_ANG_SWITCH_Type");
       r.L("lInclineCorr", s.survey.inclineCorr);
       r.L("lStandAxisCorr", s.survey.standAxisCorr);
       r.L("lCollimationCorr", s.survey.collimationCorr);
       r.L("lTiltAxisCorr", s.survey.tiltAxisCorr);
     }},
    {"TMC_SetAngSwitch", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_ANG_SWITCH_Type");
       s.survey.inclineCorr = r.GetL("lInclineCorr");
       s.survey.standAxisCorr = r.GetL("lStandAxisCorr");
       s.survey.collimationCorr = r.GetL("lCollimationCorr");
       s.survey.tiltAxisCorr = r.GetL("lTiltAxisCorr");
     }},
    {"TMC_GetDistSwitch", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_DIST_SWITCH_Type");
       r.I("iEdmMode", s.survey.edmMode);
       r.L("lGuideLightOn", s.survey.guideOn);
       r.L("lLaserPointerOn", s.survey.laserPointerOn);
       r.L("lTrackingOn", s.survey.trackingOn);
     }},
    {"TMC_SetDistSwitch", [](S& s, I&) {
       RecordRef r(s, 0, "TMC_DIST_SWITCH_Type");
       int32_t mode = r.GetI("iEdmMode");
       bool guide = r.GetL("lGuideLightOn"), laser = r.GetL("lLaserPointerOn");
       // The guide light needs the guideLight feature and the laser pointer needs reflectorless
       // EDM. Unlike TMC_SetEdmMode, the tracking flag is taken from the record rather than
       // derived from the mode.
       if (mode < 0 || mode > 8 || (guide && !s.survey.guideLight) || (laser && !s.survey.reflectorless)) {
         s.rc = RC_IVPARAM;
         return;
       }
       s.survey.edmMode = mode;
       s.survey.guideOn = guide;
       s.survey.laserPointerOn = laser;
       s.survey.trackingOn = r.GetL("lTrackingOn");
     }},
    {"TMC_GetInclineSwitch", [](S& s, I&) { s.SetInt(0, s.survey.inclineSwitch); }},
    {"TMC_SetInclineSwitch", [](S& s, I&) {
       // Only 0, 1 and 2 are accepted.
       if (s.Int(0) < 0 || s.Int(0) > 2) { s.rc = RC_IVPARAM; return; }
       s.survey.inclineSwitch = s.Int(0);
     }},

    // ---- basic measuring applications
    {"BAP_MeasDistAngle", [](S& s, I&) {
       int32_t mode = s.Int(0);
       if (mode < 0 || mode > 5) { s.rc = RC_IVPARAM; return; }
       Observation o;
       // Mode 0 measures angles only and leaves any pending distance in place. Modes 1 to 5 all
       // use DistReading the same way.
       s.rc = mode == 0 ? s.survey.Measure(false, &o) : DistReading(s, &o);
       s.SetDbl(2, o.hz);
       s.SetDbl(3, o.v);
       s.SetDbl(4, o.hasDist ? o.slope : 0);
       // The missing-distance error replaces only a successful code, so a measurement failure
       // keeps its own code.
       if (mode != 0 && !o.hasDist && s.rc == 0) s.rc = Const("BAP_ERR_NO_DIST");
     }},
    {"BAP_MeasRec", [](S& s, I&) {
       Observation o;
       s.rc = DistReading(s, &o);
       // A failed reading returns early only when it also lacks a distance. A failure that still
       // has a distance is recorded, and s.rc keeps the failure code unless recording fails.
       if (s.rc != 0 && !o.hasDist) return;
       if (s.Int(1) != 0) {
         s.Print(1, 1, "Pt " + s.pointId, true);
         s.Print(2, 1, "Hz " + JobAngle(o.hz), true);
         s.Print(3, 1, "V  " + JobAngle(o.v), true);
         s.Print(4, 1, "SD " + JobDistance(o.slope), true);
       }
       int32_t rc = s.RecordMeasurement(s.Int(0), s.pointId, "");
       if (rc != 0) {
         s.rc = rc;
         return;
       }
       // The point id advances only after a successful record, so a failed recording reuses the
       // same id next time.
       s.pointId = IncrementedPointId(s.pointId, s.rec.idIncrement);
     }},
    {"BAP_GetMeasPrg", [](S& s, I&) { s.SetInt(0, s.survey.measPrg); }},
    {"BAP_SetMeasPrg", [](S& s, I&) {
       // Programs 0 to 4 are valid. Setting one also sets the EDM mode and the tracking flag, so a
       // later TMC_SetEdmMode or TMC_SetDistSwitch can make them disagree with measPrg.
       if (s.Int(0) < 0 || s.Int(0) > 4) { s.rc = Const("BAP_ERR_INV_PRG"); return; }
       s.survey.measPrg = s.Int(0);
       s.survey.edmMode = EdmModeOfProgram(s.Int(0));
       s.survey.trackingOn = s.Int(0) == 1 || s.Int(0) == 2;
     }},
    {"BAP_GetTargetType", [](S& s, I&) { s.SetInt(0, s.survey.targetType); }},
    {"BAP_SetTargetType", [](S& s, I&) {
       if (s.Int(0) != 0 && s.Int(0) != 1) { s.rc = RC_IVPARAM; return; }
       // Target type 1 needs reflectorless EDM and gives a different error code from an invalid
       // argument.
       if (s.Int(0) == 1 && !s.survey.reflectorless) { s.rc = Const("BAP_ERR_NOT_AVAILABLE"); return; }
       s.survey.targetType = s.Int(0);
     }},
    {"BAP_GetPrismType", [](S& s, I&) { s.SetInt(0, s.survey.prismType); }},
    {"BAP_SetPrismType", [](S& s, I&) {
       // Constants of the prisms in tenths of a millimetre.
       static const char* const kConst[] = {"BAP_PRISM_CONST_ROUND", "BAP_PRISM_CONST_MINI",
                                            "BAP_PRISM_CONST_TAPE", "BAP_PRISM_CONST_360"};
       // Types 0 to 3 take their constant from the table, converted from tenths of a millimetre to
       // metres; for example, 10 becomes 0.001. Type 4 keeps the current user constant, and type 5
       // sets it to 0.
       int32_t t = s.Int(0);
       if (t < 0 || t > 5) { s.rc = RC_IVPARAM; return; }
       s.survey.prismType = t;
       if (t <= 3) s.survey.prismConst = Const(kConst[t]) / 10000.0;
       else if (t == 5) s.survey.prismConst = 0;  // no prism
     }},
    {"BAP_FineAdjust", [](S& s, I&) {
       // Fine adjustment needs both automatic targeting and motors. The angles must be finite and
       // non-negative.
       if (!s.survey.autoTarget || !s.survey.motor) { s.rc = Const("BAP_ERR_NOT_AVAILABLE"); return; }
       double hz = s.Dbl(0), v = s.Dbl(1);
       if (!std::isfinite(hz) || !std::isfinite(v) || hz < 0 || v < 0) { s.rc = RC_IVPARAM; return; }
       if (!s.survey.Search(hz, v)) s.rc = Const("BAP_ERR_NO_TARGET");
     }},
    {"BAP_SearchTarget", [](S& s, I&) {
       int32_t mode = s.Int(0);
       if (mode < 0 || mode > 2) { s.rc = RC_IVPARAM; return; }
       // Mode 0 succeeds at once without checking whether targeting is available.
       if (mode == 0) return;
       if (!s.survey.autoTarget || !s.survey.motor) { s.rc = Const("BAP_ERR_NOT_AVAILABLE"); return; }
       // Mode 1 searches at kPi for both angles, and mode 2 uses arguments 1 and 2.
       double hz = mode == 1 ? Survey::kPi : s.Dbl(1), v = mode == 1 ? Survey::kPi : s.Dbl(2);
       if (!std::isfinite(hz) || !std::isfinite(v) || hz < 0 || v < 0) { s.rc = RC_IVPARAM; return; }
       if (!s.survey.Search(hz, v)) s.rc = Const("BAP_ERR_NO_TARGET");
     }},
    {"BAP_GetFunctionality", [](S& s, I&) {
       RecordRef r(s, 0, "BAP_FUNCTIONALITY_Type");
       // Distance measuring depends on a non-zero EDM type and target search on both autoTarget
       // and motor. The other three functions are always reported as present.
       r.L("lMeasDist", s.survey.edmType != 0);
       r.L("lRecording", true);
       r.L("lCodeList", true);
       r.L("lStationSetup", true);
       r.L("lTargetSearch", s.survey.autoTarget && s.survey.motor);
     }},
    {"BAP_StationSetup", [](S& s, I&) {
       Survey& v = s.survey;
       std::vector<DialogField> f = {{"E0", false, v.station.e, ""}, {"N0", false, v.station.n, ""},
                                     {"H0", false, v.station.h, ""}, {"ih", false, v.station.ih, ""}};
       // The dialog starts from the current station. Any key other than escape stores the edited
       // values, and the station record and key are written back either way.
       int32_t key = RunDialog(s, s.Tok(0), f);
       if (key != Const("MMI_ESC_KEY")) {
         v.station.e = f[0].value;
         v.station.n = f[1].value;
         v.station.h = f[2].value;
         v.station.ih = f[3].value;
       }
       RecordRef r(s, 2, "TMC_STATION_Type");
       r.D("dE0", v.station.e);
       r.D("dN0", v.station.n);
       r.D("dH0", v.station.h);
       r.D("dInstrHeight", v.station.ih);
       s.SetInt(3, key);
     }},
    {"BAP_TargetHeightDialog", [](S& s, I&) {
       std::vector<DialogField> f = {{"Refl. height", false, s.survey.reflHeight, ""}};
       int32_t key = RunDialog(s, s.Tok(0), f);
       // Escape keeps the old height. The height and the key are returned in both cases.
       if (key != Const("MMI_ESC_KEY")) s.survey.reflHeight = f[0].value;
       s.SetDbl(1, s.survey.reflHeight);
       s.SetInt(2, key);
     }},
  };
  // Adds all the routines built above to the caller's map in one step.
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
