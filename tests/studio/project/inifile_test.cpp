// The INI reader and writer under the project file and the user profile.
#include "project/CIniFile.h"
#include "project/KSProfile.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys and values are kept byte for byte: spaces belong to them, a later duplicate wins, a value
// may hold "=", and a repeated header continues its section.
TEST(IniFile, ParsesSectionsKeysAndValuesWithoutTrimming)
{
    CIniFile ini;
    // "[[A]]" names section A, since the later "[A]" adds to the same section.
    ini.Parse("orphan=1\r\n"
              "[[A]]\r\n"
              "Key=one\r\n"
              " Key=spaced \r\n"
              "Key=two\r\n"
              "\r\n"
              "Inc=a=b;c\n"       // LF only, "=" inside the value
              "xno equals\r\n"    // no "=": no entry, kept as a line of its own
              "[B]\r\n"
              "k=v\r\n"
              "[\r\n"             // not a header, and no entry
              "]x=y\r\n"
              "[A]\r\n"           // continues A
              "Late=3\r\n");
    // Entries before any header belong to the section with the empty name.
    EXPECT_EQ(ini.GetValue("", "orphan"), "1");
    // "two" follows "one", so the last duplicate holds.
    EXPECT_EQ(ini.GetValue("A", "Key"), "two");
    // " Key" with its leading space is a separate key, and its value keeps the trailing space.
    EXPECT_EQ(ini.GetValue("A", " Key"), "spaced ");
    EXPECT_EQ(ini.GetValue("A", "Inc"), "a=b;c");
    // Lines without "=" and a bare "[" produce no entry with an empty key.
    EXPECT_EQ(ini.GetValue("A", ""), "");
    EXPECT_FALSE(ini.HasValue("A", ""));
    EXPECT_EQ(ini.GetValue("A", "Late"), "3");
    EXPECT_EQ(ini.GetValue("B", "k"), "v");
    EXPECT_FALSE(ini.HasValue("B", ""));
    // "]x=y" is no header, so it is an entry of section B.
    EXPECT_EQ(ini.GetValue("B", "]x"), "y");
    // Lookups are exact.
    EXPECT_EQ(ini.GetValue("a", "Key"), "");
    // A failed lookup returns an empty string and leaves its reason in GetLastError: first an
    // unknown section, then an unknown key; case matters for both.
    EXPECT_EQ(ini.GetLastError(), CIniFile::kErrNoSection);
    EXPECT_EQ(ini.GetValue("A", "key"), "");
    EXPECT_EQ(ini.GetLastError(), CIniFile::kErrNoKey);
    EXPECT_FALSE(ini.HasValue("A", "KEY"));
}

// Text() writes sections in creation order, every line ending in CRLF and every section followed
// by a blank line; a section without entries, such as [Empty], is dropped.
TEST(IniFile, WritesInCreationOrderWithCrLfAndSkipsEmptySections)
{
    CIniFile ini;
    ini.Parse("[Empty]\r\n[S]\r\nb=2\r\na=1\r\n");
    ini.SetValue("T", "x", "y");
    ini.SetValue("S", "c", "3");
    // Changing an existing key keeps its place, so b stays ahead of a.
    ini.SetValue("S", "b", "two");
    EXPECT_EQ(ini.Text(), "[S]\r\nb=two\r\na=1\r\nc=3\r\n\r\n"
                          "[T]\r\nx=y\r\n\r\n");
    // Without create, nothing new is made.
    EXPECT_FALSE(ini.SetValue("U", "x", "y", false));
    EXPECT_EQ(ini.GetLastError(), CIniFile::kErrNoSection);
    EXPECT_FALSE(ini.SetValue("S", "d", "4", false));
    EXPECT_EQ(ini.GetLastError(), CIniFile::kErrNoKey);
    EXPECT_TRUE(ini.SetValue("S", "a", "one", false));
    EXPECT_EQ(ini.GetValue("S", "a"), "one");
}

// What the class does not understand survives a read and a write: the
// expected texts are the input with only the changed and added values
// different.
TEST(IniFile, KeepsCommentsUnknownLinesAndLineEnds)
{
    // Each case holds the input and the text expected after setting S.a to "one" and adding S.b;
    // in the third, the two blank lines after a=1 become the single separator, with b=2 placed
    // before it.
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"comments and a line without equals keep their place",
         "; made by hand\r\n[S]\r\n; the key below\r\na=1\r\nno equals\r\n\r\n; end of S\r\n",
         "; made by hand\r\n\r\n[S]\r\n; the key below\r\na=one\r\nno equals\r\n\r\n; end of S\r\nb=2\r\n\r\n"},
        {"line feeds stay line feeds",
         "[S]\na=1\n\n[Other]\nx=y\n",
         "[S]\na=one\nb=2\n\n[Other]\nx=y\n\n"},
        {"blank lines that end a section before its new key stay after it",
         "[S]\r\na=1\r\n\r\n\r\n[T]\r\nz=\r\n",
         "[S]\r\na=one\r\nb=2\r\n\r\n[T]\r\nz=\r\n\r\n"},
        {"a section of comments only is kept",
         "[Notes]\r\n# see the wiki\r\n[S]\r\na=1\r\n",
         "[Notes]\r\n# see the wiki\r\n\r\n[S]\r\na=one\r\nb=2\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIniFile ini;
        ini.Parse(c.in);
        // Both calls run in every case, so the expected texts differ from the inputs only in these
        // values and in blank lines.
        ini.SetValue("S", "a", "one");
        ini.SetValue("S", "b", "2");
        EXPECT_EQ(ini.Text(), c.out);
        CIniFile again;  // and a second round changes nothing more
        again.Parse(ini.Text());
        EXPECT_EQ(again.Text(), c.out);
    }
}

// Integers skip leading spaces, take an optional sign, stop at the first non-digit, give 0 when no
// digit is read and clamp overflow to INT_MAX or INT_MIN; in these cases a value is true when its
// first character is 'T'.
TEST(IniFile, IntegerAndBooleanRules)
{
    struct Case {
        const char* text;
        int integer;
        bool boolean;
    } cases[] = {
        {"42", 42, false},        {"  -7x", -7, false},    {"+5", 5, false},
        {"abc", 0, false},        {"", 0, false},          {"12 34", 12, false},
        {"99999999999", INT_MAX, false}, {"-99999999999", INT_MIN, false},
        {"True", 0, true},        {"TRUE", 0, true},       {"true", 0, false},
        {"T", 0, true},           {" True", 0, false},     {"False", 0, false},
    };
    for (const Case& c : cases) {
        CIniFile ini;
        ini.SetValue("S", "k", c.text);
        EXPECT_EQ(ini.GetInteger("S", "k"), c.integer) << c.text;
        EXPECT_EQ(ini.GetBoolean("S", "k"), c.boolean) << c.text;
    }
    CIniFile ini;
    ini.SetInteger("S", "i", -12);
    ini.SetBoolean("S", "t", true);
    ini.SetBoolean("S", "f", false);
    // Integers are written in decimal, booleans as "True" and "False", which read back as true and
    // false.
    EXPECT_EQ(ini.Text(), "[S]\r\ni=-12\r\nt=True\r\nf=False\r\n\r\n");
    // A missing key reads as 0 and false.
    EXPECT_EQ(ini.GetInteger("S", "missing"), 0);
    EXPECT_FALSE(ini.GetBoolean("S", "missing"));
}

TEST(IniFile, ReadsLongLinesWholeAndReportsUnopenableFiles)
{
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/long.ini";
    // The 5000-byte value must come back as one piece, and the line after it must still be parsed.
    const std::string value(5000, 'd');
    ASSERT_TRUE(WriteFile(path, "[S]\r\nInc=" + value + "\r\nNext=1\r\n"));
    CIniFile ini(path);
    ASSERT_TRUE(ini.Read());
    EXPECT_EQ(ini.GetValue("S", "Inc"), value);
    EXPECT_EQ(ini.GetValue("S", "Next"), "1");
    EXPECT_EQ(ini.GetValue("S", ""), "");  // no fragment became an entry

    CIniFile missing(dir + "/none.ini");
    // A missing file makes Read return false with no error text, unlike a path that exists but
    // cannot be read.
    EXPECT_FALSE(missing.Read());
    EXPECT_EQ(missing.GetLastError(), "");

    // A directory fails with kErrOpen, and GetReadError gives the reason in words.
    CIniFile directory(dir);
    EXPECT_FALSE(directory.Read());
    EXPECT_EQ(directory.GetLastError(), CIniFile::kErrOpen);
    EXPECT_EQ(directory.GetReadError(), "the file is a directory");
}

// A named pipe would block the read for ever and a device would feed it
// without end: both are refused at once, as is a file beyond the limit.
TEST(IniFile, ReadsOnlyRegularFilesOfASaneSize)
{
    const std::string dir = MakeTempDir();
    ASSERT_EQ(::mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
    // Through the symlink, zero.ini names a character device.
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero.ini").c_str()), 0);
    // One byte over kMaxFileBytes; the expected reason states the limit as 16 MiB.
    ASSERT_TRUE(WriteFile(dir + "/big.ini", std::string(CIniFile::kMaxFileBytes + 1, 'x')));
    struct Case {
        const char* file;
        const char* why;
    } cases[] = {
        {"fifo.ini", "the file is not a regular file (a named pipe, device or socket)"},
        {"zero.ini", "the file is not a regular file (a named pipe, device or socket)"},
        {"big.ini", "the file is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CIniFile ini(dir + "/" + c.file);
        // The value set before the refused Read is gone afterwards, so no old entries remain.
        ini.SetValue("S", "k", "old");
        EXPECT_FALSE(ini.Read());
        EXPECT_EQ(ini.GetLastError(), CIniFile::kErrOpen);
        EXPECT_EQ(ini.GetReadError(), c.why);
        EXPECT_FALSE(ini.HasValue("S", "k"));
    }
}

TEST(IniFile, FailedWriteSaysWhyAndKeepsThePreviousFile)
{
    const std::string dir = MakeTempDir();
    // The missing directories make the write fail; the error names the path and the system's text.
    CIniFile nowhere(dir + "/no/such/dir/p.ini");
    nowhere.SetValue("S", "k", "v");
    EXPECT_FALSE(nowhere.Write());
    EXPECT_NE(nowhere.GetLastError().find(dir + "/no/such/dir/p.ini"), std::string::npos);
    EXPECT_NE(nowhere.GetLastError().find("No such file or directory"), std::string::npos);

    if (::geteuid() != 0) {  // root may write anything
        const std::string path = dir + "/ro.ini";
        ASSERT_TRUE(WriteFile(path, "old"));
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        CIniFile ro(path);
        ro.SetValue("S", "k", "v");
        EXPECT_FALSE(ro.Write());
        EXPECT_NE(ro.GetLastError().find("Permission denied"), std::string::npos);
        // The refused write leaves the old content in place.
        EXPECT_EQ(ReadFile(path), "old");
    }

    // A successful write replaces the file, keeps its permissions and
    // leaves no temporary file beside it.
    const std::string sub = MakeTempDir();
    const std::string good = sub + "/good.ini";
    ASSERT_TRUE(WriteFile(good, "old"));
    // A distinct mode, 0640, so the check below can tell whether it carried over to the new file.
    ASSERT_EQ(::chmod(good.c_str(), 0640), 0);
    CIniFile ini(good);
    ini.SetValue("S", "k", "v");
    ASSERT_TRUE(ini.Write()) << ini.GetLastError();
    EXPECT_EQ(ReadFile(good), "[S]\r\nk=v\r\n\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(good.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int entries = 0;
    // Counts entries other than "." and ".."; exactly one means no temporary file stayed behind.
    if (DIR* d = ::opendir(sub.c_str())) {
        while (const dirent* e = ::readdir(d))
            entries += e->d_name[0] == '.' && (e->d_name[1] == '\0' || e->d_name[1] == '.') ? 0 : 1;
        ::closedir(d);
    }
    EXPECT_EQ(entries, 1);
}

// The path is taken from the profile variable when set, else
// $XDG_CONFIG_HOME/KSStudio/profile.ini, else $HOME/.config/KSStudio/profile.ini.
TEST(Profile, PathFollowsTheEnvironment)
{
    {
        ScopedEnv profile(KSProfile::kEnvVariable, "/x/p.ini");
        EXPECT_EQ(KSProfile::DefaultPath(), "/x/p.ini");
    }
    // nullptr unsets the variable for the rest of the test, so the fallbacks are reached.
    ScopedEnv profile(KSProfile::kEnvVariable, nullptr);
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(KSProfile::DefaultPath(), "/cfg/KSStudio/profile.ini");
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(KSProfile::DefaultPath(), "/home/u/.config/KSStudio/profile.ini");
}

TEST(Profile, ReadsDefaultsAndSavesIntoANewDirectory)
{
    // Neither "deep" nor "KSStudio" exists, so Save must create the missing directories.
    const std::string path = MakeTempDir() + "/deep/KSStudio/profile.ini";
    {
        KSProfile profile(path);
        EXPECT_EQ(profile.GetString("S", "k", "def"), "def");
        EXPECT_EQ(profile.GetInt("S", "n", 7), 7);
        // An empty string is stored as "k=" and later read back as present rather than as the
        // default.
        profile.WriteString("S", "k", "");
        profile.WriteInt("S", "n", -3);
        ASSERT_TRUE(profile.Save()) << profile.GetLastError();
    }
    KSProfile again(path);
    EXPECT_EQ(again.GetString("S", "k", "def"), "");  // present though empty
    EXPECT_EQ(again.GetInt("S", "n", 7), -3);
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=\r\nn=-3\r\n\r\n");
}

TEST(Profile, AnUnreadableProfileIsNeverOverwritten)
{
    const std::string dir = MakeTempDir();
    // Reading a directory fails when the profile is built, and GetLastError mentions kErrOpen;
    // Save then refuses, so the unread file is not replaced by a profile holding only the new
    // value.
    KSProfile profile(dir);  // a directory cannot be read as a profile
    EXPECT_NE(profile.GetLastError().find(CIniFile::kErrOpen), std::string::npos);
    profile.WriteInt("S", "n", 1);
    EXPECT_FALSE(profile.Save());
}

}  // namespace
