// Positions and variables of the test program as the debug executive sees
// them: halt points with their moving rules, and expressions turned into
// references of the target's variables.
#include <gtest/gtest.h>

#include "debugger/KSDC_SymbInfo.h"
#include "debugger/KSDmo.h"
#include "util/KSReturnCodes.h"
#include "debug_fixture.h"

namespace {

class DmoTest : public ::testing::Test {
protected:
    // The compiled program lives on the heap from the first test to the last. Each SetUp asserts
    // its ok flag, so a failed compile fails every test rather than feeding empty paths to the
    // parser.
    static void SetUpTestSuite() { program = new CompiledProgram(CompileTestProgram()); }
    static void TearDownTestSuite() { delete program; }

    void SetUp() override
    {
        ASSERT_TRUE(program->ok);
        // The system-function symbols are parsed before the program's, and the debugger variable
        // "Err" is added between the two parses. ExpressionsBecomeReferences expects both "ERR"
        // and "err" to resolve to that entry with class 'I'.
        ASSERT_EQ(BBOX_ParseSymbolFile(model, program->sys.c_str(), nullptr), 0);
        model.AddDebuggerVariable("Err", -3, 0, 0);
        ASSERT_EQ(BBOX_ParseSymbolFile(model, program->ksd.c_str(), nullptr), 0);
    }

    // Scans the model's line table and returns the code address of the first entry on `line`. A
    // line without code records a non-fatal failure and yields 0, so the test goes on and fails at
    // its own checks.
    long PcOfLine(long line)
    {
        for (const LineEntry& e : model.LineTable())
            if (e.line == line)
                return e.addr;
        ADD_FAILURE() << "no code on line " << line;
        return 0;
    }

    static CompiledProgram* program;
    KSDC_SymbolModel model;
    // Members are constructed in declaration order, so `model` exists before DMO receives it.
    // Declaring `dmo` first would hand it an unconstructed model.
    DMO dmo{model};
};
CompiledProgram* DmoTest::program = nullptr;

TEST_F(DmoTest, PositionsMoveToTheHaltPointOfTheirProcedure)
{
    // Program lines: Twice 14-19 (code on 17-19), Fault 21-23 (22-23),
    // Main 25-40 (28-34, 36-40), Crash 42-45 (43-45).
    struct Case {
        // Each case gives the position asked for, the return code expected and the line the
        // position must end up on. A refused position keeps the line it was given.
        const char* file;
        long line;
        std::uint16_t rc;
        long moved;
    } cases[] = {
        {"dbgprog.kss", 28, 0, 28},
        {"DBGPROG.KSS", 33, 0, 33},
        {"dbgprog.kss", 35, 0, 34},    // "next": back to the loop body
        {"dbgprog.kss", 26, 0, 28},    // a declaration: forward to the first statement
        {"dbgprog.kss", 14, 0, 17},    // the function's heading
        {"dbgprog.kss", 16, 0, 17},
        {"/any/dir/dbgprog.kss", 36, 0, 36},
        {"dbgprog.kss", 20, KSD_RC_IVPOS, 20},  // between two procedures
        {"dbgprog.kss", 41, KSD_RC_IVPOS, 41},
        {"dbgprog.kss", 3, KSD_RC_IVPOS, 3},
        {"dbgprog.kss", 500, KSD_RC_IVPOS, 500},
        {"dbginc.ksi", 4, KSD_RC_IVPOS, 4},     // no code in the include file
        {"other.kss", 28, KSD_RC_IVPOS, 28},
        {"", 28, KSD_RC_IVPOS, 28},
    };
    for (const Case& c : cases) {
        long line = c.line, hp = -1;
        EXPECT_EQ(dmo.FindHaltPoint(c.file, line, hp), c.rc) << c.file << ":" << c.line;
        EXPECT_EQ(line, c.moved) << c.file << ":" << c.line;
        // Only a found halt point is read back. Its position must be the moved line, and the file
        // comes back as "dbgprog.kss" even when it was asked as "DBGPROG.KSS" or with a directory
        // in front.
        if (c.rc == 0) {
            std::string file;
            long at = 0;
            ASSERT_TRUE(dmo.HaltPointPosition(hp, file, at));
            EXPECT_EQ(at, c.moved);
            EXPECT_EQ(file, "dbgprog.kss");
        }
    }
}

TEST_F(DmoTest, TheHaltPointTableHoldsTheCodeAddressOfEveryLine)
{
    // The table holds one address per line-table row, so a halt point index also indexes this
    // table.
    auto table = dmo.HaltPointTable();
    ASSERT_EQ(table.size(), model.LineTable().size());
    long line = 33, hp = -1;
    ASSERT_EQ(dmo.FindHaltPoint("dbgprog.kss", line, hp), 0);
    EXPECT_EQ(table[hp], PcOfLine(33));
    std::string file;
    long back = 0;
    EXPECT_EQ(dmo.SourceOfPc(table[hp], file, back), 0);
    EXPECT_EQ(back, 33);
    // Address 1 lies in no line's code, which yields KSD_RC_IVPC and no position.
    EXPECT_EQ(dmo.SourceOfPc(1, file, back), KSD_RC_IVPC);
}

TEST_F(DmoTest, ExpressionsBecomeReferences)
{
    const long inMain = PcOfLine(33), inTwice = PcOfLine(17);
    const int mainScope = model.FindProcedure("Main")->scopeId;
    const int twiceScope = model.FindProcedure("Twice")->scopeId;
    struct Case {
        const char* expr;
        long pc;
        std::uint16_t rc;
        // gGrid has 3 columns of 4-byte Integers stored row by row, so element (r,c) lies at
        // ((r-1)*3 + (c-1))*4. For example, (2,3) gives (3+2)*4 = 20 and (2,1) gives 12. gPair's
        // fields lie at 0, 4 and 12: after a 4-byte Integer comes an 8-byte Double.
        std::int32_t base, offset;
        char cls;
        int size;
        char type;
        int tag;
    } cases[] = {
        {"gCount", inMain, 0, 8, 0, 'G', 4, 'i', 0},
        {"GCOUNT", inMain, 0, 8, 0, 'G', 4, 'i', 0},
        {"gRatio", inMain, 0, 12, 0, 'G', 8, 'd', 0},
        {"gName", inMain, 0, 20, 0, 'G', 18, 's', 0},
        {"gFlag", inMain, 0, 40, 0, 'G', 2, 'l', 0},
        {"gGrid(1,1)", inMain, 0, 42, 0, 'G', 4, 'i', 0},
        {"gGrid(1,3)", inMain, 0, 42, 8, 'G', 4, 'i', 0},
        {"gGrid( 2 , 3 )", inMain, 0, 42, 20, 'G', 4, 'i', 0},  // row by row
        {"gGrid(2,1)", inMain, 0, 42, 12, 'G', 4, 'i', 0},
        {"gPair.dVal", inMain, 0, 66, 4, 'G', 8, 'd', 0},
        {".gPair.sTag", inMain, 0, 66, 12, 'G', 18, 's', 0},
        {"gpair.NKEY", inMain, 0, 66, 0, 'G', 4, 'i', 0},
        {"k", inMain, 0, 18, 0, 'L', 4, 'i', mainScope},
        {"x", inTwice, 0, 18, 0, 'V', 4, 'i', twiceScope},
        {"gCount", inTwice, 0, 8, 0, 'G', 4, 'i', 0},  // outwards to the globals
        {"ERR", inMain, 0, 0, 0, 'I', 4, 'i', 0},
        {"err", 0, 0, 0, 0, 'I', 4, 'i', 0},  // needs no position
    };
    for (const Case& c : cases) {
        DmoVarInfo info;
        // Names match regardless of case, and a leading dot is accepted. A lookup from inside
        // Twice still finds the globals, and "err" resolves even with pc 0.
        ASSERT_EQ(dmo.LookupVariable(c.expr, c.pc, info), c.rc) << c.expr;
        EXPECT_EQ(info.ref.base, c.base) << c.expr;
        EXPECT_EQ(info.ref.offset, c.offset) << c.expr;
        EXPECT_EQ(info.ref.storageClass, c.cls) << c.expr;
        EXPECT_EQ(info.ref.size, c.size) << c.expr;
        EXPECT_EQ(info.typeLetter, c.type) << c.expr;
        EXPECT_EQ(info.scopeTag, c.tag) << c.expr;
        // A scoped variable must carry the frame of its procedure: Twice's start address for the
        // parameter x (class 'V') and Main's for the local k. Every case with tag 0 expects frame
        // 0.
        const ProcNode* proc = c.tag == 0 ? nullptr : model.FindProcedure(c.cls == 'V' ? "Twice" : "Main");
        EXPECT_EQ(info.frame.frame, proc == nullptr ? 0 : proc->startAddr) << c.expr;
    }
}

// A `String * N` names the open string type; its length is the one declared
// for the variable, the array element or the field.
TEST(DmoStrings, AStringOfADeclaredLengthIsReferencedAtThatLength)
{
    // This second program is parsed without adding "Err" and declares strings of several lengths.
    CompiledProgram program = CompileTestProgram("dbgtypes");
    ASSERT_TRUE(program.ok);
    KSDC_SymbolModel model;
    ASSERT_EQ(BBOX_ParseSymbolFile(model, program.sys.c_str(), nullptr), 0);
    ASSERT_EQ(BBOX_ParseSymbolFile(model, program.ksd.c_str(), nullptr), 0);
    DMO dmo{model};
    long line = 43, hp = -1;
    ASSERT_EQ(dmo.FindHaltPoint("dbgtypes.kss", line, hp), 0);
    const long inCheck = dmo.HaltPointAddress(hp);
    const std::pair<const char*, int> cases[] = {
        {"gS", 8},  {"gT", 10},     {"gR.s", 6}, {"gR.t", 10}, {"eS(2)", 5}, {"eT(3)", 10},
        {"eR(2).s", 6}, {"eR(1).t", 10}, {"lS", 7}, {"lT", 10}, {"pS", 9}, {"pT", 10},
        {"rS", 4},  {"rT", 10},
    };
    for (const auto& [expr, length] : cases) {
        DmoVarInfo info;
        ASSERT_EQ(dmo.LookupVariable(expr, inCheck, info), 0) << expr;
        // The reference spans exactly the declared length: 8 bytes for gS, and 10 for gT, which is
        // of the named String10 type. stringLength reports the same number.
        EXPECT_EQ(info.ref.size, length) << expr;
        EXPECT_EQ(info.stringLength, length) << expr;
    }
}

TEST_F(DmoTest, BadExpressionsGiveTheirCodes)
{
    const long inMain = PcOfLine(33);
    // gGrid is 2 by 3. So 0 and 3 are out of range in the first place, 4 and -1 in the second, and
    // so is an index too large for a long. All of these give IVARRDIM, as do a missing closing
    // parenthesis and the wrong number of indexes.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"", KSD_RC_IVIDENT},
        {"nothing", KSD_RC_IVIDENT},
        {"x", KSD_RC_IVIDENT},  // Twice's parameter, not visible in Main
        {"(1)", KSD_RC_IVIDENT},
        {"gCount+1", KSD_RC_IVIDENT},
        {"LIMIT", KSD_RC_NOVAR},
        {"gGrid", KSD_RC_IVARRDIM},
        {"gGrid(1)", KSD_RC_IVARRDIM},
        {"gGrid(1,2,3)", KSD_RC_IVARRDIM},
        {"gGrid(0,1)", KSD_RC_IVARRDIM},
        {"gGrid(3,1)", KSD_RC_IVARRDIM},
        {"gGrid(1,4)", KSD_RC_IVARRDIM},
        {"gGrid(1,-1)", KSD_RC_IVARRDIM},
        {"gGrid(1,2", KSD_RC_IVARRDIM},
        {"gGrid(99999999999,1)", KSD_RC_IVARRDIM},
        {"gCount(1)", KSD_RC_IVARRDIM},
        {"gPair", KSD_RC_IVSTRUCTCOMP},
        {"gPair.", KSD_RC_IVSTRUCTCOMP},
        {"gPair.nope", KSD_RC_IVSTRUCTCOMP},
        {"gPair(1)", KSD_RC_IVSTRUCTCOMP},
        {"gCount.x", KSD_RC_IVSTRUCTCOMP},
    };
    for (const auto& [expr, rc] : cases) {
        DmoVarInfo info;
        EXPECT_EQ(dmo.LookupVariable(expr, inMain, info), rc) << expr;
    }
    DmoVarInfo info;
    // A pc with no code gives IVPOS even for a global, which needs no scope.
    EXPECT_EQ(dmo.LookupVariable("gCount", 1, info), KSD_RC_IVPOS);  // no code at that address
}

TEST_F(DmoTest, ScopeTagsFollowTheProgramCounter)
{
    // A pc inside a procedure maps to that procedure's scope id, and pc 0 maps to 0, the global
    // scope.
    EXPECT_EQ(dmo.ScopeTagOfPc(PcOfLine(17)), model.FindProcedure("Twice")->scopeId);
    EXPECT_EQ(dmo.ScopeTagOfPc(PcOfLine(40)), model.FindProcedure("Main")->scopeId);
    EXPECT_EQ(dmo.ScopeTagOfPc(0), 0);
    // The names come in source order, including the private Twice and Fault.
    EXPECT_EQ(dmo.ProcedureNames(), (std::vector<std::string>{"Twice", "Fault", "Main", "Crash"}));
    // Only the global subroutines can be started: a private function or
    // sub is never an entry point.
    EXPECT_EQ(dmo.GlobalSubNames(), (std::vector<std::string>{"Main", "Crash"}));
}

}  // namespace
