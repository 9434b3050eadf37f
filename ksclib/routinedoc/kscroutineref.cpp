// The routine reference as its readers show it: a text block per routine
// for ksrun, HTML for the documentation page and KSStudio's help.
#include "ksclib/kscenvdata.h"
#include "ksclib/kscroutinedoc.h"

#include <string>

namespace {

// Long lines are wrapped at word boundaries, each continuation indented
// under the first.
void Wrapped(std::string* out, const std::string& indent, const std::string& hang, std::string_view text) {
  // Wrap width in characters; a single word longer than this is never broken.
  constexpr size_t kWidth = 79;
  std::string line = indent;
  size_t lineStart = 0;  // where the words begin on the current line
  // lineStart marks where the words begin after the indent, so the tests below can tell an empty
  // line from one that already holds a word.
  lineStart = line.size();
  size_t k = 0;
  while (k < text.size()) {
    size_t space = text.find(' ', k);
    std::string_view word = text.substr(k, space == std::string_view::npos ? std::string_view::npos : space - k);
    // Breaks only when the line already has a word. A word that alone overflows is therefore
    // placed on a fresh line after the indent, never left behind as an empty line. For example,
    // with a two-space indent and a 76-character line, a 3-character word needs 76 + 1 + 3 = 80 >
    // 79, so it starts a new line under the hang.
    if (line.size() > lineStart && line.size() + 1 + word.size() > kWidth) {
      *out += line + "\n";
      line = hang;
      lineStart = line.size();
    }
    if (line.size() > lineStart) line += ' ';
    line += word;
    if (space == std::string_view::npos) break;
    k = space + 1;
  }
  *out += line + "\n";
}

std::vector<std::string_view> Lines(const char* text) {
  std::vector<std::string_view> out;
  // A null text is treated as empty and gives no lines. A trailing \n also adds no empty last
  // line, because the loop stops once the rest is empty.
  std::string_view t = text ? text : "";
  while (!t.empty()) {
    size_t nl = t.find('\n');
    out.push_back(t.substr(0, nl));
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  return out;
}

std::string Html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// "Name: meaning" as a bold name and its meaning.
std::string HtmlItem(std::string_view line) {
  // Splits at the first ": ", so "RC_OK: done" gives a bold RC_OK and the meaning "done"; a line
  // with no ": " becomes a plain item.
  size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return "<li>" + Html(line) + "</li>\n";
  return "<li><b>" + Html(line.substr(0, colon)) + "</b>: " + Html(line.substr(colon + 2)) + "</li>\n";
}

// Prefix tests come first. The number ranges only classify routines whose names carry none of
// these prefixes, such as 401 to 427 as Files.
const char* Family(const RoutineDecl& d) {
  std::string_view n = d.name;
  if (n.starts_with("MMI_")) return "Display and dialogs (MMI_)";
  if (n.starts_with("GM_")) return "Geometry (GM_)";
  if (n.starts_with("GSI_")) return "Recording (GSI_)";
  if (n.starts_with("TMC_") || n.starts_with("BAP_")) return "Measurement (TMC_, BAP_)";
  if (n.starts_with("CSV_")) return "System services (CSV_)";
  if (d.number >= 401 && d.number <= 427) return "Files";
  if (d.number >= 901 && d.number <= 904) return "Communication (Send, Receive, COM_)";
  return "Other";
}

// Sets the order of the index and the sections on the page. The texts are compared by content with
// Family's results, so the two lists must match character for character.
const char* const kFamilies[] = {
    "Display and dialogs (MMI_)", "Geometry (GM_)", "Files", "Communication (Send, Receive, COM_)",
    "Measurement (TMC_, BAP_)", "Recording (GSI_)", "System services (CSV_)", "Other"};

}  // namespace

// Parameter rows attach to the routine declared just before them, and rows ahead of the first
// routine are ignored. Once a routine has been seen, the first row that is neither a parameter nor
// a member row ends the scan.
std::vector<RoutineDecl> RoutineDecls() {
  std::vector<RoutineDecl> out;
  for (const EnvRow& row : InstrumentRows()) {
    if (row.kind == EnvRowKind::Routine)
      out.push_back({row.name, static_cast<int32_t>(row.value), {}});
    else if (!out.empty() && (row.kind == EnvRowKind::ParamByValue || row.kind == EnvRowKind::ParamByRef))
      out.back().params.push_back({row.name, row.type, row.kind == EnvRowKind::ParamByRef});
    else if (!out.empty() && !IsMemberRow(row.kind))
      break;  // the routines are the last rows; nothing else follows them
  }
  return out;
}

// By-value parameters are marked "byVal "; by-reference parameters carry no keyword. The result
// has the form Sub Name(byVal a As T, b As U).
std::string RoutineSignature(const RoutineDecl& decl) {
  std::string s = std::string("Sub ") + decl.name + "(";
  for (size_t k = 0; k < decl.params.size(); ++k) {
    const RoutineParam& p = decl.params[k];
    if (k) s += ", ";
    if (!p.byRef) s += "byVal ";
    s += std::string(p.name) + " As " + p.type;
  }
  return s + ")";
}

std::string RoutineReferenceText(const RoutineDecl& decl, const RoutineDocRow* doc, bool simulated) {
  // The header gives the name, the number and whether the simulator implements the routine or
  // answers RC_NOT_IMPL.
  std::string out = std::string(decl.name) + "  " + std::to_string(decl.number) + "  " +
                    (simulated ? "simulated" : "RC_NOT_IMPL") + "\n";
  Wrapped(&out, "  ", "      ", RoutineSignature(decl));
  if (!doc) {
    out += "  (no reference text)\n\n";
    return out;
  }
  Wrapped(&out, "  ", "  ", doc->summary);
  // Rows whose params text is empty get no Parameters heading at all; the returns section below
  // follows the same rule.
  if (*doc->params) {
    out += "  Parameters:\n";
    for (std::string_view l : Lines(doc->params)) Wrapped(&out, "    ", "      ", l);
  }
  if (*doc->returns) {
    out += "  Returns:\n";
    for (std::string_view l : Lines(doc->returns)) Wrapped(&out, "    ", "      ", l);
  }
  // The label is the first line's indent, so wrapped lines hang four spaces in under it.
  Wrapped(&out, "  Simulation: ", "    ", doc->simulation);
  out += "\n";
  return out;
}

std::string RoutineReferenceHtml(const RoutineDecl& decl, const RoutineDocRow* doc, bool simulated) {
  // The id is the routine name, which the page index links to with #name.
  std::string out = "<div class=\"routine\" id=\"" + Html(decl.name) + "\">\n<h3>" + Html(decl.name) +
                    " <small>(" + std::to_string(decl.number) + ")</small></h3>\n<p><code>" +
                    Html(RoutineSignature(decl)) + "</code></p>\n";
  if (doc) {
    out += "<p>" + Html(doc->summary) + ".</p>\n";
    if (*doc->params) {
      out += "<p>Parameters:</p>\n<ul>\n";
      for (std::string_view l : Lines(doc->params)) out += HtmlItem(l);
      out += "</ul>\n";
    }
    if (*doc->returns) {
      out += "<p>Return codes:</p>\n<ul>\n";
      for (std::string_view l : Lines(doc->returns)) out += HtmlItem(l);
      out += "</ul>\n";
    }
    // The simulation text is always shown; a routine the simulator lacks is marked as returning
    // RC_NOT_IMPL.
    out += "<p>Simulation" + std::string(simulated ? "" : " (returns RC_NOT_IMPL)") + ": " +
           Html(doc->simulation) + "</p>\n";
  } else {
    out += "<p>No reference text yet.</p>\n";
  }
  return out + "</div>\n";
}

// A null simulated callback counts every routine as simulated.
std::string RoutineReferencePage(bool (*simulated)(const std::string& name)) {
  const std::vector<RoutineDecl> decls = RoutineDecls();
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Kestrel system routines</title>\n<style>\n"
      "body { font-family: sans-serif; max-width: 60em; margin: auto; }\n"
      "code { white-space: pre-wrap; }\n.routine { border-top: 1px solid #ccc; }\n"
      "</style>\n</head>\n<body>\n<h1>Kestrel system routines</h1>\n"
      "<p>Every system routine of the instrument with its number, parameters, return codes and what the "
      "simulated instrument of <code>ksrun</code> and <code>orvsim</code> does. Units: angles in radians; "
      "horizontal directions and bearings clockwise from grid north; vertical angles as zenith angles "
      "(0 at the zenith, &pi;/2 horizontal); distances in metres; coordinates as easting, northing, "
      "height.</p>\n";
  // Lets families without any declared routine be left out of both the index and the sections.
  auto used = [&](std::string_view family) {
    for (const RoutineDecl& d : decls)
      if (family == Family(d)) return true;
    return false;
  };
  out += "<ul>\n";
  for (const char* family : kFamilies) {
    if (!used(family)) continue;
    out += "<li>" + Html(family) + ":";
    for (const RoutineDecl& d : decls)
      if (std::string_view(Family(d)) == family) out += " <a href=\"#" + Html(d.name) + "\">" + Html(d.name) + "</a>";
    out += "</li>\n";
  }
  out += "</ul>\n";
  // Each section walks the declarations again, so routines keep the declaration order within their
  // family.
  for (const char* family : kFamilies) {
    if (!used(family)) continue;
    out += "<h2>" + Html(family) + "</h2>\n";
    for (const RoutineDecl& d : decls)
      if (std::string_view(Family(d)) == family)
        out += RoutineReferenceHtml(d, FindRoutineDoc(d.name), simulated ? simulated(d.name) : true);
  }
  return out + "</body>\n</html>\n";
}
