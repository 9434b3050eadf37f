// The fast loop: the instructions that make up most of every program's
// time (loads and stores of Integer and Double variables, immediates,
// arithmetic, comparisons, jumps and the loop test) run here without the
// general paths; any case out of the ordinary goes through Execute, which
// gives it the one meaning it has.
#include "ksi/ksi_machine.h"
#include "ksclib/kscisa.h"

#include <cstring>

namespace ksi {

namespace {

enum Kind : uint8_t {
  kGeneric, kEnd, kLdImmI, kLdImmD, kLoadIG, kLoadIL, kLoadDG, kLoadDL, kStoreIG, kStoreIL,
  kStoreDG, kStoreDL, kAddI, kSubI, kMulI, kDivI, kModI, kAddD, kSubD, kMulD, kCmpI, kCmpD,
  kJmpU, kJmpF, kJmpT, kForTst, kSubscr, kLoadIGx, kLoadDGx, kStoreIGx, kStoreDGx, kLoadILx,
  kLoadDLx, kStoreILx, kStoreDLx, kStoreArgI, kStoreArgD, kImmAddI, kImmSubI, kImmMulI,
  kImmModI, kImmDivI, kLocalImmOpI, kOpStoreIL, kLocalSubscr, kLocalIndexLoadIG, kLocalIndexLoadDG, kLocalIndexLoadIL, kLocalIndexLoadDL,
  kAlloc, kCall, kRet, kLocalLocalOpI, kStoreKeepIL, kLocalToArgI, kMoveIL, kForTstL, kSetIL, kLocalLocalOpStoreIGx, kImmOpOpStoreIL, kAccLocalImmIL, kElemOpStoreIG, kElemImmOpOpStoreIL, kKindCount
};

// The evaluation stack's size (see Push). An entry that runs several
// instructions needs room for the most values they hold at once: where a
// single step would overflow, the entry leaves it to the single steps.
constexpr uint32_t kFastStack = 4096;
constexpr size_t kFastFrames = 20000;  // nested calls (see CCall)

}  // namespace

void Machine::Specialise() {
  const std::vector<Op>& ops = image_.ops;
  fast_.assign(ops.size() + 1, Fast{kGeneric, 0, 0, 0, 0});
  fast_.back().kind = kEnd;  // falling off the end of the code
  for (size_t k = 0; k < ops.size(); ++k) {
    const Op& op = ops[k];
    Fast& f = fast_[k];
    const bool plain = (op.low & 0xC) == 0;  // neither indexed nor indirect
    const int scope = op.low & 3;
    const uint32_t size = op.type == 1 ? 4 : 8;
    const bool fits = op.operand >= 0 && op.operand <= INT32_MAX &&
                      (op.limit == 0 || static_cast<uint64_t>(op.operand) + size <= op.limit);
    const bool indexed = (op.low & 0xC) == 4;  // indexed, not indirect
    switch (op.op) {
      case CLdImm:
        if (op.type == 1) {
          f = Fast{kLdImmI, static_cast<int32_t>(op.operand), 0, 0, 0};
          // An Integer immediate as the right operand of Integer arithmetic.
          if (k + 1 < ops.size() && ops[k + 1].type == 1) {
            switch (ops[k + 1].op) {
              case CAdd: f.kind = kImmAddI; break;
              case CSub: f.kind = kImmSubI; break;
              case CMul: f.kind = kImmMulI; break;
              case CMod: if (f.a != 0 && f.a != -1) f.kind = kImmModI; break;
              case CDivI: if (f.a != 0 && f.a != -1) f.kind = kImmDivI; break;
              default: break;
            }
            if (f.kind != kLdImmI) f.len = 2;
          }
        }
        else if (op.type == 2) f = Fast{kLdImmD, 0, 0, op.real, 0};
        break;
      case CSubscr:
        if ((op.low & 4) == 0 && op.operand > 0 && op.operand <= INT32_MAX) {
          f = Fast{kSubscr, static_cast<int32_t>(op.operand), 0, 0, 0};
          f.count = op.count;
        }
        break;
      case CLoad:
      case CStore:
        if (op.op == CStore && plain && scope == 2 && (op.type == 1 || op.type == 2) &&
            op.operand >= 0 && op.operand <= INT32_MAX) {
          f = Fast{op.type == 1 ? kStoreArgI : kStoreArgD, static_cast<int32_t>(op.operand), 0, 0, 0};
          break;
        }
        if (indexed && (op.type == 1 || op.type == 2) && (scope == 0 || scope == 1) &&
            op.operand >= 0 && op.operand <= INT32_MAX) {
          // The variable's end: from the debug information, else the area's.
          uint32_t end = op.limit;
          if (scope == 0 && (end == 0 || end > global_.size())) end = static_cast<uint32_t>(global_.size());
          f.a = static_cast<int32_t>(op.operand);
          f.d = end;  // 0 for a local without debug information: the frame's end
          if (op.op == CLoad)
            f.kind = op.type == 1 ? (scope == 0 ? kLoadIGx : kLoadILx) : (scope == 0 ? kLoadDGx : kLoadDLx);
          else
            f.kind = op.type == 1 ? (scope == 0 ? kStoreIGx : kStoreILx) : (scope == 0 ? kStoreDGx : kStoreDLx);
          break;
        }
        if (!plain || !fits || (op.type != 1 && op.type != 2)) break;
        if (scope == 0 && static_cast<uint64_t>(op.operand) + size > global_.size()) break;
        if (scope != 0 && scope != 1) break;
        f.a = static_cast<int32_t>(op.operand);
        if (op.op == CLoad)
          f.kind = op.type == 1 ? (scope == 0 ? kLoadIG : kLoadIL) : (scope == 0 ? kLoadDG : kLoadDL);
        else
          f.kind = op.type == 1 ? (scope == 0 ? kStoreIG : kStoreIL) : (scope == 0 ? kStoreDG : kStoreDL);
        break;
      case CAdd: case CSub: case CMul:
        if (op.type == 1) f.kind = op.op == CAdd ? kAddI : op.op == CSub ? kSubI : kMulI;
        else if (op.type == 2) f.kind = op.op == CAdd ? kAddD : op.op == CSub ? kSubD : kMulD;
        break;
      case CDivI: case CMod:
        if (op.type == 1) f.kind = op.op == CDivI ? kDivI : kModI;
        break;
      case CEq: case CNeq: case CGt: case CGe: case CLt: case CLe:
        if (op.type == 1 || op.type == 2) {
          f.kind = op.type == 1 ? kCmpI : kCmpD;
          f.a = op.op;
        }
        break;
      case CJmp:
        f.a = op.target;
        f.kind = (op.low & 3) == 2 ? kJmpU : (op.low & 3) == 1 ? kJmpT : kJmpF;
        if ((op.low & 3) == 3) f.kind = kGeneric;
        break;
      case CAlloc:
        if (op.operand >= 18 && op.operand <= INT32_MAX) f = Fast{kAlloc, static_cast<int32_t>(op.operand), 0, 0, 0};
        break;
      case CCall:
      case CCallFct:
        f = Fast{kCall, op.target, 0, 0, static_cast<uint8_t>(op.op == CCallFct)};
        break;
      case CRetJmp:
        f.kind = kRet;
        break;
      case CForTst:
        f = Fast{kForTst, op.target, 0, 0, 0};
        // The loop starts right after its CForBeg, which follows the CLdAddr
        // of the counter: a local variable at a fixed place of the frame.
        if (op.target >= 2 && ops[static_cast<size_t>(op.target) - 1].op == CForBeg) {
          const Op& where = ops[static_cast<size_t>(op.target) - 2];
          if (where.op == CLdAddr && (where.low & 0xF) == 1 && where.operand >= 0 && where.operand <= INT32_MAX) {
            f.kind = kForTstL;
            f.b = static_cast<int32_t>(where.operand);
          }
        }
        break;
      default:
        break;
    }
  }
  // Pairs and triples that follow each other in most loops run as one.
  // A jump into the middle of one still finds the later instructions'
  // own entries.
  for (size_t k = 0; k + 1 < ops.size(); ++k) {
    Fast& f = fast_[k];
    const Fast& next = fast_[k + 1];
    const Fast& after = fast_[k + 2 <= ops.size() ? k + 2 : ops.size()];
    if (f.kind == kLdImmI && next.kind == kStoreIL) {
      f = Fast{kSetIL, next.a, f.a, 0, 0};
      f.len = 2;
    } else if (f.kind == kLoadIL && next.kind == kLoadIL &&
        (after.kind == kAddI || after.kind == kSubI || after.kind == kMulI)) {
      const Fast& store = fast_[k + 3 <= ops.size() ? k + 3 : ops.size()];
      if (store.kind == kStoreIGx) {
        // ... and the result into an element of a global array.
        f = Fast{kLocalLocalOpStoreIGx, f.a, next.a, store.d, after.kind};
        f.c = store.a;
        f.len = 4;
      } else {
        f = Fast{kLocalLocalOpI, f.a, next.a, 0, after.kind};
        f.len = 3;
      }
    } else if ((f.kind == kImmAddI || f.kind == kImmSubI || f.kind == kImmMulI || f.kind == kImmModI ||
                f.kind == kImmDivI) && k + 3 < ops.size() &&
               (fast_[k + 2].kind == kAddI || fast_[k + 2].kind == kSubI || fast_[k + 2].kind == kMulI) &&
               fast_[k + 3].kind == kStoreIL) {
      // An operation with a constant, another with the value below, and the
      // result into a local variable: s = s + x mod 7.
      f = Fast{kImmOpOpStoreIL, f.a, fast_[k + 2].kind, 0, f.kind};
      f.c = fast_[k + 3].a;
      f.len = 4;
    } else if (f.kind == kLoadIL && next.kind == kLoadIL && k + 5 < ops.size() &&
               (after.kind == kImmAddI || after.kind == kImmSubI || after.kind == kImmMulI ||
                after.kind == kImmModI || after.kind == kImmDivI) &&
               (fast_[k + 4].kind == kAddI || fast_[k + 4].kind == kSubI || fast_[k + 4].kind == kMulI) &&
               fast_[k + 5].kind == kStoreIL) {
      // A local variable combined with another one to which a constant
      // applies, into a local variable: s = s + i mod 7.
      f = Fast{kAccLocalImmIL, f.a, next.a, 0, after.kind};
      f.c = after.a;
      f.sub2 = fast_[k + 4].kind;
      f.e = fast_[k + 5].a;
      f.len = 6;
    } else if (f.kind == kStoreIL && next.kind == kLoadIL && next.a == f.a) {
      f.kind = kStoreKeepIL;
      // A function's last value returned at once.
      if (fast_[k + 2].kind == kRet) f.sub = 1;
      f.len = 2;
    } else if (f.kind == kLoadIL && next.kind == kStoreArgI) {
      f = Fast{kLocalToArgI, f.a, next.a, 0, 0};
      f.len = 2;
    } else if (f.kind == kLoadIL && next.kind == kStoreIL) {
      f = Fast{kMoveIL, f.a, next.a, 0, 0};
      f.len = 2;
    } else if (f.kind == kLoadIL && k + 2 < ops.size() &&
        (next.kind == kImmAddI || next.kind == kImmSubI || next.kind == kImmMulI ||
         next.kind == kImmModI || next.kind == kImmDivI)) {
      f = Fast{kLocalImmOpI, f.a, next.a, 0, next.kind};
      f.len = 3;
    } else if ((f.kind == kAddI || f.kind == kSubI || f.kind == kMulI) && next.kind == kStoreIL) {
      f = Fast{kOpStoreIL, next.a, 0, 0, f.kind};
      f.len = 2;
    } else if (f.kind == kLoadIL && next.kind == kSubscr) {
      const int32_t count = next.count;
      const Fast& third = fast_[k + 2];  // the sentinel at worst
      auto kindAt = [&](size_t at) -> uint8_t { return at < ops.size() ? fast_[at].kind : uint8_t{kEnd}; };
      auto intOp = [](uint8_t kind) { return kind == kAddI || kind == kSubI || kind == kMulI; };
      auto immOp = [](uint8_t kind) {
        return kind == kImmAddI || kind == kImmSubI || kind == kImmMulI || kind == kImmModI || kind == kImmDivI;
      };
      if (third.kind == kLoadIL && kindAt(k + 3) == kLoadIL && intOp(kindAt(k + 4)) &&
          kindAt(k + 5) == kStoreIGx) {
        // An element of a global Integer array indexed by a local variable
        // takes an operation of two local variables: a(i) = i * r.
        const Fast& store = fast_[k + 5];
        f = Fast{kElemOpStoreIG, f.a, next.a, store.d, fast_[k + 4].kind};
        f.c = store.a;
        f.e = third.a;
        f.g = fast_[k + 3].a;
        f.len = 6;
        f.count = count;
      } else if (third.kind == kLoadIGx && immOp(kindAt(k + 3)) && intOp(kindAt(k + 5)) &&
                 kindAt(k + 6) == kStoreIL) {
        // An element of a global Integer array with a constant applied,
        // combined with the value below into a local: s = s + a(i) mod 13.
        f = Fast{kElemImmOpOpStoreIL, f.a, next.a, third.d, fast_[k + 3].kind};
        f.c = third.a;
        f.e = fast_[k + 3].a;
        f.g = fast_[k + 6].a;
        f.sub2 = fast_[k + 5].kind;
        f.len = 7;
        f.count = count;
      } else if (third.kind == kLoadIGx || third.kind == kLoadDGx || third.kind == kLoadILx ||
          third.kind == kLoadDLx) {
        // An element of a one-dimensional array indexed by a local variable.
        const uint8_t kind = third.kind == kLoadIGx ? kLocalIndexLoadIG : third.kind == kLoadDGx ? kLocalIndexLoadDG
                             : third.kind == kLoadILx ? kLocalIndexLoadIL : kLocalIndexLoadDL;
        f = Fast{kind, f.a, next.a, third.d, third.kind};
        f.c = third.a;
        f.len = 3;
        f.count = count;
      } else {
        f = Fast{kLocalSubscr, f.a, next.a, 0, 0};
        f.len = 2;
        f.count = count;
      }
    }
  }
}

template <bool kLimited>
State Machine::RunFast(uint64_t limit) {
  Value* st = stack_.data();
  const Fast* code = fast_.data();
  const std::vector<Op>& ops = image_.ops;
  const int32_t count = static_cast<int32_t>(ops.size());
  uint64_t n = 0;
  while (state_ == State::Ready) {
    if (pc_ < 0 || pc_ > count) {
      faultPc_ = pc_;
      Raise(BAS_ILL_OPCODE);
      continue;
    }
    int32_t pc = pc_;
    uint32_t sp = sp_, floor = floor_, fsize = frameSize_;
    uint32_t fbase = frameBase_;
    uint8_t* lbase = local_.data() + fbase;
    uint8_t* const gbase = global_.data();
    // Each handler ends by dispatching the next instruction directly.
// A fused entry counts as the instructions it runs; near the limit the
// instructions run one at a time.
#define KSI_NEXT()                                    \
  do {                                                \
    f = &code[pc];                                    \
    if constexpr (kLimited) {                         \
      if (n + f->len > limit) goto limited;           \
      n += f->len;                                    \
    }                                                 \
    if constexpr (kLimited)                           \
      goto* kHandlers[f->kind];                       \
    else                                              \
      goto* f->handler;                               \
  } while (0)
    static void* const kHandlers[] = {
        &&L_kGeneric, &&L_kEnd, &&L_kLdImmI, &&L_kLdImmD, &&L_kLoadIG, &&L_kLoadIL, &&L_kLoadDG, &&L_kLoadDL, &&L_kStoreIG, &&L_kStoreIL, &&L_kStoreDG, &&L_kStoreDL, &&L_kAddI, &&L_kSubI, &&L_kMulI, &&L_kDivI, &&L_kModI, &&L_kAddD, &&L_kSubD, &&L_kMulD, &&L_kCmpI, &&L_kCmpD, &&L_kJmpU, &&L_kJmpF, &&L_kJmpT, &&L_kForTst, &&L_kSubscr, &&L_kLoadIGx, &&L_kLoadDGx, &&L_kStoreIGx, &&L_kStoreDGx, &&L_kLoadILx, &&L_kLoadDLx, &&L_kStoreILx, &&L_kStoreDLx, &&L_kStoreArgI, &&L_kStoreArgD, &&L_kImmAddI, &&L_kImmSubI, &&L_kImmMulI, &&L_kImmModI, &&L_kImmDivI, &&L_kLocalImmOpI, &&L_kOpStoreIL, &&L_kLocalSubscr, &&L_kLocalIndexLoadIG, &&L_kLocalIndexLoadDG, &&L_kLocalIndexLoadIL, &&L_kLocalIndexLoadDL,
        &&L_kAlloc, &&L_kCall, &&L_kRet, &&L_kLocalLocalOpI, &&L_kStoreKeepIL, &&L_kLocalToArgI,
        &&L_kMoveIL, &&L_kForTstL, &&L_kSetIL, &&L_kLocalLocalOpStoreIGx, &&L_kImmOpOpStoreIL, &&L_kAccLocalImmIL, &&L_kElemOpStoreIG, &&L_kElemImmOpOpStoreIL};
    static_assert(sizeof kHandlers / sizeof kHandlers[0] == kKindCount);
    // Without a limit each entry jumps straight to its handler.
    if (!kLimited && !threaded_) {
      for (Fast& e : fast_) e.handler = kHandlers[e.kind];
      threaded_ = true;
    }
    const Fast* f;
    for (;;) {
      KSI_NEXT();
      {
        L_kLdImmI: if (sp >= kFastStack) goto generic;
          st[sp].tag = Tag::Int;
          st[sp].i = f->a;
          ++sp;
          ++pc;
          KSI_NEXT();
        L_kLdImmD: if (sp >= kFastStack) goto generic;
          st[sp].tag = Tag::Double;
          st[sp].d = f->d;
          ++sp;
          ++pc;
          KSI_NEXT();
        L_kLoadIG: if (sp >= kFastStack) goto generic;
          st[sp].tag = Tag::Int;
          std::memcpy(&st[sp].i, gbase + f->a, 4);
          ++sp;
          ++pc;
          KSI_NEXT();
        L_kLoadDG: if (sp >= kFastStack) goto generic;
          st[sp].tag = Tag::Double;
          std::memcpy(&st[sp].d, gbase + f->a, 8);
          ++sp;
          ++pc;
          KSI_NEXT();
        L_kLoadIL: if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          st[sp].tag = Tag::Int;
          std::memcpy(&st[sp].i, lbase + f->a, 4);
          ++sp;
          ++pc;
          KSI_NEXT();
        L_kLoadDL: if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 8 > fsize) goto generic;
          st[sp].tag = Tag::Double;
          std::memcpy(&st[sp].d, lbase + f->a, 8);
          ++sp;
          ++pc;
          KSI_NEXT();
        L_kStoreIG: {
          if (sp <= floor) goto generic;
          int32_t v = st[sp - 1].AsInt();
          std::memcpy(gbase + f->a, &v, 4);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreDG: {
          if (sp <= floor) goto generic;
          double v = st[sp - 1].AsDouble();
          std::memcpy(gbase + f->a, &v, 8);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreIL: {
          if (sp <= floor || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          int32_t v = st[sp - 1].AsInt();
          std::memcpy(lbase + f->a, &v, 4);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreDL: {
          if (sp <= floor || static_cast<uint32_t>(f->a) + 8 > fsize) goto generic;
          double v = st[sp - 1].AsDouble();
          std::memcpy(lbase + f->a, &v, 8);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kAddI: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;
          uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(b.i);
          a.i = static_cast<int32_t>(true ? x + y : false ? x - y : x * y);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kSubI: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;
          uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(b.i);
          a.i = static_cast<int32_t>(false ? x + y : true ? x - y : x * y);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kMulI: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;
          uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(b.i);
          a.i = static_cast<int32_t>(false ? x + y : false ? x - y : x * y);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kDivI: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          if (a.tag != Tag::Int || b.tag != Tag::Int || b.i == 0 || b.i == -1) goto generic;
          a.i = true ? a.i / b.i : a.i % b.i;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kModI: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          if (a.tag != Tag::Int || b.tag != Tag::Int || b.i == 0 || b.i == -1) goto generic;
          a.i = false ? a.i / b.i : a.i % b.i;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kAddD: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          double x = a.AsDouble(), y = b.AsDouble();
          a.d = true ? x + y : false ? x - y : x * y;
          a.tag = Tag::Double;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kSubD: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          double x = a.AsDouble(), y = b.AsDouble();
          a.d = false ? x + y : true ? x - y : x * y;
          a.tag = Tag::Double;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kMulD: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          double x = a.AsDouble(), y = b.AsDouble();
          a.d = false ? x + y : false ? x - y : x * y;
          a.tag = Tag::Double;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kCmpI: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          int32_t x = a.AsInt(), y = b.AsInt();
          bool r;
          switch (f->a) {
            case CEq: r = x == y; break;
            case CNeq: r = x != y; break;
            case CGt: r = x > y; break;
            case CGe: r = x >= y; break;
            case CLt: r = x < y; break;
            default: r = x <= y; break;
          }
          a.tag = Tag::Logical;
          a.i = r;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kCmpD: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          double x = a.AsDouble(), y = b.AsDouble();
          bool r;
          switch (f->a) {
            case CEq: r = x == y; break;
            case CNeq: r = !(x == y); break;
            case CGt: r = x > y; break;
            case CGe: r = x >= y; break;
            case CLt: r = x < y; break;
            default: r = x <= y; break;
          }
          a.tag = Tag::Logical;
          a.i = r;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kJmpU: pc = f->a;
          KSI_NEXT();
        L_kJmpF: {
          if (sp <= floor) goto generic;
          bool c = st[--sp].AsInt() != 0;
          pc = c == (false) ? f->a : pc + 1;
          KSI_NEXT();
        }
        L_kJmpT: {
          if (sp <= floor) goto generic;
          bool c = st[--sp].AsInt() != 0;
          pc = c == (true) ? f->a : pc + 1;
          KSI_NEXT();
        }
        L_kForTst: {
          if (sp < floor + 3) goto generic;
          const Value& w = st[sp - 1];
          if (w.tag != Tag::Addr) goto generic;
          const std::vector<uint8_t>& area = w.a.area == kGlobalArea ? global_ : local_;
          if (w.a.end > area.size() || w.a.off > w.a.end || w.a.end - w.a.off < 4) goto generic;
          uint8_t* place = (w.a.area == kGlobalArea ? gbase : local_.data()) + w.a.off;
          int32_t counter;
          std::memcpy(&counter, place, 4);
          const int32_t step = st[sp - 2].AsInt(), last = st[sp - 3].AsInt();
          const int64_t next = static_cast<int64_t>(counter) + step;
          const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(next));
          std::memcpy(place, &stored, 4);
          const bool past = step >= 0 ? next > last : next < last;
          pc = !past && next >= INT32_MIN && next <= INT32_MAX ? f->a : pc + 1;
          KSI_NEXT();
        }
        L_kImmAddI: {
          if (sp <= floor || sp >= kFastStack) goto generic;
          Value& a = st[sp - 1];
          if (a.tag != Tag::Int) goto generic;
          uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(f->a);
          a.i = static_cast<int32_t>(x + y);
          pc += 2;
          KSI_NEXT();
        }
        L_kImmSubI: {
          if (sp <= floor || sp >= kFastStack) goto generic;
          Value& a = st[sp - 1];
          if (a.tag != Tag::Int) goto generic;
          uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(f->a);
          a.i = static_cast<int32_t>(x - y);
          pc += 2;
          KSI_NEXT();
        }
        L_kImmMulI: {
          if (sp <= floor || sp >= kFastStack) goto generic;
          Value& a = st[sp - 1];
          if (a.tag != Tag::Int) goto generic;
          uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(f->a);
          a.i = static_cast<int32_t>(x * y);
          pc += 2;
          KSI_NEXT();
        }
        L_kImmModI: {
          if (sp <= floor || sp >= kFastStack) goto generic;
          Value& a = st[sp - 1];
          if (a.tag != Tag::Int) goto generic;
          a.i = a.i % f->a;
          pc += 2;
          KSI_NEXT();
        }
        L_kImmDivI: {
          if (sp <= floor || sp >= kFastStack) goto generic;
          Value& a = st[sp - 1];
          if (a.tag != Tag::Int) goto generic;
          a.i = a.i / f->a;
          pc += 2;
          KSI_NEXT();
        }
        L_kLocalImmOpI: {
          // CLoad local; CLdImm k; operation: the value with k applied.
          if (sp + 2 > kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          int32_t x;
          std::memcpy(&x, lbase + f->a, 4);
          const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(f->b);
          switch (f->sub) {
            case kImmAddI: x = static_cast<int32_t>(ux + uy); break;
            case kImmSubI: x = static_cast<int32_t>(ux - uy); break;
            case kImmMulI: x = static_cast<int32_t>(ux * uy); break;
            case kImmModI: x = x % f->b; break;
            default: x = x / f->b; break;
          }
          st[sp].tag = Tag::Int;
          st[sp].i = x;
          ++sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kOpStoreIL: {
          // Integer operation; CStore local.
          if (sp < floor + 2 || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          const Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;
          const uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(b.i);
          const int32_t r = static_cast<int32_t>(f->sub == kAddI ? x + y : f->sub == kSubI ? x - y : x * y);
          std::memcpy(lbase + f->a, &r, 4);
          sp -= 2;
          pc += 2;
          KSI_NEXT();
        }
        L_kLocalSubscr: {
          // CLoad local; CSubscr: the offset of the indexed element.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          int32_t index;
          std::memcpy(&index, lbase + f->a, 4);
          const int64_t offset = (static_cast<int64_t>(index) - 1) * f->b;
          if (index < 1 || (f->count > 0 && index > f->count) || offset > INT32_MAX) goto generic;
          st[sp].tag = Tag::Int;
          st[sp].i = static_cast<int32_t>(offset);
          ++sp;
          pc += 2;
          KSI_NEXT();
        }
        L_kLocalIndexLoadIG: {
          // CLoad local; CSubscr; indexed CLoad: the element's value.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          int32_t index;
          std::memcpy(&index, lbase + f->a, 4);
          const bool dbl = false || false;
          const bool global = true || false;
          const int64_t at = static_cast<int64_t>(f->c) + (static_cast<int64_t>(index) - 1) * f->b;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (index < 1 || (f->count > 0 && index > f->count) || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            st[sp].tag = Tag::Double;
            std::memcpy(&st[sp].d, p, 8);
          } else {
            st[sp].tag = Tag::Int;
            std::memcpy(&st[sp].i, p, 4);
          }
          ++sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kLocalIndexLoadDG: {
          // CLoad local; CSubscr; indexed CLoad: the element's value.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          int32_t index;
          std::memcpy(&index, lbase + f->a, 4);
          const bool dbl = true || false;
          const bool global = false || true;
          const int64_t at = static_cast<int64_t>(f->c) + (static_cast<int64_t>(index) - 1) * f->b;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (index < 1 || (f->count > 0 && index > f->count) || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            st[sp].tag = Tag::Double;
            std::memcpy(&st[sp].d, p, 8);
          } else {
            st[sp].tag = Tag::Int;
            std::memcpy(&st[sp].i, p, 4);
          }
          ++sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kLocalIndexLoadIL: {
          // CLoad local; CSubscr; indexed CLoad: the element's value.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          int32_t index;
          std::memcpy(&index, lbase + f->a, 4);
          const bool dbl = false || false;
          const bool global = false || false;
          const int64_t at = static_cast<int64_t>(f->c) + (static_cast<int64_t>(index) - 1) * f->b;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (index < 1 || (f->count > 0 && index > f->count) || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            st[sp].tag = Tag::Double;
            std::memcpy(&st[sp].d, p, 8);
          } else {
            st[sp].tag = Tag::Int;
            std::memcpy(&st[sp].i, p, 4);
          }
          ++sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kLocalIndexLoadDL: {
          // CLoad local; CSubscr; indexed CLoad: the element's value.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          int32_t index;
          std::memcpy(&index, lbase + f->a, 4);
          const bool dbl = false || true;
          const bool global = false || false;
          const int64_t at = static_cast<int64_t>(f->c) + (static_cast<int64_t>(index) - 1) * f->b;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (index < 1 || (f->count > 0 && index > f->count) || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            st[sp].tag = Tag::Double;
            std::memcpy(&st[sp].d, p, 8);
          } else {
            st[sp].tag = Tag::Int;
            std::memcpy(&st[sp].i, p, 4);
          }
          ++sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kAlloc: {
          // Room for the callee's frame where the local memory has grown before.
          const uint32_t size = static_cast<uint32_t>(f->a);
          if (static_cast<uint64_t>(localTop_) + size > local_.size()) goto generic;
          uint8_t* at = local_.data() + localTop_;
          // Small frames are cleared with two overlapping fixed-size stores.
          if (size >= 16 && size <= 32) {
            std::memset(at, 0, 16);
            std::memset(at + size - 16, 0, 16);
          } else if (size >= 32 && size <= 64) {
            std::memset(at, 0, 32);
            std::memset(at + size - 32, 0, 32);
          } else {
            std::memset(at, 0, size);
          }
          pending_.push_back(Pending{localTop_, size});
          localTop_ += size;
          lbase = local_.data() + fbase;
          ++pc;
          KSI_NEXT();
        }
        L_kCall: {
          if (pending_.empty() || frames_.size() >= kFastFrames) goto generic;
          const Pending p = pending_.back();
          pending_.pop_back();
          Frame& fr = frames_.emplace_back();
          fr.base = p.base;
          fr.size = p.size;
          fr.entryOp = f->a;
          fr.returnOp = pc + 1;
          fr.stackBase = sp;
          fr.pendingDepth = pending_.size();
          fr.function = f->sub != 0;
          frameBase_ = fbase = p.base;
          frameSize_ = fsize = p.size;
          floor_ = floor = sp;
          lbase = local_.data() + fbase;
          pc = f->a;
          KSI_NEXT();
        }
        L_kRet: {
          if (frames_.size() < 2) goto generic;  // the started routine ends: the general path
          Frame& fr = frames_.back();
          if (fr.function) {
            if (sp <= fr.stackBase || st[sp - 1].tag == Tag::String) goto generic;
            Value& to = st[fr.stackBase];
            const Value& from = st[sp - 1];
            to.tag = from.tag;
            to.i = from.i;
            to.d = from.d;
            to.a = from.a;
            sp = fr.stackBase + 1;
          } else {
            sp = fr.stackBase;
          }
          localTop_ = fr.base;
          if (pending_.size() != fr.pendingDepth) pending_.resize(fr.pendingDepth);
          pc = fr.returnOp;
          frames_.pop_back();
          const Frame& up = frames_.back();
          frameBase_ = fbase = up.base;
          frameSize_ = fsize = up.size;
          floor_ = floor = up.stackBase;
          lbase = local_.data() + fbase;
          KSI_NEXT();
        }
        L_kLocalLocalOpI: {
          // CLoad local; CLoad local; Integer operation.
          if (sp + 2 > kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize ||
              static_cast<uint32_t>(f->b) + 4 > fsize)
            goto generic;
          int32_t x, y;
          std::memcpy(&x, lbase + f->a, 4);
          std::memcpy(&y, lbase + f->b, 4);
          const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
          st[sp].tag = Tag::Int;
          st[sp].i = static_cast<int32_t>(f->sub == kAddI ? ux + uy : f->sub == kSubI ? ux - uy : ux * uy);
          ++sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kLocalLocalOpStoreIGx: {
          // CLoad local; CLoad local; Integer operation; indexed CStore global
          // with the element's offset on the stack.
          if (sp <= floor || sp + 2 > kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize || static_cast<uint32_t>(f->b) + 4 > fsize)
            goto generic;
          const Value& off = st[sp - 1];
          const int64_t at = static_cast<int64_t>(f->c) + off.i;
          if (off.tag != Tag::Int || off.i < 0 || at + 4 > static_cast<int64_t>(f->d)) goto generic;
          int32_t x, y;
          std::memcpy(&x, lbase + f->a, 4);
          std::memcpy(&y, lbase + f->b, 4);
          const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
          const int32_t r = static_cast<int32_t>(f->sub == kAddI ? ux + uy : f->sub == kSubI ? ux - uy : ux * uy);
          std::memcpy(gbase + at, &r, 4);
          --sp;
          pc += 4;
          KSI_NEXT();
        }
        L_kImmOpOpStoreIL: {
          // CLdImm k; operation; operation with the value below; CStore local.
          if (sp < floor + 2 || sp >= kFastStack || static_cast<uint32_t>(f->c) + 4 > fsize) goto generic;
          const Value& a = st[sp - 2];
          const Value& b = st[sp - 1];
          if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;
          const uint32_t k = static_cast<uint32_t>(f->a);
          int32_t y;
          switch (f->sub) {
            case kImmAddI: y = static_cast<int32_t>(static_cast<uint32_t>(b.i) + k); break;
            case kImmSubI: y = static_cast<int32_t>(static_cast<uint32_t>(b.i) - k); break;
            case kImmMulI: y = static_cast<int32_t>(static_cast<uint32_t>(b.i) * k); break;
            case kImmModI: y = b.i % f->a; break;
            default: y = b.i / f->a; break;
          }
          const uint32_t x = static_cast<uint32_t>(a.i), uy = static_cast<uint32_t>(y);
          const int32_t r = static_cast<int32_t>(f->b == kAddI ? x + uy : f->b == kSubI ? x - uy : x * uy);
          std::memcpy(lbase + f->c, &r, 4);
          sp -= 2;
          pc += 4;
          KSI_NEXT();
        }
        L_kStoreKeepIL: {
          // CStore local; CLoad of the same: the value stays.
          if (sp <= floor || static_cast<uint32_t>(f->a) + 4 > fsize || st[sp - 1].tag != Tag::Int) goto generic;
          std::memcpy(lbase + f->a, &st[sp - 1].i, 4);
          pc += 2;
          if (f->sub) {
            // The return that follows, without a dispatch.
            f = &code[pc];
            if constexpr (kLimited) {
              if (n + 1 > limit) goto limited;
              ++n;
            }
            goto L_kRet;
          }
          KSI_NEXT();
        }
        L_kElemOpStoreIG: {
          // CLoad local; CSubscr; CLoad local; CLoad local; Integer operation;
          // indexed CStore global.
          if (sp + 3 > kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize || static_cast<uint32_t>(f->e) + 4 > fsize ||
              static_cast<uint32_t>(f->g) + 4 > fsize)
            goto generic;
          int32_t index, x, y;
          std::memcpy(&index, lbase + f->a, 4);
          const int64_t offset = (static_cast<int64_t>(index) - 1) * f->b;
          const int64_t at = static_cast<int64_t>(f->c) + offset;
          if (index < 1 || (f->count > 0 && index > f->count) || offset > INT32_MAX ||
              at + 4 > static_cast<int64_t>(f->d))
            goto generic;
          std::memcpy(&x, lbase + f->e, 4);
          std::memcpy(&y, lbase + f->g, 4);
          const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
          const int32_t r = static_cast<int32_t>(f->sub == kAddI ? ux + uy : f->sub == kSubI ? ux - uy : ux * uy);
          std::memcpy(gbase + at, &r, 4);
          pc += 6;
          KSI_NEXT();
        }
        L_kElemImmOpOpStoreIL: {
          // CLoad local; CSubscr; indexed CLoad global; CLdImm k; operation;
          // operation with the value below; CStore local.
          if (sp <= floor || sp + 2 > kFastStack || st[sp - 1].tag != Tag::Int || static_cast<uint32_t>(f->a) + 4 > fsize ||
              static_cast<uint32_t>(f->g) + 4 > fsize)
            goto generic;
          int32_t index, y;
          std::memcpy(&index, lbase + f->a, 4);
          const int64_t at = static_cast<int64_t>(f->c) + (static_cast<int64_t>(index) - 1) * f->b;
          if (index < 1 || (f->count > 0 && index > f->count) || at + 4 > static_cast<int64_t>(f->d)) goto generic;
          std::memcpy(&y, gbase + at, 4);
          const uint32_t k = static_cast<uint32_t>(f->e);
          switch (f->sub) {
            case kImmAddI: y = static_cast<int32_t>(static_cast<uint32_t>(y) + k); break;
            case kImmSubI: y = static_cast<int32_t>(static_cast<uint32_t>(y) - k); break;
            case kImmMulI: y = static_cast<int32_t>(static_cast<uint32_t>(y) * k); break;
            case kImmModI: y = y % f->e; break;
            default: y = y / f->e; break;
          }
          const uint32_t ux = static_cast<uint32_t>(st[sp - 1].i), uy = static_cast<uint32_t>(y);
          const int32_t r = static_cast<int32_t>(f->sub2 == kAddI ? ux + uy : f->sub2 == kSubI ? ux - uy : ux * uy);
          std::memcpy(lbase + f->g, &r, 4);
          --sp;
          pc += 7;
          KSI_NEXT();
        }
        L_kAccLocalImmIL: {
          if (sp + 3 > kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize || static_cast<uint32_t>(f->b) + 4 > fsize ||
              static_cast<uint32_t>(f->e) + 4 > fsize)
            goto generic;
          int32_t x, y;
          std::memcpy(&x, lbase + f->a, 4);
          std::memcpy(&y, lbase + f->b, 4);
          const uint32_t k = static_cast<uint32_t>(f->c);
          switch (f->sub) {
            case kImmAddI: y = static_cast<int32_t>(static_cast<uint32_t>(y) + k); break;
            case kImmSubI: y = static_cast<int32_t>(static_cast<uint32_t>(y) - k); break;
            case kImmMulI: y = static_cast<int32_t>(static_cast<uint32_t>(y) * k); break;
            case kImmModI: y = y % f->c; break;
            default: y = y / f->c; break;
          }
          const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
          const int32_t r = static_cast<int32_t>(f->sub2 == kAddI ? ux + uy : f->sub2 == kSubI ? ux - uy : ux * uy);
          std::memcpy(lbase + f->e, &r, 4);
          pc += 6;
          KSI_NEXT();
        }
        L_kLocalToArgI: {
          // CLoad local; CStore into the parameter area of the call being prepared.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize || pending_.empty()) goto generic;
          const Pending& p = pending_.back();
          if (static_cast<uint64_t>(f->b) + 4 > p.size) goto generic;
          std::memcpy(local_.data() + p.base + f->b, lbase + f->a, 4);
          pc += 2;
          KSI_NEXT();
        }
        L_kMoveIL: {
          // CLoad local; CStore local.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize || static_cast<uint32_t>(f->b) + 4 > fsize) goto generic;
          std::memmove(lbase + f->b, lbase + f->a, 4);
          pc += 2;
          KSI_NEXT();
        }
        L_kForTstL: {
          // The loop test of a counter at a known place in the frame, whose
          // bound and step are Integer values on the stack.
          if (sp < floor + 3 || static_cast<uint32_t>(f->b) + 4 > fsize) goto generic;
          const Value* top = st + sp;
          if (top[-1].tag != Tag::Addr || top[-1].a.off != fbase + static_cast<uint32_t>(f->b) ||
              top[-1].a.area != kLocalArea || top[-2].tag != Tag::Int || top[-3].tag != Tag::Int)
            goto generic;
          int32_t counter;
          std::memcpy(&counter, lbase + f->b, 4);
          const int32_t step = top[-2].i, last = top[-3].i;
          const int64_t next = static_cast<int64_t>(counter) + step;
          const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(next));
          std::memcpy(lbase + f->b, &stored, 4);
          // Past the bound, or out of the Integer range: the loop ends.
          const bool more = step >= 0 ? next <= last : next >= last;
          pc = more && next == stored ? f->a : pc + 1;
          KSI_NEXT();
        }
        L_kSetIL: {
          // CLdImm; CStore local: a constant into a local variable.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;
          std::memcpy(lbase + f->a, &f->b, 4);
          pc += 2;
          KSI_NEXT();
        }
        L_kSubscr: {
          if (sp <= floor) goto generic;
          Value& v = st[sp - 1];
          const int32_t index = v.AsInt();
          if (index < 1 || (f->count > 0 && index > f->count)) goto generic;
          const int64_t offset = (static_cast<int64_t>(index) - 1) * f->a;
          if (offset > INT32_MAX) goto generic;
          v.tag = Tag::Int;
          v.i = static_cast<int32_t>(offset);
          ++pc;
          KSI_NEXT();
        }
        L_kLoadIGx: {
          if (sp <= floor) goto generic;
          Value& v = st[sp - 1];
          const bool dbl = false || false;
          const bool global = true || false;
          const int64_t at = static_cast<int64_t>(f->a) + v.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (v.tag != Tag::Int || v.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            v.tag = Tag::Double;
            std::memcpy(&v.d, p, 8);
          } else {
            std::memcpy(&v.i, p, 4);
          }
          ++pc;
          KSI_NEXT();
        }
        L_kLoadDGx: {
          if (sp <= floor) goto generic;
          Value& v = st[sp - 1];
          const bool dbl = true || false;
          const bool global = false || true;
          const int64_t at = static_cast<int64_t>(f->a) + v.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (v.tag != Tag::Int || v.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            v.tag = Tag::Double;
            std::memcpy(&v.d, p, 8);
          } else {
            std::memcpy(&v.i, p, 4);
          }
          ++pc;
          KSI_NEXT();
        }
        L_kLoadILx: {
          if (sp <= floor) goto generic;
          Value& v = st[sp - 1];
          const bool dbl = false || false;
          const bool global = false || false;
          const int64_t at = static_cast<int64_t>(f->a) + v.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (v.tag != Tag::Int || v.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            v.tag = Tag::Double;
            std::memcpy(&v.d, p, 8);
          } else {
            std::memcpy(&v.i, p, 4);
          }
          ++pc;
          KSI_NEXT();
        }
        L_kLoadDLx: {
          if (sp <= floor) goto generic;
          Value& v = st[sp - 1];
          const bool dbl = false || true;
          const bool global = false || false;
          const int64_t at = static_cast<int64_t>(f->a) + v.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (v.tag != Tag::Int || v.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          const uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            v.tag = Tag::Double;
            std::memcpy(&v.d, p, 8);
          } else {
            std::memcpy(&v.i, p, 4);
          }
          ++pc;
          KSI_NEXT();
        }
        L_kStoreIGx: {
          if (sp < floor + 2) goto generic;
          const Value& off = st[sp - 2];
          const Value& v = st[sp - 1];
          const bool dbl = false || false;
          const bool global = true || false;
          const int64_t at = static_cast<int64_t>(f->a) + off.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (off.tag != Tag::Int || off.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            const double x = v.AsDouble();
            std::memcpy(p, &x, 8);
          } else {
            const int32_t x = v.AsInt();
            std::memcpy(p, &x, 4);
          }
          sp -= 2;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreDGx: {
          if (sp < floor + 2) goto generic;
          const Value& off = st[sp - 2];
          const Value& v = st[sp - 1];
          const bool dbl = true || false;
          const bool global = false || true;
          const int64_t at = static_cast<int64_t>(f->a) + off.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (off.tag != Tag::Int || off.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            const double x = v.AsDouble();
            std::memcpy(p, &x, 8);
          } else {
            const int32_t x = v.AsInt();
            std::memcpy(p, &x, 4);
          }
          sp -= 2;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreILx: {
          if (sp < floor + 2) goto generic;
          const Value& off = st[sp - 2];
          const Value& v = st[sp - 1];
          const bool dbl = false || false;
          const bool global = false || false;
          const int64_t at = static_cast<int64_t>(f->a) + off.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (off.tag != Tag::Int || off.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            const double x = v.AsDouble();
            std::memcpy(p, &x, 8);
          } else {
            const int32_t x = v.AsInt();
            std::memcpy(p, &x, 4);
          }
          sp -= 2;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreDLx: {
          if (sp < floor + 2) goto generic;
          const Value& off = st[sp - 2];
          const Value& v = st[sp - 1];
          const bool dbl = false || true;
          const bool global = false || false;
          const int64_t at = static_cast<int64_t>(f->a) + off.i;
          const uint32_t end = global || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize;
          if (off.tag != Tag::Int || off.i < 0 || at + (dbl ? 8 : 4) > end) goto generic;
          uint8_t* p = (global ? gbase : lbase) + at;
          if (dbl) {
            const double x = v.AsDouble();
            std::memcpy(p, &x, 8);
          } else {
            const int32_t x = v.AsInt();
            std::memcpy(p, &x, 4);
          }
          sp -= 2;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreArgI: {
          if (sp <= floor || pending_.empty()) goto generic;
          const Pending& p = pending_.back();
          const bool dbl = false;
          if (static_cast<uint64_t>(f->a) + (dbl ? 8 : 4) > p.size) goto generic;
          uint8_t* at = local_.data() + p.base + f->a;
          if (dbl) {
            const double x = st[sp - 1].AsDouble();
            std::memcpy(at, &x, 8);
          } else {
            const int32_t x = st[sp - 1].AsInt();
            std::memcpy(at, &x, 4);
          }
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreArgD: {
          if (sp <= floor || pending_.empty()) goto generic;
          const Pending& p = pending_.back();
          const bool dbl = true;
          if (static_cast<uint64_t>(f->a) + (dbl ? 8 : 4) > p.size) goto generic;
          uint8_t* at = local_.data() + p.base + f->a;
          if (dbl) {
            const double x = st[sp - 1].AsDouble();
            std::memcpy(at, &x, 8);
          } else {
            const int32_t x = st[sp - 1].AsInt();
            std::memcpy(at, &x, 4);
          }
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kEnd: pc_ = pc;
          sp_ = sp;
          faultPc_ = pc;
          Raise(BAS_ILL_OPCODE);
          goto checked;
        L_kGeneric:
          goto generic;
      }
    limited: __attribute__((unused));
      if (n >= limit) {
        pc_ = pc;
        sp_ = sp;
        state_ = State::StepLimit;
        break;
      }
      ++n;
      goto single;
    generic:
      if constexpr (kLimited) n = n - f->len + 1;  // a fused entry that falls back runs one instruction
    single : {
      pc_ = pc;
      sp_ = sp;
      const Op& op = ops[static_cast<size_t>(pc_)];
      faultPc_ = pc_;
      ++pc_;
      Execute(op);
      if (faulted_) Fault(BAS_STACK_OVERFLOW, 0, false);
    }
    checked:
      if (state_ != State::Ready || pc_ < 0 || pc_ > count) break;
      pc = pc_;
      sp = sp_;
      floor = floor_;
      fsize = frameSize_;
      fbase = frameBase_;
      lbase = local_.data() + fbase;
    }
  }
  return state_;
#undef KSI_NEXT
}

template State Machine::RunFast<true>(uint64_t);
template State Machine::RunFast<false>(uint64_t);

}  // namespace ksi
