// Values of the interpreter's evaluation stack and the checked view of the
// program's memory that the standard functions and the simulated
// instrument write through.
#pragma once
#include "util/KSReturnCodes.h"

#include <cstdint>
#include <string>

namespace ksi {

enum class Tag : uint8_t { None, Int, Double, Logical, String, Addr };

// Memory areas a program can address. Local addresses are absolute
// offsets in the local memory (frame base plus offset).
enum Area : uint8_t { kGlobalArea = 0, kLocalArea = 1 };

// A place in memory and the end of the object it lies in: every access
// through it must stay below `end`.
struct Addr {
  uint8_t area = kGlobalArea;
  uint32_t off = 0;
  uint32_t end = 0;
};

// A Double as an Integer, truncated toward zero. False when it is not a
// number or lies outside the Integer range: the run time reports that as
// the illegal operation that Int and Round give for it.
inline bool DoubleToInt(double d, int32_t* out) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
  *out = static_cast<int32_t>(d);
  return true;
}

struct Value {
  Tag tag = Tag::None;
  int32_t i = 0;      // Integer, Logical (0 or 1)
  double d = 0;
  Addr a;
  std::string s;

  // A value read as another kind than it is (only damaged code does that)
  // reads as a number from its own fields alone, never from what an
  // earlier value left in its slot: an address or a text is 0; a Double
  // read as an Integer is cut to the Integer range, not-a-number is 0 (the
  // conversions that programs ask for check with DoubleToInt).
  double AsDouble() const {
    return tag == Tag::Double ? d : (tag == Tag::Int || tag == Tag::Logical) ? static_cast<double>(i) : 0.0;
  }
  int32_t AsInt() const {
    if (tag == Tag::Int || tag == Tag::Logical) return i;
    if (tag != Tag::Double) return 0;
    int32_t v;
    if (DoubleToInt(d, &v)) return v;
    return d > 0 ? INT32_MAX : d < 0 ? INT32_MIN : 0;
  }
  // The text of a String; any other value has none.
  const std::string& Text() const {
    static const std::string kNone;
    return tag == Tag::String ? s : kNone;
  }
};

// Run-time errors and return codes are those of the link (RC_, BAS_); the
// interpreter reports one more that the link does not name.
inline constexpr int32_t BAS_KSD_IVADDR_ERR = 10024;

// The name of a run-time or return code ("BAS_DIV_BY_ZERO", "RC_NOT_IMPL"),
// or an empty text for a code without a name.
std::string CodeName(int32_t code);
// The message of a run-time error ("Division by zero."), or an empty text.
std::string CodeMessage(int32_t code);

// Checked memory access: false when the place lies outside its object.
class Memory {
 public:
  virtual ~Memory() = default;
  virtual bool ReadInt(const Addr& a, int32_t* v) = 0;
  virtual bool WriteInt(const Addr& a, int32_t v) = 0;
  virtual bool ReadDouble(const Addr& a, double* v) = 0;
  virtual bool WriteDouble(const Addr& a, double v) = 0;
  virtual bool ReadLogical(const Addr& a, bool* v) = 0;
  virtual bool WriteLogical(const Addr& a, bool v) = 0;
  // A string of at most `maxLen` characters (0: as many as its place holds).
  virtual bool ReadString(const Addr& a, std::string* v) = 0;
  virtual bool WriteString(const Addr& a, const std::string& v, int32_t maxLen) = 0;
};

inline Addr Offset(Addr a, uint32_t by) {
  a.off += by;
  return a;
}

}  // namespace ksi
