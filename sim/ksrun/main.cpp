// ksrun: runs a compiled Kestrel application on the simulated instrument.
#include "ksi/ksi_console.h"
#include "ksi/ksi_image.h"
#include "ksi/ksi_instrument.h"
#include "ksi/ksi_machine.h"
#include "ksclib/kscisa.h"
#include "ksclib/kscroutinedoc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Exit statuses as the usage text lists them: kRunError after an unhandled run-time error, kNoKeys
// when a key wait finds no key.
enum Exit { kOk = 0, kLoadError = 2, kRunError = 3, kNoKeys = 4, kUsage = 64 };

const char kUsageText[] =
    "Usage: ksrun APP.ksa [options]\n"
    "Runs a compiled Kestrel application on the simulated instrument: Install and\n"
    "Init when present, then the entry point, then Stop.\n"
    "\n"
    "Options:\n"
    "  --entry NAME       global subroutine to run (default: the first one)\n"
    "  --keys FILE        key script: one key per line (MMI_ESC_KEY, ESC, 13) or a\n"
    "                     text in double quotes for an input field; # comments\n"
    "  --root DIR         sandbox directory of the file routines (default: a fresh\n"
    "                     temporary directory, removed at the end)\n"
    "  --scenario FILE    the instrument's world: station, targets (\"target HZ V\n"
    "                     DIST\", \"target at E N H\"), weather, the instrument's data\n"
    "  --seed N           seed of the scenario's measurement noise (default 0)\n"
    "  --realtime         delays and timers take real time too\n"
    "  --com pty          give the program's serial port (Send, Receive, COM_) a\n"
    "                     pseudo-terminal; its far end is named on standard error\n"
    "  --com-in FILE      the serial port reads FILE instead\n"
    "  --com-out FILE     and writes to FILE (made empty)\n"
    "  --display text     print the display after every change\n"
    "  --display tty      draw the display in the terminal and read keys from it\n"
    "  --trace            print every executed instruction with its address (stderr)\n"
    "  --list-routines    list every system routine: number, parameters, summary,\n"
    "                     return codes and what the simulation does; one block each,\n"
    "                     its first line NAME NUMBER simulated|RC_NOT_IMPL\n"
    "  --reference-page FILE  write the same reference as an HTML page\n"
    "  --help             show this text\n"
    "\n"
    "Every Write value is printed on its own line to standard output.\n"
    "\n"
    "Exit status: 0 the application ended normally; 2 it could not be loaded\n"
    "(or the instrument not set up, or the reference page not written);\n"
    "3 it ended with an unhandled run-time error; 4 it waited for a key and the\n"
    "key script had none left; 64 wrong usage.\n";

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (the reader of the output went away)
// end the run as a normal end does (the temporary sandbox is removed), then
// the program ends by the same signal.
// The handler only notes the signal and wakes a wait for a key; the run
// machine looks at the note at every jump and call.
volatile sig_atomic_t g_stopSignal = 0;
// Ends of the pipe made by CatchStopSignals. The handler writes a byte to g_wakeWrite so that a
// key read also watching g_wakeRead returns. Both stay -1 if the pipe cannot be made, and the
// handler then writes nothing.
int g_wakeRead = -1, g_wakeWrite = -1;

// Runs inside a signal. It only stores the signal number and writes one byte, saving and restoring
// errno so the interrupted code sees its own value. A failed write, as on a full pipe, is ignored.
extern "C" void OnStopSignal(int signal) {
  g_stopSignal = signal;
  int saved = errno;
  char c = 0;
  if (g_wakeWrite >= 0 && ::write(g_wakeWrite, &c, 1) < 0) {
  }
  errno = saved;
}

void CatchStopSignals() {
  int fds[2];
  // Non-blocking, so the handler's write fails at once on a full pipe instead of hanging inside
  // the signal; close-on-exec keeps the ends out of child processes.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wakeRead = fds[0];
    g_wakeWrite = fds[1];
  }
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    // Reads the present disposition without changing it.
    sigaction(s, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // started in the background: keep ignoring it
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait for a key returns at once
    sigaction(s, &action, nullptr);
  }
}

// Removes the temporary sandbox; after a stop signal restores the terminal
// and ends the program by that signal.
int Finish(const std::string& madeRoot, int status, ksi::Terminal& term) {
  // Buffered Write output goes out before the sandbox is removed and before a raised signal can
  // end the process without flushing stdio.
  std::fflush(stdout);
  if (!madeRoot.empty()) {
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing; a sandbox that cannot be
    // removed is left in place without a message.
    std::filesystem::remove_all(madeRoot, ec);
  }
  // Restores the terminal, puts back the default action and raises the signal again, so the parent
  // sees an end by that signal. For these four signals the default action ends the process, so the
  // return below is not reached.
  if (int s = g_stopSignal) {
    term.Close();
    std::signal(s, SIG_DFL);
    std::raise(s);
  }
  return status;
}


// The string table of the running application, for the trace's CLdImm texts.
const KsaFile* g_traced = nullptr;
// Gives FormatInstruction the text at an offset of the string table, or an empty text when no
// application is set or the offset lies past the table.
const char* TracedText(uint16_t at) {
  if (!g_traced || at >= g_traced->strings.size()) return "";
  return reinterpret_cast<const char*>(g_traced->strings.data() + at);
}

}  // namespace

int main(int argc, char** argv) {
  std::string app, entry, display;
  bool trace = false;
  ksi::InstrumentSetup setup;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the option's value from the next argument and moves i past it; false when the option
    // is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ksrun: %s needs a value\n", a.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    // Options of the simulated instrument go to the shared parser first, which moves i past any
    // value it takes.
    if (const ksi::InstrumentOption o = ksi::ParseInstrumentOption("ksrun", argc, argv, &i, &setup);
        o != ksi::InstrumentOption::NotMine) {
      if (o == ksi::InstrumentOption::Bad) return kUsage;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return kOk;
    } else if (a == "--list-routines") {
      // Prints the reference and ends at once, so arguments after this option are not looked at; a
      // failed write to standard output gives status 2.
      for (const RoutineDecl& d : RoutineDecls()) {
        std::string block = RoutineReferenceText(d, FindRoutineDoc(d.name), ksi::Instrument::Simulated(d.name));
        std::fwrite(block.data(), 1, block.size(), stdout);
      }
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kLoadError;
    } else if (a == "--reference-page") {
      std::string file;
      if (!value(&file)) return kUsage;
      std::string page = RoutineReferencePage([](const std::string& name) { return ksi::Instrument::Simulated(name); });
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << page;
      // A file that could not be opened also leaves the stream failed, so it reaches this message
      // too.
      if (!out.flush()) {
        std::fprintf(stderr, "ksrun: cannot write %s\n", file.c_str());
        return kLoadError;
      }
      return kOk;
    } else if (a == "--entry") {
      if (!value(&entry)) return kUsage;
    } else if (a == "--display") {
      if (!value(&display)) return kUsage;
      if (display != "text" && display != "tty") {
        std::fprintf(stderr, "ksrun: --display takes text or tty\n");
        return kUsage;
      }
    } else if (a == "--trace") {
      trace = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "ksrun: unknown option %s (try --help)\n", a.c_str());
      return kUsage;
    } else if (app.empty()) {
      app = a;
    } else {
      std::fprintf(stderr, "ksrun: more than one application given\n");
      return kUsage;
    }
  }
  if (app.empty()) {
    std::fprintf(stderr, "ksrun: no application given (try --help)\n");
    return kUsage;
  }

  // From here on the four stop signals are only noted; the run loop below and Finish act on them.
  CatchStopSignals();
  ksi::Image image;
  std::string error, warning;
  if (!ksi::LoadApplication(app, &image, &error, &warning)) {
    std::fprintf(stderr, "ksrun: %s: %s\n", app.c_str(), error.c_str());
    return kLoadError;
  }
  if (!warning.empty()) std::fprintf(stderr, "ksrun: warning: %s\n", warning.c_str());

  ksi::Instrument instrument;
  instrument.SetApplicationName(image.ksa.programName);
  ksi::Terminal term;
  bool tty = display == "tty";
  // Returns without Finish because no sandbox has been made yet.
  if (tty && !term.Open(true)) {
    std::fprintf(stderr, "ksrun: --display tty needs a terminal\n");
    return kUsage;
  }
  std::string madeRoot;
  setup.tempPrefix = "ksrun";
  if (!ksi::PrepareInstrument(instrument, setup, &madeRoot, &error)) {
    std::fprintf(stderr, "ksrun: %s\n", error.c_str());
    // The failure goes through Finish, which removes madeRoot whenever PrepareInstrument has set
    // it.
    return Finish(madeRoot, kLoadError, term);
  }

  if (display == "text") {
    // The callbacks capture instrument and term by reference; both live until main returns, after
    // the last routine has run.
    instrument.onDisplay = [&] { std::fputs(instrument.DisplayText().c_str(), stdout); };
  } else if (tty) {
    instrument.onDisplay = [&] { term.Draw(instrument.DisplayText()); };
  }

  ksi::Machine machine(image, &instrument);
  machine.onWrite = [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  };
  // Set even without --trace: TracedText is a plain function pointer for FormatInstruction and
  // reaches the string table only through this global.
  g_traced = &image.ksa;
  if (trace)
    machine.onTrace = [&](const ksi::Op& op) {
      Instruction in;
      // An address that does not decode prints nothing.
      if (DecodeInstruction(image.ksa.code.data(), image.ksa.code.size(), op.address, &in)) {
        std::string text = FormatInstruction(in, TracedText);
        std::fprintf(stderr, "%4d\t%s\n", op.address, text.c_str());
      }
    };

  // Without --entry the first global subroutine runs; -1 means the image has none.
  int entryNumber = image.ksa.routines.empty() ? -1 : 0;
  if (!entry.empty()) {
    entryNumber = image.FindRoutine(entry);
    if (entryNumber < 0) {
      std::fprintf(stderr, "ksrun: %s has no global subroutine %s\n", app.c_str(), entry.c_str());
      return Finish(madeRoot, kUsage, term);
    }
  }
  int status = kOk;
  // Runs one routine to its end. Returns true when it ended normally or the image lacks it, and
  // false after a stop signal, a key wait with no key, or an error; the last two also set status.
  auto runRoutine = [&](int number) -> bool {
    if (image.RoutineEntry(number) < 0) return true;
    // Lets Run return at the next jump or call once a signal is noted.
    machine.stopFlag = &g_stopSignal;
    machine.Start(number);
    for (;;) {
      if (g_stopSignal) return false;
      // The machine looks at the stop signal at every jump and call.
      ksi::State s = machine.Run();
      // A StepLimit return is resumed at once, after the signal test above.
      if (s == ksi::State::StepLimit) continue;
      if (s == ksi::State::KeyWait) {
        int32_t key;
        // A key is read here only in tty mode, and ReadKey also watches the wake pipe so a signal
        // ends the wait. Without a tty, or when no key was read, the run ends with status 4 unless
        // a stop signal ended the wait.
        if (tty && term.ReadKey(&key, g_wakeRead)) {
          instrument.PushKey(ksi::KeyEntry{false, key, ""});
          continue;
        }
        if (g_stopSignal) return false;
        // Flushed so that Write lines already made come out before the message on standard error.
        std::fflush(stdout);
        std::fprintf(stderr, "ksrun: the application waits for a key at code address %d and the key queue is empty\n",
                     machine.CurrentAddress());
        status = kNoKeys;
        return false;
      }
      if (s == ksi::State::Error) {
        std::fflush(stdout);
        int32_t code = machine.errorCode();
        std::string name = ksi::CodeName(code);
        std::string where;
        ksi::SourcePos pos;
        // The source position is added as " at FILE(LINE)" only when the image can map the error
        // address.
        if (image.PositionOf(machine.errorAddress(), &pos))
          where = " at " + pos.file + "(" + std::to_string(pos.line) + ")";
        // The name and the parenthesised message are each left out when empty.
        std::fprintf(stderr, "ksrun: run-time error %d %s%s%s%s, code address %d\n", code,
                     name.empty() ? "" : name.c_str(),
                     ksi::CodeMessage(code).empty() ? "" : " (",
                     ksi::CodeMessage(code).empty() ? "" : (ksi::CodeMessage(code) + ")").c_str(),
                     where.c_str(), machine.errorAddress());
        status = kRunError;
        return false;
      }
      // Any other state is taken as the routine's normal end.
      return true;
    }
  };
  // Routines 20, 21 and 22 are Install, Init and Stop, and a routine the image lacks counts as
  // run. Init runs only after Install succeeded, and the entry only after both.
  bool ok = runRoutine(20) && runRoutine(21);
  // Numbers below 20 are ordinary global subroutines; an entry of 20 or more is not run a second
  // time here.
  if (ok && entryNumber >= 0 && entryNumber < 20) ok = runRoutine(entryNumber);
  else if (ok && entryNumber >= 20) ok = true;  // the entry is one of Install, Init, Stop: already run or runs next
  // Stop is skipped after a stop signal, an error or an empty key queue; a failure inside Stop
  // still sets status.
  if (ok) runRoutine(22);
  return Finish(madeRoot, status, term);
}
