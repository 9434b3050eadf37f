// Code generator: instruction encodings, forward-jump and label chains,
// the buffer limit, flushing to the scratch file, constant evaluation and
// the decoder with the listing text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kscbase.h"
#include "kscdiag.h"
#include "kscgen.h"
#include "kscscan.h"

namespace {

class Gen : public ::testing::Test {
protected:
  // Starts each test on a freshly reset generator whose diagnostics go to a temporary file.
  // GenReset refills the 16-word prologue, so every test begins with the fill position and current
  // address at 16.
  void SetUp() override {
    out_ = tmpfile();
    KscSetOut(out_);
    ResetDiagnostics();
    GenReset();
  }
  // The output is unhooked with KscSetOut(nullptr) before out_ is closed, so the diagnostics code
  // never holds a closed FILE*. GenCloseScratch(true) also deletes any scratch file a test left
  // open, as FlushAppendsToTheScratchFile shows.
  void TearDown() override {
    GenReset();
    GenCloseScratch(true);
    KscSetOut(nullptr);
    fclose(out_);
    ResetDiagnostics();
  }
  // The words from buffer position `from` to the fill position, in hex.
  static std::string Words(int from = kPrologueWords) {
    std::string s;
    // One separator, four hex digits and the terminator need 6 of the 8 bytes.
    char buf[8];
    for (int p = from; p < FillPosition(); ++p) {
      snprintf(buf, sizeof buf, "%s%02X%02X", s.empty() ? "" : " ", CodeBuffer()[p * 2],
               CodeBuffer()[p * 2 + 1]);
      s += buf;
    }
    return s;
  }
  // Reads the 32-bit operand that follows the opcode word at buffer position pos, most significant
  // byte first. For pos 40 that is bytes 82 to 85.
  static uint32_t OperandAt(int pos) {
    const uint8_t* c = CodeBuffer() + (pos + 1) * 2;
    return uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
  }
  // CRetJmp is one word, so the padding stops exactly at pos and never passes it.
  static void FillTo(int pos) {
    while (FillPosition() < pos) EmitCRetJmp();
  }
  // g_lastError keeps only the number of the most recent diagnostic, so callers reset diagnostics
  // before each case.
  void ExpectError(int number) {
    EXPECT_TRUE(Failed());
    EXPECT_EQ(g_lastError.number, number);
  }
  // Only kind and value are set, and value carries the address or routine number that the emitters
  // encode.
  static Object Var(int32_t kind, int32_t address) {
    Object o{};
    o.kind = kind;
    o.value = address;
    return o;
  }
  FILE* out_ = nullptr;
};

TEST_F(Gen, ResetLeavesTheProloguePrefilled) {
  EXPECT_EQ(CurrentAddress(), 16);
  EXPECT_EQ(FillPosition(), 16);
  EXPECT_EQ(FlushedWords(), 0);
  EXPECT_EQ(Words(0), "FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF");
  EXPECT_FALSE(InConstEval());
}

// Each case is emitted into a freshly reset buffer and compared from the end of the prologue.
// Integer operands take two words in two's complement, so -2 gives "FFFF FFFE". Doubles take four
// words in IEEE order, so 1.5 gives "3FF8 0000 0000 0000". CMove keeps a one-word operand (6400 is
// 0x1900), and CAlloc 0x10000 splits into "0001 0000".
TEST_F(Gen, Encodings) {
  Object global = Var(kGlobalVar, 4), counter = Var(kGlobalCounter, 8);
  Object local = Var(kLocalVar, 18), byVal = Var(kValParam, 26), result = Var(kFuncResult, 30);
  Object byRef = Var(kRefParam, 18);
  Object routine = Var(kSub, 0x1234), function = Var(kFunction, 77), sys = Var(kSysRoutine, 234);
  struct Case {
    const char* what;
    std::function<void()> emit;
    const char* words;
  } cases[] = {
      {"CLdImm True", [] { EmitCLdImmLogical(1); }, "0D30 0001"},
      {"CLdImm logical byte FF", [] { EmitCLdImmLogical(0xFF); }, "0D30 FFFF"},
      {"CLdImm 1", [] { EmitCLdImmInteger(1); }, "0D10 0000 0001"},
      {"CLdImm -2", [] { EmitCLdImmInteger(-2); }, "0D10 FFFF FFFE"},
      {"CLdImm 1.5", [] { EmitCLdImmDouble(1.5); }, "0D20 3FF8 0000 0000 0000"},
      {"CLdImm pi", [] { EmitCLdImmDouble(M_PI); }, "0D20 4009 21FB 5444 2D18"},
      {"CLdImm string", [] { EmitCLdImmString(0x0102); }, "0D40 0102"},
      {"CStdFct Left$", [] { EmitCStdFct(21, 's'); }, "2AD5"},
      {"CStdFct Len", [] { EmitCStdFct(14, 'i'); }, "2A4E"},
      {"CStdFct Sqr", [] { EmitCStdFct(10, 'd'); }, "2A8A"},
      {"CStdFct Mid$ statement", [] { EmitCStdFct(27, 'o'); }, "2A1B"},
      {"CConv top", [] { EmitCConv(false); }, "2520"},
      {"CConv below", [] { EmitCConv(true); }, "2528"},
      {"CStrIni", [&] { EmitCStrIni(&local); }, "0641 0000 0012"},
      {"CStAIni", [&] { EmitCStAIni(&local); }, "0741 0000 0012"},
      {"CLoad global", [&] { EmitCLoad(&global, 4, false, 'i'); }, "1010 0000 0004"},
      {"CLoad counter", [&] { EmitCLoad(&counter, 8, false, 'i'); }, "1010 0000 0008"},
      {"CLoad local double", [&] { EmitCLoad(&local, 18, false, 'd'); }, "1021 0000 0012"},
      {"CLoad by value", [&] { EmitCLoad(&byVal, 26, false, 'l'); }, "1031 0000 001A"},
      {"CStore result", [&] { EmitCStore(&result, 30, false, 's'); }, "1141 0000 001E"},
      {"CLoad by reference indexed", [&] { EmitCLoad(&byRef, 18, true, 'i'); }, "101D 0000 0012"},
      {"CLdAddr global indexed", [&] { EmitCLdAddr(&global, 40, true); }, "0E04 0000 0028"},
      {"CGetSrc by reference", [&] { EmitCGetSrc(&byRef, 18, false); }, "0F09 0000 0012"},
      {"CStore argument", [] { EmitCStoreArg(18, 'p'); }, "1152 0000 0012"},
      {"CSubscr first", [] { EmitCSubscr(5, false); }, "0C00 0000 0005"},
      {"CSubscr later", [] { EmitCSubscr(32, true); }, "0C04 0000 0020"},
      {"CMove", [] { EmitCMove(6400); }, "1200 1900"},
      {"CPop", [] { EmitCPop(2); }, "0400 0002"},
      {"CAlloc", [] { EmitCAlloc(0x10000); }, "0500 0001 0000"},
      {"CCall", [&] { EmitCCall(&routine); }, "0800 0000 1234"},
      {"CCallFct", [&] { EmitCCallFct(&function); }, "0A00 0000 004D"},
      {"CSysCall", [&] { EmitCSysCall(&sys); }, "0900 0000 00EA"},
      {"CJmp to", [] { EmitCJmpTo(' ', 16); }, "0002 0000 0010"},
      {"CJmp if true", [] { EmitCJmpTo('T', 99); }, "0001 0000 0063"},
      {"CForTst", [] { EmitCForTst(20); }, "0200 0000 0014"},
      {"CRetJmp", [] { EmitCRetJmp(); }, "0B00"},
      {"CClrErr", [] { EmitCClrErr(); }, "2700"},
      {"CResm", [] { EmitCResm(); }, "2800"},
      {"CWrite string", [] { EmitCWrite('s'); }, "2940"},
      {"equal integers", [] { EmitOperator(opEq, 'i'); }, "1310"},
      {"less or equal doubles", [] { EmitOperator(opLe, 'd'); }, "1820"},
      {"less strings", [] { EmitOperator(opLt, 's'); }, "1740"},
      {"plus strings", [] { EmitOperator(opPlus, 's'); }, "2440"},
      {"concatenation", [] { EmitOperator(opConcat, 's'); }, "2440"},
      {"unary minus", [] { EmitOperator(opNeg, 'd'); }, "1920"},
      {"integer division", [] { EmitOperator(opIntDiv, 'i'); }, "1D10"},
      {"remainder", [] { EmitOperator(opMod, 'i'); }, "1F10"},
      {"real division", [] { EmitOperator(opDiv, 'd'); }, "1E20"},
      {"power", [] { EmitOperator(opPower, 'd'); }, "2020"},
      {"not", [] { EmitOperator(opNot, 'l'); }, "2130"},
      {"or", [] { EmitOperator(opOr, 'l'); }, "2330"},
  };
  // Resetting per case keeps each encoding at buffer position 16, so no case sees another case's
  // words.
  for (auto& c : cases) {
    GenReset();
    c.emit();
    EXPECT_FALSE(Failed()) << c.what;
    EXPECT_EQ(Words(), c.words) << c.what;
  }
}

TEST_F(Gen, EveryOperatorHasItsOperation) {
  // Operation codes in operator order: = <> > >= <= < + - neg * \ mod / ^ not and or &.
  const int codes[kOperatorCount] = {19, 20, 21, 22, 24, 23, 26, 27, 25, 28, 29, 31, 30, 32, 33, 34, 35, 36};
  // Each operator with letter 'i' must produce exactly one word. Its high byte is the operation
  // code from the table, and its low byte is 0x10, the same low byte "equal integers" gives in
  // Encodings.
  for (int op = 0; op < kOperatorCount; ++op) {
    GenReset();
    EmitOperator(static_cast<Operator>(op), 'i');
    ASSERT_EQ(FillPosition(), 17);
    // Word 16 begins at byte 32, so byte 32 is its high byte and byte 33 its low byte.
    EXPECT_EQ(CodeBuffer()[32], codes[op]) << "operator " << op;
    EXPECT_EQ(CodeBuffer()[33], 0x10);
  }
}

// Each bad input must raise error 72 and emit nothing at all. A fill position still at 16 shows
// that no partial instruction was written before the check.
TEST_F(Gen, BadLettersAndConditionsAreCompilerErrors) {
  struct Case { const char* what; std::function<void()> emit; } cases[] = {
      {"token letter", [] { EmitCWrite('t'); }},
      {"no letter", [] { EmitOperator(opPlus, 'o'); }},
      {"condition", [] { int32_t chain = kNoChain; EmitCJmp('X', &chain); }},
      {"variable kind", [] { Object c{}; c.kind = kConst; EmitCLoad(&c, 0, false, 'i'); }},
      {"sub-operation", [] { EmitCStdFct(64, 'i'); }},
  };
  for (auto& c : cases) {
    ResetDiagnostics();
    GenReset();
    c.emit();
    ExpectError(72);
    EXPECT_EQ(FillPosition(), 16) << c.what;
  }
}

// Jumps to a label that is not yet placed are linked through their own operands, and chain holds
// the position of the latest one. Here jumps are placed at 40 and 52, then resolved at fill
// position 70. Resolving writes 70 (0x0046) into both operands and sets chain back to kNoChain.
TEST_F(Gen, ForwardChainIsResolvedInEveryOperand) {
  int32_t chain = kNoChain;
  FillTo(40);
  EmitCJmp(' ', &chain);
  EXPECT_EQ(chain, 40);
  FillTo(52);
  EmitCJmp('F', &chain);
  EXPECT_EQ(chain, 52);
  FillTo(70);
  ResolveChain(&chain);
  EXPECT_EQ(chain, kNoChain);
  EXPECT_FALSE(Failed());
  // Fourteen characters cover the three words of a jump: the opcode word ("0002" for ' ', "0000"
  // for 'F') and the two operand words.
  EXPECT_EQ(Words(40).substr(0, 14), "0002 0000 0046");
  EXPECT_EQ(Words(52).substr(0, 14), "0000 0000 0046");
  ResolveChain(&chain);  // an empty chain changes nothing
  EXPECT_EQ(OperandAt(40), 70u);
}

// After a flush, buffer position 0 stands for address 30, so resolution must write addresses, not
// buffer positions. The three 3-word instructions end at buffer position 9, which is address 39
// (0x27), and both chains get 39. The explicit CForTst target 30 appears as 0x1E.
TEST_F(Gen, ChainsAfterAFlushResolveToAbsoluteAddresses) {
  FillTo(30);
  FlushCode();
  EXPECT_EQ(FillPosition(), 0);
  EXPECT_EQ(CurrentAddress(), 30);
  int32_t forChain = kNoChain, caseChain = kNoChain;
  EmitCForBeg(&forChain);                // buffer position 0
  EmitCCaseJmp('T', 'i', &caseChain);    // buffer position 3
  EmitCForTst(30);
  ResolveChain(&caseChain);
  ResolveChain(&forChain);
  EXPECT_EQ(Words(0), "0100 0000 0027 0311 0000 0027 0200 0000 001E");
}

// A label whose value is kNoChain is unplaced, and each CSetErr on it joins the label's chain.
// PlaceLabel at fill position 30 patches the two earlier operands and stores 30 (0x1E) in
// label.value.
TEST_F(Gen, LabelChains) {
  Object label{};
  label.kind = kLabel;
  label.value = kNoChain;
  EmitCSetErr(&label);          // 16
  EmitCSetErr(&label);          // 19
  EXPECT_FALSE(LabelPlaced(&label));
  FillTo(30);
  PlaceLabel(&label);
  EXPECT_TRUE(LabelPlaced(&label));
  EXPECT_EQ(label.value, 30);
  EmitCSetErr(&label);          // a placed label gives its address directly
  EXPECT_FALSE(Failed());
  // Twenty-nine characters cover the two three-word CSetErr instructions at 16 and 19.
  EXPECT_EQ(Words(16).substr(0, 29), "2600 0000 001E 2600 0000 001E");
  EXPECT_EQ(Words(30), "2600 0000 001E");
}

// A chain link past the fill position is reported as error 72 and the chain is dropped, instead of
// being followed or written outside the buffer.
TEST_F(Gen, CorruptChainIsACompilerErrorNotAnOverrun) {
  int32_t chain = 4000;  // beyond the fill position
  ResolveChain(&chain);
  ExpectError(72);
  EXPECT_EQ(chain, kNoChain);
}

// A buffer filled to exactly kCodeBufferWords is accepted. One more word raises error 67 and
// leaves the fill position where it was.
TEST_F(Gen, BufferLimit) {
  FillTo(kCodeBufferWords);  // exactly full is allowed
  EXPECT_FALSE(Failed());
  EmitCRetJmp();
  ExpectError(67);
  EXPECT_EQ(FillPosition(), kCodeBufferWords);

  // An instruction of several words that would cross the end.
  ResetDiagnostics();
  GenReset();
  // From kCodeBufferWords - 2, a three-word CLdImm would need one word past the end. It is refused
  // whole, so no partial words are left.
  FillTo(kCodeBufferWords - 2);
  EmitCLdImmInteger(7);
  ExpectError(67);
  EXPECT_EQ(FillPosition(), kCodeBufferWords - 2);
}

// The first flush writes the 16 prologue words, the 3-word CLdImm and the 1-word CRetJmp, which is
// 20 words. The second flush appends CResm, giving 21. CurrentAddress keeps counting across
// flushes.
TEST_F(Gen, FlushAppendsToTheScratchFile) {
  char dir[] = "/tmp/ksc_gen_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/codetab.tmp";
  ASSERT_TRUE(GenOpenScratch(path.c_str()));
  EmitCLdImmInteger(1);
  EmitCRetJmp();
  FlushCode();
  EXPECT_EQ(FlushedWords(), 20);
  EXPECT_EQ(CurrentAddress(), 20);
  EmitCResm();
  FlushCode();
  EXPECT_EQ(FlushedWords(), 21);
  EXPECT_FALSE(Failed());

  FILE* f = GenScratch();
  ASSERT_NE(f, nullptr);
  rewind(f);
  std::vector<uint8_t> bytes(100);
  // The read asks for more bytes than the file holds, and resizing to the count fread returns
  // keeps only the 42 bytes written: 32 prologue bytes of 0xFF, then the instruction bytes.
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  std::vector<uint8_t> expected(32, 0xFF);
  for (uint8_t b : {0x0D, 0x10, 0x00, 0x00, 0x00, 0x01, 0x0B, 0x00, 0x28, 0x00}) expected.push_back(b);
  EXPECT_EQ(bytes, expected);

  // Closing with true removes the file, as the failed fopen shows. rmdir can only succeed once the
  // directory is empty.
  GenCloseScratch(true);
  EXPECT_EQ(GenScratch(), nullptr);
  EXPECT_EQ(fopen(path.c_str(), "rb"), nullptr);  // removed
  rmdir(dir);
}

TEST_F(Gen, ScratchFileThatCannotBeCreated) {
  // A failed create returns false and leaves no scratch handle behind.
  EXPECT_FALSE(GenOpenScratch("/nonexistent-dir/codetab.tmp"));
  EXPECT_EQ(GenScratch(), nullptr);
}

// Constant evaluation.

struct ConstCase {
  const char* what;
  std::function<void()> emit;
  char letter;
  // The expected value is kept as a double so Integer, Double and Logical results can be checked
  // with one comparison, chosen by letter.
  double value;  // Integer, Double or Logical
};

TEST_F(Gen, ConstantArithmetic) {
  ConstCase cases[] = {
      {"int add wraps", [] { EmitCLdImmInteger(INT32_MAX); EmitCLdImmInteger(1); EmitOperator(opPlus, 'i'); }, 'i', INT32_MIN},
      {"int sub wraps", [] { EmitCLdImmInteger(INT32_MIN); EmitCLdImmInteger(1); EmitOperator(opMinus, 'i'); }, 'i', INT32_MAX},
      {"int mul wraps", [] { EmitCLdImmInteger(65536); EmitCLdImmInteger(65536); EmitOperator(opTimes, 'i'); }, 'i', 0},
      {"neg INT_MIN", [] { EmitCLdImmInteger(INT32_MIN); EmitOperator(opNeg, 'i'); }, 'i', INT32_MIN},
      {"-7 \\ 2", [] { EmitCLdImmInteger(-7); EmitCLdImmInteger(2); EmitOperator(opIntDiv, 'i'); }, 'i', -3},
      {"-7 mod 2", [] { EmitCLdImmInteger(-7); EmitCLdImmInteger(2); EmitOperator(opMod, 'i'); }, 'i', -1},
      {"7 mod -2", [] { EmitCLdImmInteger(7); EmitCLdImmInteger(-2); EmitOperator(opMod, 'i'); }, 'i', 1},
      {"INT_MIN \\ -1", [] { EmitCLdImmInteger(INT32_MIN); EmitCLdImmInteger(-1); EmitOperator(opIntDiv, 'i'); }, 'i', INT32_MIN},
      {"INT_MIN mod -1", [] { EmitCLdImmInteger(INT32_MIN); EmitCLdImmInteger(-1); EmitOperator(opMod, 'i'); }, 'i', 0},
      {"7 / 2 is Double", [] { EmitCLdImmInteger(7); EmitCLdImmInteger(2); EmitOperator(opDiv, 'd'); }, 'd', 3.5},
      {"2 ^ 10", [] { EmitCLdImmInteger(2); EmitCLdImmInteger(10); EmitOperator(opPower, 'd'); }, 'd', 1024},
      {"conv below top", [] { EmitCLdImmInteger(3); EmitCLdImmDouble(0.5); EmitCConv(true); EmitOperator(opTimes, 'd'); }, 'd', 1.5},
      {"conv top", [] { EmitCLdImmDouble(0.5); EmitCLdImmInteger(3); EmitCConv(false); EmitOperator(opMinus, 'd'); }, 'd', -2.5},
      {"double neg", [] { EmitCLdImmDouble(2.25); EmitOperator(opNeg, 'd'); }, 'd', -2.25},
      {"3 < 4", [] { EmitCLdImmInteger(3); EmitCLdImmInteger(4); EmitOperator(opLt, 'i'); }, 'l', 1},
      {"3 >= 4", [] { EmitCLdImmInteger(3); EmitCLdImmInteger(4); EmitOperator(opGe, 'i'); }, 'l', 0},
      {"-1 > 1 signed", [] { EmitCLdImmInteger(-1); EmitCLdImmInteger(1); EmitOperator(opGt, 'i'); }, 'l', 0},
      {"2.5 <> 2.5", [] { EmitCLdImmDouble(2.5); EmitCLdImmDouble(2.5); EmitOperator(opNe, 'd'); }, 'l', 0},
      {"True = True", [] { EmitCLdImmLogical(1); EmitCLdImmLogical(1); EmitOperator(opEq, 'l'); }, 'l', 1},
      {"not True", [] { EmitCLdImmLogical(1); EmitOperator(opNot, 'l'); }, 'l', 0},
      {"True and False", [] { EmitCLdImmLogical(1); EmitCLdImmLogical(0); EmitOperator(opAnd, 'l'); }, 'l', 0},
      {"True or False", [] { EmitCLdImmLogical(1); EmitCLdImmLogical(0); EmitOperator(opOr, 'l'); }, 'l', 1},
  };
  for (auto& c : cases) {
    ResetDiagnostics();
    GenReset();
    BeginConstEval();
    EXPECT_TRUE(InConstEval());
    c.emit();
    ConstValue v{};
    ASSERT_TRUE(EndConstEval(&v)) << c.what;
    EXPECT_FALSE(InConstEval());
    EXPECT_EQ(FillPosition(), 16) << c.what << ": nothing is emitted";
    EXPECT_EQ(v.letter, c.letter) << c.what;
    // Picks the union member that matches the letter the evaluator reported.
    double got = v.letter == 'i' ? v.i : v.letter == 'd' ? v.d : v.l;
    EXPECT_EQ(got, c.value) << c.what;
  }
}

TEST_F(Gen, ConstantErrors) {
  // A zero divisor gives error 6, a wrong or mixed letter or non-constant code gives 72, and a
  // function call gives 14. Pushing kConstStackMax + 1 values gives 66. After any of these,
  // EndConstEval must fail and still leave evaluation mode.
  struct Case { const char* what; std::function<void()> emit; int error; } cases[] = {
      {"\\ by zero", [] { EmitCLdImmInteger(1); EmitCLdImmInteger(0); EmitOperator(opIntDiv, 'i'); }, 6},
      {"mod by zero", [] { EmitCLdImmInteger(1); EmitCLdImmInteger(0); EmitOperator(opMod, 'i'); }, 6},
      {"/ by zero", [] { EmitCLdImmDouble(1); EmitCLdImmDouble(0); EmitOperator(opDiv, 'd'); }, 6},
      {"logical <", [] { EmitCLdImmLogical(1); EmitCLdImmLogical(0); EmitOperator(opLt, 'l'); }, 72},
      {"mixed letters", [] { EmitCLdImmInteger(1); EmitCLdImmDouble(1); EmitOperator(opPlus, 'd'); }, 72},
      {"double mod", [] { EmitCLdImmDouble(1); EmitCLdImmDouble(1); EmitOperator(opMod, 'd'); }, 72},
      {"not on integer", [] { EmitCLdImmInteger(1); EmitOperator(opNot, 'l'); }, 72},
      {"conv of a double", [] { EmitCLdImmDouble(1); EmitCConv(false); }, 72},
      {"operator on an empty stack", [] { EmitOperator(opPlus, 'i'); }, 72},
      {"subscript", [] { EmitCSubscr(4, false); }, 72},
      {"other code", [] { EmitCRetJmp(); }, 72},
      {"function call", [] { Object f{}; f.kind = kFunction; EmitCCallFct(&f); }, 14},
      {"stack overflow", [] { for (int i = 0; i <= kConstStackMax; ++i) EmitCLdImmInteger(i); }, 66},
  };
  for (auto& c : cases) {
    ResetDiagnostics();
    GenReset();
    BeginConstEval();
    c.emit();
    ExpectError(c.error);
    // This repeats the check of ExpectError so that a failure message names the case.
    EXPECT_EQ(g_lastError.number, c.error) << c.what;
    ConstValue v{};
    EXPECT_FALSE(EndConstEval(&v)) << c.what;
    EXPECT_FALSE(InConstEval());
    EXPECT_EQ(FillPosition(), 16) << c.what;
  }
}

TEST_F(Gen, ConstantStackHoldsTwentyValues) {
  BeginConstEval();
  // The values 0 to 19 fill the stack exactly, and 19 additions fold them to their sum, 190.
  for (int i = 0; i < kConstStackMax; ++i) EmitCLdImmInteger(i);
  for (int i = 1; i < kConstStackMax; ++i) EmitOperator(opPlus, 'i');
  ConstValue v{};
  ASSERT_TRUE(EndConstEval(&v));
  EXPECT_EQ(v.i, 190);

  BeginConstEval();
  EmitCLdImmInteger(1);
  EmitCLdImmInteger(2);
  // EndConstEval needs exactly one value left. Two left is error 72.
  EXPECT_FALSE(EndConstEval(&v));  // two values left
  ExpectError(72);
}

TEST_F(Gen, ConstantStrings) {
  InitLexer();  // empties the string pool
  auto str = [](const char* text) { return static_cast<uint16_t>(AddString(text)); };
  const uint16_t joinedBefore = str("abcd");
  BeginConstEval();
  EmitCLdImmString(str("ab"));
  EmitCLdImmString(str("cd"));
  EmitOperator(opPlus, 's');
  ConstValue v{};
  ASSERT_TRUE(EndConstEval(&v));
  EXPECT_EQ(v.letter, 's');
  EXPECT_STREQ(PoolText(v.s), "abcd");
  EXPECT_EQ(v.s, joinedBefore);  // an identical text is stored once

  // Relations compare bytes, unsigned.
  struct { const char *a, *b; Operator op; bool result; } cases[] = {
      {"abc", "abd", opLt, true}, {"abc", "ab", opGt, true}, {"\xC4", "Z", opGt, true},
      {"x", "x", opEq, true},     {"x", "X", opNe, true},    {"", "a", opGe, false},
  };
  for (auto& c : cases) {
    BeginConstEval();
    EmitCLdImmString(str(c.a));
    EmitCLdImmString(str(c.b));
    EmitOperator(c.op, 's');
    ASSERT_TRUE(EndConstEval(&v));
    EXPECT_EQ(v.letter, 'l');
    EXPECT_EQ(v.l, c.result ? 1 : 0) << c.a << " " << c.b;
  }

  BeginConstEval();
  EmitCLdImmString(str("a"));
  EmitCLdImmString(str("b"));
  // Strings accept only + and the relations, so minus is error 72. EndConstEval is still called to
  // leave evaluation mode, and InitLexer empties the pool again for later tests.
  EmitOperator(opMinus, 's');
  ExpectError(72);
  EndConstEval(&v);
  InitLexer();
}

// Decoder and listing text.

const char* TestPool(uint16_t offset) {
  // Offset 7 has a tab, a backslash, a quote and angle brackets, so the listing's escaping can be
  // checked. Offset 9 is empty text, and any other offset has no text.
  return offset == 7 ? "a\tb\\c\"<>" : offset == 9 ? "" : nullptr;
}

// Sixteen instructions are emitted from address 16. The resolved CJmp points to 19, just after its
// own three words, and the CCaseJmp chain resolves to 55, the fill position after the last
// instruction. In the listing, tab and backslash become \09 and \5c while quote and angle brackets
// stay.
TEST_F(Gen, DecodeAndListEveryKindOfOperand) {
  Object byRef = Var(kRefParam, 18), global = Var(kGlobalVar, 4), sys = Var(kSysRoutine, 605);
  int32_t chain = kNoChain;
  EmitCJmp('F', &chain);
  ResolveChain(&chain);
  EmitCLdImmInteger(-5);
  EmitCLdImmDouble(3.14159265358979);
  EmitCLdImmLogical(1);
  EmitCLdImmString(7);
  EmitCLoad(&byRef, 18, true, 'i');
  EmitCStore(&global, 4, false, 'd');
  EmitCStoreArg(26, 'p');
  EmitCSubscr(-3, true);
  EmitCConv(true);
  EmitCStdFct(21, 's');
  EmitCStdFct(34, 'o');
  EmitCMove(6400);
  EmitCSysCall(&sys);
  EmitOperator(opPlus, 'i');
  EmitCCaseJmp('T', 's', &chain);
  ResolveChain(&chain);
  ASSERT_FALSE(Failed());
  const char* expected[] = {
      "CJmp      false,-,-,-        19",
      "CLdImm        -,-,-,integer  -5",
      "CLdImm        -,-,-,double   3.14159",
      "CLdImm        -,-,-,logical  1",
      "CLdImm        -,-,-,string   \"a\\09b\\5cc\"<>\"",
      "CLoad    local ,x,i,integer  18",
      "CStore   global,-,-,double   4",
      "CStore   param ,-,-,address  26",
      "CSubscr       -,x,-,-        -3",
      "CConv         -,-,i,double   -",
      "CStdFct  StdLeft,string",
      "CStdFct  ",
      "CMove         -,-,-,-        6400",
      "CSysCall      -,-,-,-        605",
      "CAdd          -,-,-,integer  -",
      "CCaseJmp   true,-,-,string   55",
  };
  // The decoder takes the length in bytes but addresses in words.
  const size_t bytes = static_cast<size_t>(FillPosition()) * 2;
  int32_t address = 16;
  // Each line is decoded at the running address, which advances by the instruction's word count,
  // so a wrong length would shift every later line.
  for (const char* line : expected) {
    Instruction in{};
    ASSERT_TRUE(DecodeInstruction(CodeBuffer(), bytes, address, &in)) << line;
    EXPECT_EQ(in.address, address);
    EXPECT_EQ(FormatInstruction(in, TestPool), line);
    address += in.words;
  }
  EXPECT_EQ(address, FillPosition());
  Instruction in{};
  EXPECT_FALSE(DecodeInstruction(CodeBuffer(), bytes, address, &in));  // past the end

  // Operands of the decoded instructions.
  ASSERT_TRUE(DecodeInstruction(CodeBuffer(), bytes, 22, &in));  // the Double
  EXPECT_EQ(in.op, CLdImm);
  EXPECT_EQ(in.words, 5);
  EXPECT_EQ(in.real, 3.14159265358979);
}

TEST_F(Gen, ListingOfUnusualWords) {
  // Field values that have no name are listed as "?" instead of being rejected. An unknown pool
  // offset such as 3 lists as "", like the empty text at 9. The 0xFFFFFFFF operand of CSysCall is
  // shown unsigned, while -5 in CLdImm is shown signed.
  struct Case { uint8_t bytes[6]; const char* text; } cases[] = {
      {{0x00, 0x03, 0, 0, 0, 1}, "CJmp          ?,-,-,-        1"},
      {{0x10, 0x13, 0, 0, 0, 2}, "CLoad    ??????,-,-,integer  2"},
      {{0x13, 0x60, 0, 0, 0, 0}, "CEq           -,-,-,?        -"},
      {{0x0D, 0x50, 0, 1, 0, 0}, "CLdImm        -,-,-,address  65536"},
      {{0x0D, 0x40, 0, 9, 0, 0}, "CLdImm        -,-,-,string   \"\""},
      {{0x0D, 0x40, 0, 3, 0, 0}, "CLdImm        -,-,-,string   \"\""},
      {{0x2A, 0x3F, 0, 0, 0, 0}, "CStdFct  "},
      {{0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "CSysCall      -,-,-,-        4294967295"},
  };
  for (auto& c : cases) {
    Instruction in{};
    ASSERT_TRUE(DecodeInstruction(c.bytes, sizeof c.bytes, 0, &in)) << c.text;
    EXPECT_EQ(FormatInstruction(in, TestPool), c.text);
  }
}

TEST_F(Gen, DecoderRejectsWhatItCannotRead) {
  const uint8_t unknownOp[] = {0x2B, 0x00};
  const uint8_t noType[] = {0x0D, 0x00, 0, 0, 0, 0};
  // A Double CLdImm needs 10 bytes, and only 7 are given.
  const uint8_t truncated[] = {0x0D, 0x20, 0x40, 0x09, 0x21, 0xFB, 0x54};
  const uint8_t oddTail[] = {0x0B, 0x00, 0x0B};
  Instruction in{};
  EXPECT_FALSE(DecodeInstruction(unknownOp, sizeof unknownOp, 0, &in));
  EXPECT_FALSE(DecodeInstruction(noType, sizeof noType, 0, &in));
  EXPECT_FALSE(DecodeInstruction(truncated, sizeof truncated, 0, &in));
  // At address 0 the one-word CRetJmp fits. Address 1 would need bytes 2 and 3, but only byte 2
  // exists.
  EXPECT_TRUE(DecodeInstruction(oddTail, sizeof oddTail, 0, &in));
  EXPECT_FALSE(DecodeInstruction(oddTail, sizeof oddTail, 1, &in));
  EXPECT_FALSE(DecodeInstruction(oddTail, sizeof oddTail, -1, &in));
  EXPECT_FALSE(DecodeInstruction(nullptr, 0, 0, &in));

  // Random bytes: every address either decodes inside the buffer or not at all.
  std::mt19937 rng(12345);
  // The length of 257 is odd, and addresses reach 129, so the cases of a half word at 128 and no
  // bytes at 129 are always tried. The fixed seed keeps failures reproducible.
  std::vector<uint8_t> junk(257);
  for (int round = 0; round < 200; ++round) {
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    for (int32_t a = 0; a < 130; ++a) {
      if (DecodeInstruction(junk.data(), junk.size(), a, &in)) {
        // Any instruction that decodes must end inside the buffer. It is then formatted so that
        // listing odd fields is also exercised for crashes.
        EXPECT_LE(static_cast<size_t>(a + in.words) * 2, junk.size());
        FormatInstruction(in, TestPool);
      }
    }
  }
}

}  // namespace
