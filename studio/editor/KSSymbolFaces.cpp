/*
 * Links the formatter's token classes to the editor's colour categories and their faces.
 * KSCategoryOfClass turns a class into a category index, and KSDefaultSymbolFaces takes each
 * category's built-in face. KSFaceToText and KSFaceFromText turn a face into "colour bold italic"
 * text and back, keeping the fallback for any field that cannot be read. The last two functions
 * build a category's profile key and its lower-case class name.
 */
#include "editor/KSSymbolFaces.h"

#include <cstdio>

int KSCategoryOfClass(HHTokenClass cls)
{
    // Category numbers do not follow the class bit order, since strings are 3 and numbers 4; any
    // class not listed maps to category 0.
    switch (cls) {
    case kClassPlain: return 0;
    case kClassKeyword: return 1;
    case kClassComment: return 2;
    case kClassOperator: return 5;
    case kClassNumber: return 4;
    case kClassString: return 3;
    case kClassConstant: return 6;
    case kClassStdFunction: return 7;
    case kClassPreprocessor: return 8;
    case kClassSysFunction: return 9;
    case kClassUser2: return 10;
    default: return 0;
    }
}

KSSymbolFaces KSDefaultSymbolFaces()
{
    KSSymbolFaces faces;
    for (int i = 0; i < kSymbolCategoryCount; ++i)
        faces[i] = kSymbolCategories[i].face;
    return faces;
}

std::string KSFaceToText(const KSSymbolFace& face)
{
    // Forty-eight bytes hold a long and two single digits with blanks.
    char text[48];
    std::snprintf(text, sizeof text, "%ld %d %d", static_cast<long>(face.colour), face.bold ? 1 : 0,
                  face.italic ? 1 : 0);
    return text;
}

namespace {

// One "%d"-style field: blanks, an optional sign, digits.  Advances `pos`
// past it and gives false, leaving `pos`, when there is no number there or
// it does not fit.
bool ReadNumber(std::string_view text, std::size_t& pos, long long& value)
{
    std::size_t i = pos;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    const std::size_t digits = i;
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Stops once the value passes 2^40 before another digit, so an overlong number fails
        // rather than overflowing.
        if (v > (1LL << 40))
            return false;
        v = v * 10 + (text[i++] - '0');
    }
    if (i == digits)
        return false;
    value = negative ? -v : v;
    pos = i;
    return true;
}

}  // namespace

// Fields are read in order, and the first one that is missing or unreadable ends parsing with the
// fallback kept for it and the fields after it. A colour outside 0 to 0xFFFFFF is ignored, yet
// bold and italic are still read. For example, "255 1" gives colour 255, bold on and the
// fallback's italic.
KSSymbolFace KSFaceFromText(std::string_view text, const KSSymbolFace& fallback)
{
    KSSymbolFace face = fallback;
    std::size_t pos = 0;
    long long value = 0;
    if (!ReadNumber(text, pos, value))
        return face;
    if (value >= 0 && value <= 0xFFFFFF)
        face.colour = KSColour(value);
    if (!ReadNumber(text, pos, value))
        return face;
    face.bold = value != 0;
    if (!ReadNumber(text, pos, value))
        return face;
    face.italic = value != 0;
    return face;
}

std::string KSSymbolFaceKey(int index)
{
    return "SymbolFace-" + std::to_string(index);
}

std::string KSCategoryClassName(int index)
{
    // An index out of range falls back to category 0 instead of reading past the table.
    if (index < 0 || index >= kSymbolCategoryCount)
        index = 0;
    std::string name = kSymbolCategories[index].name;
    // ASCII capitals become lower case and blanks become "-": "User Defined 2" becomes
    // "user-defined-2".
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
        else if (c == ' ')
            c = '-';
    }
    return name;
}
