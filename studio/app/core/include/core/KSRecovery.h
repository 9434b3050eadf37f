// Recovery copies of modified sources, so that no typed change is lost when
// KSStudio is ended (SIGTERM, log-out) or crashes.  The editor copies every
// modified document into the recovery folder every few seconds and at once
// when it is asked to end; a save or an ordinary close removes the copy;
// the next start offers each copy left behind beside the saved file.
//
// A copy is one file "<key>.recovery" in the folder: a header naming the
// original, then the document's bytes as the editor holds them.  It is
// written through a temporary file and a rename, so a crash while writing
// leaves the earlier copy whole.  Nothing here needs a window.
#pragma once

#include <string>
#include <vector>

// $XDG_STATE_HOME/KSStudio/recovery (~/.local/state/KSStudio/recovery).
std::string KSRecoveryDirectory();

struct KSRecoveryCopy {
    std::string path;      // the original file; empty for a document never saved
    std::string title;     // the document's name as the editor showed it
    std::string bytes;     // the document's text when it was copied
    std::string copyPath;  // the recovery file itself
};

class CKSRecoveryStore {
public:
    explicit CKSRecoveryStore(std::string directory);

    const std::string& Directory() const { return m_directory; }

    // The recovery file of a document: named from its path, or, for a
    // document never saved, from its title and this process (two runs'
    // "Untitled1.kss" stay apart).
    std::string CopyPathFor(const std::string& path, const std::string& title) const;

    // Writes (or replaces) the copy of a document; creates the folder,
    // readable by the user alone.  On failure returns false with `error`.
    bool Write(const std::string& path, const std::string& title, const std::string& bytes,
               std::string& error) const;
    // Removes the copy of a document; true when none is left.
    bool Remove(const std::string& path, const std::string& title) const;
    bool RemoveCopy(const std::string& copyPath) const;

    // Every readable copy in the folder, ordered by original path and title.
    // Files that are not copies (a temporary file of a write cut short, a
    // damaged header) are left alone and not listed.
    std::vector<KSRecoveryCopy> List() const;

    // The text of a copy file, and its reading back; Parse fails on
    // anything but a whole header.
    static std::string Compose(const std::string& path, const std::string& title, const std::string& bytes);
    static bool Parse(const std::string& text, KSRecoveryCopy& copy);

private:
    std::string m_directory;
};

// What the start does with a copy left behind.
enum class KSRecoveryAction {
    Offer,        // the copy differs from the saved file (or there is none): ask
    DropSame,     // the saved file holds the same bytes: nothing to recover
};

// `savedExists` and `savedBytes`: the original file as it is on disk now.
KSRecoveryAction KSDecideRecovery(const KSRecoveryCopy& copy, bool savedExists, const std::string& savedBytes);

// The difference between the saved text and the recovered one, line by
// line: unchanged lines start with "  ", lines only in the saved file with
// "- ", lines only in the copy with "+ "; the common lines at the two ends
// are left out but for `context` lines around the changes.  Lines end at
// "\r\n", "\r" or "\n" and are shown without their ends.
std::string KSRecoveryDiff(const std::string& saved, const std::string& recovered, int context = 3);

// ---- facts of the active file for the status bar

// "CRLF", "LF" or "CR" by the first line end of `bytes`; `fallback` when
// there is none.
std::string KSLineEndName(const std::string& bytes, const std::string& fallback);
// "UTF-8" for valid UTF-8 text (plain ASCII included), "UTF-8 BOM" when it
// starts with the byte order mark, else "Windows-1252" (the 8-bit set the
// sources were written in on Windows).
std::string KSCharsetName(const std::string& bytes);
