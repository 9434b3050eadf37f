// Round trip against the compiler: every item that the compiler records in a
// debug information file is found in the model as the records describe it.
// The records are read here independently, line by line, with plain text
// matching.  The programs are those of examples/ and of the test fixtures;
// every one of them compiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "debugger/KSDC_SymbInfo.h"
#include "symb_test_util.h"

namespace fs = std::filesystem;

namespace {

// For ST_LINENO, `desc` is the code address and `value` the source line; `fileLine` is the 1-based
// line of the record's start in the file, used in failure traces.
struct Record {
    std::string text;  // between the quotes
    std::string kind;  // ST_...
    long desc = 0, value = 0;
    long fileLine = 0;
};

// Reads the records of a debug information file; a record type continues
// over several lines until the closing quote and its parameters.
std::vector<Record> ReadRecords(const fs::path& path)
{
    // The quoted text may span lines. Because `[\s\S]*` is greedy, it runs to the last `",` that
    // is followed by an ST_ kind and two signed integers.
    static const std::regex stabs(R"re(^\.stabs\s+"([\s\S]*)",\s*(ST_\w+),\s*(-?\d+),\s*(-?\d+)\s*$)re");
    // Line-number records carry no quoted text, so their `text` stays empty.
    static const std::regex stabn(R"re(^\.stabn\s+(ST_LINENO),\s*(-?\d+),\s*(-?\d+)\s*$)re");
    std::vector<Record> out;
    const auto lines = ReadLines(path);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        // ReadLines reads in binary mode, so a CRLF file leaves a trailing '\r'. It is dropped
        // here from the first line only.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, stabn)) {
            out.push_back({"", m[1], std::stol(m[2]), std::stol(m[3]), static_cast<long>(i + 1)});
            continue;
        }
        // A prefix test: lines starting with neither directive are skipped.
        if (line.rfind(".stabs", 0) != 0)
            continue;
        std::string joined = line;
        std::size_t j = i;
        // Appends the following lines until the joined text matches or the file ends. A record
        // spanning three lines ends with j = i + 2.
        while (!std::regex_match(joined, m, stabs) && j + 1 < lines.size())
            joined += "\n" + lines[++j];
        // With no match even at the end of the file, reading stops and the records found so far
        // are returned.
        if (!std::regex_match(joined, m, stabs)) {
            ADD_FAILURE() << path << ":" << i + 1 << ": unreadable record";
            break;
        }
        out.push_back({m[1], m[2], std::stol(m[3]), std::stol(m[4]), static_cast<long>(i + 1)});
        // Skips the lines already joined; the loop's ++i moves on to the first unread line.
        i = j;
    }
    return out;
}

// Runs the compiler in `outDir` on `source` with `option`; true when it
// wrote `<base>.ksd`.
bool Compile(const fs::path& source, const std::string& option, const fs::path& outDir)
{
    fs::create_directories(outDir);
    // Runs inside `outDir` with the paths in single quotes, and sends all compiler output to
    // ksc.out there.
    const std::string cmd = std::string("cd '") + outDir.string() + "' && '" + KSC_BINARY + "' " + option + " /p" +
                            outDir.string() + "/ '" + source.string() + "' > ksc.out 2>&1";
    const int rc = std::system(cmd.c_str());
    // Both a zero exit code and the .ksd file are needed. Compiling a.kss expects outDir/a.ksd.
    return rc == 0 && fs::exists(outDir / (source.stem().string() + ".ksd"));
}

// What the compiler wrote to its standard output in `outDir`.
std::string CompilerOutput(const fs::path& outDir)
{
    std::string text;
    // When ksc.out could not be opened, ReadLines returns no lines and the result is empty.
    for (const std::string& line : ReadLines(outDir / "ksc.out"))
        text += line + "\n";
    return text;
}

// Only direct entries ending in .kss are taken, and a missing directory gives none. Sorting keeps
// the order independent of the directory listing.
std::vector<fs::path> ProgramsIn(const fs::path& dir)
{
    std::vector<fs::path> out;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".kss")
                out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// `pos` skips characters before the number. For "x12" with pos 1 this gives 12, and text with no
// number there gives 0.
long TypeNumberAfter(const std::string& text, std::size_t pos)
{
    return std::strtol(text.c_str() + pos, nullptr, 10);
}

// Size written in a type reference ("-17@s12(10)"), or -1.
long SizeIn(const std::string& ref)
{
    const std::size_t at = ref.find("@s");
    // strtol stops at the first non-digit, so "-17@s12(10)" gives 12.
    return at == std::string::npos ? -1 : std::strtol(ref.c_str() + at + 2, nullptr, 10);
}

// Walks the records in file order, keeping the current procedure and the stack of open files. Each
// record is checked against the model as it is met, and each line gap is checked once all records
// are read.
void CheckProgramAgainstRecords(const KSDC_SymbolModel& model, const std::vector<Record>& records,
                                const std::string& where)
{
    const ProcNode* proc = nullptr;
    std::vector<std::string> fileStack;
    // The first line recorded for each address. Later lines at the same address do not replace it,
    // and the model must report this first one.
    std::map<long, long> firstLineOfAddr;
    std::map<std::string, std::set<long>> linesWithCode;
    // A procedure's code runs from its start to the last line entry before
    // the next procedure (or the end of the file).
    long lastLineAddr = 0;
    // Checks the previous procedure's length against the last line address seen. It must run
    // before a new procedure starts and once after the loop.
    auto closeProc = [&]() {
        if (proc != nullptr) {
            EXPECT_EQ(proc->codeLength, lastLineAddr - proc->startAddr) << proc->name;
        }
    };
    for (const Record& r : records) {
        SCOPED_TRACE(where + ":" + std::to_string(r.fileLine) + " " + r.text);
        if (r.kind == "ST_SFILE") {
            // A source-file record restarts the stack with that one file, after dropping the first
            // and last character of its text.
            fileStack.assign(1, r.text.substr(1, r.text.size() - 2));
            continue;
        }
        if (r.kind == "ST_BINCL") {
            fileStack.push_back(r.text.substr(1, r.text.size() - 2));
            continue;
        }
        if (r.kind == "ST_EINCL") {
            // The digest follows ":p" and is compared with the model's digest of the file named on
            // top of the stack, case-insensitively. With several matching files, the last one
            // decides.
            const std::size_t p = r.text.find(":p");
            ASSERT_NE(p, std::string::npos);
            bool found = false;
            for (const SourceFile& f : model.Files())
                if (SameTextNoCase(f.name, fileStack.back()))
                    found = f.digest == r.text.substr(p + 2);
            EXPECT_TRUE(found) << "include digest";
            // The outermost file is never popped, so an extra end-of-include leaves the main file
            // on top.
            if (fileStack.size() > 1)
                fileStack.pop_back();
            continue;
        }
        if (r.kind == "ST_LINENO") {
            if (!firstLineOfAddr.count(r.desc))
                firstLineOfAddr[r.desc] = r.value;
            if (!fileStack.empty())
                linesWithCode[fileStack.back()].insert(r.value);
            lastLineAddr = r.desc;
            std::string file;
            long line = 0;
            // The model must map each address back to the first line recorded for it, and each
            // line with code to itself.
            ASSERT_TRUE(model.SourcePosition(r.desc, file, line));
            EXPECT_EQ(line, firstLineOfAddr[r.desc]);
            CodePosition pos;
            ASSERT_FALSE(fileStack.empty());
            ASSERT_TRUE(model.CodePosition(fileStack.back(), r.value, pos));
            EXPECT_EQ(pos.line, r.value);
            continue;
        }
        // Any other record splits as name, one letter, then the rest; records without a letter
        // after the colon are skipped.
        const std::size_t colon = r.text.find(':');
        if (colon == std::string::npos || colon + 1 >= r.text.size())
            continue;
        const std::string name = r.text.substr(0, colon);
        const char letter = r.text[colon + 1];
        const std::string rest = r.text.substr(colon + 2);
        switch (letter) {
        case 'S':
        case 's':
        case 'f': {
            closeProc();
            proc = model.FindProcedure(name);
            ASSERT_NE(proc, nullptr) << name;
            // Maps the record letters S, s and f to the model's G, S and F.
            EXPECT_EQ(proc->procType, letter == 'S' ? 'G' : letter == 's' ? 'S' : 'F');
            EXPECT_EQ(proc->startAddr, r.value);
            EXPECT_EQ(proc->line, r.desc);
            break;
        }
        case 'v':
        case 'r':
        case 'R': {
            // Globals are looked up by name alone, everything else within the current procedure.
            const bool global = r.kind == "ST_GSYM";
            const AnyNode* n = global ? model.FindGlobal(name) : model.FindVariable(name, proc);
            const auto* v = dynamic_cast<const VarNode*>(n);
            ASSERT_NE(v, nullptr) << name;
            EXPECT_EQ(v->typeNo, TypeNumberAfter(rest, 1));
            EXPECT_EQ(v->offset, r.value);
            // A function-return record's desc is not compared with the variable's line.
            if (r.kind != "ST_FRET") {
                EXPECT_EQ(v->line, r.desc);
            }
            // ST_GSYM gives 'G'. ST_PSYM gives 'R' for letter 'r' and 'V' otherwise, and any other
            // kind gives 'L'.
            const char scope = r.kind == "ST_GSYM" ? 'G' : r.kind == "ST_PSYM" ? (letter == 'r' ? 'R' : 'V') : 'L';
            EXPECT_EQ(v->scope, scope);
            const long size = SizeIn(rest);
            // An anonymous array's size is checked below against its type, not here.
            if (size >= 0 && rest.find("=a") == std::string::npos) {
                EXPECT_EQ(v->size, size);
            }
            if (rest.find("=a") != std::string::npos) {  // an anonymous array declared with it
                const auto* a = dynamic_cast<const ArrayTypeNode*>(model.FindType(v->typeNo));
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->line, r.desc);
                EXPECT_EQ(v->size, a->totalSize);
                // The array's total size is read from the last "@s" in the record.
                EXPECT_EQ(a->totalSize, std::strtol(rest.c_str() + rest.rfind("@s") + 2, nullptr, 10));
            }
            break;
        }
        case 'c': {
            const AnyNode* n = r.kind == "ST_GSYM" ? model.FindGlobal(name) : model.FindVariable(name, proc);
            const auto* c = dynamic_cast<const ConstNode*>(n);
            ASSERT_NE(c, nullptr) << name;
            EXPECT_EQ(c->typeNo, TypeNumberAfter(rest, 0));
            EXPECT_EQ(c->line, r.desc);
            break;
        }
        case 't': {
            const long typeNo = TypeNumberAfter(rest, 0);
            const AnyNode* t = model.FindType(typeNo);
            ASSERT_NE(t, nullptr) << typeNo;
            // Type names are compared without regard to case.
            EXPECT_TRUE(SameTextNoCase(t->name, name));
            EXPECT_EQ(t->line, r.desc);
            break;
        }
        default: break;
        }
    }
    closeProc();
    // A line without code moves to the next line that has code.
    for (const auto& [file, lines] : linesWithCode) {
        for (long line = 0; line <= *lines.rbegin() + 1; ++line) {
            SCOPED_TRACE(file + ":" + std::to_string(line));
            const auto next = lines.lower_bound(line);
            CodePosition pos;
            ASSERT_EQ(model.CodePosition(file, line, pos), next != lines.end());
            if (next != lines.end()) {
                EXPECT_EQ(pos.line, *next);
            }
        }
    }
}

class RoundTripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The example programs come first, then the fixtures, each group sorted.
        examples = ProgramsIn(fs::path(KSC_SOURCE_DIR) / "examples");
        const auto own = ProgramsIn(STUDIO_FIXTURE_DIR);
        examples.insert(examples.end(), own.begin(), own.end());
        ASSERT_FALSE(examples.empty()) << "no program to compile";
        const fs::path sysDir = dir.Path() / "sys";
        // The first program compiled with /e yields the system symbol file, which every model here
        // loads before any program.
        ASSERT_TRUE(Compile(examples.front(), "/e", sysDir)) << "no system symbol file:\n" << CompilerOutput(sysDir);
        systemFile = sysDir / (examples.front().stem().string() + ".ksd");
    }

    ScratchDir dir;
    std::vector<fs::path> examples;
    fs::path systemFile;
};

TEST_F(RoundTripTest, SystemSymbolFileYieldsEveryPredefinedTypeAndConstant)
{
    KSDC_SymbolModel model;
    // A zero return means success; otherwise `lastError` explains the failure.
    ASSERT_EQ(BBOX_ParseSymbolFile(model, systemFile.c_str(), nullptr), 0) << model.lastError;
    EXPECT_FALSE(model.SystemVersion().empty());
    const auto records = ReadRecords(systemFile);
    ASSERT_FALSE(records.empty());
    int types = 0, constants = 0;
    for (const Record& r : records) {
        SCOPED_TRACE(r.text);
        const std::size_t colon = r.text.find(':');
        if (colon == std::string::npos || colon + 1 >= r.text.size())
            continue;
        const std::string name = r.text.substr(0, colon);
        const std::string rest = r.text.substr(colon + 2);
        if (r.text[colon + 1] == 't') {
            const AnyNode* t = model.FindType(TypeNumberAfter(rest, 0));
            ASSERT_NE(t, nullptr);
            // Each predefined type must also be found as a global by its name, as the very same
            // node.
            EXPECT_EQ(model.FindGlobal(name), t);
            ++types;
        } else if (r.text[colon + 1] == 'c') {
            const auto* c = dynamic_cast<const ConstNode*>(model.FindGlobal(name));
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->typeNo, TypeNumberAfter(rest, 0));
            ++constants;
        }
    }
    // Both counts must exceed ten, so an almost empty system file fails.
    EXPECT_GT(types, 10);
    EXPECT_GT(constants, 10);
    // These base names must exist whatever the records say.
    for (const char* base : {"Integer", "Double", "Logical", "_String"})
        EXPECT_NE(model.FindGlobal(base), nullptr) << base;
}

TEST_F(RoundTripTest, EveryExampleProgramsRecordsAreInTheModel)
{
    for (const fs::path& source : examples) {
        SCOPED_TRACE(source.string());
        // Each program gets its own directory, so ksc.out and the .ksd file of one program do not
        // overwrite another's.
        const fs::path out = dir.Path() / "prog" / source.stem();
        if (!Compile(source, "/g", out)) {
            ADD_FAILURE() << "no debug information:\n" << CompilerOutput(out);
            // A program that fails to compile is reported, and the loop goes on to the next.
            continue;
        }
        const fs::path ksd = out / (source.stem().string() + ".ksd");
        KSDC_SymbolModel model;
        // The order is the system file, then the debugger variable Err, then the program's own
        // file.
        ASSERT_EQ(BBOX_ParseSymbolFile(model, systemFile.c_str(), nullptr), 0) << model.lastError;
        model.AddDebuggerVariable("Err", -3, 0, 1);
        ASSERT_EQ(BBOX_ParseSymbolFile(model, ksd.c_str(), nullptr), 0) << ksd << ": " << model.lastError;
        // The program digest must be exactly 32 characters long.
        EXPECT_EQ(model.ProgramDigest().size(), 32u);
        CheckProgramAgainstRecords(model, ReadRecords(ksd), ksd.string());
    }
}

// The fixture program's own items, as worked out from its source by hand.
TEST_F(RoundTripTest, FixtureProgramItemsAreWhereTheSourceDeclaresThem)
{
    const fs::path source = fs::path(STUDIO_FIXTURE_DIR) / "roundtrip.kss";
    const fs::path out = dir.Path() / "fixture";
    ASSERT_TRUE(Compile(source, "/g", out)) << "no debug information:\n" << CompilerOutput(out);
    KSDC_SymbolModel model;
    ASSERT_EQ(BBOX_ParseSymbolFile(model, systemFile.c_str(), nullptr), 0) << model.lastError;
    model.AddDebuggerVariable("Err", -3, 0, 1);
    ASSERT_EQ(BBOX_ParseSymbolFile(model, (out / "roundtrip.ksd").c_str(), nullptr), 0) << model.lastError;

    EXPECT_EQ(model.ProgramName(), "RoundTrip");
    // The main source and the one file it includes, in that order.
    ASSERT_EQ(model.Files().size(), 2u);
    EXPECT_EQ(model.Files()[0].name, "roundtrip.kss");
    EXPECT_EQ(model.Files()[1].name, "defs.ksi");
    EXPECT_EQ(model.Files()[1].digest.size(), 32u);

    const auto* limit = dynamic_cast<const ConstNode*>(model.FindVariable("limit"));
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->fileIndex, 1);
    EXPECT_EQ(limit->line, 1);
    EXPECT_EQ(limit->iValue, 5);
    const auto* greeting = dynamic_cast<const ConstNode*>(model.FindVariable("Greeting"));
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->strValue, "Hi\x0bthere");
    EXPECT_EQ(greeting->line, 3);
    const auto* shared = dynamic_cast<const VarNode*>(model.FindVariable("shared"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->fileIndex, 1);
    EXPECT_EQ(shared->size, 16);  // a Pair: Integer and String10
    const auto* grid = dynamic_cast<const VarNode*>(model.FindVariable("grid"));
    ASSERT_NE(grid, nullptr);
    const auto* gridType = dynamic_cast<const ArrayTypeNode*>(model.FindType(grid->typeNo));
    ASSERT_NE(gridType, nullptr);
    EXPECT_EQ(gridType->dims, (std::vector<long>{2, 3}));
    EXPECT_EQ(gridType->elemTypeNo, -4);
    // Two by three gives 6 elements, so 48 bytes means 8 bytes per element.
    EXPECT_EQ(grid->size, 48);

    const ProcNode* square = model.FindProcedure("Square");
    const ProcNode* helper = model.FindProcedure("Helper");
    const ProcNode* main = model.FindProcedure("Main");
    ASSERT_TRUE(square && helper && main);
    EXPECT_EQ(square->procType, 'F');
    EXPECT_EQ(helper->procType, 'S');
    EXPECT_EQ(main->procType, 'G');
    EXPECT_EQ(square->line, 15);
    EXPECT_EQ(main->line, 27);
    // Main is the only procedure listed among the global subroutines.
    EXPECT_EQ(model.GlobalSubroutines().size(), 1u);
    const auto* x = dynamic_cast<const VarNode*>(model.FindVariable("x", square));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->scope, 'V');
    const auto* txt = dynamic_cast<const VarNode*>(model.FindVariable("TXT", square));
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(txt->scope, 'R');
    EXPECT_EQ(txt->useableSize, 255);
    // `k` is not visible from Main, while LOCALC is.
    EXPECT_EQ(model.FindVariable("k", main), nullptr);
    EXPECT_NE(model.FindVariable("LOCALC", main), nullptr);

    // Line 32 is empty: it moves on to line 33 of Main.
    CodePosition pos;
    ASSERT_TRUE(model.CodePosition("roundtrip.kss", 32, pos));
    EXPECT_EQ(pos.line, 33);
    EXPECT_EQ(pos.procStart, main->startAddr);
    EXPECT_EQ(pos.scopeId, main->scopeId);
    std::string file;
    long line = 0;
    ASSERT_TRUE(model.SourcePosition(pos.addr + 1, file, line));
    EXPECT_EQ(file, "roundtrip.kss");
    EXPECT_EQ(line, 33);
    EXPECT_EQ(model.ProcedureAt(pos.addr), main);
}

}  // namespace
