/*
 * Renders source text with syntax colouring in several forms: an HTML page with one styled span
 * per run of the same category, text with ANSI escape codes for a terminal, a copy with word case
 * corrected, one hex digit per character giving its category, and the formater's words listed by
 * category. The source is decoded as UTF-8 when all of it is valid UTF-8, and otherwise byte by
 * byte through the table below. Categories come from the formater's Classify through
 * KSCategoryOfClass and are indexed by byte position in the source. AppendShown decodes each run
 * and replaces control characters.
 */
#include "editor/KSHighlight.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Shown for bytes that do not decode and for control characters.
constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 at 0x80 to 0x9F; the five unassigned bytes become U+FFFD.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Decodes one UTF-8 sequence at `pos`; gives its length, or 0 when it is
// not a valid sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp)
{
    // The lead-byte ranges refuse C0, C1 and F5 to FF. min refuses the remaining overlong forms:
    // E0 80 80 decodes to 0, which is below 0x800. Surrogates and values above 0x10FFFF are
    // refused as well.
    const unsigned char b0 = static_cast<unsigned char>(text[pos]);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (text.size() - pos < len)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Takes cp as a valid code point; DecodeUtf8, the table and kReplacement only produce such values.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Appends source[start, end) for display: decoded, line ends as "\n",
// control characters replaced, and for HTML the markup characters escaped.
void AppendShown(std::string& out, std::string_view source, std::size_t start, std::size_t end, bool utf8,
                 bool html)
{
    std::size_t pos = start;
    while (pos < end) {
        const unsigned char b = static_cast<unsigned char>(source[pos]);
        char32_t cp;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if (!utf8) {
            cp = b < 0xA0 ? char32_t(kCp1252High[b - 0x80]) : char32_t(b);
        } else {
            // Decodes within the source cut at end, so a sequence cannot take bytes from past the
            // run; an invalid byte becomes one replacement character, and decoding resumes at the
            // next byte.
            len = DecodeUtf8(source.substr(0, end), pos, cp);
            if (len == 0) {
                len = 1;
                cp = kReplacement;
            }
        }
        pos += len;
        // A CR followed by LF is dropped and the LF ends the line, while a lone CR becomes "\n".
        // The check looks at the whole source, so a CR that ends one run is also dropped when the
        // next run starts with LF.
        if (cp == '\r') {
            if (pos < source.size() && source[pos] == '\n')
                continue;  // the line feed that follows ends the line
            cp = '\n';
        }
        // C0 controls other than tab and line feed, DEL, and 0x80 to 0x9F become U+FFFD.
        if ((cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp < 0xA0))
            cp = kReplacement;
        if (html && cp == '&')
            out += "&amp;";
        else if (html && cp == '<')
            out += "&lt;";
        else if (html && cp == '>')
            out += "&gt;";
        else if (html && cp == '"')
            out += "&quot;";
        else
            AppendUtf8(out, cp);
    }
}

std::vector<unsigned char> Categories(const CKSSFormater& formater, std::string_view source)
{
    const std::vector<HHTokenClass> classes = formater.Classify(source);
    std::vector<unsigned char> categories(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i)
        categories[i] = static_cast<unsigned char>(KSCategoryOfClass(classes[i]));
    return categories;
}

std::string CssColour(KSColour c)
{
    char text[8];
    // Lower-case "#rrggbb"; red 255, green 128, blue 0 gives "#ff8000", which fits in 8 bytes with
    // its terminating NUL.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", KSRed(c), KSGreen(c), KSBlue(c));
    return text;
}

}  // namespace

// Empty text counts as valid; one invalid sequence makes the whole text be read as single bytes.
bool KSIsValidUtf8(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const std::size_t len = DecodeUtf8(text, pos, cp);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

std::string KSHighlightHtml(const CKSSFormater& formater, std::string_view source, std::string_view title,
                            const KSSymbolFaces& faces)
{
    const bool utf8 = KSIsValidUtf8(source);
    std::string out =
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>";
    // The title is tested for UTF-8 on its own, apart from the source.
    AppendShown(out, title, 0, title.size(), KSIsValidUtf8(title), true);
    out +=
        "</title>\n"
        "<style>\n"
        "pre { font-family: monospace; tab-size: 4; }\n";
    // One CSS class per category, holding its colour, weight and style; each span refers to its
    // class by name.
    for (int i = 0; i < kSymbolCategoryCount; ++i) {
        out += "." + KSCategoryClassName(i) + " { color: " + CssColour(faces[i].colour) + "; font-weight: " +
               (faces[i].bold ? "bold" : "normal") + "; font-style: " + (faces[i].italic ? "italic" : "normal") +
               "; }\n";
    }
    out +=
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<pre>";
    const std::vector<unsigned char> categories = Categories(formater, source);
    // Each run of equal categories becomes one span, so the categories 1 1 2 give two spans; a run
    // may cross line ends inside the pre.
    for (std::size_t start = 0; start < categories.size();) {
        std::size_t end = start + 1;
        while (end < categories.size() && categories[end] == categories[start])
            ++end;
        out += "<span class=\"" + KSCategoryClassName(categories[start]) + "\">";
        AppendShown(out, source, start, end, utf8, true);
        out += "</span>";
        start = end;
    }
    out +=
        "</pre>\n"
        "</body>\n"
        "</html>\n";
    return out;
}

std::string KSHighlightAnsi(const CKSSFormater& formater, std::string_view source, const KSSymbolFaces& faces)
{
    const bool utf8 = KSIsValidUtf8(source);
    const std::vector<unsigned char> categories = Categories(formater, source);
    std::string out;
    for (std::size_t start = 0; start < categories.size();) {
        const bool lineEnd = CHHGenericFormater::IsLineEnd(static_cast<unsigned char>(source[start]));
        // A run also ends where characters change between line end and not, so escape codes never
        // wrap a line end.
        std::size_t end = start + 1;
        while (end < categories.size() && categories[end] == categories[start] &&
               CHHGenericFormater::IsLineEnd(static_cast<unsigned char>(source[end])) == lineEnd)
            ++end;
        const KSSymbolFace& face = faces[categories[start]];
        std::string sgr;
        if (!lineEnd) {
            if (face.bold)
                sgr += "1;";
            if (face.italic)
                sgr += "3;";
            // A colour of 0 emits no colour code and leaves the terminal's own colour.
            if (face.colour != 0)
                sgr += "38;2;" + std::to_string(KSRed(face.colour)) + ";" + std::to_string(KSGreen(face.colour)) +
                       ";" + std::to_string(KSBlue(face.colour)) + ";";
        }
        if (!sgr.empty()) {
            // Drops the trailing ';': bold, italic and colour 255,0,0 give ESC[1;3;38;2;255;0;0m,
            // and ESC[0m resets after the run.
            sgr.pop_back();
            out += "\x1b[" + sgr + "m";
        }
        AppendShown(out, source, start, end, utf8, false);
        if (!sgr.empty())
            out += "\x1b[0m";
        start = end;
    }
    return out;
}

namespace {

// Keeps only word tokens with a class other than plain, that is, words found in the word table.
class WordCollector : public CHHTokenSink {
public:
    struct Word {
        std::size_t start, length;
        HHTokenClass cls;
    };
    void Token(std::size_t start, std::size_t length, HHTokenClass cls, bool isWord) override
    {
        if (isWord && cls != kClassPlain)
            words.push_back({start, length, cls});
    }
    std::vector<Word> words;
};

}  // namespace

// Replacing in place keeps every later recorded position valid, because a correction only changes
// case and never length.
std::string KSFixCase(const CKSSFormater& formater, std::string_view source)
{
    std::vector<HHTokenClass> classes(source.size());
    WordCollector collector;
    formater.Classify(source, classes.data(), &collector);
    std::string out(source);
    for (const WordCollector::Word& w : collector.words) {
        std::string word(source.substr(w.start, w.length));
        if (formater.CorrectCase(word, w.cls))
            out.replace(w.start, w.length, word);  // same length: only case changes
    }
    return out;
}

std::string KSCategoryDigits(const CKSSFormater& formater, std::string_view source)
{
    const std::vector<unsigned char> categories = Categories(formater, source);
    std::string out;
    out.reserve(source.size() + 1);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < source.size() && source[i + 1] == '\n')
                ++i;
            out += '\n';
        } else {
            // Only the low four bits of a category are shown; "ab\r\nc" gives two digits, "\n",
            // one digit and a final "\n".
            out += "0123456789abcdef"[categories[i] & 0xF];
        }
    }
    // A last line without its line end is still a line.
    if (!source.empty() && source.back() != '\r' && source.back() != '\n')
        out += '\n';
    return out;
}

std::string KSWordList(const CKSSFormater& formater)
{
    struct Entry {
        int category;
        std::string key;  // folded, for the order
        std::string spelling;
    };
    std::vector<Entry> entries;
    // The result of CorrectCase is not checked; a spelling it leaves alone stays as the folded
    // key.
    const auto add = [&](std::string_view key, HHTokenClass cls) {
        std::string spelling(key);
        formater.CorrectCase(spelling, cls);
        entries.push_back({KSCategoryOfClass(cls), std::string(key), spelling});
    };
    // Words from both the word table and the preprocessor table are listed, each as "class
    // spelling", sorted by category and then by folded key.
    formater.GetWordTable().ForEach(add);
    formater.m_preprocessorTable.ForEach(add);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.category != b.category ? a.category < b.category : a.key < b.key;
    });
    std::string out;
    for (const Entry& e : entries)
        out += KSCategoryClassName(e.category) + " " + e.spelling + "\n";
    return out;
}
