// The window-free rules of the editor's block editing and of the session
// kept per project: the fold levels of a source, the comment toggle, and
// the sessions stored in the user profile.
#include "core/KSBlockEdit.h"
#include "core/KSBlockMatch.h"
#include "core/KSFolding.h"
#include "core/KSSession.h"
#include "project/KSProfile.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

namespace {

TEST(Folding, RoutinesTypesBlocksAndTheConfigurationFold)
{
    const char* lines[] = {
        "Program Demo",                     // 0
        "Type Point",                       // 1
        "  x As Double",                    // 2
        "End",                              // 3
        "Type Dim Row(3) As Integer End",   // 4  one line: no block
        "' If this Then",                   // 5  a comment
        "Global Sub Init",                  // 6
        "  Dim s As String",                // 7
        "  s = \"End\"",                    // 8
        "  For i = 1 To 3",                 // 9
        "    If i = 2 Then",                // 10
        "      Exit Sub",                   // 11
        "    ElseIf i = 3 Then",            // 12
        "    End If",                       // 13
        "  Next",                           // 14
        "  Do While s = \"\"",              // 15
        "  Loop",                           // 16
        "  Select Case s",                  // 17
        "  Case \"a\"",                     // 18
        "  End Select",                     // 19
        "End Init",                         // 20
        "End Demo",                         // 21
        "APPINFO",                          // 22
        "GENERAL",                          // 23
        "  SET Author \"me\"",              // 24
        "END GENERAL",                      // 25
        "ENTRYPOINT Init",                  // 26
        "END Init",                         // 27
        "END APPINFO",                      // 28
        "Loop",                             // 29 closes nothing
    };
    // Every line, the last included, ends in CRLF, so the text ends on an empty line and
    // KSFoldLevels returns one entry more than the 30 lines; the final {0, false, 0} is that
    // entry.
    std::string text;
    for (const char* l : lines)
        text += std::string(l) + "\r\n";
    // level, header, depth after: worked out line by line from the rule.
    const KSFoldLine expected[] = {
        {0, true, 1},  {1, true, 2},  {2, false, 2}, {2, false, 1}, {1, false, 1}, {1, false, 1},
        {1, true, 2},  {2, false, 2}, {2, false, 2}, {2, true, 3},  {3, true, 4},  {4, false, 4},
        {4, false, 4}, {4, false, 3}, {3, false, 2}, {2, true, 3},  {3, false, 2}, {2, true, 3},
        {3, false, 3}, {3, false, 2}, {2, false, 1}, {1, false, 0}, {0, true, 1},  {1, true, 2},
        {2, false, 2}, {2, false, 1}, {1, true, 2},  {2, false, 1}, {1, false, 0}, {0, false, 0},
        {0, false, 0},  // after the last line end
    };
    const std::vector<KSFoldLine> levels = KSFoldLevels(text);
    // The size is asserted first because the loop indexes expected by the size of levels; the
    // message shows an empty string for the one index past the last line.
    ASSERT_EQ(levels.size(), std::size(expected));
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(levels[i], expected[i]) << "line " << i << ": " << (i < std::size(lines) ? lines[i] : "");
}

// KSFoldLineAfter, fed depth 0 and then each previous line's depthAfter, must agree with
// KSFoldLevels on every line.
TEST(Folding, ALineRedoneFromThePreviousDepthGivesTheSameLevels)
{
    // What an editor does after a change: each line from the depth after the
    // line before it.
    const std::string text = "Sub A\n  If x Then\n  End If\nEnd\nSub B\nEnd\n";
    const std::vector<KSFoldLine> all = KSFoldLevels(text);
    int depth = 0;
    std::size_t begin = 0, i = 0;
    // Each pass takes the text from begin up to the next '\n', without the '\n'; the empty piece
    // after the final '\n' is never visited, so only the six written lines are compared.
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1, ++i) {
        const KSFoldLine one = KSFoldLineAfter(depth, text.substr(begin, end - begin));
        EXPECT_EQ(one, all[i]) << i;
        // Each call sees only the depth the call before it returned.
        depth = one.depthAfter;
    }
}

// The pairing nests: entry 0, APPINFO, points at 3 and entry 1, GENERAL, at 2, while the
// mixed-case General on the last line adds no fifth entry.
TEST(BlockMatch, TheConfigurationBlockPairsAndItsWordsStayNamesElsewhere)
{
    const std::string text = "APPINFO\nGENERAL\nEND GENERAL\nEND APPINFO\nGeneral = 1\n";
    const auto keywords = KSBlockKeywords(text);
    ASSERT_EQ(keywords.size(), 4u);  // "General = 1" is an assignment
    EXPECT_EQ(keywords[0].partner, 3);
    EXPECT_EQ(keywords[1].partner, 2);
}

TEST(ToggleComment, AMixedBlockIsCommentedAndAFullyCommentedOneUncommented)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines, expected;
        // False for the all-commented case: its result is mixed ("  Dim a" has no quote, "'y" has
        // one), so toggling again would comment every line rather than restore the removed quotes.
        bool backAgain;  // toggling the result gives back the lines
    } cases[] = {
        {"mixed: commented at the smallest indentation",
         {"  Dim a", "  'b = 1", "", "    c = 2"},
         {"  'Dim a", "  ''b = 1", "", "  '  c = 2"}, true},
        {"all commented: the first quote goes",
         {"  'Dim a", "   ", "\t' x", "''y"},
         {"  Dim a", "   ", "\t x", "'y"}, false},
        {"a quote later in the line is no comment of the line",
         {"x = 1 ' note"},
         {"'x = 1 ' note"}, true},
        {"blank lines only stay", {"", "  \t"}, {"", "  \t"}, true},
    };
    for (const Case& c : cases) {
        const auto edits = KSToggleCommentEdits(c.lines);
        EXPECT_EQ(KSApplyLineEdits(c.lines, edits), c.expected) << c.name;
        if (c.backAgain) {
            EXPECT_EQ(KSApplyLineEdits(c.expected, KSToggleCommentEdits(c.expected)), c.lines) << c.name;
        }
    }
    // Each line is one edit of its own: the lines keep their marks.
    EXPECT_EQ(KSToggleCommentEdits({"a", "", "  b"}),
              (std::vector<KSLineEdit>{{0, 0, 0, "'"}, {2, 0, 0, "'"}}));
}

// gtest builds a fixture object per test, so m_path is computed again from MakeTempDir for every
// test.
class SessionStore : public ::testing::Test {
protected:
    std::string m_path = MakeTempDir() + "/profile.ini";

    // File i gets the path /src/f<i>.kss and numbers that differ per file, the last file is active
    // (2 for three files), and there are two breakpoints, one whose path holds a space.
    static KSSession Make(const std::string& project, int files)
    {
        KSSession s;
        s.project = project;
        for (int i = 0; i < files; ++i)
            s.files.push_back({"/src/f" + std::to_string(i) + ".kss", 10 + i, 3, 2 + i, {4, 40}});
        s.active = files - 1;
        s.breakpoints = {{"/src/f0.kss", 12}, {"/src/a b.ksi", 3}};
        return s;
    }

    // The profile is opened on whatever is already at m_path and saved again, so successive calls
    // build on one another, as two projects coming back below shows. A failed save fails the test
    // with the profile's error and returns from Store only.
    void Store(const KSSession& s)
    {
        KSProfile profile(m_path);
        KSSessionStore::Store(profile, s);
        ASSERT_TRUE(profile.Save()) << profile.GetLastError();
    }
};

// Lookup by project path is exact: "/p/ONE.ksp" differs from a stored path only in case and finds
// nothing.
TEST_F(SessionStore, ASessionComesBackFromTheProfileFile)
{
    const KSSession one = Make("/p/one.ksp", 3), two = Make("/p/two.ksp", 1);
    Store(one);
    Store(two);
    // A profile read afresh, as the next start reads it.
    const KSProfile profile(m_path);
    EXPECT_EQ(KSSessionStore::Load(profile, "/p/one.ksp"), one);
    EXPECT_EQ(KSSessionStore::Load(profile, "/p/two.ksp"), two);
    EXPECT_FALSE(KSSessionStore::Load(profile, "/p/ONE.ksp"));
}

// Storing one file over three must remove the keys of files 1 and 2; the raw profile text is
// searched to make sure no File-1 key is left.
TEST_F(SessionStore, AShorterSessionLeavesNoneOfTheLongerOneBehind)
{
    Store(Make("/p/one.ksp", 3));
    Store(Make("/p/one.ksp", 1));
    const auto back = KSSessionStore::Load(KSProfile(m_path), "/p/one.ksp");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files.size(), 1u);
    EXPECT_EQ(ReadFile(m_path).find("File-1"), std::string::npos);
}

// The loop stores kMaxProjects + 2 projects, 0 first, and storing 5 again moves it to the front
// with two files instead of adding an entry. LoadAll lists newest first, so 11, the last one
// stored in the loop, comes second; since kMaxProjects + 1 is 11 the limit is 10, and the oldest,
// 0 and 1, are gone.
TEST_F(SessionStore, TheMostRecentProjectsAreKept)
{
    for (int i = 0; i < KSSessionStore::kMaxProjects + 2; ++i)
        Store(Make("/p/" + std::to_string(i) + ".ksp", 1));
    Store(Make("/p/5.ksp", 2));  // left again: first once more
    const std::vector<KSSession> all = KSSessionStore::LoadAll(KSProfile(m_path));
    ASSERT_EQ(all.size(), std::size_t(KSSessionStore::kMaxProjects));
    EXPECT_EQ(all[0].project, "/p/5.ksp");
    EXPECT_EQ(all[0].files.size(), 2u);
    EXPECT_EQ(all[1].project, "/p/11.ksp");
    EXPECT_EQ(all.back().project, "/p/2.ksp");  // 0 and 1 went
}

// The file whose path holds '\n' is dropped, so f1 is left alone and the active index follows it
// from 1 to 0. The breakpoint with '\r' is dropped, leaving Make's two, and the project path
// holding '\n' is never stored, so LoadAll still finds one session.
TEST_F(SessionStore, WhatAProfileLineCannotHoldIsLeftOutAndDamageIsDropped)
{
    KSSession s = Make("/p/one.ksp", 2);
    s.files[0].path = "/src/odd\nname.kss";  // the active one is the second
    s.breakpoints.push_back({"/src/x\r.kss", 4});
    Store(s);
    Store(Make("/p/new\nline.ksp", 1));  // not stored at all
    auto back = KSSessionStore::Load(KSProfile(m_path), "/p/one.ksp");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->files.size(), 1u);
    EXPECT_EQ(back->files[0].path, "/src/f1.kss");
    EXPECT_EQ(back->active, 0);
    EXPECT_EQ(back->breakpoints.size(), 2u);
    EXPECT_EQ(KSSessionStore::LoadAll(KSProfile(m_path)).size(), 1u);

    // A profile edited by hand: numbers that make no sense are dropped.
    WriteFile(m_path, "[Session-0]\nProject=/p/h.ksp\nActiveFile=7\nFile-0=/a.kss\nPosition-0=x 2 3\n"
                      "Folds-0=5 -1 9\nBreakpoint-0=abc /a.kss\nBreakpoint-1=0 /a.kss\nBreakpoint-2=8 /a.kss\n");
    back = KSSessionStore::Load(KSProfile(m_path), "/p/h.ksp");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->active, -1);
    EXPECT_EQ(back->files[0], (KSSessionFile{"/a.kss", 1, 1, 1, {5}}));
    EXPECT_EQ(back->breakpoints, (std::vector<KSSessionBreakpoint>{{"/a.kss", 8}}));
}

}  // namespace
