#include "core/KSTextSearch.h"

#include <algorithm>
#include <cctype>
#include <regex>

struct KSTextSearch::Regex {
    std::regex re;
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
        auto flags = std::regex::ECMAScript;
        if (!m_options.matchCase)
            flags |= std::regex::icase;
        try {
            m_regex = std::make_shared<const Regex>(Regex{std::regex(m_pattern, flags)});
        } catch (const std::regex_error& e) {
            m_error = std::string("invalid regular expression: ") + e.what();
            return;
        }
    }
    m_valid = true;
}

bool KSTextSearch::WholeWordAt(const std::string& text, std::size_t start, std::size_t length) const
{
    if (!m_options.wholeWord)
        return true;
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
    const auto first = text.begin() + static_cast<long>(begin);
    const auto last = text.begin() + static_cast<long>(end);
    auto from = first;
    std::smatch m;
    auto flags = std::regex_constants::match_default;
    while (from <= last && std::regex_search(from, last, m, m_regex->re, flags)) {
        const auto start = static_cast<std::size_t>(m[0].first - text.begin());
        const auto length = static_cast<std::size_t>(m.length(0));
        if (length > 0 && WholeWordAt(text, start, length)) {
            KSTextMatch match{start, length, {}};
            for (std::size_t g = 1; g < m.size(); ++g)
                match.groups.emplace_back(m[g].matched ? long(m[g].first - text.begin()) : -1L,
                                          m[g].matched ? std::size_t(m.length(g)) : 0);
            out.push_back(std::move(match));
            from = m[0].second;
        } else {
            // An empty or rejected match: go on one character further.
            if (m[0].first == last)
                break;
            from = m[0].first + 1;
        }
        // "^" means the line's start only at the line's start.
        flags = std::regex_constants::match_default | std::regex_constants::match_prev_avail;
    }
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
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        // A line ending CR LF: the CR is not the line's.
        const std::size_t lineEnd = end > begin && text[end - 1] == '\r' ? end - 1 : end;
        FindInLine(text, begin, std::min(lineEnd, begin + kRegexLineLimit), out);
        begin = end + 1;
    }
    return out;
}

std::string KSTextSearch::Replacement(const std::string& text, const KSTextMatch& match,
                                      const std::string& replacement) const
{
    if (!m_regex)
        return replacement;
    auto group = [&](std::size_t g) -> std::string {
        if (g == 0)
            return text.substr(match.start, match.length);
        if (g > match.groups.size() || match.groups[g - 1].first < 0)
            return {};
        return text.substr(std::size_t(match.groups[g - 1].first), match.groups[g - 1].second);
    };
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        const char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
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
    if (matches.empty())
        return 0;
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (const KSTextMatch& m : matches) {
        out.append(text, done, m.start - done);
        out += Replacement(text, m, replacement);
        done = m.start + m.length;
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
    return matches.size();
}
