/*
 * Keeps recovery copies of edited documents and helps decide what to do with them. Each copy is
 * one file in the recovery directory, named by a hash of the document path (or, for an untitled
 * document, of the process id and title). It holds a fixed first line, escaped path and title
 * lines, a blank line, and then the raw bytes. List reads every copy back and skips files that do
 * not parse; KSDecideRecovery drops a copy equal to the saved file, and KSRecoveryDiff shows how
 * the two differ.
 */
#include "core/KSRecovery.h"

#include "project/CIniFile.h"
#include "project/KSPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "KSStudio recovery copy\n";
constexpr char kSuffix[] = ".recovery";
// The middle of a difference is compared line against line only up to this
// many pairs; a larger one is shown as all removed, then all added.
constexpr std::size_t kMaxDiffCells = 4u * 1000u * 1000u;

// Xor, then multiply, for each byte, wrapping at 64 bits; the same key always gives the same file
// name.
std::uint64_t Fnv1a(const std::string& text)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// A header value on one line: '%', CR and LF are written as %25, %0D, %0A.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

// "a%0Ab" gives a, a line feed and b; any other code, or a '%' near the end, makes the value
// invalid.
bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const std::string code = text.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "0A")
            out += '\n';
        else if (code == "0D")
            out += '\r';
        else
            return false;
        i += 2;
    }
    return true;
}

bool MakeDirectories(const std::string& dir, std::string& error)
{
    std::string partial;
    std::size_t start = 0;
    // Each prefix up to a slash is created in turn with owner-only permissions; a leading slash
    // gives an empty first prefix, which is skipped.
    while (start <= dir.size()) {
        const std::size_t slash = dir.find('/', start);
        const std::size_t end = slash == std::string::npos ? dir.size() : slash;
        partial = dir.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "Unable to create \"" + partial + "\": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

bool ReadWhole(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    // Only a hard read error fails; reaching the end of the file is expected.
    return !in.bad();
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // CR, LF and CRLF all end a line; a last line without a line end is kept, but a trailing line
    // end adds no empty line.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::string KSRecoveryDirectory()
{
    return kspath::XdgDirectory("XDG_STATE_HOME", ".local/state") + "/KSStudio/recovery";
}

CKSRecoveryStore::CKSRecoveryStore(std::string directory) : m_directory(std::move(directory)) {}

std::string CKSRecoveryStore::CopyPathFor(const std::string& path, const std::string& title) const
{
    // Untitled documents are keyed by process id and title, so untitled documents with the same
    // title in two running instances get different copies.
    const std::string key = path.empty() ? "untitled " + std::to_string(::getpid()) + " " + title : path;
    char name[32];
    // Sixteen hex digits plus the terminator fit in the buffer.
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
    return m_directory + "/" + name + kSuffix;
}

std::string CKSRecoveryStore::Compose(const std::string& path, const std::string& title, const std::string& bytes)
{
    // For path "/a" and title "t" the text is the marker line, "path /a", "title t", an empty
    // line, then the bytes.
    return std::string(kMagic) + "path " + Escape(path) + "\ntitle " + Escape(title) + "\n\n" + bytes;
}

bool CKSRecoveryStore::Parse(const std::string& text, KSRecoveryCopy& copy)
{
    const std::string magic = kMagic;
    // Text that does not start with the marker line is not a copy.
    if (text.compare(0, magic.size(), magic) != 0)
        return false;
    std::size_t pos = magic.size();
    auto field = [&](const std::string& name, std::string& value) {
        const std::string lead = name + " ";
        if (text.compare(pos, lead.size(), lead) != 0)
            return false;
        // The value runs to the line feed; the field's lead must appear exactly at pos, so the
        // fields must come in path, then title order.
        const std::size_t lf = text.find('\n', pos);
        if (lf == std::string::npos)
            return false;
        const bool ok = Unescape(text.substr(pos + lead.size(), lf - pos - lead.size()), value);
        pos = lf + 1;
        return ok;
    };
    KSRecoveryCopy out;
    if (!field("path", out.path) || !field("title", out.title))
        return false;
    // The header ends with an empty line; everything after it, even nothing, is the document.
    if (pos >= text.size() || text[pos] != '\n')
        return false;
    out.bytes = text.substr(pos + 1);
    // copyPath is not in the text: it is carried over from the caller's copy, which is replaced
    // only on success.
    out.copyPath = copy.copyPath;
    copy = std::move(out);
    return true;
}

bool CKSRecoveryStore::Write(const std::string& path, const std::string& title, const std::string& bytes,
                             std::string& error) const
{
    // The directory is made on every write, so one removed between writes is created again.
    if (!MakeDirectories(m_directory, error))
        return false;
    // Writes the composed text under the hashed name, replacing an older copy of the same
    // document.
    return KSReplaceFile(CopyPathFor(path, title), Compose(path, title, bytes), error);
}

bool CKSRecoveryStore::Remove(const std::string& path, const std::string& title) const
{
    return RemoveCopy(CopyPathFor(path, title));
}

bool CKSRecoveryStore::RemoveCopy(const std::string& copyPath) const
{
    // A copy that is already gone counts as removed.
    return ::unlink(copyPath.c_str()) == 0 || errno == ENOENT;
}

std::vector<KSRecoveryCopy> CKSRecoveryStore::List() const
{
    std::vector<KSRecoveryCopy> copies;
    DIR* dir = ::opendir(m_directory.c_str());
    if (!dir)
        return copies;
    const std::string suffix = kSuffix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Hidden files and names that are only the suffix are skipped.
        if (name.size() <= suffix.size() || name[0] == '.' ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        KSRecoveryCopy copy;
        copy.copyPath = m_directory + "/" + name;
        std::string text;
        if (ReadWhole(copy.copyPath, text) && Parse(text, copy))
            copies.push_back(std::move(copy));
    }
    ::closedir(dir);
    // Sorted by path, then title, so the order does not depend on the order of the directory
    // entries.
    std::sort(copies.begin(), copies.end(), [](const KSRecoveryCopy& a, const KSRecoveryCopy& b) {
        return a.path != b.path ? a.path < b.path : a.title < b.title;
    });
    return copies;
}

KSRecoveryAction KSDecideRecovery(const KSRecoveryCopy& copy, bool savedExists, const std::string& savedBytes)
{
    // Only a copy of a saved document whose file still has exactly the same bytes is dropped;
    // untitled copies, missing files and differing bytes are all offered.
    if (!copy.path.empty() && savedExists && savedBytes == copy.bytes)
        return KSRecoveryAction::DropSame;
    return KSRecoveryAction::Offer;
}

std::string KSRecoveryDiff(const std::string& saved, const std::string& recovered, int context)
{
    const std::vector<std::string> a = SplitLines(saved);
    const std::vector<std::string> b = SplitLines(recovered);
    std::size_t head = 0;
    // Common leading and trailing lines are trimmed first; the tail stops short of the head, so
    // the two ranges never overlap.
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    // Identical line lists give an empty diff, even when their line ends differ, because
    // SplitLines drops line ends.
    if (head == a.size() && head == b.size())
        return std::string();
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;

    // The middle: the longest common subsequence when it is small enough.
    std::vector<std::string> middle;
    // n * m is the size of the table; beyond kMaxDiffCells the middle is shown as removed, then
    // added.
    if (n * m <= kMaxDiffCells) {
        std::vector<std::vector<std::uint32_t>> lcs(n + 1, std::vector<std::uint32_t>(m + 1, 0));
        // lcs[i][j] is the length of the longest common subsequence of the middle suffixes
        // starting at i and j, filled from the end.
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                lcs[i][j] = a[head + i] == b[head + j] ? lcs[i + 1][j + 1] + 1
                                                       : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        std::size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                middle.push_back("  " + a[head + i]);
                ++i, ++j;
            } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
                middle.push_back("- " + a[head + i++]);
            } else {
                middle.push_back("+ " + b[head + j++]);
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i)
            middle.push_back("- " + a[head + i]);
        for (std::size_t j = 0; j < m; ++j)
            middle.push_back("+ " + b[head + j]);
    }

    const std::size_t keep = std::size_t(std::max(context, 0));
    const std::size_t first = head > keep ? head - keep : 0;
    std::string out = "@@ line " + std::to_string(first + 1) + " @@\n";
    for (std::size_t i = first; i < head; ++i)
        out += "  " + a[i] + "\n";
    for (const std::string& line : middle)
        out += line + "\n";
    for (std::size_t i = 0; i < std::min(tail, keep); ++i)
        out += "  " + a[a.size() - tail + i] + "\n";
    return out;
}

std::string KSLineEndName(const std::string& bytes, const std::string& fallback)
{
    // The first line end decides: a lone CR means CR, CR followed by LF means CRLF, and text
    // without line ends gets fallback.
    const std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string::npos)
        return fallback;
    if (bytes[end] == '\n')
        return "LF";
    return end + 1 < bytes.size() && bytes[end + 1] == '\n' ? "CRLF" : "CR";
}

std::string KSCharsetName(const std::string& bytes)
{
    // A leading byte order mark is skipped and is reported in the returned name.
    const bool bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::size_t i = bom ? 3 : 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        int follow;
        std::uint32_t lowest;
        // The lead byte gives the number of continuation bytes and the smallest value that many
        // may encode; any other lead, such as a stray continuation byte, means Windows-1252.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            follow = 1, lowest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2, lowest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3, lowest = 0x10000;
        } else {
            return "Windows-1252";
        }
        // A sequence cut off by the end of the text also counts as not UTF-8.
        if (i + std::size_t(follow) >= bytes.size())
            return "Windows-1252";
        // 0x3F >> follow keeps the lead byte's payload bits: 5 for a two-byte sequence, 4 and 3
        // for the longer ones.
        std::uint32_t code = c & (0x3Fu >> follow);
        for (int k = 1; k <= follow; ++k) {
            const unsigned char f = static_cast<unsigned char>(bytes[i + std::size_t(k)]);
            if ((f & 0xC0) != 0x80)
                return "Windows-1252";
            code = (code << 6) | (f & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
        if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return "Windows-1252";
        i += std::size_t(follow) + 1;
    }
    // Plain ASCII also reports UTF-8.
    return bom ? "UTF-8 BOM" : "UTF-8";
}
