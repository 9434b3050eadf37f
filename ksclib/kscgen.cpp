// Code generator: instruction encoding, the routine buffer with its
// forward-jump chains, the scratch file, constant evaluation, and the
// decoder that reads the code back.
#include "kscgen.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "kscbase.h"
#include "kscdiag.h"
#include "kscfile.h"
#include "kscscan.h"

// Listing names indexed by opcode number in FormatInstruction, so their order must follow the
// Opcode enumeration; the assertion below checks only the count.
const char* const kOpcodeNames[] = {
    "CJmp",    "CForBeg", "CForTst", "CCaseJmp", "CPop",    "CAlloc",  "CStrIni", "CStAIni",
    "CCall",   "CSysCall", "CCallFct", "CRetJmp", "CSubscr", "CLdImm",  "CLdAddr", "CGetSrc",
    "CLoad",   "CStore",  "CMove",   "CEq",      "CNeq",    "CGt",     "CGe",     "CLt",
    "CLe",     "CNeg",    "CAdd",    "CSub",     "CMul",    "CDivI",   "CDivD",   "CMod",
    "CPot",    "CNot",    "CAnd",    "COr",      "CCat",    "CConv",   "CSetErr", "CClrErr",
    "CResm",   "CWrite",  "CStdFct",
};
static_assert(std::size(kOpcodeNames) == kOpcodeCount, "one listing name per operation");

CodeSizes g_codeSizes;

namespace {

// Operations of the expression compiler's operators, in operator order.
constexpr Opcode kOperatorOps[] = {
    CEq, CNeq, CGt, CGe, CLe, CLt, CAdd, CSub, CNeg, CMul, CDivI, CMod, CDivD, CPot,
    CNot, CAnd, COr, CCat,
};
// EmitOperator indexes this table by Operator value, so its order must follow the Operator
// enumeration; the assertion catches a missing or extra entry but not a swapped pair.
static_assert(std::size(kOperatorOps) == kOperatorCount, "one operation per operator");

// Instruction word fields.
constexpr uint16_t kIndirect = 0x08;
// An instruction word carries the operation in its high byte; the low byte holds the type field in
// bits 4 to 7, the indirect flag in bit 3, the indexed flag in bit 2 and the scope or jump
// condition in bits 0 and 1.
constexpr uint16_t kIndexed = 0x04;
// Scope values for the low two bits; only EmitCStoreArg uses the parameter scope.
constexpr uint16_t kScopeGlobal = 0, kScopeLocal = 1, kScopeParam = 2;

// The current routine's code since the last flush, two bytes per word, high byte first.
uint8_t s_code[kCodeBufferWords * 2];  // big-endian words
// Next free word position in s_code; positions kept on jump chains count from the buffer's start,
// not from the start of the code.
int32_t s_fill;
// Words already written to the scratch file; CurrentAddress adds them to s_fill.
int32_t s_flushed;
FILE* s_scratch;
std::string s_scratchPath;

// While set, immediate loads, operators and conversions work on s_stack instead of emitting, and
// most other emitters report error 72.
bool s_constMode;
ConstValue s_stack[kConstStackMax];
int s_depth;

// The operation goes into the high byte and the flag bits into the low byte.
uint16_t Word(Opcode op, uint16_t low) { return static_cast<uint16_t>(op << 8 | low); }

// No bounds check here: every caller has passed Room for the words it writes.
void PutWord(int32_t pos, uint16_t w) {
  s_code[pos * 2] = static_cast<uint8_t>(w >> 8);
  s_code[pos * 2 + 1] = static_cast<uint8_t>(w);
}

// High word first, so the four bytes are big-endian: 0x00012345 becomes 00 01 23 45.
void PutLong(int32_t pos, uint32_t v) {
  PutWord(pos, static_cast<uint16_t>(v >> 16));
  PutWord(pos + 1, static_cast<uint16_t>(v));
}

// Every instruction first makes sure it fits, so the buffer is never
// overrun and a routine is limited to the buffer's size.
bool Room(int32_t words) {
  if (Failed()) return false;
  // The whole instruction must fit, so none is ever split across a flush; after any earlier error
  // Failed makes this return false and nothing more is written.
  if (s_fill + words > kCodeBufferWords) {
    ReportError(67);
    return false;
  }
  return true;
}

// Operations that have no meaning while a constant is evaluated.
bool Emitting() {
  if (Failed()) return false;
  if (s_constMode) {
    ReportError(72);
    return false;
  }
  return true;
}

// The fill position moves only after Room succeeds, so a refused instruction leaves the buffer as
// it was.
void Emit0(uint16_t word) {
  if (!Room(1)) return;
  PutWord(s_fill, word);
  s_fill += 1;
}

void Emit16(uint16_t word, uint16_t operand) {
  if (!Room(2)) return;
  PutWord(s_fill, word);
  PutWord(s_fill + 1, operand);
  s_fill += 2;
}

void Emit32(uint16_t word, uint32_t operand) {
  if (!Room(3)) return;
  PutWord(s_fill, word);
  PutLong(s_fill + 1, operand);
  s_fill += 3;
}

// A forward reference: the operand keeps the previous chain position in
// host order until the chain is resolved.
void EmitChained(uint16_t word, int32_t* chain) {
  if (chain == nullptr) {
    ReportError(72);
    return;
  }
  if (!Room(3)) return;
  int32_t pos = s_fill;
  PutWord(pos, word);
  // Example: two jumps at positions 10 and 20 on an empty chain leave kNoChain in the operand at
  // 10, 10 in the operand at 20, and 20 in *chain; ResolveChain then walks 20, 10 and stops.
  std::memcpy(&s_code[(pos + 1) * 2], chain, sizeof(int32_t));
  *chain = pos;
  s_fill += 3;
}

// Type field of a type letter, or -1 after error 72.
int TypeField(char letter) {
  // Letters i, d, l, s and p give 1 to 5; a 0 in the field means no type, as CLdAddr and CGetSrc
  // emit it.
  switch (letter) {
    case 'i': return 1;
    case 'd': return 2;
    case 'l': return 3;
    case 's': return 4;
    case 'p': return 5;
  }
  ReportError(72);
  return -1;
}

// F, T and blank give the conditions that the listing shows as false, true and uncond.
int ConditionBits(char cond) {
  switch (cond) {
    case 'F': return 0;
    case 'T': return 1;
    case ' ': return 2;
  }
  ReportError(72);
  return -1;
}

// Scope and indirect flag of a variable access, or -1 after error 72.
int AccessBits(const Object* var) {
  // Reference parameters share the local scope and add the indirect flag; any other kind, or a
  // null object, is error 72.
  if (var != nullptr) {
    switch (var->kind) {
      case kGlobalVar: case kGlobalCounter:
        return kScopeGlobal;
      case kLocalVar: case kLocalCounter: case kValParam: case kFuncResult:
        return kScopeLocal;
      case kRefParam:
        return kScopeLocal | kIndirect;
    }
  }
  ReportError(72);
  return -1;
}

// Example: CLoad of an integer local variable with indexing gives the low byte 0x10 | 1 | 0x04 =
// 0x15, with the address as the 32-bit operand.
void EmitAccess(Opcode op, const Object* var, int32_t address, bool indexed, int type) {
  if (!Emitting()) return;
  int bits = AccessBits(var);
  if (bits < 0) return;
  Emit32(Word(op, static_cast<uint16_t>(type << 4 | bits | (indexed ? kIndexed : 0))),
         static_cast<uint32_t>(address));
}

// Constant evaluation.

bool Push(const ConstValue& v) {
  // On overflow the stack is left unchanged and error 66 is reported.
  if (s_depth >= kConstStackMax) {
    ReportError(66);
    return false;
  }
  s_stack[s_depth++] = v;
  return true;
}

// Zero-initialised, so the members a letter does not use are zero.
ConstValue MakeInteger(int32_t i) { ConstValue v{}; v.letter = 'i'; v.i = i; return v; }
ConstValue MakeDouble(double d) { ConstValue v{}; v.letter = 'd'; v.d = d; return v; }
ConstValue MakeLogical(bool b) { ConstValue v{}; v.letter = 'l'; v.l = b ? 1 : 0; return v; }

// Meaningful only for numeric values; callers check the letters first.
double AsDouble(const ConstValue& v) { return v.letter == 'i' ? v.i : v.d; }
bool IsNumeric(const ConstValue& v) { return v.letter == 'i' || v.letter == 'd'; }

// Integer arithmetic wraps in 32-bit two's complement, as on the target.
int32_t Wrap(uint32_t u) { return static_cast<int32_t>(u); }

// An offset the pool does not resolve reads as an empty string, so comparison and concatenation
// still have text to work on.
const char* Text(uint16_t offset) {
  const char* t = PoolText(offset);
  return t != nullptr ? t : "";
}

// c is a three-way result (negative, zero, positive); the default serves opLt, the only relation
// left.
bool Relation(Operator op, int c) {
  switch (op) {
    case opEq: return c == 0;
    case opNe: return c != 0;
    case opGt: return c > 0;
    case opGe: return c >= 0;
    case opLe: return c <= 0;
    default: return c < 0;
  }
}

// Uses only <, so a NaN compares equal to everything; ConstOperator handles NaN on its own.
template <typename T>
int Compare(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Works on the top of s_stack: a unary operator changes the top in place, a binary one pops the
// lower operand a and the upper b and pushes one result.
void ConstOperator(Operator op) {
  if (op == opNeg || op == opNot) {
    if (s_depth < 1) { ReportError(72); return; }
    ConstValue& v = s_stack[s_depth - 1];
    // Negation goes through unsigned arithmetic, so negating INT32_MIN gives INT32_MIN without
    // overflow.
    if (op == opNot && v.letter == 'l') v.l = v.l ? 0 : 1;
    else if (op == opNeg && v.letter == 'i') v.i = Wrap(0u - static_cast<uint32_t>(v.i));
    else if (op == opNeg && v.letter == 'd') v.d = -v.d;
    else ReportError(72);
    return;
  }
  if (s_depth < 2) { ReportError(72); return; }
  ConstValue a = s_stack[s_depth - 2];
  ConstValue b = s_stack[s_depth - 1];
  // Both operands are gone before the checks, so an error leaves the stack two shorter;
  // EndConstEval then fails on the reported error anyway.
  s_depth -= 2;
  // Apart from power, both operands need the same letter; an integer beside a double is error 72
  // unless EmitCConv converted it first.
  const bool ints = a.letter == 'i' && b.letter == 'i';
  const bool reals = a.letter == 'd' && b.letter == 'd';
  const bool strings = a.letter == 's' && b.letter == 's';
  const bool logicals = a.letter == 'l' && b.letter == 'l';
  // Read in every case but used only when both operands are integers.
  const uint32_t ua = static_cast<uint32_t>(a.i), ub = static_cast<uint32_t>(b.i);
  if (op == opPlus && strings) op = opConcat;  // "+" on two strings concatenates
  switch (op) {
    case opEq: case opNe: case opGt: case opGe: case opLe: case opLt: {
      int c;
      if (ints) c = Compare(a.i, b.i);
      else if (reals) c = Compare(a.d, b.d);
      else if (strings) c = std::strcmp(Text(a.s), Text(b.s));  // bytes, unsigned
      else if (logicals && (op == opEq || op == opNe)) c = Compare(a.l, b.l);
      else { ReportError(72); return; }
      // Compare reports NaN as equal, so this overrides it: with a NaN operand every relation is
      // false except not-equal.
      if (reals && (std::isnan(a.d) || std::isnan(b.d))) {
        Push(MakeLogical(op == opNe));
        return;
      }
      Push(MakeLogical(Relation(op, c)));
      return;
    }
    case opPlus: case opMinus: case opTimes:
      if (ints) {
        // Unsigned arithmetic wraps as the target does: INT32_MAX + 1 gives INT32_MIN.
        uint32_t r = op == opPlus ? ua + ub : op == opMinus ? ua - ub : ua * ub;
        Push(MakeInteger(Wrap(r)));
      } else if (reals) {
        Push(MakeDouble(op == opPlus ? a.d + b.d : op == opMinus ? a.d - b.d : a.d * b.d));
      } else {
        ReportError(72);
      }
      return;
    case opConcat: {
      if (!strings) { ReportError(72); return; }
      // The joined text goes into the pool as a new string, and the result refers to its offset.
      std::string joined = std::string(Text(a.s)) + Text(b.s);
      int32_t at = AddString(joined.c_str());
      if (Failed() || at < 0) return;
      ConstValue v{};
      v.letter = 's';
      v.s = static_cast<uint16_t>(at);
      Push(v);
      return;
    }
    case opIntDiv: case opMod:
      if (!ints) { ReportError(72); return; }
      // A zero divisor is error 6 and pushes nothing.
      if (b.i == 0) { ReportError(6); return; }
      if (a.i == INT32_MIN && b.i == -1) {  // the one quotient that does not fit
        Push(MakeInteger(op == opIntDiv ? INT32_MIN : 0));
        return;
      }
      // Truncates toward zero as C++ does: -7 div 2 gives -3 and -7 mod 2 gives -1.
      Push(MakeInteger(op == opIntDiv ? a.i / b.i : a.i % b.i));
      return;
    // Division always yields a double, even of two integers: 7 / 2 gives 3.5; a zero divisor, -0.0
    // included, is error 6.
    case opDiv:
      if (!ints && !reals) { ReportError(72); return; }
      if (AsDouble(b) == 0.0) { ReportError(6); return; }
      Push(MakeDouble(AsDouble(a) / AsDouble(b)));
      return;
    // Mixed integer and double operands are allowed here and the result is always a double: 2 ^ 3
    // gives 8.0.
    case opPower:
      if (!IsNumeric(a) || !IsNumeric(b)) { ReportError(72); return; }
      Push(MakeDouble(std::pow(AsDouble(a), AsDouble(b))));
      return;
    case opAnd: case opOr:
      // Both operands are already evaluated, so there is no short-circuit.
      if (!logicals) { ReportError(72); return; }
      Push(MakeLogical(op == opAnd ? (a.l && b.l) : (a.l || b.l)));
      return;
    default:
      ReportError(72);
      return;
  }
}

// Decoding.

uint16_t ReadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Big-endian, matching PutLong.
uint32_t ReadLong(const uint8_t* p) {
  return static_cast<uint32_t>(ReadWord(p)) << 16 | ReadWord(p + 2);
}

// Operand length in words, or -1 when the word has no known layout.
int OperandWords(Opcode op, int type) {
  switch (op) {
    case CJmp: case CForBeg: case CForTst: case CCaseJmp: case CAlloc: case CStrIni:
    case CStAIni: case CCall: case CSysCall: case CCallFct: case CSubscr: case CLdAddr:
    case CGetSrc: case CLoad: case CStore: case CSetErr:
      return 2;
    case CPop: case CMove:
      return 1;
    case CLdImm:
      switch (type) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 1;
        case 4: return 1;
        case 5: return 2;
      }
      return -1;
    default:
      return 0;
  }
}

}  // namespace

// Code starts after the reserved prologue, so CurrentAddress right after a reset equals
// kPrologueWords; the scratch file is not touched here.
void GenReset() {
  std::memset(s_code, 0xFF, sizeof s_code);  // the prologue's words are 0xFFFF
  s_fill = kPrologueWords;
  s_flushed = 0;
  g_codeSizes = CodeSizes{};
  s_constMode = false;
  s_depth = 0;
}

// Any open scratch file is closed and removed first. The directory is prefixed as it stands, so it
// needs its own trailing separator.
bool GenOpenScratch(const char* directory) {
  GenCloseScratch(true);
  if (directory == nullptr) return false;
  // Created exclusively under a name of its own: a second compile in the
  // same directory gets another file.
  std::string path = std::string(directory) + "codetab.tmp.XXXXXX";
  // mkostemp replaces the six X characters in place and creates the file exclusively; O_CLOEXEC
  // keeps the descriptor from child processes.
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  s_scratch = fdopen(fd, "w+b");
  // On failure the fresh file is closed and removed so that none is left behind.
  if (s_scratch == nullptr) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  s_scratchPath = path;
  // Registered so that RemovePartialFiles deletes it if a signal ends the run.
  RegisterPartialFile(s_scratchPath.c_str());
  return true;
}

// The path is unregistered whether the file is removed or kept.
void GenCloseScratch(bool remove) {
  if (s_scratch == nullptr) return;
  std::fclose(s_scratch);
  s_scratch = nullptr;
  if (remove) std::remove(s_scratchPath.c_str());
  UnregisterPartialFile(s_scratchPath.c_str());
  s_scratchPath.clear();
}

const char* GenScratchPath() { return s_scratchPath.c_str(); }

FILE* GenScratch() { return s_scratch; }

// Word address within the whole code, counting flushed words and the prologue.
int32_t CurrentAddress() { return s_fill + s_flushed; }

// Forward jump: the target is not known yet, so the jump joins a chain that ResolveChain patches;
// EmitCJmpTo takes an address already known.
void EmitCJmp(char cond, int32_t* chain) {
  if (!Emitting()) return;
  int c = ConditionBits(cond);
  if (c >= 0) EmitChained(Word(CJmp, static_cast<uint16_t>(c)), chain);
}

void EmitCJmpTo(char cond, int32_t address) {
  if (!Emitting()) return;
  int c = ConditionBits(cond);
  if (c >= 0) Emit32(Word(CJmp, static_cast<uint16_t>(c)), static_cast<uint32_t>(address));
}

// The low byte carries both the compared type and the condition: 'i' with a blank condition gives
// 0x12.
void EmitCCaseJmp(char cond, char letter, int32_t* chain) {
  if (!Emitting()) return;
  int c = ConditionBits(cond);
  if (c < 0) return;
  int t = TypeField(letter);
  if (t >= 0) EmitChained(Word(CCaseJmp, static_cast<uint16_t>(t << 4 | c)), chain);
}

void EmitCForBeg(int32_t* chain) {
  if (Emitting()) EmitChained(Word(CForBeg, 0), chain);
}

void EmitCForTst(int32_t address) {
  if (Emitting()) Emit32(Word(CForTst, 0), static_cast<uint32_t>(address));
}

// Patches every jump on the chain with the current address and leaves the chain empty. Positions
// count from the buffer's start and FlushCode resets s_fill, so a chain must be resolved before
// the next flush or the check below reports error 72.
void ResolveChain(int32_t* chain) {
  if (Failed() || chain == nullptr) return;
  const uint32_t target = static_cast<uint32_t>(CurrentAddress());
  int32_t pos = *chain;
  int steps = 0;
  // The step count stops a chain that loops back on itself; after error 72 the chain is still
  // emptied.
  while (pos != kNoChain) {
    // A chain only ever holds positions of three-word jumps in this buffer.
    if (pos < 0 || pos + 3 > s_fill || ++steps > kCodeBufferWords) {
      ReportError(72);
      break;
    }
    int32_t previous;
    std::memcpy(&previous, &s_code[(pos + 1) * 2], sizeof previous);
    PutLong(pos + 1, target);
    pos = previous;
  }
  *chain = kNoChain;
}

// Before placement extra is 0 and value holds the head of the chain of instructions waiting for
// the label.
bool LabelPlaced(const Object* label) { return label != nullptr && label->extra != 0; }

// The first placement patches the waiting instructions, then value becomes the label's address.
// Placing a label again only moves its address; instructions already emitted keep the old one.
void PlaceLabel(Object* label) {
  if (Failed()) return;
  if (label == nullptr || label->kind != kLabel) {
    ReportError(72);
    return;
  }
  if (!LabelPlaced(label)) ResolveChain(&label->value);
  if (Failed()) return;
  label->value = CurrentAddress();
  label->extra = 1;
}

// A placed label gets its address directly; otherwise the instruction waits on the label's chain
// until PlaceLabel.
void EmitCSetErr(Object* label) {
  if (!Emitting()) return;
  if (label == nullptr) { ReportError(72); return; }
  if (LabelPlaced(label)) Emit32(Word(CSetErr, 0), static_cast<uint32_t>(label->value));
  else EmitChained(Word(CSetErr, 0), &label->value);
}

void EmitCCall(const Object* routine) {
  if (!Emitting()) return;
  if (routine == nullptr) { ReportError(72); return; }
  Emit32(Word(CCall, 0), static_cast<uint32_t>(routine->value));
}

// Checks only Failed, not Emitting: in constant evaluation a function call is error 14 rather than
// Emitting's 72.
void EmitCCallFct(const Object* routine) {
  if (Failed()) return;
  if (s_constMode) { ReportError(14); return; }
  if (routine == nullptr) { ReportError(72); return; }
  Emit32(Word(CCallFct, 0), static_cast<uint32_t>(routine->value));
}

void EmitCSysCall(const Object* sysRoutine) {
  if (!Emitting()) return;
  if (sysRoutine == nullptr) { ReportError(72); return; }
  Emit32(Word(CSysCall, 0), static_cast<uint32_t>(sysRoutine->value));
}

void EmitCRetJmp() {
  if (Emitting()) Emit0(Word(CRetJmp, 0));
}

// In constant evaluation the value is pushed instead, so a constant expression is evaluated by the
// same calls that would compile it.
void EmitCLdImmInteger(int32_t value) {
  if (Failed()) return;
  if (s_constMode) { Push(MakeInteger(value)); return; }
  Emit32(Word(CLdImm, 0x10), static_cast<uint32_t>(value));
}

// The IEEE bit pattern goes out high word first: 1.0 is 0x3FF0000000000000, written as 3FF0 0000
// 0000 0000.
void EmitCLdImmDouble(double value) {
  if (Failed()) return;
  if (s_constMode) { Push(MakeDouble(value)); return; }
  if (!Room(5)) return;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutWord(s_fill, Word(CLdImm, 0x20));
  PutLong(s_fill + 1, static_cast<uint32_t>(bits >> 32));
  PutLong(s_fill + 3, static_cast<uint32_t>(bits));
  s_fill += 5;
}

// Only the low byte counts: 1 goes out as 0x0001, 0xFF as 0xFFFF and 0x100 as 0, which is false in
// constant evaluation too.
void EmitCLdImmLogical(int value) {
  if (Failed()) return;
  if (s_constMode) { Push(MakeLogical((value & 0xFF) != 0)); return; }
  // The byte value travels sign-extended to 16 bits.
  int16_t extended = static_cast<int8_t>(static_cast<uint8_t>(value));
  Emit16(Word(CLdImm, 0x30), static_cast<uint16_t>(extended));
}

void EmitCLdImmString(uint16_t poolOffset) {
  if (Failed()) return;
  if (s_constMode) {
    ConstValue v{};
    v.letter = 's';
    v.s = poolOffset;
    Push(v);
    return;
  }
  Emit16(Word(CLdImm, 0x40), poolOffset);
}

void EmitCLdAddr(const Object* var, int32_t address, bool indexed) {
  EmitAccess(CLdAddr, var, address, indexed, 0);
}

void EmitCGetSrc(const Object* var, int32_t address, bool indexed) {
  EmitAccess(CGetSrc, var, address, indexed, 0);
}

void EmitCLoad(const Object* var, int32_t address, bool indexed, char letter) {
  if (!Emitting()) return;
  int t = TypeField(letter);
  if (t >= 0) EmitAccess(CLoad, var, address, indexed, t);
}

void EmitCStore(const Object* var, int32_t address, bool indexed, char letter) {
  if (!Emitting()) return;
  int t = TypeField(letter);
  if (t >= 0) EmitAccess(CStore, var, address, indexed, t);
}

// Stores into a parameter slot by address alone, with no variable object.
void EmitCStoreArg(int32_t address, char letter) {
  if (!Emitting()) return;
  int t = TypeField(letter);
  if (t >= 0) Emit32(Word(CStore, static_cast<uint16_t>(t << 4 | kScopeParam)), static_cast<uint32_t>(address));
}

// later sets the indexed flag; the multiplier is decoded back as a signed value.
void EmitCSubscr(int32_t multiplier, bool later) {
  if (Emitting())
    Emit32(Word(CSubscr, later ? kIndexed : 0), static_cast<uint32_t>(multiplier));
}

void EmitCMove(uint16_t size) {
  if (Emitting()) Emit16(Word(CMove, 0), size);
}

void EmitCPop(uint16_t count) {
  if (Emitting()) Emit16(Word(CPop, 0), count);
}

void EmitCAlloc(uint32_t size) {
  if (Emitting()) Emit32(Word(CAlloc, 0), size);
}

// Only local strings are initialised, so the scope is always local.
void EmitCStrIni(const Object* var) {
  if (!Emitting()) return;
  if (var == nullptr) { ReportError(72); return; }
  Emit32(Word(CStrIni, 0x40 | kScopeLocal), static_cast<uint32_t>(var->value));
}

// Same layout as EmitCStrIni, with the string type and the local scope.
void EmitCStAIni(const Object* var) {
  if (!Emitting()) return;
  if (var == nullptr) { ReportError(72); return; }
  Emit32(Word(CStAIni, 0x40 | kScopeLocal), static_cast<uint32_t>(var->value));
}

// The range check comes before the table lookup; '+' with the string letter becomes CCat, as it
// does in constant evaluation.
void EmitOperator(Operator op, char letter) {
  if (Failed()) return;
  if (op >= kOperatorCount) { ReportError(72); return; }
  if (s_constMode) { ConstOperator(op); return; }
  Opcode code = kOperatorOps[op];
  if (op == opPlus && letter == 's') code = CCat;
  int t = TypeField(letter);
  if (t >= 0) Emit0(Word(code, static_cast<uint16_t>(t << 4)));
}

// belowTop converts the value under the top instead of the top and is marked by the indirect flag;
// the type field is always double.
void EmitCConv(bool belowTop) {
  if (Failed()) return;
  if (s_constMode) {
    int at = s_depth - (belowTop ? 2 : 1);
    if (at < 0 || s_stack[at].letter != 'i') { ReportError(72); return; }
    s_stack[at] = MakeDouble(s_stack[at].i);
    return;
  }
  Emit0(Word(CConv, static_cast<uint16_t>(0x20 | (belowTop ? kIndirect : 0))));
}

// The low six bits hold the sub-operation and the top two the result: 1 integer, 2 double, 3
// string, 0 for any other letter; sub-operation 5 with 'd' gives 0x85.
void EmitCStdFct(int subOperation, char resultLetter) {
  if (!Emitting()) return;
  if (subOperation < 0 || subOperation > 63) { ReportError(72); return; }
  int result = resultLetter == 'i' ? 1 : resultLetter == 'd' ? 2 : resultLetter == 's' ? 3 : 0;
  Emit0(Word(CStdFct, static_cast<uint16_t>(result << 6 | subOperation)));
}

void EmitCWrite(char letter) {
  if (!Emitting()) return;
  int t = TypeField(letter);
  if (t >= 0) Emit0(Word(CWrite, static_cast<uint16_t>(t << 4)));
}

void EmitCClrErr() {
  if (Emitting()) Emit0(Word(CClrErr, 0));
}

void EmitCResm() {
  if (Emitting()) Emit0(Word(CResm, 0));
}

// Appends the buffered words to the scratch file and counts them as flushed; without a scratch
// file they are counted but dropped. The first flush carries the prologue words too, and the sum
// check keeps every address within int32_t.
void FlushCode() {
  if (Failed()) return;
  if (static_cast<int64_t>(s_flushed) + s_fill > INT32_MAX) {
    ReportError(67);
    return;
  }
  if (s_scratch != nullptr) {
    size_t bytes = static_cast<size_t>(s_fill) * 2;
    if (std::fwrite(s_code, 1, bytes, s_scratch) != bytes || std::fflush(s_scratch) != 0) {
      // Code that did not reach the scratch file would be missing from the
      // compiled application.
      KscPrintf("could not write file \"%s\".\n", s_scratchPath.c_str());
      ReportError(81);
      return;
    }
  }
  s_flushed += s_fill;
  s_fill = 0;
}

// Words not yet flushed stay in CodeBuffer from position 0 up to FillPosition.
int32_t FlushedWords() { return s_flushed; }
const uint8_t* CodeBuffer() { return s_code; }
int32_t FillPosition() { return s_fill; }

// Empties the stack; EndConstEval must close the evaluation.
void BeginConstEval() {
  s_constMode = true;
  s_depth = 0;
}

bool InConstEval() { return s_constMode; }

// Constant mode ends whatever happens; success needs exactly one value left, as 1 + 2 leaves the
// integer 3.
bool EndConstEval(ConstValue* out) {
  s_constMode = false;
  int depth = s_depth;
  s_depth = 0;
  if (Failed()) return false;
  if (depth != 1 || out == nullptr) {
    ReportError(72);
    return false;
  }
  *out = s_stack[0];
  return true;
}

// Reads the instruction at a word address of a code image; false when the operation word or its
// operands run past codeBytes, the operation is unknown or a CLdImm type has no layout.
bool DecodeInstruction(const uint8_t* code, size_t codeBytes, int32_t address, Instruction* out) {
  if (code == nullptr || out == nullptr || address < 0) return false;
  size_t at = static_cast<size_t>(address) * 2;
  // at is tested first so that the subtraction cannot wrap.
  if (at > codeBytes || codeBytes - at < 2) return false;
  uint16_t word = ReadWord(code + at);
  if ((word >> 8) >= kOpcodeCount) return false;
  Opcode op = static_cast<Opcode>(word >> 8);
  int type = (word >> 4) & 0xF;
  int operandWords = OperandWords(op, type);
  if (operandWords < 0) return false;
  if ((codeBytes - at - 2) / 2 < static_cast<size_t>(operandWords)) return false;
  const uint8_t* p = code + at + 2;
  Instruction in{};
  in.address = address;
  in.word = word;
  in.op = op;
  in.words = 1 + operandWords;
  // CLdImm operands follow the type: a logical is sign-extended back, so 0xFFFF reads as -1, and a
  // double is rebuilt from its bit pattern.
  if (op == CLdImm) {
    switch (type) {
      case 1: in.operand = static_cast<int32_t>(ReadLong(p)); break;
      case 2: {
        uint64_t bits = static_cast<uint64_t>(ReadLong(p)) << 32 | ReadLong(p + 4);
        std::memcpy(&in.real, &bits, sizeof in.real);
        break;
      }
      case 3: in.operand = static_cast<int16_t>(ReadWord(p)); break;
      case 4: in.operand = ReadWord(p); break;
      case 5: in.operand = ReadLong(p); break;
    }
  } else if (op == CSubscr) {
    in.operand = static_cast<int32_t>(ReadLong(p));
  } else if (operandWords == 2) {
    in.operand = ReadLong(p);
  } else if (operandWords == 1) {
    in.operand = ReadWord(p);
  }
  *out = in;
  return true;
}

// One listing line: the name padded to eight, then the condition or scope, indexed, indirect and
// type columns, then the operand. An unconditional CJmp to 120 gives "CJmp     uncond,-,-,-
// 120".
std::string FormatInstruction(const Instruction& in, const char* (*poolText)(uint16_t)) {
  std::string s = in.op < kOpcodeCount ? kOpcodeNames[in.op] : "?";
  s.resize(8, ' ');
  s += ' ';
  const int low = in.word & 0xFF;
  // Its low byte is not laid out like the others', so the line shows the function name and result
  // type instead.
  if (in.op == CStdFct) {
    int sub = low & 0x3F;
    s += sub < static_cast<int>(std::size(kStdFunctionNames)) ? kStdFunctionNames[sub] : "";
    static const char* const kResult[] = {"", ",integer", ",double", ",string"};
    s += kResult[low >> 6];
    return s;
  }
  // The low two bits are a condition for jumps, a scope for accesses, and shown as a dash
  // otherwise.
  const int cond = low & 3;
  if (in.op == CJmp || in.op == CCaseJmp) {
    static const char* const kCond[] = {" false,", "  true,", "uncond,", "     ?,"};
    s += kCond[cond];
  } else if (in.op == CLdAddr || in.op == CGetSrc || in.op == CLoad || in.op == CStore) {
    static const char* const kScope[] = {"global,", "local ,", "param ,", "??????,"};
    s += kScope[cond];
  } else {
    s += "     -,";
  }
  s += (low & kIndexed) == 0 ? "-," : in.op == CConv ? "p," : "x,";
  s += (low & kIndirect) != 0 ? "i," : "-,";
  static const char* const kTypes[] = {"-      ", "integer", "double ", "logical", "string ", "address"};
  const int type = low >> 4;
  // The field has four bits, so values above 5 print as a question mark.
  s += type < 6 ? kTypes[type] : "?      ";
  s += "  ";
  char buf[64];
  switch (in.op) {
    case CJmp: case CForBeg: case CForTst: case CCaseJmp: case CCall: case CSysCall:
    case CCallFct: case CSetErr: case CAlloc: case CStrIni: case CStAIni: case CLdAddr:
    case CGetSrc: case CLoad: case CStore: case CPop: case CMove: case CSubscr:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(in.operand));
      s += buf;
      break;
    case CLdImm:
      if (type == 2) {
        // "%g" with a decimal point whatever the caller's locale.
        auto done = std::to_chars(buf, buf + sizeof buf, in.real, std::chars_format::general, 6);
        s.append(buf, done.ptr);
      } else if (type == 4) {
        // A missing pool function or text prints empty quotes.
        const char* text = poolText != nullptr ? poolText(static_cast<uint16_t>(in.operand)) : nullptr;
        s += '"';
        // Control characters and backslashes print as a backslash and two hex digits, so a newline
        // shows as \0a and the line stays whole.
        for (const char* c = text != nullptr ? text : ""; *c != 0; ++c) {
          unsigned char b = static_cast<unsigned char>(*c);
          if (b < 32 || b == '\\') {
            std::snprintf(buf, sizeof buf, "\\%02x", b);
            s += buf;
          } else {
            s += static_cast<char>(b);
          }
        }
        s += '"';
      } else {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(in.operand));
        s += buf;
      }
      break;
    default:
      s += "-";
      break;
  }
  return s;
}
