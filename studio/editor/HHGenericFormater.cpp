/*
 * Sorts each character of a text into token classes for syntax colouring: plain, comment, string,
 * number, operator, or the class a word table gives a word. The rules come from settings on the
 * formater: comment markers, string delimiters, an escape character, extra number and identifier
 * characters, and operator characters. Classify cuts the text into lines and passes each to
 * ClassifyLine, and carries a state of 1 to the next line while a block comment is still open.
 * When a sink is given, each token is also reported to it, and OffsetSink turns positions within a
 * line into positions in the whole text. Words are folded the same way when they are stored and
 * when they are looked up, so case only matters when the formater is case sensitive.
 */
#include "editor/HHGenericFormater.h"

namespace {

// Only these four are skipped as blanks between tokens; any other character starts a token.
bool IsBlank(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Upper-cases ASCII letters only; every other code point passes through unchanged.
char32_t Upper(char32_t c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Passes the tokens of one line on with the line's offset in the whole text.
class OffsetSink : public CHHTokenSink {
public:
    OffsetSink(CHHTokenSink* target) : m_target(target) {}
    void Token(std::size_t start, std::size_t length, HHTokenClass cls, bool isWord) override
    {
        m_target->Token(m_offset + start, length, cls, isWord);
    }
    // Classify sets this to the start of the current line before each ClassifyLine call, so a
    // token at position 3 of a line starting at 120 is reported at 123.
    std::size_t m_offset = 0;

private:
    CHHTokenSink* m_target;
};

}  // namespace

CHHGenericFormater::CHHGenericFormater() = default;
CHHGenericFormater::~CHHGenericFormater() = default;

// When the formater is not case sensitive, "Dim", "dim" and "DIM" all fold to "DIM" and share one
// word-table key; bytes outside a-z are left as they are.
std::string CHHGenericFormater::FoldCase(std::string_view word) const
{
    std::string folded(word);
    if (!m_caseSensitive)
        for (char& c : folded)
            if (c >= 'a' && c <= 'z')
                c = char(c - ('a' - 'A'));
    return folded;
}

void CHHGenericFormater::AddWord(std::string_view word, HHTokenClass cls)
{
    // Empty pieces are dropped, so AddWords can accept doubled or trailing spaces.
    if (!word.empty())
        m_wordTable.SetAt(FoldCase(word), cls);
}

// Splits on single spaces: "IF THEN  ELSE" gives IF, THEN, an empty piece that AddWord drops, and
// ELSE; pos moving past the end stops the loop.
void CHHGenericFormater::AddWords(std::string_view list, HHTokenClass cls)
{
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find(' ', pos);
        if (end == std::string_view::npos)
            end = list.size();
        AddWord(list.substr(pos, end - pos), cls);
        pos = end + 1;
    }
}

// Folds the word itself, for callers that hold unfolded text; a word not in the table is plain.
HHTokenClass CHHGenericFormater::GetWordClass(std::string_view word) const
{
    const HHTokenClass* cls = m_wordTable.Lookup(FoldCase(word));
    return cls ? *cls : kClassPlain;
}

// Expects a word that is already folded, as ClassifyLine builds it; the scan state is not used
// here.
HHTokenClass CHHGenericFormater::LookupWord(std::string_view folded, const HHScanState&) const
{
    const HHTokenClass* cls = m_wordTable.Lookup(folded);
    return cls ? *cls : kClassPlain;
}

// A result of 0 means no custom token, and ClassifyLine then applies its built-in rules.
std::size_t CHHGenericFormater::TokenHook(const HHText&, std::size_t, HHScanState&, HHTokenClass&) const
{
    return 0;
}

// A set holds single bytes, so a code point above 0xFF is refused before comparing; each byte is
// compared as unsigned, so bytes 0x80 to 0xFF can match.
bool CHHGenericFormater::Contains(const std::string& set, char32_t c)
{
    if (c > 0xFF)
        return false;
    for (char s : set)
        if (static_cast<unsigned char>(s) == c)
            return true;
    return false;
}

bool CHHGenericFormater::MatchesAt(const HHText& text, std::size_t pos, const std::string& what) const
{
    // An empty pattern never matches, so an unset marker cannot match everywhere.
    if (what.empty() || text.Length() - pos < what.size())
        return false;
    for (std::size_t i = 0; i < what.size(); ++i) {
        char32_t a = text.At(pos + i);
        char32_t b = static_cast<unsigned char>(what[i]);
        if (!m_caseSensitive) {
            a = Upper(a);
            b = Upper(b);
        }
        if (a != b)
            return false;
    }
    return true;
}

// A comment text that begins with a letter (a word such as REM) is only a
// comment when it is not the start of a longer word.
bool CHHGenericFormater::CommentStartsAt(const HHText& text, std::size_t pos, const std::string& comment) const
{
    if (!MatchesAt(text, pos, comment))
        return false;
    if (!IsLetter(static_cast<unsigned char>(comment[0])))
        return true;
    // With REM as the marker, "REMARK" is not a comment because a letter follows; "REM x", or REM
    // at the end of the line, is.
    const std::size_t after = pos + comment.size();
    return after >= text.Length() || !(IsLetter(text.At(after)) || IsDigit(text.At(after)));
}

// Hexadecimal after "0x"; otherwise digits with at most one ".", which an
// exponent allows again, at most one "-" and one exponent letter.
std::size_t CHHGenericFormater::ScanNumber(const HHText& text, std::size_t pos) const
{
    const std::size_t n = text.Length();
    // "0x" counts as hexadecimal only when a hex digit follows, so "0xg" scans as the
    // one-character number "0" and the x is scanned after it.
    if (text.At(pos) == '0' && pos + 2 < n && (text.At(pos + 1) == 'x' || text.At(pos + 1) == 'X') &&
        IsHexDigit(text.At(pos + 2))) {
        std::size_t j = pos + 2;
        while (j < n && IsHexDigit(text.At(j)))
            ++j;
        return j - pos;
    }
    bool dot = false, minus = false, exponent = false;
    // The first character is taken unchecked, because the caller only calls this at a digit or an
    // extra number-start character; "1.5e-3" gives 6 and "1.2.3" stops at the second dot with 3.
    std::size_t j = pos + 1;
    while (j < n) {
        const char32_t c = text.At(j);
        if (IsDigit(c)) {
        } else if (c == '.' && !dot) {
            dot = true;
        } else if (c == '-' && !minus) {
            minus = true;
        } else if ((c == 'E' || c == 'e') && !exponent) {
            exponent = true;
            // After the exponent letter, a dot is accepted again, so "1.5e2.5" scans as a single
            // number of length 7.
            dot = false;
        } else {
            break;
        }
        ++j;
    }
    return j - pos;
}

int CHHGenericFormater::ClassifyLine(HHText text, HHTokenClass* classes, int state, CHHTokenSink* sink) const
{
    const std::size_t n = text.Length();
    // A fresh scan state for each line; only inBlock carries over, through the returned state.
    HHScanState st;
    std::size_t pos = 0;
    // A state of 1 means the previous line ended inside a block comment; it is ignored when no
    // block comment start is set.
    bool inBlock = state == 1 && !m_blockCommentStart.empty();

    while (pos < n) {
        const char32_t c = text.At(pos);
        HHTokenClass cls = kClassPlain;
        std::size_t len = 0;
        bool isWord = false;

        if (inBlock) {
            // The rest of a block comment: line ends inside it stay plain.
            std::size_t j = pos;
            bool lineEnded = false;
            while (j < n && !MatchesAt(text, j, m_blockCommentEnd)) {
                lineEnded = lineEnded || IsLineEnd(text.At(j));
                classes[j] = IsLineEnd(text.At(j)) ? kClassPlain : kClassComment;
                ++j;
            }
            // When the end marker is not found, j reaches the end of the line, inBlock stays set,
            // and the caller passes 1 into the next line.
            if (j < n) {
                for (std::size_t k = 0; k < m_blockCommentEnd.size(); ++k)
                    classes[j + k] = kClassComment;
                j += m_blockCommentEnd.size();
                inBlock = false;
            }
            if (sink)
                sink->Token(pos, j - pos, kClassComment, false);
            if (lineEnded)
                st.preprocessorLine = false;
            st.lineStart = false;
            pos = j;
            continue;
        }

        if (IsBlank(c)) {
            classes[pos++] = kClassPlain;
            if (IsLineEnd(c))
                st.lineStart = true;
            continue;
        }

        // A custom token takes priority over every built-in rule, comments and strings included.
        if (m_customTokens)
            len = TokenHook(text, pos, st, cls);
        if (len > 0) {
        } else if (!m_lineComment1.empty() && CommentStartsAt(text, pos, m_lineComment1)) {
            len = 1;
            while (pos + len < n && !IsLineEnd(text.At(pos + len)))
                ++len;
            cls = kClassComment;
        } else if (!m_lineComment2.empty() && CommentStartsAt(text, pos, m_lineComment2)) {
            len = 1;
            while (pos + len < n && !IsLineEnd(text.At(pos + len)))
                ++len;
            cls = kClassComment;
        } else if (!m_blockCommentStart.empty() && !m_blockCommentEnd.empty() &&
                   CommentStartsAt(text, pos, m_blockCommentStart)) {
            // Only the start marker is classed here; the loop then comes round to the inBlock
            // branch, so a block comment closed on the same line takes the same path as one that
            // spans lines.
            for (std::size_t k = 0; k < m_blockCommentStart.size(); ++k)
                classes[pos + k] = kClassComment;
            if (sink)
                sink->Token(pos, m_blockCommentStart.size(), kClassComment, false);
            pos += m_blockCommentStart.size();
            inBlock = true;
            st.lineStart = false;
            continue;
        } else if (Contains(m_stringDelimiters, c)) {
            len = 1;
            while (pos + len < n) {
                const char32_t d = text.At(pos + len);
                if (IsLineEnd(d))
                    break;
                // The escape character takes the next character with it, so with a backslash as
                // escape, "a\"b" stays one string; an escape that is last on the line, or before a
                // line end, counts as an ordinary character.
                if (m_escapeChar != 0 && d == static_cast<unsigned char>(m_escapeChar) && pos + len + 1 < n &&
                    !IsLineEnd(text.At(pos + len + 1))) {
                    len += 2;
                    continue;
                }
                ++len;
                if (d == c)
                    break;
            }
            cls = kClassString;
        } else if (IsDigit(c) || Contains(m_extraNumberStartChars, c)) {
            len = ScanNumber(text, pos);
            cls = kClassNumber;
        } else if (IsLetter(c) || Contains(m_extraIdentChars, c)) {
            len = 1;
            while (pos + len < n) {
                const char32_t d = text.At(pos + len);
                if (!(IsLetter(d) || IsDigit(d) || d == '_' || d == '$' || Contains(m_extraIdentChars, d)))
                    break;
                ++len;
            }
            isWord = true;
            // Words of kMaxWordLength characters or more are never looked up and stay plain.
            // Shorter words are copied, folded, into the buffer with one char per code point.
            if (len < kMaxWordLength) {
                char word[kMaxWordLength];
                for (std::size_t i = 0; i < len; ++i) {
                    const char32_t d = text.At(pos + i);
                    word[i] = char(m_caseSensitive ? d : Upper(d));
                }
                cls = LookupWord(std::string_view(word, len), st);
            }
        } else if (Contains(m_operatorChars, c)) {
            len = 1;
            cls = kClassOperator;
        } else {
            len = 1;
        }

        for (std::size_t k = 0; k < len; ++k)
            classes[pos + k] = cls;
        if (sink)
            sink->Token(pos, len, cls, isWord);
        pos += len;
        st.lineStart = false;
    }
    return inBlock ? 1 : 0;
}

// classes must hold one entry per character of text. Line-end characters are classed plain here,
// with a CR LF pair taken as one line end, and are never passed to ClassifyLine or to the sink.
void CHHGenericFormater::Classify(HHText text, HHTokenClass* classes, CHHTokenSink* sink) const
{
    OffsetSink lineSink(sink);
    const std::size_t n = text.Length();
    std::size_t start = 0;
    int state = 0;
    while (start < n) {
        std::size_t end = start;
        while (end < n && !IsLineEnd(text.At(end)))
            ++end;
        lineSink.m_offset = start;
        // The state returned for one line is the input for the next, which is how a block comment
        // carries across lines.
        state = ClassifyLine(text.Sub(start, end - start), classes + start, state, sink ? &lineSink : nullptr);
        if (end < n) {
            classes[end] = kClassPlain;
            if (text.At(end) == '\r' && end + 1 < n && text.At(end + 1) == '\n')
                classes[++end] = kClassPlain;
            ++end;
        }
        start = end;
    }
}

// Allocates one class per character, all plain, and classifies without a sink.
std::vector<HHTokenClass> CHHGenericFormater::Classify(HHText text) const
{
    std::vector<HHTokenClass> classes(text.Length(), kClassPlain);
    Classify(text, classes.data());
    return classes;
}
