#include "ksi_instrument_impl.h"

namespace ksi {

namespace {

constexpr size_t kMaxMessage = 255;  // COM_MAX_MSG_LEN

int32_t StatusCode(ComPort::Status st, const char* failed) {
  switch (st) {
    case ComPort::Status::Ok: return RC_OK;
    case ComPort::Status::TimedOut: return Const("RC_COM_TIMED_OUT");
    case ComPort::Status::NotOpen: return Const("RC_COM_PORT_NOT_OPEN");
    case ComPort::Status::Failed:
    case ComPort::Status::Pending: break;
  }
  return Const(failed);
}

// A time-out the program gives in seconds; 0 takes the one COM_SetTimeOut
// set. False for a negative one.
bool TimeoutMs(int32_t seconds, int32_t fallback, int32_t* ms) {
  if (seconds < 0) return false;
  *ms = seconds == 0 ? fallback : seconds > 86400 ? 86400 * 1000 : seconds * 1000;
  return true;
}

// Reads a line within `ms`, pausing after comPauseMs when that is set; a
// paused routine returns at once and carries on with the same time-out
// when the interpreter calls it again.
ComPort::Status ReadLinePausing(Instrument::Impl& s, size_t max, int32_t ms, std::string* line) {
  const int64_t now = ComPort::Now();
  if (s.comWait.deadline < 0) s.comWait.deadline = now + ms;
  const int64_t pauseAt = s.comPauseMs > 0 ? now + s.comPauseMs : s.comWait.deadline;
  const ComPort::Status st = s.com.ReadLineBy(max, s.comWait.deadline, pauseAt, line);
  if (st == ComPort::Status::Pending) {
    s.comPaused = true;
    return st;
  }
  s.comWait.deadline = -1;
  return st;
}

}  // namespace

void Instrument::Impl::AddCommunicationRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"Send", [](S& s, I&) {
       std::string data = s.Str(0);
       if (s.Int(1)) data += "\r\n";
       s.rc = StatusCode(s.com.Write(data, s.comTimeoutMs), "RC_COM_CANT_SEND");
     }},
    {"Receive", [](S& s, I&) {
       int32_t ms;
       if (!TimeoutMs(s.Int(0), s.comTimeoutMs, &ms)) { s.rc = RC_IVPARAM; return; }
       const int32_t asked = s.Int(1);
       const size_t max = asked > 0 && static_cast<size_t>(asked) < kMaxMessage ? static_cast<size_t>(asked) : kMaxMessage;
       std::string line;
       const ComPort::Status st = ReadLinePausing(s, max, ms, &line);
       if (st == ComPort::Status::Pending) return;
       s.SetStr(2, line);
       s.SetInt(3, static_cast<int32_t>(line.size()));
       if (s.rc == 0) s.rc = StatusCode(st, "RC_COM_CANT_RECEIVE");
     }},
    {"COM_SetTimeOut", [](S& s, I&) {
       if (s.Int(0) < 0 || s.Int(1) < 0) { s.rc = RC_IVPARAM; return; }
       TimeoutMs(s.Int(0), 0, &s.comTimeoutMs);
       if (s.Int(0) == 0) s.comTimeoutMs = 0;
       s.comRetries = std::min(s.Int(1), 100);
     }},
    {"COM_ExecCmd", [](S& s, I&) {
       int32_t ms;
       if (!TimeoutMs(s.Int(1), s.comTimeoutMs, &ms)) { s.rc = RC_IVPARAM; return; }
       std::string reply;
       ComPort::Status st = ComPort::Status::TimedOut;
       // A paused attempt has sent its command and goes on waiting.
       for (; s.comWait.attempt <= s.comRetries; ++s.comWait.attempt) {
         if (s.comWait.deadline < 0) {
           // A reply that came late to an earlier request is not this one's.
           s.com.Flush();
           st = s.com.Write(s.Str(0) + "\r\n", s.comTimeoutMs);
           if (st != ComPort::Status::Ok) break;
         }
         st = ReadLinePausing(s, kMaxMessage, ms, &reply);
         if (st == ComPort::Status::Pending) return;
         if (st != ComPort::Status::TimedOut) break;
       }
       s.comWait = {};
       if (st == ComPort::Status::Ok) s.SetStr(2, reply);
       s.rc = StatusCode(st, "RC_COM_CANT_SEND");
     }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
