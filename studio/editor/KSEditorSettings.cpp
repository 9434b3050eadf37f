/*
 * Keeps the editor's settings (three fonts, tab size, four flags and one face per symbol
 * category), reads and writes them in one section of a profile, and applies them to an editor
 * view. Load passes each field's current value as the profile default, so a missing key leaves the
 * field unchanged: set the defaults first, then call Load. It also formats the font text and the
 * caret position text, and holds the help rows of the editor page.
 */
#include "editor/KSEditorSettings.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

const KSEditorPageHelpRow kEditorPageHelp[] = {
    {"TabSize", "Set tabulator stop points."},
    {"AutoIndent", "Enable it to auto indent the line after a Carriage Return."},
    {"SyntaxHighlighting",
     "Enables syntax specific coloring.\rNOTICE: Source file operations are much faster without syntax coloring."},
    {"CaseCorrection", "Enable it to be keyword case sensitive."},
    {"TextFont", "Choose a font with attributes for the editor window."},
    {"Category", "Choose a keyword category which color you would like to change."},
    {"Colour", "Choose the color for the selected keyword category."},
    {"Bold", "Enable bold face for the selected keyword category."},
    {"Italic", "Enable italic face for the selected keyword category."},
    {"Reset", "Reset to the default color settings."},
};
// Follows the table's length, so rows can be added without changing the count.
const std::size_t kEditorPageHelpCount = std::size(kEditorPageHelp);

const KSColour kDefaultPalette[20] = {
    KSRgb(0, 0, 0),       KSRgb(128, 0, 0),     KSRgb(0, 128, 0),     KSRgb(128, 128, 0),
    KSRgb(0, 0, 128),     KSRgb(128, 0, 128),   KSRgb(0, 128, 128),   KSRgb(192, 192, 192),
    KSRgb(192, 220, 192), KSRgb(166, 202, 240), KSRgb(255, 251, 240), KSRgb(160, 160, 164),
    KSRgb(128, 128, 128), KSRgb(255, 0, 0),     KSRgb(0, 255, 0),     KSRgb(255, 255, 0),
    KSRgb(0, 0, 255),     KSRgb(255, 0, 255),   KSRgb(0, 255, 255),   KSRgb(255, 255, 255),
};

// Clamps the value to kMinTabSize..kMaxTabSize, so an out-of-range profile value read by Load
// never reaches the view.
void CKSEditorSettings::SetTabSize(int columns)
{
    tabSize = columns < kMinTabSize ? kMinTabSize : columns > kMaxTabSize ? kMaxTabSize : columns;
}

namespace {

// An empty name or a zero height from the profile keeps the current value; a negative height is
// taken as it is stored.
void LoadFont(const IKSProfile& profile, const char* nameKey, const char* sizeKey, KSFontSetting& font)
{
    const std::string name = profile.GetProfileString(kEditorSection, nameKey, font.name);
    if (!name.empty())
        font.name = name;
    const int height = profile.GetProfileInt(kEditorSection, sizeKey, font.height);
    if (height != 0)
        font.height = height;
}

void SaveFont(IKSProfile& profile, const char* nameKey, const char* sizeKey, const KSFontSetting& font)
{
    profile.WriteProfileString(kEditorSection, nameKey, font.name);
    profile.WriteProfileInt(kEditorSection, sizeKey, font.height);
}

// Any non-zero number counts as true, so a stored 2 reads as on; Save writes 1 or 0.
bool LoadFlag(const IKSProfile& profile, const char* key, bool current)
{
    return profile.GetProfileInt(kEditorSection, key, current ? 1 : 0) != 0;
}

}  // namespace

void CKSEditorSettings::Load(const IKSProfile& profile)
{
    LoadFont(profile, "TextFontName", "TextFontSize", textFont);
    LoadFont(profile, "WVarFontName", "WVarFontSize", wvarFont);
    LoadFont(profile, "OutputFontName", "OutputFontSize", outputFont);
    SetTabSize(profile.GetProfileInt(kEditorSection, "TabSize", tabSize));
    autoIndent = LoadFlag(profile, "AutoIndent", autoIndent);
    syntaxHighlighting = LoadFlag(profile, "SyntaxHighlighting", syntaxHighlighting);
    caseCorrection = LoadFlag(profile, "CaseCorrection", caseCorrection);
    watchBar = LoadFlag(profile, "WatchBar", watchBar);
    // Each face is written to the profile as text, and the face held before is passed to
    // KSFaceFromText along with the text read.
    for (int i = 0; i < kSymbolCategoryCount; ++i) {
        const std::string text = profile.GetProfileString(kEditorSection, KSSymbolFaceKey(i), KSFaceToText(faces[i]));
        faces[i] = KSFaceFromText(text, faces[i]);
    }
}

void CKSEditorSettings::Save(IKSProfile& profile) const
{
    SaveFont(profile, "TextFontName", "TextFontSize", textFont);
    SaveFont(profile, "WVarFontName", "WVarFontSize", wvarFont);
    SaveFont(profile, "OutputFontName", "OutputFontSize", outputFont);
    profile.WriteProfileInt(kEditorSection, "TabSize", tabSize);
    profile.WriteProfileInt(kEditorSection, "AutoIndent", autoIndent ? 1 : 0);
    profile.WriteProfileInt(kEditorSection, "SyntaxHighlighting", syntaxHighlighting ? 1 : 0);
    profile.WriteProfileInt(kEditorSection, "CaseCorrection", caseCorrection ? 1 : 0);
    profile.WriteProfileInt(kEditorSection, "WatchBar", watchBar ? 1 : 0);
    for (int i = 0; i < kSymbolCategoryCount; ++i)
        profile.WriteProfileString(kEditorSection, KSSymbolFaceKey(i), KSFaceToText(faces[i]));
}

// Only the tab size, flags, faces and text font are passed to the view. Recolour comes last, after
// the faces, font and colouring flag are set.
void KSApplyEditorSettings(const CKSEditorSettings& settings, IKSEditorView& view)
{
    view.SetTabSize(settings.tabSize);
    view.SetAutoIndent(settings.autoIndent);
    view.SetSyntaxColouring(settings.syntaxHighlighting);
    view.SetCaseCorrection(settings.caseCorrection);
    for (int i = 0; i < kSymbolCategoryCount; ++i)
        view.SetCategoryFace(i, settings.faces[i]);
    view.SetTextFont(settings.textFont.name, settings.textFont.height);
    view.Recolour();
}

std::string KSFontDisplayText(const KSFontSetting& font, int pixelsPerInch)
{
    // A non-positive resolution falls back to 96, so the division below can never be by zero.
    if (pixelsPerInch <= 0)
        pixelsPerInch = 96;
    // A positive height is a cell height; either way the size shown is its
    // magnitude, rounded to the nearest point.
    const long long magnitude = std::llabs(static_cast<long long>(font.height));
    // Rounds to the nearest point in integers: a height of 13 at 96 gives (1872 + 96) / 192 = 10,
    // where the exact value is 9.75.
    const long long points = (magnitude * 72 * 2 + pixelsPerInch) / (2LL * pixelsPerInch);
    char size[32];
    std::snprintf(size, sizeof size, ", %lld pt", points);
    return font.name + size;
}

// A line or column below 1 is shown as 1: (0, 5) gives "  Ln 1, Col 5", with two leading spaces.
std::string KSCaretPositionText(int line, int column)
{
    char text[48];
    std::snprintf(text, sizeof text, "  Ln %d, Col %d", line < 1 ? 1 : line, column < 1 ? 1 : column);
    return text;
}
