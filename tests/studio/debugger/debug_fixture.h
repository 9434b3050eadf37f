// Fixtures of the debugger tests: the test program compiled with debug
// information, a target on shared memory that answers the debug procedures
// from a script, and a scripted stand-in for the debug executive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debugger/KSDexWrapper.h"
#include "util/KSReturnCodes.h"
#include "link/KSLinkTarget.h"
#include "link/KSMarshal.h"
#include "link/KSSclFrame.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

// The test program and its include file compiled in a directory of their
// own: `ksc /g` for the program, `ksc /e` into sys/ for the system file.
struct CompiledProgram {
    // These hold the paths of the copies and of the two compiler outputs. ok is true only when
    // both compiles exit with 0 and both .ksd files exist.
    std::string dir, source, include, ksd, sys;
    bool ok = false;
};

// `name` is a program of the fixtures: dbgprog (with its include file) or
// dbgtypes (a value of every type in every place).
inline CompiledProgram CompileTestProgram(const std::string& name = "dbgprog")
{
    CompiledProgram p;
    p.dir = MakeTempDir();
    p.source = p.dir + "/" + name + ".kss";
    p.include = p.dir + "/dbginc.ksi";
    p.ksd = p.dir + "/" + name + ".ksd";
    p.sys = p.dir + "/sys/" + name + ".ksd";
    const std::string fixtures = DEBUGGER_FIXTURE_DIR;
    // The fixture sources are copied into a fresh temporary directory so the compiler's outputs
    // land beside them.
    WriteFile(p.source, ReadFile(fixtures + "/" + name + ".kss"));
    WriteFile(p.include, ReadFile(fixtures + "/dbginc.ksi"));
    fs::create_directories(p.dir + "/sys");
    const std::string ksc = KSC_BINARY;
    // The && chain runs the second compile only after the first succeeds, and each compiler's
    // output goes to its own file in the directory. The paths are single-quoted so that a path
    // with blanks stays one shell word.
    std::string cmd = "cd '" + p.dir + "' && '" + ksc + "' /g " + name + ".kss > ksc.out 2>&1 && '" + ksc +
                      "' /e /p'" + p.dir + "/sys/' " + name + ".kss > kscsys.out 2>&1";
    p.ok = std::system(cmd.c_str()) == 0 && FileExists(p.ksd) && FileExists(p.sys);
    return p;
}

// One call that reached the scripted target.
struct TargetCall {
    std::uint8_t procedure;
    std::vector<std::uint8_t> data;
};

// What the script answers: a code and result bytes; `silent` sends nothing.
struct TargetAnswer {
    // silent makes Serve send no reply at all, so the caller's wait runs into its time-out.
    std::uint16_t rc = 0;
    std::vector<std::uint8_t> data;
    bool silent = false;
};

// The target's end of a simulator link answering from a script.
class ScriptedTarget {
public:
    using Script = std::function<TargetAnswer(const TargetCall&)>;

    // The server thread starts even when the shared memory could not be created; tests check Ok
    // before using the target.
    ScriptedTarget()
    {
        m_ok = m_link.CreateShm();
        m_thread = std::thread([this] { Serve(); });
    }
    // m_stop is read once per loop, after a frame read that waits at most 20, so join returns
    // after the current read and any script that is running.
    ~ScriptedTarget()
    {
        m_stop = true;
        m_thread.join();
    }
    bool Ok() const { return m_ok; }

    // Once it returns the old script runs no more (an empty one: none).
    void SetScript(Script s)
    {
        // Serve calls the script while holding this same lock, so taking it here waits out a
        // running call.
        std::lock_guard<std::mutex> lock(m_scriptLock);
        m_script = std::move(s);
    }
    std::vector<TargetCall> Calls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A copy is returned under the lock, so the caller can walk it while Serve keeps
        // appending.
        return m_calls;
    }
    // Calls of one procedure.
    std::vector<TargetCall> Calls(std::uint8_t procedure)
    {
        std::vector<TargetCall> out;
        for (const TargetCall& c : Calls())
            if (c.procedure == procedure)
                out.push_back(c);
        return out;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }
    // Held while the script runs: a test changes what the script reads only
    // under it (the link's own synchronisation is invisible to the race
    // detector).
    std::mutex& ScriptLock() { return m_scriptLock; }

    // A wait state notification, as the debug server sends it.
    void Notify(char state, std::int32_t pc)
    {
        // The data is the state byte followed by the pc's four bytes in host order.
        std::vector<std::uint8_t> data{static_cast<std::uint8_t>(state)};
        const auto* b = reinterpret_cast<const std::uint8_t*>(&pc);
        data.insert(data.end(), b, b + 4);
        std::lock_guard<std::mutex> lock(m_lock);
        // Notifications number their headers from their own counter, kept within the transaction
        // mask. The frame goes out under m_lock, the lock Serve holds while replying, so the two
        // threads never send at once.
        m_notifyHeader = static_cast<std::uint8_t>((m_notifyHeader + 1) & scl::kTransactionMask);
        m_link.SendFrame(scl::BuildRequest(false, m_notifyHeader, 0x4F, data.data(), data.size()));
    }

private:
    void Serve()
    {
        // A frame that is not read within the wait is skipped, so m_stop is checked again.
        while (!m_stop.load()) {
            std::string frame;
            if (!m_link.ReadFrame(frame, 20))
                continue;
            // This exact frame gets its fixed reply without reaching the call list or the script.
            if (frame == "~0000") {
                m_link.SendFrame(">00");
                continue;
            }
            scl::Request req;
            // A frame that does not parse as a request is dropped without a reply.
            if (scl::ParseRequest(frame.data(), frame.size(), req) != 0)
                continue;
            TargetCall call{req.procedure, req.data};
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Each parsed call is recorded before the script runs, so calls answered silently
                // are counted too.
                m_calls.push_back(call);
            }
            TargetAnswer a;
            {
                // The script runs under m_scriptLock, not m_lock, so a test reading Calls is not
                // held up by a slow script. With no script, the default answer is sent: code 0 and
                // no data.
                std::lock_guard<std::mutex> lock(m_scriptLock);
                if (m_script)
                    a = m_script(call);
            }
            if (a.silent)
                continue;
            std::lock_guard<std::mutex> lock(m_lock);
            // The reply repeats the request's binary flag and the transaction bits of its header.
            m_link.SendFrame(scl::BuildReply(req.binary, req.header & scl::kTransactionMask, a.rc, a.data.data(),
                                             a.data.size()));
        }
    }

    TargetLink m_link;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::mutex m_scriptLock;
    Script m_script;
    std::vector<TargetCall> m_calls;
    std::uint8_t m_notifyHeader = 0;
    std::thread m_thread;
};

// Bytes of a value in host order (the simulator's representation).
template <typename T>
std::vector<std::uint8_t> Bytes(T value)
{
    // These are the object's bytes as they lie in memory: on a little-endian host,
    // Bytes<std::int16_t>(1) gives {1, 0}.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
    return std::vector<std::uint8_t>(b, b + sizeof(T));
}

// A stand-in for the debug executive: every operation answers from a table
// of codes (0 when none is given) and is recorded.
class ScriptedDex : public DexWrapper {
public:
    // The base is given nullptr, and every override below answers from the scripted fields.
    ScriptedDex() : DexWrapper(nullptr) {}

    // Codes returned by an operation, one per call; the last one repeats.
    void Codes(const std::string& op, std::vector<std::uint16_t> codes)
    {
        // The codes are kept as a queue. Op takes the front and pops it only while more remain, so
        // {5, 0} answers 5 once and 0 from then on.
        std::lock_guard<std::mutex> lock(m_lock);
        m_codes[op] = std::deque<std::uint16_t>(codes.begin(), codes.end());
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_log;
    }
    // Count matches log lines by prefix, so Count("Run") also counts RunToLine lines and
    // Count("Set") counts every Set operation.
    int Count(const std::string& op)
    {
        int n = 0;
        for (const std::string& l : Log())
            if (l.rfind(op, 0) == 0)
                ++n;
        return n;
    }
    void ClearLog()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.clear();
    }

    // ---- scripted state
    std::mutex m_lock;
    std::map<std::string, std::deque<std::uint16_t>> m_codes;
    std::vector<std::string> m_log;
    std::deque<char> states;  // Notify's states, 'U' when empty
    std::string haltFile = "dbgprog.kss";
    long haltLine = 33;
    int scopeTag = 3;
    std::map<std::string, DexValue> values;  // by expression
    std::map<std::int16_t, DexValue> watchValues;
    std::deque<std::pair<std::int16_t, DexValue>> changed;
    std::map<std::string, std::pair<char, int>> watchTypes;  // expression -> type, scope tag
    std::map<std::string, long> moveTo;  // "file:line" -> line the breakpoint moves to
    std::int16_t nextId = 1;
    bool targetCatching = false;
    std::vector<std::string> procedures{"Init", "Main", "Stop"};
    // Blocks every operation while set (for the ordering tests).
    std::mutex gate;

    std::atomic<int> entered{0};

    // entered is counted before waiting on gate, so a test holding gate sees that an operation has
    // started though nothing is logged yet. The log line and the code follow under m_lock.
    std::uint16_t Op(const std::string& name, const std::string& args = "")
    {
        ++entered;
        std::lock_guard<std::mutex> g(gate);
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.push_back(name + (args.empty() ? "" : " " + args));
        auto it = m_codes.find(name);
        // An operation with no codes, or with an empty list, answers 0.
        if (it == m_codes.end() || it->second.empty())
            return 0;
        std::uint16_t rc = it->second.front();
        if (it->second.size() > 1)
            it->second.pop_front();
        return rc;
    }

    std::uint16_t LoadDebugInfo(const std::string& a, const std::string&, const std::string&, const std::string&,
                                const std::string& port, int speed) override
    {
        return Op("LoadDebugInfo", a + " " + port + " " + std::to_string(speed));
    }
    std::uint16_t StartDebugSession(const std::string&, const std::string& ep, bool restart, std::int16_t n,
                                    std::int32_t space) override
    {
        return Op("StartDebugSession", ep + (restart ? " restart " : " start ") + std::to_string(n) + " " +
                                           std::to_string(space));
    }
    // An empty states queue reports 'U' and returns 0 without logging. Any other state reports
    // haltFile, haltLine and pc 92, and goes through Op.
    std::uint16_t Notify(char& state, std::string& file, long& line, long& pc) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            state = 'U';
            if (!states.empty()) {
                state = states.front();
                states.pop_front();
            }
        }
        if (state == 'U')
            return 0;
        file = haltFile;
        line = haltLine;
        pc = 92;
        return Op("Notify", std::string(1, state));
    }
    std::uint16_t StopDebugSession() override { return Op("StopDebugSession"); }
    std::uint16_t RemoveServerDebugData(const std::string& app, const std::string&, int) override
    {
        return Op("RemoveServerDebugData", app);
    }
    std::uint16_t Run() override { return Op("Run"); }
    std::uint16_t Halt() override { return Op("Halt"); }
    std::uint16_t Step() override { return Op("Step"); }
    std::uint16_t StepOver() override { return Op("StepOver"); }
    std::uint16_t StepOut() override { return Op("StepOut"); }
    std::uint16_t RunToLine(const std::string& f, long& l) override
    {
        return Op("RunToLine", f + ":" + std::to_string(l));
    }
    std::uint16_t SetNextStatement(const std::string& f, long& l) override
    {
        return Op("SetNextStatement", f + ":" + std::to_string(l));
    }
    std::uint16_t SetBreakPoint(const std::string& f, long& l, bool temp) override
    {
        // The requested line is logged, then moved by moveTo whatever code Op gives, so the caller
        // reads back the line the breakpoint moved to.
        std::string key = f + ":" + std::to_string(l);
        std::uint16_t rc = Op("SetBreakPoint", key + (temp ? " temp" : ""));
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto it = moveTo.find(key); it != moveTo.end())
            l = it->second;
        return rc;
    }
    std::uint16_t ClearBreakPoint(const std::string& f, long l) override
    {
        return Op("ClearBreakPoint", f + ":" + std::to_string(l));
    }
    std::uint16_t ClearAllBreakPoints() override { return Op("ClearAllBreakPoints"); }
    std::uint16_t GetVarValue(const std::string& e, DexValue& v) override
    {
        std::uint16_t rc = Op("GetVarValue", e);
        std::lock_guard<std::mutex> lock(m_lock);
        // A success for an expression missing from values becomes KSD_RC_IVIDENT, and a scripted
        // error leaves v as it was.
        if (rc == 0) {
            auto it = values.find(e);
            if (it == values.end())
                return KSD_RC_IVIDENT;
            v = it->second;
        }
        return rc;
    }
    std::uint16_t SetVarValue(const std::string& e, const DexValue& v) override
    {
        std::uint16_t rc = Op("SetVarValue", e);
        std::lock_guard<std::mutex> lock(m_lock);
        if (rc == 0)
            values[e] = v;
        return rc;
    }
    std::uint16_t AddWatchVar(const std::string& e, std::int16_t& id, int& tag, char& type, long& len) override
    {
        std::uint16_t rc = Op("AddWatchVar", e);
        if (rc != 0)
            return rc;
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = watchTypes.find(e);
        if (it == watchTypes.end())
            return KSD_RC_IVIDENT;
        // Ids count up from nextId only on success. Strings get length 18, and other types get 0.
        id = nextId++;
        type = it->second.first;
        tag = it->second.second;
        len = type == 's' ? 18 : 0;
        return 0;
    }
    std::uint16_t SetWatchVar(std::int16_t id, const DexValue& v) override
    {
        std::uint16_t rc = Op("SetWatchVar", std::to_string(id));
        std::lock_guard<std::mutex> lock(m_lock);
        if (rc == 0)
            watchValues[id] = v;
        return rc;
    }
    std::uint16_t GetWatchVar(std::int16_t id, DexValue& v) override
    {
        std::uint16_t rc = Op("GetWatchVar", std::to_string(id));
        std::lock_guard<std::mutex> lock(m_lock);
        // operator[] gives a default DexValue for an id never set, and stores it.
        if (rc == 0)
            v = watchValues[id];
        return rc;
    }
    std::uint16_t DelWatchVar(std::int16_t id) override { return Op("DelWatchVar", std::to_string(id)); }
    std::uint16_t DelAllWatchVars() override { return Op("DelAllWatchVars"); }
    std::uint16_t GetFirstChangedVar(std::int16_t& id, DexValue& v) override { return Changed("GetFirstChangedVar", id, v); }
    std::uint16_t GetNextChangedVar(std::int16_t& id, DexValue& v) override { return Changed("GetNextChangedVar", id, v); }
    std::uint16_t GetErrorCatcherState(bool& on) override
    {
        std::uint16_t rc = Op("GetErrorCatcherState");
        on = targetCatching;
        return rc;
    }
    std::uint16_t SetErrorCatcherState(bool on) override
    {
        // The flag changes before Op runs and outside m_lock, so it holds even when the scripted
        // code is an error.
        targetCatching = on;
        return Op("SetErrorCatcherState", on ? "ON" : "OFF");
    }
    // The types a condition's names have at a breakpoint: the watch types.
    std::uint16_t ExpressionType(const std::string& f, long l, const std::string& e, char& type) override
    {
        // The lookup uses the expression alone; file and line only reach the log.
        std::uint16_t rc = Op("ExpressionType", f + ":" + std::to_string(l) + " " + e);
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = watchTypes.find(e);
        if (rc == 0 && it == watchTypes.end())
            return KSD_RC_IVIDENT;
        if (rc == 0)
            type = it->second.first;
        return rc;
    }
    int CurrentScopeTag() override { return scopeTag; }
    std::vector<std::string> GlobalSubNames() override { return procedures; }
    std::vector<std::string> DebuggedFiles() override { return {"dbgprog.kss", "dbginc.ksi"}; }
    std::string ApplicationName() override { return "DbgProg"; }

private:
    std::uint16_t Changed(const std::string& op, std::int16_t& id, DexValue& v)
    {
        // First and next read the same queue of changes. An empty queue answers 0 with id -1.
        std::uint16_t rc = Op(op);
        if (rc != 0)
            return rc;
        std::lock_guard<std::mutex> lock(m_lock);
        if (changed.empty()) {
            id = -1;
            return 0;
        }
        id = changed.front().first;
        v = changed.front().second;
        changed.pop_front();
        return 0;
    }
};

// Only type and i are set; the other fields keep DexValue's defaults.
inline DexValue IntValue(std::int32_t i)
{
    DexValue v;
    v.type = 'i';
    v.i = i;
    return v;
}
