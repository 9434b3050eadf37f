// Placeholder until this phase is written.
#include "kscksa.h"
#include "kscbase.h"

bool KsaOpen(const char* path) { return {}; }
void KsaClose(bool remove) {}
void KsaReset() {}
void KsaRecordHeader(const char* programName) {}
void KsaWrite() {}
bool DecodeKsa(const uint8_t* data, size_t size, KsaFile* out, std::string* error) { return {}; }
GlobalRoutine g_globalRoutines[kGlobalRoutineCount];
