// The host layer of the target link: named shared memory, named mutexes,
// named events, a serial port, the tick count and sleeping.  Nothing else of
// the link knows which system it runs on.
//
// Named objects live in POSIX shared memory under "/" + namespace + name,
// the namespace being the value of KESTREL_IPC_NAMESPACE (empty by default),
// so that tests and several users never meet each other's objects.  Each kind
// has a creator role (the simulator makes and initialises the object,
// replacing one that a killed simulator left behind) and an opener role
// (the environment; opening an object that does not exist, or that its
// creator has not finished, fails).  Objects are readable and writable by
// their owner only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kshost {

inline constexpr const char* kNamespaceVariable = "KESTREL_IPC_NAMESPACE";

// "/" + namespace + name; empty when the result is not a valid object name
// (a namespace with a "/" in it, or one that makes the name too long).
std::string IpcName(const char* name);
// Removes the named object; true when it existed.
bool UnlinkNamed(const char* name);

// Milliseconds of a monotonic clock (wraps like a 32-bit tick count).
std::uint32_t TickMs();
void SleepMs(std::uint32_t ms);

enum class WaitResult {
    Ok,         // signalled, or the mutex was entered
    Abandoned,  // the mutex was entered, but its last holder died holding it
    TimedOut,
    Failed,
};

// Waits of this long or longer have no limit.
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() { Close(); }

    // Creator: a fresh zero-filled object of `size` bytes.
    bool Create(const char* name, std::size_t size);
    // Opener: maps the whole object; fails unless it exists and holds at
    // least `size` bytes.
    bool Open(const char* name, std::size_t size);
    // Unmaps; the creator also removes the name.
    void Close();

    bool IsOpen() const { return m_data != nullptr; }
    void* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
    std::string m_name;
    bool m_created = false;
};

// A robust, recursive, process-shared mutex: when its holder dies, the next
// locker gets it with WaitResult::Abandoned.
class NamedMutex {
public:
    NamedMutex() = default;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex() { Close(); }

    bool Create(const char* name);
    bool Open(const char* name);
    // Opens the object or, when there is none, creates it (the environment's
    // own objects, which several of its processes may share).
    bool CreateOrOpen(const char* name);
    void Close();
    bool IsOpen() const { return m_state != nullptr; }

    // Enters within `ms` milliseconds (kWaitForever: no limit).
    WaitResult Lock(std::uint32_t ms);
    void Unlock();

private:
    struct State;
    State* m_state = nullptr;
    std::string m_name;
    bool m_created = false;
};

// A flag that waiters sleep on, with manual or automatic reset.  An automatic
// event lets one waiter through per Set and clears itself doing so.
class NamedEvent {
public:
    NamedEvent() = default;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    ~NamedEvent() { Close(); }

    bool Create(const char* name, bool manualReset, bool initiallySet);
    bool Open(const char* name);
    bool CreateOrOpen(const char* name, bool manualReset, bool initiallySet);
    void Close();
    bool IsOpen() const { return m_state != nullptr; }

    bool Set();
    bool Reset();
    // Ok when the event was (or became) set within `ms` milliseconds.
    WaitResult Wait(std::uint32_t ms);

private:
    struct State;
    State* m_state = nullptr;
    std::string m_name;
    bool m_created = false;
};

// Sole ownership of a name: the creator of the link's objects holds it
// while it serves, so that a second creator is refused instead of silently
// replacing the objects under the first one.  The kernel lets go of the lock
// when its holder dies, so a killed holder never blocks the next one.
class NamedLock {
public:
    NamedLock() = default;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock() { Release(); }

    // True when the name is now held by this object.  False with
    // *holder set to the process that holds it (0 when that cannot be
    // read), or with *holder = -1 when the name cannot be made at all.
    bool TryAcquire(const char* name, long* holder);
    // Removes the name and lets go of it.
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_name;
};

// A serial device in raw mode, 8 data bits, no parity, one stop bit, no flow
// control.  The port is held exclusively while open.
class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() { Close(); }

    bool Open(const char* device);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Applies the line settings at `baud`, one of the link's speeds (kSclSpeeds).
    bool SetLine(std::uint32_t baud);
    // Characters waiting in the input queue, -1 on failure.
    int InputCount();
    // Reads one waiting character; false when none could be read.
    bool ReadChar(char& c);
    bool Write(const char* data, std::size_t length);
    // Discards everything waiting in the input queue.
    void PurgeInput();

private:
    int m_fd = -1;
};

}  // namespace kshost
