// Texts of values: Write and Str$ output, SFormat, Val.
#pragma once
#include <cstddef>
#include <string>

namespace ksi {

// Intermediate strings are cut at this length; stored strings are bounded
// by their type (at most 255 characters).
constexpr size_t kMaxTextLength = 65535;

// The shortest text that reads back as the same Double ("0.1", "3", "1e+20");
// zero is "0" whatever its sign.
std::string FormatDouble(double v);
// Str$: a blank before a value that is not negative, then its text.
std::string StrInteger(int v);
std::string StrDouble(double v);
// Val: the number at the start of a text (after blanks), 0 when none; a
// number beyond the Double range is infinite (below it, zero).
double ParseVal(const std::string& s);
// SFormat: one printf-style conversion (flags, width, precision, and one
// of d i u x X o c e E f g G s %) applied to the value; texts around it are
// kept. A format without a conversion is the text itself; anything
// malformed yields the format unchanged with the value appended. An
// integer conversion of a Double rounds it; `noInteger` tells when the
// rounded value is not a number or lies outside the Integer range.
std::string FormatOne(const std::string& format, bool isDouble, bool isLogical, double d, int i,
                      bool* noInteger = nullptr);

}  // namespace ksi
