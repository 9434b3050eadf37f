// The ports of the link: the name that selects the simulator, and the serial
// speeds of an instrument.  The environment, the debugger, the tools and
// the simulator all take these from here.
//
// The link counts the speeds from the fastest (its speed index, 0 to 4);
// a project's speed setting, the debug page's list, leaves out the fastest
// (setting 0 is 19200 baud), which the link only uses when asked for it or
// once it is known to work.
#pragma once

#include <cstdint>
#include <iterator>

// The port name that selects the simulator (letter case ignored); any
// other name is a serial device.
inline constexpr const char* kSimulatorPortName = "ORVSim";
bool IsSimulatorPort(const char* portName);

struct SclSpeed {
    std::uint32_t baud;
    std::uint32_t charDelayMs;  // time of one character, rounded up
};
inline constexpr SclSpeed kSclSpeeds[] = {
    {38400, 1}, {19200, 1}, {9600, 1}, {4800, 2}, {2400, 4},
};
inline constexpr int kSclSpeedCount = static_cast<int>(std::size(kSclSpeeds));

// The project's speed settings: the link's speeds from the second on.
inline constexpr int kFirstSettingSpeed = 1;
inline constexpr int kSpeedSettingCount = kSclSpeedCount - kFirstSettingSpeed;
// The link's speed index of a speed setting; one out of range is the
// setting 0 (19200 baud).
inline constexpr int SpeedIndexOfSetting(int setting)
{
    return setting >= 0 && setting < kSpeedSettingCount ? setting + kFirstSettingSpeed : kFirstSettingSpeed;
}
inline constexpr std::uint32_t BaudOfSetting(int setting) { return kSclSpeeds[SpeedIndexOfSetting(setting)].baud; }
