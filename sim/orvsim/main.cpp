// orvsim: the instrument simulator behind the port name "ORVSim", or, with
// --serial, an instrument on the far end of a pseudo-terminal.
#include "link/KSHost.h"
#include "link/KSLinkTarget.h"
#include "link/KSProtocol.h"
#include "ksi/ksi_console.h"
#include "ksi/ksi_env.h"
#include "ksi/ksi_instrument.h"
#include "orvsim_apps.h"
#include "orvsim_debug.h"
#include "orvsim_link.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Exit statuses of the usage text; kNamesTaken when another simulator holds the link's lock.
enum Exit { kOk = 0, kStartError = 2, kNamesTaken = 3, kUsage = 64 };

// The @KSI@, @LOWEST@ and @HIGHEST@ marks are filled in by UsageText with the default releases.
const char kUsageText[] =
    "Usage: orvsim [options] [APP.ksa ...]\n"
    "The ORV instrument simulator: the target that KSStudio and ksdb debug on.\n"
    "It creates the shared memory block and named objects of the simulator link\n"
    "(port name \"ORVSim\", under KESTREL_IPC_NAMESPACE), answers the debugger's\n"
    "remote procedure calls, and runs the application in the Kestrel interpreter\n"
    "under its debug server. It serves one client at a time until it is stopped\n"
    "with Ctrl-C (SIGINT) or SIGTERM, and removes its objects when it ends.\n"
    "\n"
    "Applications:\n"
    "  APP.ksa             an application to load (its .lng and .ksd beside it)\n"
    "  --apps DIR          load every .ksa in DIR; DIR is read again whenever a\n"
    "                      debug session starts, so a rebuilt application is the\n"
    "                      one debugged\n"
    "\n"
    "Link:\n"
    "  --serial            be an instrument on a serial line instead: open a\n"
    "                      pseudo-terminal and name its far end (the port to give\n"
    "                      the debugger) in the first line on standard error\n"
    "\n"
    "What the instrument reports (procedure 0x51):\n"
    "  --ksi-version A.B.C the interpreter's version (default @KSI@)\n"
    "  --accept LOW-HIGH   compiler versions it runs, as A.B.C-A.B.C\n"
    "                      (default @LOWEST@-@HIGHEST@)\n"
    "  --no-ksi            report that no interpreter is loaded\n"
    "\n"
    "The instrument seen by a person:\n"
    "  --display tty       draw the 8x30 display in the terminal and take keys from\n"
    "                      it (Esc, Enter, Backspace for CE, letters and digits)\n"
    "  --display log FILE  append the display to FILE after every change\n"
    "  --keys FILE         key script: one key per line (MMI_ESC_KEY, ESC, 13) or a\n"
    "                      text in double quotes for an input field; # comments\n"
    "  --root DIR          sandbox directory of the file routines (default: a fresh\n"
    "                      temporary directory, removed at the end)\n"
    "  --scenario FILE     the instrument's world: station, targets (\"target HZ V\n"
    "                      DIST\", \"target at E N H\"), weather, the instrument's data\n"
    "  --seed N            seed of the scenario's measurement noise (default 0)\n"
    "  --realtime          delays and timers take real time too\n"
    "  --com pty           give the program's serial port (Send, Receive, COM_) a\n"
    "                      pseudo-terminal; its far end is named on standard error\n"
    "  --com-in FILE       the program's serial port reads FILE instead\n"
    "  --com-out FILE      and writes to FILE (made empty)\n"
    "  --help              show this text\n"
    "\n"
    "Write output of the application goes to standard output, one line per value,\n"
    "and nothing else does; what the simulator has to say (the line that says it\n"
    "serves, sessions, run-time errors) to standard error.\n"
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM; 2 an application could not be\n"
    "loaded or the link could not be created; 3 another simulator serves ORVSim\n"
    "under this KESTREL_IPC_NAMESPACE already; 64 wrong usage.\n";

std::string ReleaseText(const DcalRelease& r)
{
  // Example: release 1, 2, 30 prints as "1.2.30", with no padding.
  return std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.build);
}

// The usage with the releases the simulator reports by default.
std::string UsageText()
{
  std::string text = kUsageText;
  // Every occurrence of each mark is replaced. The search restarts at the start of the text, which
  // still ends because a release text holds only digits and dots.
  for (const auto& [mark, release] : {std::pair{"@KSI@", kDcalSimulatorRelease},
                                      std::pair{"@HIGHEST@", kDcalHighestCompilerRelease},
                                      std::pair{"@LOWEST@", kDcalLowestCompilerRelease}})
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, std::strlen(mark), ReleaseText(release));
  return text;
}

// Passed to Serve as its stop flag; atomic because the signal handler writes it while the serving
// code reads it.
std::atomic<bool> g_stop{false};

// Only stores the flag, so all work on stopping happens outside the signal.
void OnSignal(int) { g_stop.store(true); }

bool ParseVersion(const std::string& text, uint8_t out[3]) {
  unsigned a, b, c;
  char tail;
  // %c must match nothing. "1.2.3" gives 3 and passes, while "1.2.3x" gives 4 and "1.2" gives 2,
  // both rejected. The limit of 99 keeps each part within a byte.
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 99 || b > 99 || c > 99)
    return false;
  out[0] = static_cast<uint8_t>(a);
  out[1] = static_cast<uint8_t>(b);
  out[2] = static_cast<uint8_t>(c);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string appsDir, display, displayLog;
  ksi::InstrumentSetup setup;
  bool serial = false;
  orvsim::VersionInfo versions;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "orvsim: %s needs a value\n", a.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (const ksi::InstrumentOption o = ksi::ParseInstrumentOption("orvsim", argc, argv, &i, &setup);
        o != ksi::InstrumentOption::NotMine) {
      if (o == ksi::InstrumentOption::Bad) return kUsage;
    } else if (a == "--help" || a == "-h") {
      std::fputs(UsageText().c_str(), stdout);
      return kOk;
    } else if (a == "--serial") {
      serial = true;
    } else if (a == "--apps") {
      if (!value(&appsDir)) return kUsage;
    } else if (a == "--ksi-version") {
      if (!value(&v)) return kUsage;
      if (!ParseVersion(v, versions.interpreter)) {
        std::fprintf(stderr, "orvsim: --ksi-version takes A.B.C (each 0 to 99)\n");
        return kUsage;
      }
    } else if (a == "--accept") {
      if (!value(&v)) return kUsage;
      // Split at the first '-': "1.0.0-2.5.9" gives lowest 1.0.0 and highest 2.5.9.
      size_t dash = v.find('-');
      if (dash == std::string::npos || !ParseVersion(v.substr(0, dash), versions.lowest) ||
          !ParseVersion(v.substr(dash + 1), versions.highest)) {
        std::fprintf(stderr, "orvsim: --accept takes LOW-HIGH, as in %s-%s\n", ReleaseText(kDcalLowestCompilerRelease).c_str(),
                     ReleaseText(kDcalHighestCompilerRelease).c_str());
        return kUsage;
      }
    } else if (a == "--no-ksi") {
      // --no-ksi is recorded as zeroes in the interpreter release.
      std::memset(versions.interpreter, 0, sizeof versions.interpreter);
    } else if (a == "--display") {
      if (!value(&display)) return kUsage;
      if (display == "log") {
        // log takes a second value, the file name, so --display log FILE consumes two arguments.
        if (!value(&displayLog)) return kUsage;
      } else if (display != "tty") {
        std::fprintf(stderr, "orvsim: --display takes tty or log FILE\n");
        return kUsage;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "orvsim: unknown option %s (try --help)\n", a.c_str());
      return kUsage;
    } else {
      // Any other argument is an application file, and several may be given.
      files.push_back(a);
    }
  }

  orvsim::Catalogue apps;
  for (const std::string& f : files) {
    std::string error;
    // Each named file must load; the first failure ends the start with status 2.
    if (!apps.AddFile(f, &error)) {
      std::fprintf(stderr, "orvsim: %s: %s\n", f.c_str(), error.c_str());
      return kStartError;
    }
  }
  if (!appsDir.empty()) {
    if (!std::filesystem::is_directory(appsDir)) {
      std::fprintf(stderr, "orvsim: --apps %s is not a directory\n", appsDir.c_str());
      return kStartError;
    }
    // Rescan reads the directory now. What it cannot load is reported as skipped and does not stop
    // the start, unlike a failed file argument.
    apps.SetDirectory(appsDir);
  }
  std::vector<std::string> problems;
  apps.Rescan(&problems);
  for (const std::string& p : problems) std::fprintf(stderr, "orvsim: skipped %s\n", p.c_str());

  ksi::Instrument instrument;
  std::string error;
  ksi::Terminal term;
  const bool tty = display == "tty";
  // Checked before the log is opened and the instrument prepared, so nothing needs closing on this
  // return.
  if (tty && !term.Open(false)) {
    std::fprintf(stderr, "orvsim: --display tty needs a terminal\n");
    return kUsage;
  }
  FILE* log = nullptr;
  if (!displayLog.empty()) {
    // Opened for appending, so earlier display logs in the file are kept.
    log = std::fopen(displayLog.c_str(), "a");
    if (!log) {
      std::fprintf(stderr, "orvsim: cannot open %s: %s\n", displayLog.c_str(), std::strerror(errno));
      return kStartError;
    }
  }
  std::string madeRoot;
  setup.tempPrefix = "orvsim";
  if (!ksi::PrepareInstrument(instrument, setup, &madeRoot, &error)) {
    std::fprintf(stderr, "orvsim: %s\n", error.c_str());
    if (log) std::fclose(log);
    return kStartError;
  }
  // One callback serves both displays. The log is flushed after each change so it can be read
  // while the simulator runs.
  instrument.onDisplay = [&] {
    if (tty) term.Draw(instrument.DisplayText());
    if (log) {
      std::fputs(instrument.DisplayText().c_str(), log);
      std::fflush(log);
    }
  };

  // sa_flags stays 0, without SA_RESTART, and the handler only sets g_stop.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, a write to a departed reader fails with an error instead of ending the
  // simulator.
  std::signal(SIGPIPE, SIG_IGN);

  TargetLink link;
  kshost::NamedLock owner;
  long holder = 0;
  int master = -1, slave = -1;
  int status = kOk;
  // Serial mode serves over a pseudo-terminal and takes neither the named lock nor the shared
  // memory. Otherwise the lock is taken before the shared memory is made.
  if (serial) {
    char name[256];
    // name receives the path of the far end, the port a debugger is given.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      std::fprintf(stderr, "orvsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
      status = kStartError;
    } else {
      // Raw from the start, so that nothing is echoed or changed before the
      // debugger sets the line; the simulator keeps the far end open too,
      // so that a client that goes away is no hang-up for it.
      termios t{};
      tcgetattr(slave, &t);
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
      // Non-blocking, so reads on the near end return at once when no byte is waiting.
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
      link.AttachSerial(master);
      std::fprintf(stderr, "orvsim: serving as an instrument on %s\n", name);
    }
  } else if (!owner.TryAcquire(kSimulatorLockName, &holder)) {
    // A non-negative holder means another simulator owns the lock, and a positive one is its
    // process id; a negative one means the lock itself could not be made.
    if (holder >= 0) {
      std::fprintf(stderr, "orvsim: another simulator%s serves ORVSim as %s already; stop it first, or debug on it\n",
                   holder > 0 ? (" (process " + std::to_string(holder) + ")").c_str() : "",
                   kshost::IpcName(kShMemName).c_str());
      status = kNamesTaken;
    } else {
      std::fprintf(stderr, "orvsim: cannot create the named objects of the link%s\n",
                   kshost::IpcName(kShMemName).empty() ? " (KESTREL_IPC_NAMESPACE is not usable in a name)" : "");
      status = kStartError;
    }
  } else if (!link.CreateShm()) {
    std::fprintf(stderr, "orvsim: cannot create the shared memory block and named objects of the link%s\n",
                 kshost::IpcName(kShMemName).empty() ? " (KESTREL_IPC_NAMESPACE is not usable in a name)" : "");
    status = kStartError;
  } else {
    std::fprintf(stderr, "orvsim: serving ORVSim as %s\n", kshost::IpcName(kShMemName).c_str());
  }

  // Serves only when the link was set up; after Serve returns, status stays 0.
  if (status == kOk) {
    orvsim::DebugServer debug(apps, instrument, versions);
    // Each Write line is flushed at once so a reader of standard output sees it while the session
    // runs.
    debug.onWrite = [](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    };
    debug.onLog = [](const std::string& line) { std::fprintf(stderr, "orvsim: %s\n", line.c_str()); };
    orvsim::LinkServer server(debug, serial);
    // g_stop is Serve's stop flag. The callback moves a key read from the terminal into the
    // instrument's queue and tells the debug server that it arrived.
    server.Serve(link, g_stop, [&] {
      int32_t key;
      if (tty && term.ReadKey(&key)) {
        instrument.PushKey(ksi::KeyEntry{false, key, ""});
        debug.KeyArrived();
      }
    });
  }
  // Every path after the signals were set reaches this cleanup: the link is closed, the lock
  // released, both pseudo-terminal ends and the log closed, and the temporary sandbox removed.
  link.Close();
  owner.Release();
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
  if (log) std::fclose(log);
  if (!madeRoot.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(madeRoot, ec);
  }
  // 0 after a stop by signal, or else the start status set above.
  return status;
}
