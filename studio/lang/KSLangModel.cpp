/*
 * Turns a source text into a FileModel. SplitLines records each line's start and length, and
 * ScanLine tokenises each line into f.tokens, with lineFirstToken marking where each line's tokens
 * begin. DeclarationReader then walks the lines to collect includes and a nested outline of
 * declarations. The tokens' texts are views into f.text, so the text must stay unchanged while
 * they are used.
 */
#include "KSLangModel.h"

#include "editor/KSSFormater.h"

#include <algorithm>

namespace kslang {

namespace {

// ASCII only: bytes above 127 are neither letters nor digits and scan as one-byte punctuation.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// '$' belongs to a word, so "Name$" is one token.
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$'; }

// A line ends at '\r', '\n' or "\r\n", the pair counted once, and lengths exclude the break. The
// last line is always recorded: "a\n" gives two lines of lengths 1 and 0, and an empty text gives
// one empty line.
void SplitLines(FileModel& f)
{
    const std::string& t = f.text;
    std::size_t start = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\r' && t[i] != '\n')
            continue;
        f.lineStarts.push_back(start);
        f.lineLengths.push_back(i - start);
        if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    f.lineStarts.push_back(start);
    f.lineLengths.push_back(t.size() - start);
}

void ScanLine(FileModel& f, int line)
{
    const char* s = f.text.data() + f.lineStarts[line];
    const int n = int(f.lineLengths[line]);
    int i = 0;
    while (i < n) {
        const char c = s[i];
        // Every byte up to 32, control characters included, counts as blank.
        if (static_cast<unsigned char>(c) <= 32) {
            ++i;
            continue;
        }
        Token tok;
        tok.line = line;
        tok.column = i;
        // A single quote starts a comment to the end of the line; only its column is recorded and
        // no token is made.
        if (c == '\'') {
            f.commentColumn[line] = i;
            return;
        }
        if (IsLetter(c)) {
            int j = i;
            while (j < n && IsWordChar(s[j]))
                ++j;
            tok.kind = TokenKind::Word;
            tok.text = std::string_view(s + i, j - i);
            i = j;
        } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(s[i + 1]))) {
            int j = i;
            while (j < n && IsDigit(s[j]))
                ++j;
            if (j < n && s[j] == '.') {
                ++j;
                while (j < n && IsDigit(s[j]))
                    ++j;
            }
            if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                int k = j + 1;
                if (k < n && (s[k] == '+' || s[k] == '-'))
                    ++k;
                if (k < n && IsDigit(s[k])) {
                    j = k;
                    while (j < n && IsDigit(s[j]))
                        ++j;
                }
            }
            tok.kind = TokenKind::Number;
            tok.text = std::string_view(s + i, j - i);
            i = j;
        } else if (c == '"') {
            int j = i + 1;
            tok.kind = TokenKind::String;
            tok.closed = false;
            int end = n;
            while (j < n) {
                if (s[j] == '"') {
                    if (j + 1 < n && s[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    tok.closed = true;
                    // `end` marks the closing quote, and j moves past it.
                    end = j++;
                    break;
                }
                ++j;
            }
            tok.text = std::string_view(s + i + 1, end - i - 1);
            i = j;
        } else if (c == '#') {
            tok.kind = TokenKind::Hash;
            tok.text = "#";
            ++i;
        } else {
            tok.kind = TokenKind::Punct;
            const int start = i++;
            // Only "<=", "<>" and ">=" are two-character operators; every other character is a
            // token of its own.
            if ((c == '<' && i < n && (s[i] == '=' || s[i] == '>')) || (c == '>' && i < n && s[i] == '='))
                ++i;
            tok.text = std::string_view(s + start, i - start);
        }
        // Measured from the token's first character, so a string's length includes its quotes.
        tok.length = i - tok.column;
        f.tokens.push_back(std::move(tok));
    }
}

// The declarations, line by line.
class DeclarationReader {
public:
    DeclarationReader(FileModel& f, const std::string& path) : m_f(f), m_path(path) {}

    void Run()
    {
        // lineFirstToken has one entry more than there are lines, so line + 1 is always valid.
        const int lines = int(m_f.lineStarts.size());
        for (int line = 0; line < lines; ++line) {
            m_begin = m_f.lineFirstToken[line];
            m_end = m_f.lineFirstToken[line + 1];
            if (m_begin < m_end)
                Line(line);
        }
        // A record or routine still open at the end of the file extends to the end of the last
        // line.
        const Position last{lines - 1, int(m_f.lineLengths[lines - 1])};
        CloseRecord(last);
        CloseRoutine(last);
    }

private:
    FileModel& m_f;
    const std::string& m_path;
    std::size_t m_begin = 0, m_end = 0;  // the current line's tokens
    Symbol* m_record = nullptr;           // a record type whose fields are being read
    bool m_arrayTypeOpen = false;         // "type dim" waiting for its "end"
    // An index rather than a pointer, because m_f.symbols keeps growing (a "program" line, for
    // one) while a routine is open.
    int m_routine = -1;                   // index of the open routine in m_f.symbols

    // Indexes count from the current line's first token; past the line's end the result is
    // nullptr, so checks on short lines just fail.
    const Token* At(std::size_t i) const { return m_begin + i < m_end ? &m_f.tokens[m_begin + i] : nullptr; }
    bool WordAt(std::size_t i, std::string_view word) const
    {
        const Token* t = At(i);
        return t && t->kind == TokenKind::Word && SameName(t->text, word);
    }
    bool PunctAt(std::size_t i, std::string_view p) const
    {
        const Token* t = At(i);
        return t && t->kind == TokenKind::Punct && t->text == p;
    }
    bool NameAt(std::size_t i) const
    {
        const Token* t = At(i);
        return t && t->kind == TokenKind::Word;
    }
    Range TokenRange(const Token& t) const { return {{t.line, t.column}, {t.line, t.column + t.length}}; }
    Range LineRange(int line) const
    {
        // Requires the line to have tokens, which Line's caller ensures; the range runs from the
        // first token to the end of the last, leaving out any comment.
        const Token& last = m_f.tokens[m_end - 1];
        return {{line, m_f.tokens[m_begin].column}, {line, last.column + last.length}};
    }
    std::string LineText(int line) const
    {
        const Range r = LineRange(line);
        std::string s = m_f.text.substr(m_f.lineStarts[line] + r.start.column, r.end.column - r.start.column);
        std::replace(s.begin(), s.end(), '\t', ' ');
        return s;
    }
    // Inside a routine, declarations nest as its children; elsewhere they are top level.
    std::vector<Symbol>& Scope() { return m_routine >= 0 ? m_f.symbols[m_routine].children : m_f.symbols; }

    Symbol Make(std::size_t nameIndex, SymbolKind kind, int line)
    {
        Symbol s;
        const Token& t = *At(nameIndex);
        s.name = t.text;
        s.kind = kind;
        s.location = {m_path, TokenRange(t)};
        s.extent = LineRange(line);
        s.detail = LineText(line);
        return s;
    }

    // The type after "as" at token i: a type name or "String * n".
    std::string TypeAt(std::size_t i) const
    {
        // "As String * 20" gives "String * 20"; any other type is the word as written.
        if (!NameAt(i))
            return {};
        if (WordAt(i, "string") && PunctAt(i + 1, "*") && At(i + 2))
            return "String * " + std::string(At(i + 2)->text);
        return std::string(At(i)->text);
    }
    // Index of the token after the ")" that closes the "(" at i.
    std::size_t SkipParens(std::size_t i) const
    {
        // Expects a "(" at i; when it is never closed, the result is the line's token count.
        int depth = 0;
        for (; At(i); ++i) {
            if (PunctAt(i, "("))
                ++depth;
            else if (PunctAt(i, ")") && --depth == 0)
                return i + 1;
        }
        return i;
    }

    void CloseRecord(const Position& end)
    {
        if (!m_record)
            return;
        m_record->extent.end = end;
        m_record = nullptr;
    }
    void CloseRoutine(const Position& end)
    {
        if (m_routine < 0)
            return;
        m_f.symbols[m_routine].extent.end = end;
        m_routine = -1;
    }
    // A record or routine closed by a later declaration ends at the end of the line before that
    // declaration.
    Position EndOfPreviousLine(int line) const
    {
        if (line == 0)
            return {0, 0};
        return {line - 1, int(m_f.lineLengths[line - 1])};
    }
    Position EndOfLine(int line) const { return {line, int(m_f.lineLengths[line])}; }

    bool StartsDeclaration() const
    {
        static const char* const kWords[] = {"dim", "const", "type", "sub", "function", "global", "label", "program"};
        for (const char* w : kWords)
            if (WordAt(0, w))
                return true;
        return false;
    }

    void Line(int line)
    {
        const Token& first = m_f.tokens[m_begin];
        // Preprocessor lines are handled first and never close a record or routine; only
        // "#include" followed by a string token is recorded.
        if (first.kind == TokenKind::Hash) {
            if (WordAt(1, "include") && At(2) && At(2)->kind == TokenKind::String)
                m_f.includes.push_back({std::string(At(2)->text), TokenRange(*At(2))});
            return;
        }
        if (m_record) {
            if (WordAt(0, "end")) {
                CloseRecord(EndOfLine(line));
                return;
            }
            // Inside a record, "name As type" is a field and "end" closes it; other lines are
            // ignored unless a declaration word starts them, which closes the record and reads the
            // line normally.
            if (NameAt(0) && WordAt(1, "as")) {
                Symbol field = Make(0, SymbolKind::Field, line);
                field.type = TypeAt(2);
                m_record->children.push_back(std::move(field));
                return;
            }
            if (!StartsDeclaration())
                return;
            CloseRecord(EndOfPreviousLine(line));
        }
        // The "end" of a multi-line "type dim" is taken here, so it does not close an open
        // routine.
        if (m_arrayTypeOpen && WordAt(0, "end")) {
            m_arrayTypeOpen = false;
            return;
        }
        if (WordAt(0, "program") && NameAt(1)) {
            m_f.symbols.push_back(Make(1, SymbolKind::Program, line));
        } else if (WordAt(0, "dim") && NameAt(1)) {
            Symbol v = Make(1, SymbolKind::Variable, line);
            std::size_t i = PunctAt(2, "(") ? SkipParens(2) : 2;
            if (WordAt(i, "as"))
                v.type = TypeAt(i + 1);
            // The variable is an array exactly when parentheses followed its name.
            v.array = i != 2;
            Scope().push_back(std::move(v));
        } else if (WordAt(0, "const") && NameAt(1)) {
            Symbol c = Make(1, SymbolKind::Constant, line);
            if (WordAt(2, "as"))
                c.type = TypeAt(3);
            Scope().push_back(std::move(c));
        } else if (WordAt(0, "label") && NameAt(1)) {
            Scope().push_back(Make(1, SymbolKind::Label, line));
        } else if (WordAt(0, "type") && WordAt(1, "dim") && NameAt(2)) {
            Symbol a = Make(2, SymbolKind::ArrayType, line);
            std::size_t i = PunctAt(3, "(") ? SkipParens(3) : 3;
            if (WordAt(i, "as"))
                a.type = TypeAt(i + 1);
            Scope().push_back(std::move(a));
            // The type is complete on one line when "end" is its last or next-to-last token; this
            // line has at least three tokens, so both indexes stay on it.
            m_arrayTypeOpen = !WordAt(m_end - m_begin - 1, "end") && !WordAt(m_end - m_begin - 2, "end");
        } else if (WordAt(0, "type") && NameAt(1)) {
            Scope().push_back(Make(1, SymbolKind::RecordType, line));
            // The pointer stays valid because every line that could push into the same vector
            // closes the record first.
            m_record = &Scope().back();
        } else if ((WordAt(0, "global") && WordAt(1, "sub") && NameAt(2)) ||
                   ((WordAt(0, "sub") || WordAt(0, "function")) && NameAt(1))) {
            Routine(line);
        } else if (m_routine >= 0 && WordAt(0, "end")) {
            const Token* next = At(1);
            const bool blockEnd = next && next->kind == TokenKind::Word &&
                                  (SameName(next->text, "if") || SameName(next->text, "select"));
            if (!blockEnd)
                CloseRoutine(EndOfLine(line));
        }
    }

    void Routine(int line)
    {
        // A new routine closes the previous one at the end of the line before it, so a missing
        // "End Sub" still gives both extents.
        CloseRoutine(EndOfPreviousLine(line));
        const bool global = WordAt(0, "global");
        const std::size_t nameIndex = global ? 2 : 1;
        const bool function = WordAt(0, "function");
        Symbol r = Make(nameIndex, function ? SymbolKind::Function : SymbolKind::Sub, line);
        r.global = global;
        std::size_t i = nameIndex + 1;
        // "Sub Move(ByVal n As Integer, s As String * 8)" gives n by value of type Integer and s
        // of type "String * 8"; a parameter position that holds no name ends the list.
        if (PunctAt(i, "(")) {
            ++i;
            while (At(i) && !PunctAt(i, ")")) {
                bool byValue = false;
                if (WordAt(i, "byval")) {
                    byValue = true;
                    ++i;
                }
                if (!NameAt(i))
                    break;
                Symbol p = Make(i, SymbolKind::Parameter, line);
                p.byValue = byValue;
                ++i;
                if (WordAt(i, "as")) {
                    p.type = TypeAt(i + 1);
                    // "As type" spans two tokens and "As String * n" four.
                    i += WordAt(i + 1, "string") && PunctAt(i + 2, "*") ? 4 : 2;
                }
                // A parameter's detail is rebuilt from its parts rather than taken from the line,
                // and its extent is just its name.
                p.detail = (byValue ? "ByVal " : "") + p.name + (p.type.empty() ? "" : " As " + p.type);
                p.extent = p.location.range;
                r.children.push_back(std::move(p));
                // Tokens up to the next "," or ")" are passed over, so anything after a
                // parameter's type is skipped.
                while (At(i) && !PunctAt(i, ",") && !PunctAt(i, ")"))
                    ++i;
                if (PunctAt(i, ","))
                    ++i;
            }
            if (PunctAt(i, ")"))
                ++i;
        }
        if (function && WordAt(i, "as"))
            r.type = TypeAt(i + 1);
        m_f.symbols.push_back(std::move(r));
        m_routine = int(m_f.symbols.size()) - 1;
    }
};

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return KSSameName(a, b); }

bool StartsWithName(std::string_view name, std::string_view prefix)
{
    // The comparison ignores ASCII letter case, and an empty prefix always matches.
    return name.size() >= prefix.size() && SameName(name.substr(0, prefix.size()), prefix);
}

// Only ASCII letters change; other bytes are copied unchanged.
std::string UpperCase(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return u;
}

std::unique_ptr<FileModel> ReadFile(const std::string& path, std::string text)
{
    auto model = std::make_unique<FileModel>();
    FileModel& f = *model;
    f.text = std::move(text);
    SplitLines(f);
    const int lines = int(f.lineStarts.size());
    // -1 marks a line without a comment.
    f.commentColumn.assign(lines, -1);
    for (int line = 0; line < lines; ++line) {
        f.lineFirstToken.push_back(f.tokens.size());
        ScanLine(f, line);
    }
    f.lineFirstToken.push_back(f.tokens.size());
    DeclarationReader(f, path).Run();
    return model;
}

// Clamps instead of failing: a negative line gives 0, a line past the end gives the text's size,
// and the column is held within 0 to the line's length. In "ab\ncd\nef", {1, 5} gives 3 + 2 = 5,
// the end of "cd".
std::size_t OffsetOf(const FileModel& file, const Position& position)
{
    if (position.line < 0)
        return 0;
    if (position.line >= int(file.lineStarts.size()))
        return file.text.size();
    const std::size_t length = file.lineLengths[position.line];
    return file.lineStarts[position.line] + std::min<std::size_t>(std::max(position.column, 0), length);
}

}  // namespace kslang
