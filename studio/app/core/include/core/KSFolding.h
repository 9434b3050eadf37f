// The folding of a Kestrel text: routines, types, the configuration block
// and the statement blocks fold from their opening line to their closing
// line, by the block keywords of each line (see KSBlockMatch.h).  A line's
// level is the number of blocks open before it; a line that opens a block
// is a fold header, and a closing line still belongs to the block it
// closes, so folding a header hides everything up to and including its
// "End".  A closing keyword with no block open is ignored, so a text that
// is being typed never gets a negative level.  Each line's level depends
// only on the depth after the line before, so an editor can redo the levels
// of the lines that changed and those after them.
#pragma once

#include <string>
#include <vector>

struct KSFoldLine {
    int level = 0;        // blocks open before the line
    bool header = false;  // the line opens a block
    int depthAfter = 0;   // blocks open after the line
    bool operator==(const KSFoldLine&) const = default;
};

// The fold of one line (its text without the line end, or with it) given
// the depth after the line before.
KSFoldLine KSFoldLineAfter(int depthBefore, const std::string& line);

// Every line's fold, the lines ending at "\n" (a "\r" before it is ignored).
std::vector<KSFoldLine> KSFoldLevels(const std::string& text);
