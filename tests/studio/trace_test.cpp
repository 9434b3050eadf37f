/*
 * Checks the trace layer. It covers the fixed channel table, channel registration that sets a
 * caller's flag from the list in the environment variable named by kTraceEnvVariable, and matching
 * of names against that list. It also checks KSLog, which creates and appends to KSStudio.log in
 * the current directory, and TestPt, which gathers a streamed message and writes it to the log
 * line by line. The variable is unset around every test so one test's channel list cannot switch
 * on channels in another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "trace/KSTrace.h"
#include "symb_test_util.h"

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv(kTraceEnvVariable); }
    void TearDown() override { ::unsetenv(kTraceEnvVariable); }
    ScratchDir dir;
};

TEST_F(TraceTest, ChannelTableHoldsTheSystemsChannels)
{
    const std::pair<const char*, const char*> expected[] = {
        {"TP_SCL", "General SCL messages."},
        {"TP_SCL_Statistics", "SCL statistics messages."},
        {"TP_DCAL", "General DCAL messages."},
        {"TP_DEX", "General DEX messages."},
        {"TP_DMO", "General DMO messages."},
        {"TP_DEXWRAP", "General DexWrapper messages."},
        {"KSCWrapper", "KSC call paramters and options."},
    };
    // The table must hold exactly these entries, in this order, with these descriptions.
    ASSERT_EQ(std::size(kTraceChannels), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(kTraceChannels[i].name, expected[i].first);
        EXPECT_STREQ(kTraceChannels[i].description, expected[i].second);
    }
}

TEST_F(TraceTest, RegisteredChannelIsOffAndStaysOffWhenRegisteredTwice)
{
    unsigned char flag = 1;
    // With the variable unset, registering sets the flag to 0 whatever it held before.
    KSTraceRegisterChannel(TRC_DEX, flag);
    EXPECT_EQ(flag, 0);
    flag = 7;
    KSTraceRegisterChannel(TRC_DEX, flag);
    KSTraceRegisterChannel(TRC_DEX, flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(TraceTest, EnvironmentVariableSwitchesNamedChannelsOn)
{
    ::setenv(kTraceEnvVariable, "TP_DMO; TP_DEX", 1);
    unsigned char dex = 0, dmo = 0, scl = 1;
    KSTraceRegisterChannel(TRC_DEX, dex);
    KSTraceRegisterChannel(TRC_DMO, dmo);
    KSTraceRegisterChannel(TRC_SCL, scl);
    EXPECT_EQ(dex, 1);
    EXPECT_EQ(dmo, 1);
    EXPECT_EQ(scl, 0);
}

// Names are separated by ';' or ','. Blanks around a name are ignored, and '*' matches every
// channel. Any other name must match the whole channel name exactly, with case, so neither a
// prefix nor a blank inside a name matches.
TEST_F(TraceTest, ChannelListMatching)
{
    struct Case {
        const char* list;
        const char* name;
        bool on;
    } cases[] = {
        {"", "TP_DEX", false},
        {"*", "TP_DEX", true},
        {"TP_SCL,*", "KSCWrapper", true},
        {"TP_DEX", "TP_DEX", true},
        {"TP_DEX", "TP_DEXWRAP", false},          // no prefix matches
        {"TP_DEXWRAP", "TP_DEX", false},
        {"TP_SCL;TP_SCL_Statistics", "TP_SCL_Statistics", true},
        {" TP_SCL , KSCWrapper ", "KSCWrapper", true},
        {";;,", "TP_SCL", false},
        {"tp_dex", "TP_DEX", false},              // channel names are exact
        {"TP_D EX", "TP_DEX", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSTraceListNames(c.list, c.name), c.on) << "list '" << c.list << "' name " << c.name;
    // A null list switches nothing on.
    EXPECT_FALSE(KSTraceListNames(nullptr, "TP_DEX"));
}

TEST_F(TraceTest, ResetCreatesAnEmptyLogAndStoresThePath)
{
    WriteFile("KSStudio.log", "old text\n");
    // The path is stored as given, yet the log is created in the current directory, and old
    // content is discarded.
    KSLog::Reset("\\KSStudio.log");
    EXPECT_EQ(KSLog::Unavailable(), 0);
    EXPECT_EQ(KSLog::StoredPath(), "\\KSStudio.log");
    ASSERT_TRUE(std::filesystem::exists("KSStudio.log"));
    EXPECT_EQ(ReadFile("KSStudio.log"), "");
}

TEST_F(TraceTest, ResetReportsALogThatCannotBeCreated)
{
    // A directory that takes the log's name makes the file impossible to create.
    std::filesystem::create_directory("KSStudio.log");  // not a file, whoever we are
    KSLog::Reset("elsewhere/KSStudio.log");
    EXPECT_EQ(KSLog::Unavailable(), 1);
    EXPECT_EQ(KSLog::StoredPath(), "elsewhere/KSStudio.log");
    // Writing while the log is unavailable drops the line without failing.
    KSLog::WriteLine("dropped");  // silently
    std::filesystem::remove("KSStudio.log");
    KSLog::Reset("");
    // Once the directory is gone, a new Reset makes the log usable again.
    EXPECT_EQ(KSLog::Unavailable(), 0);
}

TEST_F(TraceTest, LinesAreAppendedToTheLogInTheCurrentDirectory)
{
    KSLog::Reset("");
    KSLog::WriteLine("first");
    KSLog::WriteLine("second");
    EXPECT_EQ(ReadFile("KSStudio.log"), "first\nsecond\n");
}

TEST_F(TraceTest, TestPtSplitsAMessageIntoLines)
{
    KSLog::Reset("");
    {
        TestPt tp;
        // Streamed pieces are gathered and written at destruction, one log line for each line of
        // the message; the last piece needs no line feed.
        tp << "pc: " << 42 << "\nline " << 7L << "\n" << "tail";
    }
    EXPECT_EQ(ReadLines("KSStudio.log"), (std::vector<std::string>{"pc: 42", "line 7", "tail"}));
}

TEST_F(TraceTest, FlushLinesWritesOnlyCompleteLinesAndNothingTwice)
{
    KSLog::Reset("");
    {
        TestPt tp;
        tp << "one\ntw";
        // FlushLines writes only the complete lines and keeps the partial "tw" for later.
        tp.FlushLines();
        EXPECT_EQ(ReadFile("KSStudio.log"), "one\n");
        tp << "o\n";
        tp.FlushLines();
        // A second flush with no new complete line writes nothing.
        tp.FlushLines();
        EXPECT_EQ(ReadFile("KSStudio.log"), "one\ntwo\n");
        tp << "three\n";
    }
    // A message that ends in a line feed leaves no empty line behind.
    EXPECT_EQ(ReadFile("KSStudio.log"), "one\ntwo\nthree\n");
}

TEST_F(TraceTest, LongMessagesAreWrittenExactlyOnce)
{
    KSLog::Reset("");
    const std::string line(1000, 'x');
    {
        TestPt tp;
        // 100 lines of 1000 characters plus a line feed each make 100100 characters.
        for (int i = 0; i < 100; ++i) {  // 100100 characters, beyond a 16-bit count
            tp << line << "\n";
            tp.FlushLines();
        }
    }
    const auto lines = ReadLines("KSStudio.log");
    ASSERT_EQ(lines.size(), 100u);
    for (const auto& l : lines)
        EXPECT_EQ(l, line);
}

}  // namespace
