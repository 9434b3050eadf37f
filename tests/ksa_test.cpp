// Compiled application: byte layouts worked out by hand, and the decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "kscksa.h"
#include "outputs_testutil.h"

using namespace outtest;

namespace {

// MD5 of the empty input, as the digest of an empty main source would be.
const Bytes kEmptyDigest = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                            0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

// Collects routines, the code that follows the 32 bytes of words 0 to 15, and the string table,
// then has WriteKsaFile turn them into file bytes that the tests compare byte by byte.
struct Fixture {
  GlobalRoutine routines[kGlobalRoutineCount] = {};
  Bytes code;     // words 16 and up, big-endian
  Bytes strings;  // the string table

  // Fills table slot `number`; snprintf cuts a name that is too long for the name field and always
  // ends it with a NUL.
  void Add(int number, const char* name, int32_t address, int32_t offset, int32_t frame) {
    GlobalRoutine& r = routines[number];
    r.used = true;
    snprintf(r.name, sizeof r.name, "%s", name);
    r.codeAddress = address;
    r.memoryOffset = offset;
    r.frameSize = frame;
  }

  // The code is written to a scratch file and rewound so the writer reads it from the start; after
  // writing, ftell on the output file gives its size, and the whole file is then read back.
  Bytes Write(const char* program, uint32_t G, uint32_t L, int32_t article = 0) {
    KsaLayout l{};
    l.programName = program;
    l.article = article;
    l.routines = routines;
    l.G = G;
    l.L = L;
    l.T = uint32_t(strings.size());
    // K counts bytes from word 0, and the 32 bytes of G, L, T, K and the digest come before the
    // code, so one 2-byte instruction gives K = 34.
    l.K = uint32_t(32 + code.size());
    memcpy(l.digest, kEmptyDigest.data(), 16);
    l.strings = strings.data();
    FILE* scratch = tmpfile();
    fwrite(code.data(), 1, code.size(), scratch);
    rewind(scratch);
    FILE* out = tmpfile();
    EXPECT_TRUE(WriteKsaFile(out, l, scratch));
    fclose(scratch);
    long size = ftell(out);
    rewind(out);
    Bytes bytes(size);
    EXPECT_EQ(fread(bytes.data(), 1, size, out), size_t(size));
    fclose(out);
    return bytes;
  }
};

// The NUL is appended to a std::string, which keeps it, so the token is 5 bytes and T is 5.
const Bytes kToken0 = Text(std::string("\fX1\f") + '\0');

}  // namespace

// No global routines: H = 64 + 3 * 3 = 73; one CRetJmp at 16, so K = 34.
TEST(KsaFile, ProgramWithoutRoutines) {
  Fixture f;
  f.code = Be16(0x0B00);
  f.strings = kToken0;
  Bytes got = f.Write("Empty", 4, 0);
  // S is the 276-byte routine table plus K = 34 plus the 5-byte string table; M is G + L = 4 + 0.
  const uint32_t S = 276 + 34 + 5, M = 4;
  Bytes want = Cat({Le16(73), Le16(103), Le16(2), Le16(13), Le16(2), Field("Empty", 20),
                    Le32(0), Le32(S + M), Le32(0), Le32(S + M),
                    Byte(0), Le16(0), Byte(0), Le16(0), Byte(0), Le16(0),  // Install, Init, Stop
                    Le16(0),                                               // no ordinary routines
                    Le32(0), Le32(S), Le32(S), Le32(M),
                    Zeros(276),                                            // routine table
                    Be32(4), Be32(0), Be32(5), Be32(34), kEmptyDigest,
                    Be16(0x0B00), kToken0, Zeros(2)});
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 73u + S + 2);
}

// "Install" and one ordinary sub "Measure": H = 64 + (7+3) + 3 + 3 + (7+3) = 90.
TEST(KsaFile, InstallAndOneGlobalSub) {
  Fixture f;
  f.Add(20, "Install", 16, 0, 18);
  f.Add(0, "Measure", 18, 18, 26);
  f.code = Cat({Be16(0x0B00), Be16(0x0B00), Be16(0x0B00)});
  Bytes got = f.Write("Survey", 8, 44, 4711);
  // With no string table, S = 276 + 38, where K = 32 + 3 * 2; M = 8 + 44 = 52.
  const uint32_t S = 276 + 38 + 0, M = 52;
  // Each 12-byte entry holds address, memory offset and frame size as big-endian words at 12 times
  // the routine number: Measure (0) comes first, and Install (20) follows 19 empty entries.
  Bytes table = Cat({Be32(18), Be32(18), Be32(26), Zeros(19 * 12),
                     Be32(16), Be32(0), Be32(18), Zeros(2 * 12)});
  // Install takes its own slot with its number, and Measure is counted in the ordinary list under
  // number 0.
  Bytes want = Cat({Le16(90), Le16(103), Le16(2), Le16(13), Le16(2), Field("Survey", 20),
                    Le32(4711), Le32(S + M), Le32(0), Le32(S + M),
                    Byte(7), Text("Install"), Le16(20), Byte(0), Le16(0), Byte(0), Le16(0),
                    Le16(1), Byte(7), Text("Measure"), Le16(0),
                    Le32(0), Le32(S), Le32(S), Le32(M),
                    table, Be32(8), Be32(44), Be32(0), Be32(38), kEmptyDigest,
                    Be16(0x0B00), Be16(0x0B00), Be16(0x0B00), Zeros(2)});
  EXPECT_EQ(got, want);
}

TEST(KsaFile, HeaderLengthCountsEveryName) {
  Fixture f;
  // With no routines, the three empty name slots still take 3 bytes each: 64 + 9 = 73.
  EXPECT_EQ(KsaHeaderLength(f.routines), 73);
  f.Add(21, "Init", 16, 0, 18);
  f.Add(22, "Stop", 16, 0, 18);
  f.Add(3, "A", 16, 0, 18);
  f.Add(19, "ABCDEFGHIJKLMNOPQR", 16, 0, 18);  // 18 characters, the longest name
  EXPECT_EQ(KsaHeaderLength(f.routines), 64 + 3 + (4 + 3) + (4 + 3) + (1 + 3) + (18 + 3));
}

TEST(KsaFile, DecoderReadsBackWhatWasWritten) {
  Fixture f;
  f.Add(20, "Install", 16, 0, 18);
  f.Add(0, "Measure", 18, 18, 26);
  f.Add(5, "Stake", 20, 44, 30);
  f.code = Cat({Be16(0x0B00), Be16(0x0B00), Be16(0x0B00)});
  f.strings = kToken0;
  Bytes bytes = f.Write("Survey", 8, 74, 12);
  KsaFile k;
  std::string why;
  ASSERT_TRUE(DecodeKsa(bytes.data(), bytes.size(), &k, &why)) << why;
  // The 64 fixed bytes, plus 10 for Install, 3 each for the empty Init and Stop, 7 + 3 for Measure
  // and 5 + 3 for Stake.
  EXPECT_EQ(k.headerLength, 64 + 10 + 3 + 3 + 10 + 8);
  EXPECT_EQ(k.format, 103);
  EXPECT_EQ(k.programName, "Survey");
  EXPECT_EQ(k.article, 12);
  EXPECT_EQ(k.install.name, "Install");
  EXPECT_EQ(k.install.number, 20);
  EXPECT_EQ(k.init.name, "");
  EXPECT_EQ(k.init.number, 0);
  ASSERT_EQ(k.routines.size(), 2u);
  EXPECT_EQ(k.routines[1].name, "Stake");
  EXPECT_EQ(k.routines[1].number, 5);
  EXPECT_EQ(k.table[5].codeAddress, 20u);
  EXPECT_EQ(k.table[5].memoryOffset, 44u);
  EXPECT_EQ(k.table[20].frameSize, 18u);
  EXPECT_EQ(k.G, 8u);
  EXPECT_EQ(k.L, 74u);
  EXPECT_EQ(k.T, 5u);
  EXPECT_EQ(k.K, 38u);
  EXPECT_EQ(Bytes(k.digest, k.digest + 16), kEmptyDigest);
  // The decoded code starts at word 0, so byte 32 is the first byte of word 16.
  ASSERT_EQ(k.code.size(), 38u);
  EXPECT_EQ(k.code[32], 0x0B);  // word 16
  EXPECT_EQ(k.strings, kToken0);
}

// Bad input never crashes the decoder: every cut and a few damaged fields
// are refused with a reason.
TEST(KsaFile, DecoderRefusesDamagedFiles) {
  Fixture f;
  f.Add(20, "Install", 16, 0, 18);
  f.code = Be16(0x0B00);
  f.strings = kToken0;
  Bytes good = f.Write("P", 4, 18);
  KsaFile k;
  std::string why;
  ASSERT_TRUE(DecodeKsa(good.data(), good.size(), &k, &why)) << why;
  // Every proper prefix, down to the empty one, must be refused.
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + n);
    EXPECT_FALSE(DecodeKsa(cut.data(), cut.size(), &k, &why)) << n;
  }
  struct Damage { size_t offset; uint8_t value; };
  // 0 is the header length's low byte; 46 is Install's name length; 46 + 10 + 6 reaches the count
  // of ordinary routines; the last skips the header (good[0], 80 here) and the table to reach K's
  // low byte, turning 34 into 31.
  for (Damage d : {Damage{0, 0xFF}, Damage{0, 10}, Damage{46, 200}, Damage{46 + 10 + 6, 30},
                   Damage{size_t(good[0]) + 276 + 15, 31}}) {
    Bytes bad = good;
    bad[d.offset] = d.value;
    EXPECT_FALSE(DecodeKsa(bad.data(), bad.size(), &k, &why)) << d.offset;
  }
}
