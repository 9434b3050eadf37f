// The one project of the environment: a main source file and every setting
// needed to compile and debug it.  It holds either a project file (".ksp")
// or the default project, a template kept in the user profile.
#pragma once

#include "project/CFileWatch.h"
#include "project/CIniFile.h"
#include "project/KSProjectSettings.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class KSProjectUI;

class CKSProjectDoc {
public:
    static constexpr const char* kDefaultProject = "[Default Project]";
    static constexpr const char* kNewProjectTitle = "New Project";
    static constexpr const char* kFormatSection = "Project File Format";
    static constexpr const char* kProjectSection = "Project";
    static constexpr const char* kProjectType = "KSStudio Project File";
    static constexpr const char* kProjectTypeKey = "ProjectType";
    static constexpr const char* kVersionKey = "Version";
    static constexpr int kVersion = 1;
    static constexpr int kEntryPoints = 20;

    // The keys of section "Project" in the order a project file holds them,
    // and those the default project keeps in the order of the profile
    // (both from the table of settings).
    static const std::vector<std::string>& FileKeys();
    static const std::vector<std::string>& DefaultKeys();

    CKSProjectDoc();

    // ---- load and save
    // "[Default Project]" loads from / saves to the user profile (the
    // default when `profilePath` is empty).  A project file must say format
    // version 1 in its section "Project File Format"; any other file is
    // refused and the document keeps what it held.  Saving writes the
    // settings into the file as it was loaded, keeping what else it holds.  Save returns false when the
    // file could not be written; GetSaveError() then says why, and a
    // previous file is left as it was.
    bool Load(const std::string& path);
    bool Save(const std::string& path);
    bool LoadDefault() { return Load(kDefaultProject); }
    const std::string& GetSaveError() const { return m_saveError; }
    // Why the last Load failed, as a sentence ("The file is a directory.",
    // a format version other than 1, no format version); empty when the
    // file does not exist.
    const std::string& GetLoadError() const { return m_loadError; }
    // The profile file used for the default project; empty: the user's.
    void SetProfilePath(const std::string& path) { m_profilePath = path; }
    const std::string& GetProfilePath() const { return m_profilePath; }

    bool IsProjectFile() const { return m_title != kDefaultProject; }
    bool IsReadOnly() const;
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }

    // ---- name
    const std::string& GetPathName() const { return m_pathName; }
    const std::string& GetTitle() const { return m_title; }
    void SetTitle(const std::string& title) { m_title = title; }
    // Sets the path name; the title becomes its file name.
    void SetPathName(const std::string& path);
    // The path name if there is one, else the title.
    std::string GetName() const;
    // A name with a separator is a path; one without is a title.
    void SetName(const std::string& name);

    // ---- settings
    const KSProjectSettings& Settings() const { return m_settings; }
    // Takes one setting from `from` as its setter does: the document is
    // marked modified only when the value changes.
    void SetSetting(const KSProjectSetting& row, const KSProjectSettings& from, bool markModified = true);

    const std::string& GetMainSrcFile() const { return m_settings.mainSrcFile; }
    void SetMainSrcFile(const std::string& v, bool markModified = true);
    const std::string& GetSysFunFileName() const { return m_settings.sysFunFileName; }
    void SetSysFunFileName(const std::string& v);
    const std::string& GetLanguageFileName() const { return m_settings.languageFileName; }
    void SetLanguageFileName(const std::string& v);
    const std::string& GetLanguage() const { return m_settings.language; }
    void SetLanguage(const std::string& v);
    std::int16_t GetCharSet() const { return m_settings.charSet; }
    void SetCharSet(std::int16_t v);
    bool GetStatistics() const { return m_settings.statistics; }
    void SetStatistics(bool v);
    bool GetDebugInfo() const { return m_settings.debugInfo; }
    void SetDebugInfo(bool v);
    const std::string& GetOutputFileName() const { return m_settings.outputFileName; }
    void SetOutputFileName(const std::string& v);
    const std::string& GetIncludeDirectories() const { return m_settings.includeDirectories; }
    void SetIncludeDirectories(const std::string& v);
    const std::string& GetOutputDirectory() const { return m_settings.outputDirectory; }
    void SetOutputDirectory(const std::string& v);
    const std::string& GetSourceDirectory() const { return m_settings.sourceDirectory; }
    void SetSourceDirectory(const std::string& v, bool markModified = true);
    const std::string& GetDebugEntryPoint() const { return m_settings.debugEntryPoint; }
    void SetDebugEntryPoint(const std::string& v, bool markModified = true);
    const std::string& GetDebugPort() const { return m_settings.debugPort; }
    void SetDebugPort(const std::string& v);
    std::int32_t GetDebugBaudRate() const { return m_settings.baudRate; }
    void SetDebugBaudRate(std::int32_t v);
    bool GetCatchErrors() const { return m_settings.catchErrors; }
    void SetCatchErrors(bool v);
    std::int16_t GetNumWVars() const { return m_settings.numWVars; }
    void SetNumWVars(std::int16_t v);
    std::int32_t GetWVarSpace() const { return m_settings.wVarSpace; }
    void SetWVarSpace(std::int32_t v);

    // The main source file and source directory from one path.
    void SetMainSourcePath(const std::string& path, bool markModified = true);

    // ---- derived paths: the settings above keep the text the project file
    // holds; these are the paths to use.  A relative path in a project file
    // starts at the project file's directory (the default project has none,
    // so its relative paths start at the working directory).
    std::string ResolvePath(const std::string& path) const;
    std::string GetMainSourcePath() const;
    std::string GetSourcePath() const;
    std::string GetOutputPath() const;
    std::string GetSysFunPath() const;
    // The include directories, each resolved, with the separators they
    // were written with.
    std::string GetIncludePath() const;
    std::string GetDebugInfoFileName() const;
    std::string GetDebugInfoPath() const;
    bool HasMainSourcePath() const { return !GetMainSourcePath().empty(); }
    bool HasDebugInfoPath() const { return !GetDebugInfoPath().empty(); }

    // ---- the value of a setting as the project file writes it, by key
    // (booleans "True"/"False"); empty for an unknown key.
    std::string GetSettingText(const std::string& key) const;

    // ---- outside changes
    void CheckFileStatus();
    void CheckReload(KSProjectUI& ui);
    CFileWatch& FileWatch() { return m_watch; }

    // ---- entry points of the loaded debug information.  The debug worker
    // fills them and the debugged files on its own thread while the window
    // reads them, so these take the session lock.
    void SetEntryPoint(int index, const std::string& name);
    std::string GetEntryPoint(int index) const;
    void ClearEntryPoints();
    bool IsEntryPointKnown() const;

    // ---- files of the application being debugged
    void AddDebugFile(const std::string& name);
    void ClearDebugFiles();
    bool ContainsDebugFile(const std::string& name) const;
    std::vector<std::string> DebugFiles() const;

    // ---- the debug session's value; not persisted, never marks modified
    std::uint32_t GetSessionValue() const { return m_sessionValue; }
    void SetSessionValue(std::uint32_t v) { m_sessionValue = v; }

private:
    bool LoadDefaultProject();
    bool SaveDefaultProject();
    bool LoadProjectFile(const std::string& path);
    bool SaveProjectFile(const std::string& path);

    template <typename T>
    void Assign(T& field, const T& value, bool markModified = true)
    {
        if (field == value)
            return;
        if (markModified)
            m_modified = true;
        field = value;
    }

    KSProjectSettings m_settings;

    mutable std::mutex m_sessionLock;
    std::array<std::string, kEntryPoints> m_entryPoints;
    std::vector<std::string> m_debugFiles;
    CFileWatch m_watch;
    std::uint32_t m_sessionValue = 0;

    std::string m_pathName;
    std::string m_title = kDefaultProject;
    bool m_modified = false;
    std::string m_profilePath;
    std::string m_saveError;
    std::string m_loadError;
    // The project file as loaded or last saved; empty for the default
    // project and a new one.
    CIniFile m_file;
};
