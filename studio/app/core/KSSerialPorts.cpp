/*
 * Lists the serial ports that have hardware by scanning a sysfs tty class directory. Entries
 * without a device link are dropped. Ports bound to the serial8250 driver are also dropped when
 * their type reads 0 or cannot be read. The kept names are put in natural order and returned as
 * /dev paths. If the directory cannot be opened, the result is empty.
 */
#include "core/KSSerialPorts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

bool IsLegacyUartWithoutHardware(const std::string& entry)
{
    char target[4096];
    // readlink does not add a terminating NUL, so the string is built from the returned byte count
    // n; the one byte held back from the buffer leaves room for a full-length target.
    const ssize_t n = ::readlink((entry + "/device/driver").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string driver(target, static_cast<std::size_t>(n));
    // Only the last component of the link target is compared, so a target such as
    // "../../bus/drivers/serial8250" matches. A target with no slash is compared whole.
    const std::size_t slash = driver.rfind('/');
    if (driver.substr(slash == std::string::npos ? 0 : slash + 1) != "serial8250")
        return false;
    std::ifstream type(entry + "/type");
    int value = 0;
    // A missing or non-numeric type file counts as no hardware, just as a type of 0 does.
    return !(type >> value) || value == 0;
}

// "ttyUSB10" sorts after "ttyUSB9".
bool NaturalLess(const std::string& a, const std::string& b)
{
    auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1])))
            --i;
        // Splits a name into its prefix and trailing number, reading at most the first nine digits
        // so stol cannot overflow. "ttyUSB10" gives ("ttyUSB", 10) and "ttyS" gives ("ttyS", -1),
        // so a bare name sorts before any numbered one with the same prefix.
        const long number = i < s.size() ? std::stol(s.substr(i, 9)) : -1;
        return std::make_pair(s.substr(0, i), number);
    };
    return split(a) < split(b);
}

}  // namespace

std::vector<std::string> KSListSerialPorts(const std::string& sysClassTty)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(sysClassTty.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Skips "." and ".." and any other dotted entry.
        if (name.empty() || name[0] == '.')
            continue;
        const std::string entry = sysClassTty + "/" + name;
        struct stat st;
        if (::stat((entry + "/device").c_str(), &st) != 0)
            continue;  // virtual terminals and pseudo-terminals have no device
        if (IsLegacyUartWithoutHardware(entry))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    for (std::string& n : names)
        n = "/dev/" + n;
    return names;
}
