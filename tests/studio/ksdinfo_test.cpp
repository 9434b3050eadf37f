/*
 * Runs the ksdinfo program on symbol files and checks its printed answers and exit status. It
 * covers queries against the fixture files, the dump and status 1 when a file fails to parse,
 * status 2 for a single file, and a run whose include has been replaced by a named pipe. RunTool
 * captures only standard output, so commands that must keep quiet send their standard error to
 * /dev/null themselves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "symb_test_util.h"

namespace {

const std::filesystem::path kFixtures = STUDIO_FIXTURE_DIR;

// Runs a command and returns its exit status with its standard output.
int RunTool(const std::string& command, std::string& output)
{
    // Only standard output is captured; standard error goes wherever the command itself sends it.
    output.clear();
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KsdInfoTest, LoadsBothFilesAndAnswersQueries)
{
    ScratchDir dir;
    // The system symbols are given before the program's symbols. --no-dump leaves only the query
    // answers, and each --addr, --line and --var prints one line of its own.
    const std::string cmd = std::string(KSDINFO_BINARY) + " --no-dump --addr 23 --addr 5 --line prog.kss:15" +
                            " --var Square:x --var pi --var nothing " + (kFixtures / "system.ksd").string() + " " +
                            (kFixtures / "prog.ksd").string();
    std::string out;
    ASSERT_EQ(RunTool(cmd, out), 0) << out;
    for (const char* line : {
             ": 0\n",
             "addr 23: file prog.kss line 13\n",
             "addr 5: not found\n",
             "line prog.kss:15: addr 30 line 16 procedure start 20 length 11 scope 1\n",
             "var Square:x: variable scope V type -4 offset 26 size 8 useable 8 line 19\n",
             "var pi: constant scope G type -4 kind d line 0 value 3.14159\n",
             "var nothing: not found\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

TEST(KsdInfoTest, PrintsTheDumpAndFailsWhenAFileDoesNotParse)
{
    ScratchDir dir;
    // The first stabs line is valid and the "#" line is not, so one variable is read before
    // parsing fails.
    WriteFile("bad.ksd", ".stabs \"x:v=-3\", ST_GSYM, 1, 4\n#\n");
    std::string out;
    EXPECT_EQ(RunTool(std::string(KSDINFO_BINARY) + " " + (kFixtures / "system.ksd").string() + " bad.ksd 2>/dev/null",
                  out),
              1);
    // 279 is the code the tool prints for this file.
    EXPECT_NE(out.find("parse bad.ksd: 279\n"), std::string::npos) << out;
    EXPECT_NE(out.find("VAR x scope G"), std::string::npos) << out;  // read before the error
    EXPECT_NE(out.find("    HALTPOINTS: "), std::string::npos) << out;
    // A missing first file is reported with its own code, and the status is again 1.
    EXPECT_EQ(RunTool(std::string(KSDINFO_BINARY) + " missing.ksd bad.ksd 2>/dev/null", out), 1);
    EXPECT_NE(out.find("parse missing.ksd: 276\n"), std::string::npos) << out;
    // A single file is a wrong argument list, which gives status 2.
    EXPECT_EQ(RunTool(std::string(KSDINFO_BINARY) + " only-one.ksd 2>/dev/null", out), 2);
}

// An include that has become a named pipe is no source: the tool goes on
// instead of waiting in the open for a writer.
TEST(KsdInfoTest, IncludeThatIsANamedPipeDoesNotBlock)
{
    ScratchDir dir;
    WriteFile("prog.kss", "program P\r\n#include \"defs.ksi\"\r\nend P\r\n");
    WriteFile("defs.ksi", "' nothing\r\n");
    std::string out;
    // This compile must leave prog.ksd, which is read below.
    ASSERT_EQ(RunTool(std::string(KSC_BINARY) + " /g prog.kss", out), 0) << out;
    std::filesystem::remove("defs.ksi");
    // Opening a FIFO for reading waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo("defs.ksi", 0600), 0);
    const std::string binary = KSC_BINARY;
    // sysfun.ksd is taken from the directory that holds the compiler binary.
    const std::string sysfun = binary.substr(0, binary.rfind('/')) + "/sysfun.ksd";
    // timeout stops a hung run after 20 s with a nonzero status, so a blocking open fails the test
    // instead of stalling it.
    EXPECT_EQ(RunTool("timeout 20 " + std::string(KSDINFO_BINARY) + " --no-dump " + sysfun + " prog.ksd", out), 0)
        << out;
}

}  // namespace
