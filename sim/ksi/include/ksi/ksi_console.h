// What the programs that run an application on the simulated instrument
// (ksrun and orvsim) share: their setting up of the instrument from the
// command line and the terminal that --display tty draws on.
#pragma once

#include "ksi/ksi_instrument.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <termios.h>

namespace ksi {

// Key scripts and scenarios are typed by hand; anything larger is no script.
constexpr size_t kMaxScriptBytes = 16u << 20;

// Reads a key script or scenario: a regular file of at most kMaxScriptBytes
// (a named pipe, a device or a directory is refused). False with `*why`
// saying what is wrong.
bool ReadTextFile(const std::string& path, std::string* out, std::string* why = nullptr);

// Where the instrument's key script, scenario and file sandbox come from.
struct InstrumentSetup {
  std::string keysFile;      // empty: no key script
  std::string scenarioFile;  // empty: the default targets and weather
  std::string root;          // empty: a fresh directory under TMPDIR
  std::string tempPrefix;    // name of that fresh directory, before ".XXXXXX"; the program's name
  // The program's serial interface: "pty" opens a pseudo-terminal and
  // announces its far end on standard error ("ksrun: the program's serial
  // port is /dev/pts/N"); otherwise comIn and comOut name a file pair.
  std::string com, comIn, comOut;
  uint64_t seed = 0;         // of the scenario's measurement noise
  bool realtime = false;     // delays and timers also take real time
};

// The value of --seed: a decimal number of 0 to 2^64 - 1.
bool ParseSeed(const std::string& text, uint64_t* seed);

// The options of the simulated instrument that ksrun and orvsim share
// (--keys, --scenario, --root, --seed, --realtime, --com, --com-in,
// --com-out), read into `setup` from argv[*i], taking the value after it.
// NotMine leaves *i alone; Bad has told the user why on standard error,
// under the name `program`.
enum class InstrumentOption { NotMine, Taken, Bad };
InstrumentOption ParseInstrumentOption(const char* program, int argc, char** argv, int* i, InstrumentSetup* setup);

// Loads the key script and scenario, gives the instrument its sandbox and
// sets its clock from SOURCE_DATE_EPOCH when that is set. On failure,
// *error is the one line to tell the user. *madeRoot names a directory
// made here, which the caller removes at the end.
bool PrepareInstrument(Instrument& instrument, const InstrumentSetup& setup,
                       std::string* madeRoot, std::string* error);

// The controlling terminal in raw mode, restored when this ends.
class Terminal {
 public:
  ~Terminal();
  // wait: a key read waits for a key; otherwise it returns at once.
  bool Open(bool wait);
  // Restores the terminal's mode now (before a program ends by a signal).
  void Close();
  // A key typed, as the instrument's key code. With `wakeFd` (not -1) a
  // wait for the key also ends, with false, when that descriptor becomes
  // readable (a signal handler writes to it).
  bool ReadKey(int32_t* key, int wakeFd = -1);
  void Draw(const std::string& display);

 private:
  int fd_ = -1;
  termios saved_{};
};

}  // namespace ksi
