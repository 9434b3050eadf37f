// The simulated instrument's routines run from programs compiled by our
// compiler. Every expected value is worked out by hand from the formulas
// the routine reference states.
#include "ksi/ksi_image.h"
#include "ksi/ksi_instrument.h"
#include "ksi/ksi_machine.h"
#include "ksclib/kscroutinedoc.h"
#include "support/kscrun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  std::string out;
  ksi::State state;
  int32_t error;
  std::vector<std::string> display;  // at the end
};

// Compiles a program whose Main has `body` and runs it on a fresh instrument.
Outcome Execute(const std::string& globals, const std::string& body, const std::string& keys = "") {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", "program T\n" + globals + "global sub Main\n" + body + "end Main\nend T\n"}});
  EXPECT_EQ(c.rc, 0) << c.out;
  ksi::Image image;
  std::string error, warning;
  EXPECT_TRUE(ksi::LoadApplication(c.dir + "/t.ksa", &image, &error, &warning)) << error;
  ksi::Instrument instrument;
  instrument.SetRoot(c.dir);
  EXPECT_TRUE(instrument.LoadKeys(keys, &error)) << error;
  ksi::Machine m(image, &instrument);
  Outcome r;
  m.onWrite = [&](const std::string& s) { r.out += s + "\n"; };
  EXPECT_TRUE(m.Start(0));
  r.state = m.Run();
  r.error = m.errorCode();
  r.display = instrument.display();
  return r;
}

const char kPoints[] =
    "dim a as GM_POINT_Type\ndim b as GM_POINT_Type\ndim c as GM_POINT_Type\ndim p as GM_POINT_Type\n"
    "dim l1 as GM_LINE_Type\ndim l2 as GM_LINE_Type\ndim ci as GM_CIRCLE_Type\ndim rc as Integer\n"
    "dim d as Double\ndim e as Double\n";

std::string Set(const char* point, double e, double n) {
  return std::string("  ") + point + ".dE = " + std::to_string(e) + "\n  " + point + ".dN = " + std::to_string(n) + "\n";
}
// A point's coordinates to the millimetre, so that the last bits of a
// computation never show.
std::string WriteMm(const char* point) {
  return std::string("  write Round(") + point + ".dE * 1000) / 1000\n  write Round(" + point + ".dN * 1000) / 1000\n";
}

struct GeoCase {
  const char* name;
  std::string body;
  const char* expected;
};

class Geometry : public ::testing::TestWithParam<GeoCase> {};

TEST_P(Geometry, ComputesWhatTheFormulasGive) {
  Outcome r = Execute(kPoints, GetParam().body);
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  EXPECT_EQ(r.out, GetParam().expected);
}

const GeoCase kGeoCases[] = {
    // E = E0 + d sin t, N = N0 + d cos t, H = H0 + dh.
    {"PolarPointEastAndNorthOfAStation",
     Set("a", 100, 200) + "  a.dHeight = 50\n  a.bHeightValid = True\n"
         "  GM_CalcPolarPoint(a, Pi / 2, 10, 2, p)\n" + WriteMm("p") + "  write p.dHeight\n  write p.bHeightValid\n"
         "  GM_CalcPolarPoint(a, 0, 10, 0, p)\n" + WriteMm("p"),
     "110\n200\n52\nTRUE\n100\n210\n"},
    // South-west of the station: the bearing lies in the third quadrant.
    {"BearingIntoTheThirdQuadrant",
     Set("a", 0, 0) + Set("b", -3, -4) + "  GM_CalcBearingDistance(a, b, d, e, rc)\n"
         "  write Round(d * 1000000)\n  write e\n  write rc\n",
     "3785094\n5\n0\n"},  // pi + atan(3/4) = 3.7850938
    {"LinesAtRightAngles",
     Set("a", 0, 0) + Set("b", 10, 0) + "  GM_LineFrom2Points(a, b, l1)\n" + Set("a", 5, -5) + Set("b", 5, 5) +
         "  GM_LineFrom2Points(a, b, l2)\n  GM_IntersectLines(l1, l2, p, rc)\n  write rc\n" + WriteMm("p"),
     "0\n5\n0\n"},
    {"ParallelLinesAreRefused",
     Set("a", 0, 0) + Set("b", 10, 0) + "  GM_LineFrom2Points(a, b, l1)\n" + Set("a", 0, 1) + Set("b", 10, 1) +
         "  GM_LineFrom2Points(a, b, l2)\n  GM_IntersectLines(l1, l2, p, rc)\n  write rc = RC_GM_NO_SOLUTION\n",
     "TRUE\n"},
    // Circles of radius sqrt(50) about (0,0) and (10,0): (5,-5) lies to the
    // right of the way from the first to the second, (5,5) to the left.
    {"IntersectionByDistancesOnEitherSide",
     Set("a", 0, 0) + Set("b", 10, 0) + "  GM_IntersectDistances(a, Sqr(50), b, Sqr(50), True, p, rc)\n" +
         WriteMm("p") + "  GM_IntersectDistances(a, Sqr(50), b, Sqr(50), False, p, rc)\n" + WriteMm("p") +
         "  GM_IntersectDistances(a, 1, b, 1, True, p, rc)\n  write rc = RC_GM_NO_SOLUTION\n",
     "5\n-5\n5\n5\nTRUE\n"},
    {"CircleThroughThreePoints",
     Set("a", 1000, 1010) + Set("b", 1010, 1000) + Set("c", 1000, 990) +
         "  GM_CircleFrom3Points(a, b, c, ci, rc)\n  write rc\n  write Round(ci.Center.dE * 1000) / 1000\n"
         "  write Round(ci.Center.dN * 1000) / 1000\n  write Round(ci.dRadius * 1000) / 1000\n" +
         Set("c", 1020, 990) + "  GM_CircleFrom3Points(a, b, c, ci, rc)\n  write rc = RC_GM_COLLINEAR\n",
     "0\n1000\n1000\n10\nTRUE\n"},
    // Bearings turn clockwise by the rotation: the source's east axis
    // becomes the target's south axis, at twice the length.
    {"FourParameterTransformationWithScaleAndRotation",
     "dim t as GM_4TRANSFORM_PARAM_Type\n" + Set("a", 0, 0) + Set("b", 1000, 2000) +
         "  GM_Init4Transform(False)\n  GM_Add4TransformPoint(a, b, 1, rc)\n" + Set("a", 100, 0) + Set("b", 1000, 1800) +
         "  GM_Add4TransformPoint(a, b, 1, rc)\n" + Set("a", 0, 100) + Set("b", 1200, 2000) +
         "  GM_Add4TransformPoint(a, b, 1, rc)\n  GM_Calc4Transform(t, rc)\n  write rc\n"
         "  write Round(t.dScale * 1000000)\n  write Round(t.dRotation * 1000000)\n"
         "  write Round(t.dShiftE * 1000) / 1000\n  write Round(t.dShiftN * 1000) / 1000\n"
         "  write Round(t.dSigma0 * 1000000)\n" + Set("a", 50, 50) + "  GM_Apply4Transform(t, a, p)\n" + WriteMm("p") +
         "  GM_Init4Transform(False)\n  GM_Add4TransformPoint(a, b, 1, rc)\n  GM_Calc4Transform(t, rc)\n"
         "  write rc = RC_GM_TOO_FEW_POINTS\n",
     "0\n2000000\n1570796\n1000\n2000\n0\n1100\n1900\nTRUE\n"},
    // Station (0,0) oriented by 0.5: the circle readings are the bearings
    // less 0.5.
    {"ResectionFromThreeTargets",
     "dim m as GM_MEASUREMENTS_Type\ndim o as Double\n  GM_InitResection(GM_RESECT_LEAST_SQUARES)\n" +
         Set("a", 100, 0) + "  m.dHz = Pi / 2 - 0.5\n  GM_AddResectionTarget(a, m, 1)\n" + Set("a", 0, 100) +
         "  m.dHz = 2 * Pi - 0.5\n  GM_AddResectionTarget(a, m, 1)\n" + Set("a", -100, -100) +
         "  m.dHz = 5 * Pi / 4 - 0.5\n  GM_AddResectionTarget(a, m, 1)\n  GM_CalcResection(p, o, rc)\n  write rc\n" +
         WriteMm("p") + "  write Round(o * 1000000)\n",
     "0\n0\n0\n500000\n"},
    // Points on the diagonal, added from the far end: the line runs from
    // the first point added to the last, bearing 225 degrees.
    {"LineFitRunsFromTheFirstPointToTheLast",
     "  GM_InitLineFit(False)\n" + Set("a", 20, 20) + "  GM_AddLinePoint(a, 1)\n" + Set("a", 10, 10) +
         "  GM_AddLinePoint(a, 1)\n" + Set("a", 0, 0) + "  GM_AddLinePoint(a, 1)\n  GM_CalcLineFit(l1, rc)\n"
         "  write rc\n  write Round(l1.StartPoint.dE * 1000) / 1000\n  write Round(l1.EndPoint.dN * 1000) / 1000\n"
         "  write Round(l1.dBearing * 180 / Pi * 1000) / 1000\n  write Round(l1.dLength * 1000) / 1000\n",
     "0\n20\n0\n225\n28.284\n"},
    // 2 4 4 4 5 5 7 9: mean 5, squares of the deviations 32, sample
    // standard deviation sqrt(32 / 7) = 2.138090.
    {"MeanAndSampleStandardDeviation",
     "dim ms as GM_MEAN_STDDEV_Type\ndim i as Integer\n  GM_InitMeanStdDev(ms)\n"
     "  for i = 1 to 8\n    GM_AddMeanValue(ms, Val(Mid$(\"24445579\", i, 1)), 1)\n  next\n"
     "  GM_CalcMeanStdDev(ms, rc)\n  write rc\n  write ms.dMean\n  write SFormat(\"%.6f\", ms.dStdDev)\n"
     "  write ms.dMin\n  write ms.dMax\n  write ms.iNrOfValues\n"
     "  GM_InitMeanStdDev(ms)\n  GM_AddMeanValue(ms, 3, 1)\n  GM_CalcMeanStdDev(ms, rc)\n"
     "  write rc = RC_GM_TOO_FEW_POINTS\n  write ms.dMean\n",
     "0\n5\n2.138090\n2\n9\n8\nTRUE\n3\n"},
};

INSTANTIATE_TEST_SUITE_P(Routines, Geometry, ::testing::ValuesIn(kGeoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Typed texts go to the editable fields from the focused one on; a
// disabled soft key is passed over; the caption follows the program.
TEST(Routines, DialogFieldsFocusAndSoftKeys) {
  Outcome r = Execute("dim k as Integer\ndim v as Integer\ndim id as CIdType\ndim t as String30\n", R"(  MMI_CreateDialog("Caption", "Help", 3)
  MMI_AddIntField(1, "A", 1, 0, 100)
  MMI_AddIntField(2, "B", 2, 0, 100)
  MMI_AddTextField(3, "C", "x", 10)
  MMI_SetFieldMode(2, DPL_FIELD_READONLY)
  MMI_SetFocus(3)
  MMI_DefineButton(MMI_F1_KEY, "OK", False)
  MMI_ShowDialog(k)
  write k
  MMI_GetIntField(1, v)
  write v
  MMI_GetIntField(2, v)
  write v
  MMI_GetTextField(3, t)
  write t
  MMI_SetButtonState(MMI_F1_KEY, True)
  MMI_ShowDialog(k)
  write k
  MMI_DeleteField(3)
  MMI_GetFocus(id)
  write id
  MMI_SetDialogCaption("Left", "Right")
  MMI_SetContrast(DPL_CONTRAST_MAX + 1)
  write "not reached"
)", "\"typed\"\n\"42\"\nF1\nENTER\nF1\n");
  EXPECT_EQ(r.out, "13\n42\n2\ntyped\n0\n1\n");
  EXPECT_EQ(r.state, ksi::State::Error);
  EXPECT_EQ(r.error, 2);  // RC_IVPARAM
  ASSERT_FALSE(r.display.empty());
  EXPECT_EQ(r.display[0], "Left" + std::string(21, ' ') + "Right");
}

TEST(Routines, DirectoriesListedStatedAndRenamed) {
  Outcome r = Execute(
      "dim p as FilePath\ndim l as ListArray\ndim n as Integer\ndim st as FILE_STAT_Type\ndim f as FileId\n"
      "dim ci as MEM_CARD_INFO_Type\n",
      R"(dim i as Integer
  MkDir("data")
  Open("data/b.txt", "w", f, 0)
  Print(f, "hello", True)
  Close(f)
  Open("data/A.TXT", "w", f, 0)
  Close(f)
  Open("data/c.dat", "w", f, 0)
  Close(f)
  ChDir("data")
  CurDir$(p)
  write p
  GetDirectoryList("*.txt", l, n)
  write n
  for i = 1 to n
    write l(i)
  next
  GetFileStat("b.txt", st)
  write st.sFileName
  write st.iSize
  write st.lSubDir
  GetFileStat("/data", st)
  write st.lSubDir
  ChDir("/")
  RenameDir("data", "d2")
  GetDirectoryList("D*", l, n)
  write n
  write l(1)
  GetMemoryCardInfo(MEM_DEV_CARD, ci)
  write ci.sVolumeLabel
  write ci.lPresent
)");
  EXPECT_EQ(r.state, ksi::State::Finished) << r.error;
  // Sorted without regard to case; "hello" and its line feed are 6 bytes.
  EXPECT_EQ(r.out, "\\data\n2\nA.TXT\nb.txt\nb.txt\n6\nFALSE\nTRUE\n1\nd2\nKESTREL\nTRUE\n");
}

// A child process with its standard output and error read through pipes.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};

Child Spawn(const std::vector<std::string>& args) {
  int out[2], err[2];
  Child c;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reads from fd until `until` has come or 10 seconds have passed.
std::string ReadUntil(int fd, const std::string& until) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Ends the child: waits up to 10 seconds, then kills it. Its exit status.
int Reap(Child& c) {
  int status = 0;
  for (int k = 0; k < 100; ++k) {
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(c.pid, SIGKILL);
  waitpid(c.pid, &status, 0);
  return -1;
}

// ksrun --com pty names its pseudo-terminal; a partner on the far end
// talks with the program's Send, Receive and COM_ExecCmd.
TEST(Routines, SerialExchangeThroughThePseudoTerminal) {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", R"(program T
dim s as String255
dim n as Integer
dim rc as Integer
global sub Main
  Send("hello", True)
  Receive(10, 100, s, n)
  write s
  write n
  COM_ExecCmd("PING", 10, s, rc)
  write s
  write rc
  COM_SetTimeOut(0, 0)
  COM_ExecCmd("LAST", 0, s, rc) ' no reply is waited for
  write rc = RC_COM_TIMED_OUT
end Main
end T
)"}});
  ASSERT_EQ(c.rc, 0) << c.out;
  Child k = Spawn({KSRUN_BINARY, c.dir + "/t.ksa", "--root", c.dir, "--com", "pty"});
  ASSERT_GT(k.pid, 0);
  std::string announce = ReadUntil(k.err, "\n");
  const std::string head = "ksrun: the program's serial port is ";
  ASSERT_EQ(announce.rfind(head, 0), 0u) << announce;
  std::string device = announce.substr(head.size(), announce.find('\n') - head.size());
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << device;
  EXPECT_EQ(ReadUntil(fd, "\r\n"), "hello\r\n");
  ASSERT_EQ(write(fd, "world\r\n", 7), 7);
  EXPECT_EQ(ReadUntil(fd, "\r\n"), "PING\r\n");
  ASSERT_EQ(write(fd, "PONG\n", 5), 5);
  std::string out = ReadUntil(k.out, "TRUE\n");
  EXPECT_EQ(Reap(k), 0);
  close(fd);
  close(k.out);
  close(k.err);
  EXPECT_EQ(out, "world\n5\nPONG\n0\nTRUE\n");
}

// Under a debug server the serial routines pause their wait so that the
// server can answer its debugger: the interpreter returns at each pause,
// and the routine called again goes on with the same time-out and what has
// already come, and COM_ExecCmd does not send its command again.
TEST(Routines, APausedWaitForTheLineGoesOnWhereItStopped) {
  KscRun c = RunKsc({"t.kss", "/g"}, {{"t.kss", R"(program T
dim s as String255
dim n as Integer
dim rc as Integer
global sub Main
  Receive(10, 100, s, n)
  write s
  COM_ExecCmd("PING", 10, s, rc)
  write s
  COM_ExecCmd("LAST", 1, s, rc)
  write rc = RC_COM_TIMED_OUT
end Main
end T
)"}});
  ASSERT_EQ(c.rc, 0) << c.out;
  ksi::Image image;
  std::string error, warning, device;
  ASSERT_TRUE(ksi::LoadApplication(c.dir + "/t.ksa", &image, &error, &warning)) << error;
  ksi::Instrument instrument;
  instrument.SetRoot(c.dir);
  ASSERT_TRUE(instrument.OpenComPty(&device, &error)) << error;
  instrument.SetComPause(10);
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << device;
  ksi::Machine m(image, &instrument);
  std::string out;
  m.onWrite = [&](const std::string& v) { out += v + "\n"; };
  ASSERT_TRUE(m.Start(0));
  // What the far end does at each pause, in turn; the rest of the pauses
  // only read what the program sent.
  std::vector<std::function<void()>> partner = {
      [&] { ASSERT_EQ(write(fd, "wor", 3), 3); },
      [&] { ASSERT_EQ(write(fd, "ld\r\n", 4), 4); },
  };
  std::string sent;
  size_t pauses = 0, turn = 0;
  ksi::State st;
  while ((st = m.Run()) == ksi::State::KeyWait && pauses < 1000) {
    ASSERT_TRUE(instrument.ComPaused());
    ++pauses;
    pollfd p{fd, POLLIN, 0};
    char buf[64];
    while (poll(&p, 1, 0) > 0) {
      ssize_t k = read(fd, buf, sizeof buf);
      if (k <= 0) break;
      sent.append(buf, static_cast<size_t>(k));
    }
    if (turn < partner.size()) partner[turn++]();
    if (sent == "PING\r\n" && turn == partner.size()) {
      ASSERT_EQ(write(fd, "PONG\n", 5), 5);
      ++turn;
    }
  }
  close(fd);
  EXPECT_EQ(st, ksi::State::Finished) << m.errorCode();
  EXPECT_EQ(sent, "PING\r\nLAST\r\n");
  // world, PONG, then no reply within the last second: about 100 pauses
  // of 10 ms, and never the wait started again at each one
  EXPECT_EQ(out, "world\nPONG\nTRUE\n");
  EXPECT_GT(pauses, 20u);
  EXPECT_LT(pauses, 1000u);
}

// Every routine of the families whose meanings are built has one; the
// ones the simulation leaves out say so in their reference row.
TEST(Routines, EveryRoutineWithoutAMeaningSaysWhy) {
  for (const RoutineDecl& d : RoutineDecls()) {
    std::string_view n = d.name;
    bool mine = n.starts_with("GM_") || n.starts_with("MMI_") || (d.number >= 401 && d.number <= 427) ||
                (d.number >= 901 && d.number <= 904);
    if (!mine || ksi::Instrument::Simulated(d.name)) continue;
    const RoutineDocRow* row = FindRoutineDoc(d.name);
    ASSERT_NE(row, nullptr) << d.name;
    EXPECT_NE(std::string_view(row->simulation).find("RC_NOT_IMPL"), std::string_view::npos) << d.name;
  }
}

}  // namespace
