// The settings of a project as one table: each row names its key in the
// project file and the profile, the member of the settings value that
// holds it (whose type is the setting's kind), the default project's value
// when the profile lacks the key and whether the default project keeps it
// at all, and the page and control of the preference pages that show it.  Loading, saving, the defaults, the
// setters, `ksproject show/set` and the preference pages all loop over the
// table, so a setting is added or changed in one row.
//
// The default project's section "Project" of the profile is written only
// by KSWriteDefaultProject.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

class CIniFile;
class KSProfile;

// The settings themselves, a plain value to copy and compare.
struct KSProjectSettings {
    std::string mainSrcFile;
    std::string sysFunFileName;
    std::string languageFileName;
    std::string language;
    std::int16_t charSet = 0;
    bool statistics = false;
    bool debugInfo = false;
    std::string outputFileName;
    std::string includeDirectories;
    std::string outputDirectory;
    std::string sourceDirectory;
    std::string debugEntryPoint;
    std::string debugPort;
    std::int32_t baudRate = 0;  // the speed setting (KSPorts.h): 0 = 19200 baud
    bool catchErrors = false;
    std::int16_t numWVars = 0;
    std::int32_t wVarSpace = 0;

    bool operator==(const KSProjectSettings&) const = default;
};

// In the order of the member types a row can point to.
enum class KSSettingKind { Text, Boolean, Int16, Int32 };
// The preference page that shows a setting.
enum class KSSettingPage { None, Build, Debug };

struct KSProjectSetting {
    using Member = std::variant<std::string KSProjectSettings::*, bool KSProjectSettings::*,
                                std::int16_t KSProjectSettings::*, std::int32_t KSProjectSettings::*>;

    const char* key;
    Member member;
    // The default project's value when the profile lacks the key, as the
    // profile writes it (booleans 0 and 1).
    const char* profileDefault;
    // Position among the default project's keys in the profile (1 first);
    // 0 for a setting that the default project does not keep.
    int defaultOrder;
    KSSettingPage page;
    // The control of the preference pages that shows it; nullptr for none.
    const char* control;

    KSSettingKind Kind() const { return static_cast<KSSettingKind>(member.index()); }
    bool KeptByDefaultProject() const { return defaultOrder != 0; }
    bool OnPreferencePages() const { return page != KSSettingPage::None; }

    // The value as the project file writes it: booleans "True"/"False",
    // integers in decimal.
    std::string Text(const KSProjectSettings& s) const;
    // Takes `text` by the project file's reading rules: a boolean is true
    // when the text begins with "T", an integer is its leading number
    // (0 when there is none), a 16-bit setting its low 16 bits.
    void SetText(KSProjectSettings& s, const std::string& text) const;
    // Copies this setting from `from`; true when the value changed.
    bool Copy(KSProjectSettings& to, const KSProjectSettings& from) const;
};

// Every setting, in the order of the keys in a project file.
std::span<const KSProjectSetting> KSProjectSettingTable();
// The row of `key` (exact comparison); nullptr for no setting.
const KSProjectSetting* KSFindProjectSetting(const std::string& key);
// The settings the default project keeps, in the order of the profile.
std::vector<const KSProjectSetting*> KSDefaultProjectSettings();

// The settings of section "Project" of a project file.
void KSReadProjectFile(CIniFile& ini, KSProjectSettings& s);
void KSWriteProjectFile(CIniFile& ini, const KSProjectSettings& s);

// The default project in the profile.  The whole default project is the
// format section and the settings it keeps; the preference pages are the
// settings they show, the build page's first (among them the output name,
// which the profile keeps for the pages though the default project does not
// read it).
enum class KSDefaultProjectPart { Whole, PreferencePages };
void KSReadDefaultProject(const KSProfile& profile, KSProjectSettings& s, KSDefaultProjectPart part);
// Writes into `profile` (the caller saves it).
void KSWriteDefaultProject(KSProfile& profile, const KSProjectSettings& s, KSDefaultProjectPart part);
