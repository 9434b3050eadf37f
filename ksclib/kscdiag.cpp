// Placeholder until this phase is written.
#include "kscdiag.h"
#include "kscbase.h"

FILE* KscOut() { return {}; }
void KscSetOut(FILE* stream) {}
void KscPrintf(const char*, ...) {}
const char* MessageText(int number) { return {}; }
void ReportError(int number) {}
void ReportWarning(int number) {}
void ResetDiagnostics() {}
DiagPosition CurrentDiagPosition() { return {}; }
int g_resultCode;
LastErrorRecord g_lastError;
