/*
 * Adds the clock, timer, instrument, settings, profile and motor routines to the routine table.
 * Each routine is a lambda that reads its parameters by position through the Impl, writes results
 * back by position or through a RecordRef, and reports a failure only by setting s.rc before
 * returning. Time is simulated: the real clock is read once, on the first call to Now. After that,
 * dates move only with survey.clockMs and survey.dateShift. Timers and polling routines compare
 * against clockMs, and some advance it by 1 ms so that loops waiting on it finish.
 */
#include "ksi_instrument_impl.h"
#include "ksi_rt_records.h"

#include <cmath>
#include <ctime>

namespace ksi {

namespace {

using S = Instrument::Impl;
using I = Instrument;

// Encoder counts of one turn of an axis.
constexpr double kCountsPerTurn = 400000;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12. CSV_SetDateTime checks this before calling, because kDays is indexed
// by m - 1. For example, DaysInMonth(2024, 2) is 29 and DaysInMonth(2023, 2) is 28.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Seconds since 1970 of a date and time of the clock's zone.
int64_t Seconds(std::tm tm, bool utc) { return utc ? timegm(&tm) : mktime(&tm); }

// The motors answer when the instrument has them and the controller runs
// in position mode; otherwise the code that says why.
int32_t MotorReady(S& s) {
  // The configuration is checked before the controller state, so an instrument without motors
  // reports that first.
  if (!s.survey.motor) return Const("RC_MOT_NOT_CONFIGURED");
  if (s.survey.controller != 0) return Const("RC_MOT_NOT_READY");
  return 0;
}

}  // namespace

// The epoch is taken from the real clock on the first call only, and later calls add the shift and
// the simulated milliseconds to it. For example, with epoch 1000000, dateShift 60 and clockMs
// 2500, t is 1000062, since the milliseconds are divided as integers. utc_ chooses between the UTC
// and local broken-down times.
std::tm Instrument::Impl::Now() {
  if (in.epoch_ == 0) in.epoch_ = static_cast<int64_t>(std::time(nullptr));
  std::time_t t = static_cast<std::time_t>(in.epoch_ + survey.dateShift + survey.clockMs / 1000);
  std::tm tm{};
  if (in.utc_) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
  return tm;
}

void Instrument::Impl::AddSystemRoutines(Map& h) {
  const Map routines = {
    // ---- clock and timers
    {"CSV_GetDateTime", [](S& s, I&) {
       std::tm tm = s.Now();
       // Parameter 0 is the DATE_TIME record. tm_year counts from 1900 and tm_mon from 0, so both
       // are shifted to the calendar numbers the record holds.
       RecordRef dt(s, 0, "DATE_TIME_Type");
       RecordRef d = dt.Sub("Date", "DATE_Type"), t = dt.Sub("Time", "TIME_Type");
       d.I("iYear", tm.tm_year + 1900);
       d.I("iMonth", tm.tm_mon + 1);
       d.I("iDay", tm.tm_mday);
       t.I("iHour", tm.tm_hour);
       t.I("iMinute", tm.tm_min);
       t.I("iSecond", tm.tm_sec);
     }},
    {"CSV_SetDateTime", [](S& s, I& in) {
       RecordRef dt(s, 0, "DATE_TIME_Type");
       RecordRef d = dt.Sub("Date", "DATE_Type"), t = dt.Sub("Time", "TIME_Type");
       // A field the record type lacks reads as 0, which fails the month and day checks below.
       int y = d.GetI("iYear"), mo = d.GetI("iMonth"), day = d.GetI("iDay");
       int hh = t.GetI("iHour"), mi = t.GetI("iMinute"), ss = t.GetI("iSecond");
       // The date is checked before the time, so a record with both wrong reports the date error.
       // For example, 2023-02-29 fails because DaysInMonth gives 28.
       if (y < Const("CSV_YEAR_MIN") || y > Const("CSV_YEAR_MAX") || mo < 1 || mo > 12 || day < 1 ||
           day > DaysInMonth(y, mo)) {
         s.rc = Const("CSV_ERR_INV_DATE");
         return;
       }
       if (hh < 0 || hh > 23 || mi < 0 || mi > 59 || ss < 0 || ss > 59) {
         s.rc = Const("CSV_ERR_INV_TIME");
         return;
       }
       // The clock is not set. Instead, the difference between the wanted time and the current
       // simulated time is added to dateShift, so clockMs keeps advancing from the new time. For
       // example, going from 10:00:00 to 10:05:00 adds 300.
       std::tm now = s.Now();
       std::tm want{};
       want.tm_year = y - 1900;
       want.tm_mon = mo - 1;
       want.tm_mday = day;
       want.tm_hour = hh;
       want.tm_min = mi;
       want.tm_sec = ss;
       // With -1, mktime decides daylight saving separately for each of the two times, so a change
       // across a DST boundary is not off by an hour.
       want.tm_isdst = -1;
       now.tm_isdst = -1;
       s.survey.dateShift += Seconds(want, in.utc_) - Seconds(now, in.utc_);
     }},
    {"CSV_GetElapsedTime", [](S& s, I&) {
       // Masking to 31 bits keeps the returned count non-negative when clockMs passes INT32_MAX.
       s.SetInt(0, static_cast<int32_t>(s.survey.clockMs & 0x7fffffff));
       s.survey.Advance(1);  // reading the clock takes a moment, so polling loops end
     }},
    {"CSV_Delay", [](S& s, I&) {
       // Negative delays are refused. Any other delay only moves the simulated clock forward.
       if (s.Int(0) < 0) { s.rc = RC_IVPARAM; return; }
       s.survey.Advance(s.Int(0));
     }},
    {"CSV_StartTimer", [](S& s, I&) {
       int32_t id = s.Int(0);
       // Timer ids 1 to 4 map to timers[0] to timers[3].
       if (id < 1 || id > 4) { s.rc = Const("CSV_ERR_TIMER_INVALID"); return; }
       if (s.Int(1) < 0) { s.rc = RC_IVPARAM; return; }
       Survey::Timer& t = s.survey.timers[id - 1];
       // A timer whose due time has passed may be restarted without stopping it. Only one that is
       // still counting is refused.
       if (t.running && s.survey.clockMs < t.due) { s.rc = Const("CSV_ERR_TIMER_RUNNING"); return; }
       t.running = true;
       // For example, with clockMs at 5000 and a 200 ms delay, due is 5200, and CSV_CheckTimer
       // reports true once clockMs reaches 5200.
       t.due = s.survey.clockMs + s.Int(1);
     }},
    {"CSV_StopTimer", [](S& s, I&) {
       int32_t id = s.Int(0);
       if (id < 1 || id > 4) { s.rc = Const("CSV_ERR_TIMER_INVALID"); return; }
       s.survey.timers[id - 1].running = false;
     }},
    {"CSV_CheckTimer", [](S& s, I&) {
       int32_t id = s.Int(0);
       if (id < 1 || id > 4) { s.rc = Const("CSV_ERR_TIMER_INVALID"); return; }
       const Survey::Timer& t = s.survey.timers[id - 1];
       // Each check also advances the clock by 1 ms, so a loop that only polls the timer still
       // reaches its due time.
       s.SetLog(1, t.running && s.survey.clockMs >= t.due);
       s.survey.Advance(1);
     }},

    // ---- the instrument
    {"CSV_GetInstrumentNo", [](S& s, I&) { s.SetInt(0, s.survey.serial); }},
    {"CSV_GetInstrumentName", [](S& s, I&) { s.SetStr(0, s.survey.name); }},
    {"CSV_GetInstrumentFamily", [](S& s, I&) {
       RecordRef f(s, 0, "ORV_FAM_Type");
       f.I("iInstrumentClass", s.survey.instrClass);
       f.I("iModel", s.survey.model);
       f.I("iEdmType", s.survey.edmType);
       f.L("lMotorised", s.survey.motor);
       f.L("lAutoTarget", s.survey.autoTarget);
       f.L("lReflectorless", s.survey.reflectorless);
       f.L("lGuideLight", s.survey.guideLight);
     }},
    {"CSV_GetSWVersion", [](S& s, I&) {
       s.SetInt(0, s.survey.release);
       s.SetInt(1, s.survey.version);
       s.SetInt(2, s.survey.subVersion);
     }},
    {"CSV_CheckPower", [](S& s, I&) {
       s.SetInt(0, s.survey.capacity);
       s.SetInt(1, s.survey.powerSource);
     }},
    {"CSV_GetIntTemp", [](S& s, I&) { s.SetDbl(0, s.survey.internalTemp); }},
    {"CSV_GetVoltage", [](S& s, I&) { s.SetDbl(0, s.survey.voltage); }},
    {"CSV_GetLanguage", [](S& s, I&) { s.SetInt(0, s.survey.language); }},
    {"CSV_SetLanguage", [](S& s, I&) {
       if (s.Int(0) < 0 || s.Int(0) > 4) { s.rc = Const("CSV_ERR_LANGUAGE"); return; }
       s.survey.language = s.Int(0);
     }},
    {"CSV_GetApplName", [](S& s, I&) { s.SetStr(0, s.applName); }},
    {"CSV_GetDeviceConfig", [](S& s, I&) {
       const Survey& v = s.survey;
       // available[d - 1] answers for device d. Devices 6 to 8 always answer true and 9 and 10
       // always answer false; the rest follow the survey's configuration.
       const bool available[] = {v.edmType != 0, v.autoTarget, v.motor, v.guideLight, v.reflectorless,
                                 true, true, true, false, false};
       int32_t d = s.Int(0);
       if (d < 1 || d > 10) { s.rc = RC_IVPARAM; return; }
       s.SetLog(1, available[d - 1]);
     }},
    {"CSV_GetSystemInfo", [](S& s, I&) {
       const Survey& v = s.survey;
       int32_t value = 0;
       switch (s.Int(0)) {
         case 1: value = v.serial; break;
         // The three parts are packed into one number. For example, release 2, version 3,
         // subversion 5 gives 20305.
         case 2: value = v.release * 10000 + v.version * 100 + v.subVersion; break;
         case 3: value = 100; break;   // the interpreter's version, 1.00
         case 4: {                     // free memory in KB: the sandbox's file system
           uint64_t total = 0, free = 0;
           // Free bytes are converted to KB and capped at INT32_MAX. If the sandbox has no root or
           // statvfs fails, the result is 0.
           value = s.sandbox.Space(&total, &free) ? static_cast<int32_t>(std::min<uint64_t>(free / 1024, INT32_MAX)) : 0;
           break;
         }
         case 5: value = I::kLines; break;
         case 6: value = I::kColumns; break;
         case 7: value = 1; break;     // the full keyboard
         case 8: value = 5; break;     // the languages CNF_LANG_ names
         default: s.rc = RC_IVPARAM; return;
       }
       s.SetInt(1, value);
     }},

    // ---- settings
    {"CSV_GetLaserPlummet", [](S& s, I&) {
       s.SetLog(0, s.survey.plummetOn);
       s.SetInt(1, s.survey.plummetIntensity);
     }},
    {"CSV_SetLaserPlummet", [](S& s, I&) {
       // The intensity must be 0 to 3. Any nonzero flag switches the plummet on.
       if (s.Int(1) < 0 || s.Int(1) > 3) { s.rc = RC_IVPARAM; return; }
       s.survey.plummetOn = s.Int(0) != 0;
       s.survey.plummetIntensity = s.Int(1);
     }},
    {"CSV_SetGuideLight", [](S& s, I&) {
       if (s.Int(0) < 0 || s.Int(0) > 3) { s.rc = RC_IVPARAM; return; }
       // The range is checked before availability, so an out-of-range mode reports RC_IVPARAM even
       // on an instrument without the guide light.
       if (!s.survey.guideLight) { s.rc = Const("CSV_ERR_NOT_AVAILABLE"); return; }
       s.survey.guideLightMode = s.Int(0);
       s.survey.guideOn = s.Int(0) != 0;
     }},
    {"CSV_GetAutoPowerOff", [](S& s, I&) { s.SetInt(0, s.survey.autoOffMinutes); }},
    {"CSV_SetAutoPowerOff", [](S& s, I&) {
       // The value is in minutes and accepts 0 to 999.
       if (s.Int(0) < 0 || s.Int(0) > 999) { s.rc = RC_IVPARAM; return; }
       s.survey.autoOffMinutes = s.Int(0);
     }},
    {"CSV_PowerOff", [](S& s, I& in) {
       // Mode 1 is only logged. Modes 0 and 2 set RC_SHUT_DOWN, and any other value is refused.
       switch (s.Int(0)) {
         case 1: in.log.push_back("sleep"); break;
         case 0: case 2:
           // Switching off ends the program, as on the instrument.
           in.log.push_back("power off");
           s.rc = RC_SHUT_DOWN;
           break;
         default: s.rc = RC_IVPARAM;
       }
     }},
    {"CSV_GetProfileInt", [](S& s, I&) {
       // Section and key are upper-cased and joined by a newline, so lookups ignore case. The Set
       // routines build the same key. When no entry exists, the caller's default in parameter 2 is
       // returned.
       auto it = s.profile.find(Upper(s.Str(0)) + "\n" + Upper(s.Str(1)));
       int32_t v = s.Int(2);
       if (it != s.profile.end()) IntInput(it->second, INT32_MIN, INT32_MAX, &v);
       s.SetInt(3, v);
     }},
    {"CSV_SetProfileInt", [](S& s, I&) { s.profile[Upper(s.Str(0)) + "\n" + Upper(s.Str(1))] = std::to_string(s.Int(2)); }},
    {"CSV_GetProfileString", [](S& s, I&) {
       auto it = s.profile.find(Upper(s.Str(0)) + "\n" + Upper(s.Str(1)));
       // A missing entry reads as an empty string.
       s.SetStr(2, it == s.profile.end() ? "" : it->second);
     }},
    {"CSV_SetProfileString", [](S& s, I&) { s.profile[Upper(s.Str(0)) + "\n" + Upper(s.Str(1))] = s.Str(2); }},

    // ---- motors
    {"CSV_MotorInstalled", [](S& s, I&) { s.SetLog(0, s.survey.motor); }},
    {"CSV_AutoTargetInstalled", [](S& s, I&) { s.SetLog(0, s.survey.autoTarget); }},
    {"CSV_GetMaxRotSpeed", [](S& s, I&) { s.SetDbl(0, s.survey.maxSpeed); }},
    {"CSV_StartController", [](S& s, I&) {
       // Controller modes 0 to 4 are passed on as given.
       if (!s.survey.motor) { s.rc = Const("CSV_ERR_NO_MOTOR"); return; }
       if (s.Int(0) < 0 || s.Int(0) > 4) { s.rc = RC_IVPARAM; return; }
       s.survey.StartController(s.Int(0));
     }},
    {"CSV_StopController", [](S& s, I&) {
       if (!s.survey.motor) { s.rc = Const("CSV_ERR_NO_MOTOR"); return; }
       // Both accepted stop modes lead to the same call with -1.
       if (s.Int(0) != 0 && s.Int(0) != 1) { s.rc = RC_IVPARAM; return; }
       s.survey.StartController(-1);
     }},
    {"CSV_SetVelocity", [](S& s, I&) {
       if (!s.survey.motor) { s.rc = Const("CSV_ERR_NO_MOTOR"); return; }
       // Velocities are only accepted while the controller runs in mode 1. Each axis's speed must
       // be finite and no larger than maxSpeed in magnitude.
       if (s.survey.controller != 1) { s.rc = Const("CSV_ERR_CONTROLLER"); return; }
       double hz = s.Dbl(0), v = s.Dbl(1), max = s.survey.maxSpeed;
       if (!std::isfinite(hz) || !std::isfinite(v) || std::fabs(hz) > max || std::fabs(v) > max) { s.rc = RC_IVPARAM; return; }
       s.survey.SetVelocity(hz, v);
     }},
    {"CSV_PositionTo", [](S& s, I&) {
       double hz = s.Dbl(0), v = s.Dbl(1);
       // The vertical angle must lie strictly between 0 and 2π, while any finite horizontal angle
       // passes. The parameters are checked before motor readiness, so bad input reports
       // RC_IVPARAM even without motors.
       if (!std::isfinite(hz) || !std::isfinite(v) || v <= 0 || v >= 2 * Survey::kPi || s.Int(2) < 0 || s.Int(2) > 2) {
         s.rc = RC_IVPARAM;
         return;
       }
       // The assignment also clears s.rc to 0 when the motors are ready.
       if ((s.rc = MotorReady(s)) != 0) return;
       s.survey.PositionTo(hz, v);
     }},
    {"CSV_ChangeFace", [](S& s, I&) {
       if (s.Int(0) < 0 || s.Int(0) > 2) { s.rc = RC_IVPARAM; return; }
       if ((s.rc = MotorReady(s)) != 0) return;
       s.survey.ChangeFace();
     }},
    {"CSV_GetKnobParam", [](S& s, I&) {
       RecordRef k(s, 0, "MOT_KNOB_PAR_Type");
       k.I("iKnobMode", s.survey.knobMode);
       k.D("dMaxSpeedHz", s.survey.knobSpeedHz);
       k.D("dMaxSpeedV", s.survey.knobSpeedV);
       // Steps holds two consecutive int32 values, horizontal then vertical, written directly at
       // the parameter's address.
       uint32_t steps = FieldOffset("MOT_KNOB_PAR_Type", "Steps");
       s.Check(s.mem->WriteInt(Offset(s.Ref(0), steps), s.survey.knobStepsHz));
       s.Check(s.mem->WriteInt(Offset(s.Ref(0), steps + 4), s.survey.knobStepsV));
     }},
    {"CSV_SetKnobParam", [](S& s, I&) {
       if (!s.survey.motor) { s.rc = Const("CSV_ERR_NO_MOTOR"); return; }
       RecordRef k(s, 0, "MOT_KNOB_PAR_Type");
       int32_t mode = k.GetI("iKnobMode");
       double hz = k.GetD("dMaxSpeedHz"), v = k.GetD("dMaxSpeedV");
       uint32_t steps = FieldOffset("MOT_KNOB_PAR_Type", "Steps");
       int32_t sh = 0, sv = 0;
       s.Check(s.mem->ReadInt(Offset(s.Ref(0), steps), &sh));
       s.Check(s.mem->ReadInt(Offset(s.Ref(0), steps + 4), &sv));
       // Returns if any read above left a return code, before the values are validated.
       if (s.rc) return;
       double max = s.survey.maxSpeed;
       // The mode must be 0 or 1, each speed in (0, maxSpeed], and each step count at least 1. A
       // non-finite speed reads back as 0 through GetD, so it fails here.
       if ((mode != 0 && mode != 1) || hz <= 0 || hz > max || v <= 0 || v > max || sh < 1 || sv < 1) {
         s.rc = RC_IVPARAM;
         return;
       }
       s.survey.knobMode = mode;
       s.survey.knobSpeedHz = hz;
       s.survey.knobSpeedV = v;
       s.survey.knobStepsHz = sh;
       s.survey.knobStepsV = sv;
     }},
    {"CSV_GetAxesCounts", [](S& s, I&) {
       double hz = 0, v = 0;
       s.survey.Readings(&hz, &v);
       // The angle is turned into a fraction of a turn, scaled to 400000 counts and reduced modulo
       // one turn. For example, π/2 gives 100000, and 2π gives 400000 % 400000 = 0.
       auto counts = [](double a) {
         return static_cast<int32_t>(std::llround(a / (2 * Survey::kPi) * kCountsPerTurn)) % static_cast<int32_t>(kCountsPerTurn);
       };
       // Parameter 0 receives the horizontal count at offset 0 and the vertical count at offset 4.
       s.Check(s.mem->WriteInt(s.Ref(0), counts(hz)));
       s.Check(s.mem->WriteInt(Offset(s.Ref(0), 4), counts(v)));
     }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
