/*
 * A simulated total station: scenario lines are parsed one by one by ScenarioEntry into the
 * world's truth, then ScenarioDone copies that truth into the instrument's settings and sets the
 * telescope's starting direction. The telescope state (telBearing, telV) and the simulated clock
 * are shared by every motion and measurement routine; each one calls Drive first so that any
 * velocity-mode turning is applied up to the current clock before it changes direction or reads
 * the circles. Sight chooses which target a reading is of, either in turn order through cursor_
 * and advance_ or by the nearest target within the field of view, and Measure combines the true
 * geometry from Direction with seeded noise and the program's settings into an Observation.
 */
#include "ksi_survey.h"

#include "ksi/ksi_env.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

namespace ksi {

namespace {

// An unknown name leaves v at 0, so an unknown code reads as 0.
int32_t Code(const char* name) {
  int32_t v = 0;
  FindConstant(name, &v);
  return v;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A number of the scenario: finite.
bool Num(std::istringstream& in, double* v) { return static_cast<bool>(in >> *v) && std::isfinite(*v); }

// An Integer of the scenario: a number or the name of a constant.
bool IntOrName(std::istringstream& in, int32_t* v) {
  std::string w;
  if (!(in >> w)) return false;
  char* end = nullptr;
  long n = std::strtol(w.c_str(), &end, 10);
  // The whole word must be a decimal number in int32 range; anything else is looked up as a
  // constant name.
  if (*end == 0 && n >= INT32_MIN && n <= INT32_MAX) {
    *v = static_cast<int32_t>(n);
    return true;
  }
  return FindConstant(w, v);
}

bool OnOff(std::istringstream& in, bool* v) {
  std::string w;
  if (!(in >> w)) return false;
  w = Lower(w);
  if (w == "on" || w == "yes") *v = true;
  else if (w == "off" || w == "no") *v = false;
  else return false;
  return true;
}

// The direction of a line of sight as a unit vector.
void Unit(double bearing, double zenith, double u[3]) {
  // x is east and y north for a bearing clockwise from north; a zenith of 0 points straight up.
  u[0] = std::sin(zenith) * std::sin(bearing);
  u[1] = std::sin(zenith) * std::cos(bearing);
  u[2] = std::cos(zenith);
}

// Wraps an angle difference into (-pi, pi].
double Wrap(double a) {
  // Example: 3 pi / 2 stays after fmod, exceeds pi and becomes -pi / 2.
  a = std::fmod(a, 2 * Survey::kPi);
  if (a > Survey::kPi) a -= 2 * Survey::kPi;
  if (a <= -Survey::kPi) a += 2 * Survey::kPi;
  return a;
}

}  // namespace

double NormAngle(double a) {
  // NaN and infinities map to 0 rather than propagate.
  if (!std::isfinite(a)) return 0;
  a = std::fmod(a, 2 * Survey::kPi);
  if (a < 0) a += 2 * Survey::kPi;
  // Adding 2 pi to a tiny negative value can round to exactly 2 pi, which this folds to 0.
  if (a >= 2 * Survey::kPi) a = 0;
  return a;
}

Survey::Survey() {
  // Without a scenario the instrument stands at the origin and sees one
  // prism 25 m away.
  SurveyTarget t;
  t.polar = true;
  t.hz = 0.5;
  t.v = kPi / 2;
  t.dist = 25.0;
  targets.push_back(t);
  // Run here so the settings and telescope match the defaults even when no scenario is loaded.
  ScenarioDone();
}

bool Survey::ScenarioEntry(const std::string& word, std::istringstream& in, bool* known, std::string* why) {
  *known = true;
  auto bad = [&](const char* form) {
    *why = std::string("expected ") + form;
    return false;
  };
  if (word == "TARGET") {
    SurveyTarget t;
    // The first word is read to check for "at"; if it is not, the stream is rewound to parse it as
    // the horizontal angle.
    std::streampos at = in.tellg();
    std::string first;
    in >> first;
    if (Lower(first) == "at") {
      if (!Num(in, &t.e) || !Num(in, &t.n) || !Num(in, &t.h)) return bad("target at E N H");
    } else {
      // Clears any failbit from the first read, since seekg does nothing on a failed stream.
      in.clear();
      in.seekg(at);
      t.polar = true;
      if (!Num(in, &t.hz) || !Num(in, &t.v) || !Num(in, &t.dist) || t.dist < 0) return bad("target HZ V DIST");
    }
    // The first TARGET entry replaces the built-in prism; later ones add to the list.
    if (scenarioTargets_ == 0) targets.clear();
    ++scenarioTargets_;
    targets.push_back(t);
  } else if (word == "TEMPERATURE") {
    if (!Num(in, &temperature)) return bad("temperature C");
  } else if (word == "PRESSURE") {
    if (!Num(in, &pressure) || pressure <= 0) return bad("pressure HPA");
  } else if (word == "STATION") {
    if (!Num(in, &worldE) || !Num(in, &worldN) || !Num(in, &worldH)) return bad("station E N H [IH]");
    double ih;
    if (in >> ih) {
      if (!std::isfinite(ih)) return bad("station E N H [IH]");
      worldIh = ih;
    } else {
      // An absent optional instrument height leaves the failbit set, which is cleared here so the
      // stream is usable again.
      in.clear();
    }
  } else if (word == "INSTRUMENT-HEIGHT") {
    if (!Num(in, &worldIh)) return bad("instrument-height M");
  } else if (word == "TARGET-HEIGHT") {
    if (!Num(in, &worldTh)) return bad("target-height M");
  } else if (word == "ORIENTATION") {
    if (!Num(in, &circleZero)) return bad("orientation BEARING");
    // Stored in [0, 2 pi); later entries and ScenarioDone use this normalised value.
    circleZero = NormAngle(circleZero);
  } else if (word == "INCLINATION") {
    if (!Num(in, &tiltCross) || !Num(in, &tiltLength)) return bad("inclination CROSS LENGTH");
  } else if (word == "SIGHTING") {
    std::string w;
    in >> w;
    w = Lower(w);
    if (w == "turn") pointing = false;
    else if (w == "pointing") pointing = true;
    else return bad("sighting turn or sighting pointing");
  } else if (word == "FIELD") {
    if (!Num(in, &field) || field <= 0 || field > kPi) return bad("field RADIANS");
  } else if (word == "TELESCOPE") {
    double hz, v;
    if (!Num(in, &hz) || !Num(in, &v) || v < 0 || v > 2 * kPi) return bad("telescope HZ V");
    telescopeHz_ = hz;
    telescopeV_ = v;
    telescopeGiven_ = true;
  } else if (word == "NOISE") {
    if (!Num(in, &sigmaAngle) || !Num(in, &sigmaDist) || sigmaAngle < 0 || sigmaDist < 0)
      return bad("noise SIGMA_ANGLE SIGMA_DIST");
  } else if (word == "NAME") {
    std::string rest;
    std::getline(in, rest);
    size_t a = rest.find_first_not_of(" \t\r");
    size_t b = rest.find_last_not_of(" \t\r");
    // Trims blanks and tabs and then strips one pair of enclosing quotes; the result must have 1
    // to 30 characters.
    rest = a == std::string::npos ? "" : rest.substr(a, b - a + 1);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    if (rest.empty() || rest.size() > 30) return bad("name TEXT (1 to 30 characters)");
    name = rest;
  } else if (word == "SERIAL") {
    if (!IntOrName(in, &serial) || serial < 0) return bad("serial NUMBER");
  } else if (word == "FAMILY") {
    if (!IntOrName(in, &instrClass) || !IntOrName(in, &model) || !IntOrName(in, &edmType))
      return bad("family CLASS MODEL EDM");
  } else if (word == "MOTOR") {
    if (!OnOff(in, &motor)) return bad("motor on or motor off");
  } else if (word == "AUTOTARGET") {
    if (!OnOff(in, &autoTarget)) return bad("autotarget on or autotarget off");
  } else if (word == "REFLECTORLESS") {
    if (!OnOff(in, &reflectorless)) return bad("reflectorless on or reflectorless off");
  } else if (word == "GUIDELIGHT") {
    if (!OnOff(in, &guideLight)) return bad("guidelight on or guidelight off");
  } else if (word == "VERSION") {
    if (!IntOrName(in, &release) || !IntOrName(in, &version) || !IntOrName(in, &subVersion))
      return bad("version RELEASE VERSION SUBVERSION");
  } else if (word == "VOLTAGE") {
    if (!Num(in, &voltage) || voltage < 0) return bad("voltage VOLTS");
  } else if (word == "INTERNAL-TEMPERATURE") {
    if (!Num(in, &internalTemp)) return bad("internal-temperature C");
  } else if (word == "POWER") {
    double c;
    if (!Num(in, &c) || c < 0 || c > 100) return bad("power PERCENT [internal|external|charging]");
    // Fractions are truncated: 87.9 gives 87.
    capacity = static_cast<int32_t>(c);
    std::string w;
    if (in >> w) {
      w = Lower(w);
      if (w == "internal") powerSource = 0;
      else if (w == "external") powerSource = 1;
      else if (w == "charging") powerSource = 2;
      else return bad("power PERCENT [internal|external|charging]");
    } else {
      in.clear();
    }
  } else {
    *known = false;
    return false;
  }
  return true;
}

void Survey::ScenarioDone() {
  station.e = worldE;
  station.n = worldN;
  station.h = worldH;
  station.ih = worldIh;
  reflHeight = worldTh;
  atmPressure = pressure;
  // Dry and wet temperatures both take the air temperature; ppmAtm is computed from the same air,
  // so the EDM's atmospheric error cancels until the program changes it.
  dryTemp = wetTemp = temperature;
  ppmAtm = AtmosphericPpm(pressure, temperature);
  if (telescopeGiven_) {
    // The TELESCOPE angle is a circle reading, so the circle's orientation is added to get a
    // bearing.
    telBearing = telescopeHz_ + circleZero;
    telV = telescopeV_;
  } else {
    telBearing = circleZero;
    telV = kPi / 2;
  }
  // Polar targets keep the orientation they were given in, so a later SetOrientation turns the
  // circle without moving them.
  polarZero_ = circleZero;
  // Turn order restarts from the first target.
  cursor_ = 0;
  advance_ = false;
}

double Survey::AtmosphericPpm(double hpa, double celsius) {
  // Example: 1013.25 hPa at 20 C gives 281.8 - 294.50 / 1.0732, about 7.4 ppm.
  return 281.8 - 0.29065 * hpa / (1 + 0.00366 * celsius);
}

void Survey::Advance(int64_t ms) {
  // Zero and negative durations leave the clock unchanged.
  if (ms <= 0) return;
  clockMs += ms;
  if (realtime) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double Survey::HzReading() const { return NormAngle(telBearing - circleZero); }

double Survey::Gauss(double sigma) {
  if (sigma <= 0) return 0;
  // Box-Muller on the 64-bit Mersenne Twister, whose sequence the standard
  // fixes, so that a seed gives the same noise on every platform.
  auto uniform = [&] { return (static_cast<double>(rng_() >> 11) + 0.5) * (1.0 / 9007199254740992.0); };
  double u1 = uniform(), u2 = uniform();
  return sigma * std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
}

void Survey::Drive() {
  // Only controller mode 1 (velocity) turns the telescope. Example: speedHz 0.1 rad/s over 2000 ms
  // turns it by 0.2 rad.
  if (controller == 1 && clockMs > movedAt) {
    double dt = static_cast<double>(clockMs - movedAt) / 1000;
    telBearing = NormAngle(telBearing + speedHz * dt);
    telV = std::clamp(telV + speedV * dt, 0.0, 2 * kPi);
  }
  // Updated in every mode, so time spent in another mode is never applied later as turning.
  movedAt = clockMs;
}

void Survey::Direction(const SurveyTarget& t, double* bearing, double* zenith, double* dist) const {
  if (t.polar) {
    // A polar target given in face II is converted to face I: zenith 2 pi - v and the bearing
    // turned by pi.
    double z = t.v > kPi ? 2 * kPi - t.v : t.v;
    *bearing = NormAngle(t.hz + polarZero_ + (t.v > kPi ? kPi : 0));
    *zenith = z;
    *dist = t.dist;
    return;
  }
  // The prism stands at the scenario's reflector height over the point.
  double de = t.e - worldE, dn = t.n - worldN, dh = t.h + worldTh - (worldH + worldIh);
  double hd = std::hypot(de, dn);
  *bearing = NormAngle(std::atan2(de, dn));
  *zenith = std::atan2(hd, dh);
  *dist = std::sqrt(hd * hd + dh * dh);
}

void Survey::Aim(const SurveyTarget& t) {
  double b, z, d;
  Direction(t, &b, &z, &d);
  // In face II the alidade points the opposite way and the vertical reading is 2 pi minus the
  // zenith.
  if (Face() == 0) {
    telBearing = b;
    telV = z;
  } else {
    telBearing = NormAngle(b + kPi);
    telV = 2 * kPi - z;
  }
}

int Survey::Sight() {
  if (targets.empty()) return -1;
  if (!pointing) {
    // A distance measurement sets advance_, so the next sighting in turn mode moves on to the next
    // target, wrapping around the list.
    if (advance_) {
      ++cursor_;
      advance_ = false;
    }
    size_t k = cursor_ % targets.size();
    Aim(targets[k]);
    return static_cast<int>(k);
  }
  Drive();
  double los[3];
  bool faceII = Face() == 1;
  Unit(faceII ? telBearing + kPi : telBearing, faceII ? 2 * kPi - telV : telV, los);
  int best = -1;
  double bestAngle = field;
  for (size_t k = 0; k < targets.size(); ++k) {
    double b, z, d, u[3];
    Direction(targets[k], &b, &z, &d);
    Unit(b, z, u);
    double dot = std::clamp(los[0] * u[0] + los[1] * u[1] + los[2] * u[2], -1.0, 1.0);
    double angle = std::acos(dot);
    // Only targets within `field` of the line of sight count; with equal angles the later target
    // wins because of <=.
    if (angle <= bestAngle) {
      bestAngle = angle;
      best = static_cast<int>(k);
    }
  }
  // The telescope snaps exactly onto the chosen target, so readings are of the target and not of
  // the aiming error.
  if (best >= 0) Aim(targets[static_cast<size_t>(best)]);
  return best;
}

bool Survey::TiltOutOfRange() const {
  return inclineCorr && inclineSwitch != 0 &&
         (std::fabs(tiltCross) > kTiltRange || std::fabs(tiltLength) > kTiltRange);
}

void Survey::PositionTo(double hz, double v) {
  Drive();
  double newBearing = NormAngle(hz + circleZero);
  // The time is the larger of the two turns divided by the motor speed. Example: 0.78 rad at 0.78
  // rad/s takes 1000 ms; the 1e-3 floor avoids dividing by zero.
  double turn = std::max(std::fabs(Wrap(newBearing - telBearing)), std::fabs(v - telV));
  telBearing = newBearing;
  telV = v;
  Advance(static_cast<int64_t>(std::ceil(turn / std::max(maxSpeed, 1e-3) * 1000)));
  // Set after Advance, so Drive does not count positioning time as velocity-mode turning.
  movedAt = clockMs;
}

void Survey::ChangeFace() {
  Drive();
  telBearing = NormAngle(telBearing + kPi);
  telV = 2 * kPi - telV;
  // Half a turn at the default 0.78 rad/s takes ceil(4027.7) = 4028 ms.
  Advance(static_cast<int64_t>(std::ceil(kPi / std::max(maxSpeed, 1e-3) * 1000)));
  movedAt = clockMs;
}

void Survey::StartController(int32_t mode) {
  // Applies the old speeds up to now before the mode changes, and stops any turning.
  Drive();
  controller = mode;
  speedHz = speedV = 0;
}

void Survey::SetVelocity(double hz, double v) {
  Drive();
  speedHz = hz;
  speedV = v;
}

void Survey::Readings(double* hz, double* v) {
  Drive();
  *hz = HzReading();
  *v = telV;
}

void Survey::SetOrientation(double hz) {
  Drive();
  // Chooses the orientation so that the current bearing reads exactly hz.
  circleZero = NormAngle(telBearing - hz);
}

int32_t Survey::Signal() {
  int idx = Sight();
  if (idx < 0) return 0;
  double b, z, d;
  Direction(targets[static_cast<size_t>(idx)], &b, &z, &d);
  // Targets are reached at up to 800 m without a prism (targetType 1) and 3500 m otherwise.
  double range = targetType == 1 ? 800.0 : 3500.0;
  if (d > range) return 0;
  // The strength falls linearly with distance: 400 m without a prism gives 50. The floor of 1
  // keeps an in-range target from reading as no signal.
  return std::clamp(static_cast<int32_t>(std::lround(100 * (1 - d / range))), 1, 100);
}

bool Survey::Search(double halfHz, double halfV) {
  Drive();
  double hz0 = HzReading();
  int best = -1;
  double bestScore = HUGE_VAL;
  for (size_t k = 0; k < targets.size(); ++k) {
    double b, z, d;
    Direction(targets[k], &b, &z, &d);
    // The target's readings in the telescope's current face, for comparison with the present
    // readings.
    double hz = Face() ? NormAngle(b + kPi - circleZero) : NormAngle(b - circleZero);
    double v = Face() ? 2 * kPi - z : z;
    double dHz = std::fabs(Wrap(hz - hz0)), dV = std::fabs(v - telV);
    // The candidate with the smallest sum of horizontal and vertical offsets wins, but only inside
    // both half-widths.
    if (dHz <= halfHz && dV <= halfV && dHz + dV < bestScore) {
      bestScore = dHz + dV;
      best = static_cast<int>(k);
    }
  }
  // A search takes one second of simulated time whether or not it finds anything.
  Advance(1000);
  if (best < 0) return false;
  Aim(targets[static_cast<size_t>(best)]);
  if (!pointing) {
    // The search found this target: the next reading in turn is of it.
    cursor_ = static_cast<size_t>(best);
    advance_ = false;
  }
  movedAt = clockMs;
  return true;
}

int32_t Survey::Measure(bool wantDist, Observation* out) {
  int idx = Sight();
  Observation o;
  o.face = Face();
  o.target = idx;
  int32_t rc = 0;
  o.hz = NormAngle(HzReading() + Gauss(sigmaAngle));
  // Angle noise is drawn for every reading, even when no target is sighted.
  o.v = telV + Gauss(sigmaAngle);
  if (TiltOutOfRange()) rc = Code("RC_TMC_TILT_OUT_OF_RANGE");
  const double zenith = o.v > kPi ? 2 * kPi - o.v : o.v;
  if (wantDist) {
    if (handDist) {
      // In hand mode 1 the entered value is treated as horizontal and converted to slope by
      // dividing by sin(zenith); a zero sine keeps it unchanged.
      o.slope = handMode == 1 ? (std::sin(zenith) != 0 ? handSlope / std::sin(zenith) : handSlope) : handSlope;
      o.hasDist = true;
    } else if (idx < 0) {
      rc = Code("RC_TMC_NO_SIGNAL");
    } else {
      double b, z, d;
      Direction(targets[static_cast<size_t>(idx)], &b, &z, &d);
      const bool noPrism = targetType == 1;
      if (d > (noPrism ? 800.0 : 3500.0) || (noPrism && !reflectorless)) {
        rc = Code("RC_TMC_NO_SIGNAL");
      } else {
        // The EDM measures through the scenario's air; the instrument
        // corrects with its own ppm and prism constant.
        o.slope = d + d * (PpmTotal() - AtmosphericPpm(pressure, temperature)) * 1e-6 +
                  (noPrism ? 0 : prismConst) + Gauss(sigmaDist);
        o.hasDist = true;
      }
    }
    // Only distance measurements take time and move turn mode on to the next target.
    Advance(1000);
    if (!pointing && idx >= 0) advance_ = true;
  }
  o.timeMs = clockMs;
  if (o.hasDist) {
    o.horiz = o.slope * std::sin(zenith);
    o.dh = o.slope * std::cos(zenith);
    // Earth curvature less refraction: for 1000 m horizontal, 0.87 * 10^6 / (2 * 6378000) adds
    // about 0.068 m.
    if (refractionOn && earthRadius > 0) o.dh += (1 - refractionScale) * o.horiz * o.horiz / (2 * earthRadius);
    // In face II the Hz reading points back along the opposite bearing, so pi is removed to get
    // the direction to the target.
    const double t = o.face ? o.hz - kPi : o.hz;
    const double along = o.horiz + offLength;
    o.e = station.e + along * std::sin(t) + offCross * std::cos(t);
    o.n = station.n + along * std::cos(t) - offCross * std::sin(t);
    // The point's height is the station height plus instrument height plus dh, minus the reflector
    // height, plus any offset.
    o.h = station.h + station.ih + o.dh - reflHeight + offHeight + (handDist ? handHeightOffset : 0);
  }
  last = o;
  haveLast = true;
  *out = o;
  return rc;
}

}  // namespace ksi
