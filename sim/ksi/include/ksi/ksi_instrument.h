// The simulated instrument behind the system routines: a text display that
// the dialog and display routines draw into, a key queue that the key and
// dialog routines read, files on a sandbox directory, the clock, the
// instrument profile, and measurements from a scenario of targets. The
// routines, their numbers and parameters come from the environment tables.
#pragma once
#include "ksi/ksi_env.h"
#include "ksi/ksi_value.h"
#include "util/KSDisplaySize.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ksi {

// An entry of the key queue: a key code, or a text typed into an input field.
struct KeyEntry {
  bool isText = false;
  int32_t key = 0;
  std::string text;
};

class Instrument {
 public:
  static constexpr int kLines = kDisplayLines;
  static constexpr int kColumns = kDisplayColumns;

  Instrument();
  ~Instrument();

  // Sandbox for the file routines (the working directory until this is
  // called); must exist. Paths of the program are relative to it and never
  // leave it. False with `*error` when it cannot be opened.
  bool SetRoot(const std::string& dir, std::string* error = nullptr);
  // Seconds since 1970 of the clock at the start (SOURCE_DATE_EPOCH).
  void SetClock(int64_t epoch, bool utc) { epoch_ = epoch; utc_ = utc; }
  // Key script: one entry per line, a key name (MMI_ESC_KEY), a key code,
  // or a text in double quotes for an input field; "#" starts a comment.
  bool LoadKeys(const std::string& text, std::string* error);
  void PushKey(const KeyEntry& k) { keys_.push_back(k); }
  // Scenario: the station, the targets, the weather and the instrument's
  // own data, one entry a line ("target HZ V DIST", "target at E N H",
  // "station E N H IH", "temperature C" ...; the README lists them all),
  // "#" comments.
  bool LoadScenario(const std::string& text, std::string* error);
  // The seed of the measurement noise that the scenario asks for.
  void SetSeed(uint64_t seed);
  // Delays and timers also take real time (otherwise only simulated time).
  void SetRealtime(bool on);
  // The application's name, as CSV_GetApplName gives it.
  void SetApplicationName(const std::string& name);

  // The serial interface of Send, Receive and COM_: a pseudo-terminal
  // (*farEnd names the device its partner opens) or a pair of files.
  // Without one, those routines give RC_COM_PORT_NOT_OPEN.
  bool OpenComPty(std::string* farEnd, std::string* error);
  bool OpenComFiles(const std::string& in, const std::string& out, std::string* error);

  // A wait of Receive or COM_ExecCmd for the serial line pauses every `ms`
  // (0, the default: it holds the caller to its time-out's end): the call
  // returns Wait with ComPaused() true, and the next call of the routine
  // goes on with the same time-out. A debug server answers its debugger in
  // the pauses.
  void SetComPause(int ms);
  bool ComPaused() const;
  // The next Receive or COM_ExecCmd starts a wait of its own (the program
  // was halted or moved while a routine was paused).
  void ForgetComWait();

  enum class Result { Done, Wait };
  // Calls system routine `r` with its stack entries in parameter order.
  // Done: `*rc` is its result (0 or the code to raise); Wait: a key is
  // needed, or the wait for the serial line paused (ComPaused), and
  // nothing has changed.
  Result Call(const SysRoutine& r, Value* args, Memory& mem,
              const std::vector<std::string>& tokens, int32_t* rc);
  // EOF of a file of the program: 1 at its end, 0 before, -1 not open.
  int Eof(int32_t fileId);
  // Whether the simulation gives the routine a meaning.
  static bool Simulated(const std::string& name);

  // The display: kLines lines of kColumns characters; the change count
  // grows with every change.
  const std::vector<std::string>& display() const { return display_; }
  uint64_t displayChanges() const { return changes_; }
  std::string DisplayText() const;
  // Called after every change of the display.
  std::function<void()> onDisplay;
  // Messages the instrument shows besides the display (beeps, messages).
  std::vector<std::string> log;

  // The routines' state and helpers, shared by the families' files.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend struct Impl;
  int64_t epoch_ = 0;
  bool utc_ = true;
  std::deque<KeyEntry> keys_;
  std::vector<std::string> display_;
  uint64_t changes_ = 0;
};

}  // namespace ksi
