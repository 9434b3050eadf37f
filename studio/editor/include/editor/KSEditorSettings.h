// The editor settings of the workspace preferences: tab size, auto indent,
// syntax colouring, case correction, the three fonts, the watch window flag
// and the category faces, with their defaults, how they are read from and
// written to the profile's "Editor" section, and how they reach an editor
// view.  The profile and the view are small interfaces, so this holds no
// storage and no window of its own.
#pragma once

#include <string>

#include "editor/KSSymbolFaces.h"

// The per-user profile as the settings see it.
class IKSProfile {
public:
    virtual ~IKSProfile() = default;
    virtual std::string GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& fallback) const = 0;
    virtual int GetProfileInt(const std::string& section, const std::string& key, int fallback) const = 0;
    virtual void WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value) = 0;
    virtual void WriteProfileInt(const std::string& section, const std::string& key, int value) = 0;
};

// An editor view as the settings drive it.
class IKSEditorView {
public:
    virtual ~IKSEditorView() = default;
    virtual void SetTabSize(int columns) = 0;
    virtual void SetAutoIndent(bool on) = 0;
    virtual void SetSyntaxColouring(bool on) = 0;
    virtual void SetCaseCorrection(bool on) = 0;
    virtual void SetCategoryFace(int category, const KSSymbolFace& face) = 0;
    virtual void SetTextFont(const std::string& name, int height) = 0;
    virtual void Recolour() = 0;
};

struct KSFontSetting {
    std::string name;
    int height;  // a font height: negative for a character height in device units
    friend bool operator==(const KSFontSetting&, const KSFontSetting&) = default;
};

inline constexpr const char kEditorSection[] = "Editor";
inline constexpr int kMinTabSize = 1;
inline constexpr int kMaxTabSize = 20;

struct CKSEditorSettings {
    KSFontSetting textFont{"Fixedsys", -12};
    KSFontSetting wvarFont{"Fixedsys", -12};
    KSFontSetting outputFont{"Fixedsys", -12};
    int tabSize = 4;
    bool autoIndent = true;
    bool syntaxHighlighting = true;
    bool caseCorrection = true;
    bool watchBar = true;
    KSSymbolFaces faces = KSDefaultSymbolFaces();

    // Tab stops outside 1 to 20 are brought into that range.
    void SetTabSize(int columns);
    // The built-in face of every category (the page's reset button).
    void ResetFaces() { faces = KSDefaultSymbolFaces(); }

    // Reads every key of the "Editor" section in table order, each with the
    // current value as its default; values out of range keep that value
    // (tab size: brought into range; a font without a name or height: the
    // current font).
    void Load(const IKSProfile& profile);
    // Writes every key of the "Editor" section in table order.
    void Save(IKSProfile& profile) const;

    friend bool operator==(const CKSEditorSettings&, const CKSEditorSettings&) = default;
};

// Applies the settings to a view: tab size, auto indent, colouring and case
// correction, then the face of each category, then the editor font, then
// the view recolours its text.
void KSApplyEditorSettings(const CKSEditorSettings& settings, IKSEditorView& view);

// A font as the preferences show it: "%s, %d pt", points being
// -height * 72 / pixels per inch, rounded.
std::string KSFontDisplayText(const KSFontSetting& font, int pixelsPerInch);

// The caret position for the status bar: "  Ln %d, Col %d", each at least 1.
std::string KSCaretPositionText(int line, int column);

// Help texts (tool tips) of the editor page, one row per control.
struct KSEditorPageHelpRow {
    const char* control;
    const char* text;
};
extern const KSEditorPageHelpRow kEditorPageHelp[];
extern const std::size_t kEditorPageHelpCount;

// The 20 colours of the colour list: the system's default palette.
extern const KSColour kDefaultPalette[20];
