// Code generator: the per-routine code buffer with its forward-jump chains,
// the scratch file "codetab.tmp" and the compile-time evaluation stack for
// constants.  The instruction set and its decoder are public (kscisa.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ksclib/kscenvdata.h"  // the standard functions' numbers and listing names
#include "ksclib/kscisa.h"

struct Object;

// Operators of the expression compiler, in the order of their operations.
enum Operator : uint8_t {
  opEq, opNe, opGt, opGe, opLe, opLt, opPlus, opMinus, opNeg, opTimes, opIntDiv,
  opMod, opDiv, opPower, opNot, opAnd, opOr, opConcat, kOperatorCount
};

// A forward-jump chain is an int32_t head holding the buffer position of
// the newest unresolved jump; each unresolved operand holds the position
// of the previous one, and kNoChain ends the chain (and marks it empty).
constexpr int32_t kNoChain = -1;

constexpr int kCodeBufferWords = 5000;

// Jump conditions: ' ' unconditional, 'F' jump if false, 'T' jump if true.

void GenReset();  // start of a compile: fill position 16, nothing flushed
// The scratch file is created by the driver; the generator appends to it.
// A new scratch file of the run's own in `directory` (which ends in '/'):
// false when it cannot be created.
bool GenOpenScratch(const char* directory);
void GenCloseScratch(bool remove);
FILE* GenScratch();
const char* GenScratchPath();
int32_t CurrentAddress();  // fill position plus words already flushed

void EmitCJmp(char cond, int32_t* chain);          // forward, into a chain
void EmitCJmpTo(char cond, int32_t address);        // known target
void EmitCCaseJmp(char cond, char letter, int32_t* chain);
void EmitCForBeg(int32_t* chain);
void EmitCForTst(int32_t address);
void ResolveChain(int32_t* chain);                  // to the current address
void PlaceLabel(Object* label);                     // resolves its chain, marks it placed
bool LabelPlaced(const Object* label);
void EmitCSetErr(Object* label);                    // placed: its address; else chained

void EmitCCall(const Object* routine);
void EmitCCallFct(const Object* routine);
void EmitCSysCall(const Object* sysRoutine);
void EmitCRetJmp();

void EmitCLdImmInteger(int32_t value);
void EmitCLdImmDouble(double value);
void EmitCLdImmLogical(int value);
void EmitCLdImmString(uint16_t poolOffset);
// Variable access; the scope (global, local) and the indirect flag follow
// from the variable's kind, `indexed` says a run-time offset is on the stack.
void EmitCLdAddr(const Object* var, int32_t address, bool indexed);
void EmitCGetSrc(const Object* var, int32_t address, bool indexed);
void EmitCLoad(const Object* var, int32_t address, bool indexed, char letter);
void EmitCStore(const Object* var, int32_t address, bool indexed, char letter);
void EmitCStoreArg(int32_t address, char letter);   // into the callee's parameter area
void EmitCSubscr(int32_t multiplier, bool later);
void EmitCMove(uint16_t size);
void EmitCPop(uint16_t count);
void EmitCAlloc(uint32_t size);
void EmitCStrIni(const Object* var);
void EmitCStAIni(const Object* var);
void EmitOperator(Operator op, char letter);
void EmitCConv(bool belowTop);
void EmitCStdFct(int subOperation, char resultLetter);
void EmitCWrite(char letter);
void EmitCClrErr();
void EmitCResm();

// Appends the buffer to the scratch file (end of every routine and of the
// program); reports 67 when the flushed count overflows.
void FlushCode();
int32_t FlushedWords();
// The buffer of the routine being compiled: big-endian words from buffer
// position 0 up to the fill position (for the tests and the tools).
const uint8_t* CodeBuffer();
int32_t FillPosition();

// Sizes fixed at the end of a compile, for the compiled application and
// the statistics.
struct CodeSizes {
  int32_t globalMem, localMem, stringTable, codeBytes;
};
extern CodeSizes g_codeSizes;

// Constant evaluation: while on, CLdImm, the operators and CConv compute
// on a compile-time stack of 20 values instead of emitting.
struct ConstValue {
  char letter;  // 'i', 'd', 'l', 's'
  int32_t i;
  double d;
  uint8_t l;
  uint16_t s;   // pool offset
};
constexpr int kConstStackMax = 20;
void BeginConstEval();
bool InConstEval();
// Takes the single remaining value; any other stack state is error 72.
bool EndConstEval(ConstValue* out);
