// Diagnostics: the message table and the form of the diagnostic lines.
#include <gtest/gtest.h>

#include <string>

#include "kscdiag.h"
#include "support/kscrun.h"

namespace {

// Checks the diagnostic message table and the text the reporting functions print. A fixture
// redirects the printed output to a temporary file and resets the diagnostic state before and
// after each test. Once an error has been reported, later reports print nothing and leave
// g_lastError unchanged, while warnings neither fail the run nor stop it. Only numbers 1 to 96
// except 91 have text; every other number yields an empty string.
TEST(Diagnostics, MessageTable) {
  EXPECT_STREQ(MessageText(1), "invalid character");
  EXPECT_STREQ(MessageText(2), "invalid special character encoding, < \\d255 expected");
  EXPECT_STREQ(MessageText(5), "max. string length 255 exceeded");
  EXPECT_STREQ(MessageText(50), "'on error goto' or 'resume' expected");
  EXPECT_STREQ(MessageText(61), "undefined identifier");
  EXPECT_STREQ(MessageText(75), "Cannot be evaluated during compile time");
  EXPECT_STREQ(MessageText(90), "string variable expected");
  EXPECT_STREQ(MessageText(92), "invalid compiler option");
  EXPECT_STREQ(MessageText(96), "redefinition of Err variable");
  for (int n : {-1, 0, 91, 97, 1000}) EXPECT_STREQ(MessageText(n), "") << n;
  for (int n = 1; n <= 96; ++n)
    if (n != 91) EXPECT_STRNE(MessageText(n), "") << n;
}

// Captures what the diagnostics print.
class DiagOutput : public ::testing::Test {
protected:
  void SetUp() override {
    file_ = tmpfile();
    // All printed diagnostics go to the temporary file, which Text reads back.
    KscSetOut(file_);
    ResetDiagnostics();
  }
  void TearDown() override {
    // The default stream is restored before the file is closed, so nothing is written to a closed
    // FILE.
    KscSetOut(nullptr);
    fclose(file_);
    ResetDiagnostics();
  }
  std::string Text() { return ReadStream(file_); }
  FILE* file_ = nullptr;
};

TEST_F(DiagOutput, ErrorThenOnlyOneDiagnostic) {
  // A warning is printed followed by a blank line and becomes the last error, but Failed stays
  // false.
  ReportWarning(95);
  EXPECT_FALSE(Failed());
  EXPECT_EQ(g_lastError.number, 95);
  ReportError(61);
  EXPECT_TRUE(Failed());
  // The first error printed "Terminated because of error"; this one must leave neither text nor a
  // new last error.
  ReportError(72);  // a second report after the first error prints nothing
  std::string text = Text();
  EXPECT_NE(text.find("warning 95, line too long, ignoring extra characters\n\n"), std::string::npos);
  EXPECT_NE(text.find("error 61, undefined identifier\nTerminated because of error\n"),
            std::string::npos);
  EXPECT_EQ(text.find("72"), std::string::npos) << text;
  EXPECT_EQ(g_lastError.number, 61);
}

TEST_F(DiagOutput, SuccessPrintsNoErrorsFound) {
  // Number 0 reports success: it prints "No errors found" and does not fail the run.
  ReportError(0);
  EXPECT_FALSE(Failed());
  EXPECT_EQ(Text(), "No errors found\n");
  EXPECT_EQ(g_lastError.number, 0);
}

}  // namespace
