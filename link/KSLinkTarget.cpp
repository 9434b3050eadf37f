/*
 * Carries text frames to and from the environment either through a named shared block with two
 * events and two mutexes, or through a serial descriptor handed in by AttachSerial. A non-null
 * m_block selects the shared path in ReadFrame and SendRaw, otherwise m_fd is used. Incoming bytes
 * are collected in m_pending and split into frames at carriage returns, so bytes after one frame
 * wait for the next call.
 */
#include "link/KSLinkTarget.h"

#include "link/KSSclFrame.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using kshost::WaitResult;

namespace {

// Abandoned still means the caller now holds the mutex, since Lock made it consistent, so it must
// be unlocked like Ok.
bool Entered(WaitResult r) { return r == WaitResult::Ok || r == WaitResult::Abandoned; }

// A holder that keeps a mutex longer than this makes the read or send fail instead of blocking.
constexpr std::uint32_t kMutexLimitMs = 1000;

}  // namespace

bool TargetLink::CreateShm()
{
    Close();
    // Each Create replaces any earlier object of the name; on any failure Close undoes the ones
    // already made. Both events are auto-reset and start unset.
    if (!m_mapping.Create(kShMemName, sizeof(KSD_ShMemConn)) ||
        !m_fromEvent.Create(kFromEventName, false, false) || !m_toEvent.Create(kToEventName, false, false) ||
        !m_fromMutex.Create(kFromMutexName) || !m_toMutex.Create(kToMutexName)) {
        Close();
        return false;
    }
    m_block = static_cast<KSD_ShMemConn*>(m_mapping.Data());
    return true;
}

void TargetLink::AttachSerial(int fd)
{
    // Close only forgets m_fd without closing it, so the descriptor stays the caller's.
    Close();
    m_fd = fd;
}

void TargetLink::Close()
{
    m_block = nullptr;
    m_mapping.Close();
    m_fromEvent.Close();
    m_toEvent.Close();
    m_fromMutex.Close();
    m_toMutex.Close();
    m_fd = -1;
    m_pending.clear();
}

bool TargetLink::TakeShmFrame(std::string& frame)
{
    if (!Entered(m_fromMutex.Lock(kMutexLimitMs)))
        return false;
    // An out-of-range count is read as empty, yet the count is still reset to 0 below.
    int count = m_block->outCount;
    if (count < 0 || count > static_cast<int>(kShMemHalfSize))
        count = 0;  // nothing trustworthy there
    m_pending.append(m_block->out, static_cast<std::size_t>(count));
    m_block->outCount = 0;
    m_fromMutex.Unlock();
    // Runs even when nothing new arrived, so frames already buffered are still handed out.
    return TakeBufferedFrame(frame);
}

// Frames end at a carriage return; line ends in front of a frame are skipped.
bool TargetLink::TakeBufferedFrame(std::string& frame)
{
    std::size_t start = 0;
    // Example: pending "\n\rAB\rC" gives start 2 and cr 4, so the frame is "AB" and "C" stays.
    while (start < m_pending.size() && (m_pending[start] == '\r' || m_pending[start] == '\n'))
        ++start;
    const std::size_t cr = m_pending.find('\r', start);
    if (cr == std::string::npos) {
        m_pending.erase(0, start);
        // No frame is this long: hand over its start, so that the sender
        // hears of the overrun, and drop the rest instead of collecting it.
        if (m_pending.size() > 2 * scl::kFrameBufferSize) {
            frame.assign(m_pending, 0, scl::kFrameBufferSize + 1);
            m_pending.clear();
            return true;
        }
        return false;
    }
    frame.assign(m_pending, start, cr - start);
    m_pending.erase(0, cr + 1);
    return true;
}

bool TargetLink::ReadFrame(std::string& frame, std::uint32_t timeoutMs)
{
    const std::uint32_t start = kshost::TickMs();
    for (;;) {
        // Trying before each wait picks up data that arrived during the previous wait.
        if (m_block != nullptr ? TakeShmFrame(frame) : TakeBufferedFrame(frame))
            return true;
        std::uint32_t rest = kshost::kWaitForever;
        if (timeoutMs != kshost::kWaitForever) {
            const std::uint32_t elapsed = kshost::TickMs() - start;
            if (elapsed >= timeoutMs)
                return false;
            rest = timeoutMs - elapsed;
        }
        if (m_block != nullptr) {
            // Ok and TimedOut both loop back; the elapsed check above ends the call.
            const WaitResult w = m_fromEvent.Wait(rest);
            if (w == WaitResult::Failed)
                return false;
        } else if (m_fd >= 0) {
            pollfd p{m_fd, POLLIN, 0};
            const int n = ::poll(&p, 1, rest == kshost::kWaitForever ? -1 : static_cast<int>(rest));
            if (n < 0 && errno != EINTR)
                return false;
            if (n > 0) {
                // Ready without POLLIN means only hang-up or error flags were reported.
                if ((p.revents & POLLIN) == 0)
                    return false;  // the other end went away
                char buf[256];
                const ssize_t got = ::read(m_fd, buf, sizeof buf);
                // A read of 0 is end of file and fails; EINTR and EAGAIN just loop.
                if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN)))
                    return false;
                if (got > 0)
                    m_pending.append(buf, static_cast<std::size_t>(got));
            }
        } else {
            return false;
        }
    }
}

bool TargetLink::SendRaw(const std::string& chars)
{
    if (m_block != nullptr) {
        if (!Entered(m_toMutex.Lock(kMutexLimitMs)))
            return false;
        int count = m_block->inCount;
        if (count < 0 || count > static_cast<int>(kShMemHalfSize))
            count = 0;
        // All or nothing: a frame that does not fit writes nothing and returns false, though the
        // event is still set.
        const bool fits = static_cast<std::size_t>(count) + chars.size() <= kShMemHalfSize;
        if (fits) {
            std::memcpy(m_block->in + count, chars.data(), chars.size());
            m_block->inCount = static_cast<std::int16_t>(count + static_cast<int>(chars.size()));
        }
        m_toMutex.Unlock();
        // Set comes after Unlock so a woken reader finds the bytes already in place.
        m_toEvent.Set();
        return fits;
    }
    if (m_fd < 0)
        return false;
    std::size_t done = 0;
    while (done < chars.size()) {
        const ssize_t n = ::write(m_fd, chars.data() + done, chars.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The line is full: the environment reads nothing any more.
            pollfd p{m_fd, POLLOUT, 0};
            // Waits at most one second for room before giving up.
            if (::poll(&p, 1, 1000) <= 0)
                return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// The trailing LF is skipped by the reader as a line end in front of the next frame.
bool TargetLink::SendFrame(const std::string& frame) { return SendRaw(frame + "\r\n"); }
