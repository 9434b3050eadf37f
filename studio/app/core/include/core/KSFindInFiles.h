// Find in Files: the files to search (a project's main source, each include
// it names, optionally every source and include file of a folder) and the
// result lines "file(line)(column): text", the shape of the compiler's
// diagnostics, so that one jump serves both.  Lines and columns count from 1,
// a column in characters with a tab as one, as the compiler counts them.
#pragma once

#include "core/KSTextSearch.h"

#include <string>
#include <vector>

// The names of the `#include "name"` directives of a source text, in order,
// each once.  A "\" in a name becomes "/".
std::vector<std::string> KSIncludeNames(const std::string& source);

// Where the compiler would find an include: each directory of the search
// list first (split as search lists are), then the main source's directory.
// Empty when no such file exists.
std::string KSResolveInclude(const std::string& name, const std::string& mainSourcePath,
                             const std::string& includeSearchList);

// The main source, then its includes as found (those not found are left
// out), then the ".kss" and ".ksi" files of `folder` (when not empty) in name
// order; each path once.
std::vector<std::string> KSFindInFilesList(const std::string& mainSourcePath, const std::string& mainSourceText,
                                           const std::string& includeSearchList, const std::string& folder);

// The result lines of one file's text.
std::vector<std::string> KSFindInText(const std::string& path, const std::string& text,
                                      const KSTextSearch& search);
