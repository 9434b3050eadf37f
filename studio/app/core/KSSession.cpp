/*
 * Saves and restores per-project editor sessions in "Session-N" sections of a profile: open files
 * with caret and scroll positions and folds, the active file, and breakpoints. Read stops at the
 * first missing File-i or Breakpoint-i key, so Write numbers the keys densely from 0. Store
 * rewrites every section with the given session at index 0, drops any older session of the same
 * project and keeps at most kMaxProjects, so the order is most recent first. Load reads all
 * sessions and returns the first whose project matches.
 */
#include "core/KSSession.h"

#include "project/KSProfile.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

std::string Section(int i) { return "Session-" + std::to_string(i); }
std::string Key(const char* name, int i) { return std::string(name) + "-" + std::to_string(i); }

bool Storable(const std::string& path)
{
    // Write skips files and breakpoints whose path fails this test, and Store skips a whole
    // session whose project fails it.
    return !path.empty() && path.find_first_of("\r\n") == std::string::npos;
}

// The positive numbers of a blank-separated list, at most `limit`; the
// list stops at the first word that is no such number.
std::vector<int> Numbers(const std::string& text, std::size_t limit)
{
    std::vector<int> out;
    const char* p = text.c_str();
    while (out.size() < limit) {
        char* end = nullptr;
        // errno is reset so that ERANGE reflects only this call. strtol skips leading blanks,
        // which is what separates the words. For example, "12 3 x 4" with a limit of 3 gives {12,
        // 3}, because "x" ends the list.
        errno = 0;
        const long n = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || n < 1 || n > 100000000L)
            break;
        out.push_back(int(n));
        p = end;
    }
    return out;
}

std::string Join(const std::vector<int>& numbers)
{
    std::string out;
    // Join({3, 7, 1}) gives "3 7 1", and an empty list gives "".
    for (int n : numbers)
        out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
}

std::optional<KSSession> Read(const KSProfile& profile, int index)
{
    const std::string section = Section(index);
    KSSession s;
    s.project = profile.GetString(section, "Project", "");
    // A section without a project counts as absent, so LoadAll skips that index.
    if (s.project.empty())
        return std::nullopt;
    for (int i = 0; i < KSSessionStore::kMaxFiles; ++i) {
        KSSessionFile f;
        f.path = profile.GetString(section, Key("File", i), "");
        if (f.path.empty())
            break;
        const std::vector<int> position = Numbers(profile.GetString(section, Key("Position", i), ""), 3);
        // The position is taken only when all three numbers are valid; otherwise the defaults of
        // KSSessionFile stay.
        if (position.size() == 3) {
            f.caretLine = position[0];
            f.caretColumn = position[1];
            f.firstLine = position[2];
        }
        f.folds = Numbers(profile.GetString(section, Key("Folds", i), ""), KSSessionStore::kMaxFolds);
        s.files.push_back(std::move(f));
    }
    const int active = profile.GetInt(section, "ActiveFile", -1);
    // An ActiveFile that does not name a loaded file becomes -1.
    s.active = active >= 0 && active < int(s.files.size()) ? active : -1;
    for (int i = 0; i < KSSessionStore::kMaxBreakpoints; ++i) {
        const std::string value = profile.GetString(section, Key("Breakpoint", i), "");
        if (value.empty())
            break;
        const std::size_t blank = value.find(' ');
        const std::vector<int> line = Numbers(value.substr(0, blank), 1);
        if (blank == std::string::npos || line.empty() || blank + 1 >= value.size())
            continue;  // a damaged entry; the list goes on
        s.breakpoints.push_back({value.substr(blank + 1), line[0]});
    }
    return s;
}

void Write(KSProfile& profile, int index, const KSSession& s)
{
    const std::string section = Section(index);
    // The section is cleared first because Folds-i is written only for files that have folds.
    // Otherwise a stale Folds key from an earlier save would attach to the new file at that index.
    profile.RemoveSection(section);
    profile.WriteString(section, "Project", s.project);
    int active = -1, n = 0;
    for (std::size_t i = 0; i < s.files.size() && n < KSSessionStore::kMaxFiles; ++i) {
        const KSSessionFile& f = s.files[i];
        if (!Storable(f.path))
            continue;
        // Skipped files shift the indices, so the active index is remapped. With files [a, "", c]
        // and active 2, c is stored as File-1 and ActiveFile is 1. If the active file itself is
        // skipped, ActiveFile is -1.
        if (int(i) == s.active)
            active = n;
        profile.WriteString(section, Key("File", n), f.path);
        profile.WriteString(section, Key("Position", n),
                            Join({std::max(1, f.caretLine), std::max(1, f.caretColumn), std::max(1, f.firstLine)}));
        if (!f.folds.empty())
            profile.WriteString(section, Key("Folds", n), Join(f.folds));
        ++n;
    }
    profile.WriteInt(section, "ActiveFile", active);
    n = 0;
    for (const KSSessionBreakpoint& b : s.breakpoints) {
        if (n >= KSSessionStore::kMaxBreakpoints)
            break;
        if (!Storable(b.path) || b.line < 1)
            continue;
        profile.WriteString(section, Key("Breakpoint", n++), std::to_string(b.line) + " " + b.path);
    }
}

}  // namespace

std::vector<KSSession> KSSessionStore::LoadAll(const KSProfile& profile)
{
    std::vector<KSSession> out;
    for (int i = 0; i < kMaxProjects; ++i)
        if (auto s = Read(profile, i))
            out.push_back(std::move(*s));
    return out;
}

std::optional<KSSession> KSSessionStore::Load(const KSProfile& profile, const std::string& project)
{
    // LoadAll returns a temporary vector, so the matching session can be moved out of it.
    for (KSSession& s : LoadAll(profile))
        if (s.project == project)
            return std::move(s);
    return std::nullopt;
}

void KSSessionStore::Store(KSProfile& profile, const KSSession& session)
{
    if (!Storable(session.project))
        return;
    std::vector<KSSession> all = LoadAll(profile);
    // Moving the session to the front and truncating drops the oldest session once kMaxProjects is
    // exceeded.
    std::erase_if(all, [&](const KSSession& s) { return s.project == session.project; });
    all.insert(all.begin(), session);
    if (all.size() > std::size_t(kMaxProjects))
        all.resize(std::size_t(kMaxProjects));
    // Every index is cleared, not just the rewritten ones. LoadAll skips sections without a
    // project, so the list can be shorter than the sections it came from, and a leftover section
    // at a higher index would otherwise survive.
    for (int i = 0; i < kMaxProjects; ++i)
        profile.RemoveSection(Section(i));
    for (std::size_t i = 0; i < all.size(); ++i)
        Write(profile, int(i), all[i]);
}
