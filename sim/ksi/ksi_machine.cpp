/*
 * Runs a compiled image's ops on a value stack and two byte areas: a global one and a local one
 * that holds call frames and the parameter blocks being built. Start sets up a routine's first
 * frame; Step and Run fetch an op, move pc_ past it and hand it to Execute. CAlloc reserves a
 * parameter block that CCall/CCallFct turn into a frame, and CRetJmp ends the frame through
 * FrameDone. Every fault reaches Raise, which unwinds to the nearest frame whose handler or
 * resume-next mode can take it, or else stops in the Error state. System calls pass their top
 * stack entries to the Instrument, which may make the op wait and run again.
 */
#include "ksi/ksi_machine.h"

#include "ksi/ksi_instrument.h"
#include "ksi_text.h"
#include "ksclib/kscisa.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ksi {

namespace {

// One more slot than this is allocated as the spare that Push uses on overflow.
constexpr uint32_t kStackEntries = 4096;      // evaluation stack
// 8 MiB of local bytes across all frames and parameter blocks; CAlloc checks it.
constexpr uint32_t kLocalLimit = 8u << 20;    // local memory of all frames
// CCall/CCallFct fault with a stack overflow at this depth.
constexpr size_t kFrameLimit = 20000;         // nested calls
// The first 4 bytes hold the area in bit 31 and the offset in the low 31 bits; the next 4 hold the
// end of the range the reference may touch.
constexpr uint32_t kRefBytes = 8;             // a by-reference parameter's slot
// The global area is at least 8 bytes, so these 4 bytes always exist.
constexpr uint32_t kErrOffset = 4;            // the predefined "Err"

// Bits 0-1 of op.low choose the scope: 0 global, 1 the current frame, 2 the newest parameter
// block. Bit 2 pops a run-time offset and bit 3 follows a by-reference slot.
enum : uint8_t { kScopeMask = 3, kIndexedBit = 4, kIndirectBit = 8 };
enum : uint8_t { kTypeInt = 1, kTypeDouble = 2, kTypeLogical = 3, kTypeString = 4, kTypeAddr = 5 };

// The result is -1, 0 or 1. Strings compare by strcmp, so they end at the first NUL; every type
// except Double and String compares as Integer.
int Compare(const Value& a, const Value& b, uint8_t type) {
  switch (type) {
    case kTypeDouble: {
      double x = a.AsDouble(), y = b.AsDouble();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    case kTypeString: {
      int c = std::strcmp(a.Text().c_str(), b.Text().c_str());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
      int32_t x = a.AsInt(), y = b.AsInt();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
  }
}

// A NaN makes two Doubles unordered; the comparison ops then give false, except for not-equal,
// which gives true.
bool Unordered(const Value& a, const Value& b, uint8_t type) {
  return type == kTypeDouble && (std::isnan(a.AsDouble()) || std::isnan(b.AsDouble()));
}

}  // namespace

Machine::Machine(const Image& image, Instrument* instrument)
    : image_(image), instrument_(instrument) {
  // At least 8 bytes, so Err at offset 4 fits even when the image declares fewer globals.
  global_.assign(std::max<uint32_t>(image.ksa.G, 8), 0);
  stack_.resize(kStackEntries + 1);
  Specialise();
}

// Caches the top frame's base, size and stack floor; it must run after every change to frames_.
void Machine::Sync() {
  if (frames_.empty()) {
    frameBase_ = frameSize_ = floor_ = 0;
    return;
  }
  const Frame& f = frames_.back();
  frameBase_ = f.base;
  frameSize_ = f.size;
  floor_ = f.stackBase;
}

// False when the routine has no entry. Otherwise all earlier state is dropped, and the first
// frame's return op of -1 lets FrameDone end the run with Finished.
bool Machine::Start(int number) {
  int32_t entry = image_.RoutineEntry(number);
  if (entry < 0) return false;
  uint32_t size = image_.ksa.table[number].frameSize;
  frames_.clear();
  handlers_.clear();
  pending_.clear();
  sp_ = 0;
  local_.assign(size, 0);
  local_.reserve(64 * 1024);
  pending_.reserve(64);
  frames_.reserve(64);
  localTop_ = size;
  Frame f{};
  f.base = 0;
  f.size = size;
  f.entryOp = entry;
  f.returnOp = -1;
  f.stackBase = 0;
  f.pendingDepth = 0;
  f.function = false;
  frames_.push_back(std::move(f));
  Sync();
  pc_ = entry;
  errorCode_ = 0;
  errorAddress_ = -1;
  state_ = State::Ready;
  return true;
}

// -1 when pc_ is outside the code, as after Finished sets it to -1.
int32_t Machine::CurrentAddress() const {
  if (pc_ < 0 || pc_ >= static_cast<int32_t>(image_.ops.size())) return -1;
  return image_.ops[pc_].address;
}

std::vector<FrameInfo> Machine::Frames() const {
  std::vector<FrameInfo> out;
  for (size_t k = 0; k < frames_.size(); ++k) {
    const Frame& f = frames_[k];
    FrameInfo i;
    i.entry = image_.ops[f.entryOp].address;
    i.returnTo = f.returnOp >= 0 && f.returnOp < static_cast<int32_t>(image_.ops.size())
                     ? image_.ops[f.returnOp].address : -1;
    i.base = f.base;
    i.size = f.size;
    i.function = f.function;
    // handlers_[k] is only read for a frame marked handled, which HandlerOf sizes it for.
    const int32_t handlerOp = f.handled ? handlers_[k].handlerOp : -1;
    i.handler = handlerOp >= 0 ? image_.ops[handlerOp].address : -1;
    out.push_back(i);
  }
  return out;
}

// The target must lie at or after the current routine's entry. Each CRetJmp passed on the way must
// not be followed by an op that a call targets or the routine table lists, since that op starts
// another routine. A Halted or StepLimit machine becomes Ready again; Error and Finished stay.
bool Machine::SetNextAddress(int32_t address) {
  if (frames_.empty()) return false;
  int32_t k = image_.IndexOf(address);
  if (k < 0) return false;
  // Stay inside the current routine: between its entry and the next
  // routine's first instruction, which no other routine lies between.
  int32_t entry = frames_.back().entryOp;
  if (k < entry) return false;
  for (int32_t j = entry; j < k; ++j)
    if (image_.ops[j].op == CRetJmp && j + 1 < static_cast<int32_t>(image_.ops.size())) {
      // Code after a return belongs to the same routine only while no
      // routine starts there; the routine table and call targets tell.
      bool starts = false;
      for (const Op& o : image_.ops)
        if ((o.op == CCall || o.op == CCallFct) && o.target == j + 1) { starts = true; break; }
      for (int r = 0; r < kGlobalRoutineCount && !starts; ++r)
        if (image_.RoutineEntry(r) == j + 1) starts = true;
      if (starts) return false;
    }
  pc_ = k;
  if (state_ == State::Halted || state_ == State::StepLimit) state_ = State::Ready;
  return true;
}

int32_t Machine::Err() const {
  int32_t v;
  std::memcpy(&v, &global_[kErrOffset], 4);
  return v;
}

// ---- memory

uint8_t* Machine::Place(const Addr& a, uint32_t size) {
  // Null when the range ends past the area, starts past its end, or has fewer than `size` bytes
  // left. For example, off 10, end 12 and size 4 gives null. The subtraction avoids any overflow.
  std::vector<uint8_t>& area = a.area == kGlobalArea ? global_ : local_;
  if (a.end > area.size() || a.off > a.end || size > a.end - a.off) return nullptr;
  return area.data() + a.off;
}
const uint8_t* Machine::Place(const Addr& a, uint32_t size) const {
  const std::vector<uint8_t>& area = a.area == kGlobalArea ? global_ : local_;
  if (a.end > area.size() || a.off > a.end || size > a.end - a.off) return nullptr;
  return area.data() + a.off;
}

bool Machine::ReadInt(const Addr& a, int32_t* v) {
  const uint8_t* p = Place(a, 4);
  if (!p) return false;
  std::memcpy(v, p, 4);
  return true;
}
bool Machine::WriteInt(const Addr& a, int32_t v) {
  uint8_t* p = Place(a, 4);
  if (!p) return false;
  std::memcpy(p, &v, 4);
  return true;
}
bool Machine::ReadDouble(const Addr& a, double* v) {
  const uint8_t* p = Place(a, 8);
  if (!p) return false;
  std::memcpy(v, p, 8);
  return true;
}
bool Machine::WriteDouble(const Addr& a, double v) {
  uint8_t* p = Place(a, 8);
  if (!p) return false;
  std::memcpy(p, &v, 8);
  return true;
}
bool Machine::ReadLogical(const Addr& a, bool* v) {
  // Logicals are 2-byte integers; any non-zero value reads as true, and writes store 1 or 0.
  const uint8_t* p = Place(a, 2);
  if (!p) return false;
  int16_t x;
  std::memcpy(&x, p, 2);
  *v = x != 0;
  return true;
}
bool Machine::WriteLogical(const Addr& a, bool v) {
  uint8_t* p = Place(a, 2);
  if (!p) return false;
  int16_t x = v ? 1 : 0;
  std::memcpy(p, &x, 2);
  return true;
}
bool Machine::ReadString(const Addr& a, std::string* v) {
  const uint8_t* p = Place(a, 1);
  if (!p) return false;
  // The text ends at the first NUL in the range, or takes the whole range when there is none.
  const uint8_t* z = static_cast<const uint8_t*>(std::memchr(p, 0, a.end - a.off));
  v->assign(reinterpret_cast<const char*>(p), z ? static_cast<size_t>(z - p) : a.end - a.off);
  return true;
}
// A string is stored with its terminator in the room of its maximum
// length; the open string type (maximum 0) takes what its place holds.
bool Machine::WriteString(const Addr& a, const std::string& v, int32_t maxLen) {
  // Refusing an empty range keeps `room - 1` from wrapping.
  if (a.off >= a.end) return false;
  uint32_t room = a.end - a.off;
  // maxLen 10 needs 11 bytes; with the open type, a 20-byte room allows 19 characters. Longer text
  // is cut to the limit.
  uint32_t limit = maxLen > 0 ? static_cast<uint32_t>(maxLen) : room - 1;
  uint8_t* p = Place(a, limit + 1);
  if (!p) return false;
  size_t n = std::min<size_t>(v.size(), limit);
  std::memcpy(p, v.data(), n);
  p[n] = 0;
  return true;
}

// The place of `size` bytes named by a storage class, or null.
const uint8_t* Machine::DebugPlace(StorageClass cls, int frame, uint32_t offset, uint32_t size,
                                   uint32_t inner) const {
  Addr a;
  // Predefined offsets count from Err's place in the globals. Frame 0 is the innermost frame, and
  // a RefParam's slot is followed to what it refers to before `inner` is added.
  if (cls == StorageClass::Global || cls == StorageClass::Predefined) {
    uint64_t at = uint64_t(offset) + inner + (cls == StorageClass::Predefined ? kErrOffset : 0);
    if (at > global_.size()) return nullptr;
    a = Addr{kGlobalArea, static_cast<uint32_t>(at), static_cast<uint32_t>(global_.size())};
  } else {
    if (frame < 0 || frame >= static_cast<int>(frames_.size())) return nullptr;
    const Frame& f = frames_[frames_.size() - 1 - frame];
    if (offset > f.size) return nullptr;
    a = Addr{kLocalArea, f.base + offset, f.base + f.size};
    if (cls == StorageClass::RefParam) {
      const uint8_t* slot = Place(a, kRefBytes);
      if (!slot) return nullptr;
      uint32_t loc, end;
      std::memcpy(&loc, slot, 4);
      std::memcpy(&end, slot + 4, 4);
      a = Addr{static_cast<uint8_t>(loc >> 31), loc & 0x7FFFFFFFu, end};
    }
    // Summed in 64 bits, so a large `inner` cannot wrap past the end check.
    uint64_t at = uint64_t(a.off) + inner;
    if (at > a.end) return nullptr;
    a.off = static_cast<uint32_t>(at);
  }
  return Place(a, size);
}

bool Machine::ReadMemory(StorageClass cls, int frame, uint32_t offset, uint32_t size, void* out,
                         uint32_t inner) const {
  const uint8_t* p = DebugPlace(cls, frame, offset, size, inner);
  if (!p) return false;
  std::memcpy(out, p, size);
  return true;
}

bool Machine::WriteMemory(StorageClass cls, int frame, uint32_t offset, uint32_t size, const void* in,
                          uint32_t inner) {
  uint8_t* p = const_cast<uint8_t*>(DebugPlace(cls, frame, offset, size, inner));
  if (!p) return false;
  std::memcpy(p, in, size);
  return true;
}

// ---- stack

Value& Machine::Push() {
  // The slot past the last is a spare, so an overflowing push has a place
  // to go until the fault is raised after the instruction.
  if (sp_ >= kStackEntries) {
    // Step and Run see this flag after the op and raise BAS_STACK_OVERFLOW.
    faulted_ = true;
    return stack_[kStackEntries];
  }
  return stack_[sp_++];
}

bool Machine::Need(uint32_t n) {
  // The floor is the current frame's stack base, so a routine can never pop entries that belong to
  // its caller.
  uint32_t floor = frames_.empty() ? 0 : frames_.back().stackBase;
  return sp_ >= floor + n;
}

bool Machine::Pop(Value* v) {
  if (!Need(1)) return false;
  Value& top = stack_[--sp_];
  // Only a text moves; a number is copied, so that no slot loses the room
  // its text had.
  if (top.tag == Tag::String) {
    std::swap(*v, top);
  } else {
    v->tag = top.tag;
    v->i = top.i;
    v->d = top.d;
    v->a = top.a;
  }
  return true;
}

bool Machine::PopInt(int32_t* v) {
  if (!Need(1)) return false;
  *v = stack_[--sp_].AsInt();
  return true;
}

// ---- errors

void Machine::Fault(int32_t code, uint32_t pops, bool pushes) {
  // The stack is cut back to the frame's floor. With `pushes`, a 0 stands in for the result the
  // failed op owed, before the error is raised.
  uint32_t floor = frames_.empty() ? 0 : frames_.back().stackBase;
  (void)pops;
  if (sp_ < floor) sp_ = floor;
  if (pushes) {
    Value& v = Push();
    v.tag = Tag::Int;
    v.i = 0;
    v.s.clear();
  }
  Raise(code);
}

// Err is set first. Frames are searched from the innermost out; a frame qualifies when it is in
// resume-next mode, or when it has a handler that is not already running. With none, the machine
// stops in Error with the code and the faulting op's address.
void Machine::Raise(int32_t code) {
  faulted_ = false;
  std::memcpy(&global_[kErrOffset], &code, 4);
  int32_t faultAddress = faultPc_ >= 0 && faultPc_ < static_cast<int32_t>(image_.ops.size())
                             ? image_.ops[faultPc_].address : -1;
  // `k-- > 0` visits k = size-1 down to 0 without wrapping the unsigned index.
  for (size_t k = frames_.size(); k-- > 0;) {
    if (!frames_[k].handled) continue;
    const Frame& f = frames_[k];
    Handler& h = handlers_[k];
    bool top = k + 1 == frames_.size();
    if (!h.resumeNext && (h.handlerOp < 0 || h.inHandler)) continue;
    // Where this routine goes on: after the faulting instruction, or after
    // the call that led to it; a function call that failed yields 0.
    int32_t resumeOp = top ? pc_ : frames_[k + 1].returnOp;
    bool neutral = !top && frames_[k + 1].function;
    uint32_t resumeSp = top ? sp_ : frames_[k + 1].stackBase;
    size_t resumePending = top ? pending_.size() : frames_[k + 1].pendingDepth;
    uint32_t resumeLocal = top ? localTop_ : frames_[k + 1].base;
    const int32_t count = static_cast<int32_t>(image_.ops.size());
    // For an outer frame the failing op is its call, the op just before the return op.
    const int32_t faultOp = top ? faultPc_ : frames_[k + 1].returnOp - 1;
    // A fault outside the code (a jump or a fall past its end) has no
    // statement to go on after.
    if (h.resumeNext && top && (faultOp < 0 || faultOp >= count)) continue;
    // Inner frames are dropped here; their locals are released when localTop_ is reset below.
    frames_.resize(k + 1);
    Sync();
    if (h.resumeNext) {
      // The statement that faulted (or whose call did) has no effect: on
      // with the next one, the stack back to what the statements around
      // it keep there.
      const bool known = faultOp >= 0 && static_cast<size_t>(faultOp) < image_.resumeAt.size() &&
                         static_cast<size_t>(faultOp) < image_.resumeDepth.size();
      const int32_t next = known ? image_.resumeAt[static_cast<size_t>(faultOp)] : -1;
      // The image's tables give the next statement and the stack depth there. They are used only
      // when that depth does not exceed what is live, so the stack is only ever cut back.
      if (next >= 0 && f.stackBase + static_cast<uint32_t>(image_.resumeDepth[static_cast<size_t>(faultOp)]) <= resumeSp) {
        sp_ = f.stackBase + static_cast<uint32_t>(image_.resumeDepth[static_cast<size_t>(faultOp)]);
        pending_.resize(f.pendingDepth);
        localTop_ = f.base + f.size;
        pc_ = next;
        return;
      }
      // Code of a shape the compiler does not write: on after the instruction.
      sp_ = resumeSp;
      pending_.resize(resumePending);
      localTop_ = resumeLocal;
      if (neutral) {
        Value& v = Push();
        v.tag = Tag::Int;
        v.i = 0;
      }
      pc_ = resumeOp;
      return;
    }
    // The frame's live stack entries are kept for CResm, with a 0 added when the failed call owed
    // a function result.
    h.savedStack = std::make_unique<std::vector<Value>>(stack_.begin() + f.stackBase,
                                                        stack_.begin() + resumeSp);
    if (neutral) {
      Value v;
      v.tag = Tag::Int;
      h.savedStack->push_back(v);
    }
    h.resumeOp = resumeOp;
    h.inHandler = true;
    sp_ = f.stackBase;
    pending_.resize(f.pendingDepth);
    localTop_ = f.base + f.size;
    pc_ = h.handlerOp;
    return;
  }
  errorCode_ = code;
  errorAddress_ = faultAddress;
  state_ = State::Error;
}

// ---- execution

State Machine::Step() {
  // A machine paused by a halt, step limit or key wait becomes Ready again; Error and Finished
  // stay.
  if (state_ == State::Halted || state_ == State::StepLimit || state_ == State::KeyWait)
    state_ = State::Ready;
  if (state_ != State::Ready) return state_;
  if (pc_ < 0 || pc_ >= static_cast<int32_t>(image_.ops.size())) {
    faultPc_ = pc_;
    Raise(BAS_ILL_OPCODE);
    return state_;
  }
  const Op& op = image_.ops[pc_];
  if (onTrace) onTrace(op);
  // Remembered before pc_ advances, so Raise reports this op and SysCall can run it again.
  faultPc_ = pc_;
  ++pc_;
  Execute(op);
  if (faulted_) Fault(BAS_STACK_OVERFLOW, 0, false);
  return state_;
}

State Machine::Run(uint64_t maxSteps) {
  if (state_ == State::Halted || state_ == State::StepLimit || state_ == State::KeyWait)
    state_ = State::Ready;
  // Without breakpoints or a trace, a specialised loop runs; a maxSteps of 0 means no limit.
  if (halts_.empty() && !onTrace) return maxSteps ? RunFast<true>(maxSteps) : RunFast<false>(0);
  uint64_t n = 0;
  bool first = true;
  const int32_t count = static_cast<int32_t>(image_.ops.size());
  while (state_ == State::Ready) {
    // Without a step limit, an external stop flag ends the run instead.
    if ((maxSteps && n >= maxSteps) || (!maxSteps && stopFlag && *stopFlag)) {
      state_ = State::StepLimit;
      break;
    }
    if (pc_ < 0 || pc_ >= count) {
      faultPc_ = pc_;
      Raise(BAS_ILL_OPCODE);
      continue;
    }
    const Op& op = image_.ops[pc_];
    // The op the run starts on is never a breakpoint, so continuing from a halt moves on.
    if (!halts_.empty() && !first && halts_.count(op.address)) {
      state_ = State::Halted;
      break;
    }
    first = false;
    if (onTrace) onTrace(op);
    faultPc_ = pc_;
    ++pc_;
      ++n;
    Execute(op);
    if (faulted_) Fault(BAS_STACK_OVERFLOW, 0, false);
  }
  return state_;
}

// The address a variable access names: global, local or the parameter
// area of the call being prepared, through a by-reference slot when the
// access is indirect, plus the run-time offset when it is indexed.
bool Machine::VarAddr(const Op& op, bool indexed, Addr* out) {
  int32_t offset = 0;
  // The index is popped before anything else, so it must be the top entry.
  if (indexed && !PopInt(&offset)) return false;
  uint32_t operand = static_cast<uint32_t>(op.operand);
  Addr a;
  switch (op.low & kScopeMask) {
    case 0:
      a = Addr{kGlobalArea, operand, static_cast<uint32_t>(global_.size())};
      // A non-zero op.limit narrows the accessible range to end below the area's end.
      if (op.limit && op.limit < a.end) a.end = op.limit;
      break;
    case 1: {
      const Frame& f = frames_.back();
      // An operand equal to the size is allowed and gives an empty range; Place then refuses any
      // access.
      if (operand > f.size) return false;
      a = Addr{kLocalArea, f.base + operand, f.base + (op.limit && op.limit < f.size ? op.limit : f.size)};
      break;
    }
    case 2: {
      if (pending_.empty()) return false;
      const Pending& p = pending_.back();
      if (operand > p.size) return false;
      a = Addr{kLocalArea, p.base + operand, p.base + p.size};
      break;
    }
    default:
      return false;
  }
  if (op.low & kIndirectBit) {
    const uint8_t* slot = Place(a, kRefBytes);
    if (!slot) return false;
    uint32_t loc, end;
    std::memcpy(&loc, slot, 4);
    std::memcpy(&end, slot + 4, 4);
    a = Addr{static_cast<uint8_t>(loc >> 31), loc & 0x7FFFFFFFu, end};
    const size_t areaSize = a.area == kGlobalArea ? global_.size() : local_.size();
    // A reference slot is trusted only when its range still lies inside its area.
    if (a.end > areaSize || a.off > a.end) return false;
  }
  if (indexed) {
    // For example, a range of offsets 100 to 108 accepts a run-time offset 0 to 8 and no more.
    if (offset < 0 || static_cast<uint64_t>(a.off) + static_cast<uint32_t>(offset) > a.end) return false;
    a.off += static_cast<uint32_t>(offset);
  }
  *out = a;
  return true;
}

void Machine::FrameStack::Grow(size_t need) {
  // Capacity grows to at least the need, at least double the old capacity, and at least 64.
  const size_t cap = std::max<size_t>({need, 2 * cap_, 64});
  std::unique_ptr<Frame[]> grown(new Frame[cap]);
  std::copy(data_.get(), data_.get() + n_, grown.get());
  data_ = std::move(grown);
  cap_ = cap;
}

Machine::Handler& Machine::HandlerOf(size_t depth) {
  Frame& f = frames_[depth];
  if (handlers_.size() <= depth) handlers_.resize(depth + 1);
  // A frame's handler entry is valid only once `handled` is set; a new frame at the same depth
  // starts unset, so an old handler there is reset.
  if (!f.handled) {
    handlers_[depth] = Handler{};
    f.handled = true;
  }
  return handlers_[depth];
}

// Releases the frame's locals, drops any parameter blocks made inside it and returns to the
// caller; with no frame left the run is Finished.
void Machine::FrameDone() {
  Frame& f = frames_.back();
  localTop_ = f.base;
  pending_.resize(f.pendingDepth);
  pc_ = f.returnOp;
  frames_.pop_back();
  Sync();
  if (frames_.empty()) {
    state_ = State::Finished;
    pc_ = -1;
  }
}

void Machine::Execute(const Op& op) {
  switch (op.op) {
    case CJmp: {
      // A low value of 2 jumps always. Otherwise 1 jumps on a true condition and 0 on a false one;
      // for example, low 0 with a condition of 0 jumps.
      if ((op.low & 3) == 2) {
        pc_ = op.target;
        return;
      }
      int32_t c;
      if (!PopInt(&c)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      if ((c != 0) == ((op.low & 3) == 1)) pc_ = op.target;
      return;
    }
    case CForBeg:
    case CForTst: {
      // The loop keeps limit, step and the counter's address on the stack.
      if (!Need(3)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      const Value& limit = stack_[sp_ - 3];
      const Value& step = stack_[sp_ - 2];
      const Value& where = stack_[sp_ - 1];
      if (where.tag != Tag::Addr) return Fault(BAS_ILL_OPCODE, 0, false);
      int32_t counter;
      if (!ReadInt(where.a, &counter)) return Fault(BAS_KSD_IVADDR_ERR, 0, false);
      int64_t next = counter;
      // The counter is stored wrapped, but the loop continues only while the 64-bit sum is still
      // an int32. For example, INT32_MAX with step 1 ends the loop instead of wrapping to
      // INT32_MIN.
      if (op.op == CForTst) {
        next += step.AsInt();
        WriteInt(where.a, static_cast<int32_t>(static_cast<uint32_t>(next)));
      }
      bool past = step.AsInt() >= 0 ? next > limit.AsInt() : next < limit.AsInt();
      if (op.op == CForBeg) {
        // CForBeg skips the body when the start value is already past the limit.
        if (past) pc_ = op.target;
      } else if (!past && next >= INT32_MIN && next <= INT32_MAX) {
        pc_ = op.target;
      }
      return;
    }
    case CCaseJmp: {
      Value v;
      // Only the case value is popped; the selector stays for the next case's test. Low 1 jumps on
      // equal and 0 on unequal.
      if (!Need(2) || !Pop(&v)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      const Value& sel = stack_[sp_ - 1];
      bool equal = !Unordered(sel, v, op.type) && Compare(sel, v, op.type) == 0;
      if (equal == ((op.low & 3) == 1)) pc_ = op.target;
      return;
    }
    case CPop: {
      if (op.skip) return;  // the return right after it clears the stack
      uint32_t n = static_cast<uint32_t>(op.operand);
      if (!Need(n)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      sp_ -= n;
      return;
    }
    case CAlloc: {
      uint64_t size = static_cast<uint64_t>(op.operand);
      // Blocks under 18 bytes or past kLocalLimit fault. local_ only grows, and each new block is
      // zeroed.
      if (size < 18 || localTop_ + size > kLocalLimit) return Fault(BAS_STACK_OVERFLOW, 0, false);
      Pending p{localTop_, static_cast<uint32_t>(size)};
      localTop_ += p.size;
      if (local_.size() < localTop_) local_.resize(localTop_);
      std::memset(local_.data() + p.base, 0, p.size);
      pending_.push_back(p);
      return;
    }
    case CStrIni: {
      Op access = op;
      access.low = 1;
      Addr a;
      // A local string becomes empty; maxLen 1 requires 2 bytes at the place.
      if (!VarAddr(access, false, &a) || !WriteString(a, "", 1)) return Fault(BAS_KSD_IVADDR_ERR, 0, false);
      return;
    }
    case CStAIni: {
      int32_t count, size;
      // The count is on top and the element size below it. Only the first byte of each element is
      // set to 0, so each string in the array becomes empty.
      if (!PopInt(&count) || !PopInt(&size)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      Op access = op;
      access.low = 1;
      Addr a;
      if (!VarAddr(access, false, &a) || count < 0 || size < 1 ||
          !Place(a, static_cast<uint32_t>(static_cast<uint64_t>(count) * size > UINT32_MAX
                                              ? UINT32_MAX : static_cast<uint64_t>(count) * size)))
        return Fault(BAS_KSD_IVADDR_ERR, 0, false);
      for (int32_t k = 0; k < count; ++k) local_[a.off + static_cast<uint32_t>(k) * size] = 0;
      return;
    }
    case CCall:
    case CCallFct: {
      // A call needs a parameter block from CAlloc. A failed function call leaves a 0 as its
      // result.
      if (pending_.empty()) return Fault(BAS_ILL_OPCODE, 0, op.op == CCallFct);
      if (frames_.size() >= kFrameLimit) return Fault(BAS_STACK_OVERFLOW, 0, op.op == CCallFct);
      Pending p = pending_.back();
      pending_.pop_back();
      Frame f{};
      f.base = p.base;
      f.size = p.size;
      f.entryOp = op.target;
      f.returnOp = pc_;
      // The callee's stack floor is the caller's current top, so the callee cannot pop the
      // caller's entries.
      f.stackBase = sp_;
      f.pendingDepth = pending_.size();
      f.function = op.op == CCallFct;
      frames_.push_back(std::move(f));
      Sync();
      pc_ = op.target;
      return;
    }
    case CRetJmp: {
      Frame& f = frames_.back();
      if (f.function) {
        if (sp_ <= f.stackBase) {
          // A function must leave its result; treat the lack as underflow.
          sp_ = f.stackBase;
          Value& v = Push();
          v.tag = Tag::Int;
          v.i = 0;
          FrameDone();
          // The caller's call is what failed.
          faultPc_ = pc_ > 0 ? pc_ - 1 : -1;
          return Raise(BAS_STACK_UNDERFLOW);
        }
        // The result moves down to the frame's stack base. For example, with base 5 and sp 8,
        // entry 7 goes to 5 and sp becomes 6.
        if (sp_ - 1 != f.stackBase) {
          Value& to = stack_[f.stackBase];
          Value& from = stack_[sp_ - 1];
          if (from.tag == Tag::String) {
            std::swap(to, from);
          } else {
            to.tag = from.tag;
            to.i = from.i;
            to.d = from.d;
            to.a = from.a;
          }
        }
        sp_ = f.stackBase + 1;
      } else {
        sp_ = f.stackBase;
      }
      FrameDone();
      return;
    }
    case CSubscr: {
      int32_t index;
      if (!PopInt(&index)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
      int64_t offset;
      // Indices count from 1 and must not exceed op.count when it is positive. With element size
      // 8, index 3 gives offset 16; with a previous value of 2 below it, the offset is (2+3-1)*8 =
      // 32.
      if (op.low & kIndexedBit) {
        Value prev;
        if (!Pop(&prev)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
        if (index < 1 || (op.count > 0 && index > op.count)) return Fault(BAS_KSD_IVADDR_ERR, 0, true);
        offset = (static_cast<int64_t>(prev.AsInt()) + index - 1) * op.operand;
      } else {
        if (index < 1 || (op.count > 0 && index > op.count)) return Fault(BAS_KSD_IVADDR_ERR, 0, true);
        offset = (static_cast<int64_t>(index) - 1) * op.operand;
      }
      if (offset < 0 || offset > INT32_MAX) return Fault(BAS_KSD_IVADDR_ERR, 0, true);
      Value& v = Push();
      v.tag = Tag::Int;
      v.i = static_cast<int32_t>(offset);
      return;
    }
    case CLdImm: {
      Value& v = Push();
      switch (op.type) {
        case kTypeInt: v.tag = Tag::Int; v.i = static_cast<int32_t>(op.operand); break;
        case kTypeDouble: v.tag = Tag::Double; v.d = op.real; break;
        case kTypeLogical: v.tag = Tag::Logical; v.i = (op.operand & 0xFF) != 0; break;
        case kTypeString: v.tag = Tag::String; v.s = image_.constants[op.str]; break;
        default: v.tag = Tag::Int; v.i = static_cast<int32_t>(op.operand); break;
      }
      return;
    }
    case CLdAddr:
    case CGetSrc: {
      Addr a;
      // The source is popped, VarAddr pops the index beneath it, the source is pushed back, and
      // the address goes on top.
      if (op.moveTarget && (op.low & kIndexedBit)) {
        // The source stays on top; the destination's offset comes from below it.
        Value source;
        if (!Pop(&source)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
        if (!VarAddr(op, true, &a)) return Fault(BAS_KSD_IVADDR_ERR, 0, true);
        std::swap(Push(), source);
      } else if (!VarAddr(op, op.low & kIndexedBit, &a)) {
        return Fault(BAS_KSD_IVADDR_ERR, 0, true);
      }
      Value& v = Push();
      v.tag = Tag::Addr;
      v.a = a;
      return;
    }
    case CLoad: {
      Addr a;
      if (!VarAddr(op, op.low & kIndexedBit, &a)) return Fault(BAS_KSD_IVADDR_ERR, 0, true);
      Value& v = Push();
      bool ok = true;
      switch (op.type) {
        case kTypeInt: v.tag = Tag::Int; ok = ReadInt(a, &v.i); break;
        case kTypeDouble: v.tag = Tag::Double; ok = ReadDouble(a, &v.d); break;
        case kTypeLogical: {
          bool b = false;
          v.tag = Tag::Logical;
          ok = ReadLogical(a, &b);
          v.i = b;
          break;
        }
        case kTypeString: v.tag = Tag::String; ok = ReadString(a, &v.s); break;
        default: ok = false;
      }
      // A failed read leaves an Integer 0 in the pushed slot before the fault.
      if (!ok) {
        v.tag = Tag::Int;
        v.i = 0;
        return Fault(op.type >= 1 && op.type <= 4 ? BAS_KSD_IVADDR_ERR : BAS_ILL_OPCODE, 0, false);
      }
      return;
    }
    case CStore: {
      int32_t maxLen = 0;
      // For strings the maximum length is on top, then the value, then any index that VarAddr
      // pops.
      if (op.type == kTypeString && !PopInt(&maxLen)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      // The value stays in its slot, which keeps its text's room for the
      // next value there.
      if (!Need(1)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      const Value& v = stack_[--sp_];
      Addr a;
      if (!VarAddr(op, op.low & kIndexedBit, &a)) return Fault(BAS_KSD_IVADDR_ERR, 0, false);
      bool ok = true;
      switch (op.type) {
        case kTypeInt: ok = WriteInt(a, v.AsInt()); break;
        case kTypeDouble: ok = WriteDouble(a, v.AsDouble()); break;
        case kTypeLogical: ok = WriteLogical(a, v.AsInt() != 0); break;
        case kTypeString: ok = maxLen >= 0 && WriteString(a, v.Text(), maxLen); break;
        case kTypeAddr: {
          uint8_t* slot = Place(a, kRefBytes);
          if (!slot || v.tag != Tag::Addr) { ok = false; break; }
          // The slot layout matches what VarAddr and DebugPlace decode: area in bit 31, offset
          // below it, then the end.
          uint32_t loc = static_cast<uint32_t>(v.a.area) << 31 | v.a.off;
          std::memcpy(slot, &loc, 4);
          std::memcpy(slot + 4, &v.a.end, 4);
          break;
        }
        default: return Fault(BAS_ILL_OPCODE, 0, false);
      }
      if (!ok) return Fault(BAS_KSD_IVADDR_ERR, 0, false);
      return;
    }
    case CMove: {
      Value dst, src;
      // The destination address is on top and the source below it; memmove allows the two to
      // overlap.
      if (!Pop(&dst) || !Pop(&src)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      uint32_t n = static_cast<uint32_t>(op.operand);
      if (dst.tag != Tag::Addr || src.tag != Tag::Addr) return Fault(BAS_ILL_OPCODE, 0, false);
      uint8_t* d = Place(dst.a, n);
      uint8_t* s = Place(src.a, n);
      if (!d || !s) return Fault(BAS_KSD_IVADDR_ERR, 0, false);
      std::memmove(d, s, n);
      return;
    }
    case CEq: case CNeq: case CGt: case CGe: case CLt: case CLe: {
      if (!Need(2)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
      Value& a = stack_[sp_ - 2];
      const Value& b = stack_[sp_ - 1];
      bool r;
      if (Unordered(a, b, op.type)) {
        r = op.op == CNeq;
      } else {
        int c = Compare(a, b, op.type);
        switch (op.op) {
          case CEq: r = c == 0; break;
          case CNeq: r = c != 0; break;
          case CGt: r = c > 0; break;
          case CGe: r = c >= 0; break;
          case CLt: r = c < 0; break;
          default: r = c <= 0; break;
        }
      }
      // The result replaces the left operand, so the two entries become one Logical.
      --sp_;
      a.tag = Tag::Logical;
      a.i = r;
      return;
    }
    case CNeg: {
      if (!Need(1)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
      Value& a = stack_[sp_ - 1];
      if (op.type == kTypeDouble) {
        a.d = -a.AsDouble();
        a.tag = Tag::Double;
      } else {
        // Negation wraps through unsigned, so -INT32_MIN stays INT32_MIN.
        a.i = static_cast<int32_t>(0u - static_cast<uint32_t>(a.AsInt()));
        a.tag = Tag::Int;
      }
      return;
    }
    case CAdd: case CSub: case CMul: case CDivI: case CMod: case CDivD: case CPot: {
      if (!Need(2)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
      Value& a = stack_[sp_ - 2];
      const Value& b = stack_[sp_ - 1];
      --sp_;
      // Double division and power always give a Double, whatever the op's type; only division by
      // zero faults.
      if (op.op == CDivD || op.op == CPot) {
        double x = a.AsDouble(), y = b.AsDouble();
        if (op.op == CDivD && y == 0.0) return Fault(BAS_DIV_BY_ZERO, 0, false);
        a.d = op.op == CDivD ? x / y : std::pow(x, y);
        a.tag = Tag::Double;
        return;
      }
      if (op.type == kTypeDouble) {
        double x = a.AsDouble(), y = b.AsDouble();
        switch (op.op) {
          case CAdd: a.d = x + y; break;
          case CSub: a.d = x - y; break;
          case CMul: a.d = x * y; break;
          default: {
            // Integer division and remainder of Double operands work on
            // their integer parts.
            int32_t xi, yi;
            // An operand that does not convert to an Integer faults with BAS_ILL_OPCODE.
            if (!DoubleToInt(a.AsDouble(), &xi) || !DoubleToInt(b.AsDouble(), &yi)) {
              a.tag = Tag::Int;
              a.i = 0;
              return Fault(BAS_ILL_OPCODE, 0, false);
            }
            if (yi == 0) return Fault(BAS_DIV_BY_ZERO, 0, false);
            a.tag = Tag::Int;
            a.i = (xi == INT32_MIN && yi == -1) ? (op.op == CDivI ? INT32_MIN : 0)
                                                : (op.op == CDivI ? xi / yi : xi % yi);
            return;
          }
        }
        a.tag = Tag::Double;
        return;
      }
      const int32_t ai = a.AsInt(), bi = b.AsInt();
      uint32_t x = static_cast<uint32_t>(ai), y = static_cast<uint32_t>(bi);
      switch (op.op) {
        // Integer add, subtract and multiply wrap modulo 2^32. INT32_MIN / -1 gives INT32_MIN and
        // its remainder gives 0.
        case CAdd: a.i = static_cast<int32_t>(x + y); break;
        case CSub: a.i = static_cast<int32_t>(x - y); break;
        case CMul: a.i = static_cast<int32_t>(x * y); break;
        default:
          if (bi == 0) return Fault(BAS_DIV_BY_ZERO, 0, false);
          if (ai == INT32_MIN && bi == -1) a.i = op.op == CDivI ? INT32_MIN : 0;
          else a.i = op.op == CDivI ? ai / bi : ai % bi;
          break;
      }
      a.tag = Tag::Int;
      return;
    }
    case CNot: {
      if (!Need(1)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
      Value& a = stack_[sp_ - 1];
      a.i = a.AsInt() == 0;
      a.tag = Tag::Logical;
      return;
    }
    case CAnd: case COr: {
      if (!Need(2)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
      Value& a = stack_[sp_ - 2];
      const Value& b = stack_[sp_ - 1];
      --sp_;
      const bool x = a.AsInt() != 0, y = b.AsInt() != 0;
      a.i = op.op == CAnd ? (x && y) : (x || y);
      a.tag = Tag::Logical;
      return;
    }
    case CCat: {
      if (!Need(2)) return Fault(BAS_STACK_UNDERFLOW, 0, true);
      Value& a = stack_[sp_ - 2];
      const Value& b = stack_[sp_ - 1];
      --sp_;
      // Intermediate texts are bounded; stored strings are bounded by their type.
      if (a.tag != Tag::String) a.s.clear();
      const std::string& tail = b.Text();
      // The concatenation is capped at kMaxTextLength, and the part of the tail past it is
      // dropped.
      size_t room = kMaxTextLength > a.s.size() ? kMaxTextLength - a.s.size() : 0;
      a.s.append(tail, 0, std::min(room, tail.size()));
      a.tag = Tag::String;
      return;
    }
    case CConv: {
      // With the indirect bit, the entry below the top is converted, leaving the top entry as it
      // is.
      uint32_t at = (op.low & kIndirectBit) ? 2 : 1;
      if (!Need(at)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      Value& a = stack_[sp_ - at];
      if (a.tag != Tag::Double) {
        a.d = a.AsDouble();
        a.tag = Tag::Double;
      }
      return;
    }
    case CSetErr: {
      // Arming or clearing a handler also ends resume-next mode for the frame.
      Handler& h = HandlerOf(frames_.size() - 1);
      h.handlerOp = op.target;
      h.resumeNext = false;
      return;
    }
    case CClrErr: {
      Handler& h = HandlerOf(frames_.size() - 1);
      h.handlerOp = -1;
      h.resumeNext = false;
      return;
    }
    case CResm: {
      Handler& h = HandlerOf(frames_.size() - 1);
      // Inside a handler, the stack saved by Raise comes back and execution goes on where the
      // error interrupted. Outside one, the frame switches to resume-next mode.
      if (h.inHandler) {
        // Back to where the error interrupted this routine.
        h.inHandler = false;
        sp_ = frames_.back().stackBase;
        if (h.savedStack)
          for (Value& v : *h.savedStack) std::swap(Push(), v);
        h.savedStack.reset();
        pc_ = h.resumeOp;
      } else {
        h.resumeNext = true;
      }
      return;
    }
    case CWrite: {
      Value v;
      if (!Pop(&v)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
      // Without an onWrite callback the value is popped and dropped.
      if (onWrite) {
        switch (op.type) {
          case kTypeInt: onWrite(std::to_string(v.AsInt())); break;
          case kTypeDouble: onWrite(FormatDouble(v.AsDouble())); break;
          case kTypeLogical: onWrite(v.AsInt() ? "TRUE" : "FALSE"); break;
          default: onWrite(v.Text()); break;
        }
      }
      return;
    }
    case CStdFct:
      return StdFunction(op);
    case CSysCall:
      return SysCall(op);
    default:
      return Fault(BAS_ILL_OPCODE, 0, false);
  }
}

void Machine::SysCall(const Op& op) {
  const SysRoutine* r = FindSysRoutine(static_cast<int32_t>(op.operand));
  if (!r || !instrument_) return Fault(BAS_ILL_OPCODE, 0, false);
  // The routine's arguments are its top stackEntries stack entries, passed in place.
  uint32_t n = static_cast<uint32_t>(r->stackEntries);
  if (!Need(n)) return Fault(BAS_STACK_UNDERFLOW, 0, false);
  int32_t rc = 0;
  Instrument::Result res = instrument_->Call(*r, &stack_[sp_ - n], *this, image_.tokens, &rc);
  // On a wait the arguments stay on the stack and pc_ points back at this op. The next Step or Run
  // turns KeyWait into Ready and repeats the call.
  if (res == Instrument::Result::Wait) {
    pc_ = faultPc_;
    state_ = State::KeyWait;
    return;
  }
  sp_ -= n;
  // The arguments are popped before a non-zero return code is raised as an error.
  if (rc != 0) Raise(rc);
}

}  // namespace ksi
