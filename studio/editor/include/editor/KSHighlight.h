// Kestrel source outside the IDE: the formatter's classes as a standalone
// HTML page or as text with terminal colours, and the source with the case
// correction applied to every word.
//
// The source is bytes.  Text that is valid UTF-8 is shown as it is; any
// other text is taken as Windows-1252, as sources written on Windows are.
// Line ends are shown as line feeds, and control characters other than tab
// are shown as U+FFFD, so nothing in a source can drive the terminal or
// break the page.
#pragma once

#include <string>
#include <string_view>

#include "editor/KSSFormater.h"
#include "editor/KSSymbolFaces.h"

// A complete HTML page: the faces as its style sheet, the source in a <pre>
// with one <span class="..."> per run of a category, the class being the
// category's name in lower case with blanks as "-".
std::string KSHighlightHtml(const CKSSFormater& formater, std::string_view source, std::string_view title,
                            const KSSymbolFaces& faces = KSDefaultSymbolFaces());

// The source with ANSI colours (24-bit colour, bold, italic) for a terminal
// or "less -R".  Black is left to the terminal's own text colour, so the
// text stays readable on a dark background; no colour runs over a line end.
std::string KSHighlightAnsi(const CKSSFormater& formater, std::string_view source,
                            const KSSymbolFaces& faces = KSDefaultSymbolFaces());

// The source byte for byte, except that every keyword, operator word, type,
// constant and function name is spelled as case correction spells it.
std::string KSFixCase(const CKSSFormater& formater, std::string_view source);

// True when `text` is valid UTF-8.
bool KSIsValidUtf8(std::string_view text);

// The categories of the source for other programs: one line per source
// line, one hexadecimal digit per byte of the line ("0" Default to "a"
// User Defined 2). Lines end at CR LF, CR or LF, and the line ends get no
// digit, so the digits of a line stand under its bytes.
std::string KSCategoryDigits(const CKSSFormater& formater, std::string_view source);

// Every word the colouring knows, one per line: the category's class name
// (as in the HTML page), a blank, and the word as case correction spells it.
// Sorted by category, then by word without regard to case. The words of the
// preprocessor table only count in a line that begins with "#".
std::string KSWordList(const CKSSFormater& formater);
