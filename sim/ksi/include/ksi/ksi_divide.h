// Integer division and remainder by a constant as multiplications: the
// fast loop prepares the divisor once, when it specialises the code, and
// then never divides. The results are those of the truncating `\` and
// `mod` of the single steps for every dividend, the smallest Integer
// included.
#pragma once

#include <cstdint>

namespace ksi {

// The magnitude of an Integer; that of the smallest is 2^31.
inline uint32_t Magnitude(int32_t n) { return n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n); }

// The multiplier of a divisor d with |d| >= 2: 2^64 / |d| rounded up. For
// every 32-bit magnitude u the high 64 bits of u times it are u / |d|,
// and the high 64 bits of its low 64 bits times |d| are u mod |d|. For
// |d| = 1 it wraps to 0, which still gives the remainder 0 but not the
// quotient.
inline uint64_t DivisorMagic(int32_t d) { return UINT64_MAX / Magnitude(d) + 1; }

__extension__ typedef unsigned __int128 Wide;

// n mod d, with the sign of n as in C; `magic` is DivisorMagic(d) and
// `magnitude` |d|. Any d but 0.
inline int32_t RemainderBy(int32_t n, uint64_t magic, uint32_t magnitude) {
  const uint64_t low = magic * Magnitude(n);
  const uint32_t r = static_cast<uint32_t>((static_cast<Wide>(low) * magnitude) >> 64);
  // r < |d| <= 2^31, so that it has an Integer and its negation.
  return n < 0 ? -static_cast<int32_t>(r) : static_cast<int32_t>(r);
}

// n \ d, truncated toward zero; `magic` is DivisorMagic(d) and `negative`
// d < 0. Only for |d| >= 2, where the quotient never overflows.
inline int32_t DivideBy(int32_t n, uint64_t magic, bool negative) {
  const uint32_t q = static_cast<uint32_t>((static_cast<Wide>(magic) * Magnitude(n)) >> 64);
  return (n < 0) != negative ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

}  // namespace ksi
