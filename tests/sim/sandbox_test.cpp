// The instrument's file sandbox and the files around a run: no path of a
// program leads out of --root, the root stays, every file the interpreter
// reads is a regular file of a sane size, and an interrupted ksrun leaves
// no temporary sandbox behind.
#include "ksi/ksi_image.h"
#include "ksi/ksi_sandbox.h"
#include "support/kscrun.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdio.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Result = ksi::Sandbox::Result;

// Uses lstat, so a link counts as existing by itself even when it dangles. This is how the cases
// can require that "dangling" or "victimlink" is still there after a refused call.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// base/outside holds what a program must never reach; base/root is the
// sandbox, with links that lead out of it (one dangling, one absolute and
// dangling, one to the outside directory, one to a file outside), a named
// pipe, a directory and a file.
struct Fixture {
  // base is a fresh temporary directory. root and outside are siblings beneath it, so each
  // relative link "../outside/..." placed in root resolves into base/outside.
  std::string base, root, outside;
  // Each test builds its own Fixture, so the files a case makes, removes or truncates never reach
  // the next case. "absdangling" points to outside/abs.txt, which is never created. "dangling"
  // points to outside/new.txt, which is likewise absent until something writes through the link.
  Fixture() {
    base = MakeTempDir();
    root = base + "/root";
    outside = base + "/outside";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
    WriteFile(outside + "/victim.txt", "secret");
    WriteFile(root + "/file.txt", "data");
    WriteFile(root + "/sub/a.txt", "a");
    EXPECT_EQ(::symlink("../outside/new.txt", (root + "/dangling").c_str()), 0);
    EXPECT_EQ(::symlink((outside + "/abs.txt").c_str(), (root + "/absdangling").c_str()), 0);
    EXPECT_EQ(::symlink("../outside", (root + "/linkdir").c_str()), 0);
    EXPECT_EQ(::symlink("../outside/victim.txt", (root + "/victimlink").c_str()), 0);
    // A blocking open of a FIFO for reading waits until a writer appears. A sandbox that opened
    // "fifo" naively would hang the OpenANamedPipeDoesNotBlock case instead of returning BadName.
    EXPECT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  }
  // Names of the outside directory, which must stay as made.
  std::vector<std::string> OutsideEntries() const {
    // readdir's order is unspecified. The callers compare against the single name "victim.txt", so
    // order does not matter there. Any file created outside through a link, such as new.txt, x.txt
    // or a directory d, makes the comparison fail. If opendir fails, the list is empty and the
    // check fails as well.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(outside.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
};

// Reads in 256-byte chunks until fread returns 0, which happens at end of file or on a read error.
// The stream stays open for the caller to close.
std::string Slurp(FILE* f) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// run receives a Sandbox already rooted at the fixture's root and returns the Result that is
// compared with expected. present and absent are paths relative to the root, checked with lstat
// after the run.
struct SandboxCase {
  const char* name;
  std::function<Result(ksi::Sandbox&)> run;
  Result expected;
  std::vector<std::string> present;  // beneath the root afterwards
  std::vector<std::string> absent;   // beneath the root afterwards
};

// Closes any stream the sandbox handed back, whatever the Result, so a case never leaks a FILE*.
// Only the Result is passed on.
Result OpenAndClose(ksi::Sandbox& s, const std::string& name, const char* mode) {
  FILE* f = nullptr;
  Result r = s.Open(name, mode, &f);
  if (f) std::fclose(f);
  return r;
}

const std::vector<SandboxCase>& SandboxCases() {
  // Built once as a function-local static; ValuesIn copies it when the suite is instantiated.
  // Escapes through links expect BadName while the link itself stays in place. Renaming onto a
  // dangling link expects Ok, because the link name inside the root is replaced rather than
  // followed. Copies onto or through links expect Failed rather than BadName.
  static const std::vector<SandboxCase> cases = {
      {"OpenWriteThroughDanglingLink", [](ksi::Sandbox& s) { return OpenAndClose(s, "dangling", "wb"); },
       Result::BadName, {"dangling"}, {}},
      {"OpenAppendThroughAbsoluteDanglingLink",
       [](ksi::Sandbox& s) { return OpenAndClose(s, "absdangling", "ab"); }, Result::BadName, {}, {}},
      {"OpenWriteThroughLinkedDirectory",
       [](ksi::Sandbox& s) { return OpenAndClose(s, "linkdir/x.txt", "wb"); }, Result::BadName, {}, {}},
      {"OpenReadThroughLinkToAFileOutside",
       [](ksi::Sandbox& s) { return OpenAndClose(s, "victimlink", "rb"); }, Result::BadName, {}, {}},
      {"OpenUpdateThroughLinkToAFileOutside",
       [](ksi::Sandbox& s) { return OpenAndClose(s, "victimlink", "r+b"); }, Result::BadName, {}, {}},
      {"OpenANamedPipeDoesNotBlock", [](ksi::Sandbox& s) { return OpenAndClose(s, "fifo", "rb"); },
       Result::BadName, {"fifo"}, {}},
      {"OpenADirectory", [](ksi::Sandbox& s) { return OpenAndClose(s, "sub", "rb"); }, Result::BadName, {}, {}},
      {"OpenAboveTheRoot", [](ksi::Sandbox& s) { return OpenAndClose(s, "../x.txt", "wb"); }, Result::BadName,
       {}, {}},
      {"OpenInsideWithDotsAndBackslashes",
       [](ksi::Sandbox& s) {
         FILE* f = nullptr;
         // The drive prefix, backslashes, "." and a "sub/.." detour are all expected to resolve to
         // sub/a.txt, whose content is "a".
         Result r = s.Open("C:\\sub\\..\\sub\\.\\a.txt", "rb", &f);
         if (f) {
           EXPECT_EQ(Slurp(f), "a");
           std::fclose(f);
         }
         return r;
       },
       Result::Ok, {}, {}},
      {"OpenWriteMakesAndTruncates",
       [](ksi::Sandbox& s) {
         FILE* f = nullptr;
         // Returning Failed when the first open does not succeed makes the case mismatch its
         // expected Ok.
         if (s.Open("file.txt", "wb", &f) != Result::Ok) return Result::Failed;
         std::fputs("new", f);
         std::fclose(f);
         f = nullptr;
         // Reading back "new" instead of "data" shows that "wb" truncated the existing file before
         // writing.
         Result r = s.Open("file.txt", "rb", &f);
         if (f) {
           EXPECT_EQ(Slurp(f), "new");
           std::fclose(f);
         }
         return r;
       },
       Result::Ok, {"file.txt"}, {}},
      {"MkDirThroughLinkedDirectory", [](ksi::Sandbox& s) { return s.MkDir("linkdir/d"); }, Result::BadName,
       {}, {}},
      {"MkDirOverADanglingLink", [](ksi::Sandbox& s) { return s.MkDir("dangling"); }, Result::BadName, {}, {}},
      {"MkDirInside", [](ksi::Sandbox& s) { return s.MkDir("sub/new"); }, Result::Ok, {"sub/new"}, {}},
      {"RmDirOfALinkToADirectory", [](ksi::Sandbox& s) { return s.RmDir("linkdir"); }, Result::BadName,
       {"linkdir"}, {}},
      {"KillALinkToAFileOutside", [](ksi::Sandbox& s) { return s.Remove("victimlink"); }, Result::BadName,
       {"victimlink"}, {}},
      {"KillThroughLinkedDirectory", [](ksi::Sandbox& s) { return s.Remove("linkdir/victim.txt"); },
       Result::BadName, {}, {}},
      {"KillInside", [](ksi::Sandbox& s) { return s.Remove("sub/a.txt"); }, Result::Ok, {}, {"sub/a.txt"}},
      {"RenameIntoLinkedDirectory", [](ksi::Sandbox& s) { return s.Rename("file.txt", "linkdir/moved.txt"); },
       Result::BadName, {"file.txt"}, {}},
      {"RenameALinkToAFileOutside", [](ksi::Sandbox& s) { return s.Rename("victimlink", "mine.txt"); },
       Result::BadName, {"victimlink"}, {"mine.txt"}},
      {"RenameOntoADanglingLinkReplacesTheLink",
       [](ksi::Sandbox& s) { return s.Rename("file.txt", "dangling"); }, Result::Ok, {"dangling"},
       {"file.txt"}},
      {"CopyOntoADanglingLink", [](ksi::Sandbox& s) { return s.Copy("file.txt", "dangling"); }, Result::Failed,
       {"file.txt"}, {}},
      {"CopyIntoLinkedDirectory", [](ksi::Sandbox& s) { return s.Copy("file.txt", "linkdir/c.txt"); },
       Result::Failed, {}, {}},
      {"CopyFromALinkToAFileOutside", [](ksi::Sandbox& s) { return s.Copy("victimlink", "mine.txt"); },
       Result::BadName, {}, {"mine.txt"}},
      {"CopyOntoItselfKeepsTheFile",
       [](ksi::Sandbox& s) {
         // "sub/../file.txt" names the same file as the source. The copy is expected to fail, and
         // the file must still read "data" afterwards, proving it was not truncated first.
         Result r = s.Copy("file.txt", "sub/../file.txt");
         FILE* f = nullptr;
         if (s.Open("file.txt", "rb", &f) == Result::Ok) {
           EXPECT_EQ(Slurp(f), "data");
           std::fclose(f);
         }
         return r;
       },
       Result::Failed, {}, {}},
      {"CopyInside",
       [](ksi::Sandbox& s) {
         Result r = s.Copy("sub/a.txt", "b.txt");
         FILE* f = nullptr;
         if (s.Open("b.txt", "rb", &f) == Result::Ok) {
           EXPECT_EQ(Slurp(f), "a");
           std::fclose(f);
         }
         return r;
       },
       Result::Ok, {"b.txt", "sub/a.txt"}, {}},
      {"ChDirThroughALink", [](ksi::Sandbox& s) { return s.ChDir("linkdir"); }, Result::BadName, {}, {}},
      {"ChDirThenRelativeNames",
       [](ksi::Sandbox& s) {
         // After ChDir("sub"), relative names resolve from sub. The final open of "a.txt"
         // therefore reaches sub/a.txt, and its Result decides the case.
         if (s.ChDir("sub") != Result::Ok) return Result::Failed;
         EXPECT_EQ(s.CurrentDirectory(), "sub");
         // ".." from "sub" is the root; one more would leave it.
         EXPECT_EQ(OpenAndClose(s, "../../file.txt", "rb"), Result::BadName);
         EXPECT_EQ(OpenAndClose(s, "../file.txt", "rb"), Result::Ok);
         return OpenAndClose(s, "a.txt", "rb");
       },
       Result::Ok, {}, {}},
  };
  return cases;
}

// The bool parameter picks the resolution method through UseOpenat2ForTests: true means openat2,
// false means the path walk. Every case therefore runs once with each method.
class SandboxRoutines : public ::testing::TestWithParam<std::tuple<SandboxCase, bool>> {};

TEST_P(SandboxRoutines, NeverLeaveTheRoot) {
  const SandboxCase& c = std::get<0>(GetParam());
  // UseOpenat2ForTests is static, so it changes state for the whole process. It is set back to
  // true at the end of the case, so the later tests that never set it run with openat2.
  ksi::Sandbox::UseOpenat2ForTests(std::get<1>(GetParam()));
  Fixture fx;
  ksi::Sandbox sandbox;
  ASSERT_TRUE(sandbox.SetRoot(fx.root));
  EXPECT_EQ(c.run(sandbox), c.expected);
  ksi::Sandbox::UseOpenat2ForTests(true);
  // Whatever the case returned, outside must still hold only victim.txt, and victim.txt must still
  // read "secret".
  EXPECT_EQ(fx.OutsideEntries(), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(ReadFile(fx.outside + "/victim.txt"), "secret");
  for (const std::string& p : c.present) EXPECT_TRUE(Exists(fx.root + "/" + p)) << p;
  for (const std::string& p : c.absent) EXPECT_FALSE(Exists(fx.root + "/" + p)) << p;
}

INSTANTIATE_TEST_SUITE_P(Sandbox, SandboxRoutines,
                         ::testing::Combine(::testing::ValuesIn(SandboxCases()), ::testing::Bool()),
                         [](const auto& info) {
                           // Builds test names such as "OpenADirectory_Walk" from the case name.
                           // gtest accepts only letters, digits and underscores here, which is why
                           // the case names are single camel-case words.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Openat2" : "_Walk");
                         });

// The root is the program's whole card: no spelling of it removes it, even
// when it is empty.
TEST(Sandbox, TheRootIsNotRemovable) {
  // A fresh empty directory is used so that a plain rmdir of any spelling of the root would
  // succeed. Only the sandbox's refusal keeps it in place.
  const std::string root = MakeTempDir();
  ksi::Sandbox sandbox;
  ASSERT_TRUE(sandbox.SetRoot(root));
  // Each spelling names the root itself: slash, dot, backslash, drive prefix, "./", and "sub/..".
  // "sub" does not even exist.
  for (const char* name : {"/", ".", "\\", "C:\\", "sub/..", "./"}) {
    EXPECT_EQ(sandbox.RmDir(name), Result::BadName) << name;
    EXPECT_EQ(sandbox.Remove(name), Result::BadName) << name;
    EXPECT_EQ(sandbox.Rename(name, "moved"), Result::BadName) << name;
    EXPECT_TRUE(Exists(root)) << name;
  }
  // MkDir and RmDir of an ordinary name must still work, showing that the refusals above apply to
  // the root, not to RmDir in general.
  EXPECT_EQ(sandbox.MkDir("d"), Result::Ok);
  EXPECT_EQ(sandbox.RmDir("d"), Result::Ok);
  EXPECT_TRUE(Exists(root));
}

// A directory of the sandbox that another process keeps swapping with a
// link to the outside: whatever the moment, a routine either works inside
// or fails, and nothing is ever made outside.
TEST(Sandbox, ALinkSwappedInWhileTheProgramRunsLeadsNowhere) {
  for (bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "openat2" : "walk");
    Fixture fx;
    // renameat2 with RENAME_EXCHANGE swaps the two names atomically. Each successful swap flips
    // "swap" between a real directory and a link to ../outside, so every routine may see either
    // one at any step of its resolution.
    const std::string swap = fx.root + "/swap", link = fx.root + "/swap.link";
    ASSERT_EQ(::mkdir(swap.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../outside", link.c_str()), 0);
    ksi::Sandbox::UseOpenat2ForTests(openat2);
    ksi::Sandbox sandbox;
    ASSERT_TRUE(sandbox.SetRoot(fx.root));
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      while (!stop.load()) {
        if (::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      }
    });
    int inside = 0;
    // Runs 3000 rounds of Open, MkDir, Copy and Rename under "swap". Only the Open result is
    // counted. The others may fail at any moment; all that matters is that nothing lands in
    // outside.
    for (int k = 0; k < 3000; ++k) {
      FILE* f = nullptr;
      if (sandbox.Open("swap/x.txt", "wb", &f) == Result::Ok) {
        std::fputs("x", f);
        std::fclose(f);
        ++inside;
      }
      sandbox.MkDir("swap/d");
      sandbox.Copy("file.txt", "swap/c.txt");
      sandbox.Rename("swap/c.txt", "swap/r.txt");
    }
    stop = true;
    swapper.join();
    ksi::Sandbox::UseOpenat2ForTests(true);
    // swaps > 0 proves the race actually took place. inside > 0 proves that some opens did succeed
    // while "swap" was a real directory, so the routines were not simply failing every time.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(inside, 0);
    EXPECT_EQ(fx.OutsideEntries(), std::vector<std::string>{"victim.txt"});
  }
}

// ---- end to end: ksrun as a user runs it

struct ToolRun {
  // The value is -1 when popen fails or pclose reports neither a normal exit nor a signal.
  int status;  // exit status, or 128 + signal
  std::string out;
};

// "2>&1" merges ksrun's stderr into out, so the tests can search error messages and program output
// in one string. Output is read to end of file before pclose, which reaps the child.
ToolRun Shell(const std::string& command) {
  ToolRun r{-1, ""};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return r;
}

// For example, Program("", "  write 1\n") gives "program T\nglobal sub Main\n  write 1\nend
// Main\nend T\n". globals are placed before "global sub Main".
std::string Program(const std::string& globals, const std::string& body) {
  return "program T\n" + globals + "global sub Main\n" + body + "end Main\nend T\n";
}

// A program that writes through a link out of --root, or removes --root,
// ends with the file error and changes nothing outside.
TEST(Ksrun, ProgramsStayInsideTheRoot) {
  struct Case {
    const char* name;
    const char* body;
    bool emptyRoot;
  } cases[] = {
      {"write through a dangling link", "  Open(\"dangling\", \"w\", f, 0)\n  Print(f, \"x\", True)\n", false},
      {"append through a dangling link", "  Open(\"dangling\", \"a\", f, 0)\n", false},
      {"make a directory through a linked one", "  MkDir(\"linkdir/made\")\n", false},
      {"copy through a dangling link", "  FileCopy(\"file.txt\", \"dangling\")\n", false},
      {"remove the empty root", "  RmDir(\"/\")\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each program writes "done" after its file call. Since "done" must be absent from the output,
    // the file error is shown to end the run at that call.
    KscRun k = RunKsc({"t.kss", "/g"}, {{"t.kss", Program("dim f as FileId\n", c.body + std::string("  write \"done\"\n"))}});
    ASSERT_EQ(k.rc, 0) << k.out;
    // The Fixture is built after compiling. For emptyRoot, --root is moved to a fresh empty
    // base/empty, so RmDir("/") targets a directory that would otherwise be removable.
    Fixture fx;
    if (c.emptyRoot) {
      fx.root = fx.base + "/empty";
      ASSERT_EQ(::mkdir(fx.root.c_str(), 0755), 0);
    }
    // timeout 20 ends a run that would otherwise hang, for example on a blocked open, so the test
    // reports a failure instead of stalling.
    ToolRun r = Shell("timeout 20 " + std::string(KSRUN_BINARY) + " " + k.dir + "/t.ksa --root " + fx.root);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("BAS_FIL_"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("done"), std::string::npos) << r.out;
    EXPECT_EQ(fx.OutsideEntries(), std::vector<std::string>{"victim.txt"});
    EXPECT_TRUE(Exists(fx.root));
  }
}

// Files read beside the application or named on the command line: a named
// pipe, a device or a directory is refused with a clear message (or, for
// the optional debug information, passed over with a warning), never read.
TEST(Ksrun, ReadsOnlyRegularFiles) {
  // The program writes 6 * 7. A successful run's output therefore ends with "42\n".
  KscRun k = RunKsc({"t.kss", "/g"}, {{"t.kss", Program("", "  write 6 * 7\n")}});
  ASSERT_EQ(k.rc, 0) << k.out;
  const std::string dir = k.dir;
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir + "/adir").c_str(), 0755), 0);
  // Keeps the compiled debug information and token database. Every case restores both files first,
  // because earlier setUp steps replace or remove them.
  const std::string ksd = ReadFile(dir + "/t.ksd"), lng = ReadFile(dir + "/t.lng");
  const std::string ksrun = "timeout 20 " + std::string(KSRUN_BINARY) + " ";
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"debug information that is a named pipe",
       [&] { ::unlink((dir + "/t.ksd").c_str()); ::mkfifo((dir + "/t.ksd").c_str(), 0600); }, "t.ksa", 0,
       "t.ksd\" not read: it is not a regular file"},
      {"debug information linked to /dev/zero",
       [&] { ::unlink((dir + "/t.ksd").c_str()); ::symlink("/dev/zero", (dir + "/t.ksd").c_str()); }, "t.ksa", 0,
       "t.ksd\" not read: it is not a regular file"},
      {"token database that is a named pipe",
       [&] { ::unlink((dir + "/t.lng").c_str()); ::mkfifo((dir + "/t.lng").c_str(), 0600); }, "t.ksa", 2,
       "t.lng\": is not a regular file"},
      {"application that is a named pipe", [] {}, "fifo", 2, "fifo\": is not a regular file"},
      {"application that is a directory", [] {}, "adir", 2, "adir\": is a directory"},
      {"key script that is a directory", [] {}, "t.ksa --keys adir", 2, "adir: is a directory"},
      {"key script that is a named pipe", [] {}, "t.ksa --keys fifo", 2, "fifo: is not a regular file"},
      {"scenario linked to /dev/zero", [&] { ::symlink("/dev/zero", (dir + "/zero").c_str()); },
       "t.ksa --scenario zero", 2, "zero: is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir + "/t.ksd", ksd);
    WriteFile(dir + "/t.lng", lng);
    c.setUp();
    // Running from dir lets relative names such as "fifo", "adir" and "zero" resolve against the
    // compiled application's directory.
    ToolRun r = Shell("cd " + dir + " && " + ksrun + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // rfind("42\n") equals size - 3 only when the output ends with "42\n". This shows the program
    // still ran after the warning about the debug information. If the text is missing, rfind
    // returns npos and the check fails.
    if (c.status == 0) EXPECT_EQ(r.out.rfind("42\n"), r.out.size() - 3) << r.out;
    ::unlink((dir + "/t.ksd").c_str());
    ::unlink((dir + "/t.lng").c_str());
  }
}

// The loader itself, as orvsim uses it when a session starts.
TEST(Loader, PassesOverDebugInformationThatIsNoRegularFile) {
  KscRun k = RunKsc({"t.kss", "/g"}, {{"t.kss", Program("", "  write 1\n")}});
  ASSERT_EQ(k.rc, 0) << k.out;
  ::unlink((k.dir + "/t.ksd").c_str());
  // Replaces the debug information with a link to an endless device. Loading must still succeed
  // with only a warning, and no line information may be taken from it.
  ASSERT_EQ(::symlink("/dev/zero", (k.dir + "/t.ksd").c_str()), 0);
  ksi::Image image;
  std::string error, warning;
  EXPECT_TRUE(ksi::LoadApplication(k.dir + "/t.ksa", &image, &error, &warning)) << error;
  EXPECT_NE(warning.find("not a regular file"), std::string::npos) << warning;
  EXPECT_TRUE(image.lines.empty());
}

// ---- an interrupted ksrun removes its temporary sandbox

std::vector<std::string> Sandboxes(const std::string& tmp) {
  std::vector<std::string> names;
  // Lists the entries of tmp whose names begin with "ksrun."; rfind(prefix, 0) == 0 is a prefix
  // test. The result is used both to await a sandbox and to check that none remain.
  if (DIR* d = ::opendir(tmp.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind("ksrun.", 0) == 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Waits up to `seconds` for the child to end; its raw status, or -1.
int WaitFor(pid_t pid, int seconds) {
  // Polls every 10 ms, for seconds * 100 rounds. On timeout it sends SIGKILL and does a blocking
  // waitpid so no zombie is left behind, then returns -1.
  for (int k = 0; k < seconds * 100; ++k) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return -1;
}

// Waits up to 1000 × 10 ms, which is 10 s, for ksrun to create its sandbox directory under tmp.
bool AwaitSandbox(const std::string& tmp) {
  for (int k = 0; k < 1000 && Sandboxes(tmp).empty(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !Sandboxes(tmp).empty();
}

TEST(Ksrun, AnInterruptedRunRemovesItsSandbox) {
  // One program loops forever, and the other blocks waiting for a key. Neither ends by itself, so
  // only the signal can stop them.
  KscRun loop = RunKsc({"t.kss"}, {{"t.kss", Program("dim i as Integer\n", "  do\n    i = i + 1\n  loop\n")}});
  ASSERT_EQ(loop.rc, 0) << loop.out;
  KscRun key = RunKsc({"t.kss"}, {{"t.kss", Program("dim k as Integer\n", "  MMI_WaitKey(0, k)\n")}});
  ASSERT_EQ(key.rc, 0) << key.out;
  struct Case {
    const char* name;
    std::string app;
    bool tty;  // waits for a key typed on the terminal
    int signal;
  } cases[] = {
      {"busy program, SIGTERM", loop.dir + "/t.ksa", false, SIGTERM},
      {"busy program, SIGINT", loop.dir + "/t.ksa", false, SIGINT},
      {"waiting for a key on the terminal, SIGINT", key.dir + "/t.ksa", true, SIGINT},
      {"waiting for a key on the terminal, SIGTERM", key.dir + "/t.ksa", true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = MakeTempDir();
    // TMPDIR points ksrun's temporary sandbox at this case's private directory, where Sandboxes
    // can find it.
    std::string env = "TMPDIR=" + tmp;
    std::vector<std::string> args = {KSRUN_BINARY, c.app};
    if (c.tty) args.insert(args.end(), {"--display", "tty"});
    std::vector<char*> argv;
    // argv holds pointers into args, which must stay alive and unchanged until execv or
    // posix_spawn has copied them.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int master = -1;
    if (c.tty) {
      // A terminal of its own, as a user's shell gives it.
      pid = ::forkpty(&master, nullptr, nullptr, nullptr);
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::putenv(env.data());
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
    } else {
      // TMPDIR is placed first, followed by the test's whole inherited environment.
      std::vector<char*> envp = {env.data()};
      for (char** e = environ; *e; ++e) envp.push_back(*e);
      envp.push_back(nullptr);
      ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    }
    // The signal is sent only after the sandbox exists, so the test checks its removal rather than
    // a run that never made one.
    ASSERT_TRUE(AwaitSandbox(tmp));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the run
    ::kill(pid, c.signal);
    int st = WaitFor(pid, 10);
    if (master >= 0) {
      // The terminal is given back as it was found.
      termios mode {};
      ASSERT_EQ(::tcgetattr(master, &mode), 0);
      // Both canonical input and echo must be set on the terminal after ksrun has ended.
      EXPECT_TRUE((mode.c_lflag & ICANON) && (mode.c_lflag & ECHO));
      ::close(master);
    }
    // This check comes after the master is closed, so a failing ASSERT does not leave the
    // descriptor open.
    ASSERT_NE(st, -1) << "ksrun did not stop";
    // ksrun must end by the signal it received, not by a normal exit, so a parent shell sees the
    // usual interrupted status.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.signal) << st;
    EXPECT_TRUE(Sandboxes(tmp).empty());
  }
}

// A reader that goes away ends the run the same way.
TEST(Ksrun, ARunWhoseReaderGoesAwayRemovesItsSandbox) {
  KscRun k = RunKsc({"t.kss"}, {{"t.kss", Program("", "  do\n    write 1\n  loop\n")}});
  ASSERT_EQ(k.rc, 0) << k.out;
  const std::string tmp = MakeTempDir();
  // bash is needed for PIPESTATUS. head -n 2 exits after two lines, so ksrun's next write raises
  // SIGPIPE. timeout reports its child's death by a signal as 128 + signal, and PIPESTATUS[0]
  // prints that status.
  ToolRun r = Shell("bash -c 'TMPDIR=" + tmp + " timeout 20 " + std::string(KSRUN_BINARY) + " " + k.dir +
                    "/t.ksa | head -n 2; echo \"${PIPESTATUS[0]}\"'");
  EXPECT_EQ(r.out, "1\n1\n" + std::to_string(128 + SIGPIPE) + "\n");
  EXPECT_TRUE(Sandboxes(tmp).empty());
}

}  // namespace
