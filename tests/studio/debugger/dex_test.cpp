// The debug executive against a target that answers from a script: the
// application check with each of its outcomes, the session start with the
// halt point table, notifications, breakpoints, run control and variables.
#include <gtest/gtest.h>

#include <cstring>

#include "debugger/KSDex.h"
#include "util/KSReturnCodes.h"
#include "debug_fixture.h"

namespace {

// Each instance sets KESTREL_IPC_NAMESPACE through ScopedEnv to a name made unique by the process
// id and a running count. The shared memory of one test therefore does not meet another's.
class IpcScope {
public:
    IpcScope() : m_env("KESTREL_IPC_NAMESPACE", Name().c_str()) {}

private:
    static std::string Name()
    {
        static int counter = 0;
        return "ksdbgtest" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
    }
    ScopedEnv m_env;
};

// The digest of the compiled program as the target reports it.
std::vector<std::uint8_t> DigestBytes(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size() && out.size() < 16; i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class DexTest : public ::testing::Test {
protected:
    // The program is compiled once for the whole suite, and each test works on its own copy of the
    // files.
    static void SetUpTestSuite() { program = new CompiledProgram(CompileTestProgram()); }
    static void TearDownTestSuite() { delete program; }

    void SetUp() override
    {
        ASSERT_TRUE(program->ok);
        ASSERT_TRUE(target.Ok());
        // a copy per test: some tests change the sources
        dir = MakeTempDir();
        for (const char* f : {"dbgprog.kss", "dbginc.ksi", "dbgprog.ksd"})
            WriteFile(dir + "/" + f, ReadFile(program->dir + "/" + f));
        // the digest of the program is the 32 digits after "DbgProg:P"
        const std::string ksd = ReadFile(dir + "/dbgprog.ksd");
        // The digest is the 32 characters right after the nine-character marker.
        const std::size_t at = ksd.find("DbgProg:P");
        ASSERT_NE(at, std::string::npos);
        digest = ksd.substr(at + 9, 32);
        // This is the default information answer, which the application check accepts; the
        // signature bytes follow it in each reply.
        info = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 99, 99, 1, 0, 0};
        signature = DigestBytes(digest);
        target.SetScript([this](const TargetCall& c) { return Answer(c); });
    }

    // The debug server's answers; tests change the fields it reads.
    TargetAnswer Answer(const TargetCall& c)
    {
        switch (c.procedure) {
        case DCAL_GET_INFORMATION: {
            if (silentInfo > 0) {
                --silentInfo;
                return TargetAnswer{0, {}, true};
            }
            if (c.data.size() >= 4 && c.data[0] == 3)
                return TargetAnswer{0, {catching}};
            TargetAnswer a{0, std::vector<std::uint8_t>(info.begin(), info.end())};
            a.data.insert(a.data.end(), signature.begin(), signature.end());
            return a;
        }
        case DCAL_START_SESSION: return TargetAnswer{0, {startByte}};
        case DCAL_GET_VAR_VALUE:
        // Plain and frame variable reads share valueCode and value, so one setting answers either.
        case DCAL_X_GET_FRAME_VAR: return TargetAnswer{valueCode, value};
        case DCAL_X_FRAMES: return TargetAnswer{0, frames};
        // nextId goes up on every watch request, including one answered with an error code.
        case DCAL_ADD_WATCH_VAR: return TargetAnswer{watchCode, Bytes<std::int16_t>(nextId++)};
        default: return TargetAnswer{};
        }
    }

    // The script reads members that go before the target does.
    void TearDown() override { target.SetScript({}); }

    // Changes what the script answers, while it does not run.
    template <typename F>
    void Change(F change)
    {
        std::lock_guard<std::mutex> lock(target.ScriptLock());
        change();
    }

    // Only the system file path varies; the program file and sources are this test's copy.
    std::uint16_t Load(const std::string& sys = "")
    {
        return dex.LoadDebugInfo((dir + "/dbgprog.ksd").c_str(), (sys.empty() ? program->sys : sys).c_str(),
                                 dir.c_str(), "", "ORVSim", 1);
    }

    long PcOfLine(long line)
    {
        // This gives the address of the first line-table entry for the line, or -1 when the line
        // has none.
        for (const LineEntry& e : model.LineTable())
            if (e.line == line)
                return e.addr;
        return -1;
    }
    // The target knows a halt point by its code address.
    long HaltPointOfLine(long line) { return PcOfLine(line); }

    // Loads and halts the application at `line`.
    void HaltAt(long line)
    {
        ASSERT_EQ(Load(), 0);
        target.Notify('H', static_cast<std::int32_t>(PcOfLine(line)));
        char state = 'U';
        std::string file;
        long at = 0, pc = 0;
        // Notify is polled up to 200 times while it reports 'U', which gives the notification time
        // to arrive over the link.
        for (int i = 0; i < 200 && state == 'U'; ++i)
            ASSERT_EQ(dex.Notify(state, file, at, pc), 0);
        ASSERT_EQ(state, 'H');
        ASSERT_EQ(at, line);
        // The calls of loading and halting are dropped so each test sees only its own.
        target.ClearCalls();
    }

    static CompiledProgram* program;
    // ipc is declared before target, so the namespace is set before ScriptedTarget creates its
    // shared memory. Likewise dex follows conn, dcal and model, which it is built on.
    IpcScope ipc;
    ScriptedTarget target;
    SclConnection conn;
    Dcal dcal{conn};
    KSDC_SymbolModel model;
    DEX dex{dcal, model};
    std::string dir, digest;
    std::vector<std::uint8_t> info, signature;
    std::uint8_t catching = 0, startByte = 0;
    int silentInfo = 0;
    std::uint16_t valueCode = 0, watchCode = 0;
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> frames;  // the answer of the frame extension
    std::int16_t nextId = 7;
};
CompiledProgram* DexTest::program = nullptr;

TEST_F(DexTest, TheApplicationCheckComparesVersionsAndSignatures)
{
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(model.ProgramName(), "DbgProg");
    auto calls = target.Calls(DCAL_GET_INFORMATION);
    ASSERT_EQ(calls.size(), 1u);
    // The information request carries the program name as a string from byte 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(calls[0].data.data()) + 4), "DbgProg");

    // Each variant of the information answer comes with the code Load must give; among these, only
    // the last is accepted.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> info;
        std::uint16_t rc;
    } cases[] = {
        {"no interpreter", {0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 99, 99, 1, 0, 0}, KSD_RC_KSI_NOT_LOADED_ERR},
        {"no application", {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 99, 99, 0, 0, 0}, KSD_RC_KSA_NOT_LOADED_ERR},
        {"too new a compiler", {0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 13, 1, 1, 0, 0}, KSD_RC_APP_INV_VERS_ERR},
        {"too old a compiler", {0, 0, 0, 1, 0, 0, 2, 13, 3, 3, 0, 0, 1, 0, 0}, KSD_RC_APP_INV_VERS_ERR},
        {"exactly the range", {0, 0, 0, 1, 0, 0, 2, 13, 2, 2, 13, 2, 1, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Change([&] { info = c.info; });
        EXPECT_EQ(Load(), c.rc) << c.what;
    }
    Change([&] { info = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 99, 99, 1, 0, 0}; });
    // Flipping one bit of the reported signature is enough for the signature error.
    Change([&] { signature[5] ^= 1; });
    EXPECT_EQ(Load(), KSD_RC_SIGNATURE_ERR);
}

// An edited include file or source fails the signature check. A missing include has its own code,
// while a missing source gives KSD_RC_FATAL.
TEST_F(DexTest, ChangedOrMissingSourcesFailTheCheck)
{
    const std::string source = dir + "/dbgprog.kss", include = dir + "/dbginc.ksi";
    const std::string original = ReadFile(include);
    WriteFile(include, original + "' changed\n");
    EXPECT_EQ(Load(), KSD_RC_SIGNATURE_ERR);
    std::remove(include.c_str());
    EXPECT_EQ(Load(), KSD_RC_INCFILE_NOT_FOUND);
    WriteFile(include, original);
    EXPECT_EQ(Load(), 0);
    WriteFile(source, ReadFile(source) + " ");
    EXPECT_EQ(Load(), KSD_RC_SIGNATURE_ERR);
    std::remove(source.c_str());
    EXPECT_EQ(Load(), KSD_RC_FATAL);
}

TEST_F(DexTest, SymbolFilesThatCannotBeReadHaveTheirCodes)
{
    EXPECT_EQ(Load(dir + "/none.ksd"), KSD_RC_SYS_FILE_NOT_FOUND);
    std::remove((dir + "/dbgprog.ksd").c_str());
    EXPECT_EQ(Load(), KSD_RC_KSD_FILE_NOT_FOUND);
    WriteFile(dir + "/dbgprog.ksd", ".stabs \"|dbgprog.kss|\", ST_SFILE, 0, 0\n.stabs \"oops");
    EXPECT_EQ(Load(), KSD_RC_PARSE_ERR);
    // An empty symbol path or an empty port is refused before anything is sent, as the empty call
    // list confirms.
    EXPECT_EQ(dex.LoadDebugInfo("", program->sys.c_str(), dir.c_str(), "", "ORVSim", 1), KSD_RC_IVPARAM);
    EXPECT_EQ(dex.LoadDebugInfo((dir + "/x.ksd").c_str(), program->sys.c_str(), dir.c_str(), "", "", 1),
              KSD_RC_IVPARAM);
    EXPECT_TRUE(target.Calls().empty());
}

// The first wait for the silent target is made short: the second chance
// and its time-outs are what counts.
TEST_F(DexTest, ATargetThatAnswersLateIsAskedOnceMore)
{
    // One unanswered request is followed by a second that is answered, so Load succeeds after two
    // calls. With two unanswered requests it fails with the second time-out code.
    Change([&] { silentInfo = 1; });
    conn.SetReplyTimeout(100);
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(target.Calls(DCAL_GET_INFORMATION).size(), 2u);
    // After the second chance the connection's time-out reads 600 rather than the 100 set for the
    // first wait.
    EXPECT_EQ(conn.TimeOut(), 600u);
    Change([&] { silentInfo = 2; });
    conn.SetReplyTimeout(100);
    EXPECT_EQ(Load(), KSD_RC_SEC_TIME_OUT_ERR);
}

// No ScriptedTarget exists in this namespace, so there is no shared memory to connect to.
TEST(DexNoTarget, NoSimulatorGivesNoConnection)
{
    IpcScope ipc;
    CompiledProgram p = CompileTestProgram();
    ASSERT_TRUE(p.ok);
    SclConnection conn;
    Dcal dcal(conn);
    KSDC_SymbolModel model;
    DEX dex(dcal, model);
    EXPECT_EQ(dex.LoadDebugInfo(p.ksd.c_str(), p.sys.c_str(), p.dir.c_str(), "", "ORVSim", 1), KSD_BAS_COM_NOCONN_ERR);
}

TEST_F(DexTest, StartSendsTheHaltPointTableWhenAsked)
{
    ASSERT_EQ(Load(), 0);
    target.ClearCalls();
    // An unknown entry point is refused before any call reaches the target. Entry point names
    // ignore letter case, as both "main" and "Main" start.
    EXPECT_EQ(dex.StartDebugSession("dbgprog.ksa", "Nowhere", 4, 256), KSD_RC_INV_EP);
    EXPECT_TRUE(target.Calls().empty());

    ASSERT_EQ(dex.StartDebugSession("dbgprog.ksa", "main", 4, 256), 0);
    auto start = target.Calls(DCAL_START_SESSION);
    ASSERT_EQ(start.size(), 1u);
    const auto& d = start[0].data;
    // The start request holds the program name at byte 0, the entry point at byte 20, the digest
    // at byte 40 and the count of halt points at byte 76.
    ASSERT_GE(d.size(), 20u + 20 + 33 + 4 + 2 + 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data())), "DbgProg");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()) + 20), "main");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()) + 40), digest);
    std::int32_t count = 0;
    std::memcpy(&count, d.data() + 76, 4);  // 73 bytes of blocks, aligned to 4
    EXPECT_EQ(count, static_cast<std::int32_t>(model.LineTable().size()));

    auto table = target.Calls(DCAL_HALT_POINT_TABLE);
    ASSERT_EQ(table.size(), 1u);
    const auto& t = table[0].data;
    // The table is six bytes of header, then one four-byte address per line-table entry, in the
    // table's order.
    ASSERT_EQ(t.size(), 6 + 4 * model.LineTable().size());
    for (std::size_t i = 0; i < model.LineTable().size(); ++i) {
        std::int32_t addr = 0;
        std::memcpy(&addr, t.data() + 6 + 4 * i, 4);
        EXPECT_EQ(addr, model.LineTable()[i].addr);
    }

    Change([&] { startByte = 1; });  // the server holds the table already
    target.ClearCalls();
    ASSERT_EQ(dex.StartDebugSession("dbgprog.ksa", "Main", 4, 256), 0);
    EXPECT_TRUE(target.Calls(DCAL_HALT_POINT_TABLE).empty());
}

TEST_F(DexTest, NotificationsGiveStateAndPosition)
{
    ASSERT_EQ(Load(), 0);
    char state = 'Z';
    std::string file;
    long line = 0, pc = 0;
    // Before any notification the state is 'U', and WaitState answers 'U' too.
    EXPECT_EQ(dex.Notify(state, file, line, pc), 0);
    EXPECT_EQ(state, 'U');
    EXPECT_EQ(dex.WaitState(), 'U');

    // An address at a line's start or inside the line maps to that line, and address 0 gives
    // 0xFFFF. The pc comes back as sent.
    const std::pair<std::int32_t, long> positions[] = {{static_cast<std::int32_t>(PcOfLine(33)), 33},
                                                       {static_cast<std::int32_t>(PcOfLine(33) + 1), 33},
                                                       {0, 0xFFFF}};
    for (const auto& [at, expected] : positions) {
        target.Notify('H', at);
        state = 'U';
        for (int i = 0; i < 200 && state == 'U'; ++i)
            ASSERT_EQ(dex.Notify(state, file, line, pc), 0);
        EXPECT_EQ(state, 'H');
        EXPECT_EQ(line, expected);
        EXPECT_EQ(pc, at);
    }
    // An 'E' state is reported with KSD_RC_FATAL as the return code.
    target.Notify('E', -5);
    std::uint16_t rc = 0;
    state = 'U';
    for (int i = 0; i < 200 && state == 'U'; ++i)
        rc = dex.Notify(state, file, line, pc);
    EXPECT_EQ(state, 'E');
    EXPECT_EQ(rc, KSD_RC_FATAL);
}

TEST_F(DexTest, BreakpointsGoToTheirHaltPoints)
{
    HaltAt(33);
    long line = 35;
    ASSERT_EQ(dex.SetBreakPoint("dbgprog.kss", line, false), 0);
    EXPECT_EQ(line, 34);
    auto set = target.Calls(DCAL_SET_HALT_POINT);
    ASSERT_EQ(set.size(), 1u);
    std::int32_t hp = 0;
    std::memcpy(&hp, set[0].data.data(), 4);
    EXPECT_EQ(hp, HaltPointOfLine(34));
    EXPECT_EQ(set[0].data[4], 0);

    line = 20;
    EXPECT_EQ(dex.SetBreakPoint("dbgprog.kss", line, false), KSD_RC_IVPOS);
    EXPECT_EQ(dex.ClearBreakPoint("dbgprog.kss", 41), KSD_RC_IVPOS);
    EXPECT_EQ(dex.ClearBreakPoint("dbgprog.kss", 34), 0);
    EXPECT_EQ(dex.ClearAllBPs(), 0);
    EXPECT_EQ(target.Calls(DCAL_SET_HALT_POINT).size(), 1u);
    EXPECT_EQ(target.Calls(DCAL_CLEAR_HALT_POINT).size(), 1u);
    EXPECT_EQ(target.Calls(DCAL_CLEAR_ALL_HALT_POINTS).size(), 1u);
}

TEST_F(DexTest, RunControlAndRunToLine)
{
    HaltAt(33);
    EXPECT_EQ(dex.Run(), 0);
    EXPECT_EQ(dex.Halt(), 0);
    EXPECT_EQ(dex.Step(), 0);
    EXPECT_EQ(dex.StepOver(), 0);
    EXPECT_EQ(dex.StepOut(), 0);
    std::vector<std::uint8_t> controls;
    for (const TargetCall& c : target.Calls(DCAL_RUN_CONTROL))
        controls.push_back(c.data.at(0));
    // Each operation sends its own run control byte: Run 0, Halt 1, Step 3, StepOver 4 and StepOut
    // 5; StopDebugSession sends 2.
    EXPECT_EQ(controls, (std::vector<std::uint8_t>{0, 1, 3, 4, 5}));

    target.ClearCalls();
    long line = 33;
    EXPECT_EQ(dex.RunToLine("DBGPROG.KSS", line), 0);  // the current line: nothing happens
    EXPECT_TRUE(target.Calls().empty());
    line = 35;
    // Running to another line sets a temporary halt point and then sends Run, moving the line to
    // 34 as a breakpoint would.
    EXPECT_EQ(dex.RunToLine("dbgprog.kss", line), 0);
    EXPECT_EQ(line, 34);
    auto calls = target.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].procedure, DCAL_SET_HALT_POINT);
    EXPECT_EQ(calls[0].data.at(4), 1);  // temporary
    EXPECT_EQ(calls[1].procedure, DCAL_RUN_CONTROL);
    EXPECT_EQ(calls[1].data.at(0), 0);
    line = 41;
    EXPECT_EQ(dex.RunToLine("dbgprog.kss", line), KSD_RC_IVPOS);
}

TEST_F(DexTest, TheNextStatementStaysInItsProcedure)
{
    HaltAt(33);
    // The next statement must stay in the halted procedure, and lines in other procedures are
    // refused before any call.
    long line = 17;  // in Twice
    EXPECT_EQ(dex.SetNextStatement("dbgprog.kss", line), KSD_RC_IVPOS);
    line = 44;  // in Crash
    EXPECT_EQ(dex.SetNextStatement("dbgprog.kss", line), KSD_RC_IVPOS);
    EXPECT_TRUE(target.Calls().empty());
    line = 35;
    ASSERT_EQ(dex.SetNextStatement("dbgprog.kss", line), 0);
    EXPECT_EQ(line, 34);
    auto calls = target.Calls(DCAL_SET_NEXT_STATEMENT);
    ASSERT_EQ(calls.size(), 1u);
    std::int32_t hp = 0;
    std::memcpy(&hp, calls[0].data.data(), 4);
    EXPECT_EQ(hp, HaltPointOfLine(34));
}

TEST_F(DexTest, VariablesAreReadAndWrittenByReference)
{
    HaltAt(33);
    Change([&] { value = Bytes(2.5); });
    DexValue v;
    // A Double read asks by base 12 and offset 0, followed by two more bytes the test fixes for
    // gRatio.
    ASSERT_EQ(dex.GetVarValue("gRatio", v), 0);
    EXPECT_EQ(v.type, 'd');
    EXPECT_EQ(v.d, 2.5);
    auto get = target.Calls(DCAL_GET_VAR_VALUE);
    ASSERT_EQ(get.size(), 1u);
    std::int32_t base = 0, offset = 0;
    std::memcpy(&base, get[0].data.data(), 4);
    std::memcpy(&offset, get[0].data.data() + 4, 4);
    EXPECT_EQ(base, 12);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(get[0].data.at(8), 'G');
    EXPECT_EQ(get[0].data.at(9), 8);

    // A String ends at its first 0 byte and is cut to its declared 18 characters.
    Change([&] { value = {'h', 'e', 'l', 'l', 'o', 0, 'x'}; });
    ASSERT_EQ(dex.GetVarValue("gName", v), 0);
    EXPECT_EQ(v.s, "hello");
    Change([&] { value = std::vector<std::uint8_t>(40, 'a'); });  // longer than declared
    ASSERT_EQ(dex.GetVarValue("gName", v), 0);
    EXPECT_EQ(v.s, std::string(18, 'a'));
    Change([&] { value = Bytes<std::int16_t>(1); });
    ASSERT_EQ(dex.GetVarValue("gFlag", v), 0);
    EXPECT_EQ(v.l, 1);
    Change([&] { value = Bytes<std::int32_t>(-9); });
    ASSERT_EQ(dex.GetVarValue("k", v), 0);
    EXPECT_EQ(v.i, -9);
    // Two bytes cannot hold an Integer, so the answer is refused. A non-zero code from the target
    // becomes KSD_RC_INV_RC_ERR.
    Change([&] { value = {1, 2}; });  // too short for an Integer
    EXPECT_EQ(dex.GetVarValue("gCount", v), KSD_RC_IVRESULT);
    Change([&] { valueCode = RC_INSTRUMENT_TILT; });
    EXPECT_EQ(dex.GetVarValue("gCount", v), KSD_RC_INV_RC_ERR);
    Change([&] { valueCode = 0; });

    target.ClearCalls();
    // Constants, a bad index, a missing member and an unknown name are refused from the symbols,
    // before any request.
    EXPECT_EQ(dex.GetVarValue("LIMIT", v), KSD_RC_NOVAR);
    EXPECT_EQ(dex.SetVarValue("LIMIT", IntValue(1)), KSD_RC_NOVAR);
    EXPECT_EQ(dex.GetVarValue("gGrid(3,1)", v), KSD_RC_IVARRDIM);
    EXPECT_EQ(dex.GetVarValue("gPair.zz", v), KSD_RC_IVSTRUCTCOMP);
    EXPECT_EQ(dex.GetVarValue("x", v), KSD_RC_IVIDENT);
    EXPECT_TRUE(target.Calls().empty());

    ASSERT_EQ(dex.SetVarValue("gGrid(2,3)", IntValue(77)), 0);
    auto set = target.Calls(DCAL_SET_VAR_VALUE);
    ASSERT_EQ(set.size(), 1u);
    std::int32_t written = 0;
    std::memcpy(&base, set[0].data.data(), 4);
    std::memcpy(&offset, set[0].data.data() + 4, 4);
    std::memcpy(&written, set[0].data.data() + 10, 4);  // right after the two bytes
    EXPECT_EQ(base, 42);
    EXPECT_EQ(offset, 20);
    EXPECT_EQ(written, 77);
    DexValue text;
    text.type = 's';
    text.s = std::string(30, 'q');
    target.ClearCalls();
    ASSERT_EQ(dex.SetVarValue("gPair.sTag", text), 0);
    set = target.Calls(DCAL_SET_VAR_VALUE);
    ASSERT_EQ(set.size(), 1u);
    // A String written is cut to the 18 characters declared for the member.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(set[0].data.data()) + 10), std::string(18, 'q'));
}

// Ids come from the target's answers, 7 then 8. Adding "K" after "k", or an unknown name, is
// refused without a request, and the table-full code passes through, so three requests go out.
TEST_F(DexTest, WatchVariablesAreRegisteredOnce)
{
    HaltAt(33);
    std::int16_t id = -1;
    int tag = -1;
    char type = 0;
    long length = 0;
    ASSERT_EQ(dex.AddWatchVar("k", id, tag, type, length), 0);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(type, 'i');
    EXPECT_EQ(tag, model.FindProcedure("Main")->scopeId);
    EXPECT_EQ(dex.AddWatchVar("K", id, tag, type, length), KSD_RC_WVEXISTS);
    ASSERT_EQ(dex.AddWatchVar("gName", id, tag, type, length), 0);
    EXPECT_EQ(id, 8);
    EXPECT_EQ(length, 18);
    EXPECT_EQ(dex.AddWatchVar("nothing", id, tag, type, length), KSD_RC_IVIDENT);
    Change([&] { watchCode = KSD_BAS_KSDS_TABLE_FULL_ERR; });
    EXPECT_EQ(dex.AddWatchVar("gCount", id, tag, type, length), KSD_BAS_KSDS_TABLE_FULL_ERR);
    EXPECT_EQ(target.Calls(DCAL_ADD_WATCH_VAR).size(), 3u);

    DexValue v;
    Change([&] { value = Bytes<std::int32_t>(4); });
    ASSERT_EQ(dex.GetWatchVar(7, v), 0);
    EXPECT_EQ(v.i, 4);
    // An id the executive does not hold is refused, and deleting all forgets 8 as well.
    EXPECT_EQ(dex.GetWatchVar(99, v), KSD_RC_IVUID);
    EXPECT_EQ(dex.SetWatchVar(99, v), KSD_RC_IVUID);
    EXPECT_EQ(dex.DelWatchVar(99), KSD_RC_IVUID);
    ASSERT_EQ(dex.DelWatchVar(7), 0);
    EXPECT_EQ(dex.DelWatchVar(7), KSD_RC_IVUID);
    ASSERT_EQ(dex.DelAllWatchVars(), 0);
    EXPECT_EQ(dex.GetWatchVar(8, v), KSD_RC_IVUID);
}

TEST_F(DexTest, ErrorCatcherState)
{
    HaltAt(33);
    bool on = true;
    ASSERT_EQ(dex.GetErrorCatcherState(on), 0);
    EXPECT_FALSE(on);
    Change([&] { catching = 1; });
    ASSERT_EQ(dex.GetErrorCatcherState(on), 0);
    EXPECT_TRUE(on);
    // The option request carries 3 at byte 0 and the on value at byte 4.
    ASSERT_EQ(dex.SetErrorCatcherState(true), 0);
    auto set = target.Calls(DCAL_SET_OPTION);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].data.at(0), 3);
    EXPECT_EQ(set[0].data.at(4), 1);
    ASSERT_EQ(dex.StopDebugSession(), 0);
    EXPECT_EQ(target.Calls(DCAL_RUN_CONTROL).back().data.at(0), 2);
    EXPECT_EQ(dex.Run(), KSD_RC_NOTINIT);  // the link is closed
}

// The frame list as the extension sends it: the total, the count, then
// (routine start, position) pairs.
std::vector<std::uint8_t> FrameBlock(std::int16_t total, const std::vector<std::pair<long, long>>& frames)
{
    // The block is two int16 counts, then two int32 per frame, so FrameBlock(2, two frames) is 4 +
    // 16 = 20 bytes.
    std::vector<std::uint8_t> out = Bytes<std::int16_t>(total);
    for (std::uint8_t b : Bytes<std::int16_t>(static_cast<std::int16_t>(frames.size())))
        out.push_back(b);
    for (const auto& [routine, position] : frames) {
        for (std::uint8_t b : Bytes<std::int32_t>(static_cast<std::int32_t>(routine)))
            out.push_back(b);
        for (std::uint8_t b : Bytes<std::int32_t>(static_cast<std::int32_t>(position)))
            out.push_back(b);
    }
    return out;
}

// Without the extension flag, the stack is the halted routine alone and no other frame can be
// selected. LastError is not implemented, and reads use the plain variable procedure.
TEST_F(DexTest, ATargetWithoutTheFrameExtensionShowsTheHaltedRoutineAlone)
{
    HaltAt(17);  // in Twice, called from Main
    std::vector<DexFrame> frames;
    ASSERT_EQ(dex.CallStack(frames), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].routine, "Twice");
    EXPECT_EQ(frames[0].file, "dbgprog.kss");
    EXPECT_EQ(frames[0].line, 17);
    EXPECT_EQ(dex.SelectFrame(1), KSD_RC_IVPARAM);
    std::int32_t code = 0, address = 0;
    EXPECT_EQ(dex.LastError(code, address), KSD_RC_NOT_IMPL);
    DexValue v;
    Change([&] { value = Bytes<std::int32_t>(3); });
    ASSERT_EQ(dex.GetVarValue("x", v), 0);
    // nothing but the instrument's own requests went out
    for (const TargetCall& c : target.Calls())
        EXPECT_TRUE(c.procedure == DCAL_GET_VAR_VALUE) << int(c.procedure);
}

TEST_F(DexTest, WithTheExtensionOuterFramesAreListedAndReadThroughIt)
{
    // The first information byte announces the extension along with the loaded application.
    Change([&] { info[0] = kDcalInfoApplicationLoaded | kDcalInfoFrameExtension; });
    HaltAt(17);
    const long twice = model.FindProcedure("Twice")->startAddr, main = model.FindProcedure("Main")->startAddr;
    Change([&] { frames = FrameBlock(2, {{twice, PcOfLine(17)}, {main, PcOfLine(33) + 1}}); });
    std::vector<DexFrame> stack;
    ASSERT_EQ(dex.CallStack(stack), 0);
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[1].routine, "Main");
    EXPECT_EQ(stack[1].line, 33);  // the line of the call
    ASSERT_EQ(target.Calls(DCAL_X_FRAMES).size(), 1u);
    // The frames request carries a four-byte 0.
    EXPECT_EQ(target.Calls(DCAL_X_FRAMES)[0].data, Bytes<std::int32_t>(0));

    ASSERT_EQ(dex.SelectFrame(1), 0);
    EXPECT_EQ(dex.SelectFrame(2), KSD_RC_IVPARAM);
    EXPECT_EQ(dex.SelectedFrame(), 1);
    Change([&] { value = Bytes<std::int32_t>(2); });
    DexValue v;
    ASSERT_EQ(dex.GetVarValue("k", v), 0);  // Main's local, seen from Main's frame
    EXPECT_EQ(v.i, 2);
    auto reads = target.Calls(DCAL_X_GET_FRAME_VAR);
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_GE(reads[0].data.size(), 4u);
    // A read from an outer frame begins with the selected frame's index, 1 here.
    EXPECT_EQ(std::vector<std::uint8_t>(reads[0].data.begin(), reads[0].data.begin() + 4), Bytes<std::int32_t>(1));
    EXPECT_EQ(dex.GetVarValue("x", v), KSD_RC_IVIDENT);  // Twice's parameter is not Main's

    // A damaged answer (more frames than the total) leaves the halted routine alone.
    Change([&] { frames = FrameBlock(1, {{twice, PcOfLine(17)}, {main, PcOfLine(33)}}); });
    // A total smaller than the number of frames sent is refused. The stack falls back to the
    // halted routine, and the selection returns to 0.
    EXPECT_EQ(dex.CallStack(stack), KSD_RC_IVRESULT);
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].routine, "Twice");
    EXPECT_EQ(dex.SelectedFrame(), 0);
}

}  // namespace
