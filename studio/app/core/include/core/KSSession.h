// The session of a project: the source windows that were open when the
// project was last left (each with its caret, first visible line and folded
// blocks, the active one marked) and the project's breakpoints, so that
// opening the project again brings them back.
//
// Sessions are the user's, not the project's: they live in the user
// profile, one section "Session-0" ... "Session-9" per project, the most
// recently left first; the project file is never touched.  A section holds
//
//   Project=/home/me/geo/geometry.ksp
//   ActiveFile=0                     (index of the active window, -1: none)
//   File-0=/home/me/geo/geometry.kss
//   Position-0=12 5 1                (caret line and column, first visible line; from 1)
//   Folds-0=3 40                     (lines of the folded block headers)
//   Breakpoint-0=17 /home/me/geo/geometry.kss
//
// Lists end at their first missing number.  A path that a profile line cannot
// hold (one with a line end in it) is not stored; numbers that make no sense
// are dropped when read.
#pragma once

#include <optional>
#include <string>
#include <vector>

class KSProfile;

struct KSSessionFile {
    std::string path;
    int caretLine = 1;
    int caretColumn = 1;
    int firstLine = 1;
    std::vector<int> folds;
    bool operator==(const KSSessionFile&) const = default;
};

struct KSSessionBreakpoint {
    std::string path;
    int line = 0;
    bool operator==(const KSSessionBreakpoint&) const = default;
};

struct KSSession {
    std::string project;
    std::vector<KSSessionFile> files;  // in the order they were opened
    int active = -1;
    std::vector<KSSessionBreakpoint> breakpoints;
    bool operator==(const KSSession&) const = default;
};

class KSSessionStore {
public:
    static constexpr int kMaxProjects = 10;
    static constexpr int kMaxFiles = 200;
    static constexpr int kMaxBreakpoints = 2000;
    static constexpr int kMaxFolds = 10000;

    // The stored session of `project`, if there is one.
    static std::optional<KSSession> Load(const KSProfile& profile, const std::string& project);
    // Every stored session, most recent first.
    static std::vector<KSSession> LoadAll(const KSProfile& profile);
    // Puts `session` first, in place of an earlier one of the same project;
    // the oldest beyond kMaxProjects go.  The caller saves the profile.
    static void Store(KSProfile& profile, const KSSession& session);
};
