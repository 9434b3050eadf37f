// The example applications in examples/ compile without error; each
// program in examples/errors/ fails with the error its first line names,
// "' expect: error N at (L)(C)".
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "parse_util.h"

namespace fs = std::filesystem;

namespace {

// The .kss files are sorted because directory iteration order is unspecified. Files with other
// extensions are skipped.
std::vector<fs::path> Sources(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".kss") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const fs::path kExamples = fs::path(KSC_SOURCE_DIR) / "examples";

// Every regular file in the directory is handed to each run, so any file a source needs beside it
// is present. Each source is compiled once without and once with debug output, and both must
// report "No errors found".
TEST(Examples, EveryApplicationCompiles) {
  REQUIRE_ENVIRONMENT();
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    if (entry.is_regular_file()) files[entry.path().filename()] = ReadFile(entry.path());
  }
  std::vector<fs::path> sources = Sources(kExamples);
  ASSERT_GE(sources.size(), 5u);
  for (const fs::path& source : sources) {
    for (const char* debug : {"/g-", "/g"}) {
      KscRun run = RunKsc({debug, source.filename()}, files);
      EXPECT_EQ(run.rc, 0) << source.filename() << "\n" << run.out;
      EXPECT_NE(run.out.find("No errors found"), std::string::npos) << run.out;
    }
  }
}

// measure.kss is compiled with survey.ksi beside it. The written .app must carry the caption and
// internal name from its appinfo blocks.
TEST(Examples, AppinfoBlocksWriteTheConfiguration) {
  REQUIRE_ENVIRONMENT();
  std::map<std::string, std::string> files = {
      {"measure.kss", ReadFile(kExamples / "measure.kss")},
      {"survey.ksi", ReadFile(kExamples / "survey.ksi")}};
  KscRun run = RunKsc({"measure.kss"}, files);
  ASSERT_EQ(run.rc, 0) << run.out;
  std::string app = ReadFile(run.dir + "/measure.app");
  EXPECT_NE(app.find("CapLg=Measure & Record"), std::string::npos) << app;
  EXPECT_NE(app.find("Internal=MeasureAndRecord"), std::string::npos) << app;
}

TEST(Examples, EveryErrorProgramFailsWithItsError) {
  REQUIRE_ENVIRONMENT();
  std::vector<fs::path> sources = Sources(kExamples / "errors");
  ASSERT_GE(sources.size(), 10u);
  // Without the multiline flag, ^ matches only at the start of the text, so the expect comment
  // must be the file's first line.
  static const std::regex kExpect(R"(^' expect: error (\d+) at \((\d+)\)\((\d+)\))");
  for (const fs::path& source : sources) {
    std::string text = ReadFile(source);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, kExpect)) << source << " names no expected error";
    std::string name = source.filename();
    KscRun run = RunKsc({name}, {{name, text}});
    // The wanted message has the form "name(line)(column): error N,", built from the three
    // captured groups.
    std::string want = name + "(" + m[2].str() + ")(" + m[3].str() + "): error " + m[1].str() + ",";
    EXPECT_EQ(run.rc, 2) << name;
    EXPECT_NE(run.out.find(want), std::string::npos) << "want " << want << "\n" << run.out;
  }
}

}  // namespace
