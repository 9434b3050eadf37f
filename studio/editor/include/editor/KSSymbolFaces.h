// Colouring categories and their faces.  The formatter's token classes map
// onto eleven categories; each category is drawn with a face (colour, bold,
// italic) that the user picks in the workspace preferences.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "editor/HHGenericFormater.h"

// A colour as a 32-bit RGB value, red in the low byte.
using KSColour = std::uint32_t;
constexpr KSColour KSRgb(unsigned red, unsigned green, unsigned blue)
{
    return KSColour(red & 0xFF) | KSColour(green & 0xFF) << 8 | KSColour(blue & 0xFF) << 16;
}
constexpr unsigned KSRed(KSColour c) { return c & 0xFF; }
constexpr unsigned KSGreen(KSColour c) { return (c >> 8) & 0xFF; }
constexpr unsigned KSBlue(KSColour c) { return (c >> 16) & 0xFF; }

struct KSSymbolFace {
    KSColour colour = 0;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const KSSymbolFace&, const KSSymbolFace&) = default;
};

inline constexpr int kSymbolCategoryCount = 11;
using KSSymbolFaces = std::array<KSSymbolFace, kSymbolCategoryCount>;

// The categories, one row each, by index: the name in the preferences list
// and the built-in face.
struct KSSymbolCategoryRow {
    const char* name;
    KSSymbolFace face;
};
inline constexpr KSSymbolCategoryRow kSymbolCategories[kSymbolCategoryCount] = {
    {"Default", {KSRgb(0, 0, 0), false, false}},
    {"Keyword", {KSRgb(0, 0, 255), false, false}},
    {"Comment", {KSRgb(0, 128, 0), false, false}},
    {"String", {KSRgb(255, 0, 255), false, false}},
    {"Number", {KSRgb(255, 0, 255), false, false}},
    {"Operator", {KSRgb(0, 0, 0), true, false}},
    {"Constant", {KSRgb(0, 0, 0), true, false}},
    {"Function", {KSRgb(0, 0, 128), false, false}},
    {"Preprocessor", {KSRgb(0, 0, 255), false, false}},
    {"User Defined 1", {KSRgb(0, 0, 128), false, false}},
    {"User Defined 2", {KSRgb(0, 0, 128), false, false}},
};

// The category a token class is drawn with; system functions take the
// "User Defined 1" face, type names and constants the "Constant" face.
int KSCategoryOfClass(HHTokenClass cls);

KSSymbolFaces KSDefaultSymbolFaces();

// A face as stored in the profile: "%ld %d %d" (colour, bold 0/1, italic 0/1).
std::string KSFaceToText(const KSSymbolFace& face);
// Reads a stored face.  Fields that are missing or unreadable keep the
// value of `fallback`; a colour outside 24-bit RGB keeps the fallback colour.
KSSymbolFace KSFaceFromText(std::string_view text, const KSSymbolFace& fallback);

// The profile key of category `index`: "SymbolFace-0" to "SymbolFace-10".
std::string KSSymbolFaceKey(int index);

// A category name as a style class name: lower case, blanks as "-"
// ("User Defined 1" -> "user-defined-1").
std::string KSCategoryClassName(int index);
