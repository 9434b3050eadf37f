// Compiled application: written in one pass after a successful compile,
// from the flushed code table, the routine table and the string pool.
#include "kscksa.h"

#include <cstring>

#include "ksc_cxtb.h"
#include "kscconf.h"
#include "kscbase.h"
#include "kscdbg.h"
#include "kscdiag.h"
#include "kscfile.h"
#include "kscgen.h"
#include "kscscan.h"

// Slots are indexed by global number: 0 to 19 for ordinary global subs in declaration order, then
// Install, Init and Stop. KsaOpen and KsaReset zero it, and the parser fills it as each global sub
// completes.
GlobalRoutine g_globalRoutines[kGlobalRoutineCount];

namespace {

constexpr int kInstall = 20, kStop = 22;  // Install, Init and Stop take slots 20, 21 and 22
constexpr int kOrdinaryRoutines = 20;
// Each slot takes three big-endian 32-bit words in part B: code address, memory offset and frame
// size.
constexpr uint32_t kRoutineTableBytes = kGlobalRoutineCount * 12;  // 276
constexpr size_t kCopyBlock = 625;

OutputFile s_ksa;
char s_programName[kRoutineNameMax + 1];

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// Length byte and the characters, without terminator.
void PutShortName(std::vector<uint8_t>& out, const char* name) {
  // strnlen caps the length byte at kRoutineNameMax, so a longer name is written cut short rather
  // than overflowing the one-byte count.
  size_t n = strnlen(name, kRoutineNameMax);
  out.push_back(uint8_t(n));
  out.insert(out.end(), name, name + n);
}
// An unused entry slot still gets its length byte and number in the header, written as an empty
// name and number 0.
const char* EntryName(const GlobalRoutine& r) { return r.used ? r.name : ""; }

uint32_t GetBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// The 64 fixed bytes are 46 bytes of leading fields, the two-byte routine count and the four
// trailing 32-bit fields. With no routine used this gives 64 + 3·3 = 73, the minimum that
// DecodeKsa accepts. One ordinary routine named "Main" adds 4 + 3, giving 80.
uint16_t KsaHeaderLength(const GlobalRoutine* routines) {
  size_t h = 64;
  for (int i = 0; i < kGlobalRoutineCount; ++i) {
    bool entry = i >= kInstall;
    // The three entry slots always count, even when unused, because WriteKsaFile always writes
    // them; ordinary routines count only when used.
    if (entry || routines[i].used) h += strnlen(EntryName(routines[i]), kRoutineNameMax) + 3;
  }
  return uint16_t(h);
}

bool WriteKsaFile(FILE* out, const KsaLayout& l, FILE* code) {
  const GlobalRoutine* r = l.routines;
  // S is the image after the header: routine table, code bytes and strings. M is the memory the
  // routines need. The header stores both S + M and each value separately, and DecodeKsa
  // cross-checks them.
  uint32_t S = kRoutineTableBytes + l.K + l.T;
  uint32_t M = l.G + l.L;
  uint16_t H = KsaHeaderLength(r);

  std::vector<uint8_t> b;
  b.reserve(H + kRoutineTableBytes + 32);
  // Part A, little-endian.
  PutLe16(b, H);
  PutLe16(b, kKsaFormat);
  PutLe16(b, kRelease.major);
  PutLe16(b, kRelease.minor);
  PutLe16(b, kRelease.build);
  PutField(b, l.programName, 20);
  PutLe32(b, uint32_t(l.article));
  PutLe32(b, S + M);
  PutLe32(b, 0);
  PutLe32(b, S + M);
  for (int e = kInstall; e <= kStop; ++e) {
    PutShortName(b, EntryName(r[e]));
    PutLe16(b, r[e].used ? e : 0);
  }
  int ordinary = 0;
  // The count goes in front of the names so the reader knows how many entries to read; DecodeKsa
  // rejects more than 20.
  for (int i = 0; i < kOrdinaryRoutines; ++i) ordinary += r[i].used;
  PutLe16(b, ordinary);
  for (int i = 0; i < kOrdinaryRoutines; ++i) {
    if (!r[i].used) continue;
    PutShortName(b, r[i].name);
    PutLe16(b, i);
  }
  // These four fields take the last 16 bytes of the header, which is where DecodeKsa looks for
  // them at H - 16.
  PutLe32(b, 0);
  PutLe32(b, S);
  PutLe32(b, S);
  PutLe32(b, M);
  // Part B: routine table and sizes block, big-endian, then the digest.
  for (int i = 0; i < kGlobalRoutineCount; ++i) {
    // An unused slot is written as three zero words, so the table always has its fixed size.
    PutBe32(b, r[i].used ? r[i].codeAddress : 0);
    PutBe32(b, r[i].used ? r[i].memoryOffset : 0);
    PutBe32(b, r[i].used ? r[i].frameSize : 0);
  }
  PutBe32(b, l.G);
  PutBe32(b, l.L);
  PutBe32(b, l.T);
  PutBe32(b, l.K);
  // If SourceDigest gave nothing, the digest stays all zero, because KsaWrite zero-initialises the
  // layout.
  b.insert(b.end(), l.digest, l.digest + 16);
  if (fwrite(b.data(), 1, b.size(), out) != b.size()) return false;

  // The code from word 16; the sizes block and digest took words 0..15.
  size_t left = l.K > 32 ? l.K - 32 : 0;
  uint8_t block[kCopyBlock];
  while (left > 0) {
    size_t want = left < kCopyBlock ? left : kCopyBlock;
    // A short read from the scratch file ends the write with false. KsaWrite then reports error
    // 81.
    size_t got = fread(block, 1, want, code);
    if (got != want) return false;
    if (fwrite(block, 1, got, out) != got) return false;
    left -= got;
  }
  if (l.T && fwrite(l.strings, 1, l.T, out) != l.T) return false;
  static const uint8_t kEnd[2] = {0, 0};
  // The file ends with two zero bytes, which DecodeKsa requires.
  return fwrite(kEnd, 1, 2, out) == 2;
}

bool KsaOpen(const char* path) {
  // KsaReset wipes g_globalRoutines, so opening after the parser has filled the table would lose
  // it.
  KsaReset();
  return s_ksa.Open(path, "wb");
}

void KsaClose(bool remove) { s_ksa.Close(remove); }

void KsaReset() {
  memset(g_globalRoutines, 0, sizeof g_globalRoutines);
  s_programName[0] = 0;
}

void KsaRecordHeader(const char* programName) {
  if (Failed()) return;
  if (!programName) programName = "";
  // A name longer than kRoutineNameMax gets error 80 and leaves s_programName empty.
  if (strlen(programName) > size_t(kRoutineNameMax)) {
    ReportError(80);
    return;
  }
  snprintf(s_programName, sizeof s_programName, "%s", programName);
  FillTokenHeader(programName);
}

void KsaWrite() {
  FILE* scratch = GenScratch();
  if (Failed() || !s_ksa.stream || !scratch) return;
  // A negative flushed count marks an overflowed code table, so no file is written from it.
  if (FlushedWords() < 0) {
    ReportError(67);
    return;
  }
  KsaLayout l{};
  l.programName = s_programName;
  l.article = g_options.article;
  l.routines = g_globalRoutines;
  l.G = uint32_t(g_codeSizes.globalMem);
  l.L = uint32_t(g_codeSizes.localMem);
  l.T = uint32_t(g_codeSizes.stringTable);
  l.K = uint32_t(g_codeSizes.codeBytes);
  l.strings = reinterpret_cast<const uint8_t*>(PoolData());
  // T is clamped to the pool's real size; without pool data no strings are written.
  if (l.T > PoolSize() || !l.strings) l.T = l.strings ? PoolSize() : 0;
  const uint8_t* digest = SourceDigest();
  if (digest) memcpy(l.digest, digest, 16);

  // The fflush makes sure the generator's buffered appends are in the file before reading. The
  // seek to byte 32 (word 16) is the position WriteKsaFile expects.
  bool copied = fflush(scratch) == 0 && fseek(scratch, 32, SEEK_SET) == 0 &&
                WriteKsaFile(s_ksa.stream, l, scratch);
  // Finish runs even after a failed copy, so the output is closed either way.
  if (!s_ksa.Finish()) return;
  if (!copied) {
    KscPrintf("codetab.tmp\n");
    ReportError(81);
    return;
  }
  if (g_options.debugInfo && DbgActive()) {
    char hex[33];
    // Each snprintf writes two hex digits and a terminator, which the next pass overwrites,
    // leaving 32 digits. Without a digest, the digits are all zero.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest ? digest[i] : 0);
    DbgPatchDigest(hex);
    // The code listing reads the scratch file from its start, not from where the copy stopped.
    rewind(scratch);
    DbgCodeListing(scratch);
    if (Failed()) return;
  }
  if (DbgActive() && !DbgFinish()) return;
  WriteTokenDatabase();
}

bool DecodeKsa(const uint8_t* d, size_t size, KsaFile* f, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  // 73 bytes is the header with three empty entry slots and no ordinary routines.
  if (size < 73) return fail("shorter than the smallest header");
  f->headerLength = uint16_t(GetLe(d, 2));
  f->format = uint16_t(GetLe(d + 2, 2));
  f->major = uint16_t(GetLe(d + 4, 2));
  f->minor = uint16_t(GetLe(d + 6, 2));
  f->build = uint16_t(GetLe(d + 8, 2));
  size_t H = f->headerLength;
  if (H < 73 || H > size) return fail("header length out of range");
  f->programName = GetField(d + 10, 20);
  f->article = int32_t(GetLe(d + 30, 4));
  f->sizeAndMem1 = GetLe(d + 34, 4);
  f->zero1 = GetLe(d + 38, 4);
  f->sizeAndMem2 = GetLe(d + 42, 4);
  size_t pos = 46;
  // The names area ends where the four trailing 32-bit fields begin.
  size_t namesEnd = H - 16;
  auto readEntry = [&](KsaEntry* e) {
    if (pos >= namesEnd) return false;
    size_t len = d[pos];
    // An entry needs its length byte, its name and a two-byte number inside the names area;
    // anything longer fails.
    if (pos + 1 + len + 2 > namesEnd) return false;
    e->name.assign(reinterpret_cast<const char*>(d + pos + 1), len);
    e->number = int(GetLe(d + pos + 1 + len, 2));
    pos += 1 + len + 2;
    return true;
  };
  if (!readEntry(&f->install) || !readEntry(&f->init) || !readEntry(&f->stop))
    return fail("entry names run past the header");
  if (pos + 2 > namesEnd) return fail("routine count runs past the header");
  size_t count = GetLe(d + pos, 2);
  pos += 2;
  if (count > 20) return fail("more than 20 global routines");
  f->routines.clear();
  for (size_t i = 0; i < count; ++i) {
    KsaEntry e;
    if (!readEntry(&e)) return fail("routine names run past the header");
    f->routines.push_back(e);
  }
  // The names must fill the area exactly, so that the stated header length agrees with the entries
  // actually read.
  if (pos != namesEnd) return fail("header length does not match its names");
  f->zero2 = GetLe(d + H - 16, 4);
  f->size1 = GetLe(d + H - 12, 4);
  f->size2 = GetLe(d + H - 8, 4);
  f->mem = GetLe(d + H - 4, 4);
  if (size < H + kRoutineTableBytes + 32) return fail("routine table or sizes cut short");
  const uint8_t* p = d + H;
  for (int i = 0; i < kGlobalRoutineCount; ++i, p += 12) {
    f->table[i].codeAddress = GetBe32(p);
    f->table[i].memoryOffset = GetBe32(p + 4);
    f->table[i].frameSize = GetBe32(p + 8);
  }
  f->G = GetBe32(p);
  f->L = GetBe32(p + 4);
  f->T = GetBe32(p + 8);
  f->K = GetBe32(p + 12);
  memcpy(f->digest, p + 16, 16);
  // Code is made of two-byte words, and words 0 to 15 are never stored, so K must be even and at
  // least 32.
  if (f->K < 32 || f->K % 2 != 0) return fail("code size is not an even count from word 16");
  uint64_t S = uint64_t(kRoutineTableBytes) + f->K + f->T;
  // The file must be exactly the header, the image and the two closing bytes. For example, with H
  // = 73, K = 32 and T = 0, the size is 73 + 308 + 2 = 383.
  if (uint64_t(H) + S + 2 != size) return fail("sizes do not match the file length");
  if (f->size1 != S || f->size2 != S) return fail("image size fields disagree");
  uint64_t M = uint64_t(f->G) + f->L;
  if (f->mem != M || f->sizeAndMem1 != S + M || f->sizeAndMem2 != S + M)
    return fail("memory size fields disagree");
  const uint8_t* code = d + H + kRoutineTableBytes;
  // Thirty-two zero bytes go in front, so byte 2·n of f->code is word n of the code table.
  f->code.assign(32, 0);
  f->code.insert(f->code.end(), code + 32, code + f->K);
  f->strings.assign(code + f->K, code + f->K + f->T);
  if (d[size - 2] != 0 || d[size - 1] != 0) return fail("missing the two closing zero bytes");
  return true;
}
