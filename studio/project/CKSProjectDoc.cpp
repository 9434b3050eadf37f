#include "project/CKSProjectDoc.h"

#include "project/CIniFile.h"
#include "project/KSPath.h"
#include "project/KSProfile.h"
#include "project/KSProjectUI.h"

#include <strings.h>

#include <cctype>

#include <filesystem>

namespace {

// Project file keys of section "Project".
const char* const kMainSrcFile = "MainSrcFile";
const char* const kSourceDirectory = "SourceDirectory";
const char* const kStatistics = "Statistics";
const char* const kDebugInfo = "DebugInfo";
const char* const kLanguage = "Language";
const char* const kCharSet = "CharSet";
const char* const kOutputFileName = "OutputFileName";
const char* const kOutputDirectory = "OutputDirectory";
const char* const kSysFunFileName = "SysFunFileName";
const char* const kDebugEntryPoint = "DebugEntryPoint";
const char* const kLanguageFileName = "LanguageFileName";
const char* const kIncludeDirectories = "IncludeDirectories";
const char* const kDebugPort = "DebugPort";
const char* const kDebugBaudRate = "DebugBaudRate";
const char* const kCatchErrors = "CatchErrors";
const char* const kNumWVars = "NumWVars";
const char* const kWVarSpace = "WVarSpace";
const char* const kProjectTypeKey = "ProjectType";
const char* const kVersionKey = "Version";

std::int16_t Low16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

const char* BoolText(bool v) { return v ? "True" : "False"; }

}  // namespace

const std::vector<std::string>& CKSProjectDoc::FileKeys()
{
    static const std::vector<std::string> keys = {
        kMainSrcFile,     kSourceDirectory,  kStatistics,       kDebugInfo,
        kLanguage,        kCharSet,          kOutputFileName,   kOutputDirectory,
        kSysFunFileName,  kDebugEntryPoint,  kLanguageFileName, kIncludeDirectories,
        kDebugPort,       kDebugBaudRate,    kCatchErrors,      kNumWVars,
        kWVarSpace,
    };
    return keys;
}

const std::vector<std::string>& CKSProjectDoc::DefaultKeys()
{
    static const std::vector<std::string> keys = {
        kStatistics,       kDebugInfo,         kLanguage,        kCharSet,
        kOutputDirectory,  kSysFunFileName,    kLanguageFileName, kIncludeDirectories,
        kDebugEntryPoint,  kDebugPort,         kDebugBaudRate,   kCatchErrors,
        kNumWVars,         kWVarSpace,
    };
    return keys;
}

CKSProjectDoc::CKSProjectDoc() = default;

// ---------------------------------------------------------------- names

void CKSProjectDoc::SetPathName(const std::string& path)
{
    m_pathName = path;
    m_title = kspath::FileName(path);
}

std::string CKSProjectDoc::GetName() const
{
    return m_pathName.empty() ? m_title : m_pathName;
}

void CKSProjectDoc::SetName(const std::string& name)
{
    if (name.find(kspath::kSeparator) != std::string::npos) {
        if (name != m_pathName) {
            m_modified = true;
            SetPathName(name);
        }
    } else if (name != m_title) {
        m_modified = true;
        m_pathName.clear();
        m_title = name;
    }
}

// ---------------------------------------------------------------- setters

void CKSProjectDoc::SetMainSrcFile(const std::string& v, bool mark) { Assign(m_mainSrcFile, v, mark); }
void CKSProjectDoc::SetSysFunFileName(const std::string& v) { Assign(m_sysFunFileName, v); }
void CKSProjectDoc::SetLanguageFileName(const std::string& v) { Assign(m_languageFileName, v); }
void CKSProjectDoc::SetLanguage(const std::string& v) { Assign(m_language, v); }
void CKSProjectDoc::SetCharSet(std::int16_t v) { Assign(m_charSet, v); }
void CKSProjectDoc::SetStatistics(bool v) { Assign(m_statistics, v); }
void CKSProjectDoc::SetDebugInfo(bool v) { Assign(m_debugInfo, v); }
void CKSProjectDoc::SetOutputFileName(const std::string& v) { Assign(m_outputFileName, v); }
void CKSProjectDoc::SetIncludeDirectories(const std::string& v) { Assign(m_includeDirectories, v); }
void CKSProjectDoc::SetOutputDirectory(const std::string& v) { Assign(m_outputDirectory, v); }
void CKSProjectDoc::SetSourceDirectory(const std::string& v, bool mark) { Assign(m_sourceDirectory, v, mark); }
void CKSProjectDoc::SetDebugEntryPoint(const std::string& v, bool mark) { Assign(m_debugEntryPoint, v, mark); }
void CKSProjectDoc::SetDebugPort(const std::string& v) { Assign(m_debugPort, v); }
void CKSProjectDoc::SetDebugBaudRate(std::int32_t v) { Assign(m_debugBaudRate, v); }
void CKSProjectDoc::SetCatchErrors(bool v) { Assign(m_catchErrors, v); }
void CKSProjectDoc::SetNumWVars(std::int16_t v) { Assign(m_numWVars, v); }
void CKSProjectDoc::SetWVarSpace(std::int32_t v) { Assign(m_wVarSpace, v); }

void CKSProjectDoc::SetMainSourcePath(const std::string& path, bool markModified)
{
    SetMainSrcFile(kspath::FileName(path), markModified);
    SetSourceDirectory(kspath::Directory(path), markModified);
}

// ---------------------------------------------------------------- derived

std::string CKSProjectDoc::ResolvePath(const std::string& path) const
{
    if (path.empty() || path[0] == kspath::kSeparator || !IsProjectFile() || m_pathName.empty())
        return path;
    // A project keeps its paths as they were given and reads a relative one
    // from its own directory, so a project moves with its sources.
    const std::string file = kspath::Absolute(m_pathName);
    const std::size_t slash = file.rfind(kspath::kSeparator);
    if (slash == std::string::npos)
        return path;
    const std::string base = file.substr(0, slash);
    std::string joined = std::filesystem::path(base + kspath::kSeparator + path).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == kspath::kSeparator)
        joined.pop_back();
    return joined;
}

std::string CKSProjectDoc::GetMainSourcePath() const
{
    if (m_sourceDirectory.empty() || m_mainSrcFile.empty())
        return "";
    return GetSourcePath() + kspath::kSeparator + m_mainSrcFile;
}

std::string CKSProjectDoc::GetOutputPath() const { return ResolvePath(m_outputDirectory); }
std::string CKSProjectDoc::GetSourcePath() const { return ResolvePath(m_sourceDirectory); }
std::string CKSProjectDoc::GetSysFunPath() const { return ResolvePath(m_sysFunFileName); }

std::string CKSProjectDoc::GetIncludePath() const
{
    std::string list;
    std::size_t start = 0;
    while (start <= m_includeDirectories.size()) {
        std::size_t end = m_includeDirectories.find(';', start);
        if (end == std::string::npos)
            end = m_includeDirectories.size();
        if (start > 0)
            list += ';';
        list += ResolvePath(m_includeDirectories.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

std::string CKSProjectDoc::GetDebugInfoFileName() const
{
    if (m_mainSrcFile.empty())
        return "";
    return kspath::WithoutExtension(m_mainSrcFile) + ".ksd";
}

std::string CKSProjectDoc::GetDebugInfoPath() const
{
    const std::string dir = ResolvePath(m_outputDirectory.empty() ? m_sourceDirectory : m_outputDirectory);
    const std::string name = GetDebugInfoFileName();
    if (dir.empty() || name.empty())
        return "";
    return dir + kspath::kSeparator + name;
}

std::string CKSProjectDoc::GetSettingText(const std::string& key) const
{
    if (key == kMainSrcFile) return m_mainSrcFile;
    if (key == kSourceDirectory) return m_sourceDirectory;
    if (key == kStatistics) return BoolText(m_statistics);
    if (key == kDebugInfo) return BoolText(m_debugInfo);
    if (key == kLanguage) return m_language;
    if (key == kCharSet) return std::to_string(m_charSet);
    if (key == kOutputFileName) return m_outputFileName;
    if (key == kOutputDirectory) return m_outputDirectory;
    if (key == kSysFunFileName) return m_sysFunFileName;
    if (key == kDebugEntryPoint) return m_debugEntryPoint;
    if (key == kLanguageFileName) return m_languageFileName;
    if (key == kIncludeDirectories) return m_includeDirectories;
    if (key == kDebugPort) return m_debugPort;
    if (key == kDebugBaudRate) return std::to_string(m_debugBaudRate);
    if (key == kCatchErrors) return BoolText(m_catchErrors);
    if (key == kNumWVars) return std::to_string(m_numWVars);
    if (key == kWVarSpace) return std::to_string(m_wVarSpace);
    return "";
}

// ---------------------------------------------------------------- load

bool CKSProjectDoc::Load(const std::string& path)
{
    m_loadError.clear();
    if (path == kDefaultProject) {
        if (!LoadDefaultProject())
            return false;
    } else if (!LoadProjectFile(path)) {
        return false;
    }
    ClearEntryPoints();
    SetName(path);
    m_modified = false;
    return true;
}

bool CKSProjectDoc::LoadDefaultProject()
{
    m_watch.SetPath("");
    m_file = CIniFile();
    const KSProfile profile(m_profilePath);
    // Read and ignored, as the file's.
    (void)profile.GetString(kFormatSection, kProjectTypeKey, "");
    (void)profile.GetInt(kFormatSection, kVersionKey, 0);
    const std::string p = kProjectSection;
    m_statistics = profile.GetInt(p, kStatistics, 0) != 0;
    m_debugInfo = profile.GetInt(p, kDebugInfo, 1) != 0;
    m_language = profile.GetString(p, kLanguage, "ENGLISH");
    m_charSet = Low16(profile.GetInt(p, kCharSet, 0));
    m_outputDirectory = profile.GetString(p, kOutputDirectory, "");
    m_sysFunFileName = profile.GetString(p, kSysFunFileName, "");
    m_languageFileName = profile.GetString(p, kLanguageFileName, "");
    m_includeDirectories = profile.GetString(p, kIncludeDirectories, "");
    m_debugEntryPoint = profile.GetString(p, kDebugEntryPoint, "");
    m_debugPort = profile.GetString(p, kDebugPort, "ORVSim");
    m_debugBaudRate = profile.GetInt(p, kDebugBaudRate, 0);
    m_catchErrors = profile.GetInt(p, kCatchErrors, 0) != 0;
    m_numWVars = Low16(profile.GetInt(p, kNumWVars, 100));
    m_wVarSpace = profile.GetInt(p, kWVarSpace, 4000);
    return true;
}

bool CKSProjectDoc::LoadProjectFile(const std::string& path)
{
    CIniFile ini(path);
    if (!ini.Read()) {
        m_loadError = ini.GetReadError();
        if (!m_loadError.empty()) {
            m_loadError[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m_loadError[0])));
            m_loadError += ".";
        }
        return false;
    }
    // A file that is not a project file of this format is refused rather
    // than taken as one without settings: saving it afterwards would put
    // defaults over everything it holds.
    if (!ini.HasValue(kFormatSection, kVersionKey)) {
        m_loadError = "It has no format version (key \"Version\" in section \"" +
                      std::string(kFormatSection) + "\"): it is no KSStudio project file.";
        return false;
    }
    (void)ini.GetValue(kFormatSection, kProjectTypeKey);
    const std::string version = ini.GetValue(kFormatSection, kVersionKey);
    if (ini.GetInteger(kFormatSection, kVersionKey) != kVersion) {
        m_loadError = "Its format version is \"" + version + "\"; only version " +
                      std::to_string(kVersion) + " can be read.";
        return false;
    }
    m_watch.SetPath(path);
    const std::string p = kProjectSection;
    m_mainSrcFile = ini.GetValue(p, kMainSrcFile);
    m_sourceDirectory = ini.GetValue(p, kSourceDirectory);
    m_statistics = ini.GetBoolean(p, kStatistics);
    m_debugInfo = ini.GetBoolean(p, kDebugInfo);
    m_language = ini.GetValue(p, kLanguage);
    m_charSet = Low16(ini.GetInteger(p, kCharSet));
    m_outputFileName = ini.GetValue(p, kOutputFileName);
    m_outputDirectory = ini.GetValue(p, kOutputDirectory);
    m_sysFunFileName = ini.GetValue(p, kSysFunFileName);
    m_debugEntryPoint = ini.GetValue(p, kDebugEntryPoint);
    m_languageFileName = ini.GetValue(p, kLanguageFileName);
    m_includeDirectories = ini.GetValue(p, kIncludeDirectories);
    m_debugPort = ini.GetValue(p, kDebugPort);
    m_debugBaudRate = ini.GetInteger(p, kDebugBaudRate);
    m_catchErrors = ini.GetBoolean(p, kCatchErrors);
    m_numWVars = Low16(ini.GetInteger(p, kNumWVars));
    m_wVarSpace = ini.GetInteger(p, kWVarSpace);
    m_file = std::move(ini);
    return true;
}

// ---------------------------------------------------------------- save

bool CKSProjectDoc::Save(const std::string& path)
{
    m_saveError.clear();
    if (path == kDefaultProject) {
        if (!SaveDefaultProject())
            return false;
    } else {
        if (!SaveProjectFile(path))
            return false;
        // Our own save is not a change made outside.
        if (m_watch.GetPath() != path)
            m_watch.SetPath(path);
        m_watch.Refresh();
        m_watch.ClearChanged();
    }
    SetName(path);
    m_modified = false;
    return true;
}

bool CKSProjectDoc::SaveDefaultProject()
{
    KSProfile profile(m_profilePath);
    const std::string p = kProjectSection;
    profile.WriteString(kFormatSection, kProjectTypeKey, kProjectType);
    profile.WriteInt(kFormatSection, kVersionKey, kVersion);
    profile.WriteString(p, kProjectTypeKey, "");
    profile.WriteInt(p, kStatistics, m_statistics ? 1 : 0);
    profile.WriteInt(p, kDebugInfo, m_debugInfo ? 1 : 0);
    profile.WriteString(p, kLanguage, m_language);
    profile.WriteInt(p, kCharSet, m_charSet);
    profile.WriteString(p, kOutputDirectory, m_outputDirectory);
    profile.WriteString(p, kSysFunFileName, m_sysFunFileName);
    profile.WriteString(p, kLanguageFileName, m_languageFileName);
    profile.WriteString(p, kIncludeDirectories, m_includeDirectories);
    profile.WriteString(p, kDebugEntryPoint, m_debugEntryPoint);
    profile.WriteString(p, kDebugPort, m_debugPort);
    profile.WriteInt(p, kDebugBaudRate, m_debugBaudRate);
    profile.WriteInt(p, kCatchErrors, m_catchErrors ? 1 : 0);
    profile.WriteInt(p, kNumWVars, m_numWVars);
    profile.WriteInt(p, kWVarSpace, m_wVarSpace);
    if (!profile.Save()) {
        m_saveError = profile.GetLastError();
        return false;
    }
    return true;
}

bool CKSProjectDoc::SaveProjectFile(const std::string& path)
{
    // The settings go into the file as it was loaded, so that what another
    // program or the user added (keys, sections, comments) and its line ends
    // stay; a new project starts from an empty file.
    CIniFile ini = m_file;
    ini.SetPath(path);
    const std::string f = kFormatSection;
    const std::string p = kProjectSection;
    if (!ini.HasValue(f, kProjectTypeKey))
        ini.SetValue(f, kProjectTypeKey, kProjectType);
    ini.SetInteger(f, kVersionKey, kVersion);
    if (!ini.HasValue(p, kProjectTypeKey))
        ini.SetValue(p, kProjectTypeKey, "");
    for (const std::string& key : FileKeys())
        ini.SetValue(p, key, GetSettingText(key));
    if (!ini.Write()) {
        m_saveError = ini.GetLastError();
        return false;
    }
    m_file = std::move(ini);
    return true;
}

// ---------------------------------------------------------------- outside changes

bool CKSProjectDoc::IsReadOnly() const
{
    return IsProjectFile() && m_watch.IsReadOnly();
}

void CKSProjectDoc::CheckFileStatus()
{
    if (!IsProjectFile())
        return;
    m_watch.Refresh();
}

void CKSProjectDoc::CheckReload(KSProjectUI& ui)
{
    if (!IsProjectFile() || !m_watch.IsValid() || !m_watch.IsChanged())
        return;
    const std::string path = GetPathName();
    const std::string question =
        "Project \"" + path + "\" was modified\nfrom outside KSStudio. RELOAD?";
    if (ui.MessageBox(question, KSProjectUI::Buttons::YesNo, KSProjectUI::Icon::Question) !=
        KSProjectUI::Answer::Yes)
        return;  // asked again at the next check
    if (!Load(path)) {
        const std::string why = m_loadError;
        ui.MessageBox("Project \"" + path + "\" could not be loaded" + (why.empty() ? "" : "\n" + why),
                      KSProjectUI::Buttons::Ok,
                      KSProjectUI::Icon::Exclamation);
        return;
    }
    m_watch.ClearChanged();
}

// ---------------------------------------------------------------- entry points, debug files

void CKSProjectDoc::SetEntryPoint(int index, const std::string& name)
{
    if (index < 0 || index >= kEntryPoints)
        return;
    std::lock_guard<std::mutex> lock(m_sessionLock);
    m_entryPoints[static_cast<std::size_t>(index)] = name;
}

std::string CKSProjectDoc::GetEntryPoint(int index) const
{
    if (index < 0 || index >= kEntryPoints)
        return "";
    std::lock_guard<std::mutex> lock(m_sessionLock);
    return m_entryPoints[static_cast<std::size_t>(index)];
}

void CKSProjectDoc::ClearEntryPoints()
{
    std::lock_guard<std::mutex> lock(m_sessionLock);
    for (std::string& e : m_entryPoints)
        e.clear();
}

bool CKSProjectDoc::IsEntryPointKnown() const
{
    std::lock_guard<std::mutex> lock(m_sessionLock);
    for (const std::string& e : m_entryPoints)
        if (e == m_debugEntryPoint)
            return true;
    return false;
}

void CKSProjectDoc::AddDebugFile(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_sessionLock);
    m_debugFiles.push_back(name);
}

void CKSProjectDoc::ClearDebugFiles()
{
    std::lock_guard<std::mutex> lock(m_sessionLock);
    m_debugFiles.clear();
}

std::vector<std::string> CKSProjectDoc::DebugFiles() const
{
    std::lock_guard<std::mutex> lock(m_sessionLock);
    return m_debugFiles;
}

bool CKSProjectDoc::ContainsDebugFile(const std::string& name) const
{
    if (name.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_sessionLock);
    for (const std::string& f : m_debugFiles)
        if (::strcasecmp(f.c_str(), name.c_str()) == 0)
            return true;
    return false;
}
