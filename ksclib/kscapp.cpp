// Placeholder until this phase is written.
#include "kscapp.h"
#include "kscbase.h"

bool AppOpen(const char* path) { return {}; }
void AppClose(bool remove) {}
bool AppWritten() { return {}; }
void AppWrite(const char* programName) {}
