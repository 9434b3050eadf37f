/*
 * Turns interpreter values into text and back. FormatDouble gives the shortest text that reads
 * back as the same Double. StrInteger and StrDouble put a blank before a value that is not
 * negative. ParseVal reads the number at the start of a text. FormatOne applies one printf-style
 * conversion to one value, and its s conversion and malformed fallback use FormatDouble, so a
 * Double prints the same text in both.
 */
#include "ksi_text.h"

#include "ksi/ksi_value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ksi {

std::string FormatDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  // Zero has no sign in a text: -0 (from -0.0 * 1, or 0 / -1) is written 0.
  if (v == 0) v = 0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Example: 5 gives " 5" and -5 gives "-5".
std::string StrInteger(int v) { return (v >= 0 ? " " : "") + std::to_string(v); }

// NaN fails v >= 0 but still gets the blank; -0.0 passes it and prints as " 0".
std::string StrDouble(double v) { return (v >= 0 || std::isnan(v) ? " " : "") + FormatDouble(v); }

double ParseVal(const std::string& s) {
  size_t k = 0;
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
  const char* first = s.c_str() + k;
  const char* last = s.c_str() + s.size();
  // std::from_chars takes no leading plus sign, so it is stepped over here: " +2.5" reads as 2.5.
  if (first < last && *first == '+') ++first;
  double v = 0;
  // Only the leading number is read and the rest is ignored, so "12abc" gives 12; general format
  // accepts both fixed and exponent forms.
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  // r.ptr marks the end of the matched digits, so strtod rereads just that span and returns its
  // overflow or underflow value.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large a number is infinite and too small one is zero, as a
    // Double result of arithmetic is.
    return std::strtod(std::string(first, r.ptr).c_str(), nullptr);
  }
  if (r.ec != std::errc()) return 0.0;
  return v;
}

std::string FormatOne(const std::string& format, bool isDouble, bool isLogical, double d, int i,
                      bool* noInteger) {
  // Find the one conversion; "%%" is a literal percent sign.
  std::string out;
  size_t k = 0;
  bool done = false;
  while (k < format.size()) {
    char c = format[k];
    if (c != '%') {
      out += c;
      ++k;
      continue;
    }
    if (k + 1 < format.size() && format[k + 1] == '%') {
      out += '%';
      k += 2;
      continue;
    }
    // A second conversion makes the format malformed: "%d and %d" with 7 gives "%d and %d7".
    if (done) return format + (isDouble ? FormatDouble(d) : std::to_string(i));
    size_t start = k++;
    while (k < format.size() && std::strchr("-+ #0", format[k])) ++k;
    int width = 0, precision = -1;
    while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k]))) {
      width = width * 10 + (format[k] - '0');
      // A width above 255 makes the conversion malformed, as a precision above 60 does below.
      if (width > 255) return format + (isDouble ? FormatDouble(d) : std::to_string(i));
      ++k;
    }
    if (k < format.size() && format[k] == '.') {
      ++k;
      precision = 0;
      while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k]))) {
        precision = precision * 10 + (format[k] - '0');
        if (precision > 60) return format + (isDouble ? FormatDouble(d) : std::to_string(i));
        ++k;
      }
    }
    if (k >= format.size()) return format + (isDouble ? FormatDouble(d) : std::to_string(i));
    char conv = format[k++];
    std::string spec = format.substr(start, k - start);
    char buf[512];
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        int v = i;
        if (isDouble) {
          int32_t rounded = 0;
          // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3; noInteger is
          // written only when the caller passed it.
          if (!DoubleToInt(std::round(d), &rounded) && noInteger) *noInteger = true;
          v = rounded;
        }
        // c keeps the low byte: 321 gives 65.
        if (conv == 'c') v &= 0xFF;
        std::snprintf(buf, sizeof buf, spec.c_str(), v);
        break;
      }
      case 'e': case 'E': case 'f': case 'g': case 'G': {
        double v = isDouble ? d : static_cast<double>(i);
        std::snprintf(buf, sizeof buf, spec.c_str(), v);
        break;
      }
      case 's': {
        std::string text = isLogical ? (i ? "TRUE" : "FALSE") : isDouble ? FormatDouble(d) : std::to_string(i);
        std::snprintf(buf, sizeof buf, spec.c_str(), text.c_str());
        break;
      }
      default:
        return format + (isDouble ? FormatDouble(d) : std::to_string(i));
    }
    out += buf;
    // Marks the conversion as used, so any later '%' that is not "%%" takes the malformed path
    // above.
    done = true;
  }
  return out;
}

}  // namespace ksi
