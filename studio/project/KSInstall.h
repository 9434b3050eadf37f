// Where the files that come with the toolchain are, seen from one of its
// running programs: installed, they all sit in one directory; run from the
// build tree, each is where that tree builds it.
#pragma once

#include <string>

namespace ksinstall {

// The system symbol file the compiler writes beside itself.
inline constexpr const char* kSysFunFile = "sysfun.ksd";

// The directory of the running program; empty when it cannot be told.
std::string ProgramDirectory();

// The root of the build tree a program in `programDirectory` runs from
// (KSStudio in studio/app, the studio tools in studio, orvsim and ksrun in
// sim, ksc at the root); empty when the directory is no such place.
std::string BuildTreeOf(const std::string& programDirectory);

// `name` beside the program, else `treePath` in the build tree the program
// runs from.  `executable` asks for a program rather than a data file.
// Empty when neither is there.
std::string FindShipped(const std::string& programDirectory, const std::string& name,
                        const std::string& treePath, bool executable);

// The first `name` that is a program in one of the absolute directories of
// `pathVariable` (a PATH); empty when there is none.
std::string FindOnPath(const std::string& pathVariable, const std::string& name);

// The system symbol file that comes with the compiler, for a project that
// names none; empty when there is none.
std::string DefaultSysFunFile(const std::string& programDirectory);

}  // namespace ksinstall
