#include "core/KSBlockMatch.h"

#include "core/KSTextSearch.h"

#include <cstring>
#include <strings.h>

namespace {

struct Word {
    std::size_t start;
    std::size_t length;
};

// The word starting at or after `pos` on the line [pos, end) after blanks.
std::optional<Word> NextWord(const std::string& text, std::size_t pos, std::size_t end)
{
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    std::size_t stop = pos;
    while (stop < end && KSTextSearch::IsWordChar(text[stop]))
        ++stop;
    if (stop == pos)
        return std::nullopt;
    return Word{pos, stop - pos};
}

bool Is(const std::string& text, const Word& w, const char* keyword)
{
    return w.length == strlen(keyword) && strncasecmp(text.c_str() + w.start, keyword, w.length) == 0;
}

}  // namespace

std::vector<KSBlockKeyword> KSBlockKeywords(const std::string& text)
{
    std::vector<KSBlockKeyword> out;
    std::vector<std::size_t> open;  // indices into out of the blocks not yet closed
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::optional<Word> first = NextWord(text, begin, end);
        if (first) {
            KSBlockKeyword k;
            k.start = first->start;
            k.length = first->length;
            bool found = true;
            auto second = NextWord(text, first->start + first->length, end);
            if (Is(text, *first, "If"))
                k.kind = KSBlockKeyword::If;
            else if (Is(text, *first, "Select"))
                k.kind = KSBlockKeyword::Select;
            else if (Is(text, *first, "Do"))
                k.kind = KSBlockKeyword::Do;
            else if (Is(text, *first, "For"))
                k.kind = KSBlockKeyword::For;
            else if (Is(text, *first, "Loop"))
                k.kind = KSBlockKeyword::Do, k.opens = false;
            else if (Is(text, *first, "Next"))
                k.kind = KSBlockKeyword::For, k.opens = false;
            else if (Is(text, *first, "Program") || Is(text, *first, "Sub") || Is(text, *first, "Function") ||
                     Is(text, *first, "Type"))
                k.kind = KSBlockKeyword::Routine;
            else if (Is(text, *first, "Global") && second &&
                     (Is(text, *second, "Sub") || Is(text, *second, "Function"))) {
                k.kind = KSBlockKeyword::Routine;
                k.length = second->start + second->length - first->start;
            } else if (Is(text, *first, "End")) {
                k.opens = false;
                k.kind = KSBlockKeyword::Routine;
                if (second && (Is(text, *second, "If") || Is(text, *second, "Select"))) {
                    k.kind = Is(text, *second, "If") ? KSBlockKeyword::If : KSBlockKeyword::Select;
                    k.length = second->start + second->length - first->start;
                }
            } else {
                found = false;
            }
            if (found) {
                const auto index = out.size();
                if (k.opens) {
                    open.push_back(index);
                } else {
                    for (std::size_t i = open.size(); i-- > 0;)
                        if (out[open[i]].kind == k.kind) {
                            k.partner = long(open[i]);
                            out[open[i]].partner = long(index);
                            open.resize(i);
                            break;
                        }
                }
                out.push_back(k);
            }
        }
        begin = end + 1;
    }
    return out;
}

std::optional<KSBlockPair> KSMatchingBlock(const std::string& text, std::size_t pos)
{
    const std::vector<KSBlockKeyword> keywords = KSBlockKeywords(text);
    for (const KSBlockKeyword& k : keywords)
        if (pos >= k.start && pos <= k.start + k.length) {
            if (k.partner < 0)
                return std::nullopt;
            return KSBlockPair{k, keywords[std::size_t(k.partner)]};
        }
    return std::nullopt;
}
