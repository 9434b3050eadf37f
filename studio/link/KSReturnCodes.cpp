/*
 * Maps numeric return codes to names and, for one family of codes, to names with messages, using
 * two static tables scanned linearly. RcName covers the general table and falls back to a
 * formatted "unknown" text. KsdReduce narrows any code to the ranges it keeps and maps every other
 * code to KSD_RC_INV_RC_ERR. KsdRcName and KsdRcMessage look a code up in the second table and
 * return a fixed placeholder when it has no row, so callers always get a non-null C string.
 */
#include "KSReturnCodes.h"

#include <cstdio>

// Codes are not contiguous, which is why lookups scan the table rather than index it.
const KSRcName kRcNames[] = {
    {0, "RC_OK"},
    {1, "RC_UNDEFINED"},
    {2, "RC_IVPARAM"},
    {3, "RC_IVRESULT"},
    {4, "RC_FATAL"},
    {5, "RC_NOT_IMPL"},
    {6, "RC_TIME_OUT"},
    {7, "RC_SET_INCOMPL"},
    {8, "RC_ABORT"},
    {9, "RC_NOMEMORY"},
    {10, "RC_NOTINIT"},
    {12, "RC_SHUT_DOWN"},
    {13, "RC_SYSBUSY"},
    {14, "RC_HWFAILURE"},
    {15, "RC_ABORT_APPL"},
    {16, "RC_LOW_POWER"},
    {17, "RC_IVVERSION"},
    {18, "RC_BATT_EMPTY"},
    {20, "RC_NO_EVENT"},
    {21, "RC_OUT_OF_TEMP"},
    {22, "RC_INSTRUMENT_TILT"},
    {23, "RC_COM_SETTING"},
    {24, "RC_NO_ACTION"},
    {25, "RC_SLEEP_MODE"},
    {9984, "BAS_ILL_OPCODE"},
    {9985, "BAS_DIV_BY_ZERO"},
    {9986, "BAS_STACK_UNDERFLOW"},
    {9987, "BAS_STACK_OVERFLOW"},
    {9988, "BAS_NO_DLG_EXIST"},
    {9989, "BAS_DLG_ALREADY_EXIST"},
    {9990, "BAS_INSTALL_ERR"},
    {9995, "BAS_FIL_INV_MODE"},
    {9996, "BAS_FIL_TABLE_FULL"},
    {9997, "BAS_FIL_ILL_NAME"},
    {9998, "BAS_FIL_ILL_POS"},
    {9999, "BAS_FIL_ILL_OPER"},
    {10000, "BAS_MENU_ID_INVALID"},
    {10001, "BAS_MENU_TABLE_FULL"},
    {10014, "BAS_COM_ERR"},
    {10015, "BAS_COM_NOCONN_ERR"},
    {10016, "BAS_COM_RCV_ERR"},
    {10017, "BAS_COM_SEND_ERR"},
    {10018, "BAS_COM_FORMAT_ERR"},
    {10019, "BAS_COM_CHKSUM_ERR"},
    {10020, "BAS_COM_TIME_OUT_ERR"},
    {10021, "BAS_COM_BUF_OVERRUN_ERR"},
    {10025, "BAS_KSDS_INV_OPER_ERR"},
    {10184, "BAS_RESTART_EVT"},
    {10190, "BAS_LDR_MEM"},
    {10191, "BAS_LDR_ERR"},
    {10192, "BAS_END_RC"},
};
// Derived from the array itself, so adding a row needs no other change.
const std::size_t kRcNameCount = sizeof kRcNames / sizeof kRcNames[0];

// Each row holds a code, its name and a message; a message may contain '\n'.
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

// Returned by both KSD lookups for a code with no row, which lets callers print the result without
// a null check.
constexpr const char* kUndefinedRc = "---UNDEFINED RC---";

// Returns the first row with the code, or nullptr when none matches; the codes are unique, so at
// most one row can match.
const KSDRcRow* FindKsd(std::uint16_t code)
{
    for (std::size_t i = 0; i < kKsdRcCount; ++i)
        if (kKsdRcTable[i].code == code)
            return &kKsdRcTable[i];
    return nullptr;
}

}  // namespace

// Returns a new std::string built from the table's name or from the buffer. For example, code 11
// has no row, so the result is "unknown: 11".
std::string RcName(std::uint16_t code)
{
    for (std::size_t i = 0; i < kRcNameCount; ++i)
        if (kRcNames[i].code == code)
            return kRcNames[i].name;
    // The largest uint16_t gives "unknown: 65535", which fits easily in 32 bytes.
    char buf[32];
    std::snprintf(buf, sizeof buf, "unknown: %d", code);
    return buf;
}

// Keeps codes 0 to 10 and 10014 to 10028 and maps any other code to KSD_RC_INV_RC_ERR. This
// includes codes that do have rows: 259 reduces to KSD_RC_INV_RC_ERR, while 10022 is returned as
// it is.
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

// Gives the placeholder text rather than an empty message when the code is not in the table.
const char* KsdRcMessage(std::uint16_t code)
{
    const KSDRcRow* row = FindKsd(code);
    return row != nullptr ? row->message : kUndefinedRc;
}
