// The serial devices of this machine, for the debug port list: every
// terminal device under /sys/class/tty backed by hardware, without the
// legacy 8250 ports that the kernel lists whether a UART is there or not.
#pragma once

#include <string>
#include <vector>

// Device paths ("/dev/ttyS0", "/dev/ttyUSB0"), ordered by name and number.
// `sysClassTty` is the directory to scan (tests give a fixture).
std::vector<std::string> KSListSerialPorts(const std::string& sysClassTty = "/sys/class/tty");
