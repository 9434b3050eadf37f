// Diagnostics: the message table, report error and report warning, the
// last error record and the library's own output stream.
#include "kscdiag.h"

#include <cstdarg>
#include <cstring>


// ReportError checks this first, so once it is 2 a further error report prints nothing.
int g_resultCode;
// Every diagnostic fills this record, warnings included, so it holds whichever was reported last.
LastErrorRecord g_lastError;

namespace {

FILE* g_out;  // nullptr: the process's standard output
// Called by ReportError before the result line; null means no statistics are printed.
StatisticsPrinter g_statistics;

// Texts by message number; 91 is unused and every number outside 1..96
// has the empty text.
const char* const kMessages[97] = {
    "",
    "invalid character",
    "invalid special character encoding, < \\d255 expected",
    "string quote missing",
    "incorrect number",
    "max. string length 255 exceeded",
    "illegal operation",
    "type expected",
    "scalar type expected",
    "unmatched parenthesis",
    "'(' expected",  // 10
    "')' expected",
    "'*' expected",
    "integer constant expected",
    "constant expected",
    "identifier expected",
    "identifier or 'dim' expected",
    "label name expected",
    "subroutine name expected",
    "variable should be array",
    "wrong number of dimensions",  // 20
    "wrong number of parameters",
    "'byval' requires simple type",
    "variable should be structure",
    "field not found",
    "type mismatch",
    "logical expression expected",
    "integer expression expected",
    "numeric expression expected",
    "counter var must be local",
    "counter var must be integer",  // 30
    "integer variable expected",
    "variable expected",
    "assignment not allowed",
    "not beginning of a statement",
    "'string' expected",
    "'as' expected",
    "new line expected",
    "unexpected symbol",
    "'=' expected",
    "'then' expected",  // 40
    "'if' expected",
    "'end' expected",
    "'case' expected",
    "'select' expected",
    "'else' must be last",
    "name does not match",
    "misplaced declaration",
    "'program' expected",
    "':' expected",
    "'on error goto' or 'resume' expected",  // 50
    "two conditions given",
    "'loop' expected",
    "'to' expected",
    "'next' expected",
    "'exit' is not in a loop",
    "labels must be in a routine",
    "incorrect 'exit' type",
    "doubly declared identifier",
    "doubly defined label",
    "undefined label",  // 60
    "undefined identifier",
    "no string variables in main prg",
    "object table overflow",
    "feature not implemented",
    "identifier table overflow",
    "expression stack overflow",
    "code table overflow",
    "string table overflow",
    "too many global routines",
    "global routine name expected",  // 70
    "error in pre-definition",
    "compiler error",
    "actual string too long",
    "FileId expected",
    "Cannot be evaluated during compile time",
    "constant texts table overflow",
    "out of memory",
    "collision with global type name",
    "formal string reference parameter larger than actual",
    "global program/subroutine name is too long",  // 80
    "cannot open file",
    "cannot find file",
    "string constant too long",
    "include expected",
    "Second level include statement ignored",
    "invalid section entry",
    "'general' expected",
    "'appinfo' expected",
    "array variable or 'mid$' expected",
    "string variable expected",  // 90
    "",
    "invalid compiler option",
    "syntax error",
    "illegal recursive include",
    "line too long, ignoring extra characters",
    "redefinition of Err variable",  // 96
};

// Prints the diagnostic line in one piece and records it as the last one.
void Diagnose(const char* kind, int number) {
  // The position is taken from the scanner when the report is made, so it points at the token
  // being read at that moment.
  DiagPosition pos = CurrentDiagPosition();
  const char* file = pos.file ? pos.file : "";
  g_lastError.number = number;
  g_lastError.line = pos.line;
  // The column is narrowed to 16 bits to fit the record; snprintf cuts the file name to 255
  // characters and terminates it.
  g_lastError.column = static_cast<uint16_t>(pos.column);
  snprintf(g_lastError.file, sizeof g_lastError.file, "%s", file);
  // Formatting into one buffer lets a single fputs write the whole diagnostic, e.g. "a.kbs(12)(5):
  // error 25, type mismatch"; anything past 1023 characters is cut.
  char line[1024];
  snprintf(line, sizeof line, "%s(%d)(%d): %s %d, %s\n", file, static_cast<int>(pos.line),
           static_cast<int>(pos.column), kind, number, MessageText(number));
  fputs(line, KscOut());
}

}  // namespace

// The stream is looked up on every call, so KscSetOut affects all output after it.
FILE* KscOut() { return g_out ? g_out : stdout; }

void KscSetOut(FILE* stream) { g_out = stream; }

void KscPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(KscOut(), format, args);
  va_end(args);
}

const char* MessageText(int number) {
  // Numbers outside 1..96 never index the table; 91 lies inside the range and gives its empty
  // text.
  if (number < 1 || number > 96) return "";
  return kMessages[number];
}

void ReportError(int number) {
  // One error diagnostic per run: whatever is reported after the first
  // error would describe a state the compiler never reached.
  if (Failed()) return;
  // Flushing before and after keeps the report in order with anything already printed to the
  // stream and makes it visible at once.
  fflush(KscOut());
  // The printer is told whether compilation succeeded, with number 0 meaning success; after
  // numbers 81 and 92 it is not called.
  if (g_statistics && number != 81 && number != 92) g_statistics(number == 0);
  if (number == 0) {
    KscPrintf("No errors found\n");
  } else {
    // Setting 2 makes Failed() true, so this is the only error diagnostic of the run.
    g_resultCode = 2;
    Diagnose("error", number);
    KscPrintf("Terminated because of error\n");
  }
  fflush(KscOut());
}

void SetStatisticsPrinter(StatisticsPrinter printer) { g_statistics = printer; }

void ReportWarning(int number) {
  // Warnings neither check nor change the result code, so they are printed even after an error.
  Diagnose("warning", number);
  // The extra newline follows the diagnostic's own, which leaves one empty line.
  KscPrintf("\n");
}

void ResetDiagnostics() {
  g_resultCode = 0;
  g_lastError.number = 0;
  g_lastError.line = 0;
  g_lastError.column = 0;
  // Only the first byte of the file name is cleared; that alone empties the text.
  g_lastError.file[0] = '\0';
}
