#include "ksi/ksi_value.h"

#include "util/KSReturnCodes.h"

namespace ksi {

// The interpreter's reports and the debugger's error halts name the codes
// from the one table of the return codes.
std::string CodeName(int32_t code) { return KSRunTimeErrorName(code); }

std::string CodeMessage(int32_t code) { return KSRunTimeErrorMessage(code); }

}  // namespace ksi
