// The loader: a compiled application (".ksa") checked field by field and
// its code decoded once into a flat array of instructions, with the token
// texts of its token database (".lng") and, when one lies beside it, the
// source positions of its debug information file (".ksd").
#pragma once
#include "ksclib/kscksafile.h"
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ksi {

// The largest application file the loader and the simulator's catalogue
// read. Code addresses are 32-bit, so the bound only keeps a file that is no
// application from taking the memory of its decoded instructions; the
// compiler writes 1.1 MiB for 56,000 lines.
inline constexpr size_t kMaxApplicationBytes = 4u << 20;

// One decoded instruction. Jump and call targets are already turned into
// indices of the instruction array.
struct Op {
  uint8_t op;        // operation code (Opcode of the code generator)
  uint8_t type;      // bits 7-4 of the instruction word
  uint8_t low;       // bits 3-0; for CStdFct the whole low byte
  bool skip = false; // a CPop right before a CRetJmp: the return clears the stack itself
  // The destination of a block move (a CLdAddr right before its CMove): the
  // compiler computes the destination's run-time offset before the source,
  // so the offset lies below the source's address.
  bool moveTarget = false;
  int32_t address;   // code address in words
  int32_t target = -1;  // instruction index of a jump or call target
  int64_t operand = 0;
  double real = 0;
  int32_t str = -1;  // index into Image::constants of a string immediate
  // Direct variable access: end of the variable in its area or frame,
  // from the debug information; 0 when unknown (the area's end holds).
  uint32_t limit = 0;
  // A subscript's bound: for a later one the element count of its
  // dimension, which the subscript before it carries; for the first one of
  // an access the count of the array's first dimension, which only the
  // debug information gives. 0 when unknown.
  int32_t count = 0;
};

struct SourcePos {
  std::string file;
  int32_t line = 0;
};

// A variable, parameter or function result as the debug information places
// it: its storage class letter (G global, L local or function result,
// V by-value parameter, R by-reference parameter), its offset in its area
// or frame, and its type reference as written there.
struct DebugVar {
  char cls;
  uint32_t offset;
  std::string type;
};

struct Image {
  KsaFile ksa;
  std::vector<Op> ops;
  std::vector<int32_t> opAt;            // code address -> instruction index or -1
  std::vector<std::string> constants;   // texts of the string immediates
  std::vector<std::string> tokens;      // token texts by number
  std::map<int32_t, SourcePos> lines;   // code address -> source position (from the .ksd)
  std::map<int32_t, std::string> routineNames;  // code address -> routine name (from the .ksd)
  // Variables by the code address of their routine, -1 for the program's
  // own; and the program's type definitions by type number (from the .ksd).
  std::map<int32_t, std::vector<DebugVar>> debugVars;
  std::map<long, std::string> debugTypes;
  // Where "On Error Resume Next" goes on after a fault in each instruction:
  // the first instruction after the statement that holds it, and how many
  // values the evaluation stack of the routine holds there (those of the
  // enclosing counted loops); -1 where the shape of the code does not tell.
  std::vector<int32_t> resumeAt, resumeDepth;

  int32_t IndexOf(int32_t address) const {
    return address >= 0 && address < static_cast<int32_t>(opAt.size()) ? opAt[address] : -1;
  }
  // Entry instruction of a global routine number, or -1 when it is not used.
  int32_t RoutineEntry(int number) const;
  // Global routine number of an entry name (compared without regard to
  // case), or -1.
  int FindRoutine(const std::string& name) const;
  // The type letter (d i l t s c) of the simple value `offset` bytes into
  // the variable of class `cls` at `base` (for R: what the parameter refers
  // to) in the routine that starts at `routine`; 0 when the debug
  // information does not tell.
  char TypeLetterAt(char cls, int32_t routine, uint32_t base, uint32_t offset) const;
  // The source position of the statement that contains a code address.
  bool PositionOf(int32_t address, SourcePos* pos) const;
};

// Checks and decodes the bytes of a compiled application. False with a
// reason naming what is wrong.
bool LoadImage(const uint8_t* data, size_t size, Image* image, std::string* error);
// Reads the token texts of a token database into the image.
bool LoadTokens(const uint8_t* data, size_t size, Image* image, std::string* error);
// Reads line records, routine names and variable sizes of a debug
// information file; a file of another compile (digest) is ignored.
void LoadDebugInfo(const std::string& text, Image* image);

// Loads "APP.ksa", its "APP.lng" (missing: no token texts, a warning in
// `warning`) and "APP.ksd" when present.
bool LoadApplication(const std::string& ksaPath, Image* image, std::string* error,
                     std::string* warning);

}  // namespace ksi
