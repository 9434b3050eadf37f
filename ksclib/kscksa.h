// Compiled application (".ksa"): header, global routine table, sizes,
// the main source's digest, code and string table.  Its decoder is public
// (kscksafile.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ksclib/kscksafile.h"

constexpr int kRoutineNameMax = 18;

struct GlobalRoutine {
  bool used;
  char name[kRoutineNameMax + 1];
  int32_t codeAddress;
  int32_t memoryOffset;
  int32_t frameSize;
};
// Filled by the parser as each global sub is declared and completed.
extern GlobalRoutine g_globalRoutines[kGlobalRoutineCount];

bool KsaOpen(const char* path);     // false when it cannot be created
void KsaClose(bool remove);
void KsaReset();
// End of the main program: program name into the header (the token
// database header is filled at the same moment).
void KsaRecordHeader(const char* programName);
// After a successful compile: writes the file from the flushed scratch
// file, then the code listing (with /g) and the token database.
void KsaWrite();

// Everything the file is made of, for the writer below.
struct KsaLayout {
  const char* programName;
  int32_t article;
  const GlobalRoutine* routines;  // kGlobalRoutineCount entries
  uint32_t G, L, T, K;            // global and local memory, strings, code bytes
  uint8_t digest[16];
  const uint8_t* strings;         // T bytes
};
// Header length: 64 plus, for each entry name and each ordinary global
// routine, its name's length plus 3.
uint16_t KsaHeaderLength(const GlobalRoutine* routines);
// Writes the whole file; the code comes from `code`, positioned at word 16
// of the code table. False when the code cannot be read in full.
bool WriteKsaFile(FILE* out, const KsaLayout& layout, FILE* code);
