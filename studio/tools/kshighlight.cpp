// kshighlight: the IDE's syntax colouring and case correction for Kestrel
// sources, outside the IDE.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/KSHighlight.h"
#include "editor/KSSFormater.h"

namespace {

const char kUsage[] =
    "Usage: kshighlight [--html|--ansi|--categories] [--fix-case] FILE\n"
    "       kshighlight --words\n"
    "\n"
    "Colours a Kestrel source (.kss, .ksi) the way KSStudio's editor does and\n"
    "writes the result to standard output. FILE \"-\" reads standard input.\n"
    "\n"
    "  --html       a standalone HTML page, one <span class=\"...\"> per run of a\n"
    "               colouring category, the default faces as its style sheet\n"
    "               (the default)\n"
    "  --ansi       the text with terminal colours, for example for \"less -R\"\n"
    "  --categories for other programs: per source line a line of digits, the\n"
    "               category of each byte in hexadecimal: 0 default, 1 keyword,\n"
    "               2 comment, 3 string, 4 number, 5 operator, 6 constant,\n"
    "               7 function, 8 preprocessor, 9 user defined 1 (system\n"
    "               routines), a user defined 2\n"
    "  --words      every word the colouring knows, one per line: its category\n"
    "               and its spelling; takes no FILE\n"
    "  --fix-case   the source with keywords, types, constants and functions\n"
    "               spelled as the editor's case correction spells them; with\n"
    "               --html or --ansi the corrected source is coloured\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 success, 1 the file could not be read (or is larger than\n"
    "16 MiB) or the output could not be written, 2 wrong arguments.\n";

// Returns status 2 so callers can return its result directly.
int UsageError(const std::string& message)
{
    std::fprintf(stderr, "kshighlight: %s\nTry 'kshighlight --help' for more information.\n", message.c_str());
    return 2;
}

// Kestrel sources are small; anything larger (a device, a wrong file) is
// refused rather than read until memory runs out.
constexpr std::size_t kMaxSourceSize = 16u << 20;

enum class ReadResult { Ok, Failed, TooLarge };

// Reads in 64 KiB chunks and checks the limit before appending, so text never exceeds
// kMaxSourceSize. A source of exactly 16 MiB is accepted, and reading stops at the first chunk
// that would pass the limit, without draining the rest of the input. ferror separates a read error
// from a normal end of file.
ReadResult ReadAll(std::FILE* f, std::string& text)
{
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (text.size() + n > kMaxSourceSize)
            return ReadResult::TooLarge;
        text.append(buffer, n);
    }
    return std::ferror(f) ? ReadResult::Failed : ReadResult::Ok;
}

// The flush makes buffered write errors, such as a full disk or a closed pipe, show up here and
// give status 1, rather than being lost when the program exits.
int WriteOutput(const std::string& out)
{
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kshighlight: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    enum class Format { Source, Html, Ansi, Categories, Words } format = Format::Html;
    bool formatGiven = false;
    std::string formatOption;
    bool fixCase = false;
    const char* path = nullptr;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options are recognised only before "--"; after it, even "-h" is taken as the file path.
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (!optionsEnded &&
                   (arg == "--html" || arg == "--ansi" || arg == "--categories" || arg == "--words")) {
            const Format f = arg == "--html"         ? Format::Html
                             : arg == "--ansi"       ? Format::Ansi
                             : arg == "--categories" ? Format::Categories
                                                     : Format::Words;
            // Repeating the same format is allowed, but two different formats are refused with a
            // message naming both, e.g. "--html and --ansi cannot be combined".
            if (formatGiven && f != format)
                return UsageError(formatOption + " and " + arg + " cannot be combined");
            format = f;
            formatOption = arg;
            formatGiven = true;
        } else if (!optionsEnded && arg == "--fix-case") {
            fixCase = true;
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else if (path != nullptr) {
            return UsageError("only one FILE can be given");
        } else {
            path = argv[i];
        }
    }
    // --words is handled before the FILE check because it needs no file, and it refuses a file or
    // --fix-case.
    if (format == Format::Words) {
        if (path != nullptr || fixCase)
            return UsageError("--words takes no FILE and no other option");
        return WriteOutput(KSWordList(CKSSFormater()));
    }
    if (path == nullptr)
        return UsageError("no FILE given");
    // --fix-case on its own writes the corrected source as plain text; an explicit format colours
    // the corrected text instead.
    if (fixCase && !formatGiven)
        format = Format::Source;

    std::string source;
    const bool fromStdin = std::strcmp(path, "-") == 0;
    std::FILE* in = fromStdin ? stdin : std::fopen(path, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "kshighlight: cannot open '%s': %s\n", path, std::strerror(errno));
        return 1;
    }
    const ReadResult read = ReadAll(in, source);
    // errno is saved right after reading because fclose may change it before the message is
    // printed.
    const int readErrno = errno;
    // Standard input is left open; only a file this program opened is closed.
    if (!fromStdin)
        std::fclose(in);
    if (read == ReadResult::Failed) {
        std::fprintf(stderr, "kshighlight: cannot read '%s': %s\n", path, std::strerror(readErrno));
        return 1;
    }
    if (read == ReadResult::TooLarge) {
        std::fprintf(stderr, "kshighlight: '%s' is larger than %zu MiB, not a Kestrel source\n", path,
                     kMaxSourceSize >> 20);
        return 1;
    }

    const CKSSFormater formater;
    // Case correction runs before colouring, so every output format shows the corrected spelling.
    if (fixCase)
        source = KSFixCase(formater, source);
    std::string out;
    switch (format) {
    // The source is moved because nothing reads it after this point.
    case Format::Source: out = std::move(source); break;
    // The HTML page is labelled "stdin" when the text came from standard input.
    case Format::Html: out = KSHighlightHtml(formater, source, fromStdin ? "stdin" : path); break;
    case Format::Ansi: out = KSHighlightAnsi(formater, source); break;
    case Format::Categories: out = KSCategoryDigits(formater, source); break;
    // --words has already returned above; this case only completes the switch.
    case Format::Words: break;
    }

    return WriteOutput(out);
}
