/*
 * Holds a project's settings, where they came from, whether they changed, and the debugger's
 * session data. Load and Save go either to the default project in the user profile or to a project
 * file handled through CIniFile. A loaded file is kept in m_file, so a save rewrites it in place,
 * and m_watch follows it for changes made outside. Relative paths in the settings resolve against
 * the project file's directory. Entry points and debug files are read and written only under
 * m_sessionLock.
 */
#include "project/CKSProjectDoc.h"

#include "project/CIniFile.h"
#include "project/KSPath.h"
#include "project/KSProfile.h"
#include "project/KSProjectUI.h"
#include "util/KSSearchList.h"

#include <strings.h>

#include <cctype>

#include <filesystem>

const std::vector<std::string>& CKSProjectDoc::FileKeys()
{
    // Built from the settings table on the first call and kept for the program's life; the
    // language makes that first initialisation thread-safe.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const KSProjectSetting& row : KSProjectSettingTable())
            k.push_back(row.key);
        return k;
    }();
    return keys;
}

const std::vector<std::string>& CKSProjectDoc::DefaultKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const KSProjectSetting* row : KSDefaultProjectSettings())
            k.push_back(row->key);
        return k;
    }();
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
    // The full path when there is one, else the bare title.
    return m_pathName.empty() ? m_title : m_pathName;
}

void CKSProjectDoc::SetName(const std::string& name)
{
    // A name holding a separator is a path and sets both path and title. Any other name is only a
    // title and clears the path. Either way, only an actual change marks the document modified.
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

void CKSProjectDoc::SetSetting(const KSProjectSetting& row, const KSProjectSettings& from, bool markModified)
{
    // Marks the document modified only when Copy returns true and the caller asks for it.
    if (row.Copy(m_settings, from) && markModified)
        m_modified = true;
}

void CKSProjectDoc::SetMainSrcFile(const std::string& v, bool mark) { Assign(m_settings.mainSrcFile, v, mark); }
void CKSProjectDoc::SetSysFunFileName(const std::string& v) { Assign(m_settings.sysFunFileName, v); }
void CKSProjectDoc::SetLanguageFileName(const std::string& v) { Assign(m_settings.languageFileName, v); }
void CKSProjectDoc::SetLanguage(const std::string& v) { Assign(m_settings.language, v); }
void CKSProjectDoc::SetCharSet(std::int16_t v) { Assign(m_settings.charSet, v); }
void CKSProjectDoc::SetStatistics(bool v) { Assign(m_settings.statistics, v); }
void CKSProjectDoc::SetDebugInfo(bool v) { Assign(m_settings.debugInfo, v); }
void CKSProjectDoc::SetOutputFileName(const std::string& v) { Assign(m_settings.outputFileName, v); }
void CKSProjectDoc::SetIncludeDirectories(const std::string& v) { Assign(m_settings.includeDirectories, v); }
void CKSProjectDoc::SetOutputDirectory(const std::string& v) { Assign(m_settings.outputDirectory, v); }
void CKSProjectDoc::SetSourceDirectory(const std::string& v, bool mark) { Assign(m_settings.sourceDirectory, v, mark); }
void CKSProjectDoc::SetDebugEntryPoint(const std::string& v, bool mark) { Assign(m_settings.debugEntryPoint, v, mark); }
void CKSProjectDoc::SetDebugPort(const std::string& v) { Assign(m_settings.debugPort, v); }
void CKSProjectDoc::SetDebugBaudRate(std::int32_t v) { Assign(m_settings.baudRate, v); }
void CKSProjectDoc::SetCatchErrors(bool v) { Assign(m_settings.catchErrors, v); }
void CKSProjectDoc::SetNumWVars(std::int16_t v) { Assign(m_settings.numWVars, v); }
void CKSProjectDoc::SetWVarSpace(std::int32_t v) { Assign(m_settings.wVarSpace, v); }

void CKSProjectDoc::SetMainSourcePath(const std::string& path, bool markModified)
{
    SetMainSrcFile(kspath::FileName(path), markModified);
    SetSourceDirectory(kspath::Directory(path), markModified);
}

// ---------------------------------------------------------------- derived

std::string CKSProjectDoc::ResolvePath(const std::string& path) const
{
    // The path comes back unchanged when it is empty or already absolute, or when there is no
    // project file to be relative to.
    if (path.empty() || path[0] == kspath::kSeparator || !IsProjectFile() || m_pathName.empty())
        return path;
    // A project keeps its paths as they were given and reads a relative one
    // from its own directory, so a project moves with its sources.
    const std::string file = kspath::Absolute(m_pathName);
    const std::size_t slash = file.rfind(kspath::kSeparator);
    if (slash == std::string::npos)
        return path;
    const std::string base = file.substr(0, slash);
    // With '/' as separator, project /home/p/app.ksp and path ../lib/ give /home/p/../lib/. That
    // normalises to /home/lib/, and the trailing separator is trimmed to /home/lib; the size check
    // keeps a bare root "/".
    std::string joined = std::filesystem::path(base + kspath::kSeparator + path).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == kspath::kSeparator)
        joined.pop_back();
    return joined;
}

std::string CKSProjectDoc::GetMainSourcePath() const
{
    // Empty unless both settings are set. The directory is resolved, but the file name is appended
    // as stored.
    if (m_settings.sourceDirectory.empty() || m_settings.mainSrcFile.empty())
        return "";
    return GetSourcePath() + kspath::kSeparator + m_settings.mainSrcFile;
}

std::string CKSProjectDoc::GetOutputPath() const { return ResolvePath(m_settings.outputDirectory); }
std::string CKSProjectDoc::GetSourcePath() const { return ResolvePath(m_settings.sourceDirectory); }
std::string CKSProjectDoc::GetSysFunPath() const { return ResolvePath(m_settings.sysFunFileName); }

std::string CKSProjectDoc::GetIncludePath() const
{
    std::string list;
    std::size_t start = 0;
    const std::string& dirs = m_settings.includeDirectories;
    // Using start <= size lets an empty list, or an empty part after a final separator, still pass
    // once. For example, with ';' among the separators and the project in /p, "inc;/abs" gives
    // "/p/inc;/abs".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find_first_of(kSearchListSeparators, start);
        if (end == std::string::npos)
            end = dirs.size();
        list += ResolvePath(dirs.substr(start, end - start));
        // Each directory keeps the separator it was written with.
        if (end < dirs.size())
            list += dirs[end];
        start = end + 1;
    }
    return list;
}

std::string CKSProjectDoc::GetDebugInfoFileName() const
{
    if (m_settings.mainSrcFile.empty())
        return "";
    // The debug info file takes the main source's name with ".ksd" in place of its extension.
    return kspath::WithoutExtension(m_settings.mainSrcFile) + ".ksd";
}

std::string CKSProjectDoc::GetDebugInfoPath() const
{
    const std::string& output = m_settings.outputDirectory;
    // Uses the output directory when set, else the source directory, resolved; the result is empty
    // when the directory or the file name is empty.
    const std::string dir = ResolvePath(output.empty() ? m_settings.sourceDirectory : output);
    const std::string name = GetDebugInfoFileName();
    if (dir.empty() || name.empty())
        return "";
    return dir + kspath::kSeparator + name;
}

std::string CKSProjectDoc::GetSettingText(const std::string& key) const
{
    const KSProjectSetting* row = KSFindProjectSetting(key);
    // An unknown key gives an empty text.
    return row != nullptr ? row->Text(m_settings) : "";
}

// ---------------------------------------------------------------- load

bool CKSProjectDoc::Load(const std::string& path)
{
    m_loadError.clear();
    // kDefaultProject is a name, not a file: it loads from the user profile.
    if (path == kDefaultProject) {
        if (!LoadDefaultProject())
            return false;
    } else if (!LoadProjectFile(path)) {
        return false;
    }
    // Entry points belong to the previous session. SetName may set m_modified, so the flag is
    // reset after it.
    ClearEntryPoints();
    SetName(path);
    m_modified = false;
    return true;
}

bool CKSProjectDoc::LoadDefaultProject()
{
    m_watch.SetPath("");
    // Dropping the file and the watch means a later save to a path starts from an empty file and
    // watches that file afresh.
    m_file = CIniFile();
    KSReadDefaultProject(KSProfile(m_profilePath), m_settings, KSDefaultProjectPart::Whole);
    return true;
}

bool CKSProjectDoc::LoadProjectFile(const std::string& path)
{
    CIniFile ini(path);
    if (!ini.Read()) {
        // A missing file leaves the read error empty, so the load fails with no reason. Any other
        // reason gets a capital first letter and a full stop.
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
    // Only the leading number is compared, so a version text with characters after the right
    // number still passes; the raw text is kept for the message.
    if (ini.GetInteger(kFormatSection, kVersionKey) != kVersion) {
        m_loadError = "Its format version is \"" + version + "\"; only version " +
                      std::to_string(kVersion) + " can be read.";
        return false;
    }
    // Nothing of the document changes until every check has passed, so a failed load keeps the
    // current project.
    m_watch.SetPath(path);
    KSReadProjectFile(ini, m_settings);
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
        // A changed path resets the watch, and this Refresh takes the saved file as its baseline.
        // On the same path, Refresh may flag this very write, so the flag is cleared after it.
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
    KSWriteDefaultProject(profile, m_settings, KSDefaultProjectPart::Whole);
    // The settings go into the profile object first; only Save writes it, and its error text
    // becomes the save error.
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
    KSWriteProjectFile(ini, m_settings);
    if (!ini.Write()) {
        m_saveError = ini.GetLastError();
        return false;
    }
    // m_file is replaced only after a successful write, so a failed save leaves the loaded copy as
    // it was.
    m_file = std::move(ini);
    return true;
}

// ---------------------------------------------------------------- outside changes

bool CKSProjectDoc::IsReadOnly() const
{
    // The default project is never read-only here.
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
    // The watch's changed flag stays set, so a change stays pending until it is cleared after a
    // successful reload.
    if (!IsProjectFile() || !m_watch.IsValid() || !m_watch.IsChanged())
        return;
    const std::string path = GetPathName();
    const std::string question =
        "Project \"" + path + "\" was modified\nfrom outside KSStudio. RELOAD?";
    if (ui.MessageBox(question, KSProjectUI::Buttons::YesNo, KSProjectUI::Icon::Question) !=
        KSProjectUI::Answer::Yes)
        return;  // asked again at the next check
    // A failed load leaves the watch untouched, so the change is offered again at the next check.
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
    // An index outside 0 to kEntryPoints - 1 is ignored on write and reads as empty.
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
    // A cleared slot equals an empty debugEntryPoint, so after ClearEntryPoints an empty setting
    // still counts as known.
    std::lock_guard<std::mutex> lock(m_sessionLock);
    for (const std::string& e : m_entryPoints)
        if (e == m_settings.debugEntryPoint)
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
    // Returns a copy, so the caller can walk the list without holding the lock.
    return m_debugFiles;
}

bool CKSProjectDoc::ContainsDebugFile(const std::string& name) const
{
    if (name.empty())
        return false;
    // Names are compared without regard to ASCII case, and an empty name never matches.
    std::lock_guard<std::mutex> lock(m_sessionLock);
    for (const std::string& f : m_debugFiles)
        if (::strcasecmp(f.c_str(), name.c_str()) == 0)
            return true;
    return false;
}
