// What a debug session needs of the project, as a value: the window copies
// it out of the project each time it raises a command, so that the worker
// never reads a document the window may change meanwhile.
#pragma once

#include <cstdint>
#include <string>

struct KSDebugSettings {
    std::string debugInfoPath;  // the application's debug information file
    std::string sysFunPath;     // the system function debug information file
    std::string sourcePath;     // directory of the main source
    std::string includePath;    // include directories
    std::string port;           // "ORVSim" or a serial device
    std::int32_t baudRate = 0;  // the project's speed setting
    std::string entryPoint;
    bool catchErrors = false;
    std::int16_t numWVars = 0;
    std::int32_t wVarSpace = 0;
};

// The number of entry points a load offers (the debug page's list).
inline constexpr int kDebugEntryPoints = 20;
