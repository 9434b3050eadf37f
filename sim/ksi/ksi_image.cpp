#include "ksi/ksi_image.h"

#include "ksi/ksi_env.h"
#include "ksclib/kscksafile.h"
#include "ksclib/ksclngfile.h"
#include "ksclib/kscenvdata.h"
#include "ksclib/kscisa.h"
#include "util/KSReadFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ksi {

namespace {

// Memory areas larger than this are not a program of an instrument but a
// damaged file; refusing them keeps the loader from allocating wildly.
constexpr uint32_t kMaxArea = 16u << 20;

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string Hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%d", v);
  return b;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool IsJump(uint8_t op) {
  return op == CJmp || op == CForBeg || op == CForTst || op == CCaseJmp || op == CCall ||
         op == CCallFct || op == CSetErr;
}

// Bounds of the files read beside an application. Strings are 16-bit
// offsets, so a token database is far smaller; debug information is text
// that grows with the source.
constexpr size_t kMaxLngBytes = 1u << 20;
constexpr size_t kMaxKsdBytes = 64u << 20;

// What an instruction does to the evaluation stack and to the calls being
// prepared (CAlloc opens one, the call takes it).
struct Effect {
  int32_t pops = 0, pushes = 0, calls = 0;
  bool ends = false;  // no instruction follows it in the routine's flow
};

Effect EffectOf(const Op& op) {
  Effect e;
  const bool indexed = (op.low & 4) != 0;
  switch (op.op) {
    case CJmp: e.pops = (op.low & 3) == 2 ? 0 : 1; e.ends = (op.low & 3) == 2; break;
    case CCaseJmp: e.pops = 1; break;
    // A CPop that the return after it makes needless counts all the same:
    // the return finds the stack as the code says it is.
    case CPop: e.pops = static_cast<int32_t>(op.operand); break;
    case CAlloc: e.calls = 1; break;
    case CStAIni: e.pops = 2; break;
    case CCall: e.calls = -1; break;
    case CCallFct: e.calls = -1; e.pushes = 1; break;
    case CSysCall: {
      const SysRoutine* r = FindSysRoutine(static_cast<int32_t>(op.operand));
      e.pops = r ? r->stackEntries : 0;
      break;
    }
    case CRetJmp: e.ends = true; break;
    case CSubscr: e.pops = indexed ? 2 : 1; e.pushes = 1; break;
    case CLdImm: e.pushes = 1; break;
    case CLdAddr: case CGetSrc: case CLoad: e.pops = indexed ? 1 : 0; e.pushes = 1; break;
    case CStore: e.pops = 1 + (indexed ? 1 : 0) + (op.type == 4 ? 1 : 0); break;
    case CMove: e.pops = 2; break;
    case CNeg: case CNot: e.pops = 1; e.pushes = 1; break;
    case CConv: e.pops = (op.low & 8) ? 2 : 1; e.pushes = e.pops; break;
    case CWrite: e.pops = 1; break;
    case CStdFct: {
      e.pops = StdArgumentCount(op.low & 0x3F);
      e.pushes = (op.low & 0x3F) == kStdIns ? 0 : 1;
      break;
    }
    case CForBeg: case CForTst: case CStrIni: case CSetErr: case CClrErr: case CResm: break;
    default: e.pops = 2; e.pushes = 1; break;  // comparisons and arithmetic
  }
  return e;
}

int32_t Producer(const std::vector<Op>& ops, int32_t k, int32_t depth, int64_t* budget);

// Steps the searches of one load may take: enough for every designator of
// a compiled program, and no more, so that damaged code loads as fast.
int64_t SearchBudget(const std::vector<Op>& ops) { return 64 * static_cast<int64_t>(ops.size()) + 65536; }

// A later subscript is bounded by the count its dimension has, which the
// subscript before it carries in the code.
void BoundLaterDimensions(Image* image) {
  std::vector<Op>& ops = image->ops;
  int64_t budget = SearchBudget(ops);
  for (size_t k = 0; k < ops.size(); ++k) {
    Op& op = ops[k];
    if (op.op != CSubscr || !(op.low & 4)) continue;
    const int32_t prev = Producer(ops, static_cast<int32_t>(k), 1, &budget);
    if (prev < 0 || ops[static_cast<size_t>(prev)].op != CSubscr) continue;
    const int64_t count = ops[static_cast<size_t>(prev)].operand;
    if (count > 0 && count <= INT32_MAX) op.count = static_cast<int32_t>(count);
  }
}

// The stack depth and open calls before each instruction, along every path
// of the code from the routine entries, the call targets and the error
// handlers (which start with an empty stack). A place that two paths reach
// differently is left unknown.
void AnalyseStatements(Image* image) {
  const std::vector<Op>& ops = image->ops;
  const int32_t n = static_cast<int32_t>(ops.size());
  constexpr int32_t kUnseen = -1, kUnknown = -2;
  std::vector<int32_t> depth(ops.size(), kUnseen), calls(ops.size(), 0);
  std::vector<int32_t> work;
  auto reach = [&](int32_t k, int32_t d, int32_t c) {
    if (k < 0 || k >= n || depth[k] == kUnknown) return;
    if (depth[k] == kUnseen) {
      depth[k] = d;
      calls[k] = c;
      work.push_back(k);
    } else if (depth[k] != d || calls[k] != c) {
      depth[k] = kUnknown;
    }
  };
  for (int r = 0; r < kGlobalRoutineCount; ++r) reach(image->RoutineEntry(r), 0, 0);
  for (const Op& op : ops)
    if (op.op == CCall || op.op == CCallFct || op.op == CSetErr) reach(op.target, 0, 0);
  while (!work.empty()) {
    const int32_t k = work.back();
    work.pop_back();
    if (depth[k] < 0) continue;
    const Op& op = ops[static_cast<size_t>(k)];
    const Effect e = EffectOf(op);
    const int32_t d = depth[k] - e.pops + e.pushes, c = calls[k] + e.calls;
    if (depth[k] < e.pops || d < 0 || c < 0 || d > 4096) continue;
    if (op.op == CJmp || op.op == CForBeg || op.op == CForTst || op.op == CCaseJmp) reach(op.target, d, c);
    if (!e.ends) reach(k + 1, d, c);
  }
  // Statements of a counted loop's body start above the loop's three values.
  std::vector<int32_t> base(ops.size() + 1, 0);
  for (int32_t k = 0; k < n; ++k) {
    const Op& op = ops[static_cast<size_t>(k)];
    if (op.op == CForTst && op.target <= k) {
      base[static_cast<size_t>(op.target)] += 3;
      base[static_cast<size_t>(k) + 1] -= 3;
    }
  }
  for (int32_t k = 1; k < n; ++k) base[static_cast<size_t>(k)] += base[static_cast<size_t>(k) - 1];
  // A statement ends where the stack is back at its base with no call
  // being prepared: the first such place after the faulting instruction,
  // not past the routine's return. Sweeping backwards, `ahead` keeps the
  // places that can be the first for some base: nearer ones hold more.
  image->resumeAt.assign(ops.size(), -1);
  image->resumeDepth.assign(ops.size(), -1);
  std::vector<int32_t> ahead;
  for (int32_t k = n - 1; k >= 0; --k) {
    const size_t at = static_cast<size_t>(k);
    if (depth[at] >= 0 && depth[at] >= base[at] && !ahead.empty()) {
      // The nearest place whose depth is at most the base: depths fall
      // from the top of `ahead` down.
      size_t lo = 0, hi = ahead.size();  // answer among [lo, hi): entries with depth <= base
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (depth[static_cast<size_t>(ahead[mid])] <= base[at]) lo = mid + 1; else hi = mid;
      }
      if (lo > 0) {
        image->resumeAt[at] = ahead[lo - 1];
        image->resumeDepth[at] = depth[static_cast<size_t>(ahead[lo - 1])];
      }
    }
    if (depth[at] == kUnknown || ops[at].op == CRetJmp) ahead.clear();
    if (depth[at] >= 0 && calls[at] == 0) {
      while (!ahead.empty() && depth[static_cast<size_t>(ahead.back())] >= depth[at]) ahead.pop_back();
      ahead.push_back(k);
    }
  }
}


}  // namespace

int32_t Image::RoutineEntry(int number) const {
  if (number < 0 || number >= kGlobalRoutineCount) return -1;
  uint32_t a = ksa.table[number].codeAddress;
  if (a == 0) return -1;
  return IndexOf(static_cast<int32_t>(a));
}

int Image::FindRoutine(const std::string& name) const {
  if (!ksa.install.name.empty() && EqualNoCase(name, ksa.install.name)) return ksa.install.number;
  if (!ksa.init.name.empty() && EqualNoCase(name, ksa.init.name)) return ksa.init.number;
  if (!ksa.stop.name.empty() && EqualNoCase(name, ksa.stop.name)) return ksa.stop.number;
  for (const KsaEntry& e : ksa.routines)
    if (EqualNoCase(name, e.name)) return e.number;
  return -1;
}

bool Image::PositionOf(int32_t address, SourcePos* pos) const {
  auto it = lines.upper_bound(address);
  if (it == lines.begin()) return false;
  --it;
  *pos = it->second;
  return true;
}

bool LoadImage(const uint8_t* data, size_t size, Image* image, std::string* error) {
  *image = Image{};
  KsaFile& f = image->ksa;
  std::string why;
  if (!DecodeKsa(data, size, &f, &why)) return Fail(error, "not a compiled application: " + why);
  if (f.format != kKsaFormat)
    return Fail(error, "unknown file format " + Hex(f.format) + " (expected " + Hex(kKsaFormat) + ")");
  if (f.install.number != (f.install.name.empty() ? 0 : 20) ||
      f.init.number != (f.init.name.empty() ? 0 : 21) ||
      f.stop.number != (f.stop.name.empty() ? 0 : 22))
    return Fail(error, "entry routine numbers are not 20, 21 and 22");
  for (size_t i = 0; i < f.routines.size(); ++i)
    if (f.routines[i].number != static_cast<int>(i))
      return Fail(error, "global routine \"" + f.routines[i].name + "\" has the wrong number");
  if (f.G < 8 || f.G > kMaxArea || f.G % 2 != 0)
    return Fail(error, "global memory size " + Hex(static_cast<int32_t>(f.G)) + " out of range");
  if (f.L > kMaxArea) return Fail(error, "local memory size out of range");
  if (f.T > 0 && f.strings.back() != 0) return Fail(error, "string table does not end with a zero byte");

  // Decode the code once; every instruction must be complete.
  const size_t words = f.code.size() / 2;
  image->opAt.assign(words, -1);
  for (int32_t a = kPrologueWords; a < static_cast<int32_t>(words);) {
    Instruction in;
    if (!DecodeInstruction(f.code.data(), f.code.size(), a, &in))
      return Fail(error, "invalid instruction at code address " + Hex(a));
    Op op;
    op.op = in.op;
    op.type = static_cast<uint8_t>((in.word >> 4) & 0xF);
    op.low = static_cast<uint8_t>(in.op == CStdFct ? (in.word & 0xFF) : (in.word & 0xF));
    op.address = a;
    op.operand = in.operand;
    op.real = in.real;
    if (in.op == CLdImm && op.type == 4) {
      uint32_t at = static_cast<uint32_t>(in.operand) & 0xFFFF;
      if (at >= f.T) return Fail(error, "string index out of the string table at code address " + Hex(a));
      op.str = static_cast<int32_t>(image->constants.size());
      image->constants.emplace_back(reinterpret_cast<const char*>(f.strings.data() + at));
    }
    if (in.op == CStdFct && ((in.word & 0x3F) >= kStdNumberCount))
      return Fail(error, "unknown standard function at code address " + Hex(a));
    // Fields that the instruction set gives no meaning: no fourth memory
    // area, no fourth jump condition, no value type a load, store or
    // output lacks.
    const bool access = in.op == CLdAddr || in.op == CGetSrc || in.op == CLoad || in.op == CStore;
    if ((access || in.op == CJmp || in.op == CCaseJmp) && (op.low & 3) == 3)
      return Fail(error, "invalid area or condition at code address " + Hex(a));
    if (((in.op == CLoad || in.op == CWrite) && (op.type < 1 || op.type > 4)) ||
        (in.op == CStore && (op.type < 1 || op.type > 5)))
      return Fail(error, "invalid value type at code address " + Hex(a));
    image->opAt[a] = static_cast<int32_t>(image->ops.size());
    image->ops.push_back(op);
    a += in.words;
  }
  // Resolve targets to instruction indices.
  for (size_t k = 0; k < image->ops.size(); ++k) {
    Op& op = image->ops[k];
    if (IsJump(op.op)) {
      int32_t t = op.operand >= 0 && op.operand < static_cast<int64_t>(words)
                      ? image->opAt[static_cast<size_t>(op.operand)] : -1;
      if (t < 0)
        return Fail(error, "jump target " + Hex(static_cast<int32_t>(op.operand)) +
                               " is not an instruction (code address " + Hex(op.address) + ")");
      op.target = t;
    }
    if (op.op == CPop && k + 1 < image->ops.size() && image->ops[k + 1].op == CRetJmp) op.skip = true;
    if (op.op == CLdAddr && k + 1 < image->ops.size() && image->ops[k + 1].op == CMove) op.moveTarget = true;
  }
  for (int r = 0; r < kGlobalRoutineCount; ++r) {
    const auto& e = f.table[r];
    if (e.codeAddress == 0 && e.frameSize == 0 && e.memoryOffset == 0) continue;
    if (image->IndexOf(static_cast<int32_t>(e.codeAddress)) < 0)
      return Fail(error, "routine " + Hex(r) + " does not start at an instruction");
    if (e.frameSize < 18 || e.frameSize > kMaxArea || e.frameSize % 2 != 0)
      return Fail(error, "routine " + Hex(r) + " has an invalid frame size");
    if (static_cast<uint64_t>(e.memoryOffset) + e.frameSize > f.L)
      return Fail(error, "routine " + Hex(r) + " lies outside the local memory");
  }
  auto named = [&](int number, const std::string& name) -> bool {
    if (name.empty()) return true;
    return f.table[number].codeAddress != 0;
  };
  if (!named(20, f.install.name) || !named(21, f.init.name) || !named(22, f.stop.name))
    return Fail(error, "a named entry routine has no code");
  for (const KsaEntry& e : f.routines)
    if (!named(e.number, e.name)) return Fail(error, "routine \"" + e.name + "\" has no code");
  AnalyseStatements(image);
  BoundLaterDimensions(image);
  return true;
}

bool LoadTokens(const uint8_t* data, size_t size, Image* image, std::string* error) {
  LngHeader header;
  std::vector<std::string> texts;
  std::string why;
  if (!DecodeTokenDatabase(data, size, &header, &texts, &why))
    return Fail(error, "not a token database: " + why);
  image->tokens = std::move(texts);
  return true;
}

namespace {

// The number after the last "@s" of a type definition: its total size.
bool LastSize(const std::string& def, uint32_t* size) {
  size_t at = def.rfind("@s");
  if (at == std::string::npos) return false;
  unsigned long v = std::strtoul(def.c_str() + at + 2, nullptr, 10);
  if (v == 0 || v > kMaxArea) return false;
  *size = static_cast<uint32_t>(v);
  return true;
}

// Size of a type reference: a type number, "N@s12(10)", or "N=definition".
bool TypeSize(const std::string& ref, std::map<long, uint32_t>* program, uint32_t* size) {
  char* end = nullptr;
  long number = std::strtol(ref.c_str(), &end, 10);
  if (end == ref.c_str()) return false;
  if (*end == '=') {
    if (!LastSize(end + 1, size)) return false;
    (*program)[number] = *size;
    return true;
  }
  if (end[0] == '@' && end[1] == 's') {
    unsigned long v = std::strtoul(end + 2, nullptr, 10);
    if (v == 0 || v > kMaxArea) return false;
    *size = static_cast<uint32_t>(v);
    return true;
  }
  if (number < 0) return PredefinedTypeSize(static_cast<int32_t>(number), size);
  auto it = program->find(number);
  if (it == program->end()) return false;
  *size = it->second;
  return true;
}

struct Extent { uint32_t off, size; };

// Follows a type reference down to the simple value `offset` bytes into it:
// through array elements and record fields to a type letter, 0 when the
// references lead nowhere known (the instrument's arrays and records are
// not in the program's debug information).
char LetterAt(const std::map<long, std::string>& types, std::string ref, uint32_t offset) {
  for (int depth = 0; depth < 64; ++depth) {
    char* end = nullptr;
    long number = std::strtol(ref.c_str(), &end, 10);
    if (end == ref.c_str()) return 0;
    if (end[0] == '@' && end[1] == 's') return 's';
    std::string def;
    if (*end == '=') {
      def = end + 1;
    } else if (number < 0) {
      return PredefinedTypeLetter(static_cast<int32_t>(number));
    } else {
      auto it = types.find(number);
      if (it == types.end()) return 0;
      def = it->second;
    }
    if (def.rfind("a", 0) == 0) {
      // a<counts>;<element type>;@s<element size>[(<length>)];@s<total>
      size_t s1 = def.find(';');
      size_t s2 = s1 == std::string::npos ? s1 : def.find(';', s1 + 1);
      if (s2 == std::string::npos || def.compare(s2 + 1, 2, "@s") != 0) return 0;
      char* after = nullptr;
      unsigned long element = std::strtoul(def.c_str() + s2 + 3, &after, 10);
      if (element == 0) return 0;
      offset %= static_cast<uint32_t>(element);
      if (*after == '(') return 's';
      ref = def.substr(s1 + 1, s2 - s1 - 1);
    } else if (def.rfind("s", 0) == 0) {
      // s then per field <name>:<type>,<offset>,@s<size>[(<length>)];
      std::istringstream fields(def.substr(1));
      std::string field;
      bool found = false;
      while (!found && std::getline(fields, field, ';')) {
        size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        long type = 0;
        unsigned long at = 0, size = 0;
        int used = 0;
        if (std::sscanf(field.c_str() + colon + 1, "%ld,%lu,@s%lu%n", &type, &at, &size, &used) != 3) return 0;
        if (offset < at || offset - at >= size) continue;
        offset -= static_cast<uint32_t>(at);
        if (field[colon + 1 + static_cast<size_t>(used)] == '(') return 's';
        ref = std::to_string(type);
        found = true;
      }
      if (!found) return 0;
    } else {
      return 0;
    }
  }
  return 0;
}

// A type of the debug information as far as array bounds need it.
struct TypeView {
  char kind = 0;  // 'a' array, 's' record, 'v' any other value
  uint32_t size = 0;
  std::vector<uint32_t> counts;  // array: the element count of each dimension
  std::string element;           // array: the element's type reference
  uint32_t elementSize = 0;
  struct Field { uint32_t off, size; std::string type; };
  std::vector<Field> fields;     // record
};

bool ViewType(const std::map<long, std::string>& types, const std::string& ref, TypeView* out) {
  *out = TypeView{};
  char* end = nullptr;
  long number = std::strtol(ref.c_str(), &end, 10);
  if (end == ref.c_str()) return false;
  std::string def;
  if (end[0] == '@' && end[1] == 's') {
    out->kind = 'v';
    out->size = static_cast<uint32_t>(std::strtoul(end + 2, nullptr, 10));
    return true;
  }
  if (*end == '=') {
    def = end + 1;
  } else if (number < 0) {
    // The instrument's scalar and string types; its arrays and records are
    // not described in the program's debug information.
    if (PredefinedTypeLetter(static_cast<int32_t>(number)) == 0) return false;
    out->kind = 'v';
    return PredefinedTypeSize(static_cast<int32_t>(number), &out->size);
  } else {
    auto it = types.find(number);
    if (it == types.end()) return false;
    def = it->second;
  }
  if (!LastSize(def, &out->size)) return false;
  if (def.rfind("a", 0) == 0) {
    // a<count>{,<count>};<element type>;@s<element size>[(<length>)];@s<total>
    size_t s1 = def.find(';');
    size_t s2 = s1 == std::string::npos ? s1 : def.find(';', s1 + 1);
    if (s2 == std::string::npos || def.compare(s2 + 1, 2, "@s") != 0) return false;
    std::istringstream counts(def.substr(1, s1 - 1));
    std::string c;
    while (std::getline(counts, c, ',')) {
      unsigned long v = std::strtoul(c.c_str(), nullptr, 10);
      if (v == 0 || v > kMaxArea) return false;
      out->counts.push_back(static_cast<uint32_t>(v));
    }
    out->element = def.substr(s1 + 1, s2 - s1 - 1);
    out->elementSize = static_cast<uint32_t>(std::strtoul(def.c_str() + s2 + 3, nullptr, 10));
    out->kind = out->counts.empty() || out->elementSize == 0 ? 0 : 'a';
    return out->kind != 0;
  }
  if (def.rfind("s", 0) == 0) {
    std::istringstream fields(def.substr(1));
    std::string field;
    while (std::getline(fields, field, ';')) {
      size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      long type = 0;
      unsigned long at = 0, size = 0;
      if (std::sscanf(field.c_str() + colon + 1, "%ld,%lu,@s%lu", &type, &at, &size) != 3) return false;
      if (at > kMaxArea || size > kMaxArea) return false;
      out->fields.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(size), std::to_string(type)});
    }
    out->kind = 's';
    return true;
  }
  out->kind = 'v';
  return true;
}

// The instruction that left the value `depth` entries below the top of the
// stack as instruction `k` starts, within the straight code of one
// statement; -1 when a jump, a return or too long a way lies between.
int32_t Producer(const std::vector<Op>& ops, int32_t k, int32_t depth, int64_t* budget) {
  for (int32_t i = k - 1, steps = 0; i >= 0 && steps < 4096 && --*budget >= 0; --i, ++steps) {
    const Op& op = ops[static_cast<size_t>(i)];
    if (op.op == CJmp || op.op == CForBeg || op.op == CForTst || op.op == CCaseJmp || op.op == CRetJmp ||
        op.op == CSetErr || op.op == CResm || op.op == CClrErr)
      return -1;
    const Effect e = EffectOf(op);
    if (depth < e.pushes) return i;
    depth = depth - e.pushes + e.pops;
  }
  return -1;
}

// The subscript groups that make up a run-time offset, in the order of the
// designator: each the CSubscr instructions of one pair of parentheses.
// A constant (the field offset within a by-reference parameter) may end it.
bool OffsetParts(const std::vector<Op>& ops, int32_t j, int guard, std::vector<std::vector<int32_t>>* groups,
                 int64_t* constant, int64_t* budget) {
  if (j < 0 || guard > 64) return false;
  const Op& op = ops[static_cast<size_t>(j)];
  if (op.op == CSubscr) {
    std::vector<int32_t> group{j};
    while (ops[static_cast<size_t>(group.front())].low & 4) {
      int32_t prev = Producer(ops, group.front(), 1, budget);
      if (prev < 0 || ops[static_cast<size_t>(prev)].op != CSubscr || group.size() > 64) return false;
      group.insert(group.begin(), prev);
    }
    groups->push_back(group);
    return true;
  }
  if (op.op == CAdd && op.type == 1) {
    if (*constant != 0) return false;
    return OffsetParts(ops, Producer(ops, j, 1, budget), guard + 1, groups, constant, budget) &&
           OffsetParts(ops, Producer(ops, j, 0, budget), guard + 1, groups, constant, budget);
  }
  if (op.op == CLdImm && op.type == 1 && op.operand >= 0 && *constant == 0) {
    *constant = op.operand;
    return true;
  }
  return false;
}

// Gives the first subscript of every array access the count of the
// array's first dimension: the variable's type from the debug information,
// followed through the fields that the constant part of the address
// selects to each array that a group of subscripts indexes.
void BoundFirstDimensions(Image* image) {
  std::vector<Op>& ops = image->ops;
  int64_t budget = SearchBudget(ops);
  for (size_t k = 0; k < ops.size() && budget > 0; ++k) {
    const Op& op = ops[k];
    const bool access = op.op == CLoad || op.op == CStore || op.op == CLdAddr || op.op == CGetSrc;
    if (!access || !(op.low & 4)) continue;
    const int scope = op.low & 3;
    if (scope == 2) continue;
    int32_t below = 0;
    if (op.op == CStore) below = op.type == 4 ? 2 : 1;
    if (op.moveTarget) below = 1;
    std::vector<std::vector<int32_t>> groups;
    int64_t constant = 0;
    if (!OffsetParts(ops, Producer(ops, static_cast<int32_t>(k), below, &budget), 0, &groups, &constant, &budget))
      continue;
    // The variable the access names.
    auto scopeVars = image->debugVars.end();
    if (scope == 0 && !(op.low & 8)) {
      scopeVars = image->debugVars.find(-1);
    } else if (scope == 1) {
      scopeVars = image->debugVars.upper_bound(op.address);
      if (scopeVars == image->debugVars.begin()) continue;
      --scopeVars;
      if (scopeVars->first < 0) continue;
    }
    if (scopeVars == image->debugVars.end()) continue;
    TypeView t;
    bool found = false;
    const uint32_t at = static_cast<uint32_t>(op.operand);
    for (const DebugVar& v : scopeVars->second) {
      if (--budget < 0) break;
      const bool want = (op.low & 8) ? v.cls == 'R' : scope == 0 ? v.cls == 'G' : (v.cls == 'L' || v.cls == 'V');
      if (!want || !ViewType(image->debugTypes, v.type, &t)) continue;
      if ((op.low & 8) ? at == v.offset : (at >= v.offset && at - v.offset < t.size)) {
        if (!(op.low & 8)) constant += at - v.offset;
        found = true;
        break;
      }
    }
    if (!found) continue;
    // Down through the type, one group of subscripts at a time.
    std::vector<std::pair<int32_t, uint32_t>> bounds;
    bool fits = true;
    for (const std::vector<int32_t>& group : groups) {
      for (int depth = 0; fits && t.kind == 's'; ++depth) {
        const TypeView::Field* in = nullptr;
        for (const TypeView::Field& f : t.fields)
          if (constant >= f.off && constant - f.off < f.size) in = &f;
        if (!in || depth > 64) { fits = false; break; }
        constant -= in->off;
        const std::string type = in->type;
        fits = ViewType(image->debugTypes, type, &t);
      }
      if (!fits || t.kind != 'a' || t.counts.size() != group.size()) { fits = false; break; }
      for (size_t d = 0; d < group.size(); ++d) {
        const int64_t expected = d + 1 < group.size() ? t.counts[d + 1] : t.elementSize;
        if (ops[static_cast<size_t>(group[d])].operand != expected) fits = false;
      }
      if (!fits || constant >= t.elementSize) { fits = false; break; }
      bounds.emplace_back(group.front(), t.counts.front());
      const std::string element = t.element;
      if (!ViewType(image->debugTypes, element, &t)) { fits = false; break; }
    }
    if (!fits) continue;
    for (const auto& b : bounds) ops[static_cast<size_t>(b.first)].count = static_cast<int32_t>(b.second);
  }
}

}  // namespace

// Line records ".stabn   ST_LINENO, addr, line" belong to the file named
// by the last source or include record; an include's end returns to the
// file that included it. Variable records give each variable's size, so
// that an access through a variable stays inside it.
void LoadDebugInfo(const std::string& text, Image* image) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> files;
  std::map<int32_t, SourcePos> lines;
  std::map<int32_t, std::string> names;
  std::map<long, uint32_t> typeSizes;
  std::vector<Extent> globals;
  std::map<int32_t, std::vector<Extent>> locals;  // routine address -> its variables
  int32_t routine = -1;
  std::map<int32_t, std::vector<DebugVar>> vars;
  std::map<long, std::string> types;
  auto fileName = [](const std::string& l) -> std::string {
    size_t a = l.find("\"|");
    if (a == std::string::npos) return "";
    size_t b = l.find('|', a + 2);
    if (b == std::string::npos) return "";
    return l.substr(a + 2, b - a - 2);
  };
  char digest[33];
  for (int k = 0; k < 16; ++k) std::snprintf(digest + 2 * k, 3, "%02x", image->ksa.digest[k]);
  while (std::getline(in, line)) {
    // A record type's quoted text runs over several lines.
    while (std::count(line.begin(), line.end(), '"') % 2 == 1) {
      std::string more;
      if (!std::getline(in, more)) break;
      line += "\n" + more;
    }
    if (line.rfind(".stabn", 0) == 0 && line.find("ST_LINENO") != std::string::npos) {
      long addr = 0, ln = 0;
      size_t c = line.find(',');
      if (c == std::string::npos || std::sscanf(line.c_str() + c + 1, " %ld , %ld", &addr, &ln) != 2) continue;
      if (addr < 0 || addr > INT32_MAX || ln < 0 || ln > INT32_MAX) continue;
      SourcePos p;
      p.file = files.empty() ? "" : files.back();
      p.line = static_cast<int32_t>(ln);
      lines[static_cast<int32_t>(addr)] = p;
      continue;
    }
    if (line.rfind(".stabs", 0) != 0) continue;
    size_t q = line.find('"');
    size_t q2 = q == std::string::npos ? std::string::npos : line.find('"', q + 1);
    if (q2 == std::string::npos) continue;
    std::string body = line.substr(q + 1, q2 - q - 1);
    long first = 0, second = 0;
    size_t c1 = line.find(',', q2);
    size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string::npos || std::sscanf(line.c_str() + c2 + 1, " %ld , %ld", &first, &second) != 2)
      continue;
    std::string kind = line.substr(c1 + 1, c2 - c1 - 1);
    size_t colon = body.find(':');
    if (kind.find("ST_SFILE") != std::string::npos) {
      files.assign(1, fileName(line));
    } else if (kind.find("ST_BINCL") != std::string::npos) {
      files.push_back(fileName(line));
    } else if (kind.find("ST_EINCL") != std::string::npos) {
      if (files.size() > 1) files.pop_back();
    } else if (kind.find("ST_PROG") != std::string::npos) {
      if (colon == std::string::npos || body.compare(colon + 1, 1, "P") != 0 ||
          body.compare(colon + 2, 32, digest) != 0)
        return;  // debug information of another compile
    } else if (kind.find("ST_FUNC") != std::string::npos) {
      if (colon == std::string::npos || second < 0 || second > INT32_MAX) continue;
      routine = static_cast<int32_t>(second);
      names[routine] = body.substr(0, colon);
    } else if (colon != std::string::npos && second >= 0 && second <= static_cast<long>(kMaxArea)) {
      std::string tail = body.substr(colon + 1);
      char cls = 0;
      if (kind.find("ST_PSYM") != std::string::npos)
        cls = tail.rfind("r=", 0) == 0 ? 'R' : tail.rfind("v=", 0) == 0 ? 'V' : 0;
      else if (kind.find("ST_FRET") != std::string::npos)
        cls = tail.rfind("R=", 0) == 0 ? 'L' : 0;
      else if (tail.rfind("v=", 0) == 0)
        cls = kind.find("ST_GSYM") != std::string::npos ? 'G' : 'L';
      if (cls != 0 && (cls == 'G' || routine >= 0))
        vars[cls == 'G' ? -1 : routine].push_back(DebugVar{cls, static_cast<uint32_t>(second), tail.substr(2)});
      // Type records, and the anonymous types that a variable defines
      // where it is declared.
      size_t from = tail.rfind("t", 0) == 0 ? 1 : cls != 0 ? 2 : std::string::npos;
      if (from != std::string::npos) {
        char* end = nullptr;
        long number = std::strtol(tail.c_str() + from, &end, 10);
        if (end != tail.c_str() + from && *end == '=') types[number] = end + 1;
      }
      uint32_t size = 0;
      if (tail.rfind("t", 0) == 0) {
        TypeSize(tail.substr(1), &typeSizes, &size);
      } else if (tail.rfind("v=", 0) == 0 || tail.rfind("R=", 0) == 0) {
        if (!TypeSize(tail.substr(2), &typeSizes, &size)) continue;
        Extent e{static_cast<uint32_t>(second), size + (size & 1)};
        bool global = kind.find("ST_GSYM") != std::string::npos && body.find("  ") != 0 && routine < 0;
        if (kind.find("ST_GSYM") != std::string::npos && routine < 0) global = true;
        if (global) globals.push_back(e);
        else if (routine >= 0) locals[routine].push_back(e);
      }
    }
  }
  image->lines = std::move(lines);
  image->routineNames = std::move(names);
  image->debugVars = std::move(vars);
  image->debugTypes = std::move(types);
  auto find = [](const std::vector<Extent>& list, uint32_t at, uint32_t* limit) {
    for (const Extent& e : list)
      if (at >= e.off && at - e.off < e.size) {
        *limit = e.off + e.size;
        return true;
      }
    return false;
  };
  for (Op& op : image->ops) {
    bool access = op.op == CLoad || op.op == CStore || op.op == CLdAddr || op.op == CGetSrc ||
                  op.op == CStrIni || op.op == CStAIni;
    if (!access || (op.low & 8)) continue;
    uint32_t at = static_cast<uint32_t>(op.operand);
    int scope = (op.op == CStrIni || op.op == CStAIni) ? 1 : (op.low & 3);
    if (scope == 0) {
      find(globals, at, &op.limit);
    } else if (scope == 1) {
      auto it = locals.upper_bound(op.address);
      if (it == locals.begin()) continue;
      --it;
      find(it->second, at, &op.limit);
    }
  }
  BoundFirstDimensions(image);
}

bool LoadApplication(const std::string& ksaPath, Image* image, std::string* error,
                     std::string* warning) {
  std::string bytes, why;
  if (ksfile::ReadRegularFile(ksaPath, kMaxApplicationBytes, &bytes, &why) != ksfile::ReadResult::Ok)
    return Fail(error, "cannot read \"" + ksaPath + "\": " + why);
  if (!LoadImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, error)) return false;
  std::string base = ksaPath;
  size_t dot = base.find_last_of('.');
  size_t slash = base.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  auto warn = [&](const std::string& text) {
    if (warning) *warning += (warning->empty() ? "" : "; ") + text;
  };
  std::string lng;
  switch (ksfile::ReadRegularFile(base + ".lng", kMaxLngBytes, &lng, &why)) {
    case ksfile::ReadResult::Ok:
      if (!LoadTokens(reinterpret_cast<const uint8_t*>(lng.data()), lng.size(), image, &why))
        return Fail(error, base + ".lng: " + why);
      break;
    case ksfile::ReadResult::Missing:
      warn("no token database \"" + base + ".lng\": token texts are empty");
      break;
    default:
      return Fail(error, "cannot read \"" + base + ".lng\": " + why);
  }
  // The debug information only adds source positions: without it the
  // application still runs.
  std::string ksd;
  switch (ksfile::ReadRegularFile(base + ".ksd", kMaxKsdBytes, &ksd, &why)) {
    case ksfile::ReadResult::Ok:
      LoadDebugInfo(ksd, image);
      break;
    case ksfile::ReadResult::Missing:
      break;
    default:
      warn("debug information \"" + base + ".ksd\" not read: it " + why);
  }
  return true;
}

char Image::TypeLetterAt(char cls, int32_t routine, uint32_t base, uint32_t offset) const {
  auto scope = debugVars.find(cls == 'G' ? -1 : routine);
  if (scope == debugVars.end()) return 0;
  for (const DebugVar& v : scope->second)
    if (v.cls == cls && v.offset == base) return LetterAt(debugTypes, v.type, offset);
  return 0;
}

}  // namespace ksi
