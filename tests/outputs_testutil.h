// Helpers of the output writers' tests: byte strings written out field by
// field.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace outtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes Be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }
inline Bytes Byte(uint8_t b) { return {b}; }
// A fixed field: the text, then zero bytes up to the width.
inline Bytes Field(const std::string& s, size_t width) {
  Bytes b(width, 0);
  for (size_t i = 0; i < s.size() && i < width; ++i) b[i] = uint8_t(s[i]);
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace outtest
