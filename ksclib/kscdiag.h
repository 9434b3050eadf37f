// Diagnostics: the one way in which the compiler reports errors and
// warnings, the message table, the last error record and the library's
// own output stream.
#pragma once
#include <cstdint>
#include <cstdio>

// Result code of the run: 0, or 2 once an error has been reported. Every
// caller checks it after each call into the compiler and returns at once
// when it is 2, so one run prints exactly one error diagnostic.
extern int g_resultCode;
inline bool Failed() { return g_resultCode == 2; }

struct LastErrorRecord {
  int32_t number;
  int32_t line;
  uint16_t column;
  char file[256];  // always terminated
};
extern LastErrorRecord g_lastError;

// The library's standard output (the process's stdout unless re-pointed).
FILE* KscOut();
void KscSetOut(FILE* stream);  // nullptr: the process's stdout
void KscPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text of message 1..96; the empty text for any other number. Number 5
// has its maximum string length (255) filled in.
const char* MessageText(int number);

// The statistics of the run, printed at its end by the error report; the
// driver sets it when they were asked for (nullptr: none).
using StatisticsPrinter = void (*)(bool compiledWithoutError);
void SetStatisticsPrinter(StatisticsPrinter printer);

// Error: sets the result code to 2, prints the statistics when asked for
// (not after 81 or 92), the diagnostic line and "Terminated because of
// error". Number 0 prints only "No errors found". Returns normally.
void ReportError(int number);
// Warning: the diagnostic line and one empty line; compilation goes on.
void ReportWarning(int number);

// Start of a run: result code 0, last error record cleared.
void ResetDiagnostics();

// Where a diagnostic points. The driver sets the main source name before
// the source is opened; the scanner supplies the rest while it reads.
struct DiagPosition {
  const char* file;  // include path while in an include, else the source name
  int32_t line;
  int32_t column;  // 1-based column of the current token
};
DiagPosition CurrentDiagPosition();  // implemented by the scanner
