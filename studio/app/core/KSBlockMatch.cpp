/*
 * Finds the block keywords that open a line and pairs each closer with its opener.
 * KSLineBlockKeyword classifies one line from its first one or two words, ignoring case. Loop
 * closes Do, Next closes For, and End closes a routine unless followed by If, Select, AppInfo or
 * General. KSBlockKeywords walks the text line by line and pairs keywords through a stack of open
 * blocks. KSMatchingBlock rebuilds that whole list on every call and returns the keyword under a
 * position together with its partner.
 */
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
    // The lengths must be equal before the case-insensitive compare, so "if" matches If but "Iff"
    // does not.
    return w.length == strlen(keyword) && strncasecmp(text.c_str() + w.start, keyword, w.length) == 0;
}

// Nothing but blanks, a comment or a line end follows `pos` on the line.
bool RestIsEmpty(const std::string& text, std::size_t pos, std::size_t end)
{
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
        ++pos;
    // An apostrophe starts a comment, so "General ' note" still counts as General standing alone.
    return pos == end || text[pos] == '\'';
}

// Whether the word "End" stands in the line after `pos`, outside strings
// and the comment.
bool EndLaterInLine(const std::string& text, std::size_t pos, std::size_t end)
{
    while (pos < end) {
        const char c = text[pos];
        if (c == '\'')
            return false;
        if (c == '"') {
            const std::size_t close = text.find('"', pos + 1);
            // A string left open on the line skips to the line end, so an End inside it is never
            // seen.
            pos = close == std::string::npos || close >= end ? end : close + 1;
            continue;
        }
        if (KSTextSearch::IsWordChar(c)) {
            std::size_t stop = pos;
            while (stop < end && KSTextSearch::IsWordChar(text[stop]))
                ++stop;
            if (Is(text, Word{pos, stop - pos}, "End"))
                return true;
            pos = stop;
            continue;
        }
        ++pos;
    }
    return false;
}

}  // namespace

std::optional<KSBlockKeyword> KSLineBlockKeyword(const std::string& text, std::size_t begin, std::size_t end)
{
    // The end is clamped so that a range past the text cannot read beyond it.
    end = std::min(end, text.size());
    const std::optional<Word> first = NextWord(text, begin, end);
    if (!first)
        return std::nullopt;
    KSBlockKeyword k;
    k.start = first->start;
    k.length = first->length;
    const std::size_t afterFirst = first->start + first->length;
    const std::optional<Word> second = NextWord(text, afterFirst, end);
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
    else if (Is(text, *first, "Type") && second && Is(text, *second, "Dim") &&
             EndLaterInLine(text, second->start + second->length, end))
        return std::nullopt;  // an array type declared on one line
    else if (Is(text, *first, "Program") || Is(text, *first, "Sub") || Is(text, *first, "Function") ||
             Is(text, *first, "Type"))
        k.kind = KSBlockKeyword::Routine;
    else if (Is(text, *first, "Global") && second && (Is(text, *second, "Sub") || Is(text, *second, "Function"))) {
        k.kind = KSBlockKeyword::Routine;
        // The keyword spans both words and the blanks between them. For example, "Global  Sub" at
        // column 0 gives length 11.
        k.length = second->start + second->length - first->start;
    } else if ((Is(text, *first, "AppInfo") || Is(text, *first, "General")) && RestIsEmpty(text, afterFirst, end)) {
        // The configuration block after the program; its words are names
        // elsewhere, so they count only standing alone on their line.
        k.kind = KSBlockKeyword::AppInfo;
    } else if (Is(text, *first, "EntryPoint") && second &&
               RestIsEmpty(text, second->start + second->length, end)) {
        // EntryPoint counts only when followed by exactly one word and nothing else but a comment.
        k.kind = KSBlockKeyword::Routine;  // closed by "End" and its name
    } else if (Is(text, *first, "End")) {
        k.opens = false;
        k.kind = KSBlockKeyword::Routine;
        // A plain End, such as "End Sub", stays a routine closer; only If, Select, AppInfo and
        // General after End change the kind.
        if (second && (Is(text, *second, "If") || Is(text, *second, "Select"))) {
            k.kind = Is(text, *second, "If") ? KSBlockKeyword::If : KSBlockKeyword::Select;
            k.length = second->start + second->length - first->start;
        } else if (second && (Is(text, *second, "AppInfo") || Is(text, *second, "General"))) {
            k.kind = KSBlockKeyword::AppInfo;
            k.length = second->start + second->length - first->start;
        }
    } else {
        return std::nullopt;
    }
    return k;
}

std::vector<KSBlockKeyword> KSBlockKeywords(const std::string& text)
{
    std::vector<KSBlockKeyword> out;
    std::vector<std::size_t> open;  // indices into out of the blocks not yet closed
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (std::optional<KSBlockKeyword> k = KSLineBlockKeyword(text, begin, end)) {
            const auto index = out.size();
            if (k->opens) {
                open.push_back(index);
            } else {
                // A closer searches the open stack from the top for its own kind. The match and
                // everything above it are dropped. For example, after If, For and End If, the For
                // loses its place and never gets a partner. A closer with no match keeps the
                // partner it was constructed with.
                for (std::size_t i = open.size(); i-- > 0;)
                    if (out[open[i]].kind == k->kind) {
                        k->partner = long(open[i]);
                        out[open[i]].partner = long(index);
                        open.resize(i);
                        break;
                    }
            }
            out.push_back(*k);
        }
        // Moves past the newline. On the last line end equals the text size, so the loop stops.
        begin = end + 1;
    }
    return out;
}

std::optional<KSBlockPair> KSMatchingBlock(const std::string& text, std::size_t pos)
{
    const std::vector<KSBlockKeyword> keywords = KSBlockKeywords(text);
    for (const KSBlockKeyword& k : keywords)
        if (pos >= k.start && pos <= k.start + k.length) {
            // An unpaired opener or closer has no block to return.
            if (k.partner < 0)
                return std::nullopt;
            return KSBlockPair{k, keywords[std::size_t(k.partner)]};
        }
    return std::nullopt;
}
