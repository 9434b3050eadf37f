/*
 * Bridges the project document and the debugger: one function copies the project's debug settings
 * into a KSDebugSettings value, and the other writes what a load reported, entry points and debug
 * files, back into the project.
 */
#include "core/KSDebugProject.h"

#include "project/KSInstall.h"

// Ties the project's entry point slots to the count a load can report, so KSTakeLoadResults can
// fill every slot.
static_assert(CKSProjectDoc::kEntryPoints == kDebugEntryPoints, "the project keeps every entry point a load offers");

KSDebugSettings KSDebugSettingsOf(const CKSProjectDoc& project)
{
    KSDebugSettings s;
    s.debugInfoPath = project.GetDebugInfoPath();
    s.sysFunPath = project.GetSysFunPath();
    // A project without its own system function file gets the default one from the program
    // directory.
    if (s.sysFunPath.empty())
        s.sysFunPath = ksinstall::DefaultSysFunFile(ksinstall::ProgramDirectory());
    s.sourcePath = project.GetSourcePath();
    s.includePath = project.GetIncludePath();
    s.port = project.GetDebugPort();
    s.baudRate = project.GetDebugBaudRate();
    s.entryPoint = project.GetDebugEntryPoint();
    s.catchErrors = project.GetCatchErrors();
    s.numWVars = project.GetNumWVars();
    s.wVarSpace = project.GetWVarSpace();
    return s;
}

void KSTakeLoadResults(const KSDebugResults& results, CKSProjectDoc& project)
{
    std::vector<std::string> names;
    // Each list is taken only when the results report it; otherwise the project keeps what it had.
    if (results.EntryPoints(names))
        for (int i = 0; i < CKSProjectDoc::kEntryPoints; ++i)
            project.SetEntryPoint(i, i < static_cast<int>(names.size()) ? names[i] : std::string());
    if (results.DebugFiles(names)) {
        project.ClearDebugFiles();
        for (const std::string& name : names)
            project.AddDebugFile(name);
    }
}
