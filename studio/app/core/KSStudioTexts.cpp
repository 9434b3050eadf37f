#include "core/KSStudioTexts.h"

#include "ksclib/ksc.h"

#include <cstdio>
#include <cstring>
#include <sstream>

std::string KSBuildErrorMessage(const std::string& buildOutput)
{
    // Warnings print the same form before the error: the last error counts.
    std::string message;
    std::istringstream in(buildOutput);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t at = line.find("): error ");
        if (at == std::string::npos || line.find(")(") == std::string::npos || line.find(")(") > at)
            continue;
        message = line.substr(at + 3);
    }
    return message;
}

namespace {

// "Dec 13 2026" -> "2026-12-13"; anything else stays as it is.
std::string IsoDate(const std::string& date)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    int day = 0, year = 0;
    if (std::sscanf(date.c_str(), "%3s %d %d", month, &day, &year) != 3)
        return date;
    for (int m = 0; m < 12; ++m)
        if (std::strcmp(month, kMonths[m]) == 0) {
            char text[16];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, m + 1, day);
            return text;
        }
    return date;
}

}  // namespace

std::string KSAboutText(const std::string& release, const std::string& buildDate)
{
    return "KSStudio " + release + "\nBuilt on " + IsoDate(buildDate) +
           "\n\nThe Kestrel development environment for the ORV instruments.";
}

std::string KSReleaseText() { return ksc_release(); }

// The same date as the compiler's banner: KSSTUDIO_BUILD_DATE is set from
// SOURCE_DATE_EPOCH for a reproducible build.
#ifndef KSSTUDIO_BUILD_DATE
#define KSSTUDIO_BUILD_DATE ""
#endif
std::string KSBuildDate() { return KSSTUDIO_BUILD_DATE[0] ? KSSTUDIO_BUILD_DATE : __DATE__; }
