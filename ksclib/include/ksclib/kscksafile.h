// The compiled application (".ksa") as the compiler's users read it back:
// its layout and its decoder.  The writer and its globals stay inside the
// compiler library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kGlobalRoutineCount = 23;  // 0..19 ordinary, 20 Install, 21 Init, 22 Stop
constexpr int kKsaFormat = 103;

// The compiled application as its decoder reads it.
struct KsaEntry { std::string name; int number; };
struct KsaFile {
  uint16_t headerLength, format, major, minor, build;
  std::string programName;
  int32_t article;
  uint32_t sizeAndMem1, zero1, sizeAndMem2;
  KsaEntry install, init, stop;
  std::vector<KsaEntry> routines;
  uint32_t zero2, size1, size2, mem;
  struct Routine { uint32_t codeAddress, memoryOffset, frameSize; } table[kGlobalRoutineCount];
  uint32_t G, L, T, K;
  uint8_t digest[16];
  std::vector<uint8_t> code;      // words 0..K/2-1, the first 32 bytes zero
  std::vector<uint8_t> strings;   // T bytes
};
// Returns false with a reason when the bytes are not a well-formed file.
bool DecodeKsa(const uint8_t* data, size_t size, KsaFile* out, std::string* error);
