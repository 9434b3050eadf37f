// The remote procedure call link to the target: the one connection, its two
// transports (a serial port to an instrument, or the simulator's named shared
// memory) and the calls on top of them.
//
// A call sends a request frame with the next transaction number and waits
// for the reply that carries the same number; the target's own requests
// (notifications) that arrive meanwhile are parked for GetNotify, and replies
// that GetNotify reads are parked for the call that waits for them.  Every
// function returns a 16-bit code: 0, a code of the link (10015 to 10027),
// 4 for a failed wait, or the code that the target sent.
//
// One thread at a time uses a connection; the named receive mutex
// KSDC_RCV_MUTEX keeps receivers of several processes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/KSHost.h"
#include "link/KSPorts.h"
#include "link/KSSclFrame.h"

// ---- the simulator's shared memory block and named objects

// Frames of each direction, back to back with their terminators.
struct KSD_ShMemConn {
    std::int16_t outCount;  // environment to simulator
    char out[1024];
    std::int16_t inCount;   // simulator to environment
    char in[1024];
};
static_assert(sizeof(KSD_ShMemConn) == 2052, "the block is shared with the simulator");

inline constexpr std::size_t kShMemHalfSize = 1024;
// The outgoing half never holds more than this (frames and terminators).
inline constexpr std::size_t kShMemSendLimit = 549;

inline constexpr const char* kShMemName = "KSD_ShMem_Conn";
// Held by the simulator that owns the objects of the link while it serves.
inline constexpr const char* kSimulatorLockName = "KSD_SIMULATOR";
// Both events reset automatically when a waiter is let through.
inline constexpr const char* kFromEventName = "KSD_FROM_EVENT";
inline constexpr const char* kToEventName = "KSD_TO_EVENT";
inline constexpr const char* kFromMutexName = "KSD_FROM_MUTEX";
inline constexpr const char* kToMutexName = "KSD_TO_MUTEX";
// The environment's own objects.
inline constexpr const char* kRcvMutexName = "KSDC_RCV_MUTEX";
inline constexpr const char* kNotifyEventName = "KSD_NOTIFY";
// Held by the one environment connected to the simulator: the block has
// room for one conversation, so a second environment must not write into
// it (not even its handshake) while the first is connected.
inline constexpr const char* kClientLockName = "KSDC_CLIENT";

// ---- receive queues: a ring of three frames; a full queue loses its oldest

class SclFrameQueue {
public:
    static constexpr int kEntries = 3;
    static constexpr std::size_t kFrameSize = 1024;

    // An empty frame is not queued; a longer one is cut to 1024 characters.
    void Push(const char* frame, std::size_t length);
    // Copies the oldest frame out (at most capacity - 1 characters and a
    // NUL) and removes it; 0 when the queue is empty.
    std::size_t Pop(char* buffer, std::size_t capacity);
    void Clear() { m_count = m_write = m_read = 0; }
    std::uint16_t Count() const { return m_count; }

private:
    std::uint16_t m_count = 0, m_write = 0, m_read = 0;
    struct Entry {
        std::uint16_t length;
        char text[kFrameSize];
    } m_entries[kEntries]{};
};

struct SclStatistics {
    std::uint32_t NrRPCs = 0;
    std::uint32_t NrReplyTimeOuts = 0;
    std::uint32_t NrRPCErrs = 0;
    std::uint32_t NrFromMutexTimeOuts = 0;
    std::uint32_t NrToMutexTimeOuts = 0;
    std::uint32_t NrRcvReplyMutexTOut = 0;
    std::uint32_t NrRcvReplyQueOvFlow = 0;
    std::uint32_t NrRcvRequeQueOvflow = 0;
    std::uint32_t NrMissedNotifies = 0;
    std::uint32_t TimeMin = 0;
    std::uint32_t TimeSum = 0;
    std::uint32_t TimeMax = 0;
    std::uint32_t SumDataSend = 0;
    std::uint32_t SumDataReceived = 0;
};

// Called with the milliseconds waited so far; false abandons the wait.
using SclAbortCallback = std::function<bool(std::uint32_t elapsedMs)>;

// The environment's link indicators (sending, receiving, connected).
struct SclIndicators {
    std::function<void(bool)> sending;
    std::function<void(bool)> receiving;
    std::function<void(bool)> connected;
};

class SclConnection {
public:
    static constexpr std::uint32_t kDefaultTimeOut = 810;
    static constexpr std::uint32_t kDefaultAbortInterval = 500;
    static constexpr std::uint32_t kForever = 0xFFFFFFFFu;

    SclConnection();
    ~SclConnection();
    SclConnection(const SclConnection&) = delete;
    SclConnection& operator=(const SclConnection&) = delete;

    // The environment's one connection.
    static SclConnection& Instance();

    // ---- calls
    // "ORVSim" (any letter case) opens the simulator link, any other name a
    // serial device; `speedIndex` (0 to 4) is the speed to try first and
    // returns the one that worked.
    std::uint16_t OpenConnection(const char* portName, int& speedIndex);
    std::uint16_t CloseConnection();
    // `length` is the parameter block's length on entry and the number of
    // result bytes on return (0 on failure, -1 after a checksum error).
    // `result` holds at least 549 bytes and is NUL-terminated.
    std::uint16_t CallProcedure(std::uint8_t procedure, const std::uint8_t* params, std::int16_t& length,
                                std::uint8_t* result);
    // One notification: its kind, its data (at least 549 bytes of buffer).
    std::uint16_t GetNotify(std::uint8_t& kind, std::int16_t& length, std::uint8_t* buffer);
    // An empty callback stands for one that never abandons.
    void SetReplyTimeout(std::uint32_t ms, SclAbortCallback abort = {});
    // How often a long wait asks the abort callback (at least 1 ms).
    void SetAbortInterval(std::uint32_t ms) { m_abortInterval = ms > 0 ? ms : 1; }

    // ---- transports
    std::uint16_t OpenSimulatorLink();
    std::uint16_t CloseSimulatorLink();
    std::uint16_t OpenSerialPort(const char* device, int& speedIndex);
    std::uint16_t CloseSerialPort();
    void Flush();
    std::uint16_t SendRequest(const char* frame, int length);
    std::uint16_t ReceiveReply(char* buffer, std::size_t capacity, int& length);
    std::uint16_t ReceiveRequest(char* buffer, std::size_t capacity, int& length);
    // One frame without its terminator, NUL-terminated; `timeoutMs` may be
    // kForever.
    std::uint16_t ReadFrame(char* buffer, int& length, std::size_t capacity, std::uint32_t timeoutMs);
    // 0, 10027 on time-out, 4 on any other failure.
    std::uint16_t EnterReceiveMutex(std::uint32_t ms);
    void LeaveReceiveMutex();

    // ---- state
    const SclStatistics& Statistics() const { return m_stats; }
    // The lines that CloseConnection writes on the statistics channel.
    std::vector<std::string> StatisticsBlock() const;
    bool IsConnected() const { return m_connected; }
    bool IsSimulator() const { return m_simulator; }
    // The process that held the simulator when the last open was refused
    // because another environment is connected to it (0 when unknown), or
    // -1 when the last open was not refused for that.
    long SimulatorHolder() const { return m_simulatorHolder; }
    int SpeedIndex() const { return m_speedIndex; }
    std::uint8_t HeaderByte() const { return m_header; }
    std::uint32_t TimeOut() const { return m_timeOut; }
    bool BinaryRequests() const { return m_binaryRequest; }
    void SetBinaryRequests(bool on) { m_binaryRequest = on; }
    void SetIndicators(SclIndicators indicators) { m_indicators = std::move(indicators); }
    // Switches the two trace channels.
    void SetTrace(bool scl, bool statistics);

private:
    // What both transports set up alike when they open: the frame
    // terminator first, then (once the port or the block is there) the
    // receive lock and the notify event that every connection shares.
    void BeginOpen();
    void OpenSharedObjects();
    std::uint16_t TrySpeed(int index);
    std::uint16_t HandshakeLoop();
    std::uint16_t ReadFrameShm(char* buffer, int& length, std::size_t capacity, std::uint32_t timeoutMs);
    std::uint16_t ReadFrameSerial(char* buffer, int& length, std::size_t capacity, std::uint32_t timeoutMs);
    // Takes one frame from the incoming half; see ReadFrameShm.
    std::uint16_t TakeIncoming(char* buffer, int& length, std::size_t capacity, bool onlyComplete);
    std::uint16_t ReadSerialChars(char* buffer, int& length, std::size_t capacity, std::uint32_t deadline,
                                  std::uint32_t start);
    void SetConnectedIndicator();
    void BlinkReceiving();
    bool Abort(std::uint32_t elapsed) const { return m_abort ? m_abort(elapsed) : true; }

    SclStatistics m_stats;

    kshost::NamedEvent m_notifyEvent;
    kshost::NamedLock m_clientLock;
    long m_simulatorHolder = -1;
    kshost::SharedMemory m_mapping;
    kshost::NamedEvent m_fromEvent, m_toEvent;
    kshost::NamedMutex m_fromMutex, m_toMutex;
    KSD_ShMemConn* m_block = nullptr;
    std::uint32_t m_charDelay = 1;
    int m_speedIndex = 0;
    kshost::SerialPort m_port;

    std::uint8_t m_header = 1;
    std::uint8_t m_lastNotifyHeader = 0;
    std::uint16_t m_termLength = 2;
    char m_terminator[4] = "\r\n";
    bool m_simulator = false;
    bool m_connected = false;
    bool m_binaryRequest = true;
    bool m_binaryReceive = false;
    std::uint32_t m_timeOut = kDefaultTimeOut;
    SclAbortCallback m_abort;
    std::uint32_t m_abortInterval = kDefaultAbortInterval;
    kshost::NamedMutex m_rcvMutex;
    SclFrameQueue m_replyQueue, m_requestQueue;
    char m_frame[scl::kFrameBufferSize + 1]{};

    unsigned char m_traceScl = 0;
    unsigned char m_traceStats = 0;
    SclIndicators m_indicators;
};
