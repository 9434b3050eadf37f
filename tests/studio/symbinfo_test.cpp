/*
 * Checks BBOX_ParseSymbolFile and the KSDC_SymbolModel it fills: the parser reads stab-style
 * records into the model, and the tests then check its lookups for types, globals, procedures,
 * scoped variables, the address-to-line table and source paths. Most tests either load the two
 * fixture files in the order a debug session uses, or write a small text into the scratch
 * directory and parse it. A parse adds to whatever the model already holds, so tests that need a
 * fresh model call Reset first. The last groups check result codes, error texts with their line
 * numbers, tracing to the log, and oversized, truncated and randomly mutated input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "debugger/KSDC_SymbInfo.h"
#include "trace/KSTrace.h"
#include "symb_test_util.h"

namespace fs = std::filesystem;

namespace {

// Directory of the fixture files, taken from the STUDIO_FIXTURE_DIR macro given at build time.
const fs::path kFixtures = STUDIO_FIXTURE_DIR;

// Files are written and read by relative names such as t.ksd and dump.txt, so each test works in
// the current directory while dir lives. model is a plain member, so each test starts with a new
// one.
class SymbInfoTest : public ::testing::Test {
protected:
    // Parses `text` as the content of a symbol file.
    std::uint16_t ParseText(const std::string& text)
    {
        // Each call overwrites the same t.ksd, so only the latest text is parsed.
        WriteFile("t.ksd", text);
        // The null dump path means no dump is written. The model is not reset here, so records add
        // to earlier parses. The result is 0 on success, and 279 for the lex and parse errors
        // checked below.
        return BBOX_ParseSymbolFile(model, "t.ksd", nullptr);
    }
    // Loads both fixtures the way a debug session does.
    void LoadFixtures()
    {
        // The reset lets a second call start empty. The system file comes first because it defines
        // the negative base type numbers, such as -3 and -4, that the program file refers to.
        model.Reset();
        ASSERT_EQ(BBOX_ParseSymbolFile(model, (kFixtures / "system.ksd").c_str(), nullptr), 0) << model.lastError;
        // Err is added between the two files, as a session does; the program test expects it with
        // scope 'I', offset 0 and no source file.
        model.AddDebuggerVariable("Err", -3, 0, 1);
        ASSERT_EQ(BBOX_ParseSymbolFile(model, (kFixtures / "prog.ksd").c_str(), nullptr), 0) << model.lastError;
    }
    // Returns null both when the name is missing and when the node is of another kind, so one
    // assertion checks name and kind together.
    template <typename T>
    const T* Global(const std::string& name)
    {
        // FindGlobal yields an AnyNode, and the dynamic_cast below needs it to be polymorphic.
        const AnyNode* n = model.FindGlobal(name);
        return n != nullptr ? dynamic_cast<const T*>(n) : nullptr;
    }

    ScratchDir dir;
    KSDC_SymbolModel model;
};

// ---------------------------------------------------------------- the model

TEST_F(SymbInfoTest, SystemFileGivesBaseTypesStringTypesAndConstants)
{
    LoadFixtures();
    EXPECT_EQ(model.SystemName(), "ksc");
    EXPECT_EQ(model.SystemVersion(), "<02.13.02-Mon Sep  6 10:15:00 2004>");

    // System types have negative numbers. A string type stores two bytes more than it can use:
    // String10 takes 12 bytes with 10 usable, and string30 takes 32 with 30 usable.
    struct Base {
        const char* name;
        long typeNo;
        char letter;
        long size, useable;
    } bases[] = {
        {"_String", -2, 'c', 1, 1}, {"Integer", -3, 'i', 4, 4},   {"Double", -4, 'd', 8, 8},
        {"Logical", -6, 'l', 2, 2}, {"_Token", -7, 't', 4, 4},    {"Angle", -8, 'd', 8, 8},
        {"String10", -17, 's', 12, 10}, {"string30", -22, 's', 32, 30},
    };
    for (const Base& b : bases) {
        const SimpleTypeNode* t = model.FindSimpleType(b.typeNo);
        ASSERT_NE(t, nullptr) << b.name;
        EXPECT_TRUE(SameTextNoCase(t->name, b.name));
        EXPECT_EQ(t->letter, b.letter) << b.name;
        EXPECT_EQ(t->size, b.size) << b.name;
        EXPECT_EQ(t->useableSize, b.useable) << b.name;
        // Each base type is also a global under its own name, and it is the very node found by
        // number. Its line is 0 because system types have no source line.
        EXPECT_EQ(Global<SimpleTypeNode>(b.name), t) << b.name;
        EXPECT_EQ(t->line, 0);
    }

    const auto* pi = Global<ConstNode>("PI");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->valueType, 'd');
    EXPECT_DOUBLE_EQ(pi->dValue, 3.14159);
    // A constant keeps the type number of its declared type; -4 is the Double entry in the table
    // above.
    EXPECT_EQ(pi->typeNo, -4);
    EXPECT_EQ(pi->scope, 'G');

    const auto* inv = Global<ConstNode>("MMI_INVERSE_ON");
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->valueType, 's');
    // The stored text holds the decoded raw bytes, not the escape sequence written in the file.
    EXPECT_EQ(inv->strValue, "\x0bR+\x0b");

    // Integral texts keep the kind of the constant's type.
    struct Value {
        const char* name;
        char kind;
        double value;
    } values[] = {
        {"True", 'l', 1}, {"False", 'l', 0}, {"BIG_D", 'd', 1e6}, {"TWO_D", 'd', 2},
        {"MINUS_ONE", 'i', -1}, {"TOK_HELLO", 't', 12},
    };
    for (const Value& v : values) {
        const auto* c = Global<ConstNode>(v.name);
        ASSERT_NE(c, nullptr) << v.name;
        EXPECT_EQ(c->valueType, v.kind) << v.name;
        // Picks the field that matches the kind: dValue for 'd', iValue for 'i', and sValue
        // otherwise, which here holds the logical and token values. Each is widened to double so
        // that one table covers all kinds.
        const double got = c->valueType == 'd' ? c->dValue : c->valueType == 'i' ? c->iValue : c->sValue;
        EXPECT_EQ(got, v.value) << v.name;
    }

    const auto* list = Global<ArrayTypeNode>("PointList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->typeNo, -23);
    // 200 elements of string30 (type -22) at 32 bytes each give a total of 200 * 32 = 6400 bytes,
    // while each element's usable size stays 30.
    EXPECT_EQ(list->dims, std::vector<long>{200});
    EXPECT_EQ(list->elemTypeNo, -22);
    EXPECT_EQ(list->elemSize, 32);
    EXPECT_EQ(list->elemUseableSize, 30);
    EXPECT_EQ(list->totalSize, 6400);

    const auto* point = Global<StructTypeNode>("Point");
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->typeNo, -24);
    EXPECT_EQ(point->totalSize, 48);
    ASSERT_EQ(point->fields.size(), 3u);
    EXPECT_EQ(point->fields[0].name, "Name");
    EXPECT_EQ(point->fields[0].typeNo, -22);
    EXPECT_EQ(point->fields[0].useableSize, 30);
    EXPECT_EQ(point->fields[2].name, "North");
    // North at offset 40 with 8 bytes ends at 48, which is the record's total size.
    EXPECT_EQ(point->fields[2].offset, 40);
    EXPECT_EQ(point->fields[2].size, 8);
    EXPECT_EQ(point->fields[2].useableSize, 8);
    // Finding the record by its number gives the same node as finding it by name.
    EXPECT_EQ(model.FindType(-24), point);
}

TEST_F(SymbInfoTest, ProgramFileGivesHeaderFilesAndGlobals)
{
    LoadFixtures();
    EXPECT_EQ(model.ProgramHeaderName(), "ksc");
    EXPECT_EQ(model.ProgramVersion(), "<02.13.02-Mon Sep  6 10:15:00 2004>");
    EXPECT_EQ(model.ProgramName(), "Demo");
    EXPECT_EQ(model.ProgramDigest(), "0123456789abcdef0123456789abcdef");

    // The main source comes first, at index 0, and the include file second. The file name keeps
    // the backslash exactly as the compiler wrote it.
    ASSERT_EQ(model.Files().size(), 2u);
    EXPECT_EQ(model.Files()[0].name, "prog.kss");
    EXPECT_EQ(model.Files()[1].name, "inc\\defs.ksi");
    EXPECT_EQ(model.Files()[1].digest, "fedcba9876543210fedcba9876543210");

    // The global offsets lie back to back: n at 4..8, buf at 8..48, S at 48..60 and r at 60..76.
    // Err sits at 0, and its file index of -1 marks it as having no source file.
    struct Var {
        const char* name;
        long typeNo, offset, size, useable, line;
        int file;
    } vars[] = {
        {"n", -3, 4, 4, 4, 3, 0},       {"buf", 2, 8, 40, 40, 6, 0},  {"S", -17, 48, 12, 10, 7, 0},
        {"r", 3, 60, 16, 16, 5, 1},     {"Err", -3, 0, 4, 4, 1, -1},
    };
    for (const Var& v : vars) {
        const auto* node = Global<VarNode>(v.name);
        ASSERT_NE(node, nullptr) << v.name;
        EXPECT_EQ(node->typeNo, v.typeNo) << v.name;
        EXPECT_EQ(node->offset, v.offset) << v.name;
        EXPECT_EQ(node->size, v.size) << v.name;
        EXPECT_EQ(node->useableSize, v.useable) << v.name;
        EXPECT_EQ(node->line, v.line) << v.name;
        EXPECT_EQ(node->fileIndex, v.file) << v.name;
    }
    // The scope letter tells the debugger variable ('I') apart from a program global ('G').
    EXPECT_EQ(Global<VarNode>("Err")->scope, 'I');
    EXPECT_EQ(Global<VarNode>("n")->scope, 'G');

    // The anonymous array of "buf" is a type by number only, declared with it.
    const auto* anon = dynamic_cast<const ArrayTypeNode*>(model.FindType(2));
    ASSERT_NE(anon, nullptr);
    EXPECT_TRUE(anon->name.empty());
    // Its one dimension of 10 gives the 40 bytes that buf takes in the table above.
    EXPECT_EQ(anon->dims, std::vector<long>{10});
    EXPECT_EQ(anon->line, 6);
    EXPECT_EQ(anon->fileIndex, 0);

    const auto* vec = Global<ArrayTypeNode>("Vec");
    ASSERT_NE(vec, nullptr);
    // A two-dimensional array keeps its dimensions in declaration order.
    EXPECT_EQ(vec->dims, (std::vector<long>{3, 4}));
    EXPECT_EQ(vec->line, 5);

    // A record type read inside an include file, over three lines.
    const auto* rec = Global<StructTypeNode>("Rec");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->typeNo, 3);
    EXPECT_EQ(rec->line, 2);
    EXPECT_EQ(rec->fileIndex, 1);
    ASSERT_EQ(rec->fields.size(), 2u);
    EXPECT_EQ(rec->fields[1].name, "b");
    EXPECT_EQ(rec->fields[1].useableSize, 10);

    const auto* msg = Global<ConstNode>("msg");
    ASSERT_NE(msg, nullptr);
    // The stored text is the decoded string, with its backslash, angle brackets and carriage
    // return and line feed.
    EXPECT_EQ(msg->strValue, "a\\b<c>\r\n");
    EXPECT_EQ(msg->line, 4);
    // Integer constants keep their value in iValue.
    EXPECT_EQ(Global<ConstNode>("MaxN")->iValue, 10);
}

TEST_F(SymbInfoTest, ProceduresHoldTheirSymbolsScopesAndCodeLengths)
{
    LoadFixtures();
    // These entries record each procedure's declaration line, its start address and its code
    // length. The length is the address of the procedure's last line entry minus its start: Init
    // gives 31 - 20 = 11, and Helper, which the end of the file closes, gives 47 - 42 = 5.
    ASSERT_EQ(model.Procedures().size(), 3u);
    struct Proc {
        const char* name;
        char type;
        int scope;
        long line, start, length;
    } procs[] = {
        {"Init", 'G', 1, 10, 20, 11},    // last line entry 31
        {"Square", 'F', 2, 19, 32, 8},   // 40
        {"Helper", 'S', 3, 25, 42, 5},   // 47, closed by the end of the file
    };
    for (const Proc& p : procs) {
        const ProcNode* node = model.FindProcedure(p.name);
        ASSERT_NE(node, nullptr) << p.name;
        EXPECT_EQ(node->procType, p.type) << p.name;
        EXPECT_EQ(node->scopeId, p.scope) << p.name;
        EXPECT_EQ(node->line, p.line) << p.name;
        EXPECT_EQ(node->startAddr, p.start) << p.name;
        EXPECT_EQ(node->codeLength, p.length) << p.name;
        long start = 0, length = 0;
        int scope = 0;
        // The lookup by name returns true when it finds the procedure, and gives the same start,
        // length and scope through its reference parameters.
        ASSERT_TRUE(model.ProcedureInfo(p.name, start, length, scope));
        EXPECT_EQ(start, p.start);
        EXPECT_EQ(length, p.length);
        EXPECT_EQ(scope, p.scope);
    }
    // Of the three procedures, only Init has type 'G', and it is the only one listed.
    const auto subs = model.GlobalSubroutines();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->name, "Init");

    // Procedure lookup ignores case, so "init" and "SQUARE" find Init and Square.
    const ProcNode* init = model.FindProcedure("init");
    const ProcNode* square = model.FindProcedure("SQUARE");
    // FindVariable searches the given procedure's own symbols, then the globals. With a null
    // procedure it sees globals only, so k is not found. The txt entry has size 0 but a usable
    // size of 255.
    struct Lookup {
        const ProcNode* proc;
        const char* name;
        char scope;  // 0: not found
        long typeNo, offset, size, useable;
    } lookups[] = {
        {init, "K", 'L', -3, 18, 4, 4},
        {square, "k", 0, 0, 0, 0, 0},  // locals of another procedure stay hidden
        {nullptr, "k", 0, 0, 0, 0, 0},
        {square, "x", 'V', -4, 26, 8, 8},
        {square, "txt", 'R', -2, 34, 0, 255},
        {square, "square", 'L', -4, 18, 8, 8},  // the function result
        {square, "m", 'L', 4, 38, 72, 72},
        {square, "n", 'G', -3, 4, 4, 4},        // globals are seen from inside
        {init, "err", 'I', -3, 0, 4, 4},
    };
    for (const Lookup& l : lookups) {
        const AnyNode* n = model.FindVariable(l.name, l.proc);
        if (l.scope == 0) {
            EXPECT_EQ(n, nullptr) << l.name;
            continue;
        }
        const auto* v = dynamic_cast<const VarNode*>(n);
        ASSERT_NE(v, nullptr) << l.name;
        EXPECT_EQ(v->scope, l.scope) << l.name;
        EXPECT_EQ(v->typeNo, l.typeNo) << l.name;
        EXPECT_EQ(v->offset, l.offset) << l.name;
        EXPECT_EQ(v->size, l.size) << l.name;
        EXPECT_EQ(v->useableSize, l.useable) << l.name;
    }
    // Constants are found through FindVariable too; T is a constant local to Init.
    const auto* t = dynamic_cast<const ConstNode*>(model.FindVariable("T", init));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->scope, 'L');
    EXPECT_DOUBLE_EQ(t->dValue, -2.5);
    // Types and procedures are not variables.
    EXPECT_EQ(model.FindVariable("Integer", init), nullptr);
    EXPECT_EQ(model.FindVariable("Helper", init), nullptr);
}

TEST_F(SymbInfoTest, LineTableMapsAddressesAndLines)
{
    LoadFixtures();
    const auto& lines = model.LineTable();
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].index, static_cast<long>(i));
    EXPECT_EQ(lines[0].proc, model.FindProcedure("Init"));
    EXPECT_EQ(lines[7].proc, model.FindProcedure("Helper"));

    struct AddrCase {
        long addr;
        bool found;
        long line;
        const char* proc;  // procedure of exactly that address, or null
    } addrs[] = {
        {22, true, 13, "Init"},  {23, true, 13, nullptr},  {29, true, 14, nullptr}, {30, true, 16, "Init"},
        {36, true, 21, "Square"}, {47, true, 27, "Helper"}, {99, true, 27, nullptr}, {21, false, 0, nullptr},
    };
    for (const AddrCase& c : addrs) {
        std::string file;
        long line = 0;
        EXPECT_EQ(model.SourcePosition(c.addr, file, line), c.found) << c.addr;
        if (c.found) {
            EXPECT_EQ(file, "prog.kss") << c.addr;
            EXPECT_EQ(line, c.line) << c.addr;
        }
        const ProcNode* p = model.ProcedureAt(c.addr);
        if (c.proc == nullptr)
            EXPECT_EQ(p, nullptr) << c.addr;
        else
            EXPECT_EQ(p, model.FindProcedure(c.proc)) << c.addr;
    }

    struct LineCase {
        const char* file;
        long line;
        bool found;
        long addr, atLine, start, length;
        int scope;
    } lineCases[] = {
        {"prog.kss", 14, true, 25, 14, 20, 11, 1},
        {"PROG.KSS", 15, true, 30, 16, 20, 11, 1},   // no code: the next line with code
        {"prog.kss", 1, true, 22, 13, 20, 11, 1},
        {"prog.kss", 18, true, 36, 21, 32, 8, 2},    // moves into the next procedure
        {"prog.kss", 27, true, 47, 27, 42, 5, 3},
        {"prog.kss", 28, false, 0, 0, 0, 0, 0},      // after the last line with code
        {"inc\\defs.ksi", 2, false, 0, 0, 0, 0, 0},  // a file without code
        {"other.kss", 13, false, 0, 0, 0, 0, 0},
    };
    for (const LineCase& c : lineCases) {
        CodePosition pos;
        EXPECT_EQ(model.CodePosition(c.file, c.line, pos), c.found) << c.file << ":" << c.line;
        if (!c.found)
            continue;
        EXPECT_EQ(pos.addr, c.addr) << c.line;
        EXPECT_EQ(pos.line, c.atLine) << c.line;
        EXPECT_EQ(pos.procStart, c.start) << c.line;
        EXPECT_EQ(pos.procLength, c.length) << c.line;
        EXPECT_EQ(pos.scopeId, c.scope) << c.line;
    }

    EXPECT_EQ(model.ProcedureOfLine("prog.kss", 15), model.FindProcedure("Init"));
    EXPECT_EQ(model.ProcedureOfLine("prog.kss", 10), model.FindProcedure("Init"));
    EXPECT_EQ(model.ProcedureOfLine("prog.kss", 18), nullptr);
    EXPECT_EQ(model.ProcedureOfLine("prog.kss", 22), model.FindProcedure("Square"));
}

TEST_F(SymbInfoTest, IncludeRecordsSwitchTheCurrentFile)
{
    // ST_BINCL switches the current file to the include file. ST_EINCL carries its digest after
    // ":p" and switches back to the enclosing file. Lines that begin with an apostrophe add
    // nothing, as the listing test below shows.
    ASSERT_EQ(ParseText(".stabs \"|main.kss|\", ST_SFILE, 0, 0\n"
                        ".stabs \"A:S\", ST_FUNC, 1, 16\n"
                        ".stabn ST_LINENO, 16, 2\n"
                        "\n'>>>>>>>>>>>>\n"
                        ".stabs \"|one.ksi|\", ST_BINCL, 0, 0\n"
                        ".stabn ST_LINENO, 18, 1\n"
                        ".stabs \"|one.ksi|:p00000000000000000000000000000001\", ST_EINCL, 0, 0\n"
                        "'<<<<<<<<<<<<\n"
                        ".stabn ST_LINENO, 20, 5\n"
                        "\n'>>>>>>>>>>>>\n"
                        ".stabs \"|ONE.ksi|\", ST_BINCL, 0, 0\n"
                        ".stabn ST_LINENO, 22, 3\n"
                        ".stabs \"|one.ksi|:p1234abcd1234abcd1234abcd1234abcd\", ST_EINCL, 0, 0\n"
                        "'<<<<<<<<<<<<\n"),
              0)
        << model.lastError;
    // "ONE.ksi" matches "one.ksi" without regard to case. The digest from the later ST_EINCL
    // replaces the first one.
    ASSERT_EQ(model.Files().size(), 2u);  // the same include file read twice is one file
    EXPECT_EQ(model.Files()[1].digest, "1234abcd1234abcd1234abcd1234abcd");
    const auto& lines = model.LineTable();
    ASSERT_EQ(lines.size(), 4u);
    // Each line entry keeps the file that was current when it was read, so the entries go main,
    // include, main, include.
    EXPECT_EQ(lines[0].fileIndex, 0);
    EXPECT_EQ(lines[1].fileIndex, 1);
    EXPECT_EQ(lines[2].fileIndex, 0);
    EXPECT_EQ(lines[3].fileIndex, 1);
    CodePosition pos;
    ASSERT_TRUE(model.CodePosition("one.ksi", 2, pos));
    EXPECT_EQ(pos.addr, 22);
}

// The digest after ":P" is kept as text even when it begins with digits or reads like a number
// with an exponent, as in "12e4...". A digest of blanks only gives an empty digest.
TEST_F(SymbInfoTest, DigestsMayStartWithDigitsOrBeBlank)
{
    struct Case {
        const char* record;
        const char* digest;
    } cases[] = {
        {"\"P:P00000000000000000000000000000000\"", "00000000000000000000000000000000"},
        {"\"P:P12e45678901234567890123456789ab\"", "12e45678901234567890123456789ab"},
        {"\"P:P                                \"", ""},
        {"\"ThisProgramNameIsTooLong:Pabc\"", "abc"},
    };
    EXPECT_EQ(ParseText(std::string(".stabs ") + cases[0].record + ", ST_PROG, 0, 16\n"), 0);
    EXPECT_EQ(model.ProgramDigest(), cases[0].digest);
    EXPECT_EQ(ParseText(std::string(".stabs ") + cases[1].record + ", ST_PROG, 0, 16\n"), 0);
    EXPECT_EQ(model.ProgramDigest(), cases[1].digest);
    EXPECT_EQ(ParseText(std::string(".stabs ") + cases[2].record + ", ST_PROG, 0, 16\n"), 0);
    EXPECT_EQ(model.ProgramDigest(), cases[2].digest);
    EXPECT_EQ(ParseText(std::string(".stabs ") + cases[3].record + ", ST_PROG, 0, 16\n"), 0);
    EXPECT_EQ(model.ProgramName(), "ThisProgramNameIsTo");  // 19 characters
}

TEST_F(SymbInfoTest, CompilerNameInTheVersionRecordMayCarryPunctuation)
{
    // The name before ":Z" in an ST_DBGI record becomes the program header name, with its hyphen,
    // dots and underscore kept.
    ASSERT_EQ(ParseText(".stabs \"ksc-2.1_dev:Z<02.13.02-Sat Dec 12 13:00:00 2026>\", ST_DBGI, 0, 0\n"), 0)
        << model.lastError;
    EXPECT_EQ(model.ProgramHeaderName(), "ksc-2.1_dev");
}

TEST_F(SymbInfoTest, NamesThatLookLikeRecordKindsAreNames)
{
    // The record-kind words are special only outside quotes. Inside a quoted string, "ST_GSYM" is
    // a variable name and "ST_FUNC" is a record field.
    ASSERT_EQ(ParseText(".stabs \"ST_GSYM:v=-3\", ST_GSYM, 3, 4\n"
                        ".stabs \"R:t1=s\n            ST_FUNC:-3,0,@s4;;@s4\", ST_GSYM, 4, 0\n"),
              0)
        << model.lastError;
    // The variable is found in lower case because lookups ignore case.
    EXPECT_NE(model.FindVariable("st_gsym"), nullptr);
    const auto* r = dynamic_cast<const StructTypeNode*>(model.FindType(1));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->fields.size(), 1u);
    EXPECT_EQ(r->fields[0].name, "ST_FUNC");
}

TEST_F(SymbInfoTest, CodeListingAloneAddsNothing)
{
    // Lines of the code listing begin with an apostrophe and are skipped even when they hold
    // quotes and escapes.
    ASSERT_EQ(ParseText("'-- glob\t4\n'-- loc \t0\n'-- str \t0\n'-- code\t4\n"
                        "'  16\tCLdImm       -,-,-,string   \"<\\5c|'\"\n'\n'Main\n'  18\tCRet"),
              0)
        << model.lastError;
    EXPECT_TRUE(model.Globals().empty());
    EXPECT_TRUE(model.LineTable().empty());
    EXPECT_TRUE(model.Files().empty());
    // An empty text also parses without error.
    EXPECT_EQ(ParseText(""), 0);
}

TEST_F(SymbInfoTest, TextsKeepBytesAboveAsciiAndDecodeEitherCaseOfHex)
{
    // Bytes above 0x7f are kept as they stand. \0A, \5C and \7f are hex escapes, decoded whether
    // the hex is upper or lower case. \zz and the one-digit \4 are not valid escapes and stay
    // literal, backslash included.
    ASSERT_EQ(ParseText(".stabs \"S:c-2=<\xe4\xf6\\0A\\5C\\7f\\zz\\4>\", ST_GSYM, 1, 0\n"), 0) << model.lastError;
    const auto* s = dynamic_cast<const ConstNode*>(model.FindVariable("s"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->strValue, "\xe4\xf6\n\\\x7f\\zz\\4");
}

// The environment runs under the user's locale, whose decimal separator may
// be a comma; the compiler always writes a point.
TEST_F(SymbInfoTest, DoublesReadTheSameUnderEveryLocale)
{
    ScopedCommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma";
    ASSERT_EQ(ParseText(".stabs \"C:c-4=1.5\", ST_GSYM, 2, 0\n"), 0) << model.lastError;
    const auto* c = Global<ConstNode>("C");
    ASSERT_NE(c, nullptr);
    // The value must read as exactly 1.5. A conversion that followed the comma locale would stop
    // at the point.
    EXPECT_EQ(c->dValue, 1.5);
    // and the dump writes it with a point too.
    std::ostringstream dump;
    model.Dump(dump);
    // The dump has to be independent of the locale as well.
    EXPECT_NE(dump.str().find("= 1.5"), std::string::npos) << dump.str();
}

TEST_F(SymbInfoTest, DoublesOutOfRangeAreReadAsTheCompilerWritesThem)
{
    // A constant folded beyond the range of a Double is written "inf"; the
    // same words stay names everywhere else.
    struct Case {
        const char* value;
        double expected;
    } cases[] = {{"inf", HUGE_VAL}, {"-inf", -HUGE_VAL}, {"+inf", HUGE_VAL}, {"INF", HUGE_VAL}};
    for (const Case& c : cases) {
        // The reset is needed because each round defines BIG again.
        model.Reset();
        ASSERT_EQ(ParseText(std::string(".stabs \"BIG:c-4=") + c.value + "\", ST_GSYM, 2, 0\n"), 0)
            << c.value << ": " << model.lastError;
        const auto* big = Global<ConstNode>("BIG");
        ASSERT_NE(big, nullptr) << c.value;
        EXPECT_EQ(big->valueType, 'd');
        EXPECT_EQ(big->dValue, c.expected) << c.value;
    }
    for (const char* value : {"nan", "-nan"}) {
        model.Reset();
        ASSERT_EQ(ParseText(std::string(".stabs \"Z:c-4=") + value + "\", ST_GSYM, 2, 0\n"), 0) << value;
        const auto* z = Global<ConstNode>("Z");
        ASSERT_NE(z, nullptr) << value;
        EXPECT_TRUE(std::isnan(z->dValue)) << value;
    }
    model.Reset();
    // "inf" and "nan" used as symbol names still parse as names.
    ASSERT_EQ(ParseText(".stabs \"inf:v=-4\", ST_GSYM, 3, 8\n.stabs \"nan:c-3=1\", ST_GSYM, 4, 0\n"), 0)
        << model.lastError;
    EXPECT_NE(Global<VarNode>("inf"), nullptr);
    EXPECT_NE(Global<ConstNode>("nan"), nullptr);
    // "info" starts like "inf" but is not a number, so the constant value is rejected.
    EXPECT_EQ(ParseText(".stabs \"C:c-4=info\", ST_GSYM, 1, 0\n"), 279);
    EXPECT_EQ(model.lastError, "Parser Error in Rule constValue at line 1");
}

TEST_F(SymbInfoTest, ResetEmptiesTheModel)
{
    LoadFixtures();
    model.Reset();
    EXPECT_TRUE(model.Globals().empty());
    EXPECT_TRUE(model.Types().empty());
    EXPECT_TRUE(model.Procedures().empty());
    EXPECT_TRUE(model.LineTable().empty());
    EXPECT_TRUE(model.Files().empty());
    EXPECT_EQ(model.SystemVersion(), "");
    EXPECT_EQ(model.ProgramVersion(), "");
    EXPECT_EQ(model.ProgramName(), "");
    EXPECT_EQ(model.ProgramDigest(), "");
    // AddIncludeDir appends a trailing slash. The reset between the two calls must drop "a".
    model.AddIncludeDir("a");
    model.Reset();
    model.AddIncludeDir("b");
    EXPECT_EQ(model.IncludeDirs(), std::vector<std::string>{"b/"});  // no pile-up across sessions
}

// ---------------------------------------------------------------- files and paths

TEST_F(SymbInfoTest, ResultCodesForFiles)
{
    // A null file name returns 0 without reading anything, and an empty name returns 2. A missing
    // file, or a path through a missing directory or through a regular file, returns 276. A
    // directory given as the file, or a dump path that cannot be created, returns 4.
    fs::create_directory("adir");
    WriteFile("ok.ksd", ".stabn ST_LINENO, 16, 1\n");
    EXPECT_EQ(BBOX_ParseSymbolFile(model, nullptr, nullptr), 0);
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "", nullptr), 2);
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "missing.ksd", nullptr), 276);
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "nodir/x.ksd", nullptr), 276);
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "ok.ksd/x.ksd", nullptr), 276);
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "adir", nullptr), 4);
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "ok.ksd", "nodir/dump.txt"), 4);
    // A dump path that can be written gives 0 and creates the file.
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "ok.ksd", "dump.txt"), 0);
    EXPECT_TRUE(fs::exists("dump.txt"));
}

TEST_F(SymbInfoTest, DumpShowsFilesSymbolsAndHaltPoints)
{
    LoadFixtures();
    // Breakpoint lines set on a file after parsing appear in the dump.
    model.Files()[0].breakpointLines = {14};
    // A null symbol file with a dump path only dumps the model as it stands.
    EXPECT_EQ(BBOX_ParseSymbolFile(model, nullptr, "dump.txt"), 0);
    const std::string dump = ReadFile("dump.txt");
    for (const char* piece : {
             "SOURCE FILES: ", "This file contains breakpoints:", "at line : 14 ", "    SYMBOLS:  ",
             " PROCEDURE (type : F) with ScopeID 2 valid within [32,8]with following symbols: *********",
             "    HALTPOINTS: ", "Haltpoint at Index 4, pc: 36, in Scope [32,8] line: 21 in file prog.kss",
             "MMI_INVERSE_ON", "\\0bR+\\0b"})
        EXPECT_NE(dump.find(piece), std::string::npos) << piece;
}

TEST_F(SymbInfoTest, PathsResolveAgainstSourceAndIncludeDirectories)
{
    // Each include can be found in only one place on disk, so the resolved paths show where each
    // one was searched: defs.ksi under lib2 only, other.ksi under lib1, local.ksi under src, and
    // gone.ksi nowhere.
    fs::create_directories("src/inc");
    fs::create_directories("lib1");
    fs::create_directories("lib2/inc");
    WriteFile("src/prog.kss", "x");
    WriteFile("lib2/inc/defs.ksi", "x");
    WriteFile("lib1/other.ksi", "x");
    WriteFile("src/local.ksi", "x");
    const std::string cwd = fs::current_path().string();
    // SetSourceDir adds a trailing slash. AddIncludeDir adds one only when the path lacks it, so
    // "lib1/" keeps a single slash.
    model.SetSourceDir(cwd + "/src");
    model.AddIncludeDir(cwd + "/lib1/");
    model.AddIncludeDir(cwd + "/lib2");
    ASSERT_EQ(ParseText(".stabs \"|prog.kss|\", ST_SFILE, 0, 0\n"
                        ".stabs \"|inc\\defs.ksi|\", ST_BINCL, 0, 0\n.stabs \"|inc\\defs.ksi|:p0\", ST_EINCL, 0, 0\n"
                        ".stabs \"|other.ksi|\", ST_BINCL, 0, 0\n.stabs \"|other.ksi|:p0\", ST_EINCL, 0, 0\n"
                        ".stabs \"|local.ksi|\", ST_BINCL, 0, 0\n.stabs \"|local.ksi|:p0\", ST_EINCL, 0, 0\n"
                        ".stabs \"|gone.ksi|\", ST_BINCL, 0, 0\n.stabs \"|gone.ksi|:p0\", ST_EINCL, 0, 0\n"
                        ".stabs \"|" + cwd + "/lib1/other.ksi|\", ST_BINCL, 0, 0\n"
                        ".stabs \"|" + cwd + "/lib1/other.ksi|:p0\", ST_EINCL, 0, 0\n"
                        ".stabs \"|" + cwd + "/gone.ksi|\", ST_BINCL, 0, 0\n"
                        ".stabs \"|" + cwd + "/gone.ksi|:p0\", ST_EINCL, 0, 0\n"),
              0)
        << model.lastError;
    EXPECT_EQ(model.SourceDir(), cwd + "/src/");
    EXPECT_EQ(model.IncludeDirs(), (std::vector<std::string>{cwd + "/lib1/", cwd + "/lib2/"}));
    // ResolvePaths fills each file's path and returns the main file's resolved path.
    EXPECT_EQ(model.ResolvePaths(), cwd + "/src/prog.kss");
    // Every ST_BINCL adds a file here, seven in all. The full-path other.ksi gets a second entry
    // because its name differs from "other.ksi".
    ASSERT_EQ(model.Files().size(), 7u);
    // The backslash in "inc\defs.ksi" becomes a slash, so the name resolves to lib2/inc/defs.ksi.
    // lib1 has no inc directory.
    EXPECT_EQ(model.Files()[1].path, cwd + "/lib2/inc/defs.ksi");
    EXPECT_EQ(model.Files()[2].path, cwd + "/lib1/other.ksi");
    EXPECT_EQ(model.Files()[3].path, cwd + "/src/local.ksi");
    // A file that is found nowhere gets an empty path.
    EXPECT_EQ(model.Files()[4].path, "");
    // An include named with its full path is found there, and only there.
    EXPECT_EQ(model.Files()[5].path, cwd + "/lib1/other.ksi");
    EXPECT_EQ(model.Files()[6].path, "");
    EXPECT_EQ(model.MainFilePath(), cwd + "/src/prog.kss");
}

TEST_F(SymbInfoTest, IncludeDirectoryListIsSplitAsTheSessionGivesIt)
{
    // Blanks before a separator go; the last piece stays as it stands.
    struct Case {
        const char* list;
        std::vector<std::string> dirs;
    } cases[] = {
        {"", {}},
        {"inc", {"inc/"}},
        {"a ;b", {"a/", "b/"}},
        {"a; b ;c ", {"a/", " b/", "c /"}},
        {"a;;b", {"a/", "", "b/"}},
        {"a;", {"a/", ""}},
        {"/usr/inc:lib\\x", {"/usr/inc/", "lib/x/"}},
    };
    for (const Case& c : cases) {
        model.Reset();
        model.AddIncludeDirList(c.list);
        EXPECT_EQ(model.IncludeDirs(), c.dirs) << c.list;
    }
}

TEST_F(SymbInfoTest, MainFileWithoutANameHasNoPath)
{
    // A source directory is set, yet an empty main file name must not resolve to that directory.
    model.SetSourceDir("src");
    ASSERT_EQ(ParseText(".stabs \"||\", ST_SFILE, 0, 0\n.stabn ST_LINENO, 16, 2\n"), 0) << model.lastError;
    ASSERT_EQ(model.Files().size(), 1u);
    EXPECT_EQ(model.Files()[0].name, "");
    EXPECT_EQ(model.ResolvePaths(), "");
}

TEST_F(SymbInfoTest, EnvironmentModelIsParsedAndTracedThroughTheTwoArgumentCall)
{
    // The log is cleared first so that the expected text below is all it holds.
    KSLog::Reset("");
    unsigned char traceOn = 1;
    // The flag pointer stays registered for later calls; it is cleared at the end of the test so
    // other tests run without tracing.
    BBOX_SetTraceFlag(&traceOn);
    // The two-argument overload parses into the shared model that TheSymbolModel returns. That
    // model outlives the test, so it is reset before and after.
    TheSymbolModel().Reset();
    WriteFile("bad.ksd", ".stabs \"n:v=-3\", ST_GSYM, 3, 4\n.stabs");
    EXPECT_EQ(BBOX_ParseSymbolFile("bad.ksd", nullptr), 279);
    // The variable read before the broken second line stays in the shared model.
    EXPECT_NE(TheSymbolModel().FindVariable("n"), nullptr);
    // The traced message is the error text followed by "(in file : ...)" with the file name.
    EXPECT_EQ(ReadFile("KSStudio.log"),
              "BBOX_ParseSymbolFile : Parser Error in Rule stringStab at line 2 (in file : bad.ksd ).\n");
    BBOX_SetTraceFlag(nullptr);
    TheSymbolModel().Reset();
}

// ---------------------------------------------------------------- errors

TEST_F(SymbInfoTest, ErrorsGiveTheirTextAndLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {".stabs \"n:v=-3\", ST_GSYM, 3, 4\n#", "LexError in Line: 2 :, found # (ascii: 35) at line 2"},
        {".stabs \"n:v=-3\", ST_GSYM, 3, 4\n.stabs \"a\x01\"", "LexError in Line: 2 :, found \x01 (ascii: 1) at line 2"},
        {".stabs \"n:v=-3\", ST_BOGUS, 3, 4\n", "Parser Error in Rule stabType at line 1"},
        {".stabs \"n:v=-3\" ST_GSYM, 3, 4\n", "Parser Error in Rule stringStab at line 1"},
        {".stabn ST_LINENO, 16\n", "Parser Error in Rule stabParameters at line 2"},
        {".stabn ST_LINENO, x, 16\n", "Parser Error in Rule stabDesc at line 1"},
        {".stabs \"n:v=-3\", ST_GSYM, 3, -\n", "Parser Error in Rule stabValue at line 2"},
        {".stabs \"n:q\", ST_GSYM, 3, 4\n", "Parser Error in Rule stringStab at line 1"},
        {".stabs \"T:t1=s\n   a:-3,0,@s4;\n   b:-3,4,4;;@s8\", ST_GSYM, 1, 0\n",
         "Parser Error in Rule size at line 3"},
        {".stabs \"T:t1=a;-3;@s4;@s4\", ST_GSYM, 1, 0\n", "Parser Error in Rule integer at line 1"},
        {".stabs \"T:t-3=b@s4:x\", ST_GSYM, 1, 0\n", "Parser Error in Rule base at line 1"},
        {".stabs \"C:c-3=x\", ST_GSYM, 1, 0\n", "Parser Error in Rule constValue at line 1"},
        {"ST_GSYM\n", "Parser Error in Rule parseStabFile at line 1"},
        {".stabs \"n:v=-3\", ST_GSYM, 3, 4\n.stabs \"m:v=-3\", ST_GSYM, 4", "Parser Error in Rule stabParameters at line 2"},
        {".stabs \"S:c-2=<abc\", ST_GSYM, 1, 0\n", "LexError in Line: 1 :, found <abc\", ST_GSYM, 1, 0 (ascii: 60) at line 1"},
    };
    for (const Case& c : cases) {
        // The reset keeps each case independent, since ParseText adds to the model.
        model.Reset();
        EXPECT_EQ(ParseText(c.text), 279) << c.text;
        EXPECT_EQ(model.lastError, c.error) << c.text;
    }
}

TEST_F(SymbInfoTest, WhatWasReadBeforeAnErrorStays)
{
    EXPECT_EQ(ParseText(".stabs \"|p.kss|\", ST_SFILE, 0, 0\n"
                        ".stabs \"n:v=-3\", ST_GSYM, 3, 4\n"
                        ".stabs \"A:S\", ST_FUNC, 5, 16\n"
                        ".stabn ST_LINENO, 16, 6\n"
                        ".stabn ST_LINENO, 20, 7\n"
                        ".stabs \"k:v=-3\", ST_LSYM, 6, 18\n"
                        ".stabs \"x:v=\", ST_GSYM, 9, 8\n"),
              279);
    EXPECT_EQ(model.lastError, "Parser Error in Rule integer at line 7");
    EXPECT_NE(model.FindVariable("n"), nullptr);
    const ProcNode* a = model.FindProcedure("A");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(model.FindVariable("k", a), nullptr);
    // A's length is its last line entry minus its start, 20 - 16 = 4, even though the file ended
    // in an error.
    EXPECT_EQ(a->codeLength, 4);  // closed although the file broke off
    EXPECT_EQ(model.LineTable().size(), 2u);
    // The record that failed adds nothing.
    EXPECT_EQ(model.FindVariable("x"), nullptr);
}

TEST_F(SymbInfoTest, ErrorIsTracedWhenTheCallerTraces)
{
    KSLog::Reset("");
    unsigned char on = 1, off = 0;
    WriteFile("bad.ksd", "\n\n#");
    // The four-argument overload takes the trace flag per call. When the flag is off, the error is
    // returned but nothing is logged.
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "bad.ksd", nullptr, &off), 279);
    EXPECT_EQ(ReadFile("KSStudio.log"), "");
    EXPECT_EQ(BBOX_ParseSymbolFile(model, "bad.ksd", nullptr, &on), 279);
    EXPECT_EQ(ReadFile("KSStudio.log"),
              "BBOX_ParseSymbolFile : LexError in Line: 3 :, found # (ascii: 35) at line 3 (in file : bad.ksd ).\n");
}

TEST_F(SymbInfoTest, HostileSizesStayBounded)
{
    // The parse must still succeed with a 100000-character name and with numbers far beyond the
    // range of a long.
    const std::string longName(100000, 'a');
    ASSERT_EQ(ParseText(".stabs \"" + longName + ":v=-3\", ST_GSYM, 1, 4\n"
                        ".stabs \"big:v=-99999999999999999999\", ST_GSYM, 99999999999999999999, 99999999999999999999\n"
                        ".stabs \"A:S\", ST_FUNC, 1, 99999999999999999999\n"
                        ".stabn ST_LINENO, -99999999999999999999, 3\n"),
              0)
        << model.lastError;
    ASSERT_EQ(model.Globals().size(), 3u);
    const auto& first = *model.Globals().begin()->second;
    // Whichever global comes first in the map's order, no stored name may be longer than 2000
    // characters.
    EXPECT_LE(first.name.size(), 2000u);
    const auto* big = dynamic_cast<const VarNode*>(model.FindVariable("big"));
    ASSERT_NE(big, nullptr);
    // Overlarge numbers are clamped to +-2147483647; the negative bound is -2147483647, not
    // -2147483648.
    EXPECT_EQ(big->typeNo, -2147483647L);
    EXPECT_EQ(big->offset, 2147483647L);
    EXPECT_GE(model.FindProcedure("A")->codeLength, 0);
}

TEST_F(SymbInfoTest, TruncatedFilesNeverCrash)
{
    // Every prefix, from empty to the whole file, is parsed. Each one must give 0 or 279, and a
    // 279 must come with an error text.
    const std::string text = ReadFile(kFixtures / "prog.ksd");
    ASSERT_FALSE(text.empty());
    for (std::size_t n = 0; n <= text.size(); ++n) {
        model.Reset();
        const std::uint16_t rc = ParseText(text.substr(0, n));
        ASSERT_TRUE(rc == 0 || rc == 279) << n;
        if (rc == 279) {
            ASSERT_FALSE(model.lastError.empty());
        }
    }
}

TEST_F(SymbInfoTest, MutatedFilesNeverCrash)
{
    const std::string files[] = {ReadFile(kFixtures / "prog.ksd"), ReadFile(kFixtures / "system.ksd")};
    // The fixed seed makes every run apply the same edits.
    std::mt19937 rng(20261212);
    // The set holds characters that the record syntax gives meaning to. It has an embedded \x00,
    // so the count below uses sizeof minus the terminator, where strlen would stop early.
    const char interesting[] = "\"|<>\\'\n:=;,()@-+.0123456789sSabtcvrRpPzZ_$\x00\xff";
    int errors = 0;
    for (int i = 0; i < 400; ++i) {
        // The test alternates between the two fixture files.
        std::string text = files[i % 2];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t pos = rng() % text.size();
            // Each edit does one of four things: writes a random byte, writes a syntax character
            // from the set, deletes up to 16 characters, or inserts a copy of up to 40 characters
            // taken from elsewhere in the text.
            switch (rng() % 4) {
            case 0: text[pos] = static_cast<char>(rng() % 256); break;
            case 1: text[pos] = interesting[rng() % (sizeof interesting - 1)]; break;
            case 2: text.erase(pos, 1 + rng() % 16); break;
            default: text.insert(pos, text.substr(rng() % text.size(), 1 + rng() % 40)); break;
            }
            // An empty text would make the next rng() % text.size() divide by zero.
            if (text.empty())
                text = "x";
        }
        model.Reset();
        const std::uint16_t rc = ParseText(text);
        ASSERT_TRUE(rc == 0 || rc == 279) << i;
        errors += rc == 279;
        // Queries on whatever was read must stay safe.
        std::string file;
        long line = 0;
        // Each query runs on whatever part of the model was read before any error.
        model.SourcePosition(30, file, line);
        CodePosition pos;
        model.CodePosition("prog.kss", 15, pos);
        model.ResolvePaths();
        std::ostringstream dump;
        model.Dump(dump);
    }
    // Requiring more than 100 failed parses shows that the edits really reach the error paths.
    EXPECT_GT(errors, 100);
}

}  // namespace
