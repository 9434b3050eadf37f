// The simulated instrument's serial interface, the one a program reaches
// through Send, Receive and COM_: either a pseudo-terminal whose far end a
// terminal program or a test opens, or a pair of files (one read from,
// one written to). Lines travel as bytes; every wait has its time-out.
#pragma once

#include <cstdint>
#include <string>

namespace ksi {

class ComPort {
 public:
  // Pending: ReadLineBy paused before its time-out ended.
  enum class Status { Ok, TimedOut, NotOpen, Failed, Pending };

  ComPort() = default;
  ~ComPort();
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // Opens a pseudo-terminal in raw mode; *farEnd names the device its
  // partner opens (/dev/pts/N). The near end stays open, so a partner may
  // come and go.
  bool OpenPty(std::string* farEnd, std::string* error);
  // Reads from `in` (an existing file, read from its start) and writes to
  // `out` (made empty or new). Either may be empty: no input, or no output.
  bool OpenFiles(const std::string& in, const std::string& out, std::string* error);
  bool IsOpen() const { return readFd_ >= 0 || writeFd_ >= 0; }

  // Writes all of `data` within `timeoutMs`.
  Status Write(const std::string& data, int timeoutMs);
  // Reads one line: up to a line feed (not kept, nor a carriage return
  // before it) or `maxLength` bytes, within `timeoutMs`. On a time-out
  // *line holds what came. A file's end is a time-out at once: a file
  // never grows while it is read.
  Status ReadLine(size_t maxLength, int timeoutMs, std::string* line);
  // The same with the time-out's end as a moment of the monotonic clock
  // (Now()); it stops waiting at `pauseAt` when that comes first and gives
  // Pending, keeping what has come, so that the simulator can answer its
  // debugger while a program waits for a line.
  Status ReadLineBy(size_t maxLength, int64_t deadline, int64_t pauseAt, std::string* line);
  // Milliseconds of the monotonic clock.
  static int64_t Now();
  // Forgets what has come and not been read (not from a file, which holds
  // the whole exchange in order).
  void Flush();

 private:
  // Reads what is there into buffer_, waiting until `until` (ms of the
  // monotonic clock) for the first byte: Waited when none came by then,
  // Final at a file's end, an error or a stop signal.
  enum class FillResult { Got, Waited, Final };
  FillResult Fill(int64_t until);
  int readFd_ = -1, writeFd_ = -1;
  int slaveFd_ = -1;    // the pseudo-terminal's far end, kept open
  bool file_ = false;   // reading a file: its end is final
  std::string buffer_;  // bytes read and not yet returned
};

}  // namespace ksi
