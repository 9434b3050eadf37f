// Starting the instrument simulator from KSStudio, without windows: where
// `orvsim` is, what it is told, and reading back the display it draws.
//
// The simulator serves the applications of the project's output directory
// (read again at every session start, so a rebuilt application is the one
// debugged) on the shared-memory link of this process's
// KESTREL_IPC_NAMESPACE, which is where the debugger of this process looks
// for it.  It writes its 8 x 30 display, after every change, as a frame of
// ten lines to a pipe of its own (DisplayArguments), apart from the
// application's output.
#pragma once

#include "util/KSDisplaySize.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kssim {

inline constexpr const char* kProgramName = "orvsim";

// orvsim's exit status when another simulator holds the link's names.
inline constexpr int kNamesTakenStatus = 3;

inline constexpr const char* kRunningAlready = "The simulator is running already.";
inline constexpr const char* kNotFound =
    "The instrument simulator \"orvsim\" was found neither beside KSStudio nor on the PATH.";
inline constexpr const char* kNamesTaken =
    "Another instrument simulator is running for this user already (another KSStudio, or an "
    "orvsim started by hand). Stop it first, or simply debug on it.";

inline constexpr const char* kStopWhileDebugging =
    "A debug session is running on the simulator.\nStop the simulator anyway?";

// What is needed to start the simulator.
struct LaunchInput {
    std::string programDirectory;  // where the running KSStudio program is
    std::string pathVariable;      // PATH
    std::string outputDirectory;   // the project's output directory, as the build passes it
    std::string mainSource;        // the source the build compiles (empty: none)
    std::string workingDirectory;  // the directory relative paths start from
    bool hasNamespace = false;     // whether KESTREL_IPC_NAMESPACE is set
    std::string ipcNamespace;      // its value
};

struct Launch {
    std::string program;
    std::vector<std::string> arguments;  // after the program's name, but for the display's
    std::string appsDirectory;
    // The variable to set in the simulator's environment (the rest is
    // inherited): the namespace the debugger here uses.
    std::string namespaceVariable;
    std::string namespaceValue;
    bool setNamespace = false;
};

// orvsim beside the program first, then in the install prefix's data
// directory, then on PATH.  Empty when none is found.
std::string FindProgram(const std::string& programDirectory, const std::string& pathVariable);

// The directory the build writes the .ksa into: the output directory (the
// compiler takes a relative one from the working directory), or, without
// one, the main source's directory.  Empty when neither is known.
std::string AppsDirectory(const std::string& outputDirectory, const std::string& mainSource,
                          const std::string& workingDirectory);

// Everything for the start; false with a text for the user.
bool Prepare(const LaunchInput& input, Launch& launch, std::string& error);
// The arguments that send the display to descriptor `fd` of the simulator
// (one that the simulator inherits open).
std::vector<std::string> DisplayArguments(int fd);

// The status line of the simulator's bar.  A simulator that ends because it
// was asked to has "stopped", whatever its status; any other end is
// unexpected and says how it came ("exit status 3", "signal SIGKILL").
std::string RunningText(const std::string& appsDirectory);
std::string EndedText(int exitStatus, bool crashed, int signal, bool requested);

// The display frames as the simulator writes them: "+" + 30 "-" + "+",
// eight lines "|" + 30 characters + "|", and the closing border.  Anything
// else between frames is passed over; a frame counts once it is complete.
class DisplayReader {
public:
    DisplayReader();
    // Takes the next bytes of the stream; true when at least one new
    // frame became complete.
    bool Feed(const char* data, std::size_t size);
    const std::array<std::string, kDisplayLines>& Lines() const { return m_lines; }
    void Clear();

private:
    bool TakeLine(const std::string& line);

    std::array<std::string, kDisplayLines> m_lines;
    std::array<std::string, kDisplayLines> m_next;
    int m_row = -1;  // -1: waiting for a frame's top border
    std::string m_partial;
};

}  // namespace kssim
