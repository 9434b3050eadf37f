// The routine reference: one row for every routine of the families that
// have their rows, no row for a routine that does not exist, and texts a
// reader can use.
#include "ksclib/kscroutinedoc.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace {

struct Family {
  const char* name;
  std::function<bool(const RoutineDecl&)> member;
  std::span<const RoutineDocRow> (*rows)();
};

std::function<bool(const RoutineDecl&)> Prefix(std::string_view p) {
  return [p](const RoutineDecl& d) { return std::string_view(d.name).starts_with(p); };
}
std::function<bool(const RoutineDecl&)> Numbers(int lo, int hi) {
  return [lo, hi](const RoutineDecl& d) { return d.number >= lo && d.number <= hi; };
}

// The families whose rows are written; each family adds itself here.
const Family kFamilies[] = {
    {"display", Prefix("MMI_"), DisplayRoutineDocs},
    {"geometry", Prefix("GM_"), GeometryRoutineDocs},
    {"files", Numbers(401, 427), FileRoutineDocs},
    {"communication", Numbers(901, 904), CommunicationRoutineDocs},
    {"measurement",
     [](const RoutineDecl& d) { return Prefix("TMC_")(d) || Prefix("BAP_")(d); },
     MeasurementRoutineDocs},
    {"recording", Prefix("GSI_"), RecordingRoutineDocs},
    {"system", Prefix("CSV_"), SystemRoutineDocs},
};

TEST(RoutineDoc, EveryRoutineOfAFamilyHasExactlyOneRowAndEveryRowARoutine) {
  const std::vector<RoutineDecl> decls = RoutineDecls();
  ASSERT_EQ(decls.size(), 274u);
  for (const Family& f : kFamilies) {
    std::map<std::string, int> rows;
    for (const RoutineDocRow& r : f.rows()) ++rows[r.name];
    for (const RoutineDecl& d : decls)
      if (f.member(d)) {
        EXPECT_EQ(rows[d.name], 1) << f.name << ": " << d.name;
        rows.erase(d.name);
      }
    for (const auto& [name, n] : rows) ADD_FAILURE() << f.name << ": a row for no routine of the family: " << name;
  }
}

// The reader's rules: a summary without a full stop at its end, one line
// per parameter named as the environment names it, return codes by name,
// and a simulation text, which names RC_NOT_IMPL when there is no meaning.
TEST(RoutineDoc, RowsFollowTheirShape) {
  for (const RoutineDecl& d : RoutineDecls()) {
    const RoutineDocRow* r = FindRoutineDoc(d.name);
    if (!r) continue;
    std::string_view summary = r->summary;
    EXPECT_FALSE(summary.empty() || summary.ends_with(".") || summary.find('\n') != summary.npos) << d.name;
    std::string params = r->params;
    size_t at = 0;
    for (const RoutineParam& p : d.params) {
      std::string head = std::string(p.name) + ": ";
      EXPECT_EQ(params.compare(at, head.size(), head), 0) << d.name << " parameter " << p.name;
      size_t nl = params.find('\n', at);
      at = nl == std::string::npos ? params.size() : nl + 1;
    }
    EXPECT_EQ(at, params.size()) << d.name << ": more parameter lines than parameters";
    std::string_view returns = r->returns;
    EXPECT_TRUE(returns.starts_with("RC_") || returns.starts_with("BAS_") || returns.empty()) << d.name;
    EXPECT_NE(std::string_view(r->simulation), "") << d.name;
  }
}

TEST(RoutineDoc, TextBlockAndPageNameTheRoutine) {
  const std::vector<RoutineDecl> decls = RoutineDecls();
  const RoutineDecl* close = nullptr;
  for (const RoutineDecl& d : decls)
    if (std::string_view(d.name) == "Close") close = &d;
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(RoutineSignature(*close), "Sub Close(byVal fileId As FileId)");
  std::string text = RoutineReferenceText(*close, FindRoutineDoc("close"), false);
  EXPECT_EQ(text.rfind("Close  402  RC_NOT_IMPL\n  Sub Close(byVal fileId As FileId)\n", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("\n\n"));
  std::string page = RoutineReferencePage(nullptr);
  for (const RoutineDecl& d : decls)
    EXPECT_NE(page.find("id=\"" + std::string(d.name) + "\""), std::string::npos) << d.name;
}

}  // namespace
