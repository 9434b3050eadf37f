/*
 * Describes each project setting once, in a table, and drives all reading and writing from it.
 * Each row binds an INI key to a member of KSProjectSettings through a pointer-to-member variant,
 * with its default-project value, profile order, preference page and control. Project files hold
 * the row's own text form, booleans as True and False. The default project in the user profile
 * keeps booleans as 0 and 1. That profile is read or written either whole or only for its Build
 * and Debug page rows, as KSDefaultProjectPart chooses.
 */
#include "project/KSProjectSettings.h"

#include "project/CIniFile.h"
#include "project/CKSProjectDoc.h"
#include "project/KSProfile.h"
#include "link/KSPorts.h"

#include <algorithm>
#include <type_traits>

namespace {

using S = KSProjectSettings;
using P = KSSettingPage;

// Key, member, default of the default project, its position in the
// profile, page and control of the preference pages.
constexpr KSProjectSetting kTable[] = {
    {"MainSrcFile", &S::mainSrcFile, "", 0, P::None, nullptr},
    {"SourceDirectory", &S::sourceDirectory, "", 0, P::None, nullptr},
    {"Statistics", &S::statistics, "0", 1, P::Build, "statistics"},
    {"DebugInfo", &S::debugInfo, "1", 2, P::Build, "debugInfo"},
    {"Language", &S::language, "ENGLISH", 3, P::Build, "language"},
    {"CharSet", &S::charSet, "0", 4, P::Build, "charSet"},
    {"OutputFileName", &S::outputFileName, "", 0, P::Build, "outputFileName"},
    {"OutputDirectory", &S::outputDirectory, "", 5, P::Build, "outputDirectory"},
    {"SysFunFileName", &S::sysFunFileName, "", 6, P::Debug, "sysFunFileName"},
    {"DebugEntryPoint", &S::debugEntryPoint, "", 9, P::Debug, "entryPoint"},
    // The pages set it to the output name.
    {"LanguageFileName", &S::languageFileName, "", 7, P::None, nullptr},
    {"IncludeDirectories", &S::includeDirectories, "", 8, P::Build, "includeDirectories"},
    {"DebugPort", &S::debugPort, kSimulatorPortName, 10, P::Debug, "debugPort"},
    {"DebugBaudRate", &S::baudRate, "0", 11, P::Debug, "baudRate"},
    {"CatchErrors", &S::catchErrors, "0", 12, P::Debug, "catchErrors"},
    {"NumWVars", &S::numWVars, "100", 13, P::Debug, "numWVars"},
    {"WVarSpace", &S::wVarSpace, "4000", 14, P::Debug, "wVarSpace"},
};

constexpr const char* kProjectTypeKey = CKSProjectDoc::kProjectTypeKey;
constexpr const char* kVersionKey = CKSProjectDoc::kVersionKey;

// The profile keeps booleans as 0 and 1, as the registry did.
std::string ProfileText(const KSProjectSetting& row, const KSProjectSettings& s)
{
    // std::get throws std::bad_variant_access unless the variant holds a bool member, so it runs
    // only behind the Kind() check.
    if (row.Kind() == KSSettingKind::Boolean)
        return s.*std::get<bool S::*>(row.member) ? "1" : "0";
    return row.Text(s);
}

void SetProfileText(const KSProjectSetting& row, KSProjectSettings& s, const std::string& text)
{
    if (row.Kind() == KSSettingKind::Boolean)
        s.*std::get<bool S::*>(row.member) = CIniFile::ParseInteger(text) != 0;
    else
        row.SetText(s, text);
}

}  // namespace

std::string KSProjectSetting::Text(const KSProjectSettings& s) const
{
    return std::visit(
        [&s](auto m) -> std::string {
            using T = std::remove_cvref_t<decltype(s.*m)>;
            // The branch is chosen at compile time per member type: strings as they are, bools as
            // True or False, integers in decimal.
            if constexpr (std::is_same_v<T, std::string>)
                return s.*m;
            else if constexpr (std::is_same_v<T, bool>)
                return s.*m ? "True" : "False";
            else
                return std::to_string(s.*m);
        },
        member);
}

void KSProjectSetting::SetText(KSProjectSettings& s, const std::string& text) const
{
    std::visit(
        [&s, &text](auto m) {
            using T = std::remove_cvref_t<decltype(s.*m)>;
            if constexpr (std::is_same_v<T, std::string>)
                s.*m = text;
            else if constexpr (std::is_same_v<T, bool>)
                s.*m = !text.empty() && text[0] == 'T';
            else
                s.*m = static_cast<T>(static_cast<std::make_unsigned_t<T>>(CIniFile::ParseInteger(text)));
        },
        member);
}

bool KSProjectSetting::Copy(KSProjectSettings& to, const KSProjectSettings& from) const
{
    return std::visit(
        [&to, &from](auto m) {
            // Returns true only when the values differed and `to` was changed.
            if (to.*m == from.*m)
                return false;
            to.*m = from.*m;
            return true;
        },
        member);
}

// The span views the static table and stays valid for the program's lifetime.
std::span<const KSProjectSetting> KSProjectSettingTable() { return kTable; }

const KSProjectSetting* KSFindProjectSetting(const std::string& key)
{
    // Linear search with an exact, case-sensitive match; nullptr for an unknown key.
    for (const KSProjectSetting& row : kTable)
        if (key == row.key)
            return &row;
    return nullptr;
}

std::vector<const KSProjectSetting*> KSDefaultProjectSettings()
{
    std::vector<const KSProjectSetting*> rows;
    for (const KSProjectSetting& row : kTable)
        if (row.KeptByDefaultProject())
            rows.push_back(&row);
    // std::sort is not stable, so rows with equal defaultOrder come out in no set order.
    std::sort(rows.begin(), rows.end(),
              [](const KSProjectSetting* a, const KSProjectSetting* b) { return a->defaultOrder < b->defaultOrder; });
    return rows;
}

void KSReadProjectFile(CIniFile& ini, KSProjectSettings& s)
{
    // Each row is set even when its key is missing: GetValue then gives "", so strings become
    // empty, bools false and integers 0, not the table's default.
    for (const KSProjectSetting& row : kTable)
        row.SetText(s, ini.GetValue(CKSProjectDoc::kProjectSection, row.key));
}

void KSWriteProjectFile(CIniFile& ini, const KSProjectSettings& s)
{
    const std::string f = CKSProjectDoc::kFormatSection;
    const std::string p = CKSProjectDoc::kProjectSection;
    // What a loaded file says already stays where it is.
    if (!ini.HasValue(f, kProjectTypeKey))
        ini.SetValue(f, kProjectTypeKey, CKSProjectDoc::kProjectType);
    ini.SetInteger(f, kVersionKey, CKSProjectDoc::kVersion);
    if (!ini.HasValue(p, kProjectTypeKey))
        ini.SetValue(p, kProjectTypeKey, "");
    // Every row is written, empty values included; new keys follow table order, while keys already
    // in a loaded file keep their place.
    for (const KSProjectSetting& row : kTable)
        ini.SetValue(p, row.key, row.Text(s));
}

namespace {

std::vector<const KSProjectSetting*> Rows(KSDefaultProjectPart part)
{
    // For a page part, Build rows come first, then Debug rows, each in table order; rows with page
    // None, such as MainSrcFile and LanguageFileName, are never included.
    if (part == KSDefaultProjectPart::Whole)
        return KSDefaultProjectSettings();
    std::vector<const KSProjectSetting*> rows;
    for (KSSettingPage page : {KSSettingPage::Build, KSSettingPage::Debug})
        for (const KSProjectSetting& row : kTable)
            if (row.page == page)
                rows.push_back(&row);
    return rows;
}

}  // namespace

void KSReadDefaultProject(const KSProfile& profile, KSProjectSettings& s, KSDefaultProjectPart part)
{
    if (part == KSDefaultProjectPart::Whole) {
        // Read and ignored, as the file's.
        (void)profile.GetString(CKSProjectDoc::kFormatSection, kProjectTypeKey, "");
        (void)profile.GetInt(CKSProjectDoc::kFormatSection, kVersionKey, 0);
    }
    for (const KSProjectSetting* row : Rows(part))
        SetProfileText(*row, s, profile.GetString(CKSProjectDoc::kProjectSection, row->key, row->profileDefault));
}

void KSWriteDefaultProject(KSProfile& profile, const KSProjectSettings& s, KSDefaultProjectPart part)
{
    const std::string p = CKSProjectDoc::kProjectSection;
    if (part == KSDefaultProjectPart::Whole) {
        // Only a whole write records the format header and the empty project type key.
        profile.WriteString(CKSProjectDoc::kFormatSection, kProjectTypeKey, CKSProjectDoc::kProjectType);
        profile.WriteInt(CKSProjectDoc::kFormatSection, kVersionKey, CKSProjectDoc::kVersion);
        profile.WriteString(p, kProjectTypeKey, "");
    }
    for (const KSProjectSetting* row : Rows(part))
        profile.WriteString(p, row->key, ProfileText(*row, s));
}
