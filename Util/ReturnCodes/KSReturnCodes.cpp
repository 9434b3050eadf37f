/*
 * Builds the lookup tables behind the return-code header and answers name and message queries from
 * them by linear scan. The link's trace names come from the X-macro list, and the debugger's codes
 * come from a hand-written table with messages. The interpreter's report texts sit in a private
 * table keyed by name. KSRunTimeErrorName and KSRunTimeErrorMessage first turn a code into a name
 * with FindRcName, then look that name up in the report table.
 */
#include "util/KSReturnCodes.h"

#include <cstring>

#include <cstdio>

// Each macro row becomes one entry, so X(RC_OK, 0) gives {0, "RC_OK"}. A code added to
// KS_LINK_RETURN_CODES gets its trace name here with no edit, in the order of the macro.
const KSRcName kRcNames[] = {
#define KS_RC_ROW(name, code) {code, #name},
    KS_LINK_RETURN_CODES(KS_RC_ROW)
#undef KS_RC_ROW
};
// The count comes from the array's size, so new rows need no change here, and every scan stops at
// it.
const std::size_t kRcNameCount = sizeof kRcNames / sizeof kRcNames[0];

// Every code KsdReduce can return (0-10, 256 and 10014-10028) has a row here, so KsdRcName and
// KsdRcMessage never fall back to the undefined text for a reduced code. Messages may hold a line
// break, which callers get as it stands.
const KSDRcRow kKsdRcTable[] = {
    {0, "KSD_RC_OK", "Function successfully completed."},
    {1, "KSD_RC_UNDEFINED", "Unknown error, result unspecified."},
    {2, "KSD_RC_IVPARAM", "Invalid parameter detected.\nResult unspecified."},
    {3, "KSD_RC_IVRESULT", "Invalid result."},
    {4, "KSD_RC_FATAL", "Fatal error."},
    {5, "KSD_RC_NOT_IMPL", "// Not implemented yet."},
    {6, "KSD_RC_TIME_OUT", "Function execution timed out.\nResult unspecified."},
    {7, "KSD_RC_SET_INCOMPL", "Parameter setup for subsystem is incomplete."},
    {8, "KSD_RC_ABORT", "Function execution has been aborted."},
    {9, "KSD_RC_NOMEMORY", "Fatal error - not enough memory."},
    {10, "KSD_RC_NOTINIT", "Fatal error - subsystem not initialized."},
    {256, "KSD_RC_INV_RC_ERR", "Fatal error, unhandled RC_TYPE value."},
    {257, "KSD_RC_KSI_NOT_LOADED_ERR", "KSI not loaded."},
    {258, "KSD_RC_KSA_NOT_LOADED_ERR", "KSA not loaded."},
    {259, "KSD_RC_SIGNATURE_ERR", "Signature mismatch."},
    {260, "KSD_RC_APP_INV_VERS_ERR", "Cannot execute KSA on KSI."},
    {261, "KSD_RC_INCFILE_NOT_FOUND", "Cannot find source of include file."},
    {262, "KSD_RC_IVTYPEHANDLE", "Typehandle invalid."},
    {263, "KSD_RC_IVUID", "Unique watchvar identifier invalid."},
    {264, "KSD_RC_IVPC", "Given PC is invalid."},
    {265, "KSD_RC_IVIDENT", "Given Identifier is invalid."},
    {266, "KSD_RC_DMO_ERR", "General DMO error, inconsistent symbol info."},
    {267, "KSD_RC_IVHPIDX", "Invalid Index in HaltpointTable."},
    {268, "KSD_RC_NOCONST", "A constant was expected."},
    {269, "KSD_RC_IVPOS", "Invalid position (file,linenr)."},
    {270, "KSD_RC_NOVAR", "A variable was expected."},
    {271, "KSD_RC_IVARRDIM", "Wrong number of dimensions."},
    {272, "KSD_RC_IVSTRUCTCOMP", "Invalid struct component."},
    {273, "KSD_RC_WVEXISTS", "Watchvar already exists."},
    {274, "KSD_RC_DMO_IVSIZE", "DMO returned invalid size of simple type."},
    {275, "KSD_RC_INV_EP", "Invalid entry point for this application."},
    {276, "KSD_RC_FILE_NOT_FOUND", "File not found."},
    {277, "KSD_RC_SYS_FILE_NOT_FOUND", "System debug info file not found."},
    {278, "KSD_RC_KSD_FILE_NOT_FOUND", "Application debug info file not found."},
    {279, "KSD_RC_PARSE_ERR", "Error during parsing a debug info file."},
    {280, "KSD_RC_SEC_TIME_OUT_ERR", "Secondary time out."},
    {281, "KSD_RC_SIM_IN_USE", "The simulator is in use by another debugger."},
    {10014, "KSD_BAS_COM_ERR", "General communication error."},
    {10015, "KSD_BAS_COM_NOCONN_ERR", "Connection not established."},
    {10016, "KSD_BAS_COM_RCV_ERR", "Receive error."},
    {10017, "KSD_BAS_COM_SEND_ERR", "Send error."},
    {10018, "KSD_BAS_COM_FORMAT_ERR", "Packet format error."},
    {10019, "KSD_BAS_COM_CHKSUM_ERR", "Checksum error."},
    {10020, "KSD_BAS_COM_TIME_OUT_ERR", "Action timed out error."},
    {10021, "KSD_BAS_COM_BUF_OVERRUN_ERR", "Buffer overrun error."},
    {10022, "KSD_BAS_COM_TRANSID_ERR", "Transaction mismatch error."},
    {10023, "KSD_BAS_KSD_LOAD_ERR", "KSDbgInfo load error."},
    {10024, "KSD_BAS_KSD_IVADDR_ERR", "Invalid memory address detected."},
    {10025, "KSD_BAS_KSDS_INV_OPER_ERR", "Invalid operation KSDS."},
    {10026, "KSD_BAS_KSDS_NO_SESSION_ERR", "Session not active."},
    {10027, "KSD_BAS_KSDC_RCV_LOCK_ERR", "Couldn't enter receive CR."},
    {10028, "KSD_BAS_KSDS_TABLE_FULL_ERR", "All entries of table used."},
};
const std::size_t kKsdRcCount = sizeof kKsdRcTable / sizeof kKsdRcTable[0];

namespace {

// One text serves as both name and message for a debugger code without a row, for example 300,
// since nothing lies between 282 and 10013.
constexpr const char* kUndefinedRc = "---UNDEFINED RC---";

// Returns the first row whose code matches, or nullptr when none does.
const KSDRcRow* FindKsd(std::uint16_t code)
{
    for (std::size_t i = 0; i < kKsdRcCount; ++i)
        if (kKsdRcTable[i].code == code)
            return &kKsdRcTable[i];
    return nullptr;
}

}  // namespace

// Takes a 32-bit code, so a negative value or one above 65535 matches no row and gives nullptr.
// Gaps in the list do the same: 11 and 19 have no name.
const char* FindRcName(std::int32_t code)
{
    for (std::size_t i = 0; i < kRcNameCount; ++i)
        if (kRcNames[i].code == code)
            return kRcNames[i].name;
    return nullptr;
}

// RcName(9984) gives "BAS_ILL_OPCODE" and RcName(11) gives "unknown: 11". The 32-byte buffer holds
// the longest case, "unknown: 65535".
std::string RcName(std::uint16_t code)
{
    if (const char* name = FindRcName(code))
        return name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "unknown: %d", code);
    return buf;
}

// RC_SLEEP_MODE (25) and BAS_ILL_OPCODE (9984) both become 256. A debugger-only code from 256 to
// 281 also becomes 256, so KsdReduce(257) is 256.
std::uint16_t KsdReduce(std::uint16_t code)
{
    if (code <= 10 || (code >= 10014 && code <= 10028))
        return code;
    return KSD_RC_INV_RC_ERR;
}

const char* KsdRcName(std::uint16_t code)
{
    const KSDRcRow* row = FindKsd(code);
    return row != nullptr ? row->name : kUndefinedRc;
}

const char* KsdRcMessage(std::uint16_t code)
{
    const KSDRcRow* row = FindKsd(code);
    return row != nullptr ? row->message : kUndefinedRc;
}

namespace {

// The name the interpreter gives 10024, which the link leaves unnamed.
constexpr const char* kIvAddrName = "BAS_KSD_IVADDR_ERR";

// The pairs are matched by name through strcmp, not by code, so a name here must spell the trace
// name exactly.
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
  // 10024 is not in the link list, so FindRcName would give nullptr; the substituted name lets its
  // row be found. Every other code goes through the trace names.
  const char* name = code == 10024 ? kIvAddrName : FindRcName(code);
  if (name == nullptr) return nullptr;
  // A code can have a trace name and still no row here. 10014 is named "BAS_COM_ERR" but has no
  // message row, so both texts below are empty for it.
  for (const MessageRow& r : kMessages)
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

}  // namespace

// Gives an empty string when Find has no row. KSRunTimeErrorName(9985) is "BAS_DIV_BY_ZERO", while
// KSRunTimeErrorName(10014) is "" even though RcName(10014) is "BAS_COM_ERR".
std::string KSRunTimeErrorName(std::int32_t code)
{
    const MessageRow* r = Find(code);
    return r ? r->name : "";
}

std::string KSRunTimeErrorMessage(std::int32_t code)
{
    const MessageRow* r = Find(code);
    return r ? r->message : "";
}
