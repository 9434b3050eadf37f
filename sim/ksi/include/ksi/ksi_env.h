// The predefined environment as the interpreter needs it, read once from
// the compiler's environment tables: system routines with their parameters,
// constants, and the layout and type numbers of the predefined types.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksi {

struct SysParam {
  std::string name, type;
  bool byRef;
  bool doubleTId;  // a _Double_TId parameter: its unit code follows on the stack
};
struct SysRoutine {
  std::string name;
  int32_t number;
  std::vector<SysParam> params;
  int stackEntries;  // parameters plus the unit codes that follow _Double_TId ones
  int returnCode;    // index of a by-reference "ReturnCode" parameter, -1 none
  std::vector<int> slot;  // stack entry of each parameter
};
// The system routine of a number, or nullptr.
const SysRoutine* FindSysRoutine(int32_t number);
const std::vector<SysRoutine>& SysRoutines();
// Stack entries a standard function takes (by its number).
int StdArgumentCount(int number);
// The value of an Integer or Logical constant (key names), false when unknown.
bool FindConstant(const std::string& name, int32_t* value);

// Byte offset of a field of a predefined record type, UINT32_MAX when unknown.
uint32_t FieldOffset(const std::string& type, const std::string& field);
// Maximum length of a predefined string type, 0 when it is none.
int32_t StringMaxLength(const std::string& type);
// Size of the predefined type with a (negative) debug type number.
bool PredefinedTypeSize(int32_t typeNumber, uint32_t* size);
// Type letter of a predefined scalar or string type with a debug type
// number (d i l t s); 0 for the array and record types and unknown numbers.
char PredefinedTypeLetter(int32_t typeNumber);

}  // namespace ksi
