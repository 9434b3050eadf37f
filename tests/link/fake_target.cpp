/*
 * Provides the test doubles declared with it: a server that reads request frames from a TargetLink
 * and answers them, a guard that gives each test its own IPC name prefix and unlinks what is left
 * under it, a child-process wrapper that captures standard output and error through pipes, and a
 * pseudo-terminal pair. FakeServer::ServeOne parses one frame, picks a marshal by byte order and
 * replies on the same link. Start runs ServeOne on a thread until Stop sets the atomic flag and
 * joins it. ChildProcess keeps unread output in one text buffer per stream. WaitForLineOn, Wait
 * and Drain all append to these buffers, so text read by one call stays there for the next.
 */
#include "fake_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "link/KSMarshal.h"
#include "util/KSReturnCodes.h"
#include "link/KSSclFrame.h"

extern char** environ;

namespace {

// Maps the termios speed constants the tests use to baud. Any other constant yields 0, so a line
// at such a speed never matches a nonzero wanted baud in ServeOne.
std::uint32_t BaudOf(speed_t s)
{
    switch (s) {
    case B38400: return 38400;
    case B19200: return 19200;
    case B9600: return 9600;
    case B4800: return 4800;
    case B2400: return 2400;
    default: return 0;
    }
}

}  // namespace

std::uint32_t PtySpeed(int fd)
{
    termios t{};
    // On a descriptor that is closed or is not a terminal, tcgetattr fails and 0 is reported, the
    // same as for an unlisted speed.
    if (::tcgetattr(fd, &t) != 0)
        return 0;
    // Only the output speed is read; the input speed set on the line is not consulted.
    return BaudOf(::cfgetospeed(&t));
}

// ---- the fake debug server

std::vector<std::uint32_t> FakeServer::HandshakeSpeeds()
{
    // The lock guards m_speeds against the serving thread that Start runs. Returning by value
    // hands the caller a snapshot.
    std::lock_guard<std::mutex> g(m_lock);
    return m_speeds;
}

bool FakeServer::ServeOne(std::uint32_t ms)
{
    std::string frame;
    // Returning false means nothing arrived within ms; the loop in Start simply calls again.
    if (!m_link.ReadFrame(frame, ms))
        return false;
    // The speed checks apply only on a serial link. On shared memory SerialFd is negative and the
    // frame goes straight to parsing.
    if (m_link.SerialFd() >= 0) {
        const std::uint32_t speed = PtySpeed(m_link.SerialFd());
        // The speed is recorded before the baud filter, so HandshakeSpeeds also lists handshakes
        // made at the wrong speed.
        if (frame == "~0000") {
            std::lock_guard<std::mutex> g(m_lock);
            m_speeds.push_back(speed);
        }
        const std::uint32_t want = baud.load();
        // Example: with baud at 9600 and the pty at 38400, the frame gets no reply, so the sender
        // times out; returning true still counts the frame as read.
        if (want != 0 && speed != want)
            return true;
    }
    // The handshake is answered with a bare ">00" written directly, not through BuildReply.
    if (frame == "~0000") {
        m_link.SendFrame(">00");
        return true;
    }
    scl::Request req;
    const std::uint16_t prc = scl::ParseRequest(frame.data(), frame.size(), req);
    if (prc == BAS_COM_FORMAT_ERR)
        return true;  // the NUL before a handshake, or line noise
    // The transaction bits of the request header are copied into every reply the lambda below
    // builds.
    const std::uint8_t tr = req.header & scl::kTransactionMask;
    auto reply = [&](std::uint16_t rc, const std::vector<std::uint8_t>& data) {
        m_link.SendFrame(scl::BuildReply(req.binary, tr, rc, data.data(), data.size()));
    };
    // Any other parse error, such as a bad checksum, is answered with that code and no data
    // instead of being dropped.
    if (prc != 0) {
        reply(prc, {});
        return true;
    }
    OrvMarshalClass orv;
    OrvSimMarshalClass sim;
    // A true m_bigEndian selects OrvMarshalClass, otherwise OrvSimMarshalClass. Both are locals of
    // this call, so the reference stays valid through the switch.
    const MarshalClass& marshal = m_bigEndian ? static_cast<const MarshalClass&>(orv) : sim;
    switch (req.procedure) {
    case 0x00:
        // Procedure 0 echoes the parameters only in mirror mode; otherwise it answers code 0 with
        // no data.
        reply(0, m_mirror ? req.data : std::vector<std::uint8_t>{});
        break;
    case 0x01:
        // Only a first parameter byte of 0xFF turns mirror mode on; empty data or any other byte
        // turns it off.
        m_mirror = !req.data.empty() && req.data[0] == 0xFF;
        reply(0, {});
        break;
    case 0x51: {
        MarshalReader r(marshal, req.data.data(), req.data.size());
        const std::int32_t selector = r.GetLong();
        // Any selector other than 1, or a read that Failed() reports, is answered with RC_IVPARAM.
        if (selector != 1 || r.Failed()) {
            reply(RC_IVPARAM, {});
            break;
        }
        // The reply is the 15 bytes of kFakeInfo followed by the 16 bytes 0xA0 to 0xAF, 31 bytes
        // in all.
        std::vector<std::uint8_t> out(std::begin(kFakeInfo), std::end(kFakeInfo));
        for (std::uint8_t i = 0; i < 16; ++i)
            out.push_back(static_cast<std::uint8_t>(0xA0 + i));
        reply(0, out);
        break;
    }
    case kFakeDieProcedure:
        // On shared memory the process takes the mutex and writes two bytes of a reply into the
        // block. It then kills itself still holding the mutex, leaving the peer an abandoned mutex
        // and a half-written reply. On serial it just dies.
        if (m_link.Block() != nullptr) {
            m_link.ToMutex().Lock(1000);
            std::memcpy(m_link.Block()->in, "#\x01", 2);
            m_link.Block()->inCount = 2;
        }
        ::kill(::getpid(), SIGKILL);
        break;
    default:
        reply(RC_NOT_IMPL, {});
        break;
    }
    return true;
}

void FakeServer::Start()
{
    // Clearing the flag lets Start follow an earlier Stop.
    m_stop = false;
    // Each ServeOne waits at most 20 ms, so the loop notices Stop within about one timeout.
    m_thread = std::thread([this] {
        while (!m_stop.load())
            ServeOne(20);
    });
}

void FakeServer::Stop()
{
    m_stop = true;
    // The joinable check lets the destructor's Stop run when Start was never called, or after an
    // earlier Stop.
    if (m_thread.joinable())
        m_thread.join();
}

// ---- namespaces

namespace {
std::atomic<int> g_namespaceCounter{0};

std::string NewNamespace()
{
    // The pid keeps concurrent test processes apart, and the counter keeps namespaces within one
    // process apart. For example, pid 4242 gives "kltest4242_0_", then "kltest4242_1_".
    return "kltest" + std::to_string(::getpid()) + "_" + std::to_string(g_namespaceCounter++) + "_";
}
}  // namespace

// m_name is declared before m_env, so it is built first and its c_str is ready when the variable
// is set.
IpcNamespace::IpcNamespace() : m_name(NewNamespace()), m_env(kshost::kNamespaceVariable, m_name.c_str()) {}

std::vector<std::string> IpcNamespace::Leftovers() const
{
    std::vector<std::string> names;
    // Objects are found by listing /dev/shm, where POSIX shared memory appears on Linux, and
    // matching the namespace prefix.
    if (DIR* d = ::opendir("/dev/shm")) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, m_name.c_str(), m_name.size()) == 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

IpcNamespace::~IpcNamespace()
{
    // Directory entries lack the leading slash that shm_unlink expects, so it is added back.
    for (const std::string& n : Leftovers())
        ::shm_unlink(("/" + n).c_str());
}

// ---- child processes

bool ChildProcess::Start(const std::vector<std::string>& argv)
{
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child. The copies that dup2 makes on descriptors 1
    // and 2 do not carry the flag, so those survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // args[0] is used as the path and posix_spawn does not search PATH, so argv must begin with a
    // path to the program.
    const int rc = ::posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed so that reads see end of file once the child exits. The
    // read ends are kept even if spawning fails, and Drain closes them later.
    m_out = out[0];
    m_err = err[0];
    // With m_pid at -1, Wait returns the stored status -1 and Kill only drains.
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool ChildProcess::WaitForLine(std::string& line, int ms) { return WaitForLineOn(m_out, m_outText, line, ms); }

bool ChildProcess::WaitForErrorLine(std::string& line, int ms) { return WaitForLineOn(m_err, m_errText, line, ms); }

bool ChildProcess::WaitForLineOn(int fd, std::string& text, std::string& line, int ms)
{
    const std::uint32_t start = kshost::TickMs();
    for (;;) {
        // Buffered text is checked first, so a line already read comes back without touching the
        // descriptor.
        const std::size_t nl = text.find('\n');
        if (nl != std::string::npos) {
            // The newline is stripped, and any text after it stays buffered.
            line = text.substr(0, nl);
            text.erase(0, nl + 1);
            return true;
        }
        // The time left is recomputed on each pass. The unsigned subtraction of TickMs values
        // stays correct across counter wrap.
        const int left = ms - static_cast<int>(kshost::TickMs() - start);
        if (left <= 0 || fd < 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A poll that times out or is interrupted loops back to check the deadline again.
        if (::poll(&p, 1, left) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a read error ends the wait even with time left, and a final line without
        // a newline is never returned.
        if (n <= 0)
            return false;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::WaitForSimulator(std::string& port, int ms)
{
    const std::string serial = "orvsim: serving as an instrument on ";
    const std::uint32_t start = kshost::TickMs();
    std::string line;
    // Remarks on the applications it skipped may come first.
    while (WaitForErrorLine(line, ms - static_cast<int>(kshost::TickMs() - start))) {
        // rfind at position 0 tests for a prefix. For example, "orvsim: serving as an instrument
        // on /dev/pts/3" gives port "/dev/pts/3". Any other line is skipped while the shrinking
        // time budget lasts.
        if (line.rfind(serial, 0) == 0) {
            port = line.substr(serial.size());
            return true;
        }
        if (line.rfind("orvsim: serving ORVSim as ", 0) == 0) {
            port = "ORVSim";
            return true;
        }
    }
    return false;
}

void ChildProcess::Drain()
{
    // Reads each open pipe until end of file, which blocks until every writer has closed it. Wait
    // and Kill call it only after reaping the child.
    for (int* fd : {&m_out, &m_err}) {
        if (*fd < 0)
            continue;
        std::string& text = fd == &m_out ? m_outText : m_errText;
        char buf[512];
        ssize_t n;
        while ((n = ::read(*fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(*fd);
        *fd = -1;
    }
}

int ChildProcess::Wait(int ms)
{
    // Once the child is reaped, repeated calls return the cached status.
    if (m_pid < 0)
        return m_status;
    const std::uint32_t start = kshost::TickMs();
    int status = 0;
    for (;;) {
        // Keep the pipes from filling while the child runs.
        for (int* fd : {&m_out, &m_err}) {
            if (*fd < 0)
                continue;
            // A zero timeout makes the poll a nonblocking check. At most 512 bytes per stream are
            // taken in each 2 ms round.
            pollfd p{*fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char buf[512];
                const ssize_t n = ::read(*fd, buf, sizeof buf);
                if (n > 0)
                    (fd == &m_out ? m_outText : m_errText).append(buf, static_cast<std::size_t>(n));
            }
        }
        // WNOHANG lets the loop go on reading the pipes while it checks for exit.
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            break;
        // Example: with ms at 1000, the child is killed once more than 1000 ms have passed, and
        // Wait returns -1 however the child would have ended.
        if (static_cast<int>(kshost::TickMs() - start) > ms) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            Drain();
            return m_status = -1;
        }
        kshost::SleepMs(2);
    }
    m_pid = -1;
    Drain();
    // A child ended by a signal also yields -1, the same as a timeout.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

void ChildProcess::Kill()
{
    // The kill and the blocking waitpid reap the child, so no zombie remains. Drain then collects
    // the rest of the output.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    Drain();
}

std::string ChildProcess::Output() { return m_outText; }
std::string ChildProcess::Errors() { return m_errText; }

// The destructor calls Kill unconditionally, so a test that never called Wait does not leave the
// child running.
ChildProcess::~ChildProcess() { Kill(); }

// ---- pseudo-terminals

PtyPair::PtyPair()
{
    char name[128];
    // The path and descriptor flags are set only on success. On failure master and slave stay -1
    // and the destructor closes nothing.
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
        // Both ends get close-on-exec so spawned children do not inherit them. Only the master is
        // made nonblocking, so reads on it return at once when nothing is waiting.
        slavePath = name;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
}

PtyPair::~PtyPair()
{
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}
