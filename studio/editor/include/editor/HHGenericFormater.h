// The generic syntax formatter: classifies every character of a source text
// into a token class, driven by a language description (comment texts,
// string delimiters, operator characters, a word table).  A derived
// formatter fills the description and may add a token hook of its own.
//
// The text is a plain array of characters, either bytes (ASCII or UTF-8;
// every byte gets a class) or 16-bit characters.  Only ASCII characters are
// letters, digits or operators; any other character is classed as plain
// text outside comments and strings, so a multi-byte character never splits
// into runs of different classes.
//
// A carriage return or a line feed ends a line (a carriage return followed by
// a line feed is one line end).  Without block comments nothing carries from
// one line to the next, so a line can be classified on its own:
// ClassifyLine() is what an editor calls for each line a change touches, and
// Classify() runs it over every line of a whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor/HHWordMap.h"

// Token classes: a character carries exactly one.
using HHTokenClass = std::uint16_t;
inline constexpr HHTokenClass kClassPlain = 0;            // plain text, white space
inline constexpr HHTokenClass kClassKeyword = 0x0001;     // statement keyword
inline constexpr HHTokenClass kClassComment = 0x0002;
inline constexpr HHTokenClass kClassOperator = 0x0008;    // operator character or word
inline constexpr HHTokenClass kClassNumber = 0x0010;
inline constexpr HHTokenClass kClassString = 0x0020;
inline constexpr HHTokenClass kClassConstant = 0x0100;    // type name or system constant
inline constexpr HHTokenClass kClassStdFunction = 0x0200;
inline constexpr HHTokenClass kClassPreprocessor = 0x0400;
inline constexpr HHTokenClass kClassSysFunction = 0x0800;
inline constexpr HHTokenClass kClassUser2 = 0x1000;       // second user class

// Words this long or longer are never looked up (the lookup buffer's size).
inline constexpr std::size_t kMaxWordLength = 512;

// A text to classify: bytes or 16-bit characters.
class HHText {
public:
    HHText(const char* text, std::size_t length) : m_narrow(text), m_length(length) {}
    HHText(const char16_t* text, std::size_t length) : m_wide(text), m_length(length) {}
    HHText(std::string_view text) : HHText(text.data(), text.size()) {}
    HHText(std::u16string_view text) : HHText(text.data(), text.size()) {}
    HHText(const std::string& text) : HHText(text.data(), text.size()) {}
    HHText(const std::u16string& text) : HHText(text.data(), text.size()) {}
    HHText(const char* text) : HHText(text ? std::string_view(text) : std::string_view()) {}

    std::size_t Length() const { return m_length; }
    char32_t At(std::size_t i) const
    {
        return m_wide ? char32_t(m_wide[i]) : char32_t(static_cast<unsigned char>(m_narrow[i]));
    }
    // The part of the text from `start` with `length` characters.
    HHText Sub(std::size_t start, std::size_t length) const
    {
        return m_wide ? HHText(m_wide + start, length) : HHText(m_narrow + start, length);
    }

private:
    const char* m_narrow = nullptr;
    const char16_t* m_wide = nullptr;
    std::size_t m_length;
};

// What a scan carries from character to character within a line.
struct HHScanState {
    bool lineStart = true;          // no token seen yet on this line
    bool preprocessorLine = false;  // set by a token hook
};

// Receives the tokens of a scan (white space is not a token).
class CHHTokenSink {
public:
    virtual ~CHHTokenSink() = default;
    // `isWord`: the token was scanned as a word (letters, digits, "_", "$").
    virtual void Token(std::size_t start, std::size_t length, HHTokenClass cls, bool isWord) = 0;
};

class CHHGenericFormater {
public:
    CHHGenericFormater();
    virtual ~CHHGenericFormater();
    CHHGenericFormater(const CHHGenericFormater&) = delete;
    CHHGenericFormater& operator=(const CHHGenericFormater&) = delete;

    // Classifies `text` as one or more complete lines.  `classes` has one
    // entry per character and is overwritten.  `state` is the line state at
    // the start of the text: 1 inside a block comment, else 0; the result is
    // the state at its end.  A formatter without block comments always
    // returns 0, so a line's classes depend on nothing but its own text.
    int ClassifyLine(HHText text, HHTokenClass* classes, int state = 0,
                     CHHTokenSink* sink = nullptr) const;
    // Classifies a whole text, line by line.
    void Classify(HHText text, HHTokenClass* classes, CHHTokenSink* sink = nullptr) const;
    std::vector<HHTokenClass> Classify(HHText text) const;

    // The class of a word as the word table knows it (0 when it does not);
    // case is folded unless the formatter is case-sensitive.
    HHTokenClass GetWordClass(std::string_view word) const;
    const CHHWordMap<HHTokenClass>& GetWordTable() const { return m_wordTable; }

    // Enters every word of a space-separated list with class `cls` (folded
    // to upper case unless case-sensitive); a word already entered takes the
    // new class.
    void AddWords(std::string_view spaceSeparated, HHTokenClass cls);
    void AddWord(std::string_view word, HHTokenClass cls);

    // The language description, in the order the formatter holds it.
    bool m_customTokens = false;  // run TokenHook() before the generic rules
    bool m_caseSensitive = true;
    std::string m_lineComment1;
    std::string m_lineComment2;
    std::string m_blockCommentStart;
    std::string m_blockCommentEnd;
    std::string m_stringDelimiters;
    char m_escapeChar = 0;  // 0: none
    std::string m_operatorChars;
    std::string m_extraIdentChars;
    std::string m_extraNumberStartChars;
    CHHWordMap<HHTokenClass> m_wordTable{17};
    // Procedure skeletons: sub, function, sub and function of an object
    // ("%s_%s"), and the two closing lines.
    std::string m_procTemplates[6];
    std::vector<std::string> m_functionNames;  // in the order entered
    CHHWordMap<std::string> m_signatures{17};  // folded name -> declaration line

    // The folded form of a word: upper case unless case-sensitive.
    std::string FoldCase(std::string_view word) const;

    static bool IsLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
    static bool IsLineEnd(char32_t c) { return c == '\r' || c == '\n'; }

protected:
    // A derived formatter's own tokens, tried first at each position when
    // m_customTokens is set.  Returns the token's length (0 when the
    // position is left to the generic rules) and its class in `cls`.
    virtual std::size_t TokenHook(const HHText& text, std::size_t pos, HHScanState& state,
                                  HHTokenClass& cls) const;
    // The class of a scanned word, already folded; the default looks in the
    // word table.
    virtual HHTokenClass LookupWord(std::string_view folded, const HHScanState& state) const;

private:
    bool MatchesAt(const HHText& text, std::size_t pos, const std::string& what) const;
    bool CommentStartsAt(const HHText& text, std::size_t pos, const std::string& comment) const;
    static bool Contains(const std::string& set, char32_t c);
    std::size_t ScanNumber(const HHText& text, std::size_t pos) const;
};
