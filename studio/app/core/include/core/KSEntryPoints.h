// The entry points the debug page offers before a session has loaded the
// debug information: the global subroutines of the last build, read from
// its debug information file, or, when the build wrote none, found in the
// main source and the files it includes.  The three subroutines the target
// calls by their fixed names ("Install", "Init", "Stop") are no entry
// points.
#pragma once

#include <string>
#include <vector>

class CKSProjectDoc;

// At most the 20 names of the project's entry point table, in the order of
// the debug information or of the source; empty when nothing is known.
std::vector<std::string> KSBuiltEntryPoints(const CKSProjectDoc& project);

// The same from the two sources separately.  `includeDirectories` is the
// project's list, split at ";" and ":".
std::vector<std::string> KSEntryPointsOfDebugInfo(const std::string& debugInfoPath);
std::vector<std::string> KSEntryPointsOfSource(const std::string& mainSource,
                                                const std::string& includeDirectories);
