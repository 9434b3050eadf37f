// The language service driven directly: a small program with an include,
// cursors marked in its text, and what each question answers there.
#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lang/KSLangService.h"
#include "support/testfiles.h"

using namespace kslang;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// A text with cursor marks "@name@": the text without them, and where each was.
struct Marked {
    // The source with every mark removed; SetUp writes exactly this text to disk and opens it, so
    // each position in at refers to it.
    std::string text;
    // Zero-based line and column of each mark in text; a name used twice keeps its last position.
    std::map<std::string, Position> at;
};

Marked Mark(const std::string& source)
{
    Marked m;
    Position p;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '@') {
            // close is the second '@'; the name is whatever lies between the two signs.
            const std::size_t close = source.find('@', i + 1);
            m.at[source.substr(i + 1, close - i - 1)] = p;
            // Jumps to the closing '@' so the loop's increment resumes just after the mark,
            // without advancing p.
            i = close;
            continue;
        }
        m.text += source[i];
        // Columns count bytes from the start of the line, and a newline restarts them at 0 on the
        // next line.
        if (source[i] == '\n') {
            ++p.line;
            p.column = 0;
        } else {
            ++p.column;
        }
    }
    return m;
}

const char kInclude[] =
    "' shared declarations\n"
    "const MAX_POINTS = 50\n"
    "type MeasPoint\n"
    "  sId as String18\n"
    "  dHz as HzAngle\n"
    "  lValid as Logical\n"
    "end MeasPoint\n"
    "\n"
    "sub Report(p as MeasPoint)\n"
    "  MMI_PrintStr(1, 1, p.sId, True)\n"
    "end Report\n";

// The main source, with the cursors the cases below use. Some lines are
// half typed, as they are while the user writes them.
const char kMain[] =
    "program Demo\n"
    "#include \"defs.ksi\"\n"
    "dim gPoint as GM_POINT_Type\n"
    "dim gList(10) as MeasPoint\n"
    "dim gCount as Integer\n"
    "@top@\n"
    "function Twice(byval n as Integer) as Integer\n"
    "dim local1 as Integer\n"
    "  @body@Twice = n * 2\n"
    "end Twice\n"
    "\n"
    "global sub Main\n"
    "dim rec as MeasPoint\n"
    "dim x as gm_po@type@\n"
    "  ' a comment MMI_@comment@\n"
    "  MMI_Pri@sys@ntStr(1, 2, \"te@string@xt\", True)\n"
    "  rec.@field@\n"
    "  gList(2).@indexed@\n"
    "  gPoint.@envfield@\n"
    "  gCo@global@unt = Twice(@twice@gCount)\n"
    "  mmi_printstr@lower@\n"
    "  sel@keyword@\n"
    "  MMI_PrintStr(Twice(3), @nested@\n"
    "  MMI_PrintStr(1, 2, @third@\n"
    "  Rep@call@ort(rec)\n"
    "  rec.sI@usefield@d = \"x\"\n"
    "end Main\n"
    "end\n"
    "#include \"de@incl@\n";

class ServiceTest : public ::testing::Test {
protected:
    // Writes the include and the main source into a fresh temporary directory and opens only the
    // main source. The include stays on disk, so any answer drawn from it shows the service
    // reading included files by itself.
    void SetUp() override
    {
        dir = MakeTempDir();
        mainPath = dir + "/main.kss";
        includePath = dir + "/defs.ksi";
        marked = Mark(kMain);
        ASSERT_TRUE(WriteFile(includePath, kInclude));
        ASSERT_TRUE(WriteFile(mainPath, marked.text));
        service.OpenDocument(mainPath, marked.text);
    }

    // Returns the labels of the completion items offered at a mark, in the service's order; at()
    // throws std::out_of_range for a name not marked in kMain.
    std::vector<std::string> Labels(const std::string& mark)
    {
        std::vector<std::string> labels;
        for (const CompletionItem& item : service.Complete(mainPath, marked.at.at(mark)).items)
            labels.push_back(item.label);
        return labels;
    }

    std::string dir, mainPath, includePath;
    Marked marked;
    CKSLangService service;
};

TEST_F(ServiceTest, CompletionOffersWhatFitsTheCursor)
{
    struct Case {
        const char* mark;
        std::vector<std::string> offered;
        std::vector<std::string> notOffered;
    };
    // Each case names a mark, the labels that must appear there and the labels that must not. At
    // "lower" the typed mmi_printstr is answered with MMI_PrintStr in its declared case. At "top",
    // between the globals and Twice, no routine's locals are in scope. At "twice", inside Main,
    // the local rec is offered but Twice's local1 is not. GM_POINT_Type is declared in neither
    // source, yet "gPoint." must offer dE, dN and the rest.
    const Case cases[] = {
        {"sys", {"MMI_PrintStr", "MMI_PrintVal"}, {"MMI_ClearTextDialog", "Dim"}},
        {"lower", {"MMI_PrintStr"}, {"mmi_printstr"}},
        {"type", {"GM_POINT_Type"}, {"gPoint"}},
        {"keyword", {"Select"}, {"select", "SELECT"}},
        {"global", {"gCount"}, {"gList", "Twice"}},
        {"body", {"local1", "n", "Twice", "gCount", "Report", "MAX_POINTS", "MeasPoint", "Dim", "MMI_PrintStr", "Pi"}, {}},
        {"top", {"gCount", "Twice", "Report", "MeasPoint"}, {"local1", "n", "rec"}},
        {"twice", {"gCount", "rec", "Twice"}, {"local1"}},
        {"field", {"sId", "dHz", "lValid"}, {"gCount", "Dim", "dE"}},
        {"indexed", {"sId", "dHz", "lValid"}, {"gCount"}},
        {"envfield", {"dE", "dN", "dHeight", "bHeightValid", "Koeff"}, {"sId", "gCount"}},
        {"incl", {"defs.ksi"}, {"main.kss"}},
    };
    // The mark's name is streamed into each failing expectation, so a failure says which cursor it
    // came from.
    for (const Case& c : cases) {
        const std::vector<std::string> labels = Labels(c.mark);
        for (const std::string& want : c.offered)
            EXPECT_THAT(labels, Contains(want)) << "at " << c.mark;
        for (const std::string& unwanted : c.notOffered)
            EXPECT_THAT(labels, Not(Contains(unwanted))) << "at " << c.mark;
    }
    // After "rec." only MeasPoint's three fields are offered, nothing more.
    EXPECT_THAT(Labels("field"), ::testing::SizeIs(3));
}

// Both marks follow a partial word, MMI_ inside a comment and te inside a string literal, yet
// nothing is offered at either.
TEST_F(ServiceTest, CompletionOffersNothingInCommentsAndStrings)
{
    EXPECT_THAT(Labels("comment"), IsEmpty());
    EXPECT_THAT(Labels("string"), IsEmpty());
}

// Looks up items by label. The detail of a system routine is its full declaration with byVal
// parameters and types; the detail of a global variable is only its type.
TEST_F(ServiceTest, CompletionDetailsGiveParameterLists)
{
    for (const CompletionItem& item : service.Complete(mainPath, marked.at.at("sys")).items)
        if (item.label == "MMI_PrintStr") {
            EXPECT_EQ(item.detail,
                      "Sub MMI_PrintStr(byVal iLine As Integer, byVal iColumn As Integer, byVal sText As DisplayLine, "
                      "byVal lClearLine As Logical)");
        }
    for (const CompletionItem& item : service.Complete(mainPath, marked.at.at("global")).items)
        if (item.label == "gCount") {
            EXPECT_EQ(item.detail, "As Integer");
        }
}

// active is the zero-based index of the argument holding the cursor, counted by the commas before
// it at the call's own level. At "nested" the comma after Twice(3) makes it 1 for the outer
// MMI_PrintStr, because the inner call is already closed. "third" follows two commas, so it is 2,
// and its label is not checked.
TEST_F(ServiceTest, ParameterHintsMarkTheCurrentParameter)
{
    struct Case {
        const char* mark;
        const char* label;
        int active;
        std::size_t parameters;
    };
    const Case cases[] = {
        {"twice", "Twice(ByVal n As Integer) As Integer", 0, 1},
        {"nested", "MMI_PrintStr(byVal iLine As Integer, byVal iColumn As Integer, byVal sText As DisplayLine, "
                   "byVal lClearLine As Logical)", 1, 4},
        {"third", nullptr, 2, 4},
    };
    for (const Case& c : cases) {
        SignatureHelp help;
        ASSERT_TRUE(service.Signature(mainPath, marked.at.at(c.mark), &help)) << c.mark;
        if (c.label) {
            EXPECT_EQ(help.label, c.label) << c.mark;
        }
        EXPECT_EQ(help.activeParameter, c.active) << c.mark;
        EXPECT_EQ(help.parameters.size(), c.parameters) << c.mark;
    }
    // Signature reports false outside any call ("field") and inside a string literal that is
    // itself an argument ("string").
    SignatureHelp help;
    EXPECT_FALSE(service.Signature(mainPath, marked.at.at("field"), &help));
    EXPECT_FALSE(service.Signature(mainPath, marked.at.at("string"), &help));
}

TEST_F(ServiceTest, HoverAndDefinitionReachIntoTheInclude)
{
    Hover hover;
    ASSERT_TRUE(service.HoverAt(mainPath, marked.at.at("call"), &hover));
    EXPECT_THAT(hover.text, ::testing::StartsWith("sub Report(p as MeasPoint)"));
    EXPECT_THAT(hover.text, ::testing::HasSubstr("defs.ksi line 9"));

    const Position call = marked.at.at("call");
    // The hover range covers the whole word under the cursor: Report spans columns 2 to 8 of the
    // call line, though the cursor sits at column 5.
    EXPECT_EQ(hover.range, (Range{{call.line, 2}, {call.line, 8}}));
    EXPECT_THAT(service.Definition(mainPath, call), ElementsAre(Location{includePath, {{8, 4}, {8, 10}}}));
    // A field after a record variable's dot is the field of that record.
    EXPECT_THAT(service.Definition(mainPath, marked.at.at("usefield")),
                ElementsAre(Location{includePath, {{3, 2}, {3, 5}}}));

    ASSERT_TRUE(service.HoverAt(mainPath, marked.at.at("sys"), &hover));
    EXPECT_THAT(hover.text, ::testing::StartsWith("Sub MMI_PrintStr(byVal iLine As Integer"));
    // MMI_PrintStr is declared in neither source, so it has hover text but no definition location.
    EXPECT_THAT(service.Definition(mainPath, marked.at.at("sys")), IsEmpty());
}

TEST_F(ServiceTest, ReferencesFindEveryUseAcrossTheInclude)
{
    std::vector<Location> refs = service.References(mainPath, marked.at.at("call"));
    // Sorting by path and then by line puts the include's two matches first, since both files
    // share a directory and defs.ksi sorts before main.kss.
    std::sort(refs.begin(), refs.end(), [](const Location& a, const Location& b) {
        return std::tie(a.path, a.range.start.line) < std::tie(b.path, b.range.start.line);
    });
    ASSERT_EQ(refs.size(), 3u);  // "sub Report", "end Report", the call
    EXPECT_EQ(refs[0].path, includePath);
    EXPECT_EQ(refs[0].range.start.line, 8);
    EXPECT_EQ(refs[1].range.start.line, 10);
    EXPECT_EQ(refs[2].path, mainPath);

    // A local is only itself: "n" of Twice, not a word elsewhere.
    const std::vector<Location> locals = service.References(mainPath, {6, 21});
    ASSERT_EQ(locals.size(), 2u);
    EXPECT_EQ(locals[1].range.start, (Position{8, 10}));
}

TEST_F(ServiceTest, OutlineSurvivesAHalfTypedLine)
{
    const std::string path = dir + "/broken.kss";
    service.OpenDocument(path,
                         "program Broken\n"
                         "dim a as Integer\n"
                         "sub First(x as\n"
                         "  a = \n"
                         "type Rec\n"
                         "  f as Integer\n"
                         "  g as\n"
                         "sub Second\n"
                         "end Second\n"
                         "function Third() as Double\n"
                         "dim local as Double\n"
                         "end Third\n"
                         "end\n");
    std::vector<std::string> names;
    for (const Symbol& s : service.Outline(path))
        names.push_back(std::string(SymbolKindName(s.kind)) + " " + s.name);
    // ElementsAre checks the whole list in order, so no extra top-level entry for Rec, local or
    // the half-typed parameter x is allowed.
    EXPECT_THAT(names, ElementsAre("program Broken", "variable a", "sub First", "sub Second", "function Third"));
    // The record type inside First, half typed, is a local of First; the
    // routine ends where the next begins.
    const std::vector<Symbol> outline = service.Outline(path);
    EXPECT_EQ(outline[2].extent.end.line, 6);
    // Third's local is its first child, and the function's return type is recorded in type.
    EXPECT_EQ(outline[4].children.at(0).name, "local");
    EXPECT_EQ(outline[4].type, "Double");
}

TEST_F(ServiceTest, DiagnosticsReadTheUnsavedBuffer)
{
    const std::string program =
        "program Check\n"
        "#include \"defs.ksi\"\n"
        "global sub Main\n"
        "dim i as Integr\n"
        "end Main\n"
        "end\n";
    const std::string good = "program Check\n#include \"defs.ksi\"\nglobal sub Main\nend Main\nend\n";
    // The disk holds a correct program, so any reported error can only come from the buffer set
    // next.
    WriteFile(mainPath, good);
    service.SetDocumentText(mainPath, program);
    std::vector<Diagnostic> found = service.Diagnostics(mainPath);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, mainPath);
    EXPECT_EQ(found[0].number, 61);
    EXPECT_EQ(found[0].message, "undefined identifier");
    EXPECT_EQ(found[0].range, (Range{{3, 9}, {3, 15}}));
    EXPECT_EQ(found[0].severity, Severity::Error);

    // An include open in the editor is read from its buffer too, and its
    // error is located in it.
    service.SetDocumentText(mainPath, good);
    // With main.kss still open and naming defs.ksi, the error appended to the include's buffer is
    // reported against includePath.
    service.OpenDocument(includePath, std::string(kInclude) + "dim broken as Intgr\n");
    found = service.Diagnostics(includePath);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, includePath);
    // An include that no program at hand names is not compiled alone.
    service.CloseDocument(mainPath);
    EXPECT_THAT(service.Diagnostics(includePath), IsEmpty());
    // Reopening main and closing the include leaves the include read from disk, where it has no
    // error, so the clean main reports nothing.
    service.SetDocumentText(mainPath, good);
    service.CloseDocument(includePath);
    EXPECT_THAT(service.Diagnostics(mainPath), IsEmpty());

    // Nothing was written beside the sources, and the disk kept its text.
    EXPECT_EQ(ReadFile(mainPath), good);
    std::vector<std::string> files;
    // Listing the directory catches any file the checks might leave beside the sources; only the
    // two files SetUp wrote may remain.
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        files.push_back(e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre(".", "..", "defs.ksi", "main.kss"));
}

TEST_F(ServiceTest, WarningsAreDiagnosticsToo)
{
    // The string constant lacks its closing quote; the first diagnostic is a warning, number 3,
    // not an error.
    service.SetDocumentText(mainPath, "program W\nconst S = \"open\nend\n");
    const std::vector<Diagnostic> found = service.Diagnostics(mainPath);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].severity, Severity::Warning);
    EXPECT_EQ(found[0].number, 3);
}

TEST_F(ServiceTest, FormattingCorrectsLetterCaseOnly)
{
    service.SetDocumentText(mainPath, "program p\ndim x as integer\n  mmi_printstr(1)\nend\n");
    const std::vector<TextEdit> edits = service.Format(mainPath);
    std::vector<std::string> texts;
    for (const TextEdit& e : edits)
        texts.push_back(e.newText);
    // Only words whose case differs get an edit, in text order. p, x and 1 stay unchanged, so the
    // six edits are the keywords, the type and the system routine.
    EXPECT_THAT(texts, ElementsAre("Program", "Dim", "As", "Integer", "MMI_PrintStr", "End"));
    EXPECT_EQ(edits[4].range, (Range{{2, 2}, {2, 14}}));
}

TEST_F(ServiceTest, ColouringGivesTheEditorsCategories)
{
    service.SetDocumentText(mainPath, "Dim x As Integer ' note\nsub S\n  S\nend S\n");
    std::vector<std::pair<int, int>> runs;  // column, category of line 0
    for (const ColouredRun& r : service.Colouring(mainPath))
        if (r.start.line == 0)
            runs.push_back({r.start.column, r.category});
    // On "Dim x As Integer ' note" runs start at Dim (0), As (6), Integer (9) and the comment
    // (17). x gets no run of its own, and ElementsAre demands exactly these four.
    EXPECT_THAT(runs, ElementsAre(std::pair{0, 1}, std::pair{6, 1}, std::pair{9, 6}, std::pair{17, 2}));
    bool routine = false;
    for (const ColouredRun& r : service.Colouring(mainPath))
        routine |= r.start.line == 2 && r.category == 10;
    EXPECT_TRUE(routine);
}

TEST_F(ServiceTest, IncrementalChangesEditTheText)
{
    service.SetDocumentText(mainPath, "program P\ndim a as Integer\nend\n");
    // Range {1,4}-{1,5} is the a of "dim a"; replacing it with total keeps the rest of the line.
    EXPECT_TRUE(service.ChangeDocument(mainPath, {{1, 4}, {1, 5}}, "total"));
    EXPECT_EQ(*service.DocumentText(mainPath), "program P\ndim total as Integer\nend\n");
    EXPECT_TRUE(service.ChangeDocument(mainPath, {{3, 0}, {3, 0}}, "' more\n"));
    // These three are refused: a line past the end, a range that ends before it starts, and a
    // document never opened. The text stays as the two accepted edits left it.
    EXPECT_FALSE(service.ChangeDocument(mainPath, {{9, 0}, {9, 1}}, "x"));
    EXPECT_FALSE(service.ChangeDocument(mainPath, {{1, 2}, {1, 1}}, "x"));
    EXPECT_FALSE(service.ChangeDocument(dir + "/never.kss", {{0, 0}, {0, 0}}, "x"));
    EXPECT_EQ(*service.DocumentText(mainPath), "program P\ndim total as Integer\nend\n' more\n");
    // The outline is rebuilt from the edited text, so its second symbol is the renamed variable.
    EXPECT_EQ(service.Outline(mainPath).at(1).name, "total");
}

}  // namespace
