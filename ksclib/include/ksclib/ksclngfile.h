// The token database (".lng") as the compiler's users read it back: its
// header and its decoder.  The writer and the token table stay inside the
// compiler library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Token database layout, shared by the writer, its decoder and the tests.
constexpr int kLngHeaderLength = 114;
constexpr int kLngFormat = 100;
struct LngHeader {
  uint16_t headerLength = kLngHeaderLength, format = kLngFormat;
  uint16_t major = 0, minor = 0, build = 0;
  std::string language;     // at most 19 characters are kept
  int32_t article = 0;
  uint32_t textSize = 0;    // filled by the encoder / read by the decoder
  std::string programName;  // at most 19 characters are kept
  uint16_t tokenCount = 0;  // filled by the encoder / read by the decoder
  uint8_t charSet = 0;
  std::string stamp;        // 15 characters
};
bool DecodeTokenDatabase(const uint8_t* data, size_t size, LngHeader* header,
                         std::vector<std::string>* texts, std::string* error);
