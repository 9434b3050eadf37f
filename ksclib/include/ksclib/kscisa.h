// The instruction set of the target's stack machine and its decoder: what
// the interpreter, the simulator and the tools read compiled code with.
// The code generator that writes these instructions, and its globals, stay
// inside the compiler library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kPrologueWords = 16;  // addresses 0..15; the first instruction is at 16

enum Opcode : uint8_t {
  CJmp, CForBeg, CForTst, CCaseJmp, CPop, CAlloc, CStrIni, CStAIni, CCall, CSysCall,
  CCallFct, CRetJmp, CSubscr, CLdImm, CLdAddr, CGetSrc, CLoad, CStore, CMove, CEq,
  CNeq, CGt, CGe, CLt, CLe, CNeg, CAdd, CSub, CMul, CDivI,
  CDivD, CMod, CPot, CNot, CAnd, COr, CCat, CConv, CSetErr, CClrErr,
  CResm, CWrite, CStdFct,
  kOpcodeCount
};
extern const char* const kOpcodeNames[kOpcodeCount];      // listing names

// Decoder: one instruction from big-endian code bytes. `address` is the
// word address of the instruction (code[0] is the byte of word 0).
struct Instruction {
  int32_t address;
  uint16_t word;
  Opcode op;
  int words;          // length with operands
  int64_t operand;    // integer operands (signed for CSubscr and integer CLdImm)
  double real;        // CLdImm of a Double
};
// False when the bytes there are no complete instruction (unknown
// operation, CLdImm without a known type, truncated operand).
bool DecodeInstruction(const uint8_t* code, size_t codeBytes, int32_t address, Instruction* out);
// The listing text of an instruction after its address and tab: name
// padded to eight and a blank, then the scope column, the flags, the type
// and the operand (CStdFct: its function name and result type). The caller
// appends " -> name" for CCall, CCallFct and CSysCall. `poolText` gives the
// text of a string table index (nullptr: an empty text).
std::string FormatInstruction(const Instruction& in, const char* (*poolText)(uint16_t));
