#include "ksclib/kscroutinedoc.h"

namespace {

constexpr RoutineDocRow kRows[] = {
    {"", "", "", "", ""},  // placeholder until the family's rows are written
};

}  // namespace

std::span<const RoutineDocRow> CommunicationRoutineDocs() { return std::span(kRows).subspan(1); }
