// MD5 message digest (RFC 1321) over libmd: update, finalise, the raw
// 16-byte digest and its lowercase hexadecimal text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class MD5 {
public:
  MD5();
  void Update(const void* data, size_t length);
  // Finalises once; later calls return the same digest.
  const uint8_t* Digest();
  std::string HexDigest();  // 32 lowercase hexadecimal digits

private:
  struct Ctx;
  alignas(8) unsigned char ctx_[128];
  uint8_t digest_[16];
  bool final_ = false;
};
