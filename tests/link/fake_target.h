// A stand-in for the target's debug server in the link tests, on shared
// memory or on the far end of a pseudo-terminal, with helpers that give each
// test its own IPC namespace, start and always reap child processes, and
// open pseudo-terminal pairs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/KSLinkTarget.h"
#include "support/testfiles.h"

// The procedure that makes the fake target die while it holds KSD_TO_MUTEX,
// half way through writing its reply.
inline constexpr std::uint8_t kFakeDieProcedure = 0x7E;

// The application information the fake target reports (procedure 0x51, 1).
inline constexpr std::uint8_t kFakeInfo[15] = {7, 7, 7, 1, 2, 3, 1, 0, 0, 1, 9, 9, 2, 5, 0};

// Answers requests like a debug server: the handshake, echo in normal and
// mirror mode, procedure 0x51, and 5 (not implemented) for the rest.
class FakeServer {
public:
    FakeServer(TargetLink& link, bool bigEndian) : m_link(link), m_bigEndian(bigEndian) {}

    // Answers one frame; false when none came within `ms`.
    bool ServeOne(std::uint32_t ms);
    // Answers frames on a thread of its own until Stop().
    void Start();
    void Stop();
    ~FakeServer() { Stop(); }

    // Serial only: frames that arrive while the line is not at this speed
    // are dropped, as an instrument would see only garbage (0: any speed).
    std::atomic<std::uint32_t> baud{0};
    // The line speed at each handshake frame that arrived.
    std::vector<std::uint32_t> HandshakeSpeeds();

private:
    TargetLink& m_link;
    bool m_bigEndian;
    bool m_mirror = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::uint32_t> m_speeds;
};

// A fresh KESTREL_IPC_NAMESPACE for the object's lifetime; at its end every
// object of the namespace that is still there is removed.
class IpcNamespace {
public:
    IpcNamespace();
    ~IpcNamespace();
    const std::string& Name() const { return m_name; }
    // Names of the namespace's objects that exist now.
    std::vector<std::string> Leftovers() const;

private:
    std::string m_name;
    ScopedEnv m_env;
};

// A child process that is killed and reaped when the object goes.
class ChildProcess {
public:
    // Starts `argv` with standard output and standard error captured.
    bool Start(const std::vector<std::string>& argv);
    // Waits for a line on its standard output (up to `ms`).
    bool WaitForLine(std::string& line, int ms);
    bool WaitForErrorLine(std::string& line, int ms);
    // Waits until orvsim says that it serves (on its standard error); `port`
    // is what to give the debugger: "ORVSim", or the far end of its serial
    // line.  False when it ends or says something else first.
    bool WaitForSimulator(std::string& port, int ms);
    // Waits for the end (up to `ms`, then kills it); the exit status, or -1.
    int Wait(int ms);
    void Kill();
    std::string Output();  // standard output read so far (after Wait)
    std::string Errors();
    pid_t Pid() const { return m_pid; }
    ~ChildProcess();

private:
    void Drain();
    bool WaitForLineOn(int fd, std::string& text, std::string& line, int ms);
    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    std::string m_outText, m_errText;
    int m_status = -1;
};

// A pseudo-terminal pair: the master for the fake instrument, the slave's
// device path for the link.
struct PtyPair {
    PtyPair();
    ~PtyPair();
    int master = -1;
    int slave = -1;  // kept open so the master never sees a hang-up
    std::string slavePath;
};

// The speed the line discipline of a pseudo-terminal is set to, in baud.
std::uint32_t PtySpeed(int fd);
