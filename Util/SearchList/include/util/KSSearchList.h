// Lists of directories to search (the INCLUDE variable, a project's include
// directories) are split at ';', as on Windows, and on this host also at
// ':', as PATH is.  The compiler, the project model, the debugger and the
// environment all split them here.
#pragma once

#include <string>
#include <vector>

inline constexpr const char kSearchListSeparators[] = ";:";

inline constexpr bool IsSearchListSeparator(char c) { return c == ';' || c == ':'; }

// The entries of `list` in their order, empty ones left out.
inline std::vector<std::string> SplitSearchList(const std::string& list)
{
    std::vector<std::string> entries;
    std::string current;
    for (char c : list) {
        if (IsSearchListSeparator(c)) {
            if (!current.empty())
                entries.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        entries.push_back(current);
    return entries;
}
