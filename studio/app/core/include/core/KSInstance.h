// The command line of KSStudio and the single-instance protocol: a second
// start hands its request to the running instance as one text and ends.
// Only the texts and names live here; the window layer carries them over a
// per-user local socket.
#pragma once

#include <string>
#include <vector>

struct KSCommandLine {
    std::string file;     // a file to open (the framework's plain argument)
    std::string project;  // the project path after "/project" or "-project"
    bool help = false;    // "--help", "-h", "/h", "/?"
};

// A flag starts with "/" or "-"; an argument that starts with "/" and names
// an existing file or directory is a path, not a flag.  After the flag
// "project" (any case) every further argument, flag or not, replaces the
// project path, and the file name is dropped.
KSCommandLine KSParseCommandLine(const std::vector<std::string>& args);

// The request of a second instance: "SecondInstance file %s\n",
// "SecondInstance project %s\n" or "SecondInstance focus Window\n".
std::string KSComposeInstanceRequest(const KSCommandLine& commandLine);

// The project path of a "project" request (at most 260 characters, cut at
// the first line feed, trailing white space removed); empty for any other
// request.
std::string KSParseInstanceRequest(const std::string& request);

inline constexpr std::size_t kMaxRequestPath = 260;
// The longest request the first instance reads; the rest is dropped.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Where the running instance listens and the lock that makes it the first:
// in $XDG_RUNTIME_DIR (else the temporary directory), named after the user
// and $KESTREL_IPC_NAMESPACE so that users and tests never meet.
std::string KSInstanceSocketPath();
std::string KSInstanceLockPath();
