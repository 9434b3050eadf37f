// The simulated instrument measures the scenario's world, applies its
// settings, records into job files, keeps simulated time and moves its
// telescope. Every expected value is worked out by hand from the geometry
// of the scenario and the formulas of the routine reference.
#include "ksclib/kscenvdata.h"
#include "ksclib/kscroutinedoc.h"
#include "ksi/ksi_image.h"
#include "ksi/ksi_instrument.h"
#include "ksi/ksi_machine.h"
#include "support/kscrun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace {

struct Outcome {
  std::string out;  // Write lines, each ended by "\n"
  std::string dir;  // the sandbox: the program's directory
  ksi::State state;
  int32_t error = 0;
};

// Compiles a program whose global sub Main has `locals` and `body`, and
// runs it on an instrument with `scenario` (and `keys`).
Outcome Measure(const std::string& scenario, const std::string& locals, const std::string& body,
            const std::string& keys = "") {
  std::string source = "program T\nglobal sub Main\n" + locals + body + "end Main\nend T\n";
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", source}});
  EXPECT_EQ(c.rc, 0) << c.out;
  ksi::Image image;
  std::string error, warning;
  EXPECT_TRUE(ksi::LoadApplication(c.dir + "/t.ksa", &image, &error, &warning)) << error;
  ksi::Instrument instrument;
  instrument.SetRoot(c.dir);
  instrument.SetClock(1700000000, true);
  EXPECT_TRUE(instrument.LoadScenario(scenario, &error)) << error;
  EXPECT_TRUE(instrument.LoadKeys(keys, &error)) << error;
  ksi::Machine m(image, &instrument);
  Outcome r;
  r.dir = c.dir;
  m.onWrite = [&](const std::string& s) { r.out += s + "\n"; };
  EXPECT_TRUE(m.Start(0));
  r.state = m.Run();
  r.error = m.errorCode();
  return r;
}

const char kStation[] =
    "station 1000 2000 100 1.5   # E N H and instrument height\n"
    "target-height 1.5\n";
// Three targets: 100 m due north on the level; 30 m east and 40 m north,
// 10 m up; 40 m due west, 5 m down.
const char kThreeTargets[] =
    "target at 1000 2100 100\n"
    "target at 1030 2040 110\n"
    "target at 960 2000 95\n";

TEST(Survey, ThreeTargetsMeasuredInTurnAreRecordedAndReadBack) {
  Outcome r = Measure(std::string(kStation) + kThreeTargets,
                  "dim hzv as TMC_HZ_V_ANG_Type\ndim sd as Distance\ndim rc as Integer\ndim id as String18\n"
                  "dim i as Integer\ndim pt as GSI_POINT_COORD_Type\ndim found as Logical\ndim n as Integer\n",
                  R"(  GSI_SetMeasJobFile("SITE")
  id = "1"
  for i = 1 to 3
    TMC_QuickDist(3000, hzv, sd, rc)
    write rc
    GSI_RecordMeasurement(1, id, "T")
    GSI_IncrementPointId(id, 1)
  next i
  GSI_GetNrOfPoints("SITE", n)
  write n
  GSI_GetFirstPoint("SITE", pt, found)
  for i = 1 to 4
    if found then
      write pt.sPointId + " " + SFormat("%.3f", pt.dE) + " " + SFormat("%.3f", pt.dN) + " " + SFormat("%.3f", pt.dH)
    else
      write "end"
    end if
    GSI_GetNextPoint(pt, found)
  next i
  GSI_GetLastPointId(id)
  write id
)");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out,
            "0\n0\n0\n3\n"
            "1 1000.000 2100.000 100.000\n"
            "2 1030.000 2040.000 110.000\n"
            "3 960.000 2000.000 95.000\n"
            "end\n3\n");
  // Hz = atan2(dE, dN), V = atan2(horizontal, dH) from the trunnion axis
  // at 101.5 to the prisms 1.5 above their points.
  EXPECT_EQ(ReadFile(r.dir + "/SITE.job"),
            "# Kestrel job SITE\n"
            "MEAS;1;T;EASTING=1000.0000;NORTHING=2100.0000;ELEVATION=100.0000;"
            "HZ=0.0000000;V=1.5707963;SLOPE_DIST=100.0000;REFL_HEIGHT=1.5000\n"
            "MEAS;2;T;EASTING=1030.0000;NORTHING=2040.0000;ELEVATION=110.0000;"
            "HZ=0.6435011;V=1.3734008;SLOPE_DIST=50.9902;REFL_HEIGHT=1.5000\n"
            "MEAS;3;T;EASTING=960.0000;NORTHING=2000.0000;ELEVATION=95.0000;"
            "HZ=4.7123890;V=1.6951513;SLOPE_DIST=40.3113;REFL_HEIGHT=1.5000\n");
}

TEST(Survey, MotorisedPointingChoosesTheTargetInTheFieldOfView) {
  Outcome r = Measure(std::string(kStation) + "sighting pointing\n" + kThreeTargets,
                  "dim hzv as TMC_HZ_V_ANG_Type\ndim sd as Distance\ndim rc as Integer\ndim face as Integer\n",
                  R"(  CSV_PositionTo(0.65, 1.37, AUT_POS_NORMAL, True, rc)
  write rc
  TMC_QuickDist(3000, hzv, sd, rc)
  write rc
  write SFormat("%.7f", hzv.dHz) + " " + SFormat("%.7f", hzv.dV) + " " + SFormat("%.4f", sd)
  CSV_PositionTo(1.0, 1.2, AUT_POS_NORMAL, True, rc)
  TMC_QuickDist(3000, hzv, sd, rc)
  write rc
  write SFormat("%.4f", hzv.dHz) + " " + SFormat("%.4f", sd)
  CSV_PositionTo(0.0, 1.5708, AUT_POS_NORMAL, True, rc)
  CSV_ChangeFace(AUT_POS_NORMAL, True, rc)
  TMC_GetFace(face)
  write face
  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.7f", hzv.dHz) + " " + SFormat("%.7f", hzv.dV) + " " + SFormat("%.4f", sd)
  CSV_StopController(MOT_STOP_NORMAL)
  CSV_PositionTo(0.0, 1.5708, AUT_POS_NORMAL, True, rc)
  write rc
)");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  // The second target lies 0.007 rad from the first direction, inside the
  // field of view (0.01); nothing lies near Hz 1.0 (RC_TMC_NO_SIGNAL); face
  // II reads Hz + pi and 2 pi - V; a stopped controller is not ready.
  EXPECT_EQ(r.out,
            "0\n0\n0.6435011 1.3734008 50.9902\n"
            "1286\n1.0000 0.0000\n"
            "1\n3.1415927 4.7123890 100.0000\n"
            "1793\n");
}

struct SettingCase {
  const char* name;
  const char* scenario;
  const char* body;
  const char* expected;
};

const char kSettingLocals[] =
    "dim hzv as TMC_HZ_V_ANG_Type\ndim sd as Distance\ndim rc as Integer\ndim ppm as TMC_PPM_CORR_Type\n"
    "dim atm as TMC_ATM_TEMPERATURE_Type\ndim c as TMC_COORDINATE_Type\ndim st as TMC_STATION_Type\n"
    "dim off as TMC_OFFSET_DIST_Type\ndim refr as TMC_REFRACTION_Type\ndim e as Double\ndim n as Double\n"
    "dim h as Double\n";

const SettingCase kSettings[] = {
    // 100 m + 0.0175; then 10 ppm more: 100.001 + 0.0175.
    {"PrismConstantAndPpm", "target 0 1.5707963267948966 100\n",
     R"(  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.4f", sd)
  TMC_SetPrismCorr(0.0175)
  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.4f", sd)
  TMC_GetPpmCorr(ppm)
  ppm.dPpmIndividual = 10
  TMC_SetPpmCorr(ppm)
  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.4f", sd)
  BAP_SetPrismType(TMC_PRISM_MINI)
  TMC_GetPrismCorr(sd)
  write SFormat("%.4f", sd)
)",
     "100.0000\n100.0175\n100.0185\n0.0175\n"},
    // The air of the scenario is 20 C and 1013.25 hPa; at 30 C the formula
    // 281.8 - 0.29065 p / (1 + 0.00366 t) gives 9.0499 ppm more.
    {"AtmosphereSetsThePpm", "target 0 1.5707963267948966 100\n",
     R"(  TMC_GetAtmCorr(atm)
  atm.dDryTemperature = 30
  TMC_SetAtmCorr(atm)
  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.4f", sd)
  TMC_GetPpmCorr(ppm)
  write SFormat("%.2f", ppm.dPpmAtmospheric)
)",
     "100.0009\n16.44\n"},
    // The circle's zero points to bearing 0.5: the target at bearing
    // 0.6435 reads 0.1435 and its coordinates turn by -0.5 about the
    // station until the circle is oriented. Then a station at the origin
    // and a length offset of 1 m (0.6 east, 0.8 north).
    {"StationOrientationAndOffsets", "station 1000 2000 100 1.5\ntarget-height 1.5\norientation 0.5\n"
     "target at 1030 2040 110\n",
     R"(  TMC_GetCoordinate(3000, c, TMC_MODE_AUTO, rc)
  write SFormat("%.3f", c.dE) + " " + SFormat("%.3f", c.dN) + " " + SFormat("%.3f", c.dH)
  TMC_GetSimpleMea(3000, hzv, sd, TMC_MODE_AUTO, rc)
  write SFormat("%.7f", hzv.dHz)
  TMC_SetOrientation(0.6435011087932844)
  TMC_GetSimpleCoord(3000, e, n, h, TMC_MODE_AUTO, rc)
  write SFormat("%.3f", e) + " " + SFormat("%.3f", n) + " " + SFormat("%.3f", h)
  st.dE0 = 0
  st.dN0 = 0
  st.dH0 = 0
  st.dInstrHeight = 1.5
  TMC_SetStation(st)
  TMC_SetHeight(2.5)
  off.dLengthVal = 1
  TMC_SetOffsetDist(off)
  TMC_GetSimpleCoord(3000, e, n, h, TMC_MODE_AUTO, rc)
  write SFormat("%.3f", e) + " " + SFormat("%.3f", n) + " " + SFormat("%.3f", h)
)",
     "1007.150 2049.486 110.000\n0.1435011\n1030.000 2040.000 110.000\n30.600 40.800 9.000\n"},
    // A hand distance replaces the EDM until cleared.
    {"HandDistanceUntilCleared", "target 0 1.5707963267948966 100\n",
     R"(  TMC_SetHandDist(12.5, 0, TMC_HAND_SLOPE)
  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.4f", sd)
  TMC_DoMeasure(TMC_CMD_CLEAR, TMC_MODE_AUTO)
  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.4f", sd)
)",
     "12.5000\n100.0000\n"},
    // Earth curvature and refraction over 1000 m: 0.87 * 1000^2 / (2 * 6378000).
    {"RefractionRaisesFarHeights", "target at 1000 0 0\n",
     R"(  TMC_GetRefractiveCorr(refr)
  refr.lRefractionOn = True
  TMC_SetRefractiveCorr(refr)
  TMC_GetSimpleCoord(3000, e, n, h, TMC_MODE_AUTO, rc)
  write SFormat("%.4f", h)
)",
     "0.0682\n"},
    // A tilt beyond the compensator's range is reported until the
    // compensator is switched off.
    {"TiltOutOfRange", "inclination 0.002 0\n",
     R"(  TMC_QuickDist(3000, hzv, sd, rc)
  write rc
  TMC_SetInclineSwitch(ANG_INCL_OFF)
  TMC_QuickDist(3000, hzv, sd, rc)
  write rc
)",
     "1287\n0\n"},
};

class Settings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(Settings, AreAppliedToMeasurements) {
  const SettingCase& c = GetParam();
  Outcome r = Measure(c.scenario, kSettingLocals, c.body);
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Survey, Settings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Survey, ClockTimersAndDateRunInSimulatedTime) {
  Outcome r = Measure("", "dim t as Integer\ndim i as Integer\ndim n as Integer\ndim x as Logical\n"
                      "dim dt as DATE_TIME_Type\nlabel Bad\n",
                  R"(  on error goto Bad
  CSV_GetElapsedTime(t)
  write t
  CSV_Delay(1500)
  CSV_GetElapsedTime(t)
  write t
  CSV_StartTimer(CSV_TIMER_1, 100)
  n = 0
  for i = 1 to 1000
    CSV_CheckTimer(CSV_TIMER_1, x)
    if x then
      exit
    end if
    n = n + 1
  next i
  write n
  dt.Date.iYear = 2024
  dt.Date.iMonth = 2
  dt.Date.iDay = 29
  dt.Time.iHour = 12
  dt.Time.iMinute = 0
  dt.Time.iSecond = 0
  CSV_SetDateTime(dt)
  CSV_Delay(61000)
  CSV_GetDateTime(dt)
  write dt.Date.iDay * 1000000 + dt.Time.iHour * 10000 + dt.Time.iMinute * 100 + dt.Time.iSecond
  dt.Date.iYear = 2023
  CSV_SetDateTime(dt)
  write "accepted"
  exit sub
Bad:
  write Err
)");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  // Each reading of the clock takes 1 ms: the timer started at 1502 runs
  // out at 1602, after 100 checks. 2023 has no 29 February.
  EXPECT_EQ(r.out, "0\n1501\n100\n29120101\n4098\n");
}

TEST(Survey, JobPointsAreWrittenSearchedAndDeleted) {
  Outcome r = Measure("", "dim p as GSI_POINT_COORD_Type\ndim f as Logical\ndim n as Integer\ndim jobs as ListArray\nlabel Bad\n",
                  R"(  on error goto Bad
  p.sPointId = "A"
  p.dE = 1
  p.dN = 2
  p.dH = 3
  p.lHeightValid = True
  GSI_WritePoint("J", p, False)
  p.sPointId = "B"
  p.sCode = "x;y=1"
  p.dE = 4
  p.dN = 5
  p.lHeightValid = False
  GSI_WritePoint("J", p, False)
  p.sPointId = "A"
  p.sCode = ""
  p.dE = 7
  p.dN = 8
  p.lHeightValid = True
  GSI_WritePoint("J", p, False)
  GSI_GetNrOfPoints("J", n)
  write n
  GSI_SearchPoint("J", "A", GSI_SEARCH_FIRST, p, f)
  write p.dE
  write f
  GSI_SearchPoint("J", "A", GSI_SEARCH_NEXT, p, f)
  write p.dE
  write f
  GSI_SearchPoint("J", "A", GSI_SEARCH_NEXT, p, f)
  write f
  GSI_SearchPoint("J", "A", GSI_SEARCH_LAST, p, f)
  write p.dE
  p.dE = 10
  GSI_WritePoint("J", p, True)
  GSI_GetFirstPoint("J", p, f)
  write p.dE
  GSI_DeletePoint("J", "A")
  GSI_GetNrOfPoints("J", n)
  write n
  GSI_GetFirstPoint("J", p, f)
  write p.sCode
  write p.lHeightValid
  GSI_CreateJob("K", GSI_DEV_INTERNAL)
  GSI_GetJobList(GSI_DEV_INTERNAL, jobs, n)
  write Str$(n) + " " + jobs(1) + " " + jobs(2)
  GSI_DeletePoint("J", "X")
  write "deleted"
  exit sub
Bad:
  write Err
)");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  // Overwriting replaces the first A; deleting removes every A; the code's
  // ';' and '=' are written escaped and read back as they were.
  EXPECT_EQ(r.out, "3\n1\nTRUE\n7\nTRUE\nFALSE\n7\n10\n1\nx;y=1\nFALSE\n 2 J K\n2563\n");
  EXPECT_EQ(ReadFile(r.dir + "/J.job"), "# Kestrel job J\nCOORD;B;x%3By%3D1;EASTING=4.0000;NORTHING=5.0000\n");
}

int Shell(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The same seed gives the same noisy readings, another seed other ones;
// without noise in the scenario the readings are exact.
TEST(Survey, SeededNoiseIsReproducible) {
  const std::string source =
      "program T\nglobal sub Main\ndim hzv as TMC_HZ_V_ANG_Type\ndim sd as Distance\ndim rc as Integer\n"
      "dim i as Integer\n  for i = 1 to 3\n    TMC_QuickDist(3000, hzv, sd, rc)\n"
      "    write SFormat(\"%.6f\", hzv.dHz) + \" \" + SFormat(\"%.6f\", hzv.dV) + \" \" + SFormat(\"%.4f\", sd)\n"
      "  next i\nend Main\nend T\n";
  KscRun c = RunKsc({"t.kss"}, {{"t.kss", source}});
  ASSERT_EQ(c.rc, 0) << c.out;
  WriteFile(c.dir + "/noisy", "target 0.5 1.5 100\nnoise 0.001 0.01\n");
  WriteFile(c.dir + "/exact", "target 0.5 1.5 100\n");
  auto run = [&](const std::string& args, std::string* out) {
    return Shell(std::string(KSRUN_BINARY) + " " + c.dir + "/t.ksa --root " + c.dir + " " + args + " 2>&1", out);
  };
  std::string a, b, other, exact;
  ASSERT_EQ(run("--scenario " + c.dir + "/noisy --seed 7", &a), 0) << a;
  ASSERT_EQ(run("--scenario " + c.dir + "/noisy --seed 7", &b), 0) << b;
  ASSERT_EQ(run("--scenario " + c.dir + "/noisy --seed 8", &other), 0) << other;
  ASSERT_EQ(run("--scenario " + c.dir + "/exact --seed 7", &exact), 0) << exact;
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(exact, "0.500000 1.500000 100.0000\n0.500000 1.500000 100.0000\n0.500000 1.500000 100.0000\n");
  EXPECT_NE(a, exact);
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 3) << a;  // three readings, each a little off
  std::string usage;
  EXPECT_EQ(run("--seed -1", &usage), 64) << usage;
  EXPECT_EQ(run("--seed 18446744073709551616", &usage), 64) << usage;
}

// Every routine of the measurement, recording and system families has
// exactly one row in the reference, and the simulation gives each a
// meaning.
TEST(Survey, EveryRoutineOfTheFamiliesHasOneRowAndAMeaning) {
  std::map<std::string, int> rows;
  for (auto family : {MeasurementRoutineDocs, RecordingRoutineDocs, SystemRoutineDocs})
    for (const RoutineDocRow& r : family()) ++rows[r.name];
  int routines = 0;
  for (const ksi::SysRoutine& r : ksi::SysRoutines()) {
    std::string_view n = r.name;
    if (!(n.starts_with("TMC_") || n.starts_with("BAP_") || n.starts_with("GSI_") || n.starts_with("CSV_"))) continue;
    ++routines;
    EXPECT_EQ(rows[r.name], 1) << r.name;
    rows.erase(r.name);
    EXPECT_TRUE(ksi::Instrument::Simulated(r.name)) << r.name << " returns RC_NOT_IMPL";
    // One line per parameter, in order, each starting with its name.
    const RoutineDocRow* row = FindRoutineDoc(r.name);
    if (!row) continue;
    std::string params = row->params;
    size_t at = 0;
    for (const ksi::SysParam& p : r.params) {
      EXPECT_EQ(params.compare(at, p.name.size() + 2, p.name + ": "), 0) << r.name << " parameter " << p.name;
      size_t nl = params.find('\n', at);
      at = nl == std::string::npos ? params.size() : nl + 1;
    }
    EXPECT_EQ(at, params.size()) << r.name << ": more lines than parameters";
    EXPECT_TRUE(std::string_view(row->returns).starts_with("RC_OK: ")) << r.name;
  }
  EXPECT_EQ(routines, 137);
  for (const auto& [name, count] : rows) ADD_FAILURE() << "a row for no routine of the families: " << name;
}

}  // namespace

namespace {

// The stake-out example: the prism's three positions of its scenario give
// the offsets worked out from the design point (1030, 2040) as seen from
// the station (1000, 2000); the third lies within 2 cm and is recorded.
TEST(Survey, StakeOutExampleRecordsThePointReached) {
  const std::string ex = std::string(KSC_SOURCE_DIR) + "/examples";
  KscRun c = RunKsc({"stake_record.kss", "/g"}, {{"stake_record.kss", ReadFile(ex + "/stake_record.kss")}});
  ASSERT_EQ(c.rc, 0) << c.out;
  std::string out;
  int st = Shell("SOURCE_DATE_EPOCH=1700000000 " + std::string(KSRUN_BINARY) + " " + c.dir +
                     "/stake_record.ksa --root " + c.dir + " --scenario " + ex + "/stake_record.scenario --keys " +
                     ex + "/stake_record.keys 2>&1",
                 &out);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out, "-2.902 0.284\n-0.340 -0.119\n0.002 -0.014\nrecorded P7\n");
  // From the trunnion axis at 101.6 to the prism at 100.05 + 1.8.
  EXPECT_EQ(ReadFile(c.dir + "/STAKE.job"),
            "# Kestrel job STAKE\n"
            "MEAS;P7;STAKE;EASTING=1030.0100;NORTHING=2039.9900;ELEVATION=100.0500;HZ=0.6437811;"
            "V=1.5657962;SLOPE_DIST=49.9986;HORIZ_DIST=49.9980;HEIGHT_DIFF=0.0500;REFL_HEIGHT=1.8000\n");
}

}  // namespace

namespace {

// The dialogs take the texts typed before the key that ends them; ESC
// leaves everything as it was.
TEST(Survey, DialogsTakeTypedValuesUnlessLeftWithEsc) {
  Outcome r = Measure("", "dim st as TMC_STATION_Type\ndim k as Integer\ndim th as Subdistance\n",
                      R"(  BAP_StationSetup("Station", "Enter the station", st, k)
  write SFormat("%.1f", st.dE0) + " " + SFormat("%.1f", st.dN0) + " " + SFormat("%.1f", st.dH0) + " " + SFormat("%.2f", st.dInstrHeight)
  BAP_TargetHeightDialog("Reflector", th, k)
  write SFormat("%.2f", th)
  write k
  TMC_GetStation(st)
  write SFormat("%.1f", st.dE0)
)",
                      "\"10\"\n\"20\"\n\"30\"\n\"1.55\"\nENTER\n\"2\"\nESC\n");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, "10.0 20.0 30.0 1.55\n0.00\n12\n10.0\n");
}

}  // namespace

namespace {

// Automatic fine pointing finds a target that lies outside the field of
// view but inside its search window, and nothing beyond the window.
TEST(Survey, FineAdjustFindsTheTargetWithinItsWindow) {
  Outcome r = Measure(std::string(kStation) + "sighting pointing\n" + kThreeTargets,
                      "dim hzv as TMC_HZ_V_ANG_Type\ndim sd as Distance\ndim rc as Integer\nlabel Bad\n",
                      R"(  on error goto Bad
  CSV_PositionTo(0.60, 1.37, AUT_POS_NORMAL, True, rc)
  TMC_QuickDist(3000, hzv, sd, rc)
  write rc
  BAP_SearchTarget(BAP_SEARCH_WINDOW, 0.01, 0.01, rc)
  write rc
  BAP_FineAdjust(0.05, 0.05)
  TMC_QuickDist(3000, hzv, sd, rc)
  write SFormat("%.7f", hzv.dHz) + " " + SFormat("%.4f", sd)
  CSV_PositionTo(2.0, 1.37, AUT_POS_NORMAL, True, rc)
  BAP_FineAdjust(0.05, 0.05)
  write "found"
  exit sub
Bad:
  write Err
)");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  // 0.0435 rad off: outside the field (RC_TMC_NO_SIGNAL) and the small
  // window (BAP_ERR_NO_TARGET), inside the large one.
  EXPECT_EQ(r.out, "1286\n9218\n0.6435011 50.9902\n9218\n");
}

}  // namespace

namespace {

// The instrument's own data come from the scenario; an instrument without
// motors refuses to position.
TEST(Survey, InstrumentDataComeFromTheScenario) {
  Outcome r = Measure(
      "name \"TS Alpha 2\"\nserial 4711\nfamily CSV_CLASS_TOTAL_STATION ORV_MODEL_TC 1\nmotor off\n"
      "version 3 2 1\nvoltage 11.8\npower 40 charging\ninternal-temperature 31.5\n",
      "dim s as String30\ndim i as Integer\ndim j as Integer\ndim k as Integer\ndim d as Double\n"
      "dim f as ORV_FAM_Type\ndim l as Logical\ndim rc as Integer\n",
      R"(  CSV_GetInstrumentName(s)
  write s
  CSV_GetInstrumentNo(i)
  write i
  CSV_GetInstrumentFamily(f)
  write f.iInstrumentClass * 10000 + f.iModel * 10 + f.iEdmType
  write f.lMotorised
  CSV_GetSWVersion(i, j, k)
  write i * 100 + j * 10 + k
  CSV_CheckPower(i, j)
  write i * 10 + j
  CSV_GetVoltage(d)
  write d
  CSV_GetIntTemp(d)
  write d
  CSV_GetDeviceConfig(CNF_DEV_MOTOR, l)
  write l
  CSV_PositionTo(1, 1.5, AUT_POS_NORMAL, True, rc)
  write rc
)");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, "TS Alpha 2\n4711\n22001\nFALSE\n321\n402\n11.8\n31.5\nFALSE\n1795\n");
}

}  // namespace

namespace {

// A malformed scenario entry is refused with its line and what was expected.
TEST(Survey, MalformedScenarioEntriesAreRefusedWithTheirLine) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"target at 1 2\n", "line 1: expected target at E N H"},
      {"# comment\ntarget 0 1.5 -5\n", "line 2: expected target HZ V DIST"},
      {"sighting sideways\n", "line 1: expected sighting turn or sighting pointing"},
      {"noise -1 0\n", "line 1: expected noise SIGMA_ANGLE SIGMA_DIST"},
      {"field 0\n", "line 1: expected field RADIANS"},
      {"family ROBOT 1 2\n", "line 1: expected family CLASS MODEL EDM"},
      {"motor maybe\n", "line 1: expected motor on or motor off"},
      {"power 120\n", "line 1: expected power PERCENT [internal|external|charging]"},
      {"station 1 2 3 4 5\n", "line 1: unexpected \"5\""},
      {"name \"\"\n", "line 1: expected name TEXT (1 to 30 characters)"},
      {"frobnicate 1\n", "line 1: unknown entry \"FROBNICATE\""},
  };
  for (const auto& c : cases) {
    ksi::Instrument instrument;
    std::string error;
    EXPECT_FALSE(instrument.LoadScenario(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
