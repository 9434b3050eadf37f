// The values of the Project Preferences and Default Project Preferences
// sheets (project, build and debug pages), how they are filled from the
// project or from the default project in the profile, and how they are
// applied.  The sheet's window only shows them.
#pragma once

#include "link/KSPorts.h"
#include "project/KSProjectSettings.h"

#include <cstdint>
#include <string>
#include <vector>

class CKSProjectDoc;

inline constexpr const char kProjectFilter[] = "KSP Files (*.ksp)|*.ksp|All Files (*.*)|*.*||";
inline constexpr const char kSourceFilter[] = "KSS Files (*.kss)|*.kss|All Files (*.*)|*.*||";
inline constexpr const char kSymbolFilter[] = "KSD Files (*.ksd)|*.ksd|All Files (*.*)|*.*||";
inline constexpr const char kSymbolDefaultName[] = "sysfun.ksd";

// The settings the build and debug pages show (the rows of the table of
// settings with a page), and what the sheet adds to them.  The main source
// file, source directory and language file name of the settings are not
// the pages': the project page shows the main source path, and applying
// sets the language file name to the output name.
struct KSPreferences : KSProjectSettings {
    bool defaultMode = false;
    // Project page
    std::string projectFileName;
    std::string mainSource;

    // The port list: "ORVSim", then the serial devices of the machine.
    std::vector<std::string> ports;
    // The entry point list: those of the loaded debug information, else
    // the global subroutines of the last build; empty when none are known
    // (the list is then left as it is).
    std::vector<std::string> entryPoints;
};

// Fills the sheet from the project (project mode) or from the default
// project in the profile at `profilePath` (default mode).  `serialPorts`
// are this machine's; a port not among them becomes "ORVSim", and an entry
// point not in a known entry point list becomes empty.
KSPreferences KSLoadPreferences(const CKSProjectDoc& doc, bool defaultMode,
                                const std::string& profilePath,
                                const std::vector<std::string>& serialPorts);

// The baud list is meaningless for the simulator.
inline bool KSBaudRateEnabled(const std::string& port) { return !IsSimulatorPort(port.c_str()); }

// Applies the sheet: in project mode to the project through its setters;
// in default mode to the profile's "Project" section, and to the project
// too while no project file is loaded.  False, with the reason, when the
// profile could not be written.
bool KSApplyPreferences(const KSPreferences& prefs, CKSProjectDoc& doc,
                        const std::string& profilePath, std::string& error);

// Help texts of the sheet's controls, one row per control.
struct KSPreferenceHelpRow {
    const char* control;
    const char* text;
};
extern const KSPreferenceHelpRow kPreferenceHelp[];
extern const std::size_t kPreferenceHelpCount;
const char* KSPreferenceHelp(const char* control);
