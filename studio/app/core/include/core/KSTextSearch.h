// Searching an editor's text: a plain text or a regular expression, with or
// without regard to case, anywhere or only as a whole word.  Offsets are byte
// offsets into the UTF-8 text, as the editor control counts them.  A regular
// expression (Perl syntax, PCRE2) is matched one line at a time, so a
// pattern never runs over a line end, and only in the first kRegexLineLimit
// bytes of a line (far beyond the compiler's 256 characters of a line).  A
// match may take at most kRegexStepLimit steps of the matcher: a pattern
// that would backtrack without end ("(a+)+b") stops the search, with what
// was found so far and Stopped() saying where, instead of holding the
// window.
// Empty matches are never reported (they would leave nothing to select and
// loop a "find next").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct KSFindOptions {
    bool matchCase = false;
    bool wholeWord = false;
    bool regularExpression = false;
};

struct KSTextMatch {
    std::size_t start = 0;
    std::size_t length = 0;
    // Regular expressions only: the groups' (start, length), -1 start for a
    // group that took no part in the match.
    std::vector<std::pair<long, std::size_t>> groups;
};

class KSTextSearch {
public:
    static constexpr std::size_t kRegexLineLimit = 4096;
    static constexpr unsigned kRegexStepLimit = 1000000;

    KSTextSearch(std::string pattern, KSFindOptions options);
    // False for an empty pattern or an invalid regular expression; Error()
    // then says why.
    bool Valid() const { return m_valid; }
    const std::string& Error() const { return m_error; }

    // Every match in text order, none overlapping.
    std::vector<KSTextMatch> FindAll(const std::string& text) const;
    // Why the last FindAll stopped before the end of the text ("the regular
    // expression took too many steps on line 12"); empty when it did not.
    const std::string& Stopped() const { return m_stopped; }
    // The text that replaces a match: a plain replacement as it is; with a
    // regular expression "\1".."\9" and "$1".."$9" stand for the groups,
    // "\0", "$0" and "$&" for the whole match, "\\" and "$$" for one "\" or "$".
    std::string Replacement(const std::string& text, const KSTextMatch& match,
                            const std::string& replacement) const;
    // Replaces every match; returns how many (none when the search stopped).
    std::size_t ReplaceAll(std::string& text, const std::string& replacement) const;

    // Kestrel's word characters: letters, digits, "_" and "$".
    static bool IsWordChar(char c);

private:
    void FindInLine(const std::string& text, std::size_t begin, std::size_t end,
                    std::vector<KSTextMatch>& out) const;
    bool WholeWordAt(const std::string& text, std::size_t start, std::size_t length) const;

    std::string m_pattern;
    KSFindOptions m_options;
    bool m_valid = false;
    std::string m_error;
    mutable std::string m_stopped;
    struct Regex;
    std::shared_ptr<const Regex> m_regex;
};
