// The one project of the environment: a main source file and every setting
// needed to compile and debug it.  It holds either a project file (".ksp")
// or the default project, a template kept in the user profile.
#pragma once

#include "project/CFileWatch.h"
#include "project/CIniFile.h"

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
    static constexpr int kVersion = 1;
    static constexpr int kEntryPoints = 20;

    // The keys of section "Project" in the order a project file holds them,
    // and the order in which the default project is saved to the profile.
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
    const std::string& GetMainSrcFile() const { return m_mainSrcFile; }
    void SetMainSrcFile(const std::string& v, bool markModified = true);
    const std::string& GetSysFunFileName() const { return m_sysFunFileName; }
    void SetSysFunFileName(const std::string& v);
    const std::string& GetLanguageFileName() const { return m_languageFileName; }
    void SetLanguageFileName(const std::string& v);
    const std::string& GetLanguage() const { return m_language; }
    void SetLanguage(const std::string& v);
    std::int16_t GetCharSet() const { return m_charSet; }
    void SetCharSet(std::int16_t v);
    bool GetStatistics() const { return m_statistics; }
    void SetStatistics(bool v);
    bool GetDebugInfo() const { return m_debugInfo; }
    void SetDebugInfo(bool v);
    const std::string& GetOutputFileName() const { return m_outputFileName; }
    void SetOutputFileName(const std::string& v);
    const std::string& GetIncludeDirectories() const { return m_includeDirectories; }
    void SetIncludeDirectories(const std::string& v);
    const std::string& GetOutputDirectory() const { return m_outputDirectory; }
    void SetOutputDirectory(const std::string& v);
    const std::string& GetSourceDirectory() const { return m_sourceDirectory; }
    void SetSourceDirectory(const std::string& v, bool markModified = true);
    const std::string& GetDebugEntryPoint() const { return m_debugEntryPoint; }
    void SetDebugEntryPoint(const std::string& v, bool markModified = true);
    const std::string& GetDebugPort() const { return m_debugPort; }
    void SetDebugPort(const std::string& v);
    std::int32_t GetDebugBaudRate() const { return m_debugBaudRate; }
    void SetDebugBaudRate(std::int32_t v);
    bool GetCatchErrors() const { return m_catchErrors; }
    void SetCatchErrors(bool v);
    std::int16_t GetNumWVars() const { return m_numWVars; }
    void SetNumWVars(std::int16_t v);
    std::int32_t GetWVarSpace() const { return m_wVarSpace; }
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
    // The include directories, each resolved, still separated by ';'.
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

    // Settings, in the order of their declaration.
    std::string m_mainSrcFile;
    std::string m_sysFunFileName;
    std::string m_languageFileName;
    std::string m_language;
    std::int16_t m_charSet = 0;
    bool m_statistics = false;
    bool m_debugInfo = false;
    std::string m_outputFileName;
    std::string m_includeDirectories;
    std::string m_outputDirectory;
    std::string m_sourceDirectory;
    std::string m_debugEntryPoint;
    std::string m_debugPort;
    std::int32_t m_debugBaudRate = 0;
    bool m_catchErrors = false;
    std::int16_t m_numWVars = 0;
    std::int32_t m_wVarSpace = 0;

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
