/*
 * Carries the instrument's serial line over a pseudo-terminal or a pair of files. OpenPty reads
 * and writes through one non-blocking master descriptor and keeps the raw slave open until
 * destruction. OpenFiles takes a regular input file and a truncated output file, either of which
 * may be left out. Reads gather bytes into buffer_ through Fill and ReadLineBy cuts lines from it;
 * bytes stay there between calls, so a paused read goes on where it stopped. Deadlines are
 * milliseconds of the monotonic clock, so a change of the wall clock moves none of them.
 */
#include "ksi/ksi_com.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ksi {

namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Clamped to 0 through 2^30 so that it fits poll's int time-out; a deadline already passed gives
// 0, which makes the callers stop waiting.
int Remaining(int64_t deadline) {
  int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : left > 1 << 30 ? 1 << 30 : static_cast<int>(left);
}

}  // namespace

// After OpenPty both descriptors are the same master, so it is closed only once.
ComPort::~ComPort() {
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0 && writeFd_ != readFd_) ::close(writeFd_);
  if (slaveFd_ >= 0) ::close(slaveFd_);
}

bool ComPort::OpenPty(std::string* farEnd, std::string* error) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return false;
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    ::close(master);
    return false;
  }
  // Raw on the far end: the partner's bytes arrive as sent, with no echo
  // and no line editing.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
    *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return false;
  }
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  readFd_ = writeFd_ = master;
  slaveFd_ = slave;
  *farEnd = name;
  return true;
}

// An empty name leaves that side at -1. file_ makes the end of the input file end a read at once
// (Fill gives Final) and makes Flush keep the buffer.
bool ComPort::OpenFiles(const std::string& in, const std::string& out, std::string* error) {
  if (!in.empty()) {
    readFd_ = ::open(in.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (readFd_ < 0 || ::fstat(readFd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = "--com-in " + in + (readFd_ < 0 ? std::string(": ") + std::strerror(errno) : " is no regular file");
      if (readFd_ >= 0) ::close(readFd_);
      readFd_ = -1;
      return false;
    }
    file_ = true;
  }
  if (!out.empty()) {
    writeFd_ = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (writeFd_ < 0) {
      *error = "--com-out " + out + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Partial writes continue from `done`; on EAGAIN it polls for room until the deadline. With only
// the read side open it gives Failed, not NotOpen.
ComPort::Status ComPort::Write(const std::string& data, int timeoutMs) {
  if (writeFd_ < 0) return IsOpen() ? Status::Failed : Status::NotOpen;
  const int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(writeFd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) return Status::TimedOut;  // a stop signal: give up the wait
    if (n < 0 && errno != EAGAIN) return Status::Failed;
    pollfd p{writeFd_, POLLOUT, 0};
    int left = Remaining(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0) return Status::TimedOut;
  }
  return Status::Ok;
}

// Reads one chunk. Got: bytes were appended. Waited: `until` passed with nothing. Final: nothing
// more can come (end of file, an error, a signal).
ComPort::FillResult ComPort::Fill(int64_t until) {
  for (;;) {
    char buf[4096];
    ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      return FillResult::Got;
    }
    if (file_ && n == 0) return FillResult::Final;
    // EAGAIN and EIO are not final: they fall through to the poll below.
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return FillResult::Final;
    if (n < 0 && errno == EINTR) return FillResult::Final;
    pollfd p{readFd_, POLLIN, 0};
    int left = Remaining(until);
    if (left == 0) return FillResult::Waited;
    int r = ::poll(&p, 1, left);
    if (r == 0) return FillResult::Waited;
    if (r < 0) return FillResult::Final;  // a stop signal
    if (p.revents & (POLLERR | POLLNVAL)) return FillResult::Final;
    if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) {
      // Nobody holds the far end: nothing can come before `until`.
      ::poll(nullptr, 0, Remaining(until));
      return FillResult::Waited;
    }
  }
}

int64_t ComPort::Now() { return NowMs(); }

// pauseAt equals the deadline, so this never gives Pending.
ComPort::Status ComPort::ReadLine(size_t maxLength, int timeoutMs, std::string* line) {
  const int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  return ReadLineBy(maxLength, deadline, deadline, line);
}

ComPort::Status ComPort::ReadLineBy(size_t maxLength, int64_t deadline, int64_t pauseAt, std::string* line) {
  line->clear();
  if (readFd_ < 0) return IsOpen() ? Status::TimedOut : Status::NotOpen;
  for (;;) {
    size_t nl = buffer_.find('\n');
    // A newline at index maxLength still counts, since it is not part of the line: with maxLength
    // 3, "ABC\r\nD" gives "ABC" and leaves "D".
    if (nl != std::string::npos && nl <= maxLength) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return Status::Ok;
    }
    // Without a newline in reach a full maxLength is handed out: "ABCDE" with 3 gives "ABC" and
    // keeps "DE".
    if (maxLength > 0 && buffer_.size() >= maxLength) {
      *line = buffer_.substr(0, maxLength);
      buffer_.erase(0, maxLength);
      return Status::Ok;
    }
    const bool pausing = pauseAt < deadline;
    const FillResult r = Fill(pausing ? pauseAt : deadline);
    if (r == FillResult::Got) continue;
    // A pause keeps what has come for the next call.
    if (r == FillResult::Waited && pausing && NowMs() < deadline) return Status::Pending;
    *line = buffer_.substr(0, maxLength);
    buffer_.erase(0, line->size());
    return Status::TimedOut;
  }
}

// Drops both the bytes buffered here and what the terminal still queues for reading.
void ComPort::Flush() {
  // A file holds the whole exchange in order: nothing in it is stale.
  if (file_ || readFd_ < 0) return;
  buffer_.clear();
  ::tcflush(readFd_, TCIFLUSH);
}

}  // namespace ksi
