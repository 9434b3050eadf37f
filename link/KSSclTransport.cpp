// The two transports of the connection: opening with the handshake, the
// serial speed negotiation, sending and reading one frame, and the receive
// queues that let replies and the target's requests arrive in any order.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "util/KSReturnCodes.h"
#include "link/KSScl.h"
#include "trace/KSTrace.h"

using kshost::WaitResult;

namespace {

// The largest signed 32-bit value; ReadFrame clamps every time-out to it, kForever included.
constexpr std::uint32_t kMaxTimeOutMs = 2147483647u;
// A peer that keeps answering with other frames would hold an open in its
// handshake loop for ever; it gives up after this long.
constexpr std::uint32_t kHandshakeLimitMs = 2000;
constexpr std::size_t kHandshakeBuffer = 80;
constexpr char kHandshakeFrame[] = "~0000";

// Only the exact three characters >00 answer the handshake.
bool IsHandshakeReply(const char* frame, int length)
{
    return length == 3 && frame[0] == '>' && frame[1] == '0' && frame[2] == '0';
}

// An abandoned wait is treated as having entered the lock, like Ok.
bool Entered(WaitResult r) { return r == WaitResult::Ok || r == WaitResult::Abandoned; }

}  // namespace

bool IsSimulatorPort(const char* portName)
{
    // The port name is compared with kSimulatorPortName ignoring case; null never names the
    // simulator.
    return portName != nullptr && ::strcasecmp(portName, kSimulatorPortName) == 0;
}

// ---- receive queues

void SclFrameQueue::Push(const char* frame, std::size_t length)
{
    // Empty frames are dropped and long ones are cut to kFrameSize. When all kEntries slots are
    // full, the oldest entry is overwritten and m_read moves past it, so the count stays at
    // kEntries.
    if (length == 0)
        return;
    length = std::min(length, kFrameSize);
    Entry& e = m_entries[m_write];
    std::memcpy(e.text, frame, length);
    e.length = static_cast<std::uint16_t>(length);
    m_write = static_cast<std::uint16_t>((m_write + 1) % kEntries);
    if (m_count == kEntries)
        m_read = static_cast<std::uint16_t>((m_read + 1) % kEntries);
    else
        ++m_count;
}

std::size_t SclFrameQueue::Pop(char* buffer, std::size_t capacity)
{
    if (capacity == 0)
        return 0;
    // An empty queue leaves an empty string and returns 0.
    buffer[0] = '\0';
    if (m_count == 0)
        return 0;
    const Entry& e = m_entries[m_read];
    // One character is kept for the terminating NUL. The rest of a longer entry is lost, since the
    // entry is removed either way.
    const std::size_t n = std::min<std::size_t>(e.length, capacity - 1);
    std::memcpy(buffer, e.text, n);
    buffer[n] = '\0';
    m_read = static_cast<std::uint16_t>((m_read + 1) % kEntries);
    --m_count;
    return n;
}

// ---- indicators and receive mutex

void SclConnection::SetConnectedIndicator()
{
    if (m_indicators.connected)
        m_indicators.connected(m_connected);
}

void SclConnection::BlinkReceiving()
{
    if (m_indicators.receiving) {
        // The indicator is switched on and straight off again, giving one blink per call.
        m_indicators.receiving(true);
        m_indicators.receiving(false);
    }
}

std::uint16_t SclConnection::EnterReceiveMutex(std::uint32_t ms)
{
    // Ok and Abandoned count as entered; a time-out gives KSD_BAS_KSDC_RCV_LOCK_ERR, and any other
    // result gives RC_FATAL.
    switch (m_rcvMutex.Lock(ms)) {
    case WaitResult::Ok:
    case WaitResult::Abandoned:
        return 0;
    case WaitResult::TimedOut:
        return KSD_BAS_KSDC_RCV_LOCK_ERR;
    default:
        return RC_FATAL;
    }
}

void SclConnection::LeaveReceiveMutex() { m_rcvMutex.Unlock(); }

// ---- opening and closing

std::uint16_t SclConnection::HandshakeLoop()
{
    // Sends the handshake frame, then polls every 10 ms through ReceiveReply, so requests that
    // arrive meanwhile go to the request queue. Other frames, overruns and a busy receive mutex
    // keep it polling. A failed send, any other receive error, or the time limit gives
    // BAS_COM_NOCONN_ERR.
    std::uint16_t result = BAS_COM_NOCONN_ERR;
    if (SendRequest(kHandshakeFrame, static_cast<int>(std::strlen(kHandshakeFrame))) != 0)
        return result;
    const std::uint32_t start = kshost::TickMs();
    for (;;) {
        kshost::SleepMs(10);
        char reply[kHandshakeBuffer];
        int length = 0;
        std::uint16_t rc;
        if (EnterReceiveMutex(300) != 0) {
            if (m_traceScl) {
                TestPt tp;
                tp << "Failed to enter OpenConnection-ReceiveReply";
            }
            rc = KSD_BAS_KSDC_RCV_LOCK_ERR;
        } else {
            rc = ReceiveReply(reply, sizeof reply, length);
            LeaveReceiveMutex();
            if (rc == 0 && IsHandshakeReply(reply, length))
                return 0;
            if (rc != 0 && rc != BAS_COM_BUF_OVERRUN_ERR)
                return result;  // nothing at all came
        }
        if (kshost::TickMs() - start > kHandshakeLimitMs)
            return result;
    }
}

void SclConnection::BeginOpen()
{
    // Copying three bytes takes the NUL too; m_termLength counts only the carriage return and the
    // line feed.
    std::memcpy(m_terminator, "\r\n", 3);
    m_termLength = 2;
}

void SclConnection::OpenSharedObjects()
{
    m_rcvMutex.CreateOrOpen(kRcvMutexName);
    m_notifyEvent.CreateOrOpen(kNotifyEventName, false, false);
}

std::uint16_t SclConnection::OpenSimulatorLink()
{
    // The order is: close any serial port, hold the client lock, map the shared block and open its
    // events and mutexes, then flush and run the handshake.
    BeginOpen();
    if (m_port.IsOpen())
        CloseSerialPort();
    m_simulator = true;
    std::uint16_t result = BAS_COM_NOCONN_ERR;
    m_simulatorHolder = -1;
    // The client lock is taken only once. When another holder has it, the holder that TryAcquire
    // reports is kept in m_simulatorHolder (-1 when it reports none), and the open fails.
    if (!m_clientLock.IsHeld()) {
        long holder = -1;
        if (!m_clientLock.TryAcquire(kClientLockName, &holder)) {
            m_simulatorHolder = holder < 0 ? -1 : holder;
            SetConnectedIndicator();
            return result;
        }
    }
    if (!m_mapping.IsOpen()) {
        if (m_mapping.Open(kShMemName, sizeof(KSD_ShMemConn)))
            m_block = static_cast<KSD_ShMemConn*>(m_mapping.Data());
        m_fromEvent.Open(kFromEventName);
        m_toEvent.Open(kToEventName);
        m_fromMutex.Open(kFromMutexName);
        m_toMutex.Open(kToMutexName);
        OpenSharedObjects();
    }
    // All six named objects and the mapped block must be present before the handshake is tried.
    if (m_block != nullptr && m_fromEvent.IsOpen() && m_toEvent.IsOpen() && m_fromMutex.IsOpen() &&
        m_toMutex.IsOpen() && m_rcvMutex.IsOpen() && m_notifyEvent.IsOpen()) {
        Flush();
        result = HandshakeLoop();
        m_connected = result == 0;
    }
    // Any failure tears everything down, including the client lock.
    if (result != 0)
        CloseSimulatorLink();
    // After a teardown this returns at once; after success it drops any frame still waiting.
    Flush();
    SetConnectedIndicator();
    return result;
}

std::uint16_t SclConnection::CloseSimulatorLink()
{
    // Flushing comes first, while the block is still mapped. m_block is cleared before the mapping
    // closes, so it never points at unmapped memory.
    Flush();
    m_connected = false;
    m_rcvMutex.Close();
    m_fromMutex.Close();
    m_toMutex.Close();
    m_fromEvent.Close();
    m_toEvent.Close();
    m_notifyEvent.Close();
    m_block = nullptr;
    m_mapping.Close();
    m_clientLock.Release();
    SetConnectedIndicator();
    return 0;
}

std::uint16_t SclConnection::TrySpeed(int index)
{
    // An index outside the speed table gives RC_IVPARAM; a line setting that the port refuses
    // gives RC_IVRESULT.
    if (index < 0 || index >= kSclSpeedCount)
        return RC_IVPARAM;
    if (!m_port.SetLine(kSclSpeeds[index].baud))
        return RC_IVRESULT;
    // m_speedIndex and m_charDelay take the new speed before the handshake, whether it succeeds or
    // not.
    m_speedIndex = index;
    m_charDelay = kSclSpeeds[index].charDelayMs;
    Flush();
    std::uint16_t result = BAS_COM_NOCONN_ERR;
    const char nul = '\0';
    // A single NUL character, sent with its terminator, goes ahead of the handshake at each speed.
    if (SendRequest(&nul, 1) == 0)
        result = HandshakeLoop();
    Flush();
    return result;
}

std::uint16_t SclConnection::OpenSerialPort(const char* device, int& speedIndex)
{
    // Arguments are checked before anything is closed, so a bad call leaves an open link as it is.
    if (speedIndex < 0 || speedIndex >= kSclSpeedCount || device == nullptr || *device == '\0')
        return RC_IVPARAM;
    BeginOpen();
    if (m_mapping.IsOpen())
        CloseSimulatorLink();
    m_simulator = false;
    if (m_port.IsOpen())
        CloseSerialPort();
    if (!m_port.Open(device))
        return BAS_COM_NOCONN_ERR;
    OpenSharedObjects();
    Flush();

    // The requested speed, then the last that worked, then the slower ones
    // in turn; 38400 only when asked for or known to work.
    const int lastWorked = m_speedIndex;
    std::uint16_t rc = TrySpeed(speedIndex);
    if (rc != 0 && lastWorked != speedIndex) {
        rc = TrySpeed(lastWorked);
        if (rc == 0)
            speedIndex = lastWorked;
    }
    // The loop starts at index 1 whatever was tried before. A request for 3 with a last-worked
    // index of 0, both failing, goes on with 1, 2, 3 and up. speedIndex reports the index last
    // tried, which is the highest one when the loop runs out.
    for (int index = 1; rc != 0 && index < kSclSpeedCount; ++index) {
        speedIndex = index;
        rc = TrySpeed(index);
    }
    m_connected = rc == 0;
    SetConnectedIndicator();
    // A failed open closes the port together with the receive mutex and the notify event.
    if (!m_connected) {
        m_port.Close();
        m_rcvMutex.Close();
        m_notifyEvent.Close();
        return BAS_COM_NOCONN_ERR;
    }
    return 0;
}

std::uint16_t SclConnection::CloseSerialPort()
{
    Flush();
    m_port.Close();
    m_rcvMutex.Close();
    m_notifyEvent.Close();
    m_connected = false;
    SetConnectedIndicator();
    return 0;
}

void SclConnection::Flush()
{
    // Also while opening, so that the handshake never meets a stale frame.
    if (!m_connected && m_block == nullptr && !m_port.IsOpen())
        return;
    m_replyQueue.Clear();
    m_requestQueue.Clear();
    if (m_block != nullptr) {
        // Each half is cleared under its own mutex, waiting up to 1 s. A half whose mutex cannot
        // be entered is left as it is.
        if (Entered(m_fromMutex.Lock(1000))) {
            m_block->outCount = 0;
            m_block->out[0] = '\0';
            m_fromMutex.Unlock();
        }
        if (Entered(m_toMutex.Lock(1000))) {
            m_block->inCount = 0;
            m_block->in[0] = '\0';
            m_toMutex.Unlock();
        }
    } else if (m_port.IsOpen()) {
        // On the serial line, only pending input is dropped.
        m_port.PurgeInput();
    }
}

// ---- sending

std::uint16_t SclConnection::SendRequest(const char* frame, int length)
{
    // An empty frame sends nothing and succeeds.
    if (length <= 0)
        return 0;
    if (m_indicators.sending)
        m_indicators.sending(true);
    std::uint16_t rc = 0;
    if (m_block != nullptr) {
        // Only a 10 ms wait for the outgoing half's mutex; a time-out counts in
        // NrFromMutexTimeOuts.
        const WaitResult w = m_fromMutex.Lock(10);
        if (Entered(w)) {
            int count = m_block->outCount;
            if (count < 0 || count > static_cast<int>(kShMemHalfSize)) {
                // Not a count this side or a sound simulator ever writes:
                // the half's contents mean nothing, so it starts afresh.
                m_block->outCount = 0;
                rc = BAS_COM_SEND_ERR;
            } else if (count + m_termLength > static_cast<int>(kShMemSendLimit)) {
                // Not even the terminator fits: nothing is written.
                rc = BAS_COM_BUF_OVERRUN_ERR;
            } else {
                int n = length;
                // A frame that does not fit whole is cut so that it and the terminator end exactly
                // at kShMemSendLimit. With count 10 and a terminator of 2, n is kShMemSendLimit -
                // 12.
                if (count + length + m_termLength > static_cast<int>(kShMemSendLimit)) {
                    n = static_cast<int>(kShMemSendLimit) - (count + m_termLength);
                    rc = BAS_COM_BUF_OVERRUN_ERR;
                }
                std::memcpy(m_block->out + count, frame, static_cast<std::size_t>(n));
                std::memcpy(m_block->out + count + n, m_terminator, m_termLength);
                m_block->outCount = static_cast<std::int16_t>(count + n + m_termLength);
            }
            m_fromMutex.Unlock();
            // The event is set after every entered lock, including the error branches.
            m_fromEvent.Set();
        } else if (w == WaitResult::TimedOut) {
            rc = BAS_COM_SEND_ERR;
            ++m_stats.NrFromMutexTimeOuts;
        } else {
            rc = RC_FATAL;
        }
    } else if (m_port.IsOpen()) {
        // On the serial line the frame is written, then the terminator; if either write fails the
        // result is BAS_COM_SEND_ERR.
        if (!m_port.Write(frame, static_cast<std::size_t>(length)) || !m_port.Write(m_terminator, m_termLength))
            rc = BAS_COM_SEND_ERR;
    } else {
        rc = BAS_COM_NOCONN_ERR;
    }
    if (m_traceScl) {
        TestPt tp;
        tp << "SendRequest: \"" << scl::TraceForm(frame, static_cast<std::size_t>(length)) << "\"";
        if (rc != 0)
            tp << " - returned: " << RcName(rc);
    }
    if (m_indicators.sending)
        m_indicators.sending(false);
    return rc;
}

// ---- reading one frame

std::uint16_t SclConnection::ReadFrame(char* buffer, int& length, std::size_t capacity, std::uint32_t timeoutMs)
{
    length = 0;
    if (capacity == 0)
        return BAS_COM_BUF_OVERRUN_ERR;
    buffer[0] = '\0';
    if (timeoutMs == kForever || timeoutMs > kMaxTimeOutMs)
        timeoutMs = kMaxTimeOutMs;
    // The shared block takes precedence whenever it is mapped.
    if (m_block != nullptr)
        return ReadFrameShm(buffer, length, capacity, timeoutMs);
    if (m_port.IsOpen())
        return ReadFrameSerial(buffer, length, capacity, timeoutMs);
    return BAS_COM_NOCONN_ERR;
}

// With `onlyComplete`, a frame whose terminator has not arrived yet stays
// where it is (10020); otherwise it is taken as it is and reported with
// 10020.  A frame longer than the buffer gives its first capacity - 1
// characters and 10021; the rest stays for the next read.
std::uint16_t SclConnection::TakeIncoming(char* buffer, int& length, std::size_t capacity, bool onlyComplete)
{
    length = 0;
    buffer[0] = '\0';
    const WaitResult w = m_toMutex.Lock(50);
    if (w == WaitResult::TimedOut) {
        ++m_stats.NrToMutexTimeOuts;
        return BAS_COM_TIME_OUT_ERR;
    }
    if (!Entered(w))
        return RC_FATAL;

    std::uint16_t rc;
    const int count = m_block->inCount;
    if (count < 0 || count > static_cast<int>(kShMemHalfSize)) {
        // A count no sound simulator writes: what the half holds is lost.
        m_block->inCount = 0;
        rc = BAS_COM_RCV_ERR;
    } else if (count == 0) {
        rc = BAS_COM_TIME_OUT_ERR;
    } else {
        const char* half = m_block->in;
        std::size_t pos = 0;
        const auto n = static_cast<std::size_t>(count);
        // Line ends in front of the frame are skipped.
        while (pos < n && (half[pos] == '\r' || half[pos] == '\n'))
            ++pos;
        std::size_t end = pos;
        // end stops at the first carriage return that is followed by a line feed; complete is true
        // only when such a pair lies inside the count.
        while (end + 1 < n && !(half[end] == '\r' && half[end + 1] == '\n'))
            ++end;
        const bool complete = end + 1 < n;
        const std::size_t frameLength = complete ? end - pos : n - pos;
        std::size_t take = frameLength;
        std::size_t consumed;
        // An overlong frame gives capacity - 1 characters; only those characters and the line ends
        // before them are removed.
        if (frameLength > capacity - 1) {
            take = capacity - 1;
            consumed = pos + take;
            rc = BAS_COM_BUF_OVERRUN_ERR;
        } else if (complete) {
            consumed = end + 2;
            rc = 0;
        } else if (onlyComplete && frameLength > 0) {
            take = 0;
            consumed = 0;
            rc = BAS_COM_TIME_OUT_ERR;
        } else {
            // When there is nothing but line ends, or when partial frames are allowed, everything
            // is taken and the half is emptied; with only line ends, length stays 0.
            consumed = n;
            rc = BAS_COM_TIME_OUT_ERR;
        }
        std::memcpy(buffer, half + pos, take);
        buffer[take] = '\0';
        length = static_cast<int>(take);
        if (consumed > 0) {
            // What is left is moved to the front of the half, and the count is lowered to match.
            std::memmove(m_block->in, half + consumed, n - consumed);
            m_block->inCount = static_cast<std::int16_t>(n - consumed);
        }
    }
    m_toMutex.Unlock();
    return rc;
}

std::uint16_t SclConnection::ReadFrameShm(char* buffer, int& length, std::size_t capacity, std::uint32_t timeoutMs)
{
    const std::uint32_t start = kshost::TickMs();
    // Long waits are cut into slices of m_abortInterval, with the abort callback asked between
    // them; shorter waits happen once.
    const bool sliced = timeoutMs > m_abortInterval;
    int emptyWakes = 0;
    for (;;) {
        // A frame that is there already is taken without waiting: the
        // simulator's one event may stand for several frames, and so an
        // event may come that a frame taken earlier has used up already.
        const std::uint16_t rc = TakeIncoming(buffer, length, capacity, true);
        // Anything but a time-out with nothing taken ends the read: a frame, an overrun or an
        // error.
        if (rc != BAS_COM_TIME_OUT_ERR || length > 0)
            return rc;
        // An event that stays set without frames must not make a busy loop.
        if (emptyWakes > 1)
            kshost::SleepMs(1);
        const std::uint32_t elapsed = kshost::TickMs() - start;
        if (elapsed >= timeoutMs)
            break;
        const std::uint32_t rest = timeoutMs - elapsed;
        const WaitResult w = m_toEvent.Wait(sliced ? std::min(rest, m_abortInterval) : rest);
        // A wake-up may find nothing, so the loop goes round again; emptyWakes counts these
        // wake-ups.
        if (w == WaitResult::Ok) {
            ++emptyWakes;
            continue;
        }
        if (w != WaitResult::TimedOut)
            break;
        if (sliced && !Abort(kshost::TickMs() - start))
            break;
        if (!sliced)
            break;
    }
    // A last take with partial frames allowed hands back whatever part of a frame has arrived.
    return TakeIncoming(buffer, length, capacity, false);
}

std::uint16_t SclConnection::ReadSerialChars(char* buffer, int& length, std::size_t capacity,
                                             std::uint32_t deadline, std::uint32_t start)
{
    // When no character is waiting, one character delay passes before the line is taken as silent.
    int count = m_port.InputCount();
    if (count == 0) {
        kshost::SleepMs(m_charDelay);
        count = m_port.InputCount();
    }
    while (count > 0) {
        char c;
        if (!m_port.ReadChar(c))
            return RC_FATAL;
        if (length == 0 && (c == '\r' || c == '\n')) {
            // Line ends between frames are skipped, but a peer that sends
            // nothing else must not hold the reader past its time-out.
            if (kshost::TickMs() - start > deadline)
                return BAS_COM_TIME_OUT_ERR;
        } else if (c == '\r') {
            // The carriage return ends the frame without being stored; the line feed after it is
            // skipped as a leading line end by the next read.
            return 0;
        } else {
            // One place is kept for the NUL that ReadFrameSerial adds.
            if (static_cast<std::size_t>(length) + 1 >= capacity)
                return BAS_COM_BUF_OVERRUN_ERR;
            buffer[length++] = c;
        }
        count = m_port.InputCount();
        if (count == 0) {
            kshost::SleepMs(m_charDelay);
            count = m_port.InputCount();
        }
    }
    // Running out of input is a time-out; the characters read so far stay in buffer and length for
    // the next call to extend.
    return count < 0 ? RC_FATAL : BAS_COM_TIME_OUT_ERR;
}

std::uint16_t SclConnection::ReadFrameSerial(char* buffer, int& length, std::size_t capacity,
                                             std::uint32_t timeoutMs)
{
    const std::uint32_t start = kshost::TickMs();
    std::uint32_t deadline = timeoutMs;
    std::uint32_t nextCheck = m_abortInterval;
    std::uint16_t rc = BAS_COM_TIME_OUT_ERR;
    // length carries over between passes, so each pass appends to the characters already read.
    while (kshost::TickMs() - start <= deadline) {
        const int before = length;
        rc = ReadSerialChars(buffer, length, capacity, deadline, start);
        if (rc == 0 || rc == BAS_COM_BUF_OVERRUN_ERR)
            break;
        if (rc != BAS_COM_TIME_OUT_ERR) {
            rc = RC_FATAL;
            break;
        }
        // Each pass that brought characters moves the deadline on by two character delays, for
        // example 10 ms with an m_charDelay of 5, unless that would pass kMaxTimeOutMs.
        if (length > before && deadline < kMaxTimeOutMs - 2 * m_charDelay)
            deadline += 2 * m_charDelay;
        const std::uint32_t elapsed = kshost::TickMs() - start;
        if (elapsed > nextCheck) {
            if (!Abort(elapsed))
                break;
            nextCheck += m_abortInterval;
        }
    }
    // length is below capacity on every path, so the NUL fits.
    buffer[length] = '\0';
    return rc;
}

// ---- receiving replies and requests

std::uint16_t SclConnection::ReceiveReply(char* buffer, std::size_t capacity, int& length)
{
    length = 0;
    std::uint16_t rc = 0;
    // Replies queued while ReceiveRequest was waiting are served first, without reading the line.
    if (m_replyQueue.Count() > 0) {
        length = static_cast<int>(m_replyQueue.Pop(buffer, capacity));
        if (m_traceScl) {
            TestPt tp;
            tp << "  Restore " << scl::TraceForm(buffer, static_cast<std::size_t>(length)) << " <- RcvReplyQue";
        }
    } else {
        const std::uint32_t start = kshost::TickMs();
        std::uint32_t nextCheck = m_abortInterval;
        for (;;) {
            rc = ReadFrame(buffer, length, capacity, m_timeOut);
            // Requests that turn up while a reply is awaited go to the request queue and set the
            // notify event, and the read goes on.
            if (rc != 0 || length == 0 || !scl::IsRequestLead(buffer[0]))
                break;
            // Overflow is counted before Push overwrites the oldest queued request.
            if (m_requestQueue.Count() == SclFrameQueue::kEntries)
                ++m_stats.NrRcvRequeQueOvflow;
            m_requestQueue.Push(buffer, static_cast<std::size_t>(length));
            m_notifyEvent.Set();
            if (m_traceScl) {
                TestPt tp;
                tp << "  Save " << scl::TraceForm(buffer, static_cast<std::size_t>(length)) << " -> RcvRequestQue ["
                   << m_requestQueue.Count() << "]";
            }
            // A flood of requests must not keep the caller from its time-out.
            const std::uint32_t elapsed = kshost::TickMs() - start;
            if (m_timeOut != kForever && elapsed > m_timeOut) {
                rc = BAS_COM_TIME_OUT_ERR;
                break;
            }
            if (elapsed > nextCheck) {
                if (!Abort(elapsed)) {
                    rc = BAS_COM_TIME_OUT_ERR;
                    break;
                }
                nextCheck += m_abortInterval;
            }
        }
        if (rc != 0) {
            length = 0;
            buffer[0] = '\0';
        }
    }
    if (rc == BAS_COM_TIME_OUT_ERR)
        ++m_stats.NrReplyTimeOuts;
    BlinkReceiving();
    return rc;
}

std::uint16_t SclConnection::ReceiveRequest(char* buffer, std::size_t capacity, int& length)
{
    length = 0;
    // Requests queued by ReceiveReply are served before the line is read.
    if (m_requestQueue.Count() > 0) {
        length = static_cast<int>(m_requestQueue.Pop(buffer, capacity));
        if (m_traceScl) {
            TestPt tp;
            tp << "ReceiveRequest: \n"
               << "  Restore " << scl::TraceForm(buffer, static_cast<std::size_t>(length)) << " <- RcvRequestQue\n";
        }
        BlinkReceiving();
        return 0;
    }
    constexpr std::uint32_t kRequestWaitMs = 10;
    const std::uint32_t start = kshost::TickMs();
    std::uint16_t rc;
    for (;;) {
        // Each read waits only 10 ms, since this is a poll.
        rc = ReadFrame(buffer, length, capacity, kRequestWaitMs);
        // Replies that arrive during the poll are queued for ReceiveReply.
        if (rc != 0 || length == 0 || !scl::IsReplyLead(buffer[0]))
            break;
        if (m_replyQueue.Count() == SclFrameQueue::kEntries)
            ++m_stats.NrRcvReplyQueOvFlow;
        m_replyQueue.Push(buffer, static_cast<std::size_t>(length));
        if (m_traceScl) {
            TestPt tp;
            tp << "  Save " << scl::TraceForm(buffer, static_cast<std::size_t>(length)) << " -> RcvReplyQue ["
               << m_replyQueue.Count() << "]";
        }
        // A flood of replies ends like a quiet line.
        if (kshost::TickMs() - start > 10 * kRequestWaitMs) {
            rc = BAS_COM_TIME_OUT_ERR;
            break;
        }
    }
    if (rc != 0) {
        length = 0;
        buffer[0] = '\0';
    }
    // Quiet polls, which end in the usual time-out, are not traced.
    if (m_traceScl && rc != BAS_COM_TIME_OUT_ERR) {
        TestPt tp;
        tp << "  RCVREQ: \"";
        if (length > 0 && scl::IsRequestLead(buffer[0]))
            tp << scl::TraceForm(buffer, static_cast<std::size_t>(length));
        else
            tp << "got too early reply: " << scl::HexForm(buffer, static_cast<std::size_t>(length));
        tp << "\"";
        if (rc != 0)
            tp << " - RC: " << RcName(rc);
    }
    if (rc == 0)
        BlinkReceiving();
    return rc;
}
