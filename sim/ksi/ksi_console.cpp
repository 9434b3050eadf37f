/*
 * Turns command-line options into an InstrumentSetup, applies that setup to an Instrument, and
 * drives a raw-mode terminal for key input and screen output. ParseInstrumentOption is called once
 * per argument and moves the caller's index past any value it consumes. PrepareInstrument then
 * loads the keys and scenario files, picks or creates the root directory and opens the serial
 * port, reporting through madeRoot any directory it created. Terminal::Open saves the terminal's
 * settings, which Close restores, and ReadKey maps raw bytes to key codes through the
 * environment's constants.
 */
#include "ksi/ksi_console.h"

#include <cstdio>

#include "ksi/ksi_env.h"
#include "util/KSReadFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ksi {

bool ReadTextFile(const std::string& path, std::string* out, std::string* why) {
  return ksfile::ReadRegularFile(path, kMaxScriptBytes, out, why) == ksfile::ReadResult::Ok;
}

bool ParseSeed(const std::string& text, uint64_t* seed) {
  // At most 20 characters, the length of the largest value 18446744073709551615; longer texts are
  // refused before strtoull sees them.
  if (text.empty() || text.size() > 20) return false;
  // Only digits are let through, since strtoull would otherwise accept leading blanks or a sign
  // and turn "-1" into the largest value.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // A 20-digit text above the largest value, such as 99999999999999999999, sets ERANGE and is
  // refused.
  if (errno == ERANGE || *end != 0) return false;
  *seed = v;
  return true;
}

// Gives Taken with *i on the last argument consumed, Bad after printing a message, and NotMine for
// any other argument, leaving *i unchanged.
InstrumentOption ParseInstrumentOption(const char* program, int argc, char** argv, int* i, InstrumentSetup* setup) {
  const std::string a = argv[*i];
  auto value = [&](std::string* out) {
    // An option that needs a value, given as the last argument, fails instead of reading past
    // argv.
    if (*i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", program, a.c_str());
      return false;
    }
    *out = argv[++*i];
    return true;
  };
  using R = InstrumentOption;
  if (a == "--keys") return value(&setup->keysFile) ? R::Taken : R::Bad;
  if (a == "--scenario") return value(&setup->scenarioFile) ? R::Taken : R::Bad;
  if (a == "--root") return value(&setup->root) ? R::Taken : R::Bad;
  if (a == "--com-in") return value(&setup->comIn) ? R::Taken : R::Bad;
  if (a == "--com-out") return value(&setup->comOut) ? R::Taken : R::Bad;
  if (a == "--realtime") {
    setup->realtime = true;
    return R::Taken;
  }
  if (a == "--seed") {
    std::string seed;
    if (!value(&seed)) return R::Bad;
    if (!ParseSeed(seed, &setup->seed)) {
      std::fprintf(stderr, "%s: --seed takes a number from 0 to 18446744073709551615\n", program);
      return R::Bad;
    }
    return R::Taken;
  }
  if (a == "--com") {
    if (!value(&setup->com)) return R::Bad;
    if (setup->com != "pty") {
      std::fprintf(stderr, "%s: --com takes pty\n", program);
      return R::Bad;
    }
    return R::Taken;
  }
  return R::NotMine;
}

bool PrepareInstrument(Instrument& instrument, const InstrumentSetup& setup,
                       std::string* madeRoot, std::string* error) {
  // Cleared first, so that madeRoot holds a path only when this call created the directory; it
  // stays set on the failures after the root is set.
  madeRoot->clear();
  std::string text, why;
  instrument.SetSeed(setup.seed);
  instrument.SetRealtime(setup.realtime);
  // text and why are shared by both loads, and each load overwrites them; the failing file's name
  // prefixes the reason.
  if (!setup.keysFile.empty() &&
      (!ReadTextFile(setup.keysFile, &text, &why) || !instrument.LoadKeys(text, &why))) {
    *error = setup.keysFile + ": " + why;
    return false;
  }
  if (!setup.scenarioFile.empty() &&
      (!ReadTextFile(setup.scenarioFile, &text, &why) || !instrument.LoadScenario(text, &why))) {
    *error = setup.scenarioFile + ": " + why;
    return false;
  }
  std::string root = setup.root;
  if (root.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place; with TMPDIR unset or empty and prefix p, the template
    // is /tmp/p.XXXXXX.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + setup.tempPrefix + ".XXXXXX";
    if (!mkdtemp(templ.data())) {
      *error = std::string("cannot create a temporary directory: ") + std::strerror(errno);
      return false;
    }
    root = *madeRoot = templ;
  } else if (!std::filesystem::is_directory(root)) {
    *error = "--root " + root + " is not a directory";
    return false;
  }
  // A directory made here is removed again when SetRoot refuses it, and madeRoot is cleared to
  // match.
  if (!instrument.SetRoot(root, error)) {
    if (!madeRoot->empty()) {
      ::rmdir(madeRoot->c_str());
      madeRoot->clear();
    }
    return false;
  }
  if (setup.com == "pty" && (!setup.comIn.empty() || !setup.comOut.empty())) {
    *error = "--com pty and --com-in or --com-out exclude each other";
    return false;
  }
  if (setup.com == "pty") {
    std::string farEnd;
    if (!instrument.OpenComPty(&farEnd, error)) return false;
    std::fprintf(stderr, "%s: the program's serial port is %s\n", setup.tempPrefix.c_str(), farEnd.c_str());
    std::fflush(stderr);
  } else if ((!setup.comIn.empty() || !setup.comOut.empty()) &&
             !instrument.OpenComFiles(setup.comIn, setup.comOut, error)) {
    return false;
  }
  // The clock is set only when the variable is a whole positive decimal number; a value such as
  // "12x" or "0" is ignored.
  if (const char* sde = std::getenv("SOURCE_DATE_EPOCH"); sde && *sde) {
    char* end = nullptr;
    long long v = std::strtoll(sde, &end, 10);
    if (*end == 0 && v > 0) instrument.SetClock(v, true);
  }
  return true;
}

Terminal::~Terminal() { Close(); }

void Terminal::Close() {
  if (fd_ >= 0) {
    tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
    fd_ = -1;
  }
}

bool Terminal::Open(bool wait) {
  // wait selects blocking reads: VMIN 1 makes read wait for a byte, while O_NONBLOCK with VMIN 0
  // returns at once.
  fd_ = ::open("/dev/tty", wait ? O_RDWR : O_RDWR | O_NONBLOCK);
  if (fd_ < 0) return false;
  if (tcgetattr(fd_, &saved_) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  termios raw = saved_;
  // Canonical mode and echo are turned off so that each key arrives as it is typed, without
  // waiting for a newline.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = wait ? 1 : 0;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(fd_, TCSANOW, &raw) == 0;
}

bool Terminal::ReadKey(int32_t* key, int wakeFd) {
  unsigned char c;
  if (fd_ < 0) return false;
  if (wakeFd >= 0) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Any event on wakeFd, or a terminal with nothing to read, ends the call with false before
    // reading.
    if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0 || !(fds[0].revents & POLLIN)) return false;
  }
  if (::read(fd_, &c, 1) != 1) return false;
  int32_t k = -1;
  // Esc, Enter or Return, and Backspace or Delete map to the named constants, and k stays -1 when
  // a constant is missing; lower-case letters become upper case, so 'q' gives 'Q'.
  if (c == 27) FindConstant("MMI_ESC_KEY", &k);
  else if (c == '\n' || c == '\r') FindConstant("MMI_ENTER_KEY", &k);
  else if (c == 127 || c == 8) FindConstant("MMI_CE_KEY", &k);
  else if (c >= 'a' && c <= 'z') k = c - 'a' + 'A';
  else k = c;
  *key = k;
  return true;
}

void Terminal::Draw(const std::string& display) {
  if (fd_ < 0) return;
  // ESC[H moves the cursor home and ESC[2J clears the screen before the display is written.
  std::string out = "\x1b[H\x1b[2J" + display;
  // A terminal that went away only loses the picture.
  if (::write(fd_, out.data(), out.size()) < 0) {}
}

}  // namespace ksi
