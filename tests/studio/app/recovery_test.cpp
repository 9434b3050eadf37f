// Recovery copies without a window: where they live, how a copy names its
// original, writing over an earlier copy, listing past foreign files,
// removal, the start's decision, the difference shown, and the status
// bar's line end and character set of a file.
#include "core/KSRecovery.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

// Tests the recovery store and its helpers without a window. KSRecoveryDirectory picks the folder
// from the environment. CKSRecoveryStore writes each document's copy as a small header followed by
// the raw bytes, then lists, parses and removes those copies. KSDecideRecovery and KSRecoveryDiff
// decide what a start offers and how the difference is shown. KSLineEndName and KSCharsetName give
// the status bar's facts. Tests that touch files work in a fresh folder from MakeTempDir.
TEST(Recovery, TheFolderFollowsTheUsersStateDirectory)
{
    {
        // The block bounds this setting, so the second expectation below sees only the relative
        // XDG_STATE_HOME.
        ScopedEnv state("XDG_STATE_HOME", "/tmp/st");
        EXPECT_EQ(KSRecoveryDirectory(), "/tmp/st/KSStudio/recovery");
    }
    ScopedEnv home("HOME", "/home/me");
    // With a relative value the folder falls back to HOME plus .local/state, so "/home/me" gives
    // "/home/me/.local/state/KSStudio/recovery".
    ScopedEnv relative("XDG_STATE_HOME", "st");  // not absolute: ignored
    EXPECT_EQ(KSRecoveryDirectory(), "/home/me/.local/state/KSStudio/recovery");
}

TEST(Recovery, ACopyNamesItsOriginalAndKeepsEveryByte)
{
    struct Case {
        const char* what;
        std::string path, title, bytes;
    } cases[] = {
        {"plain", "/p/a.kss", "a.kss *", "program A\r\nend\r\n"},
        {"line ends and percent in the path", "/p/odd%0A\nname\r.kss", "t%", "x"},
        {"never saved", "", "Untitled1.kss *", "' new\n"},
        {"zero bytes and empty lines", "/p/z.ksi", "z.ksi", std::string("a\0b\n\n", 5)},
    };
    // Three levels below the temp folder do not exist yet, so Write must create the missing
    // parents; the mode check at the end looks at the innermost one.
    const std::string dir = MakeTempDir() + "/state/KSStudio/recovery";
    CKSRecoveryStore store(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(store.Write(c.path, c.title, c.bytes, error)) << error;
        KSRecoveryCopy copy;
        // Reading back through CopyPathFor with the same path and title checks that naming,
        // Compose and Parse agree for every case.
        ASSERT_TRUE(CKSRecoveryStore::Parse(ReadFile(store.CopyPathFor(c.path, c.title)), copy));
        EXPECT_EQ(copy.path, c.path);
        EXPECT_EQ(copy.title, c.title);
        EXPECT_EQ(copy.bytes, c.bytes);
    }
    // Worked out by hand: the header is three lines and an empty one.
    EXPECT_EQ(ReadFile(store.CopyPathFor("/p/a.kss", "a.kss *")),
              "KSStudio recovery copy\npath /p/a.kss\ntitle a.kss *\n\nprogram A\r\nend\r\n");
    // Header fields escape % as %25, LF as %0A and CR as %0D, so "/a%b\n" becomes "/a%25b%0A";
    // with empty bytes the blank separator line still ends the text.
    EXPECT_EQ(CKSRecoveryStore::Compose("/a%b\n", "t\r", ""),
              "KSStudio recovery copy\npath /a%25b%0A\ntitle t%0D\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // sources may be private
}

TEST(Recovery, DamagedHeadersAreNotCopies)
{
    // Each text fails for one reason: nothing at all, a header cut off before the title or before
    // the blank line, an escape Compose never writes, path and title swapped, or no header.
    const char* bad[] = {
        "",
        "KSStudio recovery copy\n",
        "KSStudio recovery copy\npath /a\n",
        "KSStudio recovery copy\npath /a\ntitle a\n",         // no empty line
        "KSStudio recovery copy\npath /a%41\ntitle a\n\nx",   // unknown escape
        "KSStudio recovery copy\ntitle a\npath /a\n\nx",      // out of order
        "program A\r\nend\r\n",
    };
    for (const char* text : bad) {
        KSRecoveryCopy copy;
        EXPECT_FALSE(CKSRecoveryStore::Parse(text, copy)) << text;
    }
}

TEST(Recovery, ListingSkipsForeignFilesAndRemovalIsPerDocument)
{
    const std::string dir = MakeTempDir() + "/recovery";
    CKSRecoveryStore store(dir);
    // A folder that does not exist yet lists as empty rather than failing.
    EXPECT_TRUE(store.List().empty());  // no folder yet
    std::string error;
    ASSERT_TRUE(store.Write("/p/b.kss", "b.kss *", "old", error));
    // Writing again with the same path and title replaces the copy, so only "new" is listed.
    ASSERT_TRUE(store.Write("/p/b.kss", "b.kss *", "new", error));  // replaces
    ASSERT_TRUE(store.Write("/p/a.kss", "a.kss *", "A", error));
    // A hidden file, a file without the .recovery ending and a .recovery file with no valid header
    // are all skipped by List; the removals below leave the last two in place.
    WriteFile(dir + "/.ksave-abc123", "KSStudio recovery copy\npath /p/c.kss\ntitle c\n\ncut short");
    WriteFile(dir + "/notes.txt", "KSStudio recovery copy\npath /p/d.kss\ntitle d\n\nx");
    WriteFile(dir + "/0000000000000000.recovery", "damaged");

    // a.kss comes back first although b.kss was written first.
    std::vector<KSRecoveryCopy> list = store.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "/p/a.kss");
    EXPECT_EQ(list[1].path, "/p/b.kss");
    EXPECT_EQ(list[1].bytes, "new");
    // The listing's copyPath is the same name CopyPathFor computes, which lets RemoveCopy work
    // from a listing alone.
    EXPECT_EQ(list[1].copyPath, store.CopyPathFor("/p/b.kss", "b.kss *"));
    // Two documents never saved, with the same title, in two runs, and a
    // saved one: three names.
    EXPECT_NE(store.CopyPathFor("", "Untitled1.kss"), store.CopyPathFor("/p/a.kss", "Untitled1.kss"));
    // Never-saved documents are told apart by title, so Untitled1 and Untitled2 get different
    // files.
    EXPECT_NE(store.CopyPathFor("", "Untitled1.kss"), store.CopyPathFor("", "Untitled2.kss"));

    // Removal goes by path and title; a second Remove with nothing left still returns true.
    EXPECT_TRUE(store.Remove("/p/b.kss", "b.kss *"));
    EXPECT_TRUE(store.Remove("/p/b.kss", "b.kss *"));  // none left is success
    list = store.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(store.RemoveCopy(list[0].copyPath));
    EXPECT_TRUE(store.List().empty());
    EXPECT_TRUE(FileExists(dir + "/notes.txt"));  // not ours to remove
    EXPECT_TRUE(FileExists(dir + "/0000000000000000.recovery"));
}

TEST(Recovery, AFolderThatCannotBeMadeIsReported)
{
    const std::string root = MakeTempDir();
    // A plain file where the state folder belongs makes creating the folders fail.
    WriteFile(root + "/state", "a file where the folder belongs");
    CKSRecoveryStore store(root + "/state/KSStudio/recovery");
    std::string error;
    EXPECT_FALSE(store.Write("/p/a.kss", "a", "text", error));
    // The error names the path that blocked creation, and List then reports nothing rather than
    // failing.
    EXPECT_NE(error.find(root + "/state"), std::string::npos) << error;
    EXPECT_TRUE(store.List().empty());
}

TEST(Recovery, TheStartOffersOnlyWhatTheSavedFileLacks)
{
    // DropSame only when the saved file exists and its bytes match exactly; line-end differences,
    // an empty copy, a missing saved file or an empty path all lead to Offer.
    struct Case {
        const char* what;
        std::string path, bytes;
        bool savedExists;
        std::string saved;
        KSRecoveryAction expected;
    } cases[] = {
        {"changed since the save", "/p/a.kss", "A2", true, "A1", KSRecoveryAction::Offer},
        {"saved file gone", "/p/a.kss", "A2", false, "", KSRecoveryAction::Offer},
        {"same bytes as saved", "/p/a.kss", "A2", true, "A2", KSRecoveryAction::DropSame},
        {"line ends differ only", "/p/a.kss", "x\r\n", true, "x\n", KSRecoveryAction::Offer},
        {"empty copy of a non-empty file", "/p/a.kss", "", true, "A", KSRecoveryAction::Offer},
        {"never saved", "", "text", false, "", KSRecoveryAction::Offer},
    };
    for (const Case& c : cases) {
        // Fields in order are path, title, bytes and copyPath; the title and copyPath play no part
        // in the decision here.
        KSRecoveryCopy copy{c.path, "t", c.bytes, "/r/x.recovery"};
        EXPECT_EQ(KSDecideRecovery(copy, c.savedExists, c.saved), c.expected) << c.what;
    }
}

TEST(Recovery, TheDifferenceShowsChangedLinesWithContext)
{
    struct Case {
        const char* what;
        std::string saved, recovered;
        int context;
        std::string expected;
    } cases[] = {
        {"same", "a\nb\n", "a\nb\n", 3, ""},
        {"line added in the middle", "a\nb\nc\nd\ne\n", "a\nb\nc\nX\nd\ne\n", 1,
         "@@ line 3 @@\n  c\n+ X\n  d\n"},
        {"line changed, CRLF and LF alike", "a\r\nb\r\nc\r\n", "a\nB\nc\n", 3,
         "@@ line 1 @@\n  a\n- b\n+ B\n  c\n"},
        {"everything new", "", "x\ny", 3, "@@ line 1 @@\n+ x\n+ y\n"},
        {"all removed", "x\n", "", 0, "@@ line 1 @@\n- x\n"},
        {"two changes keep the lines between", "a\nb\nc\nd\n", "A\nb\nc\nD\n", 0,
         "@@ line 1 @@\n- a\n+ A\n  b\n  c\n- d\n+ D\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSRecoveryDiff(c.saved, c.recovered, c.context), c.expected) << c.what;

    // A large middle is shown whole rather than compared pair by pair.
    std::string saved, recovered;
    // Every one of the 3000 lines differs, giving the large middle that is printed whole.
    for (int i = 0; i < 3000; ++i) {
        saved += "s" + std::to_string(i) + "\n";
        recovered += "r" + std::to_string(i) + "\n";
    }
    const std::string diff = KSRecoveryDiff(saved, recovered, 3);
    // The first 22 characters are the header and the first two removals, s0 and s1.
    EXPECT_EQ(diff.compare(0, 22, "@@ line 1 @@\n- s0\n- s1"), 0);
    // All removals come before any addition, so the last removal is followed directly by the first
    // added line.
    EXPECT_NE(diff.find("- s2999\n+ r0\n"), std::string::npos);
}

TEST(StatusFacts, LineEndAndCharacterSetOfAFile)
{
    // The first line end found names the file, so "a\r\nb\n" is CRLF and "a\nb\r\n" is LF; any
    // invalid UTF-8 sequence makes the set Windows-1252, while empty text counts as UTF-8.
    struct Case {
        std::string bytes;
        const char* lineEnd;
        const char* charset;
    } cases[] = {
        {"a\r\nb\n", "CRLF", "UTF-8"},
        {"a\nb\r\n", "LF", "UTF-8"},
        {"a\rb", "CR", "UTF-8"},
        {"a\r", "CR", "UTF-8"},
        {"no end", "(none)", "UTF-8"},
        {"", "(none)", "UTF-8"},
        {"\xEF\xBB\xBFx\n", "LF", "UTF-8 BOM"},
        {"Gr\xC3\xBC\xC3\x9F" "e\n", "LF", "UTF-8"},             // Grüße
        {"\xE2\x82\xAC \xF0\x9F\x98\x80\n", "LF", "UTF-8"},      // euro sign, emoji
        {"Gr\xFC\xDF" "e\r\n", "CRLF", "Windows-1252"},           // Latin-1 bytes
        {"\xC3", "(none)", "Windows-1252"},                       // cut short
        {"\xC0\xAF", "(none)", "Windows-1252"},                   // overlong '/'
        {"\xED\xA0\x80", "(none)", "Windows-1252"},               // a surrogate
        {"\xF4\x90\x80\x80", "(none)", "Windows-1252"},           // past U+10FFFF
        {"\xE2\x82", "(none)", "Windows-1252"},
    };
    for (const Case& c : cases) {
        // "(none)" is the name returned when the text has no line end at all.
        EXPECT_EQ(KSLineEndName(c.bytes, "(none)"), c.lineEnd) << c.bytes;
        EXPECT_EQ(KSCharsetName(c.bytes), c.charset) << c.bytes;
    }
}
