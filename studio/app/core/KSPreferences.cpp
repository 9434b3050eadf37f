#include "core/KSPreferences.h"

#include "project/CKSProjectDoc.h"
#include "core/KSEntryPoints.h"
#include "project/KSProfile.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr const char kSection[] = "Project";
}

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
    CKSProjectDoc defaults;
    const CKSProjectDoc* source = &doc;
    if (defaultMode) {
        defaults.SetProfilePath(profilePath);
        defaults.LoadDefault();
        source = &defaults;
        p.projectFileName = CKSProjectDoc::kDefaultProject;
        // The output name is kept in the profile but is no setting of the
        // default project itself.
        KSProfile profile(profilePath);
        p.outputFileName = profile.GetString(kSection, "OutputFileName", "");
    } else {
        p.projectFileName = doc.GetName();
        p.outputFileName = doc.GetOutputFileName();
    }
    p.mainSource = doc.GetMainSourcePath();
    const CKSProjectDoc& s = *source;
    p.includeDirectories = s.GetIncludeDirectories();
    p.outputDirectory = s.GetOutputDirectory();
    p.language = s.GetLanguage();
    p.charSet = s.GetCharSet();
    p.statistics = s.GetStatistics();
    p.debugInfo = s.GetDebugInfo();
    p.debugPort = s.GetDebugPort();
    p.baudRate = s.GetDebugBaudRate();
    if (p.baudRate < 0 || p.baudRate >= kBaudRateCount)
        p.baudRate = 0;
    p.sysFunFileName = s.GetSysFunFileName();
    p.debugEntryPoint = s.GetDebugEntryPoint();
    p.catchErrors = s.GetCatchErrors();
    p.numWVars = s.GetNumWVars();
    p.wVarSpace = s.GetWVarSpace();

    p.ports.push_back(kSimulatorPort);
    p.ports.insert(p.ports.end(), serialPorts.begin(), serialPorts.end());
    if (std::find(p.ports.begin(), p.ports.end(), p.debugPort) == p.ports.end())
        p.debugPort = kSimulatorPort;

    // The entry points are those of the loaded debug information, which
    // only the project has.
    if (!doc.GetEntryPoint(0).empty()) {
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
    if (!p.defaultMode && !p.projectFileName.empty())
        doc.SetName(p.projectFileName);
    // Build page
    doc.SetOutputFileName(p.outputFileName);
    doc.SetLanguageFileName(p.outputFileName);
    doc.SetIncludeDirectories(p.includeDirectories);
    doc.SetLanguage(p.language);
    doc.SetCharSet(p.charSet);
    doc.SetOutputDirectory(p.outputDirectory);
    doc.SetStatistics(p.statistics);
    doc.SetDebugInfo(p.debugInfo);
    // Debug page
    doc.SetDebugPort(p.debugPort);
    doc.SetDebugBaudRate(p.baudRate);
    doc.SetDebugEntryPoint(p.debugEntryPoint);
    doc.SetSysFunFileName(p.sysFunFileName);
    doc.SetCatchErrors(p.catchErrors);
    doc.SetNumWVars(p.numWVars);
    doc.SetWVarSpace(p.wVarSpace);
}

}  // namespace

bool KSApplyPreferences(const KSPreferences& p, CKSProjectDoc& doc, const std::string& profilePath,
                        std::string& error)
{
    if (p.defaultMode) {
        KSProfile profile(profilePath);
        profile.WriteInt(kSection, "Statistics", p.statistics ? 1 : 0);
        profile.WriteInt(kSection, "DebugInfo", p.debugInfo ? 1 : 0);
        profile.WriteString(kSection, "Language", p.language);
        profile.WriteInt(kSection, "CharSet", p.charSet);
        profile.WriteString(kSection, "OutputFileName", p.outputFileName);
        profile.WriteString(kSection, "OutputDirectory", p.outputDirectory);
        profile.WriteString(kSection, "IncludeDirectories", p.includeDirectories);
        profile.WriteString(kSection, "SysFunFileName", p.sysFunFileName);
        profile.WriteString(kSection, "DebugEntryPoint", p.debugEntryPoint);
        profile.WriteString(kSection, "DebugPort", p.debugPort);
        profile.WriteInt(kSection, "DebugBaudRate", p.baudRate);
        profile.WriteInt(kSection, "CatchErrors", p.catchErrors ? 1 : 0);
        profile.WriteInt(kSection, "NumWVars", p.numWVars);
        profile.WriteInt(kSection, "WVarSpace", p.wVarSpace);
        if (!profile.Save()) {
            error = profile.GetLastError();
            return false;
        }
        if (doc.IsProjectFile())
            return true;
    }
    ApplyToProject(p, doc);
    return true;
}
