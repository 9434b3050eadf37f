// The reference rows of the serial communication routines (Send, Receive,
// COM_). The simulated instrument's serial port is what ksrun and orvsim
// are given: --com pty (a pseudo-terminal whose far end they name on
// standard error) or --com-in/--com-out (a file read, a file written).
// Time-outs are in seconds.
#include "ksclib/kscroutinedoc.h"

namespace {

// Each row holds, in order, the routine's name, a one-line summary, its parameters as "name:
// meaning" lines joined by "\n", its result or error codes as "CODE: cause" lines, and what the
// simulator does. A code followed by "(raised as a run-time error)" is raised rather than handed
// back. COM_ExecCmd's codes lack that suffix because they come back in its ReturnCode. The rows
// depend on each other: Send, Receive and COM_ExecCmd given a time-out of 0 use COM_SetTimeOut's,
// which is 5 seconds at the start, so Receive with 0 and 300 waits 5 seconds and takes at most 255
// characters.
constexpr RoutineDocRow kRows[] = {
    {"Send", "Sends a text on the serial port",
     "sData: the text (at most 255 characters)\n"
     "lAppendCrLf: True to end it with carriage return and line feed",
     "RC_COM_PORT_NOT_OPEN: the instrument has no serial port (raised as a run-time error)\n"
     "RC_COM_TIMED_OUT: the port took nothing within the time-out of COM_SetTimeOut (raised as a run-time error)\n"
     "RC_COM_CANT_SEND: the port refused the text, or it only reads (raised as a run-time error)",
     "Writes the bytes to the pseudo-terminal or the output file."},
    {"Receive", "Receives a line from the serial port",
     "iTimeOut: the longest wait (seconds; 0 the time-out of COM_SetTimeOut)\n"
     "iMaxLength: the most characters taken (1 to 255; any other value 255)\n"
     "sData: receives the line without its line feed (nor a carriage return before it), or iMaxLength characters\n"
     "iLength: receives the number of characters in sData",
     "RC_COM_PORT_NOT_OPEN: the instrument has no serial port (raised as a run-time error)\n"
     "RC_COM_TIMED_OUT: no line end and too few characters came within the time-out; sData and iLength hold what "
     "came (raised as a run-time error)\n"
     "RC_IVPARAM: a negative time-out (raised as a run-time error)",
     "Reads from the pseudo-terminal, waiting at most the time-out, or from the input file, whose end is a time-out "
     "at once."},
    {"COM_SetTimeOut", "Sets the serial port's time-out and retries",
     "iTimeOut: the time-out of Send, Receive and COM_ExecCmd when they are given 0 (seconds; 0 does not wait; "
     "COM_DEFAULT_TIMEOUT, 5, at the start)\n"
     "iRetries: how often COM_ExecCmd sends its request again when no reply comes (0 at the start; at most 100)",
     "RC_IVPARAM: a negative value (raised as a run-time error)",
     "Keeps both for the routines above."},
    {"COM_ExecCmd", "Sends a request and waits for its reply",
     "sRequest: the request, sent with carriage return and line feed\n"
     "iTimeOut: the longest wait for the reply (seconds; 0 the time-out of COM_SetTimeOut)\n"
     "sReply: receives the reply line (without its line end)\n"
     "ReturnCode: the result",
     "RC_OK: a reply came\n"
     "RC_COM_TIMED_OUT: no reply came, after every retry\n"
     "RC_COM_PORT_NOT_OPEN: the instrument has no serial port\n"
     "RC_COM_CANT_SEND: the request could not be sent\n"
     "RC_IVPARAM: a negative time-out",
     "Forgets what came before the request (not from an input file, which holds the exchange in order), sends it "
     "and reads one line, as often as COM_SetTimeOut's retries allow."},
};

}  // namespace

// Hands out a read-only view of the rows in the order written: Send, Receive, COM_SetTimeOut,
// COM_ExecCmd. The array has static storage in this file's unnamed namespace, so the span stays
// valid for the whole run and callers have nothing to free. Its length, four, is deduced from the
// initializer, so a row added to kRows shows up here with no other change.
std::span<const RoutineDocRow> CommunicationRoutineDocs() { return kRows; }
