/*
 * Computes code folding levels line by line. Each line's level is the block depth before it. A
 * line whose keyword opens a block is a fold header and raises the depth for the next line, while
 * a closing keyword lowers it, never below zero.
 */
#include "core/KSFolding.h"

#include "core/KSBlockMatch.h"

KSFoldLine KSFoldLineAfter(int depthBefore, const std::string& line)
{
    KSFoldLine fold;
    fold.level = depthBefore < 0 ? 0 : depthBefore;
    fold.depthAfter = fold.level;
    if (const auto keyword = KSLineBlockKeyword(line, 0, line.size())) {
        if (keyword->opens) {
            fold.header = true;
            ++fold.depthAfter;
        } else if (fold.depthAfter > 0) {
            --fold.depthAfter;
        }
    }
    return fold;
}

std::vector<KSFoldLine> KSFoldLevels(const std::string& text)
{
    std::vector<KSFoldLine> out;
    int depth = 0;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = text.find('\n', begin);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        // A text ending in a line feed also yields a final empty line.
        out.push_back(KSFoldLineAfter(depth, text.substr(begin, end - begin)));
        depth = out.back().depthAfter;
        if (last)
            break;
        begin = end + 1;
    }
    return out;
}
