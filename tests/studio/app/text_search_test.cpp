// The editor's search (plain, case, whole word, regular expression with
// group references), replace all, the block keyword pairs, and the files and
// result lines of Find in Files.
#include "core/KSBlockMatch.h"
#include "core/KSFindInFiles.h"
#include "core/KSTextSearch.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>


namespace {

std::vector<std::pair<std::size_t, std::size_t>> Spans(const std::vector<KSTextMatch>& matches)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const KSTextMatch& m : matches)
        out.emplace_back(m.start, m.length);
    return out;
}

}  // namespace

TEST(TextSearch, FindsWithEachOption)
{
    const std::string text = "Dim ab As Integer\nab = AB + abc\nx$ = \"ab\" ' ab$\n";
    struct Case {
        const char* pattern;
        KSFindOptions options;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
    } cases[] = {
        {"ab", {}, {{4, 2}, {18, 2}, {23, 2}, {28, 2}, {38, 2}, {44, 2}}},
        {"ab", {true, false, false}, {{4, 2}, {18, 2}, {28, 2}, {38, 2}, {44, 2}}},
        // "abc" and "ab$" are other words ("$" belongs to a name).
        {"ab", {false, true, false}, {{4, 2}, {18, 2}, {23, 2}, {38, 2}}},
        {"AB", {true, true, false}, {{23, 2}}},
        {"a[bc]+", {false, false, true}, {{4, 2}, {18, 2}, {23, 2}, {28, 3}, {38, 2}, {44, 2}}},
        {"a[bc]+", {false, true, true}, {{4, 2}, {18, 2}, {23, 2}, {28, 3}, {38, 2}}},
        {"^ab", {false, false, true}, {{18, 2}}},          // "^" is a line's start
        {"Integer$", {false, false, true}, {{10, 7}}},      // "$" is a line's end
        {"x*", {false, false, true}, {{32, 1}}},            // empty matches are never reported
        {"zz", {}, {}},
    };
    for (const Case& c : cases) {
        const KSTextSearch search(c.pattern, c.options);
        ASSERT_TRUE(search.Valid()) << c.pattern;
        EXPECT_EQ(Spans(search.FindAll(text)), c.spans) << c.pattern << " case " << c.options.matchCase
                                                        << " word " << c.options.wholeWord;
    }
}

TEST(TextSearch, RefusesAnEmptyPatternAndABrokenExpression)
{
    EXPECT_FALSE(KSTextSearch("", {}).Valid());
    const KSTextSearch broken("a(b", {false, false, true});
    EXPECT_FALSE(broken.Valid());
    EXPECT_NE(broken.Error().find("regular expression"), std::string::npos);
    EXPECT_TRUE(broken.FindAll("a(b").empty());
    // The same text without the expression option is plain.
    EXPECT_EQ(KSTextSearch("a(b", {}).FindAll("xa(b").size(), 1u);
}

TEST(TextSearch, AnOverlongLineDoesNotExhaustTheMatcher)
{
    // One line of 200000 characters: matched only in its first part, and
    // the lines after it as usual.
    const std::string text = std::string(200000, 'a') + "\nab\n";
    const std::vector<KSTextMatch> found = KSTextSearch("(a|b)+", {false, false, true}).FindAll(text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, 0u);
    EXPECT_EQ(found[0].length, KSTextSearch::kRegexLineLimit);
    EXPECT_EQ(found[1].start, 200001u);
    EXPECT_EQ(found[1].length, 2u);
}

TEST(TextSearch, AnExpressionThatBacktracksWithoutEndStopsTheSearch)
{
    // Nested repetition on a line of "a"s whose "b" comes too late: the
    // matcher would try every split of the "a"s.  The line before is
    // searched, the search stops on line 2 and says so, and Replace All
    // replaces nothing.
    const std::string text = "ab\n" + std::string(60, 'a') + "-b\nab\n";
    const KSTextSearch search("(a+)+b", {false, false, true});
    const std::vector<KSTextMatch> found = search.FindAll(text);
    EXPECT_EQ(Spans(found), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}}));
    EXPECT_EQ(search.Stopped(), "the regular expression took too many steps on line 2");
    std::string copy = text;
    EXPECT_EQ(search.ReplaceAll(copy, "x"), 0u);
    EXPECT_EQ(copy, text);
    EXPECT_EQ(KSFindInText("p.kss", text, search),
              (std::vector<std::string>{"p.kss(1)(1): ab",
                                        "p.kss: the regular expression took too many steps on line 2, the rest of "
                                        "the file was not searched"}));
    // A search that finishes says nothing.
    const KSTextSearch fine("a+b", {false, false, true});
    EXPECT_EQ(fine.FindAll(text).size(), 2u);  // "a-b" is none
    EXPECT_EQ(fine.Stopped(), "");
}

TEST(TextSearch, ReplaceAllExpandsGroupReferences)
{
    struct Case {
        const char* text;
        const char* pattern;
        KSFindOptions options;
        const char* replacement;
        std::size_t count;
        const char* result;
    } cases[] = {
        {"a = b\r\ncc = dd\r\n", "(\\w+) = (\\w+)", {false, false, true}, "$2 = \\1", 2, "b = a\r\ndd = cc\r\n"},
        {"Call F(1)\nCall G(22)\n", "Call (\\w)\\((\\d+)\\)", {false, false, true}, "$1 $2 [$0] $$ \\\\ $9",
         2, "F 1 [Call F(1)] $ \\ \nG 22 [Call G(22)] $ \\ \n"},
        // A plain replacement takes "$1" as it is.
        {"ab ab", "ab", {}, "$1", 2, "$1 $1"},
        // The replacement's own text is never searched again.
        {"aaa", "a", {}, "aa", 3, "aaaaaa"},
        {"Dim i\ndim I\n", "dim", {true, false, false}, "Const", 1, "Dim i\nConst I\n"},
        {"nothing", "x", {}, "y", 0, "nothing"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(KSTextSearch(c.pattern, c.options).ReplaceAll(text, c.replacement), c.count) << c.pattern;
        EXPECT_EQ(text, c.result) << c.pattern;
    }
    // "a = b" and "cc = dd" both: the second line's "\r" is not part of its words.
    std::string crlf = "a = b\r\ncc = dd\r\n";
    KSTextSearch("(\\w+) = (\\w+)$", {false, false, true}).ReplaceAll(crlf, "$2 = $1");
    EXPECT_EQ(crlf, "b = a\r\ndd = cc\r\n");
}

TEST(BlockMatch, PairsEachKindOfBlock)
{
    const std::string text =
        "Program P\n"                    // 0
        "Global Sub Init\n"              // 10
        "  Dim i As Integer\n"           // 26
        "  For i = 1 To 3\n"             // 45
        "    If i = 2 Then\n"            // 62
        "      Do While i < 2\n"         // 80
        "      Loop\n"                   // 101
        "    ElseIf i = 3 Then\n"        // 112
        "    End If\n"                   // 134
        "  Next i\n"                     // 145
        "  Select Case i\n"              // 154
        "  Case 1 ' End Select\n"        // 170
        "  End Select\n"                 // 192
        "  On Error Resume Next\n"       // 205
        "End\n"                          // 228
        "type T\n"                       // 232
        "  a As Integer\n"               // 239
        "END\n"                          // 254
        "End P\n";                       // 258
    struct Case {
        std::size_t caret;
        long here, partner;  // starts; -1: no pair
        std::size_t partnerLength;
    } cases[] = {
        {0, 0, 258, 3},        // Program ... End P
        {258, 258, 0, 7},
        {16, 10, 228, 3},      // caret in "Sub" of "Global Sub"
        {231, 228, 10, 10},    // just after "End"
        {47, 47, 147, 4},      // For ... Next
        {66, 66, 138, 6},      // If ... End If
        {141, 138, 66, 2},     // caret on "If" of "End If"
        {86, 86, 107, 4},      // Do ... Loop
        {156, 156, 194, 10},   // Select ... End Select
        {232, 232, 254, 3},    // type ... END
        {116, -1, -1, 0},      // "ElseIf" pairs with nothing
        {180, -1, -1, 0},      // "End Select" in a comment
        {220, -1, -1, 0},      // "Next" late in a line
        {35, -1, -1, 0},       // "Dim"
    };
    for (const Case& c : cases) {
        const auto pair = KSMatchingBlock(text, c.caret);
        if (c.here < 0) {
            EXPECT_FALSE(pair) << c.caret;
            continue;
        }
        ASSERT_TRUE(pair) << c.caret;
        EXPECT_EQ(long(pair->here.start), c.here) << c.caret;
        EXPECT_EQ(long(pair->partner.start), c.partner) << c.caret;
        EXPECT_EQ(pair->partner.length, c.partnerLength) << c.caret;
    }
}

TEST(BlockMatch, AnUnbalancedTextPairsWhatItCan)
{
    // The "If" never closed does not take the routine's "End".
    const std::string text = "Sub S\nIf a Then\nFor i = 1 To 2\nNext\nEnd\nLoop\n";
    const auto keywords = KSBlockKeywords(text);
    ASSERT_EQ(keywords.size(), 6u);
    EXPECT_EQ(keywords[0].partner, 4);  // Sub ... End
    EXPECT_EQ(keywords[1].partner, -1); // If
    EXPECT_EQ(keywords[2].partner, 3);  // For ... Next
    EXPECT_EQ(keywords[5].partner, -1); // a Loop without Do
}

TEST(FindInFiles, SearchesTheMainSourceItsIncludesAndAFolder)
{
    const std::string dir = MakeTempDir();
    const std::string main = "#include \"inc\\defs.ksi\"\n  #INCLUDE \"local.ksi\"\n#include \"gone.ksi\"\n"
                             "' #include \"commented.ksi\"\nProgram P\nEnd\n";
    WriteFile(dir + "/main.kss", main);
    WriteFile(dir + "/inc/defs.ksi", "Const Limit = 3\n");
    WriteFile(dir + "/local.ksi", "x\n");
    WriteFile(dir + "/elsewhere/local.ksi", "y\n");
    WriteFile(dir + "/more/b.ksi", "");
    WriteFile(dir + "/more/a.kss", "");
    WriteFile(dir + "/more/notes.txt", "");

    EXPECT_EQ(KSIncludeNames(main), (std::vector<std::string>{"inc/defs.ksi", "local.ksi", "gone.ksi"}));
    // The search list comes before the main source's directory.
    EXPECT_EQ(KSFindInFilesList(dir + "/main.kss", main, dir + "/elsewhere;" + dir + "/nowhere", dir + "/more"),
              (std::vector<std::string>{dir + "/main.kss", dir + "/inc/defs.ksi", dir + "/elsewhere/local.ksi",
                                        dir + "/more/a.kss", dir + "/more/b.ksi"}));
    EXPECT_EQ(KSFindInFilesList(dir + "/main.kss", main, "", ""),
              (std::vector<std::string>{dir + "/main.kss", dir + "/inc/defs.ksi", dir + "/local.ksi"}));
}

TEST(FindInFiles, ResultLinesCountLinesAndCharactersFromOne)
{
    const std::string text = "Dim a\r\n\tx = \xC3\xA9 + a\r\na";
    EXPECT_EQ(KSFindInText("p.kss", text, KSTextSearch("a", {true, true, false})),
              (std::vector<std::string>{"p.kss(1)(5): Dim a", "p.kss(2)(10): \tx = \xC3\xA9 + a", "p.kss(3)(1): a"}));
}
