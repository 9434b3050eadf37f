// Return codes of the link and of the debugger, for everything that speaks
// them: the link, the debugger, the interpreter and the simulator.  Nothing
// here needs a window system.
//
// RC_ (0 to 25) and BAS_ (from 9984) codes travel on the link; traces print
// them by name.  Every debugger operation returns a KSD_RC_ code: a code that
// comes from the link is reduced to that set first (0-10 and 10014-10028
// stay, everything else becomes KSD_RC_INV_RC_ERR).
#pragma once

#include <cstdint>
#include <string>

// The codes that travel on the link and their trace names, one row per
// code: the interpreter, the simulator and the link all read this list.
#define KS_LINK_RETURN_CODES(X) \
    X(RC_OK, 0) \
    X(RC_UNDEFINED, 1) \
    X(RC_IVPARAM, 2) \
    X(RC_IVRESULT, 3) \
    X(RC_FATAL, 4) \
    X(RC_NOT_IMPL, 5) \
    X(RC_TIME_OUT, 6) \
    X(RC_SET_INCOMPL, 7) \
    X(RC_ABORT, 8) \
    X(RC_NOMEMORY, 9) \
    X(RC_NOTINIT, 10) \
    X(RC_SHUT_DOWN, 12) \
    X(RC_SYSBUSY, 13) \
    X(RC_HWFAILURE, 14) \
    X(RC_ABORT_APPL, 15) \
    X(RC_LOW_POWER, 16) \
    X(RC_IVVERSION, 17) \
    X(RC_BATT_EMPTY, 18) \
    X(RC_NO_EVENT, 20) \
    X(RC_OUT_OF_TEMP, 21) \
    X(RC_INSTRUMENT_TILT, 22) \
    X(RC_COM_SETTING, 23) \
    X(RC_NO_ACTION, 24) \
    X(RC_SLEEP_MODE, 25) \
    X(BAS_ILL_OPCODE, 9984) \
    X(BAS_DIV_BY_ZERO, 9985) \
    X(BAS_STACK_UNDERFLOW, 9986) \
    X(BAS_STACK_OVERFLOW, 9987) \
    X(BAS_NO_DLG_EXIST, 9988) \
    X(BAS_DLG_ALREADY_EXIST, 9989) \
    X(BAS_INSTALL_ERR, 9990) \
    X(BAS_FIL_INV_MODE, 9995) \
    X(BAS_FIL_TABLE_FULL, 9996) \
    X(BAS_FIL_ILL_NAME, 9997) \
    X(BAS_FIL_ILL_POS, 9998) \
    X(BAS_FIL_ILL_OPER, 9999) \
    X(BAS_MENU_ID_INVALID, 10000) \
    X(BAS_MENU_TABLE_FULL, 10001) \
    X(BAS_COM_ERR, 10014) \
    X(BAS_COM_NOCONN_ERR, 10015) \
    X(BAS_COM_RCV_ERR, 10016) \
    X(BAS_COM_SEND_ERR, 10017) \
    X(BAS_COM_FORMAT_ERR, 10018) \
    X(BAS_COM_CHKSUM_ERR, 10019) \
    X(BAS_COM_TIME_OUT_ERR, 10020) \
    X(BAS_COM_BUF_OVERRUN_ERR, 10021) \
    X(BAS_KSDS_INV_OPER_ERR, 10025) \
    X(BAS_RESTART_EVT, 10184) \
    X(BAS_LDR_MEM, 10190) \
    X(BAS_LDR_ERR, 10191) \
    X(BAS_END_RC, 10192)

enum : std::uint16_t {
#define KS_RC_ENUMERATOR(name, code) name = code,
    KS_LINK_RETURN_CODES(KS_RC_ENUMERATOR)
#undef KS_RC_ENUMERATOR
    // SCL gives 10022 under the debugger's name; traces know no name for it.
    KSD_BAS_COM_TRANSID_ERR = 10022,
};

enum : std::uint16_t {
    KSD_RC_OK = 0,
    KSD_RC_UNDEFINED = 1,
    KSD_RC_IVPARAM = 2,
    KSD_RC_IVRESULT = 3,
    KSD_RC_FATAL = 4,
    KSD_RC_NOT_IMPL = 5,
    KSD_RC_TIME_OUT = 6,
    KSD_RC_SET_INCOMPL = 7,
    KSD_RC_ABORT = 8,
    KSD_RC_NOMEMORY = 9,
    KSD_RC_NOTINIT = 10,
    KSD_RC_INV_RC_ERR = 256,
    KSD_RC_KSI_NOT_LOADED_ERR = 257,
    KSD_RC_KSA_NOT_LOADED_ERR = 258,
    KSD_RC_SIGNATURE_ERR = 259,
    KSD_RC_APP_INV_VERS_ERR = 260,
    KSD_RC_INCFILE_NOT_FOUND = 261,
    KSD_RC_IVTYPEHANDLE = 262,
    KSD_RC_IVUID = 263,
    KSD_RC_IVPC = 264,
    KSD_RC_IVIDENT = 265,
    KSD_RC_DMO_ERR = 266,
    KSD_RC_IVHPIDX = 267,
    KSD_RC_NOCONST = 268,
    KSD_RC_IVPOS = 269,
    KSD_RC_NOVAR = 270,
    KSD_RC_IVARRDIM = 271,
    KSD_RC_IVSTRUCTCOMP = 272,
    KSD_RC_WVEXISTS = 273,
    KSD_RC_DMO_IVSIZE = 274,
    KSD_RC_INV_EP = 275,
    KSD_RC_FILE_NOT_FOUND = 276,
    KSD_RC_SYS_FILE_NOT_FOUND = 277,
    KSD_RC_KSD_FILE_NOT_FOUND = 278,
    KSD_RC_PARSE_ERR = 279,
    KSD_RC_SEC_TIME_OUT_ERR = 280,
    // Ours: the simulator is connected to another environment.
    KSD_RC_SIM_IN_USE = 281,
    KSD_BAS_COM_ERR = 10014,
    KSD_BAS_COM_NOCONN_ERR = 10015,
    KSD_BAS_COM_RCV_ERR = 10016,
    KSD_BAS_COM_SEND_ERR = 10017,
    KSD_BAS_COM_FORMAT_ERR = 10018,
    KSD_BAS_COM_CHKSUM_ERR = 10019,
    KSD_BAS_COM_TIME_OUT_ERR = 10020,
    KSD_BAS_COM_BUF_OVERRUN_ERR = 10021,
    // 10022 is KSD_BAS_COM_TRANSID_ERR above: SCL gives it under that name.
    KSD_BAS_KSD_LOAD_ERR = 10023,
    KSD_BAS_KSD_IVADDR_ERR = 10024,
    KSD_BAS_KSDS_INV_OPER_ERR = 10025,
    KSD_BAS_KSDS_NO_SESSION_ERR = 10026,
    KSD_BAS_KSDC_RCV_LOCK_ERR = 10027,
    KSD_BAS_KSDS_TABLE_FULL_ERR = 10028,
};

struct KSRcName {
    std::uint16_t code;
    const char* name;
};
struct KSDRcRow {
    std::uint16_t code;
    const char* name;
    const char* message;
};

// The trace names of the link's codes, one row per code.
extern const KSRcName kRcNames[];
extern const std::size_t kRcNameCount;
// The debugger's codes with their names and messages, one row per code.
extern const KSDRcRow kKsdRcTable[];
extern const std::size_t kKsdRcCount;

// The trace name of a link code, "unknown: N" for a code without one.
std::string RcName(std::uint16_t code);
// The trace name of a link code, nullptr for a code without one.
const char* FindRcName(std::int32_t code);

// A link code reduced to the debugger's set.
std::uint16_t KsdReduce(std::uint16_t code);
// Name and message of a debugger code; "---UNDEFINED RC---" for both when
// the code has none.
const char* KsdRcName(std::uint16_t code);
const char* KsdRcMessage(std::uint16_t code);

// A run-time error or return code as the interpreter reports it: its name
// ("BAS_DIV_BY_ZERO"; 10024 is "BAS_KSD_IVADDR_ERR") and its one-line
// message ("Division by zero."); empty texts for a code without them.
std::string KSRunTimeErrorName(std::int32_t code);
std::string KSRunTimeErrorMessage(std::int32_t code);
