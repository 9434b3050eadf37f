// The surveying side of the simulated instrument: the world of the scenario
// (where the instrument stands, where the targets are, the weather, the
// instrument's own data), the settings that programs read and write, the
// telescope and its motors, the clock in simulated time and the seeded
// noise. It knows nothing of the program's memory: the measurement, system
// and recording routines translate between the two.
//
// Conventions: angles in radians; horizontal directions clockwise from grid
// north; vertical angles as zenith angles (face I below pi, face II above);
// distances in metres; coordinates as easting, northing, height.
//
// Two sets of values are kept apart. The scenario's world is the truth: the
// station mark, the instrument height, the orientation of the horizontal
// circle, the targets' positions and the weather. The instrument's settings
// are what the program tells it: its station, instrument and reflector
// heights, ppm, prism constant, offsets. A measurement sees the truth and
// is corrected by the settings, so a program that sets them wrongly gets
// wrong results, as on the real instrument.
#pragma once
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ksi {

struct SurveyTarget {
  // The ground point for a target given by coordinates; the prism stands
  // over it at the scenario's reflector height.
  double e = 0, n = 0, h = 0;
  bool polar = false;             // given as Hz, V, slope distance from the station
  double hz = 0, v = 0, dist = 0;  // as given, for a polar target
};

// One reading of the instrument: angles always, a distance when measured,
// and the coordinates computed from them with the settings.
struct Observation {
  double hz = 0, v = 0;           // circle readings
  bool hasDist = false;
  double slope = 0, horiz = 0, dh = 0;  // dh: from trunnion axis to reflector
  double e = 0, n = 0, h = 0;     // the target point, by the settings
  int target = -1;                // index of the sighted target, -1 none
  int64_t timeMs = 0;             // simulated time of the reading
  int32_t face = 0;               // 0 face I, 1 face II
};

struct Survey {
  Survey();

  // ---- scenario: one entry per line (see LoadScenario in the instrument).
  // Takes one entry whose first word is `word` (upper case) with the rest of
  // the line in `rest`; false with `*why` for a malformed one, and
  // `*known` false for a word it does not know.
  bool ScenarioEntry(const std::string& word, std::istringstream& rest, bool* known, std::string* why);
  // Called after the whole scenario: resolves polar targets, resets the
  // settings to the scenario's values.
  void ScenarioDone();

  // ---- the world (scenario)
  double worldE = 0, worldN = 0, worldH = 0, worldIh = 0;  // station mark, instrument height
  double circleZero = 0;     // bearing at which the horizontal circle reads 0
  double worldTh = 0;        // reflector height held over the targets given by coordinates
  double temperature = 20, pressure = 1013.25;  // air, degrees C and hPa
  double tiltCross = 0, tiltLength = 0;          // radians
  std::vector<SurveyTarget> targets;
  bool pointing = false;     // targets are found by the telescope's direction
  double field = 0.01;       // half width of the field of view, radians
  double sigmaAngle = 0, sigmaDist = 0;  // noise, 0 off
  // The instrument.
  std::string name = "ORV Simulator";
  int32_t serial = 100001;
  int32_t instrClass = 3, model = 400, edmType = 3;  // robotic, TCRA, dual EDM
  bool motor = true, autoTarget = true, reflectorless = true, guideLight = true;
  int32_t release = 1, version = 0, subVersion = 0;
  double voltage = 12.6, internalTemp = 25;
  int32_t capacity = 100, powerSource = 0;
  double maxSpeed = 0.78;    // rad/s of the motors

  // ---- the instrument's settings
  struct {
    double e = 0, n = 0, h = 0, ih = 0;
    std::string id = "", code = "";
  } station;
  double reflHeight = 0;
  double prismConst = 0;                 // metres, added to every distance
  double ppmAtm = 0, ppmGeom = 0, ppmIndiv = 0;
  double lambda = 0.658, atmPressure = 1013.25, dryTemp = 20, wetTemp = 20;
  bool refractionOn = false;
  double earthRadius = 6378000, refractionScale = 0.13;
  bool projectionOn = false;
  double centralMeridian = 0, projectionScale = 1, falseEasting = 0;
  bool reductionOn = false;
  double meanHeight = 0, reductionRadius = 6378000;
  double offLength = 0, offCross = 0, offHeight = 0;
  int32_t edmMode = 1, targetType = 0, prismType = 0, measPrg = 0;
  bool inclineCorr = true, standAxisCorr = true, collimationCorr = true, tiltAxisCorr = true;
  bool guideOn = false, laserPointerOn = false, trackingOn = false;
  int32_t inclineSwitch = 1;
  bool handDist = false;
  double handSlope = 0, handHeightOffset = 0;
  int32_t handMode = 0;
  bool plummetOn = false;
  int32_t plummetIntensity = 2, guideLightMode = 0, language = 0, autoOffMinutes = 0;

  // ---- the telescope and motors
  double telBearing = 0;     // alidade bearing: the Hz reading is this minus circleZero
  double telV = 1.5707963267948966;
  int32_t controller = 0;    // CSV_CTRL_ mode; -1 stopped
  double speedHz = 0, speedV = 0;  // velocity mode, rad/s
  int64_t movedAt = 0;       // clock of the last velocity update
  int32_t knobMode = 0;
  double knobSpeedHz = 0.78, knobSpeedV = 0.78;
  int32_t knobStepsHz = 1, knobStepsV = 1;

  // ---- the clock: milliseconds since the start; the date moves with it.
  int64_t clockMs = 0;
  int64_t dateShift = 0;     // seconds added by setting the date
  bool realtime = false;
  void Advance(int64_t ms);  // sleeps as well when realtime
  struct Timer { bool running = false; int64_t due = 0; };
  Timer timers[4];

  // ---- measurement
  // The Hz reading of the telescope, in [0, 2 pi).
  double HzReading() const;
  int32_t Face() const { return telV > kPi ? 1 : 0; }
  // Points the telescope to circle readings `hz`, `v`; the time it takes
  // the motors passes on the clock.
  void PositionTo(double hz, double v);
  void ChangeFace();
  // The controller's mode (CSV_CTRL_), -1 stopped; stopping ends any turning.
  void StartController(int32_t mode);
  // Turning speeds in velocity mode, rad/s.
  void SetVelocity(double hz, double v);
  // The circle readings of the telescope now.
  void Readings(double* hz, double* v);
  // The telescope's present direction reads `hz` from now on.
  void SetOrientation(double hz);
  // Strength of the returned signal, 0 (no target in sight) to 100.
  int32_t Signal();
  // Takes a reading; `wantDist` measures a distance too. The return code
  // is 0, or the code of what failed (the angles are valid even then).
  int32_t Measure(bool wantDist, Observation* out);
  // Readings of the target nearest to the telescope's direction within
  // `halfHz` and `halfV` (radians); false when none lies there.
  bool Search(double halfHz, double halfV);
  // Whether the tilt exceeds the compensator's range and the corrections
  // that use it are on.
  bool TiltOutOfRange() const;
  double PpmTotal() const { return ppmAtm + ppmGeom + ppmIndiv; }
  // Atmospheric ppm of air at `hpa` and `celsius`: 0 near 1013 hPa, 12 C.
  static double AtmosphericPpm(double hpa, double celsius);
  Observation last;          // the last reading
  bool haveLast = false;

  void Seed(uint64_t seed) { rng_.seed(seed); }
  static constexpr double kPi = 3.14159265358979323846;
  static constexpr double kTiltRange = 0.0011;  // compensator range, radians (about 4')

 private:
  // In turn mode: the next measurement sights the next target.
  size_t cursor_ = 0;
  bool advance_ = false;
  int scenarioTargets_ = 0;
  double telescopeHz_ = 0, telescopeV_ = 0;
  bool telescopeGiven_ = false;
  double polarZero_ = 0;     // the circle's orientation the polar targets were given in
  // Bearing and zenith angle of the line of sight to a target's prism from
  // the trunnion axis, and the distance.
  void Direction(const SurveyTarget& t, double* bearing, double* zenith, double* dist) const;
  std::mt19937_64 rng_{0};
  double Gauss(double sigma);
  void Drive();              // applies velocity mode up to the clock
  int Sight();               // aims at the target to measure, -1 none
  void Aim(const SurveyTarget& t);
};

// Normalises an angle into [0, 2 pi).
double NormAngle(double a);

}  // namespace ksi
