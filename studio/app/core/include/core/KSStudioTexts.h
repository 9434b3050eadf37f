// Texts the KSStudio windows show that are made from data alone, so that
// they can be checked without a window: the message of a failed build as
// the editor shows it under the faulty line, the line that separates two
// debug sessions in the "Debug" tab, and the About box.
#pragma once

#include <string>

// The message of the error diagnostic in a build's output ("error 61,
// undefined identifier" of "prog.kss(12)(5): error 61, undefined
// identifier"), without the file and position; empty when there is none.
std::string KSBuildErrorMessage(const std::string& buildOutput);

// The rule that starts a debug session's lines in the "Debug" tab when
// earlier lines (the simulator's, an earlier session's) stand above it.
inline constexpr const char kSessionRule[] =
    "------------------------------------------------------------";

// The About box: the program, the release of its compiler, the build date
// (as the compiler's __DATE__ gives it, "Mmm dd yyyy"; shown as yyyy-mm-dd).
std::string KSAboutText(const std::string& release, const std::string& buildDate);
// The release the toolchain carries ("2.13.2") and this program's build date.
std::string KSReleaseText();
std::string KSBuildDate();
