#include "ksi/ksi_value.h"

#include <cstring>

namespace ksi {

namespace {

// The name the interpreter gives 10024, which the link leaves unnamed.
constexpr const char* kIvAddrName = "BAS_KSD_IVADDR_ERR";

struct MessageRow {
  const char* name;
  const char* message;
};

// The codes the interpreter reports, by their names, with the one-line
// message of its report.
constexpr MessageRow kMessages[] = {
    {"RC_OK", "Function successfully completed."},
    {"RC_UNDEFINED", "Unknown error, result unspecified."},
    {"RC_IVPARAM", "Invalid parameter detected."},
    {"RC_IVRESULT", "Invalid result."},
    {"RC_FATAL", "Fatal error."},
    {"RC_NOT_IMPL", "Not implemented by the simulated instrument."},
    {"RC_TIME_OUT", "Function execution timed out."},
    {"RC_SET_INCOMPL", "Parameter setup for subsystem is incomplete."},
    {"RC_ABORT", "Function execution has been aborted."},
    {"RC_NOMEMORY", "Not enough memory."},
    {"RC_NOTINIT", "Subsystem not initialized."},
    {"RC_SHUT_DOWN", "Subsystem is down."},
    {"RC_SYSBUSY", "System busy."},
    {"RC_HWFAILURE", "Hardware failure."},
    {"RC_ABORT_APPL", "Application aborted."},
    {"RC_LOW_POWER", "Low power."},
    {"RC_IVVERSION", "Invalid version."},
    {"RC_BATT_EMPTY", "Battery empty."},
    {"RC_NO_EVENT", "No event pending."},
    {"RC_OUT_OF_TEMP", "Out of temperature range."},
    {"RC_INSTRUMENT_TILT", "Instrument tilted."},
    {"RC_COM_SETTING", "Communication settings."},
    {"RC_NO_ACTION", "No action."},
    {"RC_SLEEP_MODE", "Sleep mode."},
    {"BAS_ILL_OPCODE", "Illegal operation."},
    {"BAS_DIV_BY_ZERO", "Division by zero."},
    {"BAS_STACK_UNDERFLOW", "Stack underflow."},
    {"BAS_STACK_OVERFLOW", "Stack overflow."},
    {"BAS_NO_DLG_EXIST", "No dialog exists."},
    {"BAS_DLG_ALREADY_EXIST", "Dialog already exists."},
    {"BAS_INSTALL_ERR", "Installation error."},
    {"BAS_FIL_INV_MODE", "Invalid file mode."},
    {"BAS_FIL_TABLE_FULL", "File table full."},
    {"BAS_FIL_ILL_NAME", "Illegal file name."},
    {"BAS_FIL_ILL_POS", "Illegal file position."},
    {"BAS_FIL_ILL_OPER", "Illegal file operation."},
    {"BAS_MENU_ID_INVALID", "Invalid menu id."},
    {"BAS_MENU_TABLE_FULL", "Menu table full."},
    {"BAS_KSD_IVADDR_ERR", "Invalid memory address detected."},
};

// The row of a code the interpreter reports, or nullptr.
const MessageRow* Find(int32_t code) {
  const char* name = code == BAS_KSD_IVADDR_ERR ? kIvAddrName : FindRcName(code);
  if (name == nullptr) return nullptr;
  for (const MessageRow& r : kMessages)
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

}  // namespace

std::string CodeName(int32_t code) {
  const MessageRow* r = Find(code);
  return r ? r->name : "";
}

std::string CodeMessage(int32_t code) {
  const MessageRow* r = Find(code);
  return r ? r->message : "";
}

}  // namespace ksi
