// Registers the project file type the freedesktop way: a MIME type for
// ".ksp" files and a desktop entry that opens them with "/project".  The
// ".ksp" pattern is claimed only while no other program's MIME type claims
// it, and the desktop entry becomes the default handler only when no other
// program is the default: a type that another program owns keeps its owner.
// An installed KSStudio has its desktop entry and MIME type from its package
// (or `cmake --install`): then nothing is written for the user, so a user's
// own entry never stands beside, or in front of, the installed one.
#pragma once

#include <string>
#include <vector>

struct KSXdgDirs {
    std::string dataHome;               // $XDG_DATA_HOME or ~/.local/share
    std::string configHome;             // $XDG_CONFIG_HOME or ~/.config
    std::vector<std::string> dataDirs;  // $XDG_DATA_DIRS or /usr/local/share:/usr/share
    static KSXdgDirs FromEnvironment();
};

struct KSFileType {
    std::string program;      // absolute path of the program
    std::string identifier;   // "KSStudio.ProjDoc"
    std::string description;  // "KSP Document"
    std::string extension;    // ".ksp"
};

// The desktop entry that an installation puts under <prefix>/share/applications.
inline constexpr const char* kKSInstalledDesktopEntry = "kestrel-ksstudio.desktop";

struct KSFileTypeResult {
    bool installed = false;   // the installed desktop entry serves the type: nothing written
    bool registered = false;  // every file was written (or already right)
    bool changed = false;     // some file was written: the caches need updating
    bool patternClaimed = false;  // the extension is ours
    bool defaultHandler = false;  // our entry is the default for the type
    std::string error;
};

// "KSStudio.ProjDoc" -> "application/x-ksstudio-projdoc".
std::string KSMimeTypeName(const std::string& identifier);
// The MIME type that claims "*" + extension in the installed globs (the
// user's own data directory first); empty when none does.
std::string KSMimeTypeOfExtension(const KSXdgDirs& dirs, const std::string& extension);

// The installed desktop entry that serves `program`: the one under the
// prefix `program` is installed in (<prefix>/bin/KSStudio finds
// <prefix>/share/applications), else the first in the system's data
// directories; empty when there is none.
std::string KSInstalledDesktopEntry(const std::string& program, const KSXdgDirs& dirs);

KSFileTypeResult KSRegisterFileType(const KSFileType& type, const KSXdgDirs& dirs);
