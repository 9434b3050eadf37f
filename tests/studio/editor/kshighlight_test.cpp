/*
 * Drives the kshighlight program through a shell and checks, byte for byte, its HTML page, its
 * terminal colours, its per-byte category digits, its word list and its case correction, then its
 * argument checks and exit statuses. RunTool runs each command inside a fresh temporary directory,
 * so relative file names and the captured stderr.txt both land there. One test corrects every
 * example program, compiles the original and the corrected copies, and compares what they produce.
 * The last test calls the library functions directly to check how bytes that are not UTF-8, and
 * control characters, are shown.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "editor/KSHighlight.h"
#include "support/testfiles.h"

namespace {

// Runs kshighlight with `args` in `dir`; gives its exit status, its
// standard output and its standard error.
int RunTool(const std::string& dir, const std::string& args, std::string& out, std::string& err)
{
    // Only `out` is cleared here. `err` is overwritten from stderr.txt after the run, so when
    // popen fails the function returns early and `err` keeps whatever the caller passed in.
    out.clear();
    // The command goes through the shell after a cd into `dir`. That lets `args` carry its own
    // redirections such as "<in.kss" or ">/dev/full", makes relative names resolve in `dir`, and
    // sends standard error to dir/stderr.txt instead of into the pipe.
    const std::string command = "cd '" + dir + "' && " + KSHIGHLIGHT_BINARY + " " + args + " 2>stderr.txt";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    std::size_t n;
    // Reading stops when fread returns 0, which happens at end of stream once the program has
    // closed its standard output.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the shell and gives its wait status, not the exit code; the status is
    // decoded below.
    const int status = ::pclose(p);
    err = ReadFile(dir + "/stderr.txt");
    // A run ended by a signal gives -1, like a failed popen, and -1 matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A line that ends in CR LF, one that ends in LF.
const char kProgram[] = "Dim n As Integer ' n<2\r\nn = 0x1F\n";

TEST(KsHighlightTest, WritesAnHtmlPage)
{
    const std::string dir = MakeTempDir();
    ASSERT_TRUE(WriteFile(dir + "/prog.kss", kProgram));
    // The CR LF at the end of the first line comes out as a bare "\n" inside a default span, and
    // "<" in the comment becomes "&lt;". Spaces between words stay in default spans, and "Integer"
    // is coloured as a constant, not a keyword. The CSS lists the eleven categories in index
    // order, 0 to 10.
    const std::string expected =
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>prog.kss</title>\n"
        "<style>\n"
        "pre { font-family: monospace; tab-size: 4; }\n"
        ".default { color: #000000; font-weight: normal; font-style: normal; }\n"
        ".keyword { color: #0000ff; font-weight: normal; font-style: normal; }\n"
        ".comment { color: #008000; font-weight: normal; font-style: normal; }\n"
        ".string { color: #ff00ff; font-weight: normal; font-style: normal; }\n"
        ".number { color: #ff00ff; font-weight: normal; font-style: normal; }\n"
        ".operator { color: #000000; font-weight: bold; font-style: normal; }\n"
        ".constant { color: #000000; font-weight: bold; font-style: normal; }\n"
        ".function { color: #000080; font-weight: normal; font-style: normal; }\n"
        ".preprocessor { color: #0000ff; font-weight: normal; font-style: normal; }\n"
        ".user-defined-1 { color: #000080; font-weight: normal; font-style: normal; }\n"
        ".user-defined-2 { color: #000080; font-weight: normal; font-style: normal; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<pre>"
        "<span class=\"keyword\">Dim</span><span class=\"default\"> n </span><span class=\"keyword\">As</span>"
        "<span class=\"default\"> </span><span class=\"constant\">Integer</span><span class=\"default\"> </span>"
        "<span class=\"comment\">' n&lt;2</span><span class=\"default\">\nn </span>"
        "<span class=\"operator\">=</span><span class=\"default\"> </span><span class=\"number\">0x1F</span>"
        "<span class=\"default\">\n</span>"
        "</pre>\n"
        "</body>\n"
        "</html>\n";
    std::string out, err;
    // The run with no option and the --html run must give the same page, so HTML is the format
    // used when none is named; `<< err` shows the program's error text if the status is wrong.
    EXPECT_EQ(RunTool(dir, "prog.kss", out, err), 0) << err;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(RunTool(dir, "--html prog.kss", out, err), 0) << err;
    EXPECT_EQ(out, expected);
}

TEST(KsHighlightTest, WritesTerminalColours)
{
    const std::string dir = MakeTempDir();
    ASSERT_TRUE(WriteFile(dir + "/prog.kss", kProgram));
    std::string out, err;
    EXPECT_EQ(RunTool(dir, "--ansi prog.kss", out, err), 0) << err;
    // Only styled words get escape codes. Keywords and the comment take a 24-bit foreground
    // colour, while the black operator and constant get only the bold code. Default text is
    // written bare, each styled word ends with a reset, and the CR LF again comes out as "\n".
    EXPECT_EQ(out,
              "\x1b[38;2;0;0;255mDim\x1b[0m n \x1b[38;2;0;0;255mAs\x1b[0m \x1b[1mInteger\x1b[0m "
              "\x1b[38;2;0;128;0m' n<2\x1b[0m\n"
              "n \x1b[1m=\x1b[0m \x1b[38;2;255;0;255m0x1F\x1b[0m\n");
}

TEST(KsHighlightTest, WritesTheCategoryOfEveryByte)
{
    const std::string dir = MakeTempDir();
    // CR LF, LF, a lone CR, an empty line, a two-byte character in a comment
    // and a last line without its line end.
    ASSERT_TRUE(WriteFile(dir + "/prog.kss", std::string(kProgram) + "\r'\xc3\xa9\n#include <a>"));
    std::string out, err;
    EXPECT_EQ(RunTool(dir, "--categories prog.kss", out, err), 0) << err;
    // Each input byte gives one digit, its category index (0 default, 1 keyword, 2 comment, 3
    // string, 4 number, 5 operator, 6 constant, 8 preprocessor). There is one output line per
    // input line, with the line ends dropped. First line: "Dim"=111, " n "=000, "As"=11, " "=0,
    // "Integer"=6666666, " "=0, "' n<2"=22222, which is 22 digits for 22 bytes. The lone CR ends
    // an empty line, the two-byte character adds two comment digits after the quote, and the
    // unterminated last line still gets its "\n".
    EXPECT_EQ(out,
              "1110001106666666022222\n"
              "00504444\n"
              "\n"
              "222\n"
              "888888880333\n");
    // "-" reads the program from standard input; an empty input gives no output at all, not a
    // single empty line.
    EXPECT_EQ(RunTool(dir, "--categories - </dev/null", out, err), 0) << err;
    EXPECT_EQ(out, "");
}

TEST(KsHighlightTest, ListsTheWordsItKnows)
{
    std::string out, err;
    // --words takes no file, so any fresh directory will do.
    EXPECT_EQ(RunTool(MakeTempDir(), "--words", out, err), 0) << err;
    // Each entry is searched for with a leading "\n", so it must begin a line of the form
    // "category word", spelled in its listed case (for example "Chr$" with its dollar sign).
    for (const char* line : {"keyword Dim\n", "keyword Err\n", "constant String\n", "constant Integer\n",
                             "constant True\n", "constant RC_OK\n", "operator And\n", "function Chr$\n",
                             "preprocessor INCLUDE\n", "user-defined-1 BAP_FineAdjust\n"})
        EXPECT_NE(out.find(std::string("\n") + line), std::string::npos) << line;
    // by category in the order of the preferences list, then by word
    EXPECT_LT(out.find("keyword As\n"), out.find("keyword While\n"));
    // find gives first occurrences, so these checks require the first line of each category to
    // come after the named word of the category before it.
    EXPECT_LT(out.find("keyword While\n"), out.find("operator "));
    EXPECT_LT(out.find("operator Or\n"), out.find("constant "));
    EXPECT_LT(out.find("constant "), out.find("function "));
    EXPECT_LT(out.find("function "), out.find("preprocessor "));
    EXPECT_LT(out.find("preprocessor "), out.find("user-defined-1 "));
    EXPECT_EQ(out.find("\nkeyword Include\n"), std::string::npos) << "include is a word of #-lines only";
}

TEST(KsHighlightTest, FixesCaseOfWordsOnly)
{
    const std::string dir = MakeTempDir();
    // The input mixes CR LF, LF and lone-CR line ends, and it puts "dim" in a comment, in a string
    // and on a #-line, three places where the spelling must stay as typed.
    const std::string source =
        "dim n as integer ' dim\r\nIF n AND bap_fineadjust THEN\n  s = \"dim\" + chr$(65)\r#INCLUDE <dim>\n";
    ASSERT_TRUE(WriteFile(dir + "/in.kss", source));
    std::string out, err;
    EXPECT_EQ(RunTool(dir, "--fix-case - <in.kss", out, err), 0) << err;
    // Only known words change, each to its listed spelling: "as" to "As", "AND" to "And",
    // "bap_fineadjust" to "BAP_FineAdjust", "chr$" to "Chr$". "#INCLUDE", the comment, the string
    // and every line end stay as they were.
    EXPECT_EQ(out,
              "Dim n As Integer ' dim\r\nIf n And BAP_FineAdjust Then\n  s = \"dim\" + Chr$(65)\r#INCLUDE <dim>\n");
    // with a format the corrected text is coloured
    EXPECT_EQ(RunTool(dir, "--fix-case --ansi in.kss", out, err), 0) << err;
    EXPECT_NE(out.find("\x1b[38;2;0;0;255mDim\x1b[0m"), std::string::npos) << out;
}

TEST(KsHighlightTest, ArgumentsAndFailures)
{
    const std::string dir = MakeTempDir();
    ASSERT_TRUE(WriteFile(dir + "/prog.kss", kProgram));
    ASSERT_TRUE(WriteFile(dir + "/-odd.kss", "End"));
    // Each row gives the arguments, the expected exit status and a text that standard error must
    // contain. Wrong arguments give 2, and files that cannot be opened, read or written give 1.
    // /dev/zero never ends, so it hits the size limit; /dev/full refuses writes; after "--",
    // "-odd.kss" is taken as a file name.
    const struct {
        const char* args;
        int status;
        const char* inErr;
    } cases[] = {
        {"", 2, "no FILE given"},
        {"--bogus prog.kss", 2, "unknown option '--bogus'"},
        {"prog.kss prog.kss", 2, "only one FILE"},
        {"--html --ansi prog.kss", 2, "cannot be combined"},
        {"missing.kss", 1, "cannot open 'missing.kss'"},
        {".", 1, "cannot read '.'"},
        {"/dev/zero", 1, "larger than 16 MiB"},
        {"prog.kss >/dev/full", 1, "cannot write"},
        {"--ansi --categories prog.kss", 2, "--ansi and --categories cannot be combined"},
        {"--words prog.kss", 2, "--words takes no FILE"},
        {"--fix-case -- -odd.kss", 0, ""},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(RunTool(dir, c.args, out, err), c.status) << c.args;
        // An empty `inErr` is found at position 0 of any string, so the last row checks only the
        // status.
        EXPECT_NE(err.find(c.inErr), std::string::npos) << c.args << ": " << err;
    }
    std::string out, err;
    EXPECT_EQ(RunTool(dir, "--help", out, err), 0);
    // rfind starting at position 0 can only match at the start, so this checks that the help text
    // begins with the usage line.
    EXPECT_EQ(out.rfind("Usage: kshighlight [--html|--ansi|--categories] [--fix-case] FILE\n", 0), 0u) << out;
}

// Case correction changes spelling only: the example programs, corrected,
// compile to the same application but for the source digest.
TEST(KsHighlightTest, CorrectedExamplesCompileToTheSameCode)
{
    // Originals go into a/ and corrected copies into b/. Both sides are compiled in place, so the
    // .ksi includes are copied as well and are found next to each source.
    const std::string dir = MakeTempDir();
    const std::string examples = std::string(KSC_SOURCE_DIR) + "/examples/";
    int compared = 0;
    std::filesystem::create_directories(dir + "/b");
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".kss" && entry.path().extension() != ".ksi")
            continue;
        ASSERT_TRUE(WriteFile(dir + "/a/" + name, ReadFile(entry.path().string())));
        std::string out, err;
        // The corrected text comes from standard output, which the shell redirects into b/
        // relative to `dir`.
        ASSERT_EQ(RunTool(dir, "--fix-case '" + entry.path().string() + "' >b/" + name, out, err), 0) << err;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/a")) {
        if (entry.path().extension() != ".kss")
            continue;
        const std::string base = entry.path().stem().string();
        for (const char* side : {"a", "b"}) {
            // SOURCE_DATE_EPOCH=0 and TZ=UTC fix the date and time the build may record, so the
            // two compiles can be compared byte for byte.
            const std::string command = "cd '" + dir + "/" + side + "' && SOURCE_DATE_EPOCH=0 TZ=UTC " +
                                        KSC_BINARY + " " + base + ".kss >/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        // Each compile leaves a .ksa beside its source, and these two files are compared from here
        // on.
        const std::string a = ReadFile(dir + "/a/" + base + ".ksa");
        const std::string b = ReadFile(dir + "/b/" + base + ".ksa");
        ASSERT_EQ(a.size(), b.size()) << base;
        // `first` starts past the end and `last` at 0, so when no byte differs, `first` stays
        // equal to a.size().
        std::size_t first = a.size(), last = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                first = std::min(first, i), last = i;
        // This passes when nothing differs, or when every difference lies within fewer than 16
        // bytes from first to last. For example, differences at bytes 40 and 55 give 15 and pass;
        // differences at 40 and 56 fail.
        EXPECT_TRUE(first == a.size() || last - first < 16) << base << ": bytes " << first << " to " << last;
        ++compared;
    }
    // This fails if fewer than three programs were compared, so an examples directory with too few
    // .kss files cannot let the test pass with little or nothing checked.
    EXPECT_GE(compared, 3);
}

TEST(KsHighlightTest, ShowsAnyBytesSafely)
{
    // A default-built formatter is used; these checks call the library directly, with no process
    // involved.
    const CKSSFormater formater;
    // Windows-1252 text (not UTF-8): degree sign and euro sign; "&" escaped
    const std::string html = KSHighlightHtml(formater, "s = \"20\xB0 & \x80\"", "a<b");
    // The title argument is escaped too, so "a<b" appears as "a&lt;b".
    EXPECT_NE(html.find("<title>a&lt;b</title>"), std::string::npos);
    // Each non-UTF-8 byte is converted to its UTF-8 form (0xB0 becomes two bytes, 0x80 three), and
    // the quotes and "&" become entities.
    EXPECT_NE(html.find("<span class=\"string\">&quot;20\xC2\xB0 &amp; \xE2\x82\xAC&quot;</span>"),
              std::string::npos)
        << html;
    // UTF-8 stays as it is; control characters never reach the terminal
    EXPECT_EQ(KSHighlightAnsi(formater, "' \xC2\xB0 \x1b[31m\x07"),
              "\x1b[38;2;0;128;0m' \xC2\xB0 \xEF\xBF\xBD[31m\xEF\xBF\xBD\x1b[0m");
    // The explicit length 3 keeps the NUL inside the string, since a plain literal would end at
    // "x". Like ESC and BEL in the check above, the NUL becomes the three bytes EF BF BD, so no
    // raw control byte reaches the terminal; only the formatter's own colour codes remain.
    EXPECT_EQ(KSHighlightAnsi(formater, std::string("x\0y", 3)), "x\xEF\xBF\xBDy");
    EXPECT_TRUE(KSIsValidUtf8("\xC2\xB0 \xE2\x82\xAC"));
    EXPECT_FALSE(KSIsValidUtf8("\xC0\x80"));      // overlong
    EXPECT_FALSE(KSIsValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(KSIsValidUtf8("\xE2\x82"));      // cut short
}

}  // namespace
