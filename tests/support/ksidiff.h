// The interpreter's two ways of running code held against each other: the
// fast loop (what ksrun runs) and single steps (what --trace and the
// debugger run) must reach the same end on any loadable code, damaged or
// not.
#pragma once
#include "ksi/ksi_image.h"

#include <cstdint>
#include <string>

// Runs global routine `number` of `image` both ways, each for at most
// `steps` instructions, without an instrument (system routines fail alike
// both ways). Empty when both agree on the state, the error and its
// address, the next instruction, the Write output and the global memory;
// otherwise what differs.
std::string FastAndSteppedDiffer(const ksi::Image& image, int number, uint64_t steps);
