#include "link/KSHost.h"

#include "link/KSPorts.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kshost {

namespace {

// Written last by the creator, so an opener never uses a half-built object.
constexpr std::uint32_t kReadyMagic = 0x4B534C4Bu;  // "KLSK"
// How long an opener waits for a creator that is still initialising.
constexpr std::uint32_t kReadyWaitMs = 200;

void AddMs(timespec& ts, std::uint32_t ms)
{
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
}

// Maps an object of `size` bytes.  With `create`, a previous object of the
// name is removed first and the new one is made exclusively.
void* MapNamed(const std::string& name, std::size_t size, bool create)
{
    if (name.empty())
        return nullptr;
    int fd;
    if (create) {
        ::shm_unlink(name.c_str());
        fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            ::shm_unlink(name.c_str());
            return nullptr;
        }
    } else {
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        struct stat st{};
        if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(size)) {
            ::close(fd);
            return nullptr;
        }
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        if (create)
            ::shm_unlink(name.c_str());
        return nullptr;
    }
    return p;
}

template <typename State>
bool WaitReady(State* s)
{
    const std::uint32_t start = TickMs();
    while (s->magic.load(std::memory_order_acquire) != kReadyMagic) {
        if (TickMs() - start >= kReadyWaitMs)
            return false;
        SleepMs(1);
    }
    return true;
}

// Creates a named object afresh, replacing any previous one of the name, and
// marks it ready once `init` has built it.
template <typename State, typename Init>
State* CreateState(const std::string& name, Init init)
{
    auto* s = static_cast<State*>(MapNamed(name, sizeof(State), true));
    if (s == nullptr)
        return nullptr;
    if (!init(s)) {
        ::munmap(s, sizeof(State));
        ::shm_unlink(name.c_str());
        return nullptr;
    }
    s->magic.store(kReadyMagic, std::memory_order_release);
    return s;
}

// Opens an existing named object once its creator has finished it.
template <typename State>
State* OpenState(const std::string& name)
{
    auto* s = static_cast<State*>(MapNamed(name, sizeof(State), false));
    if (s != nullptr && !WaitReady(s)) {
        ::munmap(s, sizeof(State));
        return nullptr;
    }
    return s;
}

// Opens a named object whose state begins with a ready magic, or creates it
// with `init` when there is none (or only a broken one).
template <typename State, typename Init>
State* CreateOrOpenState(const std::string& name, bool& created, Init init)
{
    created = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto* s = static_cast<State*>(MapNamed(name, sizeof(State), false))) {
            if (WaitReady(s))
                return s;
            // Its creator died before finishing it: build a new one.
            ::munmap(s, sizeof(State));
            ::shm_unlink(name.c_str());
        }
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;  // someone else was quicker: open theirs
            return nullptr;
        }
        void* p = MAP_FAILED;
        if (::ftruncate(fd, sizeof(State)) == 0)
            p = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) {
            ::shm_unlink(name.c_str());
            return nullptr;
        }
        auto* s = static_cast<State*>(p);
        if (!init(s)) {
            ::munmap(p, sizeof(State));
            ::shm_unlink(name.c_str());
            return nullptr;
        }
        s->magic.store(kReadyMagic, std::memory_order_release);
        created = true;
        return s;
    }
    return nullptr;
}

long Futex(std::atomic<std::uint32_t>* addr, int op, std::uint32_t val, const timespec* timeout)
{
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(addr), op, val, timeout, nullptr, 0);
}

}  // namespace

std::string IpcName(const char* name)
{
    const char* ns = std::getenv(kNamespaceVariable);
    std::string result = "/";
    if (ns != nullptr)
        result += ns;
    result += name;
    if (result.find('/', 1) != std::string::npos || result.size() > NAME_MAX)
        return {};
    return result;
}

bool UnlinkNamed(const char* name)
{
    const std::string full = IpcName(name);
    return !full.empty() && ::shm_unlink(full.c_str()) == 0;
}

std::uint32_t TickMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

void SleepMs(std::uint32_t ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- shared memory

bool SharedMemory::Create(const char* name, std::size_t size)
{
    Close();
    m_name = IpcName(name);
    m_data = MapNamed(m_name, size, true);
    if (m_data == nullptr)
        return false;
    m_size = size;
    m_created = true;
    return true;
}

bool SharedMemory::Open(const char* name, std::size_t size)
{
    Close();
    m_name = IpcName(name);
    m_data = MapNamed(m_name, size, false);
    if (m_data == nullptr)
        return false;
    m_size = size;
    return true;
}

void SharedMemory::Close()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
    if (m_created && !m_name.empty())
        ::shm_unlink(m_name.c_str());
    m_data = nullptr;
    m_size = 0;
    m_created = false;
}

// ---- sole ownership of a name

bool NamedLock::TryAcquire(const char* name, long* holder)
{
    Release();
    *holder = -1;
    const std::string full = IpcName(name);
    if (full.empty())
        return false;
    // The holder removes the name when it lets go; a name taken from the
    // object just removed would be no lock at all, so the lock only counts
    // when the name still leads to the object that was locked.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::shm_open(full.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            char text[24] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            *holder = n > 0 ? std::strtol(text, nullptr, 10) : 0;
            ::close(fd);
            return false;
        }
        struct stat locked {}, named {};
        const int again = ::shm_open(full.c_str(), O_RDONLY | O_CLOEXEC, 0);
        const bool same = again >= 0 && ::fstat(fd, &locked) == 0 && ::fstat(again, &named) == 0 &&
                          locked.st_ino == named.st_ino && locked.st_dev == named.st_dev;
        if (again >= 0)
            ::close(again);
        if (!same) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        // The holder's number only serves the message of the next one.
        const bool noted = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) > 0;
        static_cast<void>(noted);
        m_fd = fd;
        m_name = full;
        return true;
    }
    return false;
}

void NamedLock::Release()
{
    if (m_fd < 0)
        return;
    ::shm_unlink(m_name.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_name.clear();
}

// ---- mutex

namespace {

// The three ways to reach a named mutex or event, and giving it up: one path
// for both kinds of object.
enum class Reach { Create, Open, CreateOrOpen };

template <typename State, typename Init>
State* ReachNamed(Reach how, const char* name, std::string& fullName, bool& created, Init init)
{
    fullName = IpcName(name);
    created = false;
    if (fullName.empty())
        return nullptr;
    switch (how) {
    case Reach::Create: {
        State* s = CreateState<State>(fullName, init);
        created = s != nullptr;
        return s;
    }
    case Reach::Open:
        return OpenState<State>(fullName);
    case Reach::CreateOrOpen:
        return CreateOrOpenState<State>(fullName, created, init);
    }
    return nullptr;
}

// Unmaps the object; its creator removes the name too.
template <typename State>
void LeaveNamed(State*& state, const std::string& fullName, bool& created)
{
    if (state != nullptr)
        ::munmap(state, sizeof(State));
    if (created && !fullName.empty())
        ::shm_unlink(fullName.c_str());
    state = nullptr;
    created = false;
}

}  // namespace

struct NamedMutex::State {
    std::atomic<std::uint32_t> magic;
    pthread_mutex_t mutex;
};

namespace {

bool InitMutex(pthread_mutex_t* m)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

constexpr auto MutexInit = [](auto* s) { return InitMutex(&s->mutex); };

}  // namespace

bool NamedMutex::Create(const char* name)
{
    Close();
    m_state = ReachNamed<State>(Reach::Create, name, m_name, m_created, MutexInit);
    return m_state != nullptr;
}

bool NamedMutex::Open(const char* name)
{
    Close();
    m_state = ReachNamed<State>(Reach::Open, name, m_name, m_created, MutexInit);
    return m_state != nullptr;
}

bool NamedMutex::CreateOrOpen(const char* name)
{
    Close();
    m_state = ReachNamed<State>(Reach::CreateOrOpen, name, m_name, m_created, MutexInit);
    return m_state != nullptr;
}

void NamedMutex::Close()
{
    LeaveNamed(m_state, m_name, m_created);
}

WaitResult NamedMutex::Lock(std::uint32_t ms)
{
    if (m_state == nullptr)
        return WaitResult::Failed;
    // A holder that died is found at once, without waiting.
    int rc = pthread_mutex_trylock(&m_state->mutex);
    if (rc == EBUSY) {
        if (ms == 0) {
            rc = ETIMEDOUT;
        } else if (ms == kWaitForever) {
            rc = pthread_mutex_lock(&m_state->mutex);
        } else {
#if defined(__SANITIZE_THREAD__)
            // ThreadSanitizer does not know that a timed lock which reports
            // a dead holder has entered the mutex; polling keeps it informed.
            const std::uint32_t start = TickMs();
            while ((rc = pthread_mutex_trylock(&m_state->mutex)) == EBUSY) {
                if (TickMs() - start >= ms) {
                    rc = ETIMEDOUT;
                    break;
                }
                SleepMs(1);
            }
#else
            timespec abs{};
            ::clock_gettime(CLOCK_REALTIME, &abs);
            AddMs(abs, ms);
            rc = pthread_mutex_timedlock(&m_state->mutex, &abs);
#endif
        }
    }
    switch (rc) {
    case 0:
        return WaitResult::Ok;
    case EOWNERDEAD:
        pthread_mutex_consistent(&m_state->mutex);
        return WaitResult::Abandoned;
    case ETIMEDOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

void NamedMutex::Unlock()
{
    if (m_state != nullptr)
        pthread_mutex_unlock(&m_state->mutex);
}

// ---- event: a futex word, 1 while set

struct NamedEvent::State {
    std::atomic<std::uint32_t> magic;
    std::atomic<std::uint32_t> set;
    std::uint32_t manualReset;
    // Waiters about to sleep or asleep: Set wakes the kernel only for them.
    std::atomic<std::uint32_t> sleepers;
};

namespace {

auto EventInit(bool manualReset, bool initiallySet)
{
    return [=](auto* s) {
        s->manualReset = manualReset ? 1 : 0;
        s->set.store(initiallySet ? 1 : 0, std::memory_order_relaxed);
        return true;
    };
}

}  // namespace

bool NamedEvent::Create(const char* name, bool manualReset, bool initiallySet)
{
    Close();
    m_state = ReachNamed<State>(Reach::Create, name, m_name, m_created, EventInit(manualReset, initiallySet));
    return m_state != nullptr;
}

bool NamedEvent::Open(const char* name)
{
    Close();
    m_state = ReachNamed<State>(Reach::Open, name, m_name, m_created, EventInit(false, false));
    return m_state != nullptr;
}

bool NamedEvent::CreateOrOpen(const char* name, bool manualReset, bool initiallySet)
{
    Close();
    m_state = ReachNamed<State>(Reach::CreateOrOpen, name, m_name, m_created, EventInit(manualReset, initiallySet));
    return m_state != nullptr;
}

void NamedEvent::Close()
{
    LeaveNamed(m_state, m_name, m_created);
}

bool NamedEvent::Set()
{
    if (m_state == nullptr)
        return false;
    m_state->set.store(1, std::memory_order_seq_cst);
    if (m_state->sleepers.load(std::memory_order_seq_cst) != 0)
        Futex(&m_state->set, FUTEX_WAKE, m_state->manualReset ? INT_MAX : 1, nullptr);
    return true;
}

bool NamedEvent::Reset()
{
    if (m_state == nullptr)
        return false;
    m_state->set.store(0, std::memory_order_release);
    return true;
}

WaitResult NamedEvent::Wait(std::uint32_t ms)
{
    if (m_state == nullptr)
        return WaitResult::Failed;
    const std::uint32_t start = TickMs();
    for (;;) {
        if (m_state->manualReset) {
            if (m_state->set.load(std::memory_order_acquire) != 0)
                return WaitResult::Ok;
        } else {
            std::uint32_t expected = 1;
            if (m_state->set.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
                return WaitResult::Ok;
        }
        timespec rel{};
        const timespec* timeout = nullptr;
        if (ms != kWaitForever) {
            const std::uint32_t elapsed = TickMs() - start;
            if (elapsed >= ms)
                return WaitResult::TimedOut;
            AddMs(rel, ms - elapsed);
            timeout = &rel;
        }
        // Sleeps only while the word is still 0; a Set in between wakes us
        // or makes the call return at once.  A Set that stores 1 before it
        // reads `sleepers` either sees this sleeper or is seen by the
        // kernel's check of the word.
        m_state->sleepers.fetch_add(1, std::memory_order_seq_cst);
        const long rc = Futex(&m_state->set, FUTEX_WAIT, 0, timeout);
        const int err = errno;
        m_state->sleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (rc != 0 && err != ETIMEDOUT && err != EAGAIN && err != EINTR)
            return WaitResult::Failed;
    }
}

// ---- serial port

bool SerialPort::Open(const char* device)
{
    Close();
    if (device == nullptr || *device == '\0')
        return false;
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Not shared: a second program (or a second open here) is refused.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void SerialPort::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

// How termios names a line speed; which speeds the link uses is kSclSpeeds'.
bool TermiosSpeed(std::uint32_t baud, speed_t& speed)
{
    switch (baud) {
    case 1200: speed = B1200; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    default: return false;
    }
}

}  // namespace

bool SerialPort::SetLine(std::uint32_t baud)
{
    if (m_fd < 0)
        return false;
    bool linkSpeed = false;
    for (const SclSpeed& s : kSclSpeeds)
        linkSpeed = linkSpeed || s.baud == baud;
    speed_t speed;
    if (!linkSpeed || !TermiosSpeed(baud, speed))
        return false;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return false;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
        return false;
    // RTS stays low: the instrument does not use it.  A line without modem
    // control (a pseudo-terminal) refuses this, which does not matter.
    int rts = TIOCM_RTS;
    ::ioctl(m_fd, TIOCMBIC, &rts);
    return true;
}

int SerialPort::InputCount()
{
    if (m_fd < 0)
        return -1;
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

bool SerialPort::ReadChar(char& c)
{
    if (m_fd < 0)
        return false;
    ssize_t n;
    do {
        n = ::read(m_fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool SerialPort::Write(const char* data, std::size_t length)
{
    if (m_fd < 0)
        return false;
    std::size_t done = 0;
    const std::uint32_t start = TickMs();
    while (done < length) {
        const ssize_t n = ::write(m_fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The driver's queue is full: wait for it to drain, but not for ever.
        if (TickMs() - start > 2000)
            return false;
        SleepMs(1);
    }
    return true;
}

void SerialPort::PurgeInput()
{
    if (m_fd >= 0)
        ::tcflush(m_fd, TCIFLUSH);
}

}  // namespace kshost
