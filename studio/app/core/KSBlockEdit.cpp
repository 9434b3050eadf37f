/*
 * Builds and applies the edits of a comment toggle over a block of lines, using the apostrophe as
 * the comment mark. If every non-blank line starts with an apostrophe after its indent, each loses
 * that character. Otherwise each non-blank line gets one inserted at the block's smallest indent,
 * so the marks line up. For example, "  a" and "    b" become "  'a" and "  '  b". Blank lines get
 * no edit.
 */
#include "core/KSBlockEdit.h"

#include <optional>

namespace {

// The offset of the line's first character that is no blank; none for a
// blank line.
std::optional<std::size_t> Indent(const std::string& line)
{
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
            return i;
    return std::nullopt;
}

}  // namespace

std::vector<KSLineEdit> KSToggleCommentEdits(const std::vector<std::string>& lines)
{
    bool allCommented = true, any = false;
    std::size_t minIndent = std::string::npos;
    for (const std::string& line : lines) {
        const auto indent = Indent(line);
        if (!indent)
            continue;
        any = true;
        // The block counts as commented only if every non-blank line's first non-blank character
        // is an apostrophe; a single uncommented line makes the toggle add marks.
        allCommented = allCommented && line[*indent] == '\'';
        minIndent = std::min(minIndent, *indent);
    }
    std::vector<KSLineEdit> edits;
    if (!any)
        return edits;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto indent = Indent(lines[i]);
        if (!indent)
            continue;
        if (allCommented)
            edits.push_back({i, *indent, 1, {}});
        else
            edits.push_back({i, minIndent, 0, "'"});
    }
    return edits;
}

std::vector<std::string> KSApplyLineEdits(std::vector<std::string> lines, const std::vector<KSLineEdit>& edits)
{
    for (const KSLineEdit& e : edits) {
        // Edits whose line or column lies outside the text are skipped. The rest are applied in
        // order, so a later edit on the same line sees the earlier ones.
        if (e.line >= lines.size() || e.column > lines[e.line].size())
            continue;
        lines[e.line].replace(e.column, e.erase, e.insert);
    }
    return lines;
}
