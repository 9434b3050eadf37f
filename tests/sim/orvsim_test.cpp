// The simulator end to end: a program compiled with /g, its halt point table
// and variable places taken from the symbol model, and every debug
// procedure called through DCAL against a running orvsim, on shared memory
// and on a pseudo-terminal; then clients and simulators that misbehave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debugger/KSDC_SymbInfo.h"
#include "debugger/KSDC_SymbolModel.h"
#include "link/KSDcal.h"
#include "link/KSHost.h"
#include "link/KSScl.h"
#include "link/KSSclFrame.h"
#include "fake_target.h"
#include "support/kscrun.h"

namespace {

// Line numbers below are those of this text.
const char kProgram[] =
    "program Dbg\n"                                   // 1
    "type P\n"                                        // 2
    "  n as Integer\n"                                // 3
    "  s as String10\n"                               // 4
    "end P\n"                                         // 5
    "dim g as Integer\n"                              // 6
    "dim d as Double\n"                               // 7
    "dim t as String10\n"                             // 8
    "dim ps(3) as P\n"                                // 9
    "dim m(2, 3) as Integer\n"                        // 10
    "dim flag as Logical\n"                           // 11
    "function Twice(byval x as Integer) as Integer\n" // 12
    "  Twice = x * 2\n"                               // 13
    "end Twice\n"                                     // 14
    "sub Bump(v as Integer, byval k as Integer)\n"    // 15
    "dim loc as Integer\n"                            // 16
    "  loc = k + 1\n"                                 // 17
    "  v = v + Twice(loc)\n"                          // 18
    "end Bump\n"                                      // 19
    "global sub Main\n"                               // 20
    "dim i as Integer\n"                              // 21
    "dim z as Integer\n"                              // 22
    "  g = 1\n"                                       // 23
    "  d = 2.5\n"                                     // 24
    "  t = \"hi\"\n"                                  // 25
    "  flag = TRUE\n"                                 // 26
    "  for i = 1 to 3\n"                              // 27
    "    ps(i).n = i * 10\n"                          // 28
    "    ps(i).s = \"p\"\n"                           // 29
    "    Bump(g, i)\n"                                // 30
    "  next\n"                                        // 31
    "  m(2, 3) = 23\n"                                // 32
    "  z = 0\n"                                       // 33
    "  g = g \\ z\n"                                  // 34
    "  write g\n"                                     // 35
    "end Main\n"                                      // 36
    "end Dbg\n";                                      // 37

// What the debugger knows: the compiled program and its symbol model.
struct Compiled {
  std::string dir, ksa, signature;
  KSDC_SymbolModel model;
  std::vector<std::int32_t> table;
};

// Compiles NAME.kss with debug information and reads its symbol file.
Compiled* Compile(const std::string& name, const char* source) {
  auto* p = new Compiled;
  KscRun r = RunKsc({name + ".kss", "/g"}, {{name + ".kss", source}});
  EXPECT_EQ(r.rc, 0) << r.out;
  p->dir = r.dir;
  p->ksa = r.dir + "/" + name + ".ksa";
  EXPECT_EQ(BBOX_ParseSymbolFile(p->model, (r.dir + "/" + name + ".ksd").c_str(), nullptr), 0);
  for (const LineEntry& e : p->model.LineTable()) p->table.push_back(static_cast<std::int32_t>(e.addr));
  p->signature = p->model.ProgramDigest();
  return p;
}

Compiled& Program() {
  static Compiled* c = Compile("dbg", kProgram);
  return *c;
}

std::int32_t AddressOf(long line) {
  for (const LineEntry& e : Program().model.LineTable())
    if (e.line == line) return static_cast<std::int32_t>(e.addr);
  ADD_FAILURE() << "no halt point at line " << line;
  return -1;
}

long LineOf(std::int32_t pc) {
  std::string file;
  long line = -1;
  Program().model.SourcePosition(pc, file, line);
  return line;
}

std::int32_t ProcStart(const char* name) { return static_cast<std::int32_t>(Program().model.FindProcedure(name)->startAddr); }

// The reference of a variable as the model places it.
DcalVarRef Ref(const char* name, const char* proc, std::int32_t offset, std::uint8_t size) {
  const ProcNode* p = proc ? Program().model.FindProcedure(proc) : nullptr;
  const auto* v = dynamic_cast<const VarNode*>(Program().model.FindVariable(name, p));
  EXPECT_NE(v, nullptr) << name;
  DcalVarRef r;
  r.base = v ? static_cast<std::int32_t>(v->offset) : 0;
  r.offset = offset;
  r.storageClass = v ? static_cast<std::uint8_t>(v->scope) : 0;
  r.size = size;
  return r;
}

std::int32_t Int(const std::uint8_t* b) { std::int32_t v; std::memcpy(&v, b, 4); return v; }

// A running orvsim with DCAL connected to it.
class Sim : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSim({Program().ksa}));
    ASSERT_EQ(Open(), 0);
  }
  void TearDown() override {
    dcal.Close();
    sim.Kill();
  }
  bool Serial() const { return GetParam(); }

  bool StartSim(std::vector<std::string> extra) {
    std::vector<std::string> argv = {ORVSIM_BINARY};
    if (Serial()) argv.push_back("--serial");
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!sim.Start(argv)) return false;
    return sim.WaitForSimulator(port, 10000);
  }
  std::uint16_t Open() {
    int speed = 0;
    return dcal.Open(port.c_str(), speed);
  }
  // The next notification, within `ms`.
  bool Notified(std::uint8_t& state, std::int32_t& pc, int ms = 5000) {
    const std::uint32_t start = kshost::TickMs();
    while (static_cast<int>(kshost::TickMs() - start) < ms) {
      state = 'U';
      if (dcal.GetNotification(state, pc) == 0 && state != 'U') return true;
      kshost::SleepMs(2);
    }
    return false;
  }
  // Expects a halt notification at `line` ('H') or another state.
  void ExpectState(std::uint8_t want, long line) {
    std::uint8_t state;
    std::int32_t pc = -1;
    ASSERT_TRUE(Notified(state, pc)) << "no notification";
    EXPECT_EQ(state, want);
    if (line >= 0) EXPECT_EQ(LineOf(pc), line) << "pc " << pc;
    lastPc = pc;
  }
  // A session of Main halted at its first statement.
  void StartSession(std::int16_t numWatches = 8, std::int32_t space = 256) {
    std::uint8_t result[549];
    std::int16_t length = 0;
    ASSERT_EQ(dcal.StartDebugSession("Dbg", "Main", Program().signature.c_str(),
                                     static_cast<std::int32_t>(Program().table.size()), numWatches, space, result,
                                     length), 0);
    ASSERT_GE(length, 1);
    if (result[0] == 0)
      ASSERT_EQ(dcal.SendHaltPointTable(Program().table.data(), Program().table.size()), 0);
    ExpectState('H', 23);
  }
  std::int32_t GetInt(const DcalVarRef& r) {
    std::uint8_t v[549];
    std::int16_t n = 0;
    EXPECT_EQ(dcal.GetVarValue(r, v, n), 0);
    EXPECT_EQ(n, 4);
    std::int32_t x = Int(v);
    dcal.ConvertLong(x);
    return x;
  }
  std::string GetText(const DcalVarRef& r) {
    std::uint8_t v[549]{};
    std::int16_t n = 0;
    EXPECT_EQ(dcal.GetVarValue(r, v, n), 0);
    return std::string(reinterpret_cast<const char*>(v));
  }

  IpcNamespace ns;
  ChildProcess sim;
  SclConnection scl;
  Dcal dcal{scl};
  std::string port;
  std::int32_t lastPc = -1;
};

TEST_P(Sim, InformationAndSessionStart) {
  DcalAppInfo info;
  ASSERT_EQ(dcal.GetAppInfo("DBG", info), 0);  // names without regard to case
  EXPECT_EQ(info.InterpreterVersion(), 21302u);
  EXPECT_EQ(info.LowestCompilerVersion(), 20000u);
  EXPECT_EQ(info.HighestCompilerVersion(), 21302u);
  EXPECT_EQ(info.ApplicationVersion(), 21302u);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", info.signature[i]);
  EXPECT_EQ(std::string(hex), Program().signature);
  ASSERT_EQ(dcal.GetAppInfo("Nothing", info), 0);
  EXPECT_EQ(info.ApplicationVersion(), 0u);

  // Echo: nothing comes back in normal mode, the block in mirror mode
  // (bytes that the binary form escapes among them).
  const std::uint8_t block[] = {0x0D, 0x0A, 0xDD, 0x00, 0xFF, 0x7E};
  std::uint8_t back[549];
  std::int16_t backLength = -1;
  ASSERT_EQ(dcal.Echo(block, sizeof block, back, backLength), 0);
  EXPECT_EQ(backLength, 0);
  ASSERT_EQ(dcal.SetMode(0xFF), 0);
  ASSERT_EQ(dcal.Echo(block, sizeof block, back, backLength), 0);
  ASSERT_EQ(backLength, 6);
  EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);
  EXPECT_EQ(dcal.SetMode(7), 2);
  ASSERT_EQ(dcal.SetMode(0), 0);

  // Procedures of a session before there is one.
  EXPECT_EQ(dcal.RunControl(0), 10026);
  EXPECT_EQ(dcal.SetHaltPoint(AddressOf(28), false), 10026);
  std::uint8_t result[549];
  std::int16_t length = 0;
  const auto n = static_cast<std::int32_t>(Program().table.size());
  const char* sig = Program().signature.c_str();
  EXPECT_EQ(dcal.StartDebugSession("Other", "Main", sig, n, 4, 64, result, length), 2);
  EXPECT_EQ(dcal.StartDebugSession("Dbg", "Nowhere", sig, n, 4, 64, result, length), 2);
  EXPECT_EQ(dcal.StartDebugSession("Dbg", "Main", "00000000000000000000000000000000", n, 4, 64, result, length), 2);

  // The first start asks for the table, the next one holds it already;
  // both halt at the entry's first statement before anything of it runs.
  StartSession();
  EXPECT_EQ(GetInt(Ref("g", nullptr, 0, 4)), 0);
  ASSERT_EQ(dcal.StartDebugSession("Dbg", "Main", sig, n, 4, 64, result, length), 0);
  EXPECT_EQ(result[0], 1);
  // The old session ends without a notification: the client would take it
  // for the end of the new one.
  ExpectState('H', 23);

  std::uint8_t bytes[4];
  std::int32_t pc = 0;
  ASSERT_EQ(dcal.GetSystemInfo(bytes, pc), 0);
  EXPECT_EQ(bytes[0], 'H');
  EXPECT_EQ(pc, AddressOf(23));

  // A table whose entries are no code addresses, or lie outside the count.
  const std::int32_t bad[2] = {AddressOf(23) + 1, 99999};
  EXPECT_EQ(dcal.SendHaltPointTable(bad, 2), 2);
  EXPECT_EQ(dcal.ResetHaltPointTable(), 0);
  ASSERT_EQ(dcal.StartDebugSession("Dbg", "Main", sig, n, 4, 64, result, length), 0);
  EXPECT_EQ(result[0], 0);  // forgotten by the reset
  EXPECT_EQ(dcal.RemoveDebugData(), 0);
  EXPECT_EQ(dcal.RunControl(0), 10026);
}

TEST_P(Sim, HaltPointsAndRunning) {
  StartSession();
  EXPECT_EQ(dcal.SetHaltPoint(AddressOf(28), false), 0);
  EXPECT_EQ(dcal.SetHaltPoint(AddressOf(28) + 1, false), 2);  // inside a statement
  EXPECT_EQ(dcal.RunControl(9), 2);
  EXPECT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 28);
  EXPECT_EQ(GetInt(Ref("i", "Main", 0, 4)), 1);
  EXPECT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 28);
  EXPECT_EQ(GetInt(Ref("i", "Main", 0, 4)), 2);
  EXPECT_EQ(dcal.ClearHaltPoint(AddressOf(28)), 0);
  EXPECT_EQ(dcal.SetHaltPoint(AddressOf(17), false), 0);
  EXPECT_EQ(dcal.SetHaltPoint(AddressOf(32), true), 0);
  EXPECT_EQ(dcal.ClearAllHaltPoints(), 0);
  EXPECT_EQ(dcal.SetHaltPoint(AddressOf(32), true), 0);
  EXPECT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 32);
  EXPECT_EQ(GetInt(Ref("g", nullptr, 0, 4)), 19);  // 1, then + 2 * (i + 1) for i = 1, 2, 3
  // The temporary halt point is gone; without the catcher the division by
  // zero ends the application.
  EXPECT_EQ(dcal.RunControl(0), 0);
  ExpectState('X', -1);
  EXPECT_EQ(dcal.RunControl(0), 10026);  // the session has ended: nothing to run
  EXPECT_EQ(dcal.RunControl(1), 10026);
  EXPECT_EQ(dcal.RunControl(2), 0);
}

TEST_P(Sim, StepStepOverStepOut) {
  StartSession();
  ASSERT_EQ(dcal.SetHaltPoint(AddressOf(30), false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 30);
  ASSERT_EQ(dcal.RunControl(3), 0);  // into Bump
  ExpectState('H', 17);
  ASSERT_EQ(dcal.RunControl(4), 0);  // over nothing
  ExpectState('H', 18);
  ASSERT_EQ(dcal.RunControl(3), 0);  // into Twice
  ExpectState('H', 13);
  ASSERT_EQ(dcal.RunControl(5), 0);  // back to the end of Bump
  ExpectState('H', 19);
  ASSERT_EQ(dcal.RunControl(5), 0);  // out of Bump: the loop goes round
  ExpectState('H', 28);
  ASSERT_EQ(dcal.RunControl(4), 0);
  ExpectState('H', 29);
  ASSERT_EQ(dcal.RunControl(4), 0);
  ExpectState('H', 30);
  ASSERT_EQ(dcal.RunControl(4), 0);  // over the call, which has no halt point
  ExpectState('H', 28);
  EXPECT_EQ(GetInt(Ref("i", "Main", 0, 4)), 3);
  // A halt point inside the call stops a step over.
  ASSERT_EQ(dcal.SetHaltPoint(AddressOf(13), false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 30);
  ASSERT_EQ(dcal.RunControl(4), 0);
  ExpectState('H', 13);
  EXPECT_EQ(dcal.RunControl(1), 0);  // halting while halted changes nothing
}

// Our frame extension: the frames of the stack, a variable of an outer
// frame, the error of an error halt; advertised in the application
// information.
TEST_P(Sim, TheFrameExtension) {
  DcalAppInfo info;
  ASSERT_EQ(dcal.GetAppInfo("Dbg", info), 0);
  EXPECT_EQ(info.info[0], kDcalInfoApplicationLoaded | kDcalInfoFrameExtension);
  ASSERT_EQ(dcal.GetAppInfo("Nothing", info), 0);
  EXPECT_EQ(info.info[0], kDcalInfoFrameExtension);
  std::int16_t total = -1;
  std::vector<DcalFrame> frames;
  EXPECT_EQ(dcal.GetFrames(0, total, frames), 10026);  // no session

  ASSERT_EQ(dcal.SetErrorCatcher(1), 0);
  StartSession();
  ASSERT_EQ(dcal.SetHaltPoint(AddressOf(13), false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 13);  // Main -> Bump -> Twice
  ASSERT_EQ(dcal.GetFrames(0, total, frames), 0);
  ASSERT_EQ(total, 3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].routine, ProcStart("Twice"));
  EXPECT_EQ(frames[0].position, lastPc);
  EXPECT_EQ(frames[1].routine, ProcStart("Bump"));
  EXPECT_EQ(LineOf(frames[1].position), 18);  // at the call
  EXPECT_EQ(frames[2].routine, ProcStart("Main"));
  EXPECT_EQ(LineOf(frames[2].position), 30);
  ASSERT_EQ(dcal.GetFrames(2, total, frames), 0);  // from the third on
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].routine, ProcStart("Main"));
  ASSERT_EQ(dcal.GetFrames(7, total, frames), 0);
  EXPECT_TRUE(frames.empty());

  // Main's i read and written in Main's frame (2); Bump's k in frame 1.
  DcalVarRef i = Ref("i", "Main", 0, 4), k = Ref("k", "Bump", 0, 4);
  auto inFrame = [&](const DcalVarRef& r, std::int32_t frame) {
    std::uint8_t v[549];
    std::int16_t n = 0;
    EXPECT_EQ(dcal.GetVarValue(r, v, n, frame), 0);
    std::int32_t x = Int(v);
    dcal.ConvertLong(x);
    return x;
  };
  EXPECT_EQ(inFrame(i, 2), 1);
  EXPECT_EQ(inFrame(k, 1), 1);
  ASSERT_EQ(dcal.SetVarInteger(i, 3, 2), 0);
  EXPECT_EQ(inFrame(i, 2), 3);
  std::uint8_t v[549];
  std::int16_t n = 0;
  EXPECT_EQ(dcal.GetVarValue(i, v, n, 3), 10024);  // no such frame
  std::int32_t code = -1, address = 0;
  ASSERT_EQ(dcal.GetLastError(code, address), 0);
  EXPECT_EQ(code, 0);  // no error halt

  // i = 3 ends the loop after this round: the division by zero halts with
  // its error.
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('E', 34);
  ASSERT_EQ(dcal.GetLastError(code, address), 0);
  EXPECT_EQ(code, 9985);  // BAS_DIV_BY_ZERO
  EXPECT_EQ(address, lastPc);
  ASSERT_EQ(dcal.GetFrames(0, total, frames), 0);
  EXPECT_EQ(total, 1);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('X', -1);
  EXPECT_EQ(dcal.GetFrames(0, total, frames), 10025);  // not halted
  ASSERT_EQ(dcal.SetErrorCatcher(0), 0);
}

TEST_P(Sim, VariablesByStorageClass) {
  StartSession();
  ASSERT_EQ(dcal.SetHaltPoint(AddressOf(18), false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 18);
  // Global, local, by value, by reference (v is g).
  EXPECT_EQ(GetInt(Ref("g", nullptr, 0, 4)), 1);
  EXPECT_EQ(GetInt(Ref("loc", "Bump", 0, 4)), 2);
  EXPECT_EQ(GetInt(Ref("k", "Bump", 0, 4)), 1);
  EXPECT_EQ(GetInt(Ref("v", "Bump", 0, 4)), 1);
  EXPECT_EQ(dcal.SetVarInteger(Ref("v", "Bump", 0, 4), 40), 0);
  EXPECT_EQ(GetInt(Ref("g", nullptr, 0, 4)), 40);
  EXPECT_EQ(dcal.SetVarInteger(Ref("k", "Bump", 0, 4), 7), 0);
  EXPECT_EQ(dcal.SetVarInteger(Ref("loc", "Bump", 0, 4), 5), 0);
  ASSERT_EQ(dcal.RunControl(4), 0);
  ExpectState('H', 19);
  EXPECT_EQ(GetInt(Ref("g", nullptr, 0, 4)), 50);  // v = v + Twice(loc) with the new values
  EXPECT_EQ(GetInt(Ref("k", "Bump", 0, 4)), 7);

  // A double, a text, a logical, an array element and a record field.
  std::uint8_t v[549];
  std::int16_t n = 0;
  ASSERT_EQ(dcal.GetVarValue(Ref("d", nullptr, 0, 8), v, n), 0);
  ASSERT_EQ(n, 8);
  double dv;
  std::memcpy(&dv, v, 8);
  dcal.ConvertDouble(dv);
  EXPECT_EQ(dv, 2.5);
  EXPECT_EQ(dcal.SetVarDouble(Ref("d", nullptr, 0, 8), -0.125), 0);
  ASSERT_EQ(dcal.GetVarValue(Ref("d", nullptr, 0, 8), v, n), 0);
  std::memcpy(&dv, v, 8);
  dcal.ConvertDouble(dv);
  EXPECT_EQ(dv, -0.125);
  EXPECT_EQ(GetText(Ref("t", nullptr, 0, 10)), "hi");
  EXPECT_EQ(dcal.SetVarString(Ref("t", nullptr, 0, 10), "a much longer text"), 0);
  EXPECT_EQ(GetText(Ref("t", nullptr, 0, 10)), "a much lon");
  ASSERT_EQ(dcal.GetVarValue(Ref("flag", nullptr, 0, 2), v, n), 0);
  std::int16_t lv;
  std::memcpy(&lv, v, 2);
  dcal.ConvertShort(lv);
  EXPECT_EQ(lv, 1);
  EXPECT_EQ(dcal.SetVarLogical(Ref("flag", nullptr, 0, 2), 0), 0);
  ASSERT_EQ(dcal.GetVarValue(Ref("flag", nullptr, 0, 2), v, n), 0);
  std::memcpy(&lv, v, 2);
  EXPECT_EQ(lv, 0);
  // ps(1).n and ps(1).s: element 0 of 16 bytes, fields at 0 and 4;
  // m(2, 3): element (2 - 1) * 3 + 3 - 1 = 5 of 4 bytes.
  EXPECT_EQ(GetInt(Ref("ps", nullptr, 0, 4)), 10);
  EXPECT_EQ(GetText(Ref("ps", nullptr, 4, 10)), "p");
  EXPECT_EQ(dcal.SetVarInteger(Ref("m", nullptr, 20, 4), 77), 0);
  EXPECT_EQ(GetInt(Ref("m", nullptr, 20, 4)), 77);
  ASSERT_EQ(dcal.ClearAllHaltPoints(), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);  // m(2, 3) = 23 overwrites it; the division ends it
  ExpectState('X', -1);
  EXPECT_EQ(GetInt(Ref("m", nullptr, 20, 4)), 23);

  // Places outside the areas, and storage classes that do not exist.
  EXPECT_EQ(dcal.GetVarValue(DcalVarRef{100000, 0, 'G', 4}, v, n), 10024);
  EXPECT_EQ(dcal.GetVarValue(DcalVarRef{0, 0, 'Q', 4}, v, n), 2);
  EXPECT_EQ(dcal.GetVarValue(DcalVarRef{18, 0, 'L', 4}, v, n), 10024);  // no frame any more
  EXPECT_EQ(dcal.SetVarInteger(DcalVarRef{-4, 0, 'G', 4}, 1), 2);
}

TEST_P(Sim, WatchesAndTheChangedList) {
  StartSession(3, 16);
  std::int16_t idG = 0, idN = 0, idLoc = 0, id = 0;
  ASSERT_EQ(dcal.AddWatchVar(Ref("g", nullptr, 0, 4), DcalFrameRef{}, idG), 0);
  ASSERT_EQ(dcal.AddWatchVar(Ref("ps", nullptr, 16, 4), DcalFrameRef{}, idN), 0);  // ps(2).n
  ASSERT_EQ(dcal.AddWatchVar(Ref("loc", "Bump", 0, 4), DcalFrameRef{ProcStart("Bump"), 2, 0}, idLoc), 0);
  EXPECT_NE(idG, idN);
  EXPECT_EQ(dcal.AddWatchVar(Ref("t", nullptr, 0, 10), DcalFrameRef{}, id), 10028);  // three are all
  ASSERT_EQ(dcal.DeleteWatchVar(idN), 0);
  EXPECT_EQ(dcal.DeleteWatchVar(idN), 2);
  EXPECT_EQ(dcal.AddWatchVar(Ref("t", nullptr, 0, 10), DcalFrameRef{}, id), 10028);  // 4 + 4 + 11 > 16 bytes
  ASSERT_EQ(dcal.AddWatchVar(Ref("ps", nullptr, 16, 4), DcalFrameRef{}, idN), 0);

  auto changed = [&] {
    std::vector<std::pair<std::int16_t, std::int32_t>> out;
    std::uint8_t v[549];
    std::int16_t n = 0, wid = 0;
    EXPECT_EQ(dcal.FirstChangedVar(0, wid, v, n), 0);
    while (wid != -1 && out.size() < 10) {
      std::int32_t x = Int(v);
      dcal.ConvertLong(x);
      out.emplace_back(wid, x);
      EXPECT_EQ(dcal.NextChangedVar(0, wid, v, n), 0);
    }
    return out;
  };
  ASSERT_EQ(dcal.SetHaltPoint(AddressOf(18), false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 18);
  using V = std::vector<std::pair<std::int16_t, std::int32_t>>;
  // g went from 0 to 1; loc lives now.
  EXPECT_EQ(changed(), (V{{idG, 1}, {idLoc, 2}}));
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 18);
  EXPECT_EQ(changed(), (V{{idG, 5}, {idLoc, 3}, {idN, 20}}));
  ASSERT_EQ(dcal.RunControl(4), 0);
  ExpectState('H', 19);
  EXPECT_EQ(changed(), (V{{idG, 11}}));
  ASSERT_EQ(dcal.DeleteAllWatchVars(), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 18);
  EXPECT_EQ(changed(), V{});
}

TEST_P(Sim, ErrorCatcher) {
  std::uint8_t state = 9;
  ASSERT_EQ(dcal.SetErrorCatcher(1), 0);
  ASSERT_EQ(dcal.GetErrorCatcher(state), 0);
  EXPECT_EQ(state, 1);
  StartSession();
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('E', 34);
  EXPECT_EQ(GetInt(Ref("z", "Main", 0, 4)), 0);
  EXPECT_EQ(dcal.SetNextStatement(AddressOf(35)), 10025);
  ASSERT_EQ(dcal.RunControl(0), 0);  // the application cannot go on
  ExpectState('X', -1);
  ASSERT_EQ(dcal.SetErrorCatcher(0), 0);
  ASSERT_EQ(dcal.GetErrorCatcher(state), 0);
  EXPECT_EQ(state, 0);
  StartSession();
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('X', -1);
}

TEST_P(Sim, SetNextStatementWithinTheRoutine) {
  StartSession();
  ASSERT_EQ(dcal.SetHaltPoint(AddressOf(33), false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('H', 33);
  EXPECT_EQ(dcal.SetNextStatement(AddressOf(17)), 2);  // another routine
  EXPECT_EQ(dcal.SetNextStatement(AddressOf(35)), 0);  // over the division
  ExpectState('H', 35);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ExpectState('X', -1);
}

INSTANTIATE_TEST_SUITE_P(Transports, Sim, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Serial" : "SharedMemory"; });

// Texts whose declared length is that of a number: they must still travel
// as texts, not in the target's byte order.
const char kTexts[] =
    "program Texts\n"          // 1
    "type R\n"                 // 2
    "  k as String * 4\n"      // 3
    "  n as Integer\n"         // 4
    "end R\n"                  // 5
    "dim c as String * 4\n"    // 6
    "dim w as string * 8\n"    // 7
    "dim rs(2) as R\n"         // 8
    "dim i as Integer\n"       // 9
    "global sub Main\n"        // 10
    "dim q as String * 2\n"    // 11
    "  c = \"ab\"\n"           // 12
    "  rs(2).k = \"xyz\"\n"    // 13
    "  q = \"q\"\n"            // 14
    "  i = 7\n"                // 15
    "end Main\n"               // 16
    "end Texts\n";             // 17

Compiled& Texts() {
  static Compiled* c = Compile("texts", kTexts);
  return *c;
}

DcalVarRef TextsRef(const char* name, const char* proc, std::int32_t offset, std::uint8_t size) {
  const ProcNode* p = proc ? Texts().model.FindProcedure(proc) : nullptr;
  const auto* v = dynamic_cast<const VarNode*>(Texts().model.FindVariable(name, p));
  EXPECT_NE(v, nullptr) << name;
  return DcalVarRef{v ? static_cast<std::int32_t>(v->offset) : 0, offset,
                    v ? static_cast<std::uint8_t>(v->scope) : std::uint8_t{0}, size};
}

class SimTexts : public Sim {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSim({Texts().ksa}));
    ASSERT_EQ(Open(), 0);
  }
};

TEST_P(SimTexts, TextsOfNumberSizesStayTexts) {
  std::uint8_t result[549];
  std::int16_t length = 0;
  ASSERT_EQ(dcal.StartDebugSession("Texts", "Main", Texts().signature.c_str(),
                                   static_cast<std::int32_t>(Texts().table.size()), 4, 20, result, length), 0);
  ASSERT_GE(length, 1);
  if (result[0] == 0) ASSERT_EQ(dcal.SendHaltPointTable(Texts().table.data(), Texts().table.size()), 0);
  std::uint8_t state;
  std::int32_t pc;
  ASSERT_TRUE(Notified(state, pc));
  ASSERT_EQ(state, 'H');
  // A text takes its length and a NUL of the watch space, a number its
  // size: c, i and w take 18 of the 20 bytes, rs(2).k would take 5 more.
  std::int16_t idC = 0, idI = 0, id = 0;
  ASSERT_EQ(dcal.AddWatchVar(TextsRef("c", nullptr, 0, 4), DcalFrameRef{}, idC), 0);
  ASSERT_EQ(dcal.AddWatchVar(TextsRef("i", nullptr, 0, 4), DcalFrameRef{}, idI), 0);
  ASSERT_EQ(dcal.AddWatchVar(TextsRef("w", nullptr, 0, 8), DcalFrameRef{}, id), 0);
  EXPECT_EQ(dcal.AddWatchVar(TextsRef("rs", nullptr, 10, 4), DcalFrameRef{}, id), 10028);
  // q: a local text of 2 in the routine halted in.
  std::int32_t atEnd = -1;  // "end Main": everything has run, q still lives
  for (const LineEntry& e : Texts().model.LineTable())
    if (e.line == 16) atEnd = static_cast<std::int32_t>(e.addr);
  ASSERT_GE(atEnd, 0);
  ASSERT_EQ(dcal.SetHaltPoint(atEnd, false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  ASSERT_TRUE(Notified(state, pc));
  ASSERT_EQ(state, 'H');
  EXPECT_EQ(GetText(TextsRef("q", "Main", 0, 2)), "q");
  EXPECT_EQ(dcal.SetVarString(TextsRef("q", "Main", 0, 2), "r"), 0);  // "r" and its NUL: 2 bytes
  EXPECT_EQ(GetText(TextsRef("q", "Main", 0, 2)), "r");

  std::uint8_t v[549]{};
  std::int16_t n = 0, wid = 0;
  ASSERT_EQ(dcal.FirstChangedVar(0, wid, v, n), 0);
  EXPECT_EQ(wid, idC);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v)), "ab");
  ASSERT_EQ(dcal.NextChangedVar(0, wid, v, n), 0);
  EXPECT_EQ(wid, idI);
  std::int32_t x = Int(v);
  dcal.ConvertLong(x);
  EXPECT_EQ(x, 7);

  EXPECT_EQ(GetText(TextsRef("c", nullptr, 0, 4)), "ab");
  EXPECT_EQ(dcal.SetVarString(TextsRef("c", nullptr, 0, 4), "abc"), 0);  // with its NUL as long as a number
  EXPECT_EQ(GetText(TextsRef("c", nullptr, 0, 4)), "abc");
  EXPECT_EQ(dcal.SetVarString(TextsRef("w", nullptr, 0, 8), "1234567"), 0);
  EXPECT_EQ(GetText(TextsRef("w", nullptr, 0, 8)), "1234567");
  // rs(2).k: element 1 of 10 bytes, the field at 0; rs(2).n stays a number.
  EXPECT_EQ(GetText(TextsRef("rs", nullptr, 10, 4)), "xyz");
  EXPECT_EQ(dcal.SetVarString(TextsRef("rs", nullptr, 10, 4), "uvw"), 0);
  EXPECT_EQ(GetText(TextsRef("rs", nullptr, 10, 4)), "uvw");
  EXPECT_EQ(dcal.SetVarInteger(TextsRef("rs", nullptr, 16, 4), 3), 0);
  EXPECT_EQ(GetInt(TextsRef("rs", nullptr, 16, 4)), 3);
  EXPECT_EQ(GetInt(TextsRef("i", nullptr, 0, 4)), 7);
}

INSTANTIATE_TEST_SUITE_P(Transports, SimTexts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Serial" : "SharedMemory"; });

// ---- clients that misbehave, on shared memory where they can hold the
// simulator's objects

// A raw client of the block: writes characters to the outgoing half.
struct RawClient {
  kshost::SharedMemory mem;
  kshost::NamedEvent from, to;
  kshost::NamedMutex fromMutex, toMutex;
  bool Open() {
    return mem.Open(kShMemName, sizeof(KSD_ShMemConn)) && from.Open(kFromEventName) && to.Open(kToEventName) &&
           fromMutex.Open(kFromMutexName) && toMutex.Open(kToMutexName);
  }
  KSD_ShMemConn* Block() { return static_cast<KSD_ShMemConn*>(mem.Data()); }
  void Send(const std::string& chars, int count = -1) {
    fromMutex.Lock(1000);
    std::memcpy(Block()->out, chars.data(), std::min<size_t>(chars.size(), 1024));
    Block()->outCount = static_cast<std::int16_t>(count >= 0 ? count : static_cast<int>(chars.size()));
    fromMutex.Unlock();
    from.Set();
  }
  // The next frame of the incoming half, within a second.
  std::string Receive() {
    std::string got;
    const std::uint32_t start = kshost::TickMs();
    while (kshost::TickMs() - start < 2000) {
      to.Wait(50);
      toMutex.Lock(1000);
      int n = Block()->inCount;
      if (n > 0 && n <= 1024) got.append(Block()->in, static_cast<size_t>(n));
      Block()->inCount = 0;
      toMutex.Unlock();
      size_t cr = got.find("\r\n");
      if (cr != std::string::npos) return got.substr(0, cr);
    }
    return got;
  }
};

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start({ORVSIM_BINARY, Program().ksa}));
    std::string port;
    ASSERT_TRUE(sim.WaitForSimulator(port, 10000));
  }
  void TearDown() override { sim.Kill(); }
  std::uint16_t Ping() {
    int speed = 0;
    std::uint16_t rc = dcal.Open("ORVSim", speed);
    if (rc == 0) {
      DcalAppInfo info;
      rc = dcal.GetAppInfo("Dbg", info);
    }
    dcal.Close();
    return rc;
  }
  IpcNamespace ns;
  ChildProcess sim;
  SclConnection scl;
  Dcal dcal{scl};
};

TEST_F(Hostile, BadFramesGetTheirCodes) {
  RawClient c;
  ASSERT_TRUE(c.Open());
  struct Case {
    std::string frame, reply;
  };
  const std::vector<Case> cases = {
      {"~03000102FF\r\n", ">03DC"},                 // checksum wrong: 10019
      {"~0300010203\r\n", ">0300"},                 // echo, right checksum
      {"~0B00\r\n", ">03DD"},                       // header bits 3 to 7 set: 10018
      {"~0300010\r\n", ">03DD"},                    // a lone digit
      {"~05EE\r\n", ">0505"},                       // no such procedure
      {"~0647\r\n", ">0602"},                       // run control without its byte
      {"~07" + std::string(600, 'A') + "\r\n", ">07DA"},  // longer than any frame: 10021
  };
  for (const Case& k : cases) {
    c.Send(k.frame);
    EXPECT_EQ(c.Receive(), k.reply) << k.frame;
  }
  // Garbage without a header, a reply, and a count outside the half get no
  // answer and break nothing.
  c.Send("xyz\r\n>0300\r\n~\r\n");
  c.Send("~0000\r\n", 5000);
  c.Send("~0000\r\n", -7);
  EXPECT_EQ(Ping(), 0);
}

TEST_F(Hostile, AClientThatDiesHoldingAMutex) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RawClient c;
    if (!c.Open()) _exit(1);
    // Half a frame, then death with the outgoing half locked.
    c.fromMutex.Lock(1000);
    std::memcpy(c.Block()->out, "~0100", 5);
    c.Block()->outCount = 5;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Ping(), 0);
  EXPECT_EQ(Ping(), 0);
}

TEST_F(Hostile, AClientKilledInTheMiddleOfACall) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SclConnection own;
    int speed = 0;
    if (own.OpenConnection("ORVSim", speed) != 0) _exit(1);
    std::uint8_t params[5] = {1, 0, 0, 0, 0}, out[549];
    std::int16_t len = 5;
    // Killed by the parent while it waits for this reply.
    for (;;) {
      len = 5;
      own.CallProcedure(0x51, params, len, out);
    }
  }
  kshost::SleepMs(100);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Ping(), 0);
}

TEST_F(Hostile, TheSimulatorKilledInTheMiddleOfASession) {
  int speed = 0;
  ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
  ::kill(sim.Pid(), SIGKILL);
  sim.Wait(5000);
  scl.SetReplyTimeout(200);
  DcalAppInfo info;
  EXPECT_EQ(dcal.GetAppInfo("Dbg", info), 10020);
  dcal.Close();
  EXPECT_EQ(dcal.Open("ORVSim", speed), 10015);
  dcal.Close();
}

// The applications directory is read again when asked: an application
// copied into it after the start is found, a damaged file is passed over.
TEST(OrvsimProgram, ApplicationsDirectoryIsReadAgain) {
  IpcNamespace ns;
  const std::string dir = MakeTempDir();
  ASSERT_TRUE(WriteFile(dir + "/broken.ksa", "not an application"));
  ChildProcess p;
  ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--apps", dir}));
  std::string line;
  ASSERT_TRUE(p.WaitForSimulator(line, 10000));
  SclConnection scl;
  Dcal dcal(scl);
  int speed = 0;
  ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
  DcalAppInfo info;
  ASSERT_EQ(dcal.GetAppInfo("Dbg", info), 0);
  EXPECT_EQ(info.ApplicationVersion(), 0u);
  ASSERT_TRUE(WriteFile(dir + "/dbg.ksa", ReadFile(Program().ksa)));
  ASSERT_EQ(dcal.GetAppInfo("Dbg", info), 0);
  EXPECT_EQ(info.ApplicationVersion(), 21302u);
  dcal.Close();
  p.Kill();
}

// The display as a person sees it, written to a log; a session without a
// halt point table halts where its entry begins.
TEST(OrvsimProgram, DisplayLogAndASessionWithoutTable) {
  IpcNamespace ns;
  KscRun r = RunKsc({"hello.kss"}, {{"hello.kss", "program Hello\nglobal sub Main\n  MMI_PrintStr(2, 3, \"Hello there\", True)\n  Write \"one\"\nend Main\nend Hello\n"}});
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string log = r.dir + "/display.txt";
  ChildProcess p;
  ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--display", "log", log, r.dir + "/hello.ksa"}));
  std::string line;
  ASSERT_TRUE(p.WaitForSimulator(line, 10000));
  SclConnection scl;
  Dcal dcal(scl);
  int speed = 0;
  ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
  DcalAppInfo info;
  ASSERT_EQ(dcal.GetAppInfo("Hello", info), 0);
  char sig[33];
  for (int i = 0; i < 16; ++i) std::snprintf(sig + 2 * i, 3, "%02X", info.signature[i]);  // letter case ignored
  std::uint8_t result[549];
  std::int16_t length = 0;
  ASSERT_EQ(dcal.StartDebugSession("Hello", "Main", sig, 0, 0, 0, result, length), 0);
  auto next = [&](std::uint8_t& state, std::int32_t& pc) {
    for (int i = 0; i < 2000; ++i)
      if (dcal.GetNotification(state, pc) == 0 && state != 'U') return true;
    return false;
  };
  std::uint8_t state = 'U';
  std::int32_t pc = -1;
  ASSERT_TRUE(next(state, pc));
  EXPECT_EQ(state, 'H');
  EXPECT_EQ(pc, 16);  // the first instruction
  EXPECT_EQ(ReadFile(log), "");
  ASSERT_EQ(dcal.RunControl(0), 0);
  ASSERT_TRUE(next(state, pc));
  EXPECT_EQ(state, 'X');
  EXPECT_NE(ReadFile(log).find("|  Hello there"), std::string::npos) << ReadFile(log);
  dcal.Close();
  p.Kill();
  // Standard output is the application's alone; the simulator's remarks
  // went to standard error.
  EXPECT_EQ(p.Output(), "one\n");
  EXPECT_NE(p.Errors().find("orvsim: session of Hello at Main"), std::string::npos) << p.Errors();
}

// A program waiting for its serial line leaves the simulator free to
// answer its debugger: a halt is answered at once and halts at the waiting
// statement, and continued, the program reads the line that came.
TEST(OrvsimProgram, AHaltIsAnsweredWhileTheProgramWaitsForItsLine) {
  static const char kCom[] =
      "program Com\n"                  // 1
      "dim s as String255\n"           // 2
      "dim n as Integer\n"             // 3
      "global sub Main\n"              // 4
      "  n = 0\n"                      // 5
      "  Receive(30, 20, s, n)\n"      // 6
      "  n = n + 100\n"                // 7
      "end Main\n"                     // 8
      "end Com\n";                     // 9
  std::unique_ptr<Compiled> c(Compile("com", kCom));
  auto lineOf = [&](std::int32_t pc) {
    std::string file;
    long line = -1;
    c->model.SourcePosition(pc, file, line);
    return line;
  };
  IpcNamespace ns;
  ChildProcess p;
  ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--com", "pty", c->ksa}));
  std::string announce, port;
  ASSERT_TRUE(p.WaitForErrorLine(announce, 10000));
  const std::string device = announce.substr(announce.rfind(' ') + 1);
  ASSERT_TRUE(p.WaitForSimulator(port, 10000));
  SclConnection scl;
  Dcal dcal(scl);
  int speed = 0;
  ASSERT_EQ(dcal.Open(port.c_str(), speed), 0);
  std::uint8_t result[549];
  std::int16_t length = 0;
  ASSERT_EQ(dcal.StartDebugSession("Com", "Main", c->signature.c_str(), static_cast<std::int32_t>(c->table.size()), 8,
                                   256, result, length),
            0);
  if (length >= 1 && result[0] == 0) ASSERT_EQ(dcal.SendHaltPointTable(c->table.data(), c->table.size()), 0);
  auto next = [&](std::uint8_t want, long line) {
    std::uint8_t state = 'U';
    std::int32_t pc = -1;
    const std::uint32_t start = kshost::TickMs();
    while (kshost::TickMs() - start < 5000 && !(dcal.GetNotification(state, pc) == 0 && state != 'U'))
      kshost::SleepMs(2);
    EXPECT_EQ(state, want);
    EXPECT_EQ(lineOf(pc), line) << "pc " << pc;
  };
  next('H', 5);
  ASSERT_EQ(dcal.RunControl(0), 0);
  kshost::SleepMs(300);  // the program waits in Receive by now
  EXPECT_EQ(dcal.RunControl(1), 0);
  next('H', 6);
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << device;
  ASSERT_EQ(::write(fd, "abc\n", 4), 4);
  for (const LineEntry& e : c->model.LineTable())
    if (e.line == 8) EXPECT_EQ(dcal.SetHaltPoint(static_cast<std::int32_t>(e.addr), false), 0);
  ASSERT_EQ(dcal.RunControl(0), 0);
  next('H', 8);
  const auto* n = dynamic_cast<const VarNode*>(c->model.FindVariable("n", nullptr));
  ASSERT_NE(n, nullptr);
  DcalVarRef ref;
  ref.base = static_cast<std::int32_t>(n->offset);
  ref.storageClass = static_cast<std::uint8_t>(n->scope);
  ref.size = 4;
  std::uint8_t v[549];
  std::int16_t got = 0;
  ASSERT_EQ(dcal.GetVarValue(ref, v, got), 0);
  std::int32_t value = Int(v);
  dcal.ConvertLong(value);
  EXPECT_EQ(value, 103);  // the three characters of the line, then + 100
  ::close(fd);
  dcal.Close();
  p.Kill();
}

TEST(OrvsimProgram, HelpUsageAndCleanEnd) {
  IpcNamespace ns;
  {
    ChildProcess p;
    ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--help"}));
    EXPECT_EQ(p.Wait(10000), 0);
    EXPECT_NE(p.Output().find("--serial"), std::string::npos);
  }
  for (std::vector<std::string> bad : {std::vector<std::string>{"--accept", "1.2"},
                                       std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--display"},
                                       std::vector<std::string>{"--com", "tty"}}) {
    ChildProcess p;
    bad.insert(bad.begin(), ORVSIM_BINARY);
    ASSERT_TRUE(p.Start(bad));
    EXPECT_EQ(p.Wait(10000), 64) << bad[1];
  }
  {
    ChildProcess p;
    ASSERT_TRUE(p.Start({ORVSIM_BINARY, Program().dir + "/dbg.kss"}));
    EXPECT_EQ(p.Wait(10000), 2);
  }
  {
    // The objects are there while it serves and gone after SIGTERM.
    ChildProcess p;
    ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--no-ksi", "--accept", "1.0.0-1.2.2", Program().ksa}));
    std::string line;
    ASSERT_TRUE(p.WaitForSimulator(line, 10000));
    EXPECT_FALSE(ns.Leftovers().empty());
    SclConnection scl;
    Dcal dcal(scl);
    int speed = 0;
    ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
    DcalAppInfo info;
    ASSERT_EQ(dcal.GetAppInfo("Dbg", info), 0);
    EXPECT_EQ(info.InterpreterVersion(), 0u);
    EXPECT_EQ(info.LowestCompilerVersion(), 10000u);
    EXPECT_EQ(info.HighestCompilerVersion(), 10202u);
    dcal.Close();
    ::kill(p.Pid(), SIGTERM);
    EXPECT_EQ(p.Wait(10000), 0);
    EXPECT_TRUE(ns.Leftovers().empty());
  }
}

// The program's serial port is named before the simulator serves.
TEST(OrvsimProgram, ItsProgramsSerialPortIsAnnounced) {
  IpcNamespace ns;
  ChildProcess p;
  ASSERT_TRUE(p.Start({ORVSIM_BINARY, "--com", "pty", Program().ksa}));
  std::string line;
  ASSERT_TRUE(p.WaitForErrorLine(line, 10000));
  const std::string head = "orvsim: the program's serial port is ";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  EXPECT_EQ(::access(line.substr(head.size()).c_str(), R_OK | W_OK), 0) << line;
  std::string port;
  ASSERT_TRUE(p.WaitForSimulator(port, 10000));
  ::kill(p.Pid(), SIGTERM);
  EXPECT_EQ(p.Wait(10000), 0);
}

// A second simulator in the same namespace is refused while the first
// serves (it would take the link from under it); after the first is
// killed, its objects are no obstacle to the next one.
TEST(OrvsimProgram, ASecondSimulatorIsRefusedWhileTheFirstServes) {
  IpcNamespace ns;
  ChildProcess first;
  ASSERT_TRUE(first.Start({ORVSIM_BINARY, Program().ksa}));
  std::string line;
  ASSERT_TRUE(first.WaitForSimulator(line, 10000));
  {
    ChildProcess second;
    ASSERT_TRUE(second.Start({ORVSIM_BINARY, Program().ksa}));
    EXPECT_EQ(second.Wait(10000), 3);
    EXPECT_NE(second.Errors().find("another simulator (process " + std::to_string(first.Pid()) + ") serves ORVSim"),
              std::string::npos)
        << second.Errors();
  }
  // The first one still serves its client.
  SclConnection scl;
  Dcal dcal(scl);
  int speed = 0;
  ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
  DcalAppInfo info;
  EXPECT_EQ(dcal.GetAppInfo("Dbg", info), 0);
  dcal.Close();

  ::kill(first.Pid(), SIGKILL);
  first.Wait(10000);
  ChildProcess third;
  ASSERT_TRUE(third.Start({ORVSIM_BINARY, Program().ksa}));
  ASSERT_TRUE(third.WaitForSimulator(line, 10000));
  ASSERT_EQ(dcal.Open("ORVSim", speed), 0);
  EXPECT_EQ(dcal.GetAppInfo("Dbg", info), 0);
  dcal.Close();
  ::kill(third.Pid(), SIGTERM);
  EXPECT_EQ(third.Wait(10000), 0);
  EXPECT_TRUE(ns.Leftovers().empty());
}

}  // namespace
