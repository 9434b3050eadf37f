#include "ksclib/kscroutinedoc.h"

namespace {

constexpr RoutineDocRow kRows[] = {
    {"", "", "", "", ""},  // placeholder until the family's rows are written
};

}  // namespace

std::span<const RoutineDocRow> RecordingRoutineDocs() { return std::span(kRows).subspan(1); }
