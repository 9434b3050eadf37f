// Pairs the block keywords of a Kestrel text: "If" with "End If", "Select"
// with "End Select", "Do" with "Loop", "For" with "Next", and "Program",
// "Sub", "Function" (also after "Global") and "Type" with their "End"; in
// the configuration block after the program "AppInfo" and "General" with
// "End AppInfo" and "End General", "EntryPoint" with its "End".  An array
// type declared on one line ("Type Dim A(3) As Integer End") is no block.
// Statements begin their line, so only a line's first word (or the word
// after "Global" and "End") is looked at: a keyword inside a comment, a
// string or later in a line ("On Error Resume Next", "Exit Sub", "Do While")
// pairs with nothing.  Words are compared without regard to case.  An
// unbalanced text pairs what it can: a closing keyword pairs with the nearest
// open block of its own kind, and the blocks opened inside it stay unpaired.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct KSBlockKeyword {
    enum Kind { If, Select, Do, For, Routine, AppInfo };
    std::size_t start = 0;   // byte offset of the keyword ("End If" is one keyword)
    std::size_t length = 0;
    Kind kind = If;
    bool opens = true;
    long partner = -1;       // index of the paired keyword, -1 when unpaired
};

// The block keyword of the line [begin, end) of `text`, unpaired.
std::optional<KSBlockKeyword> KSLineBlockKeyword(const std::string& text, std::size_t begin, std::size_t end);

// Every block keyword of the text in text order, with its partner.
std::vector<KSBlockKeyword> KSBlockKeywords(const std::string& text);

// The keyword under or just before the byte offset `pos` (the caret after
// its last character counts) and its partner, when it has one.
struct KSBlockPair {
    KSBlockKeyword here;
    KSBlockKeyword partner;
};
std::optional<KSBlockPair> KSMatchingBlock(const std::string& text, std::size_t pos);
