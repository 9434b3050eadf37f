/*
 * Computes an MD5 digest through libmd's MD5Init, MD5Update and MD5Final on a context held in a
 * raw byte buffer. Digest finalises once and sets final_, after which Update ignores any further
 * data.
 */
#include "util/MD5.h"

#include <sys/types.h>
#include <md5.h>

#include <cstring>

static_assert(sizeof(MD5_CTX) <= 128, "MD5 context must fit the digest object");

MD5::MD5() { MD5Init(reinterpret_cast<MD5_CTX*>(ctx_)); }

void MD5::Update(const void* data, size_t length) {
  if (!final_ && length > 0)
    MD5Update(reinterpret_cast<MD5_CTX*>(ctx_), static_cast<const uint8_t*>(data), length);
}

const uint8_t* MD5::Digest() {
  if (!final_) {
    MD5Final(digest_, reinterpret_cast<MD5_CTX*>(ctx_));
    final_ = true;
  }
  return digest_;
}

std::string MD5::HexDigest() {
  static const char hex[] = "0123456789abcdef";
  const uint8_t* d = Digest();
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    // The high nibble comes first, so the byte 0x3c becomes "3c" at positions 2i and 2i+1.
    s[2 * i] = hex[d[i] >> 4];
    s[2 * i + 1] = hex[d[i] & 15];
  }
  return s;
}
