#include "ksi_value.h"

namespace ksi {

namespace {

struct CodeRow {
  int32_t code;
  const char* name;
  const char* message;
};

// Return codes of the system routines and run-time errors of the interpreter.
constexpr CodeRow kCodes[] = {
    {0, "RC_OK", "Function successfully completed."},
    {1, "RC_UNDEFINED", "Unknown error, result unspecified."},
    {2, "RC_IVPARAM", "Invalid parameter detected."},
    {3, "RC_IVRESULT", "Invalid result."},
    {4, "RC_FATAL", "Fatal error."},
    {5, "RC_NOT_IMPL", "Not implemented by the simulated instrument."},
    {6, "RC_TIME_OUT", "Function execution timed out."},
    {7, "RC_SET_INCOMPL", "Parameter setup for subsystem is incomplete."},
    {8, "RC_ABORT", "Function execution has been aborted."},
    {9, "RC_NOMEMORY", "Not enough memory."},
    {10, "RC_NOTINIT", "Subsystem not initialized."},
    {12, "RC_SHUT_DOWN", "Subsystem is down."},
    {13, "RC_SYSBUSY", "System busy."},
    {14, "RC_HWFAILURE", "Hardware failure."},
    {15, "RC_ABORT_APPL", "Application aborted."},
    {16, "RC_LOW_POWER", "Low power."},
    {17, "RC_IVVERSION", "Invalid version."},
    {18, "RC_BATT_EMPTY", "Battery empty."},
    {20, "RC_NO_EVENT", "No event pending."},
    {21, "RC_OUT_OF_TEMP", "Out of temperature range."},
    {22, "RC_INSTRUMENT_TILT", "Instrument tilted."},
    {23, "RC_COM_SETTING", "Communication settings."},
    {24, "RC_NO_ACTION", "No action."},
    {25, "RC_SLEEP_MODE", "Sleep mode."},
    {9984, "BAS_ILL_OPCODE", "Illegal operation."},
    {9985, "BAS_DIV_BY_ZERO", "Division by zero."},
    {9986, "BAS_STACK_UNDERFLOW", "Stack underflow."},
    {9987, "BAS_STACK_OVERFLOW", "Stack overflow."},
    {9988, "BAS_NO_DLG_EXIST", "No dialog exists."},
    {9989, "BAS_DLG_ALREADY_EXIST", "Dialog already exists."},
    {9990, "BAS_INSTALL_ERR", "Installation error."},
    {9995, "BAS_FIL_INV_MODE", "Invalid file mode."},
    {9996, "BAS_FIL_TABLE_FULL", "File table full."},
    {9997, "BAS_FIL_ILL_NAME", "Illegal file name."},
    {9998, "BAS_FIL_ILL_POS", "Illegal file position."},
    {9999, "BAS_FIL_ILL_OPER", "Illegal file operation."},
    {10000, "BAS_MENU_ID_INVALID", "Invalid menu id."},
    {10001, "BAS_MENU_TABLE_FULL", "Menu table full."},
    {10024, "BAS_KSD_IVADDR_ERR", "Invalid memory address detected."},
};

}  // namespace

std::string CodeName(int32_t code) {
  for (const CodeRow& r : kCodes)
    if (r.code == code) return r.name;
  return "";
}

std::string CodeMessage(int32_t code) {
  for (const CodeRow& r : kCodes)
    if (r.code == code) return r.message;
  return "";
}

}  // namespace ksi
