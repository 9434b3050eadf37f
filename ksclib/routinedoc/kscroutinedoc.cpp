/*
 * Links the instrument's routine declarations to their reference rows. The declaration table
 * decides which routines exist and in what order, and each family's documentation span supplies
 * the text, matched by name without regard to case.
 */
#include "ksclib/kscroutinedoc.h"

#include "ksclib/kscenvdata.h"

#include <array>
#include <cctype>

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

const RoutineDocRow* FindIn(std::string_view name) {
  // The families are searched in this order, and the first match wins.
  const std::array families = {DisplayRoutineDocs(), MeasurementRoutineDocs(), RecordingRoutineDocs(),
                               GeometryRoutineDocs(), SystemRoutineDocs(),      FileRoutineDocs(),
                               CommunicationRoutineDocs()};
  for (const auto& rows : families)
    for (const RoutineDocRow& row : rows)
      if (SameName(row.name, name)) return &row;
  return nullptr;
}

}  // namespace

// Keeps the declaration table's order; routines without a reference row are left out rather than
// given a null entry.
std::vector<const RoutineDocRow*> RoutineDocRows() {
  std::vector<const RoutineDocRow*> out;
  for (const EnvRow& row : InstrumentRows())
    if (row.kind == EnvRowKind::Routine)
      if (const RoutineDocRow* doc = FindIn(row.name)) out.push_back(doc);
  return out;
}

const RoutineDocRow* FindRoutineDoc(std::string_view name) { return FindIn(name); }
