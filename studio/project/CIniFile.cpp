/*
 * Keeps an INI file as ordered sections of lines, each either a key=value entry or a kept verbatim
 * line, so that writing back preserves comments, order and the file's own line end. Read hands the
 * file's text to Parse, which fills sections through AddSection and Put. The Get and Set methods
 * look up through FindSection and FindKey. Write passes Text to KSReplaceFile, which swaps the
 * file in through a temporary file. m_error is cleared only by Read and Write.
 */
#include "project/CIniFile.h"

#include "util/KSReadFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Directory for the temporary file: "a/b.ini" gives "a", "b.ini" gives "." and "/b.ini" gives "/".
std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string Reason(int err) { return std::strerror(err); }

}  // namespace

bool KSReplaceFile(const std::string& path, const std::string& bytes, std::string& error)
{
    if (path.empty()) {
        error = "Unable to write a file without a name.";
        return false;
    }
    // A directory, or an existing file the user may not write, is refused before any temporary
    // file is made.
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        error = "Unable to write \"" + path + "\": " + Reason(EISDIR);
        return false;
    }
    if (exists && ::access(path.c_str(), W_OK) != 0) {
        error = "Unable to write \"" + path + "\": " + Reason(errno);
        return false;
    }
    mode_t mode;
    // An existing file keeps its permission bits. A new one gets 0666 less the umask, which can
    // only be read by setting it and then putting it back.
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    // The temporary file lies beside the target, so the final rename stays within one file system
    // and replaces the target in one step.
    std::string tmpl = DirectoryOf(path) + "/.ksave-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "Unable to write \"" + path + "\": " + Reason(errno);
        return false;
    }
    const std::string tmp(name.data());
    // Every failure after mkstemp closes and removes the temporary file, so no stray file is left
    // and the target is untouched.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        error = "Unable to write \"" + path + "\": " + Reason(err);
        return false;
    };
    std::size_t done = 0;
    // write may store fewer bytes than asked or be interrupted by a signal; the loop resumes from
    // done until every byte is written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for its owner only, so the mode chosen above is set explicitly.
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (::fsync(fd) != 0)
        return fail(errno);
    // The descriptor is gone after close even when close fails, so this path avoids fail, which
    // would close it a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        error = "Unable to write \"" + path + "\": " + Reason(err);
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        error = "Unable to write \"" + path + "\": " + Reason(err);
        return false;
    }
    return true;
}

// "  -42x" skips the blanks, takes the sign and stops at x, giving -42. "99999999999" gives
// INT_MAX. Text without leading digits gives 0.
int CIniFile::ParseInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Saturates instead of overflowing; any value beyond 32 bits is clamped.
        if (value <= static_cast<long long>(INT_MAX) + 1)
            value = value * 10 + (text[i] - '0');
    }
    // Negating before clamping lets "-2147483648" reach INT_MIN exactly, since its magnitude
    // INT_MAX + 1 is still stored whole.
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

CIniFile::Section* CIniFile::FindSection(const std::string& name)
{
    for (Section& s : m_sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

const CIniFile::Section* CIniFile::FindSection(const std::string& name) const
{
    for (const Section& s : m_sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

int CIniFile::FindKey(const Section& section, const std::string& key)
{
    for (std::size_t i = 0; i < section.lines.size(); ++i)
        if (section.lines[i].isEntry && section.lines[i].key == key)
            return static_cast<int>(i);
    return -1;
}

void CIniFile::RemoveSection(const std::string& name)
{
    for (auto it = m_sections.begin(); it != m_sections.end();)
        it = it->name == name ? m_sections.erase(it) : it + 1;
}

// An existing section of that name is returned rather than duplicated, so repeated headers in a
// file merge into one section. The reference holds only until m_sections grows again.
CIniFile::Section& CIniFile::AddSection(const std::string& name)
{
    if (Section* s = FindSection(name))
        return *s;
    m_sections.push_back(Section{name, {}});
    return m_sections.back();
}

void CIniFile::Put(Section& section, const std::string& key, const std::string& value)
{
    const int i = FindKey(section, key);
    // An existing key is updated where it stands. A key that appears twice in a file therefore
    // keeps its first place and its last value.
    if (i >= 0) {
        section.lines[static_cast<std::size_t>(i)].value = value;
        return;
    }
    // A new key goes after the section's last entry, so that blank lines and
    // comments that end the section stay at its end.
    std::size_t at = section.lines.size();
    // Only trailing blank lines are stepped over. With lines a=1, ;note and a blank line, the new
    // key lands after ;note and before the blank.
    while (at > 0 && !section.lines[at - 1].isEntry && section.lines[at - 1].value.empty())
        --at;
    section.lines.insert(section.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{true, key, value});
}

void CIniFile::Parse(const std::string& text)
{
    m_sections.clear();
    // The line end comes from the first line alone. It is CR LF unless that line ends in a bare
    // LF, and text with no LF at all keeps CR LF.
    m_lineEnd = "\r\n";
    const std::size_t firstLf = text.find('\n');
    if (firstLf != std::string::npos && (firstLf == 0 || text[firstLf - 1] != '\r'))
        m_lineEnd = "\n";
    Section* current = nullptr;  // entries before the first header go to ""
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Runs of brackets are stripped from both sides, so "[[Main]]" names section Main and "[]"
        // names the section with the empty name.
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            std::size_t first = 0;
            while (first < line.size() && line[first] == '[')
                ++first;
            std::size_t last = line.size();
            while (last > first && line[last - 1] == ']')
                --last;
            current = &AddSection(line.substr(first, last - first));
            continue;
        }
        if (current == nullptr)
            current = &AddSection("");
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A comment, a blank line or any other line without "=" is no
            // entry; it is kept as it is, in its place.
            current->lines.push_back(Line{false, "", line});
        } else {
            // The text before the first "=" is the key and the rest is the value, neither trimmed:
            // "a = b" has key "a " and value " b".
            Put(*current, line.substr(0, eq), line.substr(eq + 1));
        }
    }
}

bool CIniFile::Read()
{
    m_error.clear();
    m_readError.clear();
    std::string text;
    switch (ksfile::ReadRegularFile(m_path, kMaxFileBytes, &text, &m_readError)) {
    case ksfile::ReadResult::Ok:
        Parse(text);
        return true;
    // A missing file fails with an empty read error and no m_error.
    case ksfile::ReadResult::Missing:
        m_readError.clear();
        break;
    case ksfile::ReadResult::NotRegular:
    case ksfile::ReadResult::TooLarge:
        m_readError = "the file " + m_readError;
        m_error = kErrOpen;
        break;
    case ksfile::ReadResult::Failed:
        m_error = kErrOpen;
        break;
    }
    // Any failure leaves no sections at all rather than the previous contents.
    m_sections.clear();
    return false;
}

std::string CIniFile::Text() const
{
    std::string text;
    for (std::size_t k = 0; k < m_sections.size(); ++k) {
        const Section& s = m_sections[k];
        // The blank lines that end a section are written as the one blank
        // line after it.
        std::size_t count = s.lines.size();
        while (count > 0 && !s.lines[count - 1].isEntry && s.lines[count - 1].value.empty())
            --count;
        // A section with nothing but blank lines is not written, header included.
        if (count == 0)
            continue;
        // Lines before the first header belong to no header.
        if (k > 0 || !s.name.empty())
            text += "[" + s.name + "]" + m_lineEnd;
        for (std::size_t i = 0; i < count; ++i) {
            const Line& l = s.lines[i];
            text += (l.isEntry ? l.key + "=" + l.value : l.value) + m_lineEnd;
        }
        text += m_lineEnd;
    }
    return text;
}

bool CIniFile::Write()
{
    m_error.clear();
    return KSReplaceFile(m_path, Text(), m_error);
}

// The error text is set on failure but not cleared on success, and a present empty value also
// returns ""; HasValue tells the two apart.
std::string CIniFile::GetValue(const std::string& section, const std::string& key)
{
    const Section* s = FindSection(section);
    if (s == nullptr) {
        m_error = kErrNoSection;
        return "";
    }
    const int i = FindKey(*s, key);
    if (i < 0) {
        m_error = kErrNoKey;
        return "";
    }
    return s->lines[static_cast<std::size_t>(i)].value;
}

int CIniFile::GetInteger(const std::string& section, const std::string& key)
{
    return ParseInteger(GetValue(section, key));
}

bool CIniFile::GetBoolean(const std::string& section, const std::string& key)
{
    const std::string v = GetValue(section, key);
    // Case matters: "True" and "T" read as true, but "true" reads as false.
    return !v.empty() && v[0] == 'T';
}

bool CIniFile::HasValue(const std::string& section, const std::string& key) const
{
    const Section* s = FindSection(section);
    return s != nullptr && FindKey(*s, key) >= 0;
}

bool CIniFile::SetValue(const std::string& section, const std::string& key,
                        const std::string& value, bool create)
{
    Section* s = FindSection(section);
    if (s == nullptr) {
        if (!create) {
            m_error = kErrNoSection;
            return false;
        }
        s = &AddSection(section);
    }
    // With create false, both the section and the key must already exist. With create true, Put
    // adds a missing key after the section's last entry.
    if (!create && FindKey(*s, key) < 0) {
        m_error = kErrNoKey;
        return false;
    }
    Put(*s, key, value);
    return true;
}

bool CIniFile::SetInteger(const std::string& section, const std::string& key, int value,
                          bool create)
{
    return SetValue(section, key, std::to_string(value), create);
}

bool CIniFile::SetBoolean(const std::string& section, const std::string& key, bool value,
                          bool create)
{
    return SetValue(section, key, value ? "True" : "False", create);
}
