// The simulator and the files beside the applications it serves: a named
// pipe or a device there is passed over, and a session still starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "link/KSDcal.h"
#include "link/KSScl.h"
#include "fake_target.h"
#include "support/kscrun.h"

namespace {

// A session of the application's Main without a halt point table: it
// halts at its start, and run, it ends.
void RunsToItsEnd(Dcal& dcal, const char* app) {
  DcalAppInfo info;
  ASSERT_EQ(dcal.GetAppInfo(app, info), 0);
  ASSERT_NE(info.ApplicationVersion(), 0u) << app << " is not served";
  char sig[33];
  for (int i = 0; i < 16; ++i) std::snprintf(sig + 2 * i, 3, "%02x", info.signature[i]);
  std::uint8_t result[549];
  std::int16_t length = 0;
  ASSERT_EQ(dcal.StartDebugSession(app, "Main", sig, 0, 0, 0, result, length), 0);
  auto next = [&] {
    std::uint8_t state = 'U';
    std::int32_t pc = -1;
    for (int i = 0; i < 5000 && (dcal.GetNotification(state, pc) != 0 || state == 'U'); ++i) {
    }
    return state;
  };
  EXPECT_EQ(next(), 'H');
  ASSERT_EQ(dcal.RunControl(0), 0);
  EXPECT_EQ(next(), 'X');
}

TEST(OrvsimFiles, ASessionStartsWhateverLiesBesideTheApplication) {
  IpcNamespace ns;
  KscRun r = RunKsc({"hello.kss", "/g"},
                    {{"hello.kss", "program Hello\nglobal sub Main\n  MMI_PrintStr(2, 3, \"Hi\", True)\nend Main\nend Hello\n"}});
  ASSERT_EQ(r.rc, 0) << r.out;
  // Debug information that reads without end, and an "application" that is
  // a named pipe nobody writes.
  ASSERT_EQ(::unlink((r.dir + "/hello.ksd").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (r.dir + "/hello.ksd").c_str()), 0);
  ASSERT_EQ(::mkfifo((r.dir + "/pipe.ksa").c_str(), 0600), 0);
  ChildProcess p;
  ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--apps", r.dir}));
  std::string line;
  ASSERT_TRUE(p.WaitForSimulator(line, 10000));
  SclConnection scl;
  Dcal dcal(scl);
  int speed = 0;
  ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
  RunsToItsEnd(dcal, "Hello");
  dcal.Close();
  EXPECT_EQ(::kill(p.Pid(), 0), 0) << "the simulator ended: " << p.Errors();
  p.Kill();
}

// An application as large as the compiler writes for a program of some
// 60,000 lines (more than a mebibyte) is served and runs to its end.
TEST(OrvsimFiles, ALargeApplicationIsServedAndRuns) {
  IpcNamespace ns;
  std::string source = "program Big\ndim g as Integer\n";
  for (int s = 0; s < 240; ++s) {
    source += "sub S" + std::to_string(s) + "\n";
    for (int k = 0; k < 250; ++k) source += "  g = g + 1\n";
    source += "end S" + std::to_string(s) + "\n";
  }
  source += "global sub Main\n";
  for (int s = 0; s < 240; ++s) source += "  S" + std::to_string(s) + "\n";
  source += "  write g\nend Main\nend Big\n";
  KscRun r = RunKsc({"big.kss"}, {{"big.kss", source}});
  ASSERT_EQ(r.rc, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat((r.dir + "/big.ksa").c_str(), &st), 0);
  ASSERT_GT(st.st_size, 1 << 20);
  ChildProcess p;
  ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--apps", r.dir}));
  std::string line;
  ASSERT_TRUE(p.WaitForSimulator(line, 10000));
  SclConnection scl;
  Dcal dcal(scl);
  int speed = 0;
  ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
  RunsToItsEnd(dcal, "Big");
  dcal.Close();
  p.Kill();
  EXPECT_EQ(p.Output(), "60000\n");
}

}  // namespace
