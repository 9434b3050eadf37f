// The compiler as a library that one process calls again and again (the
// environment builds many times), and as a program that runs beside other
// compiles: no run leaks into the next, into the process or into another
// run's files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ksclib/ksc.h"
#include "kscdbg.h"
#include "kscdiag.h"
#include "kscgen.h"
#include "support/kscrun.h"

extern char** environ;

namespace {

const char kProgram[] = "program P\r\nglobal sub Measure\r\nend Measure\r\nend P\r\n";

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::string list;
  FILE* p = popen(("ls -A '" + dir + "'").c_str(), "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    names.push_back(s);
  }
  pclose(p);
  return names;
}

// Starts the console compiler in `dir` with its standard output on `outFd`
// (-1: /dev/null). Returns the process id.
pid_t StartKsc(const std::string& dir, const std::vector<std::string>& args, int outFd = -1) {
  std::vector<std::string> strings{KSC_BINARY};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, KSC_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// ---- /i

TEST(Library, IncludeOptionLeavesTheProcessEnvironmentAlone) {
  for (const char* before : {static_cast<const char*>(nullptr), "elsewhere"}) {
    ScopedEnv env("INCLUDE", before);
    std::string dir = MakeTempDir();
    WriteFile(dir + "/prog.kss", "program P\r\n#include \"defs.ksi\"\r\nend\r\n");
    WriteFile(dir + "/lib/defs.ksi", "' nothing\r\n");
    KscRun first = RunKscIn(dir, {"/ilib", "prog.kss"});
    EXPECT_EQ(first.rc, 0) << first.out;
    if (before) EXPECT_STREQ(getenv("INCLUDE"), before);
    else EXPECT_EQ(getenv("INCLUDE"), nullptr);
    // The next run was never given the directory.
    KscRun second = RunKscIn(dir, {"prog.kss"});
    EXPECT_EQ(second.rc, 2);
    EXPECT_NE(second.out.find("could not open input file \"defs.ksi\".\n"), std::string::npos)
        << second.out;
  }
}

// ---- the scratch file

TEST(Library, ScratchFileIsTheRunsOwn) {
  // Another compile's scratch file in the same directory is not touched.
  std::string dir = MakeTempDir();
  WriteFile(dir + "/prog.kss", kProgram);
  WriteFile(dir + "/codetab.tmp", "another run's code");
  KscRun r = RunKscIn(dir, {"prog.kss"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(ReadFile(dir + "/codetab.tmp"), "another run's code");
  // Nothing of the run's own stays behind, with or without an error.
  KscRun failed = RunKscIn(dir, {"/wtmp", "prog.kss"}), bad = RunKsc({"prog.kss"}, {{"prog.kss", "@"}});
  EXPECT_EQ(failed.rc, 2);  // no directory "tmp"
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"codetab.tmp", "prog.kss"}));
  EXPECT_EQ(Names(bad.dir), std::vector<std::string>{"prog.kss"});
}

TEST(Library, CompilesAtOnceInOneDirectoryDoNotMix) {
  // Each program alone first, then both at once, a few times over.
  std::string dir = MakeTempDir();
  const std::string examples = std::string(KSC_SOURCE_DIR) + "/examples/";
  for (const char* name : {"measure.kss", "geometry.kss", "survey.ksi"})
    WriteFile(dir + "/" + name, ReadFile(examples + name));
  std::map<std::string, std::string> alone;
  for (const char* base : {"measure", "geometry"}) {
    ASSERT_EQ(WaitFor(StartKsc(dir, {std::string(base) + ".kss"})), 0);
    alone[base] = ReadFile(dir + "/" + base + ".ksa");
    ASSERT_FALSE(alone[base].empty());
  }
  for (int round = 0; round < 4; ++round) {
    pid_t a = StartKsc(dir, {"measure.kss"}), b = StartKsc(dir, {"geometry.kss"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitFor(a), 0);
    EXPECT_EQ(WaitFor(b), 0);
    for (const char* base : {"measure", "geometry"})
      EXPECT_EQ(ReadFile(dir + "/" + base + ".ksa"), alone[base]) << base << " round " << round;
  }
}

// ---- files that are not regular files, and signals

TEST(Library, SourceThatIsANamedPipeIsRefusedAtOnce) {
  std::string dir = MakeTempDir();
  ASSERT_EQ(mkfifo((dir + "/pipe.kss").c_str(), 0600), 0);
  KscRun r = RunKscIn(dir, {"pipe.kss"});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("could not open source file \"pipe.kss\".\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error 81"), std::string::npos) << r.out;
}

TEST(Library, CompilerEndedBySignalLeavesNoPartialOutput) {
  // Every line warns (a string without its closing quote), so the
  // compiler's output outgrows the pipe while its outputs are open: it
  // waits there until it is ended.
  std::string source = "program P\r\n";
  for (int i = 0; i < 3000; ++i) source += "const C" + std::to_string(i) + " = \"open\r\n";
  source += "end P\r\n";
  for (int sig : {SIGTERM, SIGINT}) {
    std::string dir = MakeTempDir();
    WriteFile(dir + "/prog.kss", source);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = StartKsc(dir, {"/g", "prog.kss"}, fds[1]);
    close(fds[1]);
    ASSERT_GT(pid, 0);
    // The first warning shows that the outputs exist.
    std::string seen;
    char buf[4096];
    while (seen.find("warning 3") == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 20000), 0) << "no warning from the compiler";
      ssize_t n = read(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      seen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(FileExists(dir + "/prog.ksa"));
    kill(pid, sig);
    int status = WaitFor(pid);
    close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Names(dir), std::vector<std::string>{"prog.kss"}) << "signal " << sig;
  }
}

// ---- redirections

TEST(Library, RedirectionOntoTheSourceOrAnOutputIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string target;  // as named in the message
  } cases[] = {
      {{">prog.kss", "prog.kss"}, "prog.kss"},
      {{"prog.kss", ">", "./prog.kss"}, "./prog.kss"},
      {{">>prog.kss", "prog.kss"}, "prog.kss"},
      {{">prog.ksa", "prog.kss"}, "prog.ksa"},
      {{"prog.kss", ">./prog.lng"}, "./prog.lng"},
      {{"/g", ">prog.ksd", "prog.kss"}, "prog.ksd"},
      {{"/fout", "/psub", ">sub/out.app", "prog.kss"}, "sub/out.app"},
  };
  for (const auto& c : cases) {
    KscRun r = RunKsc(c.args, {{"prog.kss", kProgram}, {"sub/.keep", ""}});
    EXPECT_EQ(r.rc, 2) << c.target;
    EXPECT_EQ(ReadFile(r.dir + "/prog.kss"), kProgram) << c.target;
    EXPECT_NE(r.out.find("could not create file \"" + c.target + "\".\n"), std::string::npos)
        << c.target << "\n" << r.out;
    EXPECT_NE(r.out.find("error 81"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(r.dir + "/prog.ksa")) << c.target;
  }
  // A redirection onto a file of the same name elsewhere is no clash.
  KscRun r = RunKsc({">sub/prog.ksa", "prog.kss"}, {{"prog.kss", kProgram}, {"sub/.keep", ""}});
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(ReadFile(r.dir + "/sub/prog.ksa").find("No errors found\n"), std::string::npos);
}

// Reads the compiler's printed output from `fd` until it ends (the
// compiler exits), waiting at most 20 seconds for each piece.
std::string ReadUntilEnd(int fd) {
  std::string seen;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return seen + "\n(no end)";
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return seen;
    seen.append(buf, static_cast<size_t>(n));
  }
}

// A redirection onto a named pipe that nobody reads does not hold the run:
// it is not opened, and the output stays where it was.
TEST(Library, RedirectionOntoAPipeWithoutReaderDoesNotWait) {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/prog.kss", kProgram);
  ASSERT_EQ(mkfifo((dir + "/log").c_str(), 0600), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = StartKsc(dir, {">log", "prog.kss"}, fds[1]);
  close(fds[1]);
  ASSERT_GT(pid, 0);
  std::string printed = ReadUntilEnd(fds[0]);
  if (printed.find("(no end)") != std::string::npos) kill(pid, SIGKILL);
  int status = WaitFor(pid);
  close(fds[0]);
  EXPECT_NE(printed.find("No errors found\n"), std::string::npos) << printed;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A generated table that is being written when the program is ended goes
// with the other partial files; the table finished before it stays. The
// constants' table is a named pipe here whose reader takes nothing, so the
// compiler waits in the middle of writing it.
TEST(Library, GeneratedTableEndedBySignalIsRemoved) {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/prog.kss", kProgram);
  const std::string table = dir + "/KS_SysConst.inc";
  ASSERT_EQ(mkfifo(table.c_str(), 0600), 0);
  int reader = open(table.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);
  pid_t pid = StartKsc(dir, {"/x1", "prog.kss"});
  ASSERT_GT(pid, 0);
  pollfd p{reader, POLLIN, 0};
  bool writing = poll(&p, 1, 20000) > 0;
  kill(pid, SIGTERM);
  int status = WaitFor(pid);
  close(reader);
  ASSERT_TRUE(writing) << "the compiler never wrote the table";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"KS_SysFun.inc", "prog.kss"}));
}

// ---- numbers under the caller's locale

TEST(Library, ExportedFormattersWriteAPointUnderEveryLocale) {
  ScopedCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(DbgDouble(3.5), "3.5");
  EXPECT_EQ(DbgDouble(0.000012345678), "1.23457e-05");
  ResetDiagnostics();
  GenReset();
  EmitCLdImmDouble(3.5);
  Instruction in{};
  ASSERT_TRUE(DecodeInstruction(CodeBuffer(), static_cast<size_t>(FillPosition()) * 2, kPrologueWords, &in));
  std::string text = FormatInstruction(in, nullptr);
  EXPECT_NE(text.find("3.5"), std::string::npos) << text;
  EXPECT_EQ(text.find("3,5"), std::string::npos) << text;
  GenReset();
}

// ---- one process, many compiles

struct Outputs {
  int rc;
  std::string printed;  // the run's directory shown as "DIR"
  std::map<std::string, std::string> files;
  std::string raw;      // as printed
};

Outputs Collect(const std::string& dir, int rc, const std::string& printed) {
  std::string masked = printed;
  for (size_t at; (at = masked.find(dir)) != std::string::npos;) masked.replace(at, dir.size(), "DIR");
  Outputs o{rc, masked, {}, printed};
  for (const std::string& name : Names(dir))
    if (name.find(".ks") != std::string::npos || name.find(".lng") != std::string::npos ||
        name.find(".app") != std::string::npos)
      o.files[name] = ReadFile(dir + "/" + name);
  return o;
}

// The program as a separate `ksc` run compiles it, in a fresh directory.
Outputs Separate(const std::map<std::string, std::string>& files, const std::vector<std::string>& args) {
  std::string dir = MakeTempDir();
  for (const auto& [name, bytes] : files) WriteFile(dir + "/" + name, bytes);
  int fd = open((MakeTempDir() + "/printed").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  int status = WaitFor(StartKsc(dir, args, fd));
  std::string printed;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
  close(fd);
  return Collect(dir, WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed);
}

Outputs InProcess(const std::map<std::string, std::string>& files, const std::vector<std::string>& args) {
  KscRun r = RunKsc(args, files);
  return Collect(r.dir, r.rc, r.out);
}

void ExpectSame(const Outputs& a, const Outputs& b, const std::string& what) {
  EXPECT_EQ(a.rc, b.rc) << what;
  EXPECT_EQ(a.printed, b.printed) << what;
  ASSERT_EQ(a.files.size(), b.files.size()) << what;
  for (const auto& [name, bytes] : a.files) {
    auto other = b.files.find(name);
    ASSERT_NE(other, b.files.end()) << what << ": " << name;
    EXPECT_TRUE(bytes == other->second) << what << ": " << name << " differs";
  }
}

// ---- sources read from the caller's buffers

struct Buffers {
  std::map<std::string, std::string> texts;  // by path as the run resolves it
  std::vector<std::string> asked;
};

bool ReadFromBuffers(const char* path, const char** text, size_t* size, void* context) {
  auto* b = static_cast<Buffers*>(context);
  b->asked.push_back(path);
  auto it = b->texts.find(path);
  if (it == b->texts.end()) return false;
  *text = it->second.data();
  *size = it->second.size();
  return true;
}

TEST(Library, SourcesHeldByTheCallerAreReadInsteadOfTheDisk) {
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1094465700");
  ScopedEnv tz("TZ", "UTC");
  const std::string examples = std::string(KSC_SOURCE_DIR) + "/examples/";
  const std::string measure = ReadFile(examples + "measure.kss"), survey = ReadFile(examples + "survey.ksi");
  // The disk holds the program; the same program read from buffers, with
  // an include that exists nowhere on the disk, writes the same bytes.
  KscRun fromDisk = RunKsc({"/g", "measure.kss"}, {{"measure.kss", measure}, {"survey.ksi", survey}});
  ASSERT_EQ(fromDisk.rc, 0) << fromDisk.out;
  std::string dir = MakeTempDir();
  WriteFile(dir + "/measure.kss", "this text is not the editor's\n");
  Buffers buffers;
  buffers.texts[dir + "/measure.kss"] = measure;
  buffers.texts[dir + "/survey.ksi"] = survey;
  ksc_set_source_reader(ReadFromBuffers, &buffers);
  KscRun fromBuffers = RunKscIn(dir, {"/g", dir + "/measure.kss"});
  ksc_set_source_reader(nullptr, nullptr);
  ASSERT_EQ(fromBuffers.rc, 0) << fromBuffers.out;
  for (const char* ext : {".ksa", ".lng", ".app"})
    EXPECT_EQ(ReadFile(dir + "/measure" + ext), ReadFile(fromDisk.dir + "/measure" + ext)) << ext;
  EXPECT_EQ(ReadFile(dir + "/measure.kss"), "this text is not the editor's\n");
  EXPECT_FALSE(FileExists(dir + "/survey.ksi"));

  // An empty buffer is an empty source, and an error in a buffer is
  // reported at its place in it.
  buffers.texts[dir + "/measure.kss"] = "";
  ksc_set_source_reader(ReadFromBuffers, &buffers);
  KscRun empty = RunKscIn(dir, {dir + "/measure.kss"});
  buffers.texts[dir + "/measure.kss"] = "program P\n#include \"survey.ksi\"\ndim x as Intgr\nend\n";
  KscRun faulty = RunKscIn(dir, {dir + "/measure.kss"});
  ksc_set_source_reader(nullptr, nullptr);
  EXPECT_EQ(empty.rc, 2);
  EXPECT_NE(empty.out.find("error 48"), std::string::npos) << empty.out;
  EXPECT_EQ(faulty.rc, 2);
  EXPECT_NE(faulty.out.find(dir + "/measure.kss(3)(10): error 61, undefined identifier"), std::string::npos)
      << faulty.out;
  // Without a reader the disk is read again.
  KscRun disk = RunKscIn(dir, {dir + "/measure.kss"});
  EXPECT_EQ(disk.rc, 2);
  EXPECT_EQ(disk.out.find("error 61"), std::string::npos) << disk.out;
}

TEST(Library, RepeatedCompilesMatchSeparateRuns) {
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1094465700");
  ScopedEnv tz("TZ", "UTC");
  const std::string examples = std::string(KSC_SOURCE_DIR) + "/examples/";
  std::map<std::string, std::string> a = {{"measure.kss", ReadFile(examples + "measure.kss")},
                                          {"survey.ksi", ReadFile(examples + "survey.ksi")}};
  // Faulty programs that stop in different phases: inside an include,
  // inside a routine with a constant expression, in the APPINFO block, in
  // a declaration with warnings before it.
  const std::map<std::string, std::string> faulty[] = {
      {{"b.kss", "program B\r\n#include \"bad.ksi\"\r\nend B\r\n"}, {"bad.ksi", "const K = \"x\r\n@\r\n"}},
      {{"b.kss", "program B\r\nsub S\r\n  const C = 2 * 3.5 + \"s\"\r\nend S\r\nend B\r\n"}},
      {{"b.kss", "program B\r\nglobal sub G\r\n  dim i as integer\r\n  for i = 1 to 3\r\n"
                 "  next i\r\nend G\r\nend B\r\nAPPINFO\r\nGENERAL\r\n  Nonsense = 1\r\n"}},
      {{"b.kss", "program B\r\nconst S = \"open\r\ntype R\r\n  x as Integer\r\n  x as Double\r\n"
                 "end type\r\nend B\r\n"}},
  };
  const std::vector<std::string> optionSets[] = {{}, {"/g"}, {"/e", "/s"}, {"/s", "/g", "/lGERMAN", "/c3", "/a77"}};
  for (const auto& options : optionSets) {
    std::string label;
    for (const auto& o : options) label += o + " ";
    std::vector<std::string> argsA = options, argsB = options;
    argsA.push_back("measure.kss");
    argsB.push_back("b.kss");
    Outputs aAlone = Separate(a, argsA);
    ASSERT_EQ(aAlone.rc, 0) << aAlone.printed;
    for (const auto& b : faulty) {
      Outputs bAlone = Separate(b, argsB);
      ASSERT_EQ(bAlone.rc, 2) << bAlone.printed;
      ExpectSame(InProcess(a, argsA), aAlone, label + "A first");
      Outputs bThen = InProcess(b, argsB);
      ExpectSame(bThen, bAlone, label + "B after A");
      long line = 0;
      int column = 0, number = 0;
      const char* file = ksc_get_last_error(&line, &column, &number);
      EXPECT_NE(file, nullptr);
      EXPECT_NE(bThen.raw.find(std::string(file ? file : "?") + "(" + std::to_string(line) + ")(" +
                                    std::to_string(column) + "): error " + std::to_string(number)),
                std::string::npos)
          << bThen.raw;
      ExpectSame(InProcess(a, argsA), aAlone, label + "A after B");
      // A clean run leaves no error behind it.
      EXPECT_EQ(ksc_get_last_error(&line, &column, &number), nullptr);
      EXPECT_EQ(number, 0);
    }
  }
}

}  // namespace
