/*
 * Finds and replaces a pattern in text, either as plain bytes compared with optional per-byte case
 * folding, or as a PCRE2 regular expression, with an optional whole-word test. The constructor
 * checks the pattern and compiles any regex with step and heap limits, setting m_valid or m_error.
 * FindAll searches plain text in one pass and a regex line by line. Each regex search clears
 * m_stopped and sets it when a limit or error ends the search early. Replacement expands group
 * references, and ReplaceAll splices in every match only when the search finished.
 */
#include "core/KSTextSearch.h"

#include <algorithm>
#include <cctype>

// This must be defined before pcre2.h is included to select the 8-bit code unit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

// The compiled expression and the limits of every match with it.
struct KSTextSearch::Regex {
    pcre2_code* code = nullptr;
    pcre2_match_context* limits = nullptr;
    ~Regex()
    {
        // Both PCRE2 free functions ignore a null pointer. The early returns in the constructor
        // therefore release a half-built Regex when its local shared_ptr goes away.
        pcre2_match_context_free(limits);
        pcre2_code_free(code);
    }
};

namespace {

char Lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool KSTextSearch::IsWordChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Bytes of a UTF-8 sequence count as letters: a word never ends inside one.
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

KSTextSearch::KSTextSearch(std::string pattern, KSFindOptions options)
    : m_pattern(std::move(pattern)), m_options(options)
{
    if (m_pattern.empty()) {
        m_error = "empty search text";
        return;
    }
    if (m_options.regularExpression) {
        // Text that is not UTF-8 (a Windows-1252 source) is searched too.
        uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
        if (!m_options.matchCase)
            flags |= PCRE2_CASELESS;
        int code = 0;
        PCRE2_SIZE offset = 0;
        auto regex = std::make_shared<Regex>();
        // The pattern is passed with an explicit length, so it may contain NUL bytes.
        regex->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_pattern.data()), m_pattern.size(), flags, &code,
                                    &offset, nullptr);
        if (!regex->code) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(code, message, sizeof message);
            m_error = std::string("invalid regular expression: ") + reinterpret_cast<const char*>(message) +
                      " at offset " + std::to_string(offset);
            return;
        }
        // A pattern that backtracks without end ("(a+)+b") gives up after
        // so many steps instead of holding the window.
        regex->limits = pcre2_match_context_create(nullptr);
        if (!regex->limits) {
            m_error = "invalid regular expression: out of memory";
            return;
        }
        pcre2_set_match_limit(regex->limits, kRegexStepLimit);
        // Heap limits are given in kibibytes, so this is 16 MiB per match.
        pcre2_set_heap_limit(regex->limits, 16 * 1024);  // KiB
        m_regex = std::move(regex);
    }
    // m_valid is reached only when no error was set. Plain search needs no compilation.
    m_valid = true;
}

bool KSTextSearch::WholeWordAt(const std::string& text, std::size_t start, std::size_t length) const
{
    if (!m_options.wholeWord)
        return true;
    // A match is rejected when it starts or ends inside a word, that is, when both characters at a
    // boundary are word characters. Searching "cat" in "concat" fails at offset 3, because 'n' and
    // 'c' are both word characters. A match that begins with '-' is allowed next to a letter.
    if (start > 0 && IsWordChar(text[start - 1]) && IsWordChar(text[start]))
        return false;
    const std::size_t end = start + length;
    return !(end < text.size() && IsWordChar(text[end]) && IsWordChar(text[end - 1]));
}

void KSTextSearch::FindInLine(const std::string& text, std::size_t begin, std::size_t end,
                              std::vector<KSTextMatch>& out) const
{
    if (!m_regex) {
        const std::size_t n = m_pattern.size();
        // A match skips ahead by its length, so matches never overlap: "aa" in "aaaa" matches at 0
        // and 2 only. Case folding is per byte, so letters encoded in several UTF-8 bytes are
        // compared exactly.
        for (std::size_t i = begin; i + n <= end;) {
            bool equal = true;
            for (std::size_t k = 0; k < n && equal; ++k)
                equal = m_options.matchCase ? text[i + k] == m_pattern[k] : Lower(text[i + k]) == Lower(m_pattern[k]);
            if (equal && WholeWordAt(text, i, n)) {
                out.push_back({i, n, {}});
                i += n;
            } else {
                ++i;
            }
        }
        return;
    }
    // The line is the subject, so "^" and "$" are its start and end.
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() + begin);
    const std::size_t length = end - begin;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(m_regex->code, nullptr);
    if (!data) {
        m_stopped = "out of memory";
        return;
    }
    std::size_t from = 0;
    // The loop allows from == length, so an empty match at the end of the line is still tried.
    while (from <= length) {
        const int rc = pcre2_match(m_regex->code, subject, length, from, 0, data, m_regex->limits);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0) {
            // The step or memory limit: what was found so far stands, but
            // the search says it did not finish.
            m_stopped = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT
                            ? "too many steps"
                            : "failed";
            break;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        const std::size_t start = begin + ov[0];
        // An empty match gives a length of 0 and is handled in the else branch.
        const std::size_t matched = ov[1] > ov[0] ? ov[1] - ov[0] : 0;
        if (matched > 0 && WholeWordAt(text, start, matched)) {
            KSTextMatch match{start, matched, {}};
            const uint32_t groups = pcre2_get_ovector_count(data);
            for (uint32_t g = 1; g < groups; ++g) {
                // Groups numbered rc or higher took no part in this match. Unset groups are
                // recorded as (-1, 0), and set ones by their start offset in the whole text.
                const bool set = g < uint32_t(rc) && ov[2 * g] != PCRE2_UNSET;
                match.groups.emplace_back(set ? long(begin + ov[2 * g]) : -1L,
                                          set ? std::size_t(ov[2 * g + 1] - ov[2 * g]) : 0);
            }
            out.push_back(std::move(match));
            // A recorded match is non-empty, so resuming at its end always moves forward.
            from = ov[1];
        } else {
            // An empty or rejected match: go on one character further.
            if (ov[0] >= length)
                break;
            // A match rejected by the whole-word test can still let a later match overlap its
            // tail, because the search resumes just past its start. Bytes of the form 10xxxxxx are
            // UTF-8 continuation bytes.
            from = ov[0] + 1;
            // Not into the middle of a UTF-8 sequence.
            while (from < length && (static_cast<unsigned char>(text[begin + from]) & 0xC0) == 0x80)
                ++from;
        }
    }
    // Every break inside the loop lands here, so the match data is always freed.
    pcre2_match_data_free(data);
}

std::vector<KSTextMatch> KSTextSearch::FindAll(const std::string& text) const
{
    std::vector<KSTextMatch> out;
    if (!m_valid)
        return out;
    if (!m_regex) {
        FindInLine(text, 0, text.size(), out);
        return out;
    }
    m_stopped.clear();
    std::size_t line = 1;
    // The condition begin <= text.size() means the empty line after a trailing '\n' is searched
    // too, and empty text is one line. The line counter is 1-based and used only in the message.
    for (std::size_t begin = 0; begin <= text.size(); ++line) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        // A line ending CR LF: the CR is not the line's.
        const std::size_t lineEnd = end > begin && text[end - 1] == '\r' ? end - 1 : end;
        // Only the first kRegexLineLimit bytes of a line are searched.
        FindInLine(text, begin, std::min(lineEnd, begin + kRegexLineLimit), out);
        if (!m_stopped.empty()) {
            m_stopped = "the regular expression took " + m_stopped + " on line " + std::to_string(line);
            break;
        }
        begin = end + 1;
    }
    return out;
}

std::string KSTextSearch::Replacement(const std::string& text, const KSTextMatch& match,
                                      const std::string& replacement) const
{
    // A plain search inserts the replacement literally.
    if (!m_regex)
        return replacement;
    auto group = [&](std::size_t g) -> std::string {
        if (g == 0)
            return text.substr(match.start, match.length);
        // A group number beyond the pattern's groups, or a group unset in this match, expands to
        // nothing.
        if (g > match.groups.size() || match.groups[g - 1].first < 0)
            return {};
        return text.substr(std::size_t(match.groups[g - 1].first), match.groups[g - 1].second);
    };
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        const char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
        // Only one digit is read, so "$12" is group 1 followed by "2", and "$0" or "\0" is the
        // whole match. "$$" gives "$" and "\\" gives "\"; any other character is copied as it is.
        // For example, the pattern "(\w+)=(\w+)" with the replacement "$2=$1" turns "a=b" into
        // "b=a".
        if ((c == '\\' || c == '$') && next >= '0' && next <= '9') {
            out += group(std::size_t(next - '0'));
            ++i;
        } else if (c == '$' && next == '&') {
            out += group(0);
            ++i;
        } else if ((c == '\\' || c == '$') && next == c) {
            out += c;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::size_t KSTextSearch::ReplaceAll(std::string& text, const std::string& replacement) const
{
    const std::vector<KSTextMatch> matches = FindAll(text);
    // Only every match or none: a search that gave up replaces nothing.
    if (matches.empty() || !m_stopped.empty())
        return 0;
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    // Matches come in ascending, non-overlapping order, so done only grows: each gap is copied,
    // then the expanded replacement is appended.
    for (const KSTextMatch& m : matches) {
        out.append(text, done, m.start - done);
        out += Replacement(text, m, replacement);
        done = m.start + m.length;
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
    return matches.size();
}
