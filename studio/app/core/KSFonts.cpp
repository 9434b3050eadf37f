/*
 * Picks the font to draw with: the stored font when it is the fixed family or is reported
 * installed, otherwise the fixed family, with the stored name kept as missing for the note.
 */
#include "core/KSFonts.h"

KSFontInUse KSResolveFont(const KSFontSetting& stored, const std::function<bool(const std::string&)>& installed,
                          const std::string& fixedFamily)
{
    KSFontInUse use{stored, {}};
    // Without an installed callback, every font other than the fixed family counts as missing.
    if (stored.name == fixedFamily || (installed && installed(stored.name)))
        return use;
    use.missing = stored.name;
    use.font.name = fixedFamily;
    return use;
}

std::string KSFontSubstituteNote(const KSFontInUse& font)
{
    if (font.missing.empty())
        return {};
    return "\"" + font.missing + "\" is not installed: the system's fixed font \"" + font.font.name +
           "\" is used.";
}
