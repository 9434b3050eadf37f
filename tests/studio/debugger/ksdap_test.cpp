// ksdap as a process: a scripted editor writes framed requests to its
// standard input and reads the responses and events, bad input and a real
// session on orvsim alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug_fixture.h"
#include "support/framed_peer.h"
#include "fake_target.h"

using nlohmann::json;

extern char** environ;

namespace {

// Drives one ksdap process through a FramedPeer. Requests get sequence numbers 1, 2, 3 and so on.
// Events read while waiting for a response are queued in m_events, so a later Event call can still
// find them. The text of every output event is added to `output`, whichever call read it.
class Adapter {
public:
    // Bytes go out exactly as given, with no framing, so tests can send broken headers. A failed
    // write fails the test.
    void Raw(const std::string& bytes) { ASSERT_TRUE(m_peer.Write(bytes)); }
    // Wraps a JSON text in the header from FramedPeer::Frame before writing it.
    void Body(const std::string& body) { Raw(FramedPeer::Frame(body)); }
    // Sends a request; its sequence number.
    int Request(const std::string& command, const json& args = json::object())
    {
        // The counter is incremented before use, so the first request carries seq 1. The same
        // number is returned so Response can match it against request_seq.
        Body(json{{"seq", ++m_seq}, {"type", "request"}, {"command", command}, {"arguments", args}}.dump());
        return m_seq;
    }
    void CloseInput() { m_peer.CloseInput(); }

    // The next message, or a discarded value after 20 s without one.
    json Next()
    {
        json j = m_peer.Next(std::chrono::seconds(20));
        // Output is collected here because every message passes through Next. The text stays
        // complete even for events that Response drops or that Event later removes from the queue.
        if (j.is_object() && j.value("event", "") == "output")
            output += j["body"].value("output", "");
        return j;
    }
    // The response to request `seq`; the events before it are kept for Event.
    json Response(int seq)
    {
        // Reads at most 2000 messages. A discarded value (no message within 20 s) ends the search
        // at once. Responses to other requests are dropped, and events are queued in arrival
        // order.
        for (int i = 0; i < 2000; ++i) {
            json j = Next();
            if (j.is_discarded() || (j.value("type", "") == "response" && j.value("request_seq", -1) == seq))
                return j;
            if (j.value("type", "") == "event")
                m_events.push_back(j);
        }
        // When 2000 unrelated messages arrive, the result looks the same as a timeout, so callers
        // only need to test is_discarded.
        return json::value_t::discarded;
    }
    // Sends a request and returns its response.
    json Ask(const std::string& command, const json& args = json::object()) { return Response(Request(command, args)); }
    // The next event of that name.
    json Event(const std::string& name)
    {
        // Queued events are searched first, oldest first. This finds an event that arrived before
        // some response, such as initialized read while waiting for the launch response. The match
        // is erased, so each event is returned only once.
        for (auto it = m_events.begin(); it != m_events.end(); ++it)
            if (it->value("event", "") == name) {
                json j = *it;
                m_events.erase(it);
                return j;
            }
        // Then new messages are read, up to 5000. Other events are queued for later calls, and
        // responses seen here are dropped.
        for (int i = 0; i < 5000; ++i) {
            json j = Next();
            if (j.is_discarded() || (j.value("type", "") == "event" && j.value("event", "") == name))
                return j;
            if (j.value("type", "") == "event")
                m_events.push_back(j);
        }
        return json::value_t::discarded;
    }
    // Exit status, waiting at most 10 s; -1 when it does not end.
    int Wait() { return m_peer.Wait(); }

    std::string output;  // the text of every output event so far

private:
    FramedPeer m_peer{KSDAP_BINARY};
    int m_seq = 0;
    std::deque<json> m_events;  // read but not yet asked for
};

// Every error response names its request and carries a message.
void ExpectError(const json& r, const std::string& command, const std::string& text)
{
    // A missing response stops this helper, so the remaining checks are skipped; the calling test
    // goes on.
    ASSERT_FALSE(r.is_discarded()) << "no response to " << command;
    EXPECT_EQ(r.value("type", ""), "response");
    EXPECT_FALSE(r.value("success", true)) << r.dump();
    EXPECT_EQ(r.value("command", "?"), command) << r.dump();
    // An empty `text` matches any message, because find("") returns 0. Callers pass "" when only
    // the failure itself matters.
    EXPECT_NE(r.value("message", "").find(text), std::string::npos) << "want \"" << text << "\" in " << r.dump();
}

TEST(Ksdap, BadInputGetsAnErrorResponseAndTheAdapterGoesOn)
{
    // Each Adapter is a fresh ksdap process, so this test starts before initialize.
    Adapter a;
    // before initialize, nothing but initialize is served
    ExpectError(a.Ask("threads"), "threads", "the first request must be initialize");
    const json init = a.Ask("initialize", {{"adapterID", "kestrel"}});
    ASSERT_TRUE(init.value("success", false)) << init.dump();
    const json& caps = init["body"];
    // Each of these eight capability flags must be present and true; a missing flag reads as
    // false.
    for (const char* c : {"supportsConfigurationDoneRequest", "supportsConditionalBreakpoints",
                          "supportsHitConditionalBreakpoints", "supportsLogPoints", "supportsSetVariable",
                          "supportsEvaluateForHovers", "supportsRestartRequest", "supportsTerminateRequest"})
        EXPECT_TRUE(caps.value(c, false)) << c;
    // Exactly one exception filter is advertised.
    ASSERT_EQ(caps["exceptionBreakpointFilters"].size(), 1u);
    EXPECT_EQ(caps["exceptionBreakpointFilters"][0]["label"], "Run-time errors");

    // framing and JSON faults: a response without a request to name
    struct Raw {
        std::string bytes, message;
    };
    // These frames are read with Next, not Response, because a fault that cannot be parsed has no
    // request_seq to match. The first frame declares 9 bytes and sends exactly the 9 characters of
    // `{"seq": 1`, which are not complete JSON. The second frame has a header but no
    // Content-Length. The third is the valid 4-byte JSON `[12]`, which is not a request object.
    for (const Raw& r : std::vector<Raw>{
             {"Content-Length: 9\r\n\r\n{\"seq\": 1", "the message is not JSON"},
             {"Content-Type: x\r\n\r\n", "no valid Content-Length"},
             {"Content-Length: 4\r\n\r\n[12]", "a request needs a type \"request\" and a command"},
         }) {
        a.Raw(r.bytes);
        const json j = a.Next();
        ASSERT_FALSE(j.is_discarded()) << r.bytes;
        EXPECT_FALSE(j.value("success", true));
        EXPECT_EQ(j.value("message", ""), r.message);
    }
    // requests that cannot be served
    struct Case {
        std::string command;
        json args;
        std::string message;
    };
    // A readable project file, so the "%s" case gets past reading the file and fails on the speed
    // value instead.
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/p.ksp", "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
                              "MainSrcFile=p.kss\n");
    // Each Case is copied by value so its placeholder can be replaced: "%s" becomes the project
    // file, and "%d" becomes the directory, which exists but is not a regular file. "continue" is
    // sent before any launch, which is what gives the "launch or attach first" message.
    for (Case c : std::vector<Case>{
             {"fly", {}, "unknown command \"fly\""},
             {"continue", {}, "launch or attach first"},
             {"launch", {}, "\"project\" must name the project file (.ksp)"},
             {"launch", {{"project", "/nonexistent/p.ksp"}}, "Cannot read project /nonexistent/p.ksp. There is no such file."},
             {"launch", {{"project", "/dev/null"}}, "Cannot read project /dev/null. It is not a regular file."},
             {"launch", {{"project", "%d"}}, "It is not a regular file."},
             {"launch", {{"project", 7}}, "bad arguments"},
             {"launch", {{"project", "%s"}, {"speed", 1200}}, "\"speed\" is 19200, 9600, 4800 or 2400"},
             {"setBreakpoints", {{"breakpoints", json::array()}}, "bad arguments"},
         }) {
        // Placeholders are checked only in object arguments that contain a "project" key. The {}
        // and numeric cases are sent unchanged.
        if (c.args.is_object() && c.args.contains("project") && c.args["project"] == "%s")
            c.args["project"] = dir + "/p.ksp";
        if (c.args.is_object() && c.args.contains("project") && c.args["project"] == "%d")
            c.args["project"] = dir;
        ExpectError(a.Ask(c.command, c.args), c.command, c.message);
    }

    // breakpoints the adapter cannot take are unverified with the reason
    const json b = a.Ask("setBreakpoints", {{"source", {{"path", dir + "/p.kss"}}},
                                             {"breakpoints",
                                              {{{"line", 3}, {"hitCondition", "every 2"}},
                                               {{"line", 4}, {"condition", "k = "}},
                                               {{"line", 5}, {"logMessage", "open {k"}},
                                               {{"line", 0}}}}});
    ASSERT_TRUE(b.value("success", false)) << b.dump();
    const std::vector<std::string> reasons = {"Hit count \"every 2\" refused", "Condition \"k = \" refused",
                                              "Log message refused", "There is no line 0."};
    // One entry per requested breakpoint; reasons[i] belongs to the i-th breakpoint.
    ASSERT_EQ(b["body"]["breakpoints"].size(), reasons.size());
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        const json& bp = b["body"]["breakpoints"][i];
        EXPECT_FALSE(bp.value("verified", true)) << bp.dump();
        EXPECT_NE(bp.value("message", "").find(reasons[i]), std::string::npos) << bp.dump();
    }
    // it still answers
    const json threads = a.Ask("threads");
    EXPECT_TRUE(threads.value("success", false)) << threads.dump();
    // Input is closed with no disconnect, and exit status 1 is expected. The session tests
    // disconnect first and expect 0.
    a.CloseInput();
    EXPECT_EQ(a.Wait(), 1);
}

TEST(Ksdap, HelpAndWrongArguments)
{
    const std::string dap = KSDAP_BINARY;
    // The help text goes through grep, so system returns 0 only when "Exit status" appears in it.
    EXPECT_EQ(std::system(("'" + dap + "' --help | grep -q 'Exit status'").c_str()), 0);
    // Standard input comes from /dev/null so the adapter cannot block on a terminal. A status of
    // -1 means it did not exit normally; 2 is the expected status for an unknown option.
    const int rc = std::system(("'" + dap + "' --bogus 2>/dev/null </dev/null").c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
}

// Compiles the test program and writes t.ksp, which points the debugger at ORVSim. It then starts
// orvsim on the program directory and waits for it before each test; TearDown kills it. `ipc` is
// declared before `sim`, so it is constructed first and destroyed after the simulator handle.
class KsdapSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = CompileTestProgram();
        ASSERT_TRUE(program.ok);
        WriteFile(program.dir + "/t.ksp",
                  "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
                  "MainSrcFile=dbgprog.kss\nSourceDirectory=" + program.dir + "\nDebugInfo=True\n"
                  "SysFunFileName=" + program.sys + "\nDebugEntryPoint=Main\n"
                  "DebugPort=ORVSim\nDebugBaudRate=0\nCatchErrors=False\nNumWVars=4\nWVarSpace=256\n");
        ASSERT_TRUE(sim.Start({ORVSIM_BINARY, "--apps", program.dir}));
        ASSERT_TRUE(sim.WaitForSimulator(port, 10000));
    }
    void TearDown() override { sim.Kill(); }

    // initialize, launch with `args`, the breakpoints, configurationDone.
    void Launch(Adapter& a, json args, const json& lines = json::array())
    {
        ASSERT_TRUE(a.Ask("initialize", {{"adapterID", "kestrel"}}).value("success", false));
        args["project"] = program.dir + "/t.ksp";
        args["port"] = port;
        const json r = a.Ask("launch", args);
        ASSERT_TRUE(r.value("success", false)) << r.dump();
        ASSERT_FALSE(a.Event("initialized").is_discarded());
        if (!lines.empty()) {
            const json b = a.Ask("setBreakpoints", {{"source", {{"path", program.source}}}, {"breakpoints", lines}});
            ASSERT_TRUE(b.value("success", false)) << b.dump();
            for (const json& bp : b["body"]["breakpoints"])
                EXPECT_FALSE(bp.value("verified", true)) << "not set before the session starts: " << bp.dump();
        }
        ASSERT_TRUE(a.Ask("configurationDone").value("success", false));
    }

    json Stopped(Adapter& a)
    {
        // Returns the body, or an empty object when no stop came. Callers' value() calls then read
        // their defaults instead of indexing a discarded value.
        json e = a.Event("stopped");
        EXPECT_FALSE(e.is_discarded()) << "no stop; output:\n" << a.output;
        return e.is_discarded() ? json::object() : e["body"];
    }

    // name -> value of a variables reference's children
    std::map<std::string, json> Children(Adapter& a, int reference, json extra = json::object())
    {
        extra["variablesReference"] = reference;
        const json r = a.Ask("variables", extra);
        EXPECT_TRUE(r.value("success", false)) << r.dump();
        std::map<std::string, json> out;
        if (r.value("success", false))
            for (const json& v : r["body"]["variables"])
                out[v["name"].get<std::string>()] = v;
        return out;
    }

    IpcNamespace ipc;
    CompiledProgram program;
    ChildProcess sim;
    std::string port = "ORVSim";
};

TEST_F(KsdapSession, EntryBreakpointsStackVariablesEvaluateAndSteps)
{
    Adapter a;
    // 35 has no code: the breakpoint lands on 34; 17 is in Twice
    Launch(a, {{"stopOnEntry", true}}, json::array({{{"line", 35}}, {{"line", 17}}}));
    json s = Stopped(a);
    EXPECT_EQ(s.value("reason", ""), "entry");
    // the breakpoints as the target set them
    json moved = a.Event("breakpoint");
    EXPECT_EQ(moved["body"]["breakpoint"].value("line", 0), 34) << moved.dump();
    EXPECT_TRUE(moved["body"]["breakpoint"].value("verified", false));

    const json threads = a.Ask("threads");
    ASSERT_EQ(threads["body"]["threads"].size(), 1u);
    EXPECT_EQ(threads["body"]["threads"][0].value("name", ""), "dbgprog");

    // Uses Request, not Ask: the continue response is dropped while Event waits for the stop.
    a.Request("continue");
    s = Stopped(a);
    EXPECT_EQ(s.value("reason", ""), "breakpoint");
    // Main -> Twice(1): line 17 in Twice, called from 33
    json st = a.Ask("stackTrace", {{"threadId", 1}});
    ASSERT_TRUE(st.value("success", false)) << st.dump();
    const json& frames = st["body"]["stackFrames"];
    ASSERT_EQ(frames.size(), 2u) << st.dump();
    EXPECT_EQ(frames[0].value("name", ""), "Twice");
    EXPECT_EQ(frames[0].value("line", 0), 17);
    EXPECT_EQ(frames[0]["source"].value("path", ""), program.source);
    EXPECT_EQ(frames[1].value("name", ""), "Main");
    EXPECT_EQ(frames[1].value("line", 0), 33);

    // locals of Twice, parameter first; then Main's locals through the outer frame
    json scopes = a.Ask("scopes", {{"frameId", frames[0]["id"]}});
    ASSERT_EQ(scopes["body"]["scopes"].size(), 2u);
    EXPECT_EQ(scopes["body"]["scopes"][0]["name"], "Locals");
    EXPECT_EQ(scopes["body"]["scopes"][1]["name"], "Globals");
    auto locals = Children(a, scopes["body"]["scopes"][0]["variablesReference"]);
    EXPECT_EQ(locals["x"].value("value", ""), "1");
    EXPECT_EQ(locals["t"].value("value", ""), "0");
    auto globals = Children(a, scopes["body"]["scopes"][1]["variablesReference"]);
    EXPECT_EQ(globals["gName"].value("value", ""), "\"start\"");
    // a record and an array opened
    ASSERT_GT(globals["gPair"].value("variablesReference", 0), 0);
    auto pair = Children(a, globals["gPair"]["variablesReference"]);
    EXPECT_EQ(pair.size(), 3u);
    EXPECT_EQ(pair["nKey"].value("value", ""), "0");
    ASSERT_GT(globals["gGrid"].value("variablesReference", 0), 0);
    EXPECT_GT(globals["gGrid"].value("indexedVariables", 0), 0);
    auto grid = Children(a, globals["gGrid"]["variablesReference"]);
    EXPECT_FALSE(grid.empty());
    // The outer frame's Locals belong to Main, where k is 1 during this call.
    json outer = a.Ask("scopes", {{"frameId", frames[1]["id"]}});
    auto mainLocals = Children(a, outer["body"]["scopes"][0]["variablesReference"]);
    EXPECT_EQ(mainLocals["k"].value("value", ""), "1");

    // evaluate in the innermost frame, and setVariable
    json ev = a.Ask("evaluate", {{"expression", "x"}, {"frameId", frames[0]["id"]}, {"context", "hover"}});
    EXPECT_EQ(ev["body"].value("result", ""), "1") << ev.dump();
    // Only the failure is checked, because the text "" matches any message.
    ExpectError(a.Ask("evaluate", {{"expression", "nosuch"}, {"frameId", frames[0]["id"]}}), "evaluate", "");
    scopes = a.Ask("scopes", {{"frameId", frames[0]["id"]}});
    const int localsRef = scopes["body"]["scopes"][0]["variablesReference"];
    // setVariable answers with the new value as text. Non-numeric text for t is refused with the
    // value quoted in the message.
    json set = a.Ask("setVariable", {{"variablesReference", localsRef}, {"name", "t"}, {"value", "40"}});
    EXPECT_EQ(set["body"].value("value", ""), "40") << set.dump();
    ExpectError(a.Ask("setVariable", {{"variablesReference", localsRef}, {"name", "t"}, {"value", "many"}}),
                "setVariable", "Invalid value entry: many");

    // steps: over (17 -> 18), out (back in Main)
    a.Request("next");
    s = Stopped(a);
    EXPECT_EQ(s.value("reason", ""), "step");
    st = a.Ask("stackTrace", {{"threadId", 1}});
    EXPECT_EQ(st["body"]["stackFrames"][0].value("line", 0), 18);
    // a reference of the last halt is stale now
    ExpectError(a.Ask("variables", {{"variablesReference", localsRef}}), "variables", "not valid at this halt");
    a.Request("stepOut");
    s = Stopped(a);
    EXPECT_EQ(s.value("reason", ""), "step");
    st = a.Ask("stackTrace", {{"threadId", 1}});
    EXPECT_EQ(st["body"]["stackFrames"][0].value("name", ""), "Main");

    // terminate ends the session; disconnect the adapter
    EXPECT_TRUE(a.Ask("terminate").value("success", false));
    EXPECT_FALSE(a.Event("terminated").is_discarded());
    EXPECT_TRUE(a.Ask("disconnect").value("success", false));
    EXPECT_EQ(a.Wait(), 0);
}

TEST_F(KsdapSession, ConditionsLogpointsAndTheEnd)
{
    Adapter a;
    // halts only when k = 2; the logpoint prints every pass
    Launch(a, json::object(),
           json::array({{{"line", 34}, {"condition", "k = 2"}}, {{"line", 33}, {"logMessage", "pass {k}"}}}));
    json s = Stopped(a);
    EXPECT_EQ(s.value("reason", ""), "breakpoint");
    json st = a.Ask("stackTrace", {{"threadId", 1}});
    json ev = a.Ask("evaluate", {{"expression", "k"}, {"frameId", st["body"]["stackFrames"][0]["id"]}});
    EXPECT_EQ(ev["body"].value("result", ""), "2");
    EXPECT_NE(a.output.find("pass 1\n"), std::string::npos) << a.output;
    EXPECT_NE(a.output.find("pass 2\n"), std::string::npos) << a.output;
    // a condition with a typo is refused when set, with the reason
    json b = a.Ask("setBreakpoints", {{"source", {{"path", program.source}}},
                                       {"breakpoints", {{{"line", 34}, {"condition", "k = "}}}}});
    ASSERT_TRUE(b.value("success", false)) << b.dump();
    EXPECT_FALSE(b["body"]["breakpoints"][0].value("verified", true));
    EXPECT_NE(b["body"]["breakpoints"][0].value("message", "").find("refused"), std::string::npos) << b.dump();
    // An empty list clears the file's breakpoints, so the continue below runs to the end of the
    // program.
    b = a.Ask("setBreakpoints", {{"source", {{"path", program.source}}}, {"breakpoints", json::array()}});
    EXPECT_TRUE(b["body"]["breakpoints"].empty());
    a.Request("continue");
    // The end of the program gives an exited event, then terminated, plus the exit text in the
    // output.
    json exited = a.Event("exited");
    EXPECT_FALSE(exited.is_discarded()) << a.output;
    EXPECT_FALSE(a.Event("terminated").is_discarded());
    EXPECT_NE(a.output.find("INFO - Application exited on the target.\n"), std::string::npos) << a.output;
}

// The project sets CatchErrors=False, but the "errors" filter is sent before configurationDone.
// entryPoint overrides DebugEntryPoint with Crash. With no stopOnEntry, the first stop is the
// exception.
TEST_F(KsdapSession, TheErrorCatcherStopsWithReasonException)
{
    Adapter a;
    ASSERT_TRUE(a.Ask("initialize", {{"adapterID", "kestrel"}}).value("success", false));
    ASSERT_TRUE(a.Ask("launch", {{"project", program.dir + "/t.ksp"}, {"port", port}, {"entryPoint", "Crash"}})
                    .value("success", false));
    ASSERT_TRUE(a.Ask("setExceptionBreakpoints", {{"filters", {"errors"}}}).value("success", false));
    ASSERT_TRUE(a.Ask("configurationDone").value("success", false));
    json s = Stopped(a);
    EXPECT_EQ(s.value("reason", ""), "exception");
    EXPECT_EQ(s.value("text", ""), "BAS_DIV_BY_ZERO (9985: Division by zero.)");
    // restart: back at the entry point, then the same error again
    EXPECT_TRUE(a.Ask("restart").value("success", false));
    s = Stopped(a);
    EXPECT_EQ(s.value("reason", ""), "exception");
    EXPECT_TRUE(a.Ask("disconnect").value("success", false));
    EXPECT_EQ(a.Wait(), 0);
}

TEST_F(KsdapSession, AFailedBuildIsAnErrorWithTheCompilersMessage)
{
    // The source is overwritten before launch. With "build" true, launch compiles it and fails,
    // and the compiler's message is carried in the error.
    WriteFile(program.source, "program Broken\nglobal sub Main\n  nothere = 1\nend Main\nend\n");
    Adapter a;
    ASSERT_TRUE(a.Ask("initialize", {{"adapterID", "kestrel"}}).value("success", false));
    const json r = a.Ask("launch", {{"project", program.dir + "/t.ksp"}, {"port", port}, {"build", true}});
    ExpectError(r, "launch", "Build failed: ");
    EXPECT_NE(r.value("message", "").find("Terminated because of error"), std::string::npos) << r.dump();
}

TEST_F(KsdapSession, PauseAndTheTargetGoingAwayWhileTheApplicationRuns)
{
    // a program that waits for a key nobody presses
    sim.Kill();
    program = CompileTestProgram("dbgwait");
    ASSERT_TRUE(program.ok);
    WriteFile(program.dir + "/t.ksp",
              "[Project File Format]\nProjectType=KSStudio Project File\nVersion=1\n\n[Project]\n"
              "MainSrcFile=dbgwait.kss\nSourceDirectory=" + program.dir + "\nDebugInfo=True\n"
              "SysFunFileName=" + program.sys + "\nDebugEntryPoint=Main\nDebugPort=ORVSim\n");
    ASSERT_TRUE(sim.Start({ORVSIM_BINARY, "--apps", program.dir}));
    ASSERT_TRUE(sim.WaitForSimulator(port, 10000));
    Adapter a;
    Launch(a, json::object());
    // past the entry point, running: pause halts it, continue runs on
    ASSERT_FALSE(a.Event("continued").is_discarded()) << a.output;
    EXPECT_TRUE(a.Ask("pause").value("success", false));
    EXPECT_EQ(Stopped(a).value("reason", ""), "pause");
    ExpectError(a.Ask("pause"), "pause", "the application is not running");
    EXPECT_TRUE(a.Ask("continue").value("success", false));
    // Killing the simulator while the program runs must end the session with terminated and a
    // message in the output. disconnect still succeeds with exit status 0.
    sim.Kill();
    EXPECT_FALSE(a.Event("terminated").is_discarded()) << a.output;
    EXPECT_NE(a.output.find("The target does not answer any more"), std::string::npos) << a.output;
    EXPECT_TRUE(a.Ask("disconnect").value("success", false));
    EXPECT_EQ(a.Wait(), 0);
}

TEST_F(KsdapSession, TheTargetGoingAwayEndsTheSession)
{
    Adapter a;
    Launch(a, {{"stopOnEntry", true}});
    EXPECT_EQ(Stopped(a).value("reason", ""), "entry");
    // The simulator is killed while halted. The next continue finds it gone and the session ends.
    sim.Kill();
    a.Request("continue");
    EXPECT_FALSE(a.Event("terminated").is_discarded()) << a.output;
    EXPECT_TRUE(a.Ask("disconnect").value("success", false));
    EXPECT_EQ(a.Wait(), 0);
}

}  // namespace
