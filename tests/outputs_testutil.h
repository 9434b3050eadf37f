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

// Application configuration files, line by line.
// The banner: ten lines padded to 58 characters, then three empty lines.
inline std::string AppBannerText() {
  std::string banner;
  for (std::string line : {";" + std::string(57, '*'), std::string(";WARNING!"), std::string(";"),
                           std::string(";Do not edit this Application Configuration file manually "),
                           std::string(";(with Notepad, WordPad, etc.)"),
                           std::string(";Doing so may produce unexpected and undesirable results. "),
                           std::string(";"),
                           std::string(";Always use the Marox Workbench Tools to edit this        "),
                           std::string(";Configuration File."), ";" + std::string(57, '*')}) {
    line.resize(58, ' ');
    banner += line + "\n";
  }
  return banner + "\n\n\n";
}
// The general section when the block sets none of its keys.
inline std::string AppGeneralDefaults(const std::string& date) {
  return "[General Information]\n"
         "Create Date=" + date + "\n"
         "Tool Version=2.13.2\n"
         "Modify Date=" + date + "\n"
         "Author=\n"
         "Desc=No Description Available\n"
         "Theo Model=\n"
         "\n";
}
// A numbered section with every default, for a sub that no ENTRYPOINT describes.
inline std::string AppDefaultSection(int number, const std::string& sub) {
  return "[" + std::to_string(number) + "]\n"
         "Internal=" + sub + "\n"
         "CapLg=" + sub + "\n"
         "CapSh=" + sub.substr(0, 4) + "\n"
         "Desc=No Description Available\n"
         "Help=No Help Available\n"
         "\n";
}
// The application and content sections that close every file.
inline std::string AppClosingSections(const std::string& program, int functions) {
  return "[Appl Information]\n"
         "Version=2.13.2\n"
         "Name=" + program + "\n"
         "Internal=" + program + "\n"
         "\n"
         "[Content]\n"
         "Application Function=" + std::to_string(functions) + "\n"
         "Application Parameter=0\n"
         "\n";
}

}  // namespace outtest
