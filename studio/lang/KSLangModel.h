// The tolerant reading of one Kestrel file: its lines, its tokens and its
// declarations.  Unlike the compiler it never stops: a line it cannot make
// sense of is passed over, a routine whose "end" is missing ends where the
// next routine begins, so what was declared stays known while the user is
// half way through a line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/KSLangService.h"

namespace kslang {

enum class TokenKind { Word, Number, String, Punct, Hash };

struct Token {
    TokenKind kind = TokenKind::Punct;
    int line = 0;
    int column = 0;
    int length = 0;
    // A word as written, a string's text between its quotes (a doubled
    // quote left doubled), a punctuation character: a view of the file's
    // text, which stays where it is as long as the file model lives.
    std::string_view text;
    bool closed = true;  // a string with its closing quote
};

struct IncludeRef {
    std::string name;  // as written
    Range range;       // the string, quotes included
};

struct FileModel {
    FileModel() = default;
    FileModel(const FileModel&) = delete;
    FileModel& operator=(const FileModel&) = delete;

    std::string text;
    std::vector<std::size_t> lineStarts;   // byte offset of each line
    std::vector<std::size_t> lineLengths;  // without the line end
    std::vector<Token> tokens;             // comments left out
    std::vector<std::size_t> lineFirstToken;  // index of a line's first token (tokens.size() past the end)
    std::vector<int> commentColumn;        // per line: where its comment begins, -1 for none
    std::vector<Symbol> symbols;           // the declarations in their order
    std::vector<IncludeRef> includes;
};

// Reads lines, tokens and declarations of `text` for the file `path`.
std::unique_ptr<FileModel> ReadFile(const std::string& path, std::string text);

// Byte offset of a position, clamped to the text.
std::size_t OffsetOf(const FileModel& file, const Position& position);

// Names are compared without regard to case.
bool SameName(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);
bool StartsWithName(std::string_view name, std::string_view prefix);

}  // namespace kslang
