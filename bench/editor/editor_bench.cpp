// How long the editor takes to colour a whole source, and to recolour the
// one line an edit touches.  Targets: the 10,000-line text under 20 ms, one
// line under 20 microseconds.
//
//   build/bin/editor_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "editor/KSSFormater.h"

namespace {

// A Kestrel source of `lines` lines that mixes what field applications are
// made of: declarations, calls of system routines with constants, standard
// functions, strings, numbers, comments and includes, with CR LF line ends.
std::string GeneratedSource(int lines)
{
    static const char* const kLines[] = {
        "#include <defs%d.ksi>",
        "Sub Measure%d(byVal iMode As Integer, Angle As TMC_ANGLE_Type)",
        "  Dim dist%d As Distance, rc As Integer   ' result of the last measurement",
        "  Call TMC_GetAngle(Angle, rc)",
        "  If rc <> RC_OK And iMode = TMC_CMD_DIST Then",
        "    Call MMI_CreateTextDialog(%d, \"Station\", \"Point\", \"Measure the target's angle\")",
        "    sText = Left$(Str$(dist%d * 1.5e-3 + Pi), 10) + Chr$(65)",
        "  ElseIf iCount%d > 0x1F Then",
        "    Call BAP_FineAdjust(0.5, 10-2)",
        "  End If",
        "  For i%d = 1 To 100 Step 2 : total = total + Sqr(i%d) Mod 7 : Next",
        "End Sub",
    };
    constexpr int kTemplates = sizeof kLines / sizeof kLines[0];
    std::string text;
    char line[256];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, kLines[i % kTemplates], i, i);
        text += line;
        text += "\r\n";
    }
    return text;
}

const std::string& Source()
{
    static const std::string source = GeneratedSource(10000);
    return source;
}

const CKSSFormater& Formater()
{
    static const CKSSFormater formater;
    return formater;
}

void BM_ClassifyWholeText(benchmark::State& state)
{
    const std::string& text = Source();
    std::vector<HHTokenClass> classes(text.size());
    for (auto _ : state) {
        Formater().Classify(text, classes.data());
        benchmark::DoNotOptimize(classes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ClassifyWholeText)->Unit(benchmark::kMillisecond);

// An edit in the middle of the text: the line holding it is classified
// again, and nothing else.
void BM_RecolourOneLine(benchmark::State& state)
{
    const std::string& text = Source();
    const std::size_t start = text.find("Call MMI_CreateTextDialog(", text.size() / 2);
    const std::size_t end = text.find("\r\n", start);
    const std::string_view line = std::string_view(text).substr(start, end - start);
    std::vector<HHTokenClass> classes(line.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Formater().ClassifyLine(line, classes.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RecolourOneLine)->Unit(benchmark::kMicrosecond);

// Building the formater's tables from the environment, as each editor does.
void BM_BuildFormater(benchmark::State& state)
{
    for (auto _ : state) {
        CKSSFormater formater;
        benchmark::DoNotOptimize(formater.GetWordTable().GetCount());
    }
}
BENCHMARK(BM_BuildFormater)->Unit(benchmark::kMicrosecond);

}  // namespace
