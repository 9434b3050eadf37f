// Placeholder until this phase is written.
#include "kscgen.h"
#include "kscbase.h"

void GenReset() {}
bool GenOpenScratch(const char* path) { return {}; }
void GenCloseScratch(bool remove) {}
FILE* GenScratch() { return {}; }
int32_t CurrentAddress() { return {}; }
void EmitCJmp(char cond, int32_t* chain) {}
void EmitCJmpTo(char cond, int32_t address) {}
void EmitCCaseJmp(char cond, char letter, int32_t* chain) {}
void EmitCForBeg(int32_t* chain) {}
void EmitCForTst(int32_t address) {}
void ResolveChain(int32_t* chain) {}
void PlaceLabel(Object* label) {}
void EmitCSetErr(Object* label) {}
void EmitCCall(const Object* routine) {}
void EmitCCallFct(const Object* routine) {}
void EmitCSysCall(const Object* sysRoutine) {}
void EmitCRetJmp() {}
void EmitCLdImmInteger(int32_t value) {}
void EmitCLdImmDouble(double value) {}
void EmitCLdImmLogical(int value) {}
void EmitCLdImmString(uint16_t poolOffset) {}
void EmitCLdAddr(const Object* var, int32_t address, bool indexed) {}
void EmitCGetSrc(const Object* var, int32_t address, bool indexed) {}
void EmitCLoad(const Object* var, int32_t address, bool indexed, char letter) {}
void EmitCStore(const Object* var, int32_t address, bool indexed, char letter) {}
void EmitCStoreArg(int32_t address, char letter) {}
void EmitCSubscr(int32_t multiplier, bool later) {}
void EmitCMove(uint16_t size) {}
void EmitCPop(uint16_t count) {}
void EmitCAlloc(uint32_t size) {}
void EmitCStrIni(const Object* var) {}
void EmitCStAIni(const Object* var) {}
void EmitOperator(Operator op, char letter) {}
void EmitCConv(bool belowTop) {}
void EmitCStdFct(int subOperation, char resultLetter) {}
void EmitCWrite(char letter) {}
void EmitCClrErr() {}
void EmitCResm() {}
void FlushCode() {}
int32_t FlushedWords() { return {}; }
void BeginConstEval() {}
bool InConstEval() { return {}; }
bool EndConstEval(ConstValue* out) { return {}; }
bool DecodeInstruction(const uint8_t* code, size_t codeBytes, int32_t address, Instruction* out) { return {}; }
const char* const kOpcodeNames[kOpcodeCount] = {};
const char* const kStdFunctionNames[35] = {};
CodeSizes g_codeSizes;
