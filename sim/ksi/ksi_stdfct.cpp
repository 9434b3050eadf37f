// The standard functions of the language, the sub-operations of CStdFct.
#include "ksi/ksi_machine.h"
#include "ksi/ksi_env.h"
#include "ksi/ksi_instrument.h"
#include "ksi_text.h"
#include "ksclib/kscenvdata.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

namespace ksi {

namespace {

// Each sub-operation that StdFunction dispatches on; Unknown is zero, so a value-initialised table
// entry means no function.
enum class Std : uint8_t {
  Unknown, Abs, Int, Round, Sgn, Cos, Sin, Atn, Tan, Exp, Log, Sqr, Asc, InStr2, InStr3, Len,
  Val, Chr, Fill, Str, LCase, UCase, Left, Mid2, Mid3, Right, LTrim, RTrim, Ins, GFNbr, Rnd,
  Srnd, SFormat, Eof, GetBit, TokenText,
};

// The sub-operations by the standard function numbers of the environment table.
const std::array<Std, 64>& Kinds() {
  // Built once on first use; every number in the rows must be below 64, and numbers not in the
  // rows stay Unknown.
  static const std::array<Std, 64> kinds = [] {
    std::array<Std, 64> k{};
    static const struct { StdNumber number; Std kind; } rows[] = {
        {kStdAbs, Std::Abs}, {kStdInt, Std::Int}, {kStdRound, Std::Round}, {kStdSgn, Std::Sgn},
        {kStdCos, Std::Cos}, {kStdSin, Std::Sin}, {kStdAtn, Std::Atn}, {kStdTan, Std::Tan},
        {kStdExp, Std::Exp}, {kStdLog, Std::Log}, {kStdSqr, Std::Sqr}, {kStdAsc, Std::Asc},
        {kStdInStr, Std::InStr2}, {kStdInStr3, Std::InStr3}, {kStdLen, Std::Len},
        {kStdVal, Std::Val}, {kStdChr, Std::Chr}, {kStdFill, Std::Fill}, {kStdStr, Std::Str},
        {kStdLCase, Std::LCase}, {kStdUCase, Std::UCase}, {kStdLeft, Std::Left},
        {kStdMid2, Std::Mid2}, {kStdMid3, Std::Mid3}, {kStdRight, Std::Right},
        {kStdLTrim, Std::LTrim}, {kStdRTrim, Std::RTrim}, {kStdIns, Std::Ins},
        {kStdGlobFctNbr, Std::GFNbr}, {kStdRnd, Std::Rnd}, {kStdSrnd, Std::Srnd},
        {kStdSFormat, Std::SFormat}, {kStdEof, Std::Eof}, {kStdGetBit, Std::GetBit},
        {kStdGetTokenText, Std::TokenText},
    };
    // A later row with the same number would overwrite an earlier one.
    for (const auto& r : rows) k[static_cast<size_t>(r.number)] = r.kind;
    return k;
  }();
  return kinds;
}

// InStr: position (from 1) of `what` in `in` from `start`, 0 when absent.
int32_t Find(const std::string& in, const std::string& what, int32_t start) {
  // A start below 1 counts as 1. Example: Find("abcabc", "c", 4) searches from index 3, finds
  // index 5 and returns 6.
  if (start < 1) start = 1;
  // A start one past the end is still allowed, so an empty `what` there returns size + 1; any
  // further start returns 0.
  if (static_cast<size_t>(start) > in.size() + 1) return 0;
  size_t at = in.find(what, static_cast<size_t>(start - 1));
  return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

// Converts a double to int32 only when it lies in the int32 range; the negated comparison also
// rejects NaN.
bool ToInt(double d, int32_t* out) {
  if (!(d >= static_cast<double>(INT32_MIN) && d <= static_cast<double>(INT32_MAX))) return false;
  *out = static_cast<int32_t>(d);
  return true;
}

}  // namespace

void Machine::StdFunction(const Op& op) {
  // The low six bits of the operand index the kind table, so an index is never out of range.
  const Std kind = Kinds()[op.low & 0x3F];
  // GFNbr is in the table but is not handled here and faults like an unknown number.
  if (kind == Std::Unknown || kind == Std::GFNbr) return Fault(BAS_ILL_OPCODE, 0, false);
  const uint32_t n = static_cast<uint32_t>(StdArgumentCount(op.low & 0x3F));
  // Ins writes through an address and pushes nothing; every other kind leaves one value.
  const bool yields = kind != Std::Ins;
  if (!Need(n)) return Fault(BAS_STACK_UNDERFLOW, 0, yields);
  // The n arguments are the top n stack slots, first argument deepest.
  Value* a = &stack_[sp_ - n];
  // A value that is no text has none here, whatever its slot held before.
  for (uint32_t k = 0; k < n; ++k)
    if (a[k].tag != Tag::String) a[k].s.clear();
  // The result is built in a value kept for it, whose text keeps its room
  // from call to call; it trades places with the slot it goes to.
  Value& r = result_;
  // Cleared so that Srnd, which copies its argument, and the error paths start from a known tag.
  r.tag = Tag::None;
  int32_t code = 0;
  auto setInt = [&](int32_t v) { r.tag = Tag::Int; r.i = v; };
  auto setDouble = [&](double v) { r.tag = Tag::Double; r.d = v; };
  auto setString = [&](std::string v) {
    r.tag = Tag::String;
    if (v.size() > kMaxTextLength) v.resize(kMaxTextLength);
    r.s = std::move(v);
  };
  // Part of a text, copied into the result's own room.
  auto setPart = [&](const std::string& from, size_t at, size_t count) {
    r.tag = Tag::String;
    // Copies at most count characters from `at`, capped at kMaxTextLength; `at` must not exceed
    // the text's size.
    r.s.assign(from, at, std::min(count, kMaxTextLength));
  };
  auto setLogical = [&](bool v) { r.tag = Tag::Logical; r.i = v; };
  // Xorshift on the 64-bit state rng_; a zero state would stay zero forever, which Srnd prevents.
  auto nextRandom = [&]() {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    return rng_;
  };
  switch (kind) {
    case Std::Abs:
      if (a[0].tag == Tag::Double) setDouble(std::fabs(a[0].d));
      else setInt(a[0].AsInt() == INT32_MIN ? INT32_MIN : std::abs(a[0].AsInt()));
      break;
    case Std::Int: case Std::Round: {
      // Integer and other non-double arguments pass through unchanged; a double is floored (Int)
      // or rounded half away from zero (Round), then must fit int32.
      if (a[0].tag != Tag::Double) { setInt(a[0].AsInt()); break; }
      double v = kind == Std::Int ? std::floor(a[0].d) : std::round(a[0].d);
      int32_t i;
      if (!ToInt(v, &i)) { code = BAS_ILL_OPCODE; break; }
      setInt(i);
      break;
    }
    case Std::Sgn: {
      double v = a[0].AsDouble();
      // Compares as a double, so Sgn(0.0) and Sgn(0) both give 0.
      setInt(v > 0 ? 1 : v < 0 ? -1 : 0);
      break;
    }
    case Std::Cos: setDouble(std::cos(a[0].AsDouble())); break;
    case Std::Sin: setDouble(std::sin(a[0].AsDouble())); break;
    case Std::Atn: setDouble(std::atan(a[0].AsDouble())); break;
    case Std::Tan: setDouble(std::tan(a[0].AsDouble())); break;
    case Std::Exp: setDouble(std::exp(a[0].AsDouble())); break;
    case Std::Log:
      // Written as !(x > 0) so zero, negatives and NaN all fault.
      if (!(a[0].AsDouble() > 0)) { code = BAS_ILL_OPCODE; break; }
      setDouble(std::log(a[0].AsDouble()));
      break;
    case Std::Sqr:
      if (a[0].AsDouble() < 0) { code = BAS_ILL_OPCODE; break; }
      setDouble(std::sqrt(a[0].AsDouble()));
      break;
    case Std::Asc: setInt(a[0].s.empty() ? 0 : static_cast<unsigned char>(a[0].s[0])); break;
    case Std::InStr2: setInt(Find(a[0].s, a[1].s, 1)); break;
    // The three-argument form takes the start first, then the text and the text to find.
    case Std::InStr3: setInt(Find(a[1].s, a[2].s, a[0].AsInt())); break;
    case Std::Len: setInt(static_cast<int32_t>(a[0].s.size())); break;
    case Std::Val: setDouble(ParseVal(a[0].s)); break;
    case Std::Chr: {
      int32_t c = a[0].AsInt();
      if (c < 0 || c > 255) { code = BAS_ILL_OPCODE; break; }
      r.tag = Tag::String;
      r.s.assign(1, static_cast<char>(c));
      break;
    }
    case Std::Fill: {
      int32_t count = a[0].AsInt();
      if (count < 0) { code = BAS_ILL_OPCODE; break; }
      // A text gives its first character and a number its low eight bits; an empty text yields an
      // empty result regardless of count.
      char c = a[1].tag == Tag::String ? (a[1].s.empty() ? '\0' : a[1].s[0])
                                       : static_cast<char>(a[1].AsInt() & 0xFF);
      if (a[1].tag == Tag::String && a[1].s.empty()) { setString(""); break; }
      r.tag = Tag::String;
      // The count is capped at kMaxTextLength, so Fill(100000, "x") gives a text of that maximum
      // length.
      r.s.assign(std::min<size_t>(static_cast<size_t>(count), kMaxTextLength), c);
      break;
    }
    case Std::Str:
      setString(a[0].tag == Tag::Double ? StrDouble(a[0].d) : StrInteger(a[0].AsInt()));
      break;
    case Std::LCase: case Std::UCase:
      setPart(a[0].s, 0, std::string::npos);
      for (char& c : r.s)
        c = static_cast<char>(kind == Std::LCase ? std::tolower(static_cast<unsigned char>(c))
                                                 : std::toupper(static_cast<unsigned char>(c)));
      break;
    case Std::Left: {
      int32_t k = a[1].AsInt();
      if (k < 0) { code = BAS_ILL_OPCODE; break; }
      setPart(a[0].s, 0, static_cast<size_t>(k));
      break;
    }
    case Std::Right: {
      int32_t k = a[1].AsInt();
      if (k < 0) { code = BAS_ILL_OPCODE; break; }
      size_t len = a[0].s.size();
      // Right("hello", 2) starts at index 3 and gives "lo"; a count at or past the length gives
      // the whole text.
      setPart(a[0].s, static_cast<size_t>(k) >= len ? 0 : len - static_cast<size_t>(k), std::string::npos);
      break;
    }
    case Std::Mid2: case Std::Mid3: {
      int32_t start = a[1].AsInt();
      int32_t len = kind == Std::Mid3 ? a[2].AsInt() : INT32_MAX;
      if (start < 1 || len < 0) { code = BAS_ILL_OPCODE; break; }
      const std::string& s = a[0].s;
      // Mid("hello", 2, 3) takes three characters from index 1: "ell"; a start past the end gives
      // an empty text, a missing length takes the rest.
      if (static_cast<size_t>(start) > s.size()) { setPart(s, 0, 0); break; }
      setPart(s, static_cast<size_t>(start - 1), static_cast<size_t>(len));
      break;
    }
    case Std::LTrim: {
      size_t k = a[0].s.find_first_not_of(' ');
      // A text of spaces only yields an empty result.
      setPart(a[0].s, k == std::string::npos ? a[0].s.size() : k, std::string::npos);
      break;
    }
    case Std::RTrim: {
      size_t k = a[0].s.find_last_not_of(' ');
      setPart(a[0].s, 0, k == std::string::npos ? 0 : k + 1);
      break;
    }
    case Std::Ins: {
      // Mid$(target, start[, length]) = value: replaces characters in place;
      // the target keeps its length.
      if (a[0].tag != Tag::Addr) { code = BAS_ILL_OPCODE; break; }
      // Arguments: a[0] the target's address, a[1] the maximum length passed to WriteString, a[2]
      // the start, a[3] the length, a[4] the replacing text.
      int32_t maxLen = a[1].AsInt(), start = a[2].AsInt(), len = a[3].AsInt();
      std::string target;
      if (!ReadString(a[0].a, &target)) { code = BAS_KSD_IVADDR_ERR; break; }
      if (start < 1 || len < 0) { code = BAS_ILL_OPCODE; break; }
      // A start past the end of the target changes nothing and is not an error.
      if (static_cast<size_t>(start) <= target.size()) {
        // Example: target "abcdef", start 3, length 10, value "XY": count is min(10, 2, 4) = 2,
        // giving "abXYef".
        size_t count = std::min({static_cast<size_t>(len), a[4].s.size(), target.size() - (start - 1)});
        target.replace(static_cast<size_t>(start - 1), count, a[4].s, 0, count);
        if (!WriteString(a[0].a, target, maxLen)) code = BAS_KSD_IVADDR_ERR;
      }
      break;
    }
    case Std::Rnd: {
      uint64_t x = nextRandom();
      if (a[0].tag == Tag::Double) {
        // The top 53 bits divided by 2^53 give a value in [0, 1), scaled by the argument.
        setDouble(static_cast<double>(x >> 11) / 9007199254740992.0 * a[0].d);
      } else {
        int32_t m = a[0].AsInt();
        // A non-positive bound gives 0 without a modulo by zero.
        setInt(m > 0 ? static_cast<int32_t>(x % static_cast<uint64_t>(m)) : 0);
      }
      break;
    }
    case Std::Srnd: {
      // An integer seed is taken as its 32-bit unsigned pattern.
      uint64_t seed = static_cast<uint64_t>(static_cast<uint32_t>(a[0].AsInt()));
      if (a[0].tag == Tag::Double) {
        // Thousandths of the seed; a seed too large for them seeds by its bits.
        const double scaled = a[0].d * 1000.0;
        // Example: Srnd(1.5) seeds with 1500; magnitudes at or above 9e18 would not fit llround's
        // range.
        if (std::fabs(scaled) < 9.0e18) seed = static_cast<uint64_t>(std::llround(scaled));
        else std::memcpy(&seed, &a[0].d, sizeof seed);
      }
      rng_ = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
      if (rng_ == 0) rng_ = 1;
      // Srnd's value is its own argument, unchanged.
      r = a[0];
      break;
    }
    case Std::SFormat: {
      bool noInteger = false;
      setString(FormatOne(a[0].s, a[1].tag == Tag::Double, a[1].tag == Tag::Logical, a[1].AsDouble(), a[1].AsInt(),
                          &noInteger));
      if (noInteger) code = BAS_ILL_OPCODE;
      break;
    }
    case Std::Eof: {
      // No instrument attached counts like the instrument's negative error and faults as an
      // illegal file operation.
      int eof = instrument_ ? instrument_->Eof(a[0].AsInt()) : -1;
      if (eof < 0) { code = BAS_FIL_ILL_OPER; break; }
      setLogical(eof != 0);
      break;
    }
    case Std::GetBit: {
      int32_t bit = a[1].AsInt();
      // A bit number outside 0 to 31 reads as false instead of shifting out of range.
      setLogical(bit >= 0 && bit < 32 && ((static_cast<uint32_t>(a[0].AsInt()) >> bit) & 1u));
      break;
    }
    case Std::TokenText: {
      int32_t t = a[0].AsInt();
      if (t < 0 || t >= static_cast<int32_t>(image_.tokens.size())) { code = BAS_ILL_OPCODE; break; }
      setString(image_.tokens[static_cast<size_t>(t)]);
      break;
    }
    default:
      code = BAS_ILL_OPCODE;
      break;
  }
  // The arguments are popped before any fault, so the stack is the same whether the call succeeds
  // or fails.
  sp_ -= n;
  if (code != 0) return Fault(code, 0, yields);
  if (!yields) return;
  // A number is copied; a text trades its room with the slot's.
  Value& out = Push();
  out.tag = r.tag;
  out.i = r.i;
  out.d = r.d;
  out.a = r.a;
  // The slot's old text buffer goes to result_, so text memory is recycled between calls rather
  // than reallocated.
  if (r.tag == Tag::String) out.s.swap(r.s);
}

}  // namespace ksi
