/*
 * Moves settings between the project document and the preferences sheet. KSLoadPreferences fills a
 * KSPreferences from either the default project in the profile or the open project, corrects an
 * out-of-range baud rate and an unknown port, and lists the entry points. KSApplyPreferences
 * writes the sheet back to the profile, the project, or both. A help table gives each control's
 * help text by name.
 */
#include "core/KSPreferences.h"

#include "project/CKSProjectDoc.h"
#include "core/KSEntryPoints.h"
#include "project/KSProfile.h"

#include <algorithm>
#include <cstring>

// Keys must match the control names passed to KSPreferenceHelp exactly.
const KSPreferenceHelpRow kPreferenceHelp[] = {
    {"project file name",
     "Project file name \rThe project specific settings will be stored in this file. This name "
     "implicitly defines the name of the project."},
    {"main source file",
     "Main source file name \rThis file has to define the Kestrel program. It can be different to "
     "the project name."},
    {"language", "Application language binding. [Default]\tENGLISH"},
    {"character set", "Application character set binding\n[Default]\t0 \rArabic character set\t200"},
    {"output file name", "Alternative output name."},
    {"statistics", "Enable it to generate some compile statisticsabout the generated application."},
    {"debug information", "Enable it to be able to debug the application."},
    {"output directory", "Alternative directory to put the generatedapplication files there."},
    {"include directories", "Colon seperated list for the include directories."},
    {"debug port", "Port specifier. Implicitely defines the target architecture."},
    {"baud rate", "Baud rate.\n[Default] 19200 Baud."},
    {"system symbol file",
     "File which contains the system predefined functions, types and constants."},
    {"entry point",
     "The entry point specifies where debugging should start.\rOnly after the debug session has "
     "been loaded, the entry point name can be verified."},
    {"catch errors", "Enable it, if errors should interruptthe debugging process."},
    {"number of watch variables", "Number of watch variables, which can be registered concurrently."},
    {"watch variable space",
     "Size of the shadow memory area.\rThis size has to be bigger than the total size of all watch "
     "variables."},
    {"watch window font", "Choose a font with attributes for the watch variable window."},
    {"output window font", "Choose a font with attributes for the build and debug window."},
};
const std::size_t kPreferenceHelpCount = std::size(kPreferenceHelp);

const char* KSPreferenceHelp(const char* control)
{
    // Exact, case-sensitive search; an unknown control gives empty text.
    for (const KSPreferenceHelpRow& row : kPreferenceHelp)
        if (std::strcmp(row.control, control) == 0)
            return row.text;
    return "";
}

KSPreferences KSLoadPreferences(const CKSProjectDoc& doc, bool defaultMode,
                                const std::string& profilePath,
                                const std::vector<std::string>& serialPorts)
{
    KSPreferences p;
    p.defaultMode = defaultMode;
    if (defaultMode) {
        // Default mode edits the stored default project: it shows the default file name and reads
        // only the preference-page part of the profile.
        p.projectFileName = CKSProjectDoc::kDefaultProject;
        KSReadDefaultProject(KSProfile(profilePath), p, KSDefaultProjectPart::PreferencePages);
    } else {
        p.projectFileName = doc.GetName();
        // Only the KSProjectSettings part of p is assigned from the project.
        static_cast<KSProjectSettings&>(p) = doc.Settings();
    }
    // The main source always comes from the document, in both modes.
    p.mainSource = doc.GetMainSourcePath();
    // An index outside the speed table falls back to the first entry.
    if (p.baudRate < 0 || p.baudRate >= kSpeedSettingCount)
        p.baudRate = 0;

    // The simulator always comes first, and a saved port that is no longer present falls back to
    // it.
    p.ports.push_back(kSimulatorPortName);
    p.ports.insert(p.ports.end(), serialPorts.begin(), serialPorts.end());
    if (std::find(p.ports.begin(), p.ports.end(), p.debugPort) == p.ports.end())
        p.debugPort = kSimulatorPortName;

    // The entry points are those of the loaded debug information, which
    // only the project has.
    if (!doc.GetEntryPoint(0).empty()) {
        // An empty first entry point means no session has loaded; a loaded list may have gaps,
        // which are skipped, and a chosen entry point not in the list is cleared.
        for (int i = 0; i < CKSProjectDoc::kEntryPoints; ++i)
            if (!doc.GetEntryPoint(i).empty())
                p.entryPoints.push_back(doc.GetEntryPoint(i));
        if (std::find(p.entryPoints.begin(), p.entryPoints.end(), p.debugEntryPoint) ==
            p.entryPoints.end())
            p.debugEntryPoint.clear();
    } else {
        // Before a session those of the last build are offered; they are
        // only verified when a session loads, so the setting stays as it is.
        p.entryPoints = KSBuiltEntryPoints(doc);
    }
    return p;
}

namespace {

void ApplyToProject(const KSPreferences& p, CKSProjectDoc& doc)
{
    // Project page
    // (the default sheet shows the project page's fields disabled, so it
    // hands back what it was given)
    // An unchanged main source keeps the text of the project file, which
    // may be relative to it.
    if (p.mainSource != doc.GetMainSourcePath())
        doc.SetMainSourcePath(p.mainSource);
    // In default mode the project keeps its name.
    if (!p.defaultMode && !p.projectFileName.empty())
        doc.SetName(p.projectFileName);
    // Build and debug pages
    for (const KSProjectSetting& row : KSProjectSettingTable())
        if (row.OnPreferencePages())
            doc.SetSetting(row, p);
    doc.SetLanguageFileName(p.outputFileName);
}

}  // namespace

bool KSApplyPreferences(const KSPreferences& p, CKSProjectDoc& doc, const std::string& profilePath,
                        std::string& error)
{
    if (p.defaultMode) {
        KSProfile profile(profilePath);
        KSWriteDefaultProject(profile, p, KSDefaultProjectPart::PreferencePages);
        // A failed save stops here, before the project is touched.
        if (!profile.Save()) {
            error = profile.GetLastError();
            return false;
        }
        // When doc.IsProjectFile() holds, the defaults go only to the profile; otherwise they are
        // applied to the document as well.
        if (doc.IsProjectFile())
            return true;
    }
    ApplyToProject(p, doc);
    return true;
}
