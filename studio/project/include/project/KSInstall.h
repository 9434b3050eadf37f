// Where the files that come with the toolchain are, seen from one of its
// running programs: beside the program, else in the data directory of the
// prefix the program is installed under (<prefix>/bin/KSStudio finds
// <prefix>/share/kestrel/sysfun.ksd).  The build places every program and
// the files they need in one directory (build/bin), so a program run from
// the build finds them beside itself; nothing here knows the build's layout.
#pragma once

#include <string>

namespace ksinstall {

// The system symbol file the compiler writes beside itself.
inline constexpr const char* kSysFunFile = "sysfun.ksd";

// The directory of the running program; empty when it cannot be told.
std::string ProgramDirectory();

// The data directory of the prefix a program in `programDirectory` is
// installed under: share/kestrel beside the program directory (the parent
// of bin/); empty when the program directory is empty.
std::string DataDirectoryOf(const std::string& programDirectory);

// `name` beside the program, else in the prefix's data directory.
// `executable` asks for a program rather than a data file.  Empty when
// neither is there.
std::string FindShipped(const std::string& programDirectory, const std::string& name, bool executable);

// The first `name` that is a program in one of the absolute directories of
// `pathVariable` (a PATH); empty when there is none.
std::string FindOnPath(const std::string& pathVariable, const std::string& name);

// The system symbol file that comes with the compiler, for a project that
// names none; empty when there is none.
std::string DefaultSysFunFile(const std::string& programDirectory);

}  // namespace ksinstall
