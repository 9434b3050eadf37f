/*
 * Finds a compiler error's help page by a linear scan of the generated table, and reads the error
 * number that follows a help macro's keyword.
 */
#include "KSHelpPages.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

const KSHelpPage* KSFindHelpPage(int number)
{
    for (int i = 0; i < kHelpPageCount; ++i)
        if (kHelpPages[i].number == number)
            return &kHelpPages[i];
    return nullptr;
}

int KSHelpMacroErrorNumber(const char* macro)
{
    static const char kKeyword[] = "KSCErr";
    const char* p = macro ? std::strstr(macro, kKeyword) : nullptr;
    if (!p)
        return 0;
    p += sizeof kKeyword - 1;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    const long n = std::strtol(p, nullptr, 10);
    // Numbers outside 1..99999 give 0.
    return n > 0 && n < 100000 ? static_cast<int>(n) : 0;
}
