// Which font the windows use for a stored font setting.  A profile written
// on another machine (or the Windows default "Fixedsys") may name a family
// this machine lacks; the windows then use the system's fixed-pitch font in
// its size, and the preferences show and store that font, saying which one
// was missing, rather than a name nothing is drawn with.
#pragma once

#include "editor/KSEditorSettings.h"

#include <functional>
#include <string>

struct KSFontInUse {
    KSFontSetting font;     // what the windows draw with
    std::string missing;    // the stored family when it is not installed; else empty
};

// `installed` tells whether a family exists here; `fixedFamily` is the
// system's fixed-pitch family, which counts as installed.
KSFontInUse KSResolveFont(const KSFontSetting& stored, const std::function<bool(const std::string&)>& installed,
                          const std::string& fixedFamily);

// The remark the preferences show beside a substituted font; empty when the
// stored font is the one in use.
std::string KSFontSubstituteNote(const KSFontInUse& font);
