// The comment rule of Toggle Comment (Ctrl+/) on a block of lines, as
// edits of single lines so that the editor keeps each line's marks
// (breakpoints, folds) and the selection where they are.
//
// If every line of the block that is not blank is commented (its first
// character other than a blank is "'"), the block is uncommented: that "'"
// goes from each of those lines.  Otherwise the block is commented: a "'"
// goes in front of every line that is not blank, at the smallest
// indentation of those lines, so the block keeps its shape and uncommenting
// gives back exactly the lines it started from.  Blank lines stay as they
// are; a block of blank lines only is left alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct KSLineEdit {
    std::size_t line = 0;    // index into the block
    std::size_t column = 0;  // byte offset in the line
    std::size_t erase = 0;   // bytes removed there
    std::string insert;      // then inserted there
    bool operator==(const KSLineEdit&) const = default;
};

// The edits that toggle the comment of `lines` (each without its line end).
std::vector<KSLineEdit> KSToggleCommentEdits(const std::vector<std::string>& lines);

// The lines after the edits (for callers without an editor, and tests).
std::vector<std::string> KSApplyLineEdits(std::vector<std::string> lines, const std::vector<KSLineEdit>& edits);
