// What the debugger's benchmarks share: the loop program compiled with its
// debug information and its system symbol file in the scratch directory,
// and the project that debugs it on the simulator.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ksclib/ksc.h"
#include "link/KSPorts.h"
#include "project/CKSProjectDoc.h"

namespace bench {

// Compiles loop.kss in the current directory (the scratch directory `d`);
// false, said under the name `who`, when it does not compile.
inline bool CompileLoop(const std::string& d, const char* who)
{
    std::string a0 = "ksc", a1 = "loop.kss", a2 = "/g", a3 = ">compile.txt", a4 = "/e", a5 = "/p" + d + "/sys/";
    char* args[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    char* sysArgs[] = {a0.data(), a1.data(), a4.data(), a5.data(), a3.data(), nullptr};
    if (std::system("mkdir sys") != 0 || ksc_main(5, sysArgs) != 0 || ksc_main(4, args) != 0) {
        std::fprintf(stderr, "%s: the program does not compile\n", who);
        return false;
    }
    return true;
}

// The project that debugs the loop program from Main on the simulator.
inline void SetUpLoopProject(CKSProjectDoc& project, const std::string& d)
{
    project.SetMainSourcePath(d + "/loop.kss");
    project.SetSysFunFileName(d + "/sys/loop.ksd");
    project.SetDebugInfo(true);
    project.SetDebugEntryPoint("Main");
    project.SetDebugPort(kSimulatorPortName);
    project.SetNumWVars(4);
    project.SetWVarSpace(64);
}

}  // namespace bench
