// Registers the project file type the freedesktop way: a MIME type for
// ".ksp" files and a desktop entry that opens them with "/project".  The
// ".ksp" pattern is claimed only while no other program's MIME type claims
// it, and the desktop entry becomes the default handler only when no other
// program is the default: a type that another program owns keeps its owner.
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

struct KSFileTypeResult {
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

KSFileTypeResult KSRegisterFileType(const KSFileType& type, const KSXdgDirs& dirs);
