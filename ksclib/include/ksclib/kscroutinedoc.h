// The reference of the system routines: what each of the environment's
// routines means, one row per routine, beside the environment's own rows
// (kscenvdata.h) that give its name, number and parameters. Hovers and
// completion details, `ksrun --list-routines`, KSStudio's help and the
// generated reference page all read these rows.
//
// Units throughout: angles in radians; horizontal directions and bearings
// clockwise from grid north; vertical angles as zenith angles (0 at the
// zenith, pi/2 horizontal); distances in metres; coordinates as easting,
// northing, height.
//
// The rows are kept in one file per family (routinedoc/), so that a
// family's text sits together; RoutineDocRows() joins them in the order of
// the environment's routine rows.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct RoutineDocRow {
  const char* name;        // the routine's name exactly as in the environment rows
  const char* summary;     // one line, no full stop at its end
  // One line per parameter in the routine's order, "Name: meaning (unit)",
  // separated by '\n'; "" for a routine without parameters.
  const char* params;
  // One line per return code it can give, "RC_NAME: when", separated by '\n'.
  const char* returns;
  // What the simulated instrument does; for a routine the simulation does
  // not give a meaning, why (it then returns RC_NOT_IMPL).
  const char* simulation;
};

// Each family's rows (routinedoc/kscdoc_<family>.cpp).
std::span<const RoutineDocRow> DisplayRoutineDocs();      // MMI_
std::span<const RoutineDocRow> MeasurementRoutineDocs();  // TMC_, BAP_
std::span<const RoutineDocRow> RecordingRoutineDocs();    // GSI_
std::span<const RoutineDocRow> GeometryRoutineDocs();     // GM_
std::span<const RoutineDocRow> SystemRoutineDocs();       // CSV_
std::span<const RoutineDocRow> FileRoutineDocs();         // Open ... RenameDir
std::span<const RoutineDocRow> CommunicationRoutineDocs(); // Send, Receive, COM_

// Every row, in the order of the environment's routine rows; a routine
// without a row is left out.
std::vector<const RoutineDocRow*> RoutineDocRows();
// The row of a routine, found without regard to case; nullptr if none.
const RoutineDocRow* FindRoutineDoc(std::string_view name);

// A routine as the environment's rows declare it: name, system function
// number and parameters in order.
struct RoutineParam {
  const char* name;
  const char* type;
  bool byRef;
};
struct RoutineDecl {
  const char* name;
  int32_t number;
  std::vector<RoutineParam> params;
};
// Every routine of the environment's rows, in their order.
std::vector<RoutineDecl> RoutineDecls();
// "Sub Open(byVal FileName As FileName, byVal Mode As String20, FileId As
// FileId, byVal RecLen As Integer)": the declaration as a program sees it.
std::string RoutineSignature(const RoutineDecl& decl);

// A routine's reference as plain text, one block: a first line
// "NAME  NUMBER  STATE" (STATE says whether the simulation gives the routine
// a meaning), then the signature, summary, parameters, return codes and
// simulation, each line indented by two blanks, and an empty line. Every
// line of the block starts with nothing a grep for another routine's name
// would match by accident.
std::string RoutineReferenceText(const RoutineDecl& decl, const RoutineDocRow* doc, bool simulated);
// The same as an HTML fragment (a <div> with the anchor NAME), and a whole
// page of every routine with a table of contents by family.
std::string RoutineReferenceHtml(const RoutineDecl& decl, const RoutineDocRow* doc, bool simulated);
// `simulated` tells for each routine name whether the simulation gives it a
// meaning; the page leaves that line out when it is null.
std::string RoutineReferencePage(bool (*simulated)(const std::string& name));
