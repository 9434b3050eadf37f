// The display of the instrument: 8 lines of 30 characters.  The simulated
// instrument draws it in this size and the environment's simulator bar
// reads and shows it in the same.
#pragma once

inline constexpr int kDisplayLines = 8;
inline constexpr int kDisplayColumns = 30;
