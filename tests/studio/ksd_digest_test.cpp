// The digests that the compiler writes into a program's symbol file are
// any 32 lowercase hexadecimal digits: every one of them reads back,
// including those whose first characters look like the start of a number.
#include <gtest/gtest.h>

#include <string>

#include "debugger/KSDC_SymbInfo.h"
#include "symb_test_util.h"

TEST(SymbolFileDigests, EveryHexadecimalDigestReadsBack) {
  const char* digests[] = {
      "59b68d377e6c70d390b1670db7f0e227",  // digits, then a letter
      "3eb9bacd8d42fb17e9b54f20665921f6",  // a digit, "e", a letter
      "1e5a0000000000000000000000000000",  // a digit, "e", a digit
      "7e00000000000000000000000000000e",
      "12345678901234567890123456789012",  // digits only
      "00000000000000000000000000000000",  // no digest available
      "e3b0c44298fc1c149afbf4c8996fb924",  // a letter first
  };
  for (const char* digest : digests) {
    SCOPED_TRACE(digest);
    ScratchDir dir;
    WriteFile("p.ksd", std::string(".stabs \"|p.kss|\", ST_SFILE, 0, 0\n"
                                   ".stabs \"ksc:Z<02.13.02-Mon Sep  6 10:15:00 2004>\", ST_DBGI, 0, 0\n"
                                   ".stabs \"P:P") + digest + "\", ST_PROG, 0, 16\n"
                                   "\n'>>>>>>>>>>>>\n"
                                   ".stabs \"|d.ksi|\", ST_BINCL, 0, 0\n"
                                   ".stabs \"|d.ksi|:p" + digest + "\", ST_EINCL, 0, 0\n"
                                   "'<<<<<<<<<<<<\n");
    KSDC_SymbolModel model;
    ASSERT_EQ(BBOX_ParseSymbolFile(model, "p.ksd", nullptr), KSDC_PARSE_OK) << model.lastError;
    EXPECT_EQ(model.ProgramDigest(), digest);
  }
}

// A compiler started under a name with digits before letters ("2ksc",
// "ksc-2dev") writes that name into the version record; it reads back too.
TEST(SymbolFileDigests, CompilerNamesWithDigitsBeforeLetters) {
  for (const char* name : {"2ksc", "ksc-2dev", "ksc2", "ksc-1e5"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    WriteFile("p.ksd", std::string(".stabs \"") + name +
                           ":Z<02.13.02-Mon Sep  6 10:15:00 2004>\", ST_DBGI, 0, 0\n"
                           ".stabs \"P:P3eb9bacd8d42fb17e9b54f20665921f6\", ST_PROG, 0, 16\n");
    KSDC_SymbolModel model;
    ASSERT_EQ(BBOX_ParseSymbolFile(model, "p.ksd", nullptr), KSDC_PARSE_OK) << model.lastError;
    EXPECT_EQ(model.ProgramHeaderName(), name);
  }
}
