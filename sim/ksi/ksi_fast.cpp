// The fast loop: the instructions that make up most of every program's
// time (loads and stores of Integer and Double variables, immediates,
// arithmetic, comparisons, jumps and the loop test) run here without the
// general paths; any case out of the ordinary goes through Execute, which
// gives it the one meaning it has.
#include "ksi/ksi_divide.h"
#include "ksi/ksi_env.h"
#include "ksi/ksi_machine.h"
#include "ksi_text.h"
#include "ksclib/kscenvdata.h"
#include "ksclib/kscisa.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace ksi {

namespace {

// A kind for each Integer operation of a fused family: `name` with the
// operation's name, its operation as the first parameter, `p2` the second.
#define KSI_PLAIN_OPS(X, name, family, p2) \
  X(name##Add, family, CAdd, p2) X(name##Sub, family, CSub, p2) X(name##Mul, family, CMul, p2)
#define KSI_IMM_OPS(X, name, family, p2) \
  KSI_PLAIN_OPS(X, name, family, p2) X(name##Mod, family, CMod, p2) X(name##Div, family, CDivI, p2)
#define KSI_OPS(X, name, family, p2, ops) ops(X, name, family, p2)

// Every kind of entry of the fast loop, once: its name, the family of
// handlers that runs it, and the family's two parameters in the
// instruction's own terms (the value type 1 Integer or 2 Double, the area
// kGlobalArea or kLocalArea, the operation CAdd ..., the jump condition 0
// if false or 1 if true). A kind of the family Own has a handler of its
// own in RunFast. The enum, the jump table, the handlers of the families
// and the specialiser's choice of a family's kind all follow from this
// list.
#define KSI_FAST_KINDS(X)                               \
  X(Generic, Own, 0, 0)                                 \
  X(End, Own, 0, 0)                                     \
  X(LdImmI, Own, 0, 0)                                  \
  X(LdImmD, Own, 0, 0)                                  \
  X(LdImmS, Own, 0, 0)                                  \
  X(LoadIG, Load, 1, kGlobalArea)                       \
  X(LoadIL, Load, 1, kLocalArea)                        \
  X(LoadDG, Load, 2, kGlobalArea)                       \
  X(LoadDL, Load, 2, kLocalArea)                        \
  X(StoreIG, Store, 1, kGlobalArea)                     \
  X(StoreIL, Store, 1, kLocalArea)                      \
  X(StoreDG, Store, 2, kGlobalArea)                     \
  X(StoreDL, Store, 2, kLocalArea)                      \
  X(AddI, OpI, CAdd, 0)                                 \
  X(SubI, OpI, CSub, 0)                                 \
  X(MulI, OpI, CMul, 0)                                 \
  X(DivI, DivModI, CDivI, 0)                            \
  X(ModI, DivModI, CMod, 0)                             \
  X(AddD, OpD, CAdd, 0)                                 \
  X(SubD, OpD, CSub, 0)                                 \
  X(MulD, OpD, CMul, 0)                                 \
  X(CmpI, Own, 0, 0)                                    \
  X(CmpD, Own, 0, 0)                                    \
  X(JmpU, Own, 0, 0)                                    \
  X(JmpF, JmpIf, 0, 0)                                  \
  X(JmpT, JmpIf, 1, 0)                                  \
  X(ForTst, Own, 0, 0)                                  \
  X(Subscr, Own, 0, 0)                                  \
  X(LoadIGx, LoadIndexed, 1, kGlobalArea)               \
  X(LoadDGx, LoadIndexed, 2, kGlobalArea)               \
  X(StoreIGx, StoreIndexed, 1, kGlobalArea)             \
  X(StoreDGx, StoreIndexed, 2, kGlobalArea)             \
  X(LoadILx, LoadIndexed, 1, kLocalArea)                \
  X(LoadDLx, LoadIndexed, 2, kLocalArea)                \
  X(StoreILx, StoreIndexed, 1, kLocalArea)              \
  X(StoreDLx, StoreIndexed, 2, kLocalArea)              \
  X(StoreArgI, StoreArg, 1, 0)                          \
  X(StoreArgD, StoreArg, 2, 0)                          \
  X(ImmAddI, ImmOpI, CAdd, 0)                           \
  X(ImmSubI, ImmOpI, CSub, 0)                           \
  X(ImmMulI, ImmOpI, CMul, 0)                           \
  X(ImmModI, ImmOpI, CMod, 0)                           \
  X(ImmDivI, ImmOpI, CDivI, 0)                          \
  X(LocalSubscr, Own, 0, 0)                             \
  X(LocalIndexLoadIG, LocalIndexLoad, 1, kGlobalArea)   \
  X(LocalIndexLoadDG, LocalIndexLoad, 2, kGlobalArea)   \
  X(LocalIndexLoadIL, LocalIndexLoad, 1, kLocalArea)    \
  X(LocalIndexLoadDL, LocalIndexLoad, 2, kLocalArea)    \
  X(Alloc, Own, 0, 0)                                   \
  X(Call, Own, 0, 0)                                    \
  X(CallLocals, Own, 0, 0)                              \
  X(Ret, Own, 0, 0)                                     \
  X(StoreKeepIL, Own, 0, 0)                             \
  X(LocalToArgI, Own, 0, 0)                             \
  X(MoveIL, Own, 0, 0)                                  \
  X(ForTstL, Own, 0, 0)                                 \
  X(SetIL, Own, 0, 0)                                   \
  /* Fused Integer operations, one kind per operation: */ \
  KSI_OPS(X, LocalImmOp, LocalImmOp, 0, KSI_IMM_OPS)     \
  KSI_OPS(X, OpStore, OpStore, 0, KSI_PLAIN_OPS)         \
  KSI_OPS(X, LocalLocal, LocalLocalOp, 0, KSI_PLAIN_OPS) \
  KSI_OPS(X, LocalLocalGx, LocalLocalOpStoreGx, 0, KSI_PLAIN_OPS) \
  KSI_OPS(X, ElemStore, ElemOpStore, 0, KSI_PLAIN_OPS)   \
  KSI_OPS(X, ImmAddStore, ImmOpOpStore, CAdd, KSI_IMM_OPS) \
  KSI_OPS(X, ImmSubStore, ImmOpOpStore, CSub, KSI_IMM_OPS) \
  KSI_OPS(X, ImmMulStore, ImmOpOpStore, CMul, KSI_IMM_OPS) \
  KSI_OPS(X, AccAdd, AccLocalImm, CAdd, KSI_IMM_OPS)     \
  KSI_OPS(X, AccSub, AccLocalImm, CSub, KSI_IMM_OPS)     \
  KSI_OPS(X, AccMul, AccLocalImm, CMul, KSI_IMM_OPS)     \
  KSI_OPS(X, ElemAdd, ElemImmOpOpStore, CAdd, KSI_IMM_OPS) \
  KSI_OPS(X, ElemSub, ElemImmOpOpStore, CSub, KSI_IMM_OPS) \
  KSI_OPS(X, ElemMul, ElemImmOpOpStore, CMul, KSI_IMM_OPS) \
  KSI_OPS(X, LocalOp, LocalOp, 0, KSI_PLAIN_OPS)         \
  KSI_OPS(X, ImmStore, ImmOpStore, 0, KSI_IMM_OPS)       \
  KSI_OPS(X, ImmStoreGx, ImmOpStoreGx, 0, KSI_IMM_OPS)   \
  KSI_OPS(X, AccElemAdd, AccElemImm, CAdd, KSI_IMM_OPS)  \
  KSI_OPS(X, AccElemSub, AccElemImm, CSub, KSI_IMM_OPS)  \
  KSI_OPS(X, AccElemMul, AccElemImm, CMul, KSI_IMM_OPS)  \
  X(LocalStdD, Own, 0, 0)                               \
  KSI_OPS(X, LocalLocalAdd, LocalLocalOpOp, CAdd, KSI_PLAIN_OPS) \
  KSI_OPS(X, LocalLocalSub, LocalLocalOpOp, CSub, KSI_PLAIN_OPS) \
  KSI_OPS(X, LocalLocalMul, LocalLocalOpOp, CMul, KSI_PLAIN_OPS) \
  KSI_OPS(X, Elem2, Local2IndexOp, 0, KSI_PLAIN_OPS)     \
  X(LocalSubscr2LoadIG, Own, 0, 0)                      \
  X(OpStoreAddD, OpStoreD, CAdd, 0)                     \
  X(OpStoreSubD, OpStoreD, CSub, 0)                     \
  X(OpStoreMulD, OpStoreD, CMul, 0)                     \
  X(LocalStdAddD, LocalStdOpD, CAdd, 0)                 \
  X(LocalStdSubD, LocalStdOpD, CSub, 0)                 \
  X(LocalStdMulD, LocalStdOpD, CMul, 0)                 \
  X(IntImmAddD, IntLocalImmOpD, CAdd, 0)                \
  X(IntImmSubD, IntLocalImmOpD, CSub, 0)                \
  X(IntImmMulD, IntLocalImmOpD, CMul, 0)                \
  X(ImmLocalD, Own, 0, 0)                               \
  X(LocalNegD, Own, 0, 0)                               \
  X(LoadRefI, LoadRef, 1, 0)                            \
  X(LoadRefD, LoadRef, 2, 0)                            \
  X(LoadRefIx, LoadRef, 1, 1)                           \
  X(LoadRefDx, LoadRef, 2, 1)                           \
  X(StoreRefI, StoreRef, 1, 0)                          \
  X(StoreRefD, StoreRef, 2, 0)                          \
  X(StoreRefIx, StoreRef, 1, 1)                         \
  X(StoreRefDx, StoreRef, 2, 1)                         \
  X(LdAddrL, Own, 0, 0)                                 \
  X(LdAddrG, Own, 0, 0)                                 \
  X(LdAddrGx, Own, 0, 0)                                \
  X(StoreArgA, Own, 0, 0)                               \
  X(SubscrX, Own, 0, 0)                                 \
  X(LocalSubscrX, Own, 0, 0)                            \
  X(DivD, Own, 0, 0)                                    \
  X(NegI, Own, 0, 0)                                    \
  X(NegD, Own, 0, 0)                                    \
  X(Conv, Own, 0, 0)                                    \
  X(Pop, Own, 0, 0)                                     \
  X(StdD, Own, 0, 0)                                    \
  X(StdIntD, Own, 0, 0)                                 \
  X(StdText, Own, 0, 0)                                 \
  X(LoadSG, LoadText, kGlobalArea, 0)                   \
  X(LoadSL, LoadText, kLocalArea, 0)                    \
  X(StoreSG, StoreText, kGlobalArea, 0)                 \
  X(StoreSL, StoreText, kLocalArea, 0)                  \
  X(ImmStoreSG, StoreText, kGlobalArea, 1)              \
  X(ImmStoreSL, StoreText, kLocalArea, 1)               \
  X(CmpS, Own, 0, 0)                                    \
  X(Cat, Own, 0, 0)                                     \
  X(ImmAddD, ImmOpD, CAdd, 0)                           \
  X(ImmSubD, ImmOpD, CSub, 0)                           \
  X(ImmMulD, ImmOpD, CMul, 0)                           \
  X(LoadRefKI, LoadRefK, 1, 0)                          \
  X(LoadRefKD, LoadRefK, 2, 0)                          \
  X(LocalSubscr2, Own, 0, 0)                            \
  X(Local2IndexLoadIG, Local2IndexLoad, 1, kGlobalArea) \
  X(Local2IndexLoadDG, Local2IndexLoad, 2, kGlobalArea) \
  X(Local2IndexLoadIL, Local2IndexLoad, 1, kLocalArea)  \
  X(Local2IndexLoadDL, Local2IndexLoad, 2, kLocalArea)  \
  /* By-reference arguments and parameters, fields of records, texts */ \
  X(ArgAddrL, Own, 0, 0)                                \
  X(ArgAddrGx, Own, 0, 0)                               \
  X(ArgImmI, Own, 0, 0)                                 \
  X(RefImmOpStoreI, Own, 0, 0)                          \
  X(RefLocalOpStoreI, Own, 0, 0)                        \
  X(RefFieldImmOpI, RefFieldImmOp, 1, 0)                \
  X(RefFieldImmOpD, RefFieldImmOp, 2, 0)                \
  X(ElemFieldImmOpIG, ElemFieldImmOp, 1, 0)             \
  X(ElemFieldImmOpDG, ElemFieldImmOp, 2, 0)             \
  X(ElemFieldOpIG, ElemFieldOp, 1, 0)                   \
  X(ElemFieldOpDG, ElemFieldOp, 2, 0)                   \
  X(TextLenG, TextLen, kGlobalArea, 0)                  \
  X(TextLenL, TextLen, kLocalArea, 0)                   \
  X(TextPartG, TextPart, kGlobalArea, 0)                \
  X(TextPartL, TextPart, kLocalArea, 0)                 \
  X(TextInStrGG, TextInStr, kGlobalArea, kGlobalArea)   \
  X(TextInStrGL, TextInStr, kGlobalArea, kLocalArea)    \
  X(TextInStrLG, TextInStr, kLocalArea, kGlobalArea)    \
  X(TextInStrLL, TextInStr, kLocalArea, kLocalArea)     \
  X(TextInStrImmG, TextInStrImm, kGlobalArea, 0)        \
  X(TextInStrImmL, TextInStrImm, kLocalArea, 0)         \
  X(CatTextG, CatText, kGlobalArea, 0)                  \
  X(CatTextL, CatText, kLocalArea, 0)                   \
  X(CatImm, Own, 0, 0)                                  \
  X(TextPartStoreGG, TextPartStore, kGlobalArea, kGlobalArea) \
  X(TextPartStoreGL, TextPartStore, kGlobalArea, kLocalArea) \
  X(TextPartStoreLG, TextPartStore, kLocalArea, kGlobalArea) \
  X(TextPartStoreLL, TextPartStore, kLocalArea, kLocalArea) \
  X(TextPartCmpG, TextPartCmp, kGlobalArea, 0)          \
  X(TextPartCmpL, TextPartCmp, kLocalArea, 0)          \
  X(TextPartCatG, TextPartCat, kGlobalArea, 0)          \
  X(TextPartCatL, TextPartCat, kLocalArea, 0)          \
  X(ArgElemGx, Own, 0, 0)                               \
  X(LoadRefImmOpI, Own, 0, 0)                           \
  X(OpStoreRefI, OpStoreRef, 1, 0)                      \
  X(OpStoreRefD, OpStoreRef, 2, 0)                      \
  X(OpStoreRefIx, OpStoreRef, 1, 1)                     \
  X(OpStoreRefDx, OpStoreRef, 2, 1)                    \
  X(FieldRefKeepI, FieldRefKeep, 1, 0)                  \
  X(FieldRefKeepD, FieldRefKeep, 2, 0)                  \
  /* Calls */                                           \
  X(CallArgs, Own, 0, 0)                                \
  X(RefFieldRefImmOpI, Own, 0, 0)

enum Kind : uint8_t {
#define KSI_KIND_ENUM(name, family, p1, p2) k##name,
  KSI_FAST_KINDS(KSI_KIND_ENUM)
#undef KSI_KIND_ENUM
  kKindCount
};

// The families of handlers; each but Own has one macro in RunFast that
// writes the handlers of all its kinds.
enum class Family : uint8_t {
  Own,             // a handler of its own
  Load,            // a variable's value: type, area
  Store,           // into a variable: type, area
  LoadIndexed,     // an element at the offset on the stack: type, area
  StoreIndexed,    // into an element at the offset below the value: type, area
  LocalIndexLoad,  // CLoad local; CSubscr; indexed CLoad: type, area
  StoreArg,        // into the parameter area of the call being prepared: type
  OpI,             // Integer +, - or *: operation
  DivModI,         // Integer division or remainder: operation
  OpD,             // Double +, - or *: operation
  ImmOpI,          // CLdImm k; Integer operation: operation
  JmpIf,           // conditional jump: condition
  LoadRef,         // through a by-reference slot of the frame: type, indexed
  StoreRef,        // into what a by-reference slot names: type, indexed
  ImmOpD,          // CLdImm k; Double +, - or *: operation
  LoadRefK,        // CLdImm k; indexed CLoad through a by-reference slot (a field): type
  Local2IndexLoad, // two subscripts from local variables; indexed CLoad: type, area
  LoadText,        // a String variable's text: area
  StoreText,       // a text into a String variable, its maximum length on the stack or (fused with the CLdImm before) known: area, fused
  RefFieldImmOp,   // a field through a by-reference slot takes an operation with a constant: type
  ElemFieldImmOp,  // a field of a global array's element indexed by a local takes an operation with a constant: type
  ElemFieldOp,     // ... takes an operation with another field of the same element: type
  TextLen,         // Len of a String variable, read where it lies: area
  TextPart,        // Left$, Right$ or Mid$ of a String variable, its arguments constants or local variables: area
  TextInStr,       // InStr of a String variable in another: the two areas
  TextInStrImm,    // InStr of a text constant in a String variable: area
  CatText,         // a String variable's text appended to the text below: area
  TextPartStore,   // TextPart stored into a String variable: the two areas
  TextPartCmp,     // the text below compared with a TextPart: area
  TextPartCat,     // a TextPart appended to the text below: area
  OpStoreRef,      // an Integer or Double +, - or *, the result through a by-reference slot: type, indexed
  FieldRefKeep,    // a field's offset kept for its store, then its value through a by-reference slot: type
  // Integer operations fused with their operands and destinations, of
  // local variables unless named otherwise; "imm" is the operation with a
  // constant, "outer" the one with the value below it.
  LocalImmOp,          // CLoad local; CLdImm k; imm
  OpStore,             // operation; CStore local: operation
  LocalLocalOp,        // CLoad local; CLoad local; operation: operation
  LocalLocalOpStoreGx, // the same into an element of a global array, its offset on the stack: operation
  ElemOpStore,         // CLoad local; CSubscr; CLoad local; CLoad local; operation; indexed CStore global: operation
  ImmOpOpStore,        // CLdImm k; imm; outer; CStore local: imm, outer
  AccLocalImm,         // CLoad local; CLoad local; CLdImm k; imm; outer; CStore local: imm, outer
  ElemImmOpOpStore,    // CLoad local; CSubscr; indexed CLoad global; CLdImm k; imm; outer; CStore local: imm, outer
  LocalOp,             // CLoad local; operation with the value below: operation
  ImmOpStore,          // CLdImm k; imm; CStore local, and a function's return of it: imm
  ImmOpStoreGx,        // CLdImm k; imm; indexed CStore global, its offset below: imm
  AccElemImm,          // CLoad local; CLoad local; CSubscr; indexed CLoad global; CLdImm k; imm; outer; CStore local: imm, outer
  LocalLocalOpOp,      // CLoad local; CLoad local; operation; outer: operation, outer
  Local2IndexOp,       // an element of a global Integer array by two local subscripts applied to the value below: operation
  OpStoreD,            // Double operation; CStore local: operation
  LocalStdOpD,         // CLoad local Double; a standard function of it; operation with the value below: operation
  IntLocalImmOpD,      // CLoad local Integer; CLdImm Double; CConv of the Integer; Double operation: operation
};

struct KindInfo {
  Family family;
  int p1, p2;
};

constexpr KindInfo kKindInfo[] = {
#define KSI_KIND_INFO(name, family, p1, p2) {Family::family, p1, p2},
    KSI_FAST_KINDS(KSI_KIND_INFO)
#undef KSI_KIND_INFO
};

constexpr Family FamilyOf(uint8_t kind) { return kKindInfo[kind].family; }
// The operation of a kind of the families OpI, DivModI, OpD, ImmOpI and ImmOpD.
constexpr uint8_t OperationOf(uint8_t kind) { return static_cast<uint8_t>(kKindInfo[kind].p1); }

// The kind of `family` with these parameters; kGeneric when it has none,
// which leaves the instruction to the general path.
uint8_t KindOf(Family family, int p1, int p2 = 0) {
  for (uint8_t k = 0; k < kKindCount; ++k)
    if (kKindInfo[k].family == family && kKindInfo[k].p1 == p1 && kKindInfo[k].p2 == p2) return k;
  return kGeneric;
}

// The two value types that the fast loop keeps in memory, by their type
// field.
template <int kType>
struct Slot;
template <>
struct Slot<1> {
  using T = int32_t;
  static constexpr Tag kTag = Tag::Int;
  static constexpr uint32_t kSize = 4;
  static T* Of(Value& v) { return &v.i; }
  static T From(const Value& v) { return v.AsInt(); }
};
template <>
struct Slot<2> {
  using T = double;
  static constexpr Tag kTag = Tag::Double;
  static constexpr uint32_t kSize = 8;
  static T* Of(Value& v) { return &v.d; }
  static T From(const Value& v) { return v.AsDouble(); }
};

// Integer +, - and *: they wrap around, as the single steps do.
inline int32_t WrapOp(uint8_t op, int32_t x, int32_t y) {
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  return static_cast<int32_t>(op == CAdd ? ux + uy : op == CSub ? ux - uy : ux * uy);
}

// An Integer operation with a constant k; the division and the remainder
// multiply by `magic`, DivisorMagic(k), `divisor` being |k|. The
// specialiser has left out the divisors 0 and -1, and 1 for the division.
inline int32_t ImmOp(uint8_t op, int32_t x, int32_t k, uint64_t magic, uint32_t divisor) {
  switch (op) {
    case CAdd: case CSub: case CMul: return WrapOp(op, x, k);
    case CMod: return RemainderBy(x, magic, divisor);
    default: return DivideBy(x, magic, k < 0);
  }
}

// An Integer operation with a constant where the entry keeps no divisor's
// multiplier: the addition, by far the most frequent, tested first. The
// specialiser has left out the divisors 0 and -1.
inline int32_t ConstOp(uint8_t op, int32_t x, int32_t k) {
  if (op == CAdd) return WrapOp(CAdd, x, k);
  switch (op) {
    case CSub: case CMul: return WrapOp(op, x, k);
    case CMod: return x % k;
    default: return x / k;
  }
}

// The evaluation stack's size (see Push). An entry that runs several
// instructions needs room for the most values they hold at once: where a
// single step would overflow, the entry leaves it to the single steps.
constexpr uint32_t kFastStack = 4096;
constexpr size_t kFastFrames = 20000;  // nested calls (see CCall)
// Added to the index of a trusted loop test (RunFast's loopAt) whose step
// is not 1; -1, no test, stays -1. The specialiser trusts no test at an
// index that has this bit.
constexpr int32_t kOtherStep = int32_t{1} << 30;

// The place that the by-reference slot at `slot` of the frame names,
// `extra` bytes on, with room for `size` bytes; null where the general path
// has a fault to give. The specialiser has already left to that path a slot
// that lies past its variable's end, so only the frame's size is left to
// check; what the slot holds is checked in one comparison against the end it
// carries, which itself must lie in its area.
inline uint8_t* RefPlace(uint8_t* lbase, uint32_t fsize, int32_t slot, int32_t /*limit*/, uint8_t* gbase, uint32_t gsize,
                         std::vector<uint8_t>& local, uint32_t extra, uint32_t size) {
  if (static_cast<uint32_t>(slot) + 8 > fsize) return nullptr;
  uint32_t loc, end;
  std::memcpy(&loc, lbase + slot, 4);
  std::memcpy(&end, lbase + slot + 4, 4);
  const bool inLocal = (loc >> 31) != kGlobalArea;
  const size_t areaSize = inLocal ? local.size() : gsize;
  const uint32_t off = loc & 0x7FFFFFFFu;
  if (static_cast<uint64_t>(off) + extra + size > end || end > areaSize) return nullptr;
  return (inLocal ? local.data() : gbase) + off + extra;
}

// The standard functions of one Double argument and a Double result that
// the fast loop runs; Sqr and Log leave the arguments they refuse to the
// general path.
inline bool StdDouble(int sub, double x, double* r) {
  switch (sub) {
    case kStdCos: *r = std::cos(x); return true;
    case kStdSin: *r = std::sin(x); return true;
    case kStdAtn: *r = std::atan(x); return true;
    case kStdTan: *r = std::tan(x); return true;
    case kStdExp: *r = std::exp(x); return true;
    case kStdLog: if (!(x > 0)) return false; *r = std::log(x); return true;
    case kStdSqr: if (x < 0) return false; *r = std::sqrt(x); return true;
    default: return false;
  }
}
// The standard functions that take part of a text or look into it; the
// fast loop runs them in the first argument's slot.
bool IsStdText(int sub) {
  return sub == kStdLen || sub == kStdInStr || sub == kStdInStr3 || sub == kStdLeft || sub == kStdRight ||
         sub == kStdMid2 || sub == kStdMid3 || sub == kStdStr;
}

// InStr: the position (from 1) of `what` in `in` from `start`, 0 when absent.
inline int32_t FindText(const std::string& in, const std::string& what, int32_t start) {
  if (start < 1) start = 1;
  if (static_cast<size_t>(start) > in.size() + 1) return 0;
  const size_t at = in.find(what, static_cast<size_t>(start - 1));
  return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

// The length of the text in a String variable's room: up to its first
// zero byte, or the whole room.
inline uint32_t TextLength(const uint8_t* place, uint32_t room) {
  const void* z = std::memchr(place, 0, room);
  return z ? static_cast<uint32_t>(static_cast<const uint8_t*>(z) - place) : room;
}

// InStr of texts read where they lie.
inline int32_t FindText(std::string_view in, std::string_view what, int32_t start) {
  if (start < 1) start = 1;
  if (static_cast<size_t>(start) > in.size() + 1) return 0;
  const size_t at = in.find(what, static_cast<size_t>(start - 1));
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

// The frame size that an entry reading or writing the Integer local
// variables at these offsets (each below 2^31) needs.
uint32_t NeedOf(int32_t a, int32_t b = 0, int32_t c = 0) {
  return static_cast<uint32_t>(std::max({a, b, c})) + 4;
}

// For an element of `size` bytes of an array at `base` with elements
// `step` bytes apart, indexed from 1 and ending before `end`, with `count`
// elements when known (else 0): how many indices from 1 on pass the checks
// of the subscript and of the access, so that an index passes them all
// when index - 1, taken unsigned, lies below it.
int32_t IndexLimit(int32_t step, int32_t count, int64_t base, int64_t end, int32_t size) {
  if (step <= 0 || end - base < size) return 0;
  int64_t n = (end - base - size) / step + 1;
  n = std::min<int64_t>(n, INT32_MAX / step + 1);  // the offset fits an Integer
  if (count > 0) n = std::min<int64_t>(n, count);
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// For the two subscripts of a two-dimensional access, the first giving
// `rowStep` elements a step and the second `size` bytes, with the element
// counts `count` and `count2` when known (else 0): limits of index - 1,
// taken unsigned, below which both pass the checks of their CSubscr, into
// `limit` and `limit2`. Below them the element's offset fits an Integer
// and is at most `room`, so that it needs no check of its own. An index
// at or above its limit may still pass them: it takes the general path.
void TwoSubscriptLimits(int32_t rowStep, int32_t size, int32_t count, int32_t count2, int64_t room,
                        int32_t* limit, int32_t* limit2) {
  *limit = *limit2 = 0;
  if (rowStep <= 0 || size <= 0 || room < 0) return;
  const int64_t most = std::min<int64_t>(room, INT32_MAX) / size;  // the largest element number that fits
  const int64_t n2 = count2 > 0 ? std::min<int64_t>(count2, most + 1) : most + 1;
  // ((n - 1) * rowStep + n2 - 1) <= most
  const int64_t rowRoom = most - (n2 - 1);
  if (rowRoom < 0) return;
  int64_t n = rowRoom / rowStep + 1;
  if (count > 0) n = std::min<int64_t>(n, count);
  *limit = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
  *limit2 = static_cast<int32_t>(std::min<int64_t>(n2, INT32_MAX));
}

bool IsStdDouble(int sub) {
  return sub == kStdCos || sub == kStdSin || sub == kStdAtn || sub == kStdTan || sub == kStdExp || sub == kStdLog ||
         sub == kStdSqr;
}

// How an instruction that neither jumps nor calls uses the evaluation
// stack: how deep below the top it reads or writes (`reach`) and by how
// much it changes the depth (`net`). False for the instructions that jump,
// call, or use the stack in a way that depends on more than the
// instruction itself.
bool StackUse(const Op& op, int* reach, int* net) {
  const bool indexed = (op.low & 4) != 0;
  switch (op.op) {
    case CLdImm: *reach = 0; *net = 1; return true;
    case CLoad:
      if ((op.low & 3) > 1) return false;
      *reach = indexed ? 1 : 0;
      *net = indexed ? 0 : 1;
      return true;
    case CStore: {
      if ((op.low & 0xF) == 2 && (op.type == 1 || op.type == 2 || op.type == 5)) {
        *reach = 1;  // an argument
        *net = -1;
        return true;
      }
      if ((op.low & 3) > 1 || op.type < 1 || op.type > 4) return false;
      const int pops = 1 + (indexed ? 1 : 0) + (op.type == 4 ? 1 : 0);
      *reach = pops;
      *net = -pops;
      return true;
    }
    case CAdd: case CSub: case CMul: case CDivI: case CMod: case CDivD:
    case CEq: case CNeq: case CGt: case CGe: case CLt: case CLe: case CCat:
      *reach = 2; *net = -1; return true;
    case CNeg: *reach = 1; *net = 0; return true;
    case CConv: *reach = (op.low & 8) ? 2 : 1; *net = 0; return true;
    case CSubscr: *reach = indexed ? 2 : 1; *net = indexed ? -1 : 0; return true;
    case CStdFct: {
      const int sub = op.low & 0x3F;
      if (!IsStdDouble(sub) && sub != kStdInt) return false;
      *reach = 1; *net = 0; return true;
    }
    // A call runs above the stack it finds and leaves a function's result
    // on it; its arguments go into the frame being prepared.
    case CAlloc: *reach = 0; *net = 0; return true;
    case CCall: *reach = 0; *net = 0; return true;
    case CCallFct: *reach = 0; *net = 1; return true;
    default: return false;
  }
}

// Whether the body of a loop, the instructions [from, to), runs straight
// through and leaves the stack below it alone: then the loop's bound, step
// and counter address that its test has found on the stack are still
// there, unchanged, when the test comes round again that way. A routine
// it calls cannot reach below its own frame's part of the stack.
bool StraightBody(const std::vector<Op>& ops, size_t from, size_t to) {
  int depth = 0;
  for (size_t k = from; k < to; ++k) {
    int reach, net;
    if (!StackUse(ops[k], &reach, &net) || depth < reach) return false;
    depth += net;
  }
  return depth == 0;
}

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
            const uint8_t fused = KindOf(Family::ImmOpI, ops[k + 1].op);
            const bool divides = ops[k + 1].op == CMod || ops[k + 1].op == CDivI;
            if (fused != kGeneric && (!divides || (f.a != 0 && f.a != -1 && (f.a != 1 || ops[k + 1].op == CMod)))) {
              f.kind = fused;
              f.len = 2;
              if (divides) {
                f.magic = DivisorMagic(f.a);
                f.divisor = Magnitude(f.a);
              }
            }
          }
        }
        else if (op.type == 2) f = Fast{kLdImmD, 0, 0, op.real, 0};
        else if (op.type == 4) f = Fast{kLdImmS, op.str, 0, 0, 0};
        break;
      case CSubscr:
        if (op.operand > 0 && op.operand <= INT32_MAX) {
          f = Fast{(op.low & 4) == 0 ? uint8_t{kSubscr} : uint8_t{kSubscrX}, static_cast<int32_t>(op.operand), 0, 0, 0};
          f.count = op.count;
        }
        break;
      case CLdAddr:
      case CGetSrc:
        // The address of a variable; the destination of a block move keeps
        // to the general path, which takes its offset from below the source.
        if (op.operand < 0 || op.operand > INT32_MAX || op.limit > INT32_MAX) break;
        if ((op.low & 0xF) == 1) f = Fast{kLdAddrL, static_cast<int32_t>(op.operand), 0, 0, 0};
        else if ((op.low & 0xF) == 0) f = Fast{kLdAddrG, static_cast<int32_t>(op.operand), 0, 0, 0};
        else if ((op.low & 0xF) == 4 && !op.moveTarget) f = Fast{kLdAddrGx, static_cast<int32_t>(op.operand), 0, 0, 0};
        f.c = static_cast<int32_t>(op.limit);
        break;
      case CDivD:
        f.kind = kDivD;
        break;
      case CNeg:
        f.kind = op.type == 2 ? uint8_t{kNegD} : uint8_t{kNegI};
        break;
      case CConv:
        f = Fast{kConv, (op.low & 8) ? 2 : 1, 0, 0, 0};
        break;
      case CPop:
        if (op.skip) f = Fast{kPop, 0, 0, 0, 0};
        else if (op.operand >= 0 && op.operand <= kFastStack) f = Fast{kPop, static_cast<int32_t>(op.operand), 0, 0, 0};
        break;
      case CStdFct: {
        const int sub = op.low & 0x3F;
        if (IsStdDouble(sub)) f = Fast{kStdD, sub, 0, 0, 0};
        else if (sub == kStdInt) f = Fast{kStdIntD, 0, 0, 0, 0};
        else if (IsStdText(sub)) f = Fast{kStdText, sub, StdArgumentCount(sub), 0, 0};
        break;
      }
      case CLoad:
      case CStore:
        if ((op.low & 8) && scope == 1 && (op.type == 1 || op.type == 2) && op.operand >= 0 &&
            op.operand <= INT32_MAX && op.limit <= INT32_MAX) {
          // Through a by-reference parameter. A slot that reaches past its
          // variable's end (c) always faults: the general path gives it.
          if (op.limit > 0 && op.operand + 8 > op.limit) break;
          f.a = static_cast<int32_t>(op.operand);
          f.c = static_cast<int32_t>(op.limit);
          f.kind = KindOf(op.op == CLoad ? Family::LoadRef : Family::StoreRef, op.type, (op.low & 4) ? 1 : 0);
          break;
        }
        if (op.op == CStore && plain && scope == 2 && op.type == 5 && op.operand >= 0 && op.operand <= INT32_MAX) {
          f = Fast{kStoreArgA, static_cast<int32_t>(op.operand), 0, 0, 0};
          break;
        }
        if (op.op == CStore && plain && scope == 2 && (op.type == 1 || op.type == 2) &&
            op.operand >= 0 && op.operand <= INT32_MAX) {
          f = Fast{KindOf(Family::StoreArg, op.type), static_cast<int32_t>(op.operand), 0, 0, 0};
          break;
        }
        if (indexed && (op.type == 1 || op.type == 2) && (scope == 0 || scope == 1) &&
            op.operand >= 0 && op.operand <= INT32_MAX) {
          // The variable's end: from the debug information, else the area's.
          uint32_t end = op.limit;
          if (scope == 0 && (end == 0 || end > global_.size())) end = static_cast<uint32_t>(global_.size());
          f.a = static_cast<int32_t>(op.operand);
          f.d = end;  // 0 for a local without debug information: the frame's end
          f.kind = KindOf(op.op == CLoad ? Family::LoadIndexed : Family::StoreIndexed, op.type, scope);
          break;
        }
        if (plain && op.type == 4 && (scope == 0 || scope == 1) && op.operand >= 0 && op.operand <= INT32_MAX &&
            op.limit <= INT32_MAX) {
          f.a = static_cast<int32_t>(op.operand);
          f.c = static_cast<int32_t>(op.limit);
          f.kind = KindOf(op.op == CLoad ? Family::LoadText : Family::StoreText, scope, 0);
          break;
        }
        if (!plain || !fits || (op.type != 1 && op.type != 2)) break;
        if (scope == 0 && static_cast<uint64_t>(op.operand) + size > global_.size()) break;
        if (scope != 0 && scope != 1) break;
        f.a = static_cast<int32_t>(op.operand);
        f.kind = KindOf(op.op == CLoad ? Family::Load : Family::Store, op.type, scope);
        f.need = static_cast<uint32_t>(f.a) + size;
        break;
      case CAdd: case CSub: case CMul:
        if (op.type == 1 || op.type == 2) f.kind = KindOf(op.type == 1 ? Family::OpI : Family::OpD, op.op);
        break;
      case CDivI: case CMod:
        if (op.type == 1) f.kind = KindOf(Family::DivModI, op.op);
        break;
      case CEq: case CNeq: case CGt: case CGe: case CLt: case CLe:
        if (op.type == 1 || op.type == 2 || op.type == 4) {
          f.kind = op.type == 1 ? kCmpI : op.type == 2 ? kCmpD : kCmpS;
          f.a = op.op;
        }
        break;
      case CCat:
        f.kind = kCat;
        break;
      case CJmp:
        f.a = op.target;
        f.kind = (op.low & 3) == 2 ? uint8_t{kJmpU} : KindOf(Family::JmpIf, op.low & 3);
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
            f.need = NeedOf(f.b);
            // Its own index where it may trust the stack the next turn, else -1.
            f.c = op.target <= static_cast<int32_t>(k) && static_cast<int32_t>(k) < kOtherStep &&
                          StraightBody(ops, static_cast<size_t>(op.target), k)
                      ? static_cast<int32_t>(k) : -1;
          }
        }
        break;
      default:
        break;
    }
  }
  // Pairs and triples that follow each other in most loops run as one;
  // they keep the operations they run (CAdd ...) in sub and sub2. A jump
  // into the middle of one still finds the later instructions' own
  // entries.
  auto intOp = [](uint8_t kind) { return FamilyOf(kind) == Family::OpI; };
  auto immOp = [](uint8_t kind) { return FamilyOf(kind) == Family::ImmOpI; };
  for (size_t k = 0; k + 1 < ops.size(); ++k) {
    Fast& f = fast_[k];
    const Fast& next = fast_[k + 1];
    const Fast& after = fast_[k + 2 <= ops.size() ? k + 2 : ops.size()];
    auto kindAt = [&](size_t at) -> uint8_t { return at < ops.size() ? fast_[at].kind : uint8_t{kEnd}; };
    size_t args = 0;
    if (f.kind == kAlloc) {
      while (args < 2 && kindAt(k + 1 + 2 * args) == kLoadIL && kindAt(k + 2 + 2 * args) == kStoreArgI) ++args;
    }
    // Each argument's place must lie in the callee's frame.
    auto inFrame = [&](size_t store) { return static_cast<uint64_t>(static_cast<uint32_t>(fast_[store].a)) + 4 <= static_cast<uint32_t>(f.a); };
    if (f.kind == kAlloc && kindAt(k + 1 + 2 * args) == kCall && (args < 1 || inFrame(k + 2)) &&
        (args < 2 || inFrame(k + 4))) {
      // A call whose Integer arguments are local variables: the frame's
      // room, the arguments into it, and the call.
      const Fast& call = fast_[k + 1 + 2 * args];
      Fast fused{kCallLocals, f.a, call.a, 0, call.sub};
      fused.sub2 = static_cast<uint8_t>(args);
      if (args >= 1) {
        fused.c = fast_[k + 1].a;
        fused.e = fast_[k + 2].a;
      }
      if (args >= 2) {
        fused.g = fast_[k + 3].a;
        fused.count = fast_[k + 4].a;
      }
      fused.len = static_cast<uint8_t>(2 + 2 * args);
      if (args >= 1) fused.need = NeedOf(fused.c, args >= 2 ? fused.g : 0);
      f = fused;
    } else if (f.kind == kLdImmD && FamilyOf(next.kind) == Family::OpD) {
      // A Double operation with a constant: x + 1.5.
      f.kind = KindOf(Family::ImmOpD, OperationOf(next.kind));
      f.len = 2;
    } else if (f.kind == kLdImmI && f.a >= 0 && FamilyOf(next.kind) == Family::LoadRef && kKindInfo[next.kind].p2 == 1) {
      // A field of a record passed by reference: p.x.
      f = Fast{KindOf(Family::LoadRefK, kKindInfo[next.kind].p1), next.a, f.a, 0, 0};
      f.c = next.c;
      f.len = 2;
    } else if (f.kind == kLdImmI && FamilyOf(next.kind) == Family::StoreText && kKindInfo[next.kind].p2 == 0) {
      // A String's maximum length and the store into it.
      f = Fast{KindOf(Family::StoreText, kKindInfo[next.kind].p1, 1), next.a, f.a, 0, 0};
      f.c = next.c;
      f.len = 2;
    } else if (f.kind == kLdImmI && next.kind == kStoreIL) {
      f = Fast{kSetIL, next.a, f.a, 0, 0};
      f.len = 2;
      f.need = NeedOf(f.a);
    } else if (f.kind == kLoadIL && next.kind == kLoadIL && kindAt(k + 2) == kSubscr && kindAt(k + 3) == kLoadIGx &&
               immOp(kindAt(k + 4)) && intOp(kindAt(k + 6)) && kindAt(k + 7) == kStoreIL) {
      // A local variable combined with an element of a global Integer array
      // to which a constant applies, into a local: s = s + a(i) mod 13.
      const Fast& load = fast_[k + 3];
      const Fast& imm = fast_[k + 4];
      const int32_t with = f.a;
      f = Fast{KindOf(Family::AccElemImm, OperationOf(imm.kind), OperationOf(fast_[k + 6].kind)), next.a,
               fast_[k + 2].a, load.d, 0};
      f.c = load.a;
      f.e = imm.a;
      f.g = fast_[k + 7].a;
      f.count = IndexLimit(f.b, fast_[k + 2].count, f.c, static_cast<int64_t>(f.d), 4);
      f.count2 = with;  // the variable the element combines with
      f.len = 8;
      f.magic = imm.magic;
      f.divisor = imm.divisor;
      f.need = NeedOf(f.a, f.count2, f.g);
    } else if (f.kind == kLoadIL && next.kind == kLdImmD && kindAt(k + 2) == kConv && fast_[k + 2].a == 2 &&
               FamilyOf(kindAt(k + 3)) == Family::OpD) {
      // An Integer variable made a Double and a Double constant applied: i * 0.5.
      f = Fast{KindOf(Family::IntLocalImmOpD, OperationOf(fast_[k + 3].kind)), f.a, 0, next.d, 0};
      f.len = 4;
      f.need = NeedOf(f.a);
    } else if (f.kind == kLdImmI && next.kind == kLoadDL && kindAt(k + 2) == kConv && fast_[k + 2].a == 2) {
      // An Integer constant made a Double before a Double variable: 1 + x.
      f = Fast{kImmLocalD, next.a, 0, static_cast<double>(f.a), 0};
      f.len = 3;
      f.need = static_cast<uint32_t>(f.a) + 8;
    } else if (f.kind == kLoadDL && next.kind == kNegD) {
      f = Fast{kLocalNegD, f.a, 0, 0, 0};
      f.len = 2;
      f.need = static_cast<uint32_t>(f.a) + 8;
    } else if (f.kind == kLoadDL && next.kind == kStdD) {
      // A standard function of a Double variable: Sin(x), and what it
      // does to the value below: y * Cos(x).
      const bool applied = FamilyOf(kindAt(k + 2)) == Family::OpD;
      f = Fast{applied ? KindOf(Family::LocalStdOpD, OperationOf(fast_[k + 2].kind)) : uint8_t{kLocalStdD}, f.a, next.a,
               0, 0};
      f.len = applied ? 3 : 2;
      f.need = static_cast<uint32_t>(f.a) + 8;
    } else if (f.kind == kLdImmI && next.kind == kConv && next.a == 1) {
      // An Integer constant made a Double: the Double constant, and the
      // operation with it that follows.
      const bool applied = FamilyOf(kindAt(k + 2)) == Family::OpD;
      f = Fast{applied ? KindOf(Family::ImmOpD, OperationOf(fast_[k + 2].kind)) : uint8_t{kLdImmD}, 0, 0,
               static_cast<double>(f.a), 0};
      f.len = applied ? 3 : 2;
    } else if (f.kind == kLoadIL && next.kind == kLoadIL && intOp(after.kind)) {
      const Fast& store = fast_[k + 3 <= ops.size() ? k + 3 : ops.size()];
      if (store.kind == kStoreIGx) {
        // ... and the result into an element of a global array.
        f = Fast{KindOf(Family::LocalLocalOpStoreGx, OperationOf(after.kind)), f.a, next.a, store.d, 0};
        f.c = store.a;
        f.len = 4;
      } else if (intOp(kindAt(k + 3))) {
        // ... combined with the value below: m + i * j.
        f = Fast{KindOf(Family::LocalLocalOpOp, OperationOf(after.kind), OperationOf(fast_[k + 3].kind)), f.a, next.a, 0, 0};
        f.len = 4;
      } else {
        f = Fast{KindOf(Family::LocalLocalOp, OperationOf(after.kind)), f.a, next.a, 0, 0};
        f.len = 3;
      }
      f.need = NeedOf(f.a, f.b);
    } else if (immOp(f.kind) && k + 3 < ops.size() && intOp(fast_[k + 2].kind) && fast_[k + 3].kind == kStoreIL) {
      // An operation with a constant, another with the value below, and the
      // result into a local variable: s = s + x mod 7.
      const uint64_t magic = f.magic;
      const uint32_t divisor = f.divisor;
      f = Fast{KindOf(Family::ImmOpOpStore, OperationOf(f.kind), OperationOf(fast_[k + 2].kind)), f.a, 0, 0, 0};
      f.c = fast_[k + 3].a;
      f.len = 4;
      f.magic = magic;
      f.divisor = divisor;
      f.need = NeedOf(f.c);
    } else if (immOp(f.kind) && (kindAt(k + 2) == kStoreIL || kindAt(k + 2) == kStoreIGx)) {
      // An operation with a constant and the result into a local variable
      // or an element of a global array: s = (s + x) mod 7.
      const Fast& store = fast_[k + 2];
      const Fast imm = f;
      const bool local = store.kind == kStoreIL;
      f = Fast{KindOf(local ? Family::ImmOpStore : Family::ImmOpStoreGx, OperationOf(imm.kind)), imm.a, 0, store.d, 0};
      f.c = store.a;
      f.len = 3;
      f.magic = imm.magic;
      f.divisor = imm.divisor;
      if (!local) f.count2 = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(store.d) - f.c - 4, -1, INT32_MAX));
      if (local) {
        f.need = NeedOf(f.c);
        // A function's last value returned at once.
        if (kindAt(k + 3) == kLoadIL && fast_[k + 3].a == store.a && kindAt(k + 4) == kRet) {
          f.sub = 1;
          f.len = 4;
        }
      }
    } else if (f.kind == kLoadIL && next.kind == kLoadIL && k + 5 < ops.size() && immOp(after.kind) &&
               intOp(fast_[k + 4].kind) && fast_[k + 5].kind == kStoreIL) {
      // A local variable combined with another one to which a constant
      // applies, into a local variable: s = s + i mod 7.
      f = Fast{KindOf(Family::AccLocalImm, OperationOf(after.kind), OperationOf(fast_[k + 4].kind)), f.a, next.a, 0, 0};
      f.c = after.a;
      f.e = fast_[k + 5].a;
      f.len = 6;
      f.magic = after.magic;
      f.divisor = after.divisor;
      f.need = NeedOf(f.a, f.b, f.e);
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
      f.need = NeedOf(f.a, f.b);
    } else if (f.kind == kLoadIL && k + 2 < ops.size() && immOp(next.kind)) {
      f = Fast{KindOf(Family::LocalImmOp, OperationOf(next.kind)), f.a, next.a, 0, 0};
      f.len = 3;
      f.magic = next.magic;
      f.divisor = next.divisor;
      f.need = NeedOf(f.a);
    } else if (FamilyOf(f.kind) == Family::OpD && next.kind == kStoreDL) {
      f = Fast{KindOf(Family::OpStoreD, OperationOf(f.kind)), next.a, 0, 0, 0};
      f.len = 2;
      f.need = static_cast<uint32_t>(f.a) + 8;
    } else if (intOp(f.kind) && next.kind == kStoreIL) {
      f = Fast{KindOf(Family::OpStore, OperationOf(f.kind)), next.a, 0, 0, 0};
      f.len = 2;
      f.need = NeedOf(f.a);
    } else if (f.kind == kLoadIL && intOp(next.kind)) {
      f = Fast{KindOf(Family::LocalOp, OperationOf(next.kind)), f.a, 0, 0, 0};
      f.len = 2;
      f.need = NeedOf(f.a);
    } else if (f.kind == kLoadIL && next.kind == kSubscrX) {
      // A later subscript taken from a local variable: m(i, j).
      f = Fast{kLocalSubscrX, f.a, next.a, 0, 0};
      f.len = 2;
      f.count = next.count;
    } else if (f.kind == kLoadIL && next.kind == kSubscr) {
      const int32_t count = next.count;
      const Fast& third = fast_[k + 2];  // the sentinel at worst
      if (third.kind == kLoadIL && kindAt(k + 3) == kSubscrX) {
        // Both subscripts of a two-dimensional array from local variables,
        // and the element's value when it is loaded at once: m(i, j).
        const Fast& second = fast_[k + 3];
        const Fast& load = fast_[k + 4 <= ops.size() ? k + 4 : ops.size()];
        const bool loads = k + 4 < ops.size() && FamilyOf(load.kind) == Family::LoadIndexed;
        f = Fast{loads ? KindOf(Family::Local2IndexLoad, kKindInfo[load.kind].p1, kKindInfo[load.kind].p2)
                       : uint8_t{kLocalSubscr2},
                 f.a, next.a, loads ? load.d : 0, 0};
        f.c = third.a;
        f.e = second.a;
        f.g = loads ? load.a : 0;
        f.count = count;
        f.count2 = second.count;
        f.len = loads ? 5 : 4;
        if (loads && load.kind == kLoadIGx && intOp(kindAt(k + 5))) {
          // ... applied to the value below: s + m(i, j).
          f.kind = KindOf(Family::Local2IndexOp, OperationOf(fast_[k + 5].kind));
          f.len = 6;
        } else if (!loads && kindAt(k + 4) == kLoadIL && fast_[k + 4].a == f.a && kindAt(k + 5) == kSubscr &&
                   fast_[k + 5].a == f.b && fast_[k + 5].count == f.count && kindAt(k + 6) == kLoadIL &&
                   fast_[k + 6].a == f.c && kindAt(k + 7) == kSubscrX && fast_[k + 7].a == f.e &&
                   fast_[k + 7].count == f.count2 && kindAt(k + 8) == kLoadIGx) {
          // The element's offset for a store, and then its value, by the same
          // subscripts: m(i, j) = m(i, j) + ...
          f.kind = kLocalSubscr2LoadIG;
          f.g = fast_[k + 8].a;
          f.d = fast_[k + 8].d;
          f.len = 9;
        }
        // An element of a global array, loaded, also ends within the array.
        const bool global = f.kind == kLocalSubscr2LoadIG || FamilyOf(f.kind) == Family::Local2IndexOp ||
                            f.kind == kLocal2IndexLoadIG || f.kind == kLocal2IndexLoadDG;
        const int64_t room = global ? static_cast<int64_t>(f.d) - f.g - (f.kind == kLocal2IndexLoadDG ? 8 : 4)
                                    : int64_t{INT32_MAX};
        TwoSubscriptLimits(f.b, f.e, f.count, f.count2, room, &f.count, &f.count2);
        f.need = NeedOf(f.a, f.c);
      } else if (third.kind == kLoadIL && kindAt(k + 3) == kLoadIL && intOp(kindAt(k + 4)) &&
          kindAt(k + 5) == kStoreIGx) {
        // An element of a global Integer array indexed by a local variable
        // takes an operation of two local variables: a(i) = i * r.
        const Fast& store = fast_[k + 5];
        f = Fast{KindOf(Family::ElemOpStore, OperationOf(fast_[k + 4].kind)), f.a, next.a, store.d, 0};
        f.c = store.a;
        f.e = third.a;
        f.g = fast_[k + 3].a;
        f.len = 6;
        f.count = IndexLimit(f.b, count, f.c, static_cast<int64_t>(f.d), 4);
        f.need = NeedOf(f.a, f.e, f.g);
      } else if (third.kind == kLoadIGx && immOp(kindAt(k + 3)) && intOp(kindAt(k + 5)) &&
                 kindAt(k + 6) == kStoreIL) {
        // An element of a global Integer array with a constant applied,
        // combined with the value below into a local: s = s + a(i) mod 13.
        f = Fast{KindOf(Family::ElemImmOpOpStore, OperationOf(fast_[k + 3].kind), OperationOf(fast_[k + 5].kind)), f.a,
                 next.a, third.d, 0};
        f.c = third.a;
        f.e = fast_[k + 3].a;
        f.g = fast_[k + 6].a;
        f.len = 7;
        f.count = IndexLimit(f.b, count, f.c, static_cast<int64_t>(f.d), 4);
        f.magic = fast_[k + 3].magic;
        f.divisor = fast_[k + 3].divisor;
        f.need = NeedOf(f.a, f.g);
      } else if (FamilyOf(third.kind) == Family::LoadIndexed) {
        // An element of a one-dimensional array indexed by a local variable.
        const KindInfo& load = kKindInfo[third.kind];
        f = Fast{KindOf(Family::LocalIndexLoad, load.p1, load.p2), f.a, next.a, third.d, third.kind};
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
  // Sequences around by-reference slots and the fields of records. They
  // are found after the pairs and triples above, which they are made of.
  for (size_t k = 0; k < ops.size(); ++k) {
    Fast& f = fast_[k];
    auto at = [&](size_t n) -> const Fast& { return fast_[k + n <= ops.size() ? k + n : ops.size()]; };
    auto sameRef = [](const Fast& x, const Fast& y) { return x.a == y.a && x.c == y.c; };
    if (f.kind == kLdAddrL && at(1).kind == kStoreArgA) {
      // A local variable's address as a by-reference argument.
      f = Fast{kArgAddrL, f.a, at(1).a, 0, 0, 2, 0, f.c};
    } else if (f.kind == kLdAddrGx && at(1).kind == kStoreArgA) {
      // An element's address as a by-reference argument.
      f = Fast{kArgAddrGx, f.a, at(1).a, 0, 0, 2, 0, f.c};
    } else if (f.kind == kLdImmI && at(1).kind == kStoreArgI) {
      f = Fast{kArgImmI, f.a, at(1).a, 0, 0, 2};
    } else if (f.kind == kLoadRefI && FamilyOf(at(1).kind) == Family::ImmOpI && at(3).kind == kStoreRefI &&
               sameRef(f, at(3))) {
      // n = n + 1 for a by-reference n.
      f = Fast{kRefImmOpStoreI, f.a, at(1).a, 0, OperationOf(at(1).kind), 4, 0, f.c};
    } else if (f.kind == kLoadRefI && at(1).kind == kLoadIL && FamilyOf(at(2).kind) == Family::OpI &&
               at(3).kind == kStoreRefI && sameRef(f, at(3))) {
      // n = n + k for a by-reference n and a local k.
      f = Fast{kRefLocalOpStoreI, f.a, at(1).a, 0, OperationOf(at(2).kind), 4, 0, f.c};
    } else if (f.kind == kLoadRefI && FamilyOf(at(1).kind) == Family::LocalOp && at(3).kind == kStoreRefI &&
               sameRef(f, at(3))) {
      // The same, where the local variable and the operation already run
      // as one entry.
      f = Fast{kRefLocalOpStoreI, f.a, at(1).a, 0, OperationOf(at(1).kind), 4, 0, f.c};
    } else if (f.kind == kLoadRefI && FamilyOf(at(1).kind) == Family::ImmOpI) {
      // p.x mod 3 for a by-reference record p.
      f = Fast{kLoadRefImmOpI, f.a, at(1).a, 0, OperationOf(at(1).kind), 3, 0, f.c};
    } else if ((FamilyOf(f.kind) == Family::OpI || FamilyOf(f.kind) == Family::OpD) &&
               FamilyOf(at(1).kind) == Family::StoreRef &&
               kKindInfo[at(1).kind].p1 == (FamilyOf(f.kind) == Family::OpI ? 1 : 2)) {
      // The result of an operation stored through a by-reference slot.
      const KindInfo& store = kKindInfo[at(1).kind];
      f = Fast{KindOf(Family::OpStoreRef, store.p1, store.p2), at(1).a, 0, 0, OperationOf(f.kind), 2, 0, at(1).c};
    } else if (f.kind == kSubscr && at(1).kind == kLdAddrGx && at(2).kind == kStoreArgA) {
      // An element of a global array, its index computed, as a
      // by-reference argument.
      Fast fused{kArgElemGx, at(1).a, at(2).a, 0, 0, 3, 0, at(1).c};
      fused.e = f.a;
      fused.count = f.count;
      f = fused;
    } else if (f.kind == kLdImmI && FamilyOf(at(1).kind) == Family::LoadRefK && at(1).b == f.a) {
      // p.x = p.x + 1.5: the field's offset for the store, the field's
      // value, the operation with a constant, the store.
      const int type = kKindInfo[at(1).kind].p1;
      const Fast& op = at(3);
      const Fast& store = at(5);
      if (FamilyOf(op.kind) == (type == 1 ? Family::ImmOpI : Family::ImmOpD) && FamilyOf(store.kind) == Family::StoreRef &&
          kKindInfo[store.kind].p1 == type && kKindInfo[store.kind].p2 == 1 && sameRef(at(1), store)) {
        Fast fused{KindOf(Family::RefFieldImmOp, type), at(1).a, f.a, op.d, OperationOf(op.kind), 6, 0, at(1).c};
        fused.e = op.a;
        f = fused;
      } else {
        // p.y = p.y + ...: the offset for the store and the field's value.
        f = Fast{KindOf(Family::FieldRefKeep, type), at(1).a, f.a, 0, 0, 3, 0, at(1).c};
      }
    } else if (f.kind == kLocalSubscr && FamilyOf(at(2).kind) == Family::LocalIndexLoad &&
               kKindInfo[at(2).kind].p2 == kGlobalArea && at(2).a == f.a && at(2).b == f.b && at(2).count == f.count &&
               at(2).d <= INT32_MAX) {
      // a(i).x = a(i).x + 1.5 and a(i).y = a(i).y + a(i).x for a global
      // array of records and a local i: the element's offset for the
      // store, the field's value, the operation, the store.
      const Fast& load = at(2);
      const int type = kKindInfo[load.kind].p1;
      auto storesBack = [&](const Fast& store) {
        return FamilyOf(store.kind) == Family::StoreIndexed && kKindInfo[store.kind].p1 == type &&
               kKindInfo[store.kind].p2 == kGlobalArea && store.a == load.c && store.d == load.d;
      };
      const Fast& op = at(5);
      const Fast& other = at(5);
      if (FamilyOf(op.kind) == (type == 1 ? Family::ImmOpI : Family::ImmOpD) && storesBack(at(7))) {
        Fast fused{KindOf(Family::ElemFieldImmOp, type), f.a, f.b, op.d, OperationOf(op.kind), 8, 0, load.c};
        fused.e = op.a;
        fused.g = static_cast<int32_t>(load.d);
        fused.count = f.count;
        f = fused;
      } else if (other.kind == load.kind && other.a == f.a && other.b == f.b && other.count == f.count &&
                 other.d == load.d && FamilyOf(at(8).kind) == (type == 1 ? Family::OpI : Family::OpD) &&
                 storesBack(at(9))) {
        Fast fused{KindOf(Family::ElemFieldOp, type), f.a, f.b, 0, OperationOf(at(8).kind), 10, 0, load.c};
        fused.e = other.c;
        fused.g = static_cast<int32_t>(load.d);
        fused.count = f.count;
        f = fused;
      }
    } else if (FamilyOf(f.kind) == Family::LoadText) {
      // A String variable's text taken by a function, or appended, where it
      // lies, without its copy on the stack.
      const int area = kKindInfo[f.kind].p1;
      auto std = [&](size_t n) { return at(n).kind == kStdText ? at(n).a : -1; };
      auto arg = [&](size_t n) { return at(n).kind == kLoadIL || at(n).kind == kLdImmI; };
      if (std(1) == kStdLen) {
        f = Fast{KindOf(Family::TextLen, area), f.a, 0, 0, 0, 2, 0, f.c};
      } else if (arg(1) && (std(2) == kStdLeft || std(2) == kStdRight || std(2) == kStdMid2 ||
                            (arg(2) && std(3) == kStdMid3))) {
        const bool three = std(3) == kStdMid3;
        Fast fused{KindOf(Family::TextPart, area), f.a, 0, 0, static_cast<uint8_t>(three ? kStdMid3 : std(2)),
                   static_cast<uint8_t>(three ? 4 : 3), 0, f.c};
        fused.sub2 = static_cast<uint8_t>((at(1).kind == kLoadIL ? 1 : 0) | (three && at(2).kind == kLoadIL ? 2 : 0));
        fused.e = at(1).a;
        fused.g = three ? at(2).a : 0;
        const Fast& then = at(fused.len);
        if (FamilyOf(then.kind) == Family::StoreText && kKindInfo[then.kind].p2 == 1) {
          // ... stored at once.
          fused.kind = KindOf(Family::TextPartStore, area, kKindInfo[then.kind].p1);
          fused.b = then.b;
          fused.count = then.a;
          fused.count2 = then.c;
          fused.len = static_cast<uint8_t>(fused.len + 2);
        } else if (then.kind == kCat) {
          // ... appended to the text below.
          fused.kind = KindOf(Family::TextPartCat, area);
          fused.len = static_cast<uint8_t>(fused.len + 1);
        } else if (then.kind == kCmpS) {
          // ... compared with the text below.
          fused.kind = KindOf(Family::TextPartCmp, area);
          fused.b = then.a;
          fused.len = static_cast<uint8_t>(fused.len + 1);
        }
        f = fused;
      } else if (FamilyOf(at(1).kind) == Family::LoadText && std(2) == kStdInStr) {
        Fast fused{KindOf(Family::TextInStr, area, kKindInfo[at(1).kind].p1), f.a, at(1).a, 0, 0, 3, 0, f.c};
        fused.e = at(1).c;
        f = fused;
      } else if (at(1).kind == kLdImmS && (std(2) == kStdInStr || std(2) == kStdInStr3)) {
        f = Fast{KindOf(Family::TextInStrImm, area), f.a, at(1).a, 0, static_cast<uint8_t>(std(2)), 3, 0, f.c};
      } else if (at(1).kind == kCat) {
        f = Fast{KindOf(Family::CatText, area), f.a, 0, 0, 0, 2, 0, f.c};
      }
    } else if (f.kind == kLdImmS && at(1).kind == kCat) {
      f = Fast{kCatImm, f.a, 0, 0, 0, 2};
    }
  }
  // A call whose arguments are all local Integers, constants or the
  // addresses of local variables: the frame's room, the arguments into it
  // and the call as one entry, without the pending frame. The arguments'
  // places are checked against the callee's frame here.
  for (size_t k = 0; k < ops.size(); ++k) {
    Fast& f = fast_[k];
    if (f.kind != kAlloc) continue;
    const uint64_t size = static_cast<uint32_t>(f.a);
    std::vector<CallArg> args;
    uint32_t need = 0;
    bool fits = true;
    size_t at = k + 1;
    auto kindAt = [&](size_t n) -> uint8_t { return n < ops.size() ? fast_[n].kind : uint8_t{kEnd}; };
    while (at + 1 < ops.size() && args.size() < 8) {
      const Fast& x = fast_[at];
      CallArg arg{CallArg::Local};
      arg.from = x.a;
      arg.to = x.b;
      uint32_t width = 4;
      size_t len = 2;
      if (x.kind == kArgAddrL) {
        arg.what = CallArg::Address;
        arg.end = x.c;
        width = 8;
        need = std::max(need, static_cast<uint32_t>(x.a));
      } else if (x.kind == kArgImmI) {
        arg.what = CallArg::Constant;
      } else if (x.kind == kLocalToArgI) {
        need = std::max(need, NeedOf(x.a));
      } else if (FamilyOf(x.kind) == Family::LocalImmOp && kindAt(at + 3) == kStoreArgI) {
        // i mod 5 as a by-value argument.
        arg.what = CallArg::LocalImm;
        arg.op1 = OperationOf(x.kind);
        arg.k1 = x.b;
        arg.magic1 = x.magic;
        arg.divisor1 = x.divisor;
        arg.to = fast_[at + 3].a;
        need = std::max(need, NeedOf(x.a));
        len = 4;
      } else if (FamilyOf(x.kind) == Family::LocalImmOp && FamilyOf(kindAt(at + 3)) == Family::ImmOpI &&
                 kindAt(at + 5) == kArgElemGx) {
        // ps(i mod 10 + 1) as a by-reference argument.
        const Fast& imm = fast_[at + 3];
        const Fast& elem = fast_[at + 5];
        arg.what = CallArg::Element;
        arg.op1 = OperationOf(x.kind);
        arg.k1 = x.b;
        arg.magic1 = x.magic;
        arg.divisor1 = x.divisor;
        arg.op2 = OperationOf(imm.kind);
        arg.k2 = imm.a;
        arg.magic2 = imm.magic;
        arg.divisor2 = imm.divisor;
        arg.base = elem.a;
        arg.to = elem.b;
        arg.end = elem.c;
        arg.size = elem.e;
        arg.count = elem.count;
        width = 8;
        need = std::max(need, NeedOf(x.a));
        len = 8;
      } else {
        break;
      }
      if (arg.to < 0 || static_cast<uint64_t>(arg.to) + width > size || (arg.what != CallArg::Constant && x.a < 0))
        fits = false;
      args.push_back(arg);
      at += len;
    }
    if (!fits || args.empty() || at >= ops.size() || fast_[at].kind != kCall) continue;
    Fast fused{kCallArgs, f.a, fast_[at].a, 0, fast_[at].sub};
    fused.c = static_cast<int32_t>(callArgs_.size());
    fused.sub2 = static_cast<uint8_t>(args.size());
    fused.len = static_cast<uint8_t>(at + 1 - k);
    fused.need = need;
    callArgs_.insert(callArgs_.end(), args.begin(), args.end());
    f = fused;
  }
  // p.y = p.y + p.x mod 3 for a by-reference record p: a field updated
  // with another field of the same record with a constant applied.
  for (size_t k = 0; k + 8 <= ops.size(); ++k) {
    Fast& f = fast_[k];
    const Fast& load = fast_[k + 3];
    const Fast& store = fast_[k + 6];
    if (f.kind == kFieldRefKeepI && load.kind == kLoadRefImmOpI && store.kind == kOpStoreRefIx && load.a == f.a &&
        load.c == f.c && store.a == f.a && store.c == f.c && f.b >= 0) {
      Fast fused{kRefFieldRefImmOpI, f.a, f.b, 0, load.sub, 8, store.sub, f.c};
      fused.e = load.b;
      f = fused;
    }
  }
  // A fused call of a function whose whole body is one operation of its
  // local variables with a constant applied, returned at once, cannot
  // fault once it has its frame: the unlimited loop computes it in the
  // frame without entering the function (count2 = 1).
  for (Fast& f : fast_) {
    if (f.kind != kCallLocals || f.sub == 0 || f.b < 0 || static_cast<size_t>(f.b) + 3 >= ops.size()) continue;
    const Fast& body = fast_[static_cast<size_t>(f.b)];
    const Fast& tail = fast_[static_cast<size_t>(f.b) + 3];
    const uint32_t size = static_cast<uint32_t>(f.a);
    if (FamilyOf(body.kind) == Family::LocalLocalOp && FamilyOf(tail.kind) == Family::ImmOpStore && tail.sub == 1 &&
        body.need <= size && tail.need <= size)
      f.count2 = 1;
  }
}

// The handlers of the families, one macro each; RunFast expands them for
// every kind of the list with the kind's parameters. Each ends with the
// dispatch of the next entry, or falls back to the general path where its
// case is out of the ordinary.
#define KSI_HANDLER_Own(name, p1, p2)  // written out in RunFast

#define KSI_HANDLER_Load(name, type, area)                                                        \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    constexpr bool global = (area) == kGlobalArea;                                                \
    if (sp >= kFastStack || (!global && f->need > fsize)) goto generic;                           \
    st[sp].tag = S::kTag;                                                                         \
    std::memcpy(S::Of(st[sp]), (global ? gbase : lbase) + f->a, S::kSize);                        \
    ++sp;                                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_Store(name, type, area)                                                       \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    constexpr bool global = (area) == kGlobalArea;                                                \
    if (sp <= floor || (!global && f->need > fsize)) goto generic;                                \
    const S::T v = S::From(st[sp - 1]);                                                           \
    std::memcpy((global ? gbase : lbase) + f->a, &v, S::kSize);                                   \
    --sp;                                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

// The element's end: a global's from the specialiser; a local's from the
// debug information, else the frame's.
#define KSI_ELEMENT_END(global) \
  ((global) || (f->d > 0 && f->d < fsize) ? static_cast<uint32_t>(f->d) : fsize)

#define KSI_HANDLER_LoadIndexed(name, type, area)                                                 \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    constexpr bool global = (area) == kGlobalArea;                                                \
    if (sp <= floor) goto generic;                                                                \
    Value& v = st[sp - 1];                                                                        \
    const int64_t at = static_cast<int64_t>(f->a) + v.i;                                          \
    if (v.tag != Tag::Int || v.i < 0 || at + S::kSize > KSI_ELEMENT_END(global)) goto generic;    \
    v.tag = S::kTag;                                                                              \
    std::memcpy(S::Of(v), (global ? gbase : lbase) + at, S::kSize);                               \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_StoreIndexed(name, type, area)                                                \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    constexpr bool global = (area) == kGlobalArea;                                                \
    if (sp < floor + 2) goto generic;                                                             \
    const Value& off = st[sp - 2];                                                                \
    const int64_t at = static_cast<int64_t>(f->a) + off.i;                                        \
    if (off.tag != Tag::Int || off.i < 0 || at + S::kSize > KSI_ELEMENT_END(global)) goto generic; \
    const S::T x = S::From(st[sp - 1]);                                                           \
    std::memcpy((global ? gbase : lbase) + at, &x, S::kSize);                                     \
    sp -= 2;                                                                                      \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_LocalIndexLoad(name, type, area)                                              \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    constexpr bool global = (area) == kGlobalArea;                                                \
    if (sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;                \
    int32_t index;                                                                                \
    std::memcpy(&index, lbase + f->a, 4);                                                         \
    const int64_t at = static_cast<int64_t>(f->c) + (static_cast<int64_t>(index) - 1) * f->b;     \
    if (index < 1 || (f->count > 0 && index > f->count) || at + S::kSize > KSI_ELEMENT_END(global)) \
      goto generic;                                                                               \
    st[sp].tag = S::kTag;                                                                         \
    std::memcpy(S::Of(st[sp]), (global ? gbase : lbase) + at, S::kSize);                          \
    ++sp;                                                                                         \
    pc += 3;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// Through a by-reference slot of the frame; an indexed access takes the
// offset from the stack (below the value for a store).
#define KSI_HANDLER_LoadRef(name, type, indexed)                                                  \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    uint32_t extra = 0;                                                                           \
    if (indexed) {                                                                                \
      if (sp <= floor || st[sp - 1].tag != Tag::Int || st[sp - 1].i < 0) goto generic;            \
      extra = static_cast<uint32_t>(st[sp - 1].i);                                                \
    } else if (sp >= kFastStack) {                                                                \
      goto generic;                                                                               \
    }                                                                                             \
    const uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, extra, S::kSize);    \
    if (!at) goto generic;                                                                        \
    Value& v = st[indexed ? sp - 1 : sp];                                                         \
    v.tag = S::kTag;                                                                              \
    std::memcpy(S::Of(v), at, S::kSize);                                                          \
    if (!(indexed)) ++sp;                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_StoreRef(name, type, indexed)                                                 \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    uint32_t extra = 0;                                                                           \
    if (sp < floor + ((indexed) ? 2 : 1)) goto generic;                                           \
    if (indexed) {                                                                                \
      if (st[sp - 2].tag != Tag::Int || st[sp - 2].i < 0) goto generic;                           \
      extra = static_cast<uint32_t>(st[sp - 2].i);                                                \
    }                                                                                             \
    uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, extra, S::kSize);          \
    if (!at) goto generic;                                                                        \
    const S::T x = S::From(st[sp - 1]);                                                           \
    std::memcpy(at, &x, S::kSize);                                                                \
    sp -= (indexed) ? 2 : 1;                                                                      \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

// The place of a String variable and the end of its room: at least one
// byte, as the general path demands.
#define KSI_TEXT_PLACE(global)                                                                    \
  uint32_t off, end;                                                                              \
  if (global) {                                                                                   \
    const uint32_t areaEnd = static_cast<uint32_t>(global_.size());                               \
    off = static_cast<uint32_t>(f->a);                                                            \
    end = f->c > 0 && static_cast<uint32_t>(f->c) < areaEnd ? static_cast<uint32_t>(f->c) : areaEnd; \
  } else {                                                                                        \
    if (static_cast<uint32_t>(f->a) > fsize) goto generic;                                        \
    off = fbase + static_cast<uint32_t>(f->a);                                                    \
    end = fbase + (f->c > 0 && static_cast<uint32_t>(f->c) < fsize ? static_cast<uint32_t>(f->c) : fsize); \
  }                                                                                               \
  if (off >= end) goto generic;                                                                   \
  uint8_t* const place = ((global) ? gbase : local_.data()) + off;

#define KSI_HANDLER_LoadText(name, area, unused)                                                  \
  L_k##name: {                                                                                    \
    if (sp >= kFastStack) goto generic;                                                           \
    KSI_TEXT_PLACE((area) == kGlobalArea)                                                         \
    const void* z = std::memchr(place, 0, end - off);                                             \
    Value& v = st[sp];                                                                            \
    v.tag = Tag::String;                                                                          \
    /* The slot's text keeps its room: no allocation once it is large enough. */                  \
    v.s.clear();                                                                                  \
    v.s.append(reinterpret_cast<const char*>(place),                                              \
               z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - place) : end - off);      \
    ++sp;                                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_StoreText(name, area, fused)                                                  \
  L_k##name: {                                                                                    \
    int32_t maxLen;                                                                               \
    if (fused) {                                                                                  \
      if (sp <= floor || sp >= kFastStack) goto generic;                                          \
      maxLen = f->b;                                                                              \
    } else {                                                                                      \
      if (sp < floor + 2 || st[sp - 1].tag != Tag::Int) goto generic;                             \
      maxLen = st[sp - 1].i;                                                                      \
    }                                                                                             \
    if (maxLen < 0) goto generic;                                                                 \
    KSI_TEXT_PLACE((area) == kGlobalArea)                                                         \
    const uint32_t room = end - off;                                                              \
    const uint32_t most = maxLen > 0 ? static_cast<uint32_t>(maxLen) : room - 1;                  \
    if (most >= room) goto generic;                                                               \
    const std::string& text = st[sp - ((fused) ? 1 : 2)].Text();                                  \
    const size_t length = std::min<size_t>(text.size(), most);                                    \
    std::memcpy(place, text.data(), length);                                                      \
    place[length] = 0;                                                                            \
    sp -= (fused) ? 1 : 2;                                                                        \
    pc += (fused) ? 2 : 1;                                                                        \
    KSI_NEXT();                                                                                   \
  }

// The place of a String variable at offset `at` with its end `limit`,
// in the global area or the frame, and the end of its room, as
// KSI_TEXT_PLACE takes them from the entry's a and c.
#define KSI_TEXT_AT(global, at, limit, off, end, place)                                           \
  uint32_t off, end;                                                                              \
  if (global) {                                                                                   \
    const uint32_t areaEnd = static_cast<uint32_t>(global_.size());                               \
    off = static_cast<uint32_t>(at);                                                              \
    end = (limit) > 0 && static_cast<uint32_t>(limit) < areaEnd ? static_cast<uint32_t>(limit) : areaEnd; \
  } else {                                                                                        \
    if (static_cast<uint32_t>(at) > fsize) goto generic;                                          \
    off = fbase + static_cast<uint32_t>(at);                                                      \
    end = fbase + ((limit) > 0 && static_cast<uint32_t>(limit) < fsize ? static_cast<uint32_t>(limit) : fsize); \
  }                                                                                               \
  if (off >= end) goto generic;                                                                   \
  uint8_t* const place = ((global) ? gbase : local_.data()) + off;

// CLoad String; CStdFct Len.
#define KSI_HANDLER_TextLen(name, area, unused)                                                   \
  L_k##name: {                                                                                    \
    if (sp >= kFastStack) goto generic;                                                           \
    KSI_TEXT_AT((area) == kGlobalArea, f->a, f->c, off, end, place)                               \
    Value& v = st[sp];                                                                            \
    v.i = static_cast<int32_t>(TextLength(place, end - off));                                     \
    v.tag = Tag::Int;                                                                             \
    ++sp;                                                                                         \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// CLoad String; its arguments, each a CLoad local or a CLdImm; CStdFct
// Left$, Right$ or Mid$. Left$ and Mid$ look only as far into the room as
// the part reaches, unless the room could hold a text longer than texts
// become (which the general path takes).
#define KSI_TEXT_PART(global)                                                                     \
  const uint32_t args = f->sub == kStdMid3 ? 2 : 1;                                               \
  if (sp + 1 + args > kFastStack) goto generic;                                                   \
  KSI_TEXT_AT(global, f->a, f->c, off, end, place)                                                \
  int32_t k = f->e, count = f->g;                                                                 \
  if (f->sub2 & 1) {                                                                              \
    if (static_cast<uint32_t>(f->e) + 4 > fsize) goto generic;                                    \
    std::memcpy(&k, lbase + f->e, 4);                                                             \
  }                                                                                               \
  if (f->sub2 & 2) {                                                                              \
    if (static_cast<uint32_t>(f->g) + 4 > fsize) goto generic;                                    \
    std::memcpy(&count, lbase + f->g, 4);                                                         \
  }                                                                                               \
  const uint32_t room = end - off;                                                                \
  uint64_t from = 0, reach = room;                                                                \
  if (f->sub == kStdLeft) {                                                                       \
    if (k < 0) goto generic;                                                                      \
    reach = static_cast<uint32_t>(k);                                                             \
  } else if (f->sub == kStdRight) {                                                               \
    if (k < 0) goto generic;                                                                      \
  } else {                                                                                        \
    if (k < 1 || (f->sub == kStdMid3 && count < 0)) goto generic;                                 \
    from = static_cast<uint32_t>(k - 1);                                                          \
    if (f->sub == kStdMid3) reach = from + static_cast<uint32_t>(count);                          \
  }                                                                                               \
  if (room > kMaxTextLength) reach = room;                                                        \
  const uint32_t length = TextLength(place, static_cast<uint32_t>(std::min<uint64_t>(reach, room))); \
  if (length > kMaxTextLength) goto generic;                                                      \
  if (f->sub == kStdRight && static_cast<uint32_t>(k) < length) from = length - static_cast<uint32_t>(k); \
  if (from > length) from = length;                                                               \
  const uint64_t last = std::min<uint64_t>(length, f->sub == kStdRight ? length : reach);         \
  const char* const part = reinterpret_cast<const char*>(place) + from;                           \
  const size_t partLength = static_cast<size_t>(last > from ? last - from : 0);                   \
  const int32_t partOps = static_cast<int32_t>(args) + 2;

#define KSI_HANDLER_TextPart(name, area, unused)                                                  \
  L_k##name: {                                                                                    \
    KSI_TEXT_PART((area) == kGlobalArea)                                                          \
    Value& v = st[sp];                                                                            \
    v.tag = Tag::String;                                                                          \
    /* Emptied and appended to: the same room, by a shorter path than assign's. */                 \
    v.s.clear();                                                                                  \
    v.s.append(part, partLength);                                                                 \
    ++sp;                                                                                         \
    pc += partOps;                                                                                \
    KSI_NEXT();                                                                                   \
  }

// TextPart; CLdImm; CStore String: from one room into another (or the
// same) without a copy on the stack. The store's place is at count, its
// end at count2, its maximum length in b.
#define KSI_HANDLER_TextPartStore(name, area, area2)                                              \
  L_k##name: {                                                                                    \
    KSI_TEXT_PART((area) == kGlobalArea)                                                          \
    if (f->b < 0) goto generic;                                                                   \
    KSI_TEXT_AT((area2) == kGlobalArea, f->count, f->count2, off2, end2, place2)                  \
    const uint32_t room2 = end2 - off2;                                                           \
    const uint32_t most = f->b > 0 ? static_cast<uint32_t>(f->b) : room2 - 1;                     \
    if (most >= room2) goto generic;                                                              \
    const size_t stored = std::min<size_t>(partLength, most);                                     \
    std::memmove(place2, part, stored);                                                           \
    place2[stored] = 0;                                                                           \
    pc += partOps + 2;                                                                            \
    KSI_NEXT();                                                                                   \
  }

// An operation of the two values on top; CStore through a by-reference
// slot, the offset below them when indexed.
#define KSI_HANDLER_OpStoreRef(name, type, indexed)                                               \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    uint32_t extra = 0;                                                                           \
    if (sp < floor + ((indexed) ? 3 : 2)) goto generic;                                           \
    const Value& x = st[sp - 2];                                                                  \
    const Value& y = st[sp - 1];                                                                  \
    if ((type) == 1 && (x.tag != Tag::Int || y.tag != Tag::Int)) goto generic;                    \
    if (indexed) {                                                                                \
      if (st[sp - 3].tag != Tag::Int || st[sp - 3].i < 0) goto generic;                           \
      extra = static_cast<uint32_t>(st[sp - 3].i);                                                \
    }                                                                                             \
    uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, extra, S::kSize);          \
    if (!at) goto generic;                                                                        \
    S::T r;                                                                                       \
    if constexpr ((type) == 1) {                                                                  \
      r = WrapOp(f->sub, x.i, y.i);                                                               \
    } else {                                                                                      \
      const double u = x.AsDouble(), w = y.AsDouble();                                            \
      r = f->sub == CAdd ? u + w : f->sub == CSub ? u - w : u * w;                                \
    }                                                                                             \
    std::memcpy(at, &r, S::kSize);                                                                \
    sp -= (indexed) ? 3 : 2;                                                                      \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// CLdImm k; CLdImm k; indexed CLoad through a by-reference slot: the
// offset stays for the store that follows the expression.
#define KSI_HANDLER_FieldRefKeep(name, type, unused)                                              \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    if (sp + 2 > kFastStack) goto generic;                                                        \
    const uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, static_cast<uint32_t>(f->b), S::kSize); \
    if (!at) goto generic;                                                                        \
    st[sp].tag = Tag::Int;                                                                        \
    st[sp].i = f->b;                                                                              \
    st[sp + 1].tag = S::kTag;                                                                     \
    std::memcpy(S::Of(st[sp + 1]), at, S::kSize);                                                 \
    sp += 2;                                                                                      \
    pc += 3;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// TextPart; CCat: onto the text below, in its own room.
#define KSI_HANDLER_TextPartCat(name, area, unused)                                               \
  L_k##name: {                                                                                    \
    if (sp <= floor) goto generic;                                                                \
    KSI_TEXT_PART((area) == kGlobalArea)                                                          \
    Value& a = st[sp - 1];                                                                        \
    if (a.tag != Tag::String) a.s.clear();                                                        \
    const size_t space = kMaxTextLength > a.s.size() ? kMaxTextLength - a.s.size() : 0;          \
    a.s.append(part, std::min(space, partLength));                                                \
    a.tag = Tag::String;                                                                          \
    pc += partOps + 1;                                                                            \
    KSI_NEXT();                                                                                   \
  }

// The text below compared (as CCmp does, up to a zero byte) with TextPart,
// which holds none; the comparison in b.
#define KSI_HANDLER_TextPartCmp(name, area, unused)                                               \
  L_k##name: {                                                                                    \
    if (sp <= floor) goto generic;                                                                \
    KSI_TEXT_PART((area) == kGlobalArea)                                                          \
    Value& a = st[sp - 1];                                                                        \
    const std::string& left = a.Text();                                                           \
    const size_t leftLength = std::strlen(left.c_str());                                          \
    int c = std::memcmp(left.data(), part, std::min(leftLength, partLength));                     \
    if (c == 0) c = leftLength < partLength ? -1 : leftLength > partLength ? 1 : 0;               \
    bool r;                                                                                       \
    switch (f->b) {                                                                               \
      case CEq: r = c == 0; break;                                                                \
      case CNeq: r = c != 0; break;                                                               \
      case CGt: r = c > 0; break;                                                                 \
      case CGe: r = c >= 0; break;                                                                \
      case CLt: r = c < 0; break;                                                                 \
      default: r = c <= 0; break;                                                                 \
    }                                                                                             \
    a.tag = Tag::Logical;                                                                         \
    a.i = r;                                                                                      \
    pc += partOps + 1;                                                                            \
    KSI_NEXT();                                                                                   \
  }

// CLoad String; CLoad String; CStdFct InStr: the second (b, limit e) in
// the first.
#define KSI_HANDLER_TextInStr(name, area, area2)                                                  \
  L_k##name: {                                                                                    \
    if (sp + 2 > kFastStack) goto generic;                                                        \
    KSI_TEXT_AT((area) == kGlobalArea, f->a, f->c, off, end, place)                               \
    KSI_TEXT_AT((area2) == kGlobalArea, f->b, f->e, off2, end2, place2)                           \
    const std::string_view in(reinterpret_cast<const char*>(place), TextLength(place, end - off)); \
    const std::string_view what(reinterpret_cast<const char*>(place2), TextLength(place2, end2 - off2)); \
    Value& v = st[sp];                                                                            \
    v.i = FindText(in, what, 1);                                                                  \
    v.tag = Tag::Int;                                                                             \
    ++sp;                                                                                         \
    pc += 3;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// CLoad String; CLdImm text; CStdFct InStr, or InStr with its start on
// the stack.
#define KSI_HANDLER_TextInStrImm(name, area, unused)                                              \
  L_k##name: {                                                                                    \
    const bool start = f->sub == kStdInStr3;                                                      \
    if (sp + 2 > kFastStack || (start && sp <= floor)) goto generic;                              \
    KSI_TEXT_AT((area) == kGlobalArea, f->a, f->c, off, end, place)                               \
    const std::string_view in(reinterpret_cast<const char*>(place), TextLength(place, end - off)); \
    const std::string& what = image_.constants[static_cast<size_t>(f->b)];                       \
    Value& v = st[start ? sp - 1 : sp];                                                           \
    v.i = FindText(in, what, start ? v.AsInt() : 1);                                              \
    v.tag = Tag::Int;                                                                             \
    if (!start) ++sp;                                                                             \
    pc += 3;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// CLoad String; CCat: onto the text below, in its own room.
#define KSI_HANDLER_CatText(name, area, unused)                                                   \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp >= kFastStack) goto generic;                                            \
    KSI_TEXT_AT((area) == kGlobalArea, f->a, f->c, off, end, place)                               \
    Value& a = st[sp - 1];                                                                        \
    if (a.tag != Tag::String) a.s.clear();                                                        \
    const size_t room = kMaxTextLength > a.s.size() ? kMaxTextLength - a.s.size() : 0;           \
    a.s.append(reinterpret_cast<const char*>(place), std::min<size_t>(room, TextLength(place, end - off))); \
    a.tag = Tag::String;                                                                          \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_ImmOpD(name, op, unused)                                                      \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp >= kFastStack) goto generic;                                            \
    Value& a = st[sp - 1];                                                                        \
    const double x = a.AsDouble(), y = f->d;                                                      \
    a.d = (op) == CAdd ? x + y : (op) == CSub ? x - y : x * y;                                    \
    a.tag = Tag::Double;                                                                          \
    pc += f->len; /* 3 with an Integer constant's CConv */                                        \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_LoadRefK(name, type, unused)                                                  \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    if (sp >= kFastStack) goto generic;                                                           \
    const uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, static_cast<uint32_t>(f->b), S::kSize); \
    if (!at) goto generic;                                                                        \
    Value& v = st[sp];                                                                            \
    v.tag = S::kTag;                                                                              \
    std::memcpy(S::Of(v), at, S::kSize);                                                          \
    ++sp;                                                                                         \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// CLdImm k; CLdImm k; indexed CLoad through a by-reference slot; CLdImm c;
// operation; indexed CStore through the same slot: a field of a record
// passed by reference takes an operation with a constant.
#define KSI_HANDLER_RefFieldImmOp(name, type, unused)                                             \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    if (sp + 3 > kFastStack) goto generic;                                                        \
    uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, static_cast<uint32_t>(f->b), S::kSize); \
    if (!at) goto generic;                                                                        \
    S::T x;                                                                                       \
    std::memcpy(&x, at, S::kSize);                                                                \
    if constexpr ((type) == 1) x = ConstOp(f->sub, x, f->e);                                      \
    else x = f->sub == CAdd ? x + f->d : f->sub == CSub ? x - f->d : x * f->d;                    \
    std::memcpy(at, &x, S::kSize);                                                                \
    pc += 6;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// The element of a global array of records indexed by a local variable
// (a), its stride (b), the field's offset with the element's (c), the
// array's end (g): the checks of CLoad local; CSubscr in `at`.
#define KSI_ELEMENT_FIELD(type)                                                                   \
  using S = Slot<type>;                                                                           \
  if (sp > kFastStack - 3 || static_cast<uint32_t>(f->a) + 4 > fsize) goto generic;               \
  int32_t index;                                                                                  \
  std::memcpy(&index, lbase + f->a, 4);                                                           \
  const int64_t offset = (static_cast<int64_t>(index) - 1) * f->b;                                \
  if (index < 1 || (f->count > 0 && index > f->count) || offset > INT32_MAX) goto generic;        \
  const int64_t at = static_cast<int64_t>(f->c) + offset;                                         \
  if (at + S::kSize > f->g) goto generic;                                                         \
  S::T x;                                                                                         \
  std::memcpy(&x, gbase + at, S::kSize);

// a(i).x = a(i).x + 1.5: CLoad local; CSubscr; CLoad local; CSubscr;
// indexed CLoad global; CLdImm c; operation; indexed CStore global.
#define KSI_HANDLER_ElemFieldImmOp(name, type, unused)                                            \
  L_k##name: {                                                                                    \
    KSI_ELEMENT_FIELD(type)                                                                       \
    if constexpr ((type) == 1) x = ConstOp(f->sub, x, f->e);                                      \
    else x = f->sub == CAdd ? x + f->d : f->sub == CSub ? x - f->d : x * f->d;                    \
    std::memcpy(gbase + at, &x, S::kSize);                                                        \
    pc += 8;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// a(i).y = a(i).y + a(i).x: the second field at offset e from the array's
// start, in the same element.
#define KSI_HANDLER_ElemFieldOp(name, type, unused)                                               \
  L_k##name: {                                                                                    \
    KSI_ELEMENT_FIELD(type)                                                                       \
    const int64_t at2 = static_cast<int64_t>(f->e) + offset;                                      \
    if (at2 + S::kSize > f->g) goto generic;                                                      \
    S::T y;                                                                                       \
    std::memcpy(&y, gbase + at2, S::kSize);                                                       \
    if constexpr ((type) == 1) x = WrapOp(f->sub, x, y);                                          \
    else x = f->sub == CAdd ? x + y : f->sub == CSub ? x - y : x * y;                             \
    std::memcpy(gbase + at, &x, S::kSize);                                                        \
    pc += 10;                                                                                     \
    KSI_NEXT();                                                                                   \
  }

// The offset of an element of a two-dimensional array whose subscripts are
// local variables, into `offset`; the checks of the two CSubscr in order.
// The end of an entry that often ends a loop's body (a running sum, an
// element's update): where the next entry is the trusted loop test with
// the step 1 (only a loop test's own index is ever trusted), the unlimited
// loop runs it here, without its dispatch, as its handler would.
#define KSI_NEXT_OR_LOOP()                                            \
  do {                                                                \
    if constexpr (!kLimited) {                                        \
      if (loopAt == pc) {                                             \
        if (*stop) goto stopped;                                      \
        f = &code[pc];                                                \
        int32_t counter;                                              \
        std::memcpy(&counter, lbase + f->b, 4);                       \
        const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u); \
        std::memcpy(lbase + f->b, &stored, 4);                        \
        if (counter < loopLast) {                                     \
          pc = f->a;                                                  \
        } else {                                                      \
          loopAt = -1;                                                \
          ++pc;                                                       \
        }                                                             \
      }                                                               \
    }                                                                 \
    KSI_NEXT();                                                       \
  } while (0)

// count and count2 hold the limits of TwoSubscriptLimits.
#define KSI_TWO_SUBSCRIPTS()                                                                      \
  if (sp > kFastStack - 2 || f->need > fsize) goto generic;                                       \
  int32_t first, second;                                                                          \
  std::memcpy(&first, lbase + f->a, 4);                                                           \
  std::memcpy(&second, lbase + f->c, 4);                                                          \
  const uint32_t row0 = static_cast<uint32_t>(first) - 1u, col0 = static_cast<uint32_t>(second) - 1u; \
  if (row0 >= static_cast<uint32_t>(f->count) || col0 >= static_cast<uint32_t>(f->count2)) goto generic; \
  const int64_t offset = (row0 * static_cast<uint32_t>(f->b) + col0) * static_cast<uint32_t>(f->e);

#define KSI_HANDLER_Local2IndexLoad(name, type, area)                                             \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    constexpr bool global = (area) == kGlobalArea;                                                \
    KSI_TWO_SUBSCRIPTS()                                                                          \
    const int64_t at = static_cast<int64_t>(f->g) + offset;                                       \
    /* a global element's end is within the limits */                                           \
    if (!global && at + S::kSize > KSI_ELEMENT_END(global)) goto generic;                         \
    st[sp].tag = S::kTag;                                                                         \
    std::memcpy(S::Of(st[sp]), (global ? gbase : lbase) + at, S::kSize);                          \
    ++sp;                                                                                         \
    pc += 5;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_StoreArg(name, type, unused)                                                  \
  L_k##name: {                                                                                    \
    using S = Slot<type>;                                                                         \
    if (sp <= floor || pending_.empty()) goto generic;                                            \
    const Pending& p = pending_.back();                                                           \
    if (static_cast<uint64_t>(f->a) + S::kSize > p.size) goto generic;                            \
    const S::T x = S::From(st[sp - 1]);                                                           \
    std::memcpy(local_.data() + p.base + f->a, &x, S::kSize);                                     \
    --sp;                                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_OpI(name, op, unused)                                                         \
  L_k##name: {                                                                                    \
    if (sp < floor + 2) goto generic;                                                             \
    Value& a = st[sp - 2];                                                                        \
    const Value& b = st[sp - 1];                                                                  \
    if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;                                     \
    a.i = WrapOp(op, a.i, b.i);                                                                   \
    --sp;                                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_DivModI(name, op, unused)                                                     \
  L_k##name: {                                                                                    \
    if (sp < floor + 2) goto generic;                                                             \
    Value& a = st[sp - 2];                                                                        \
    const Value& b = st[sp - 1];                                                                  \
    if (a.tag != Tag::Int || b.tag != Tag::Int || b.i == 0 || b.i == -1) goto generic;           \
    a.i = (op) == CDivI ? a.i / b.i : a.i % b.i;                                                  \
    --sp;                                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_OpD(name, op, unused)                                                         \
  L_k##name: {                                                                                    \
    if (sp < floor + 2) goto generic;                                                             \
    Value& a = st[sp - 2];                                                                        \
    const Value& b = st[sp - 1];                                                                  \
    const double x = a.AsDouble(), y = b.AsDouble();                                              \
    a.d = (op) == CAdd ? x + y : (op) == CSub ? x - y : x * y;                                    \
    a.tag = Tag::Double;                                                                          \
    --sp;                                                                                         \
    ++pc;                                                                                         \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_ImmOpI(name, op, unused)                                                      \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp >= kFastStack) goto generic;                                            \
    Value& a = st[sp - 1];                                                                        \
    if (a.tag != Tag::Int) goto generic;                                                          \
    a.i = ImmOp(op, a.i, f->a, f->magic, f->divisor);                                             \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_JmpIf(name, condition, unused)                                                \
  L_k##name: {                                                                                    \
    KSI_POLL();                                                                                   \
    if (sp <= floor) goto generic;                                                                \
    const bool c = st[--sp].AsInt() != 0;                                                         \
    pc = c == ((condition) != 0) ? f->a : pc + 1;                                                 \
    KSI_NEXT();                                                                                   \
  }

// The fused Integer operations, one handler per operation; `need` holds
// the frame size that their local variables need.
#define KSI_HANDLER_LocalImmOp(name, op, unused)                                                  \
  L_k##name: {                                                                                    \
    /* CLoad local; CLdImm k; operation: the value with k applied. */                            \
    if (sp > kFastStack - 2 || f->need > fsize) goto generic;                                     \
    int32_t x;                                                                                    \
    std::memcpy(&x, lbase + f->a, 4);                                                             \
    st[sp].tag = Tag::Int;                                                                        \
    st[sp].i = ImmOp(op, x, f->b, f->magic, f->divisor);                                          \
    ++sp;                                                                                         \
    pc += 3;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_OpStore(name, op, unused)                                                     \
  L_k##name: {                                                                                    \
    if (sp < floor + 2 || f->need > fsize) goto generic;                                          \
    const Value& a = st[sp - 2];                                                                  \
    const Value& b = st[sp - 1];                                                                  \
    if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;                                     \
    const int32_t r = WrapOp(op, a.i, b.i);                                                       \
    std::memcpy(lbase + f->a, &r, 4);                                                             \
    sp -= 2;                                                                                      \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_LocalLocalOp(name, op, unused)                                                \
  L_k##name: {                                                                                    \
    if (sp > kFastStack - 2 || f->need > fsize) goto generic;                                     \
    int32_t x, y;                                                                                 \
    std::memcpy(&x, lbase + f->a, 4);                                                             \
    std::memcpy(&y, lbase + f->b, 4);                                                             \
    st[sp].tag = Tag::Int;                                                                        \
    st[sp].i = WrapOp(op, x, y);                                                                  \
    ++sp;                                                                                         \
    pc += 3;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_LocalLocalOpStoreGx(name, op, unused)                                         \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp > kFastStack - 2 || f->need > fsize) goto generic;                      \
    const Value& off = st[sp - 1];                                                                \
    const int64_t at = static_cast<int64_t>(f->c) + off.i;                                        \
    if (off.tag != Tag::Int || off.i < 0 || at + 4 > static_cast<int64_t>(f->d)) goto generic;    \
    int32_t x, y;                                                                                 \
    std::memcpy(&x, lbase + f->a, 4);                                                             \
    std::memcpy(&y, lbase + f->b, 4);                                                             \
    const int32_t r = WrapOp(op, x, y);                                                           \
    std::memcpy(gbase + at, &r, 4);                                                               \
    --sp;                                                                                         \
    pc += 4;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_ImmOpOpStore(name, imm, outer)                                                \
  L_k##name: {                                                                                    \
    if (sp < floor + 2 || sp >= kFastStack || f->need > fsize) goto generic;                      \
    const Value& a = st[sp - 2];                                                                  \
    const Value& b = st[sp - 1];                                                                  \
    if (a.tag != Tag::Int || b.tag != Tag::Int) goto generic;                                     \
    const int32_t r = WrapOp(outer, a.i, ImmOp(imm, b.i, f->a, f->magic, f->divisor));            \
    std::memcpy(lbase + f->c, &r, 4);                                                             \
    sp -= 2;                                                                                      \
    pc += 4;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_ElemOpStore(name, op, unused)                                                 \
  L_k##name: {                                                                                    \
    if (sp > kFastStack - 3 || f->need > fsize) goto generic;                                     \
    int32_t index, x, y;                                                                          \
    std::memcpy(&index, lbase + f->a, 4);                                                         \
    /* count: the limit of the indices that pass all checks (IndexLimit) */                      \
    const uint32_t from0 = static_cast<uint32_t>(index) - 1u;                                     \
    if (from0 >= static_cast<uint32_t>(f->count)) goto generic;                                   \
    const uint32_t at = static_cast<uint32_t>(f->c) + from0 * static_cast<uint32_t>(f->b);        \
    std::memcpy(&x, lbase + f->e, 4);                                                             \
    std::memcpy(&y, lbase + f->g, 4);                                                             \
    const int32_t r = WrapOp(op, x, y);                                                           \
    std::memcpy(gbase + at, &r, 4);                                                               \
    pc += 6;                                                                                      \
    KSI_NEXT_OR_LOOP();                                                                                   \
  }

#define KSI_HANDLER_ElemImmOpOpStore(name, imm, outer)                                            \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp > kFastStack - 2 || st[sp - 1].tag != Tag::Int || f->need > fsize)     \
      goto generic;                                                                               \
    int32_t index, y;                                                                             \
    std::memcpy(&index, lbase + f->a, 4);                                                         \
    const uint32_t from0 = static_cast<uint32_t>(index) - 1u;                                     \
    if (from0 >= static_cast<uint32_t>(f->count)) goto generic; /* see IndexLimit */              \
    const uint32_t at = static_cast<uint32_t>(f->c) + from0 * static_cast<uint32_t>(f->b);        \
    std::memcpy(&y, gbase + at, 4);                                                               \
    const int32_t r = WrapOp(outer, st[sp - 1].i, ImmOp(imm, y, f->e, f->magic, f->divisor));     \
    std::memcpy(lbase + f->g, &r, 4);                                                             \
    --sp;                                                                                         \
    pc += 7;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_AccLocalImm(name, imm, outer)                                                 \
  L_k##name: {                                                                                    \
    if (sp > kFastStack - 3 || f->need > fsize) goto generic;                                     \
    int32_t x, y;                                                                                 \
    std::memcpy(&x, lbase + f->a, 4);                                                             \
    std::memcpy(&y, lbase + f->b, 4);                                                             \
    const int32_t r = WrapOp(outer, x, ImmOp(imm, y, f->c, f->magic, f->divisor));                \
    std::memcpy(lbase + f->e, &r, 4);                                                             \
    pc += 6;                                                                                      \
    KSI_NEXT_OR_LOOP();                                                                                   \
  }

#define KSI_HANDLER_LocalOp(name, op, unused)                                                     \
  L_k##name: {                                                                                    \
    /* CLoad local; operation: the value below with the variable applied. */                     \
    if (sp <= floor || sp >= kFastStack || f->need > fsize || st[sp - 1].tag != Tag::Int) goto generic; \
    int32_t y;                                                                                    \
    std::memcpy(&y, lbase + f->a, 4);                                                             \
    st[sp - 1].i = WrapOp(op, st[sp - 1].i, y);                                                   \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_ImmOpStore(name, imm, unused)                                                 \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp >= kFastStack || f->need > fsize || st[sp - 1].tag != Tag::Int) goto generic; \
    const int32_t r = ImmOp(imm, st[sp - 1].i, f->a, f->magic, f->divisor);                       \
    std::memcpy(lbase + f->c, &r, 4);                                                             \
    if (f->sub) {                                                                                 \
      /* CLoad of the same and the return that follows, without a dispatch. */                   \
      st[sp - 1].i = r;                                                                           \
      pc += 4;                                                                                    \
      f = &code[pc];                                                                              \
      if constexpr (kLimited) {                                                                   \
        if (n + 1 > limit) goto limited;                                                          \
        ++n;                                                                                      \
      }                                                                                           \
      goto L_kRet;                                                                                \
    }                                                                                             \
    --sp;                                                                                         \
    pc += 3;                                                                                      \
    KSI_NEXT_OR_LOOP();                                                                                   \
  }

#define KSI_HANDLER_ImmOpStoreGx(name, imm, unused)                                               \
  L_k##name: {                                                                                    \
    if (sp < floor + 2 || sp >= kFastStack) goto generic;                                         \
    const Value& off = st[sp - 2];                                                                \
    /* count2: the largest offset whose element ends within the array */                         \
    if (st[sp - 1].tag != Tag::Int || off.tag != Tag::Int || off.i < 0 || off.i > f->count2)      \
      goto generic;                                                                               \
    const int64_t at = static_cast<int64_t>(f->c) + off.i;                                        \
    const int32_t r = ImmOp(imm, st[sp - 1].i, f->a, f->magic, f->divisor);                       \
    std::memcpy(gbase + at, &r, 4);                                                               \
    sp -= 2;                                                                                      \
    pc += 3;                                                                                      \
    KSI_NEXT_OR_LOOP();                                                                                   \
  }

#define KSI_HANDLER_AccElemImm(name, imm, outer)                                                  \
  L_k##name: {                                                                                    \
    /* count2 is the variable that the element, with the constant e */                           \
    /* applied, combines with. */                                                                 \
    if (sp > kFastStack - 3 || f->need > fsize) goto generic;                                     \
    int32_t index, x, y;                                                                          \
    std::memcpy(&index, lbase + f->a, 4);                                                         \
    const uint32_t from0 = static_cast<uint32_t>(index) - 1u;                                     \
    if (from0 >= static_cast<uint32_t>(f->count)) goto generic; /* see IndexLimit */              \
    const uint32_t at = static_cast<uint32_t>(f->c) + from0 * static_cast<uint32_t>(f->b);        \
    std::memcpy(&y, gbase + at, 4);                                                               \
    std::memcpy(&x, lbase + f->count2, 4);                                                        \
    const int32_t r = WrapOp(outer, x, ImmOp(imm, y, f->e, f->magic, f->divisor));                \
    std::memcpy(lbase + f->g, &r, 4);                                                             \
    pc += 8;                                                                                      \
    KSI_NEXT_OR_LOOP();                                                                                   \
  }

#define KSI_HANDLER_LocalLocalOpOp(name, op, outer)                                               \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp > kFastStack - 2 || f->need > fsize || st[sp - 1].tag != Tag::Int) goto generic; \
    int32_t x, y;                                                                                 \
    std::memcpy(&x, lbase + f->a, 4);                                                             \
    std::memcpy(&y, lbase + f->b, 4);                                                             \
    st[sp - 1].i = WrapOp(outer, st[sp - 1].i, WrapOp(op, x, y));                                 \
    pc += 4;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_Local2IndexOp(name, op, unused)                                               \
  L_k##name: {                                                                                    \
    if (sp <= floor || st[sp - 1].tag != Tag::Int) goto generic;                                  \
    KSI_TWO_SUBSCRIPTS()                                                                          \
    const int64_t at = static_cast<int64_t>(f->g) + offset;  /* its end is within the limits */  \
    int32_t y;                                                                                    \
    std::memcpy(&y, gbase + at, 4);                                                               \
    st[sp - 1].i = WrapOp(op, st[sp - 1].i, y);                                                   \
    pc += 6;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_OpStoreD(name, op, unused)                                                    \
  L_k##name: {                                                                                    \
    if (sp < floor + 2 || f->need > fsize) goto generic;                                          \
    const double x = st[sp - 2].AsDouble(), y = st[sp - 1].AsDouble();                            \
    const double r = (op) == CAdd ? x + y : (op) == CSub ? x - y : x * y;                         \
    std::memcpy(lbase + f->a, &r, 8);                                                             \
    sp -= 2;                                                                                      \
    pc += 2;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_LocalStdOpD(name, op, unused)                                                 \
  L_k##name: {                                                                                    \
    if (sp <= floor || sp >= kFastStack || f->need > fsize) goto generic;                         \
    double y, r;                                                                                  \
    std::memcpy(&y, lbase + f->a, 8);                                                             \
    if (!StdDouble(f->b, y, &r)) goto generic;                                                    \
    Value& a = st[sp - 1];                                                                        \
    const double x = a.AsDouble();                                                                \
    a.d = (op) == CAdd ? x + r : (op) == CSub ? x - r : x * r;                                    \
    a.tag = Tag::Double;                                                                          \
    pc += 3;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

#define KSI_HANDLER_IntLocalImmOpD(name, op, unused)                                              \
  L_k##name: {                                                                                    \
    if (sp > kFastStack - 2 || f->need > fsize) goto generic;                                     \
    int32_t i;                                                                                    \
    std::memcpy(&i, lbase + f->a, 4);                                                             \
    const double x = static_cast<double>(i), y = f->d;                                            \
    st[sp].d = (op) == CAdd ? x + y : (op) == CSub ? x - y : x * y;                               \
    st[sp].tag = Tag::Double;                                                                     \
    ++sp;                                                                                         \
    pc += 4;                                                                                      \
    KSI_NEXT();                                                                                   \
  }

// At every jump, loop test and call, the unlimited loop looks at the stop
// flag, so that a stop signal ends even an endless loop at an instruction
// boundary. Every entry that jumps or calls polls: control has left the
// straight path on which a loop test may trust what it found on the stack
// the turn before. A call keeps the caller's trust in its frame record for
// the return.
#define KSI_POLL()                                        \
  do {                                                    \
    loopAt = -1;                                          \
    if constexpr (!kLimited) {                            \
      if (*stop) goto stopped;                            \
    }                                                     \
  } while (0)

// The arguments of a fused call into the callee's frame at `at`. Kept out
// of RunFast, whose registers its loop would otherwise crowd. False, with
// nothing but the new frame's room written, when an element argument fails
// the checks of its subscript or address: the general path's CAlloc
// clears that room again.
__attribute__((noinline)) bool Machine::PutCallArgs(uint8_t* at, const CallArg* arg, uint8_t count, const uint8_t* lbase,
                                                    uint32_t fbase, uint32_t fsize, uint32_t gsize) {
  for (const CallArg* last = arg + count; arg != last; ++arg) {
    uint8_t* slot = at + arg->to;
    if (arg->what == CallArg::Address) {
      const uint32_t loc = uint32_t{kLocalArea} << 31 | (fbase + static_cast<uint32_t>(arg->from));
      const uint32_t end =
          fbase + (arg->end > 0 && static_cast<uint32_t>(arg->end) < fsize ? static_cast<uint32_t>(arg->end) : fsize);
      std::memcpy(slot, &loc, 4);
      std::memcpy(slot + 4, &end, 4);
    } else if (arg->what == CallArg::Constant) {
      std::memcpy(slot, &arg->from, 4);
    } else if (arg->what == CallArg::Local) {
      std::memcpy(slot, lbase + arg->from, 4);
    } else {
      int32_t x;
      std::memcpy(&x, lbase + arg->from, 4);
      x = ImmOp(arg->op1, x, arg->k1, arg->magic1, arg->divisor1);
      if (arg->what == CallArg::LocalImm) {
        std::memcpy(slot, &x, 4);
        continue;
      }
      // The element's checks as the subscript and the address make
      // them; a failure leaves everything to the general path, whose
      // CAlloc clears what was written here.
      const int32_t index = ImmOp(arg->op2, x, arg->k2, arg->magic2, arg->divisor2);
      if (index < 1 || (arg->count > 0 && index > arg->count)) return false;
      const int64_t offset = (static_cast<int64_t>(index) - 1) * arg->size;
      const uint32_t areaEnd = gsize;
      const uint32_t end =
          arg->end > 0 && static_cast<uint32_t>(arg->end) < areaEnd ? static_cast<uint32_t>(arg->end) : areaEnd;
      if (offset > INT32_MAX ||
          static_cast<uint64_t>(static_cast<uint32_t>(arg->base)) + static_cast<uint64_t>(offset) > end)
        return false;
      const uint32_t loc =
          uint32_t{kGlobalArea} << 31 | (static_cast<uint32_t>(arg->base) + static_cast<uint32_t>(offset));
      std::memcpy(slot, &loc, 4);
      std::memcpy(slot + 4, &end, 4);
    }
  }
  return true;
}

template <bool kLimited>
State Machine::RunFast(uint64_t limit) {
  static const volatile std::sig_atomic_t kNever = 0;
  const volatile std::sig_atomic_t* const stop = stopFlag ? stopFlag : &kNever;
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
    const uint32_t gsize = static_cast<uint32_t>(global_.size());  // the global area never changes its size
    // The loop test whose bound, step and counter address were found
    // checked on the stack the last time it jumped back, while nothing but
    // the loop's straight body has run since, with kOtherStep added
    // unless its step is 1; -1 none.
    int32_t loopAt = -1;
    int32_t loopStep = 0, loopLast = 0;  // its step and bound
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
#define KSI_HANDLER_ADDRESS(name, family, p1, p2) &&L_k##name,
        KSI_FAST_KINDS(KSI_HANDLER_ADDRESS)
#undef KSI_HANDLER_ADDRESS
    };
    // Without a limit each entry jumps straight to its handler.
    if (!kLimited && !threaded_) {
      for (Fast& e : fast_) e.handler = kHandlers[e.kind];
      threaded_ = true;
    }
    const Fast* f;
    for (;;) {
      KSI_NEXT();
      {
        // The handlers of the families, in the order of the list.
#define KSI_HANDLER(name, family, p1, p2) KSI_HANDLER_##family(name, p1, p2)
        KSI_FAST_KINDS(KSI_HANDLER)
#undef KSI_HANDLER
        // The kinds with handlers of their own.
        L_kLdImmI: if (sp >= kFastStack) goto generic;
          st[sp].tag = Tag::Int;
          st[sp].i = f->a;
          ++sp;
          ++pc;
          KSI_NEXT();
        L_kLdImmD: if (sp >= kFastStack) goto generic;
          // Also an Integer constant with the CConv that makes it a Double.
          st[sp].tag = Tag::Double;
          st[sp].d = f->d;
          ++sp;
          pc += f->len;
          KSI_NEXT();
        L_kLdImmS: if (sp >= kFastStack) goto generic;
          // Into the slot's own room: no allocation once it is large enough.
          st[sp].tag = Tag::String;
          st[sp].s = image_.constants[static_cast<size_t>(f->a)];
          ++sp;
          ++pc;
          KSI_NEXT();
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
        L_kJmpU: KSI_POLL();
          pc = f->a;
          KSI_NEXT();
        L_kForTst: {
          KSI_POLL();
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
          const int32_t callerLoop = loopAt;
          KSI_POLL();
          if (pending_.empty() || frames_.size() >= kFastFrames) goto generic;
          const Pending p = pending_.back();
          pending_.pop_back();
          frames_.push_back(Frame{p.base, p.size, f->a, pc + 1, sp, static_cast<uint32_t>(pending_.size()), callerLoop,
                                  loopStep, loopLast, f->sub != 0, false});
          frameBase_ = fbase = p.base;
          frameSize_ = fsize = p.size;
          floor_ = floor = sp;
          lbase = local_.data() + fbase;
          pc = f->a;
          KSI_NEXT();
        }
        L_kCallLocals: {
          // CAlloc; CLoad local and CStore param for each argument; CCall or
          // CCallFct: the checks of all of them before any takes effect.
          const int32_t callerLoop = loopAt;
          KSI_POLL();
          const uint32_t size = static_cast<uint32_t>(f->a);
          const uint32_t base = localTop_;
          if (static_cast<uint64_t>(base) + size > local_.size() || frames_.size() >= kFastFrames) goto generic;
          const uint8_t args = f->sub2;
          // The arguments' places in the callee's frame are checked when the
          // code is specialised; `need` covers the caller's variables.
          if (args >= 1 && (sp >= kFastStack || f->need > fsize)) goto generic;
          uint8_t* at = local_.data() + base;
          if (size <= 32) {
            std::memset(at, 0, 16);
            std::memset(at + size - 16, 0, 16);
          } else {
            std::memset(at, 0, size);
          }
          if (args >= 1) std::memcpy(at + f->e, lbase + f->c, 4);
          if (args >= 2) std::memcpy(at + f->count, lbase + f->g, 4);
          if constexpr (!kLimited) {
            if (f->count2 && sp + 2 <= kFastStack) {
              // The function's one operation in its frame, and its result
              // returned, stored at once when a local variable takes it.
              const Fast& body = code[f->b];
              const Fast& tail = code[f->b + 3];
              int32_t x, y;
              std::memcpy(&x, at + body.a, 4);
              std::memcpy(&y, at + body.b, 4);
              const int32_t r = ImmOp(OperationOf(tail.kind), WrapOp(OperationOf(body.kind), x, y), tail.a, tail.magic,
                                      tail.divisor);
              std::memcpy(at + tail.c, &r, 4);
              loopAt = callerLoop;  // nothing ran that could reach the caller's stack
              pc += f->len;
              const Fast& store = code[pc];
              if (store.kind == kStoreIL && store.need <= fsize) {
                std::memcpy(lbase + store.a, &r, 4);
                ++pc;
              } else {
                st[sp].tag = Tag::Int;
                st[sp].i = r;
                ++sp;
              }
              KSI_NEXT();
            }
          }
          localTop_ = base + size;
          frames_.push_back(Frame{base, size, f->b, pc + f->len, sp, static_cast<uint32_t>(pending_.size()), callerLoop,
                                  loopStep, loopLast, f->sub != 0, false});
          frameBase_ = fbase = base;
          frameSize_ = fsize = size;
          floor_ = floor = sp;
          lbase = at;
          pc = f->b;
          KSI_NEXT();
        }
        L_kCallArgs: {
          // CAlloc; arguments that are local Integers, constants or local
          // variables' addresses; CCall or CCallFct: the checks of all of
          // them before any takes effect.
          const int32_t callerLoop = loopAt;
          KSI_POLL();
          const uint32_t size = static_cast<uint32_t>(f->a);
          const uint32_t base = localTop_;
          if (static_cast<uint64_t>(base) + size > local_.size() || frames_.size() >= kFastFrames ||
              sp + 3 > kFastStack || f->need > fsize)
            goto generic;
          uint8_t* at = local_.data() + base;
          if (size <= 32) {
            std::memset(at, 0, 16);
            std::memset(at + size - 16, 0, 16);
          } else if (size <= 64) {
            std::memset(at, 0, 32);
            std::memset(at + size - 32, 0, 32);
          } else {
            std::memset(at, 0, size);
          }
          if (!PutCallArgs(at, callArgs_.data() + f->c, f->sub2, lbase, fbase, fsize, gsize)) goto generic;
          localTop_ = base + size;
          frames_.push_back(Frame{base, size, f->b, pc + f->len, sp, static_cast<uint32_t>(pending_.size()), callerLoop,
                                  loopStep, loopLast, f->sub != 0, false});
          frameBase_ = fbase = base;
          frameSize_ = fsize = size;
          floor_ = floor = sp;
          lbase = at;
          pc = f->b;
          KSI_NEXT();
        }
        L_kRet: {
          if (frames_.size() < 2) goto generic;  // the started routine ends: the general path
          Frame& fr = frames_.back();
          const Frame& caller = (&fr)[-1];
          int32_t to = fr.returnOp;
          if (fr.function) {
            if (sp <= fr.stackBase || st[sp - 1].tag == Tag::String) goto generic;
            const Value& from = st[sp - 1];
            const Fast& store = code[to];
            if (!kLimited && store.kind == kStoreIL && from.tag == Tag::Int && store.need <= caller.size) {
              // An Integer result stored at once into a local variable of
              // the caller, without its dispatch.
              std::memcpy(local_.data() + caller.base + store.a, &from.i, 4);
              sp = fr.stackBase;
              ++to;
            } else {
              Value& result = st[fr.stackBase];
              result.tag = from.tag;
              result.i = from.i;
              result.d = from.d;
              result.a = from.a;
              sp = fr.stackBase + 1;
            }
          } else {
            sp = fr.stackBase;
          }
          localTop_ = fr.base;
          if (pending_.size() != fr.pendingDepth) pending_.resize(fr.pendingDepth);
          pc = to;
          // Back in the caller's frame, where the callee has not reached.
          loopAt = fr.loopAt;
          loopStep = fr.loopStep;
          loopLast = fr.loopLast;
          frames_.pop_back();
          const Frame& up = frames_.back();
          frameBase_ = fbase = up.base;
          frameSize_ = fsize = up.size;
          floor_ = floor = up.stackBase;
          lbase = local_.data() + fbase;
          KSI_NEXT();
        }
        L_kStoreKeepIL: {
          // CStore local; CLoad of the same: the value stays.
          if (sp <= floor || f->need > fsize || st[sp - 1].tag != Tag::Int) goto generic;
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
          if (sp >= kFastStack || f->need > fsize) goto generic;
          std::memmove(lbase + f->b, lbase + f->a, 4);
          pc += 2;
          KSI_NEXT();
        }
        L_kForTstL: {
          if constexpr (!kLimited) {
            if (*stop) goto stopped;
          }
          // The loop test of a counter at a known place in the frame, whose
          // bound and step are Integer values on the stack. They are checked
          // unless this test has found them so the turn before and only
          // its straight body ran since.
          if (loopAt == pc) {
            // Trusted, with the step 1 of most loops: below the bound, the
            // counter cannot overflow; at or past it, the counter still
            // goes one on (wrapping at the largest Integer) as the checked
            // test stores it.
            int32_t counter;
            std::memcpy(&counter, lbase + f->b, 4);
            const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
            std::memcpy(lbase + f->b, &stored, 4);
            if (counter < loopLast) {
              pc = f->a;
              KSI_NEXT();
            }
            loopAt = -1;
            ++pc;
            KSI_NEXT();
          }
          if (loopAt == (pc | kOtherStep)) {
            // Trusted: the step and bound it found.
            int32_t counter, stored;
            std::memcpy(&counter, lbase + f->b, 4);
            const bool over = __builtin_add_overflow(counter, loopStep, &stored);
            std::memcpy(lbase + f->b, &stored, 4);
            if (!over && (loopStep >= 0 ? stored <= loopLast : stored >= loopLast)) {
              pc = f->a;
              KSI_NEXT();
            }
            loopAt = -1;
            ++pc;
            KSI_NEXT();
          }
          const Value* top = st + sp;
          if (sp < floor + 3 || f->need > fsize) goto generic;
          if (top[-1].tag != Tag::Addr || top[-1].a.off != fbase + static_cast<uint32_t>(f->b) ||
              top[-1].a.area != kLocalArea || top[-2].tag != Tag::Int || top[-3].tag != Tag::Int)
            goto generic;
          loopStep = top[-2].i;
          loopLast = top[-3].i;
          int32_t counter;
          std::memcpy(&counter, lbase + f->b, 4);
          const int32_t step = loopStep, last = loopLast;
          const int64_t next = static_cast<int64_t>(counter) + step;
          const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(next));
          std::memcpy(lbase + f->b, &stored, 4);
          // Past the bound, or out of the Integer range: the loop ends.
          const bool more = step >= 0 ? next <= last : next >= last;
          if (more && next == stored) {
            loopAt = step == 1 ? f->c : f->c | kOtherStep;
            pc = f->a;
          } else {
            loopAt = -1;
            ++pc;
          }
          KSI_NEXT();
        }
        L_kSetIL: {
          // CLdImm; CStore local: a constant into a local variable.
          if (sp >= kFastStack || f->need > fsize) goto generic;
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
        L_kLdAddrL: {
          // The address of a local variable, bounded by its end in the frame.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) > fsize) goto generic;
          Value& v = st[sp];
          v.tag = Tag::Addr;
          v.a.area = kLocalArea;
          v.a.off = fbase + static_cast<uint32_t>(f->a);
          v.a.end = fbase + (f->c > 0 && static_cast<uint32_t>(f->c) < fsize ? static_cast<uint32_t>(f->c) : fsize);
          ++sp;
          ++pc;
          KSI_NEXT();
        }
        L_kLdAddrG: {
          if (sp >= kFastStack) goto generic;
          const uint32_t areaEnd = static_cast<uint32_t>(global_.size());
          Value& v = st[sp];
          v.tag = Tag::Addr;
          v.a.area = kGlobalArea;
          v.a.off = static_cast<uint32_t>(f->a);
          v.a.end = f->c > 0 && static_cast<uint32_t>(f->c) < areaEnd ? static_cast<uint32_t>(f->c) : areaEnd;
          ++sp;
          ++pc;
          KSI_NEXT();
        }
        L_kLdAddrGx: {
          // The address of an element: the offset on the stack becomes it.
          if (sp <= floor) goto generic;
          Value& v = st[sp - 1];
          const uint32_t areaEnd = static_cast<uint32_t>(global_.size());
          const uint32_t end = f->c > 0 && static_cast<uint32_t>(f->c) < areaEnd ? static_cast<uint32_t>(f->c) : areaEnd;
          if (v.tag != Tag::Int || v.i < 0 ||
              static_cast<uint64_t>(static_cast<uint32_t>(f->a)) + static_cast<uint32_t>(v.i) > end)
            goto generic;
          v.a.area = kGlobalArea;
          v.a.off = static_cast<uint32_t>(f->a) + static_cast<uint32_t>(v.i);
          v.a.end = end;
          v.tag = Tag::Addr;
          ++pc;
          KSI_NEXT();
        }
        L_kStoreArgA: {
          // An address into a by-reference slot of the call being prepared.
          if (sp <= floor || pending_.empty() || st[sp - 1].tag != Tag::Addr) goto generic;
          const Pending& p = pending_.back();
          if (static_cast<uint64_t>(static_cast<uint32_t>(f->a)) + 8 > p.size) goto generic;
          const Addr& a = st[sp - 1].a;
          const uint32_t loc = static_cast<uint32_t>(a.area) << 31 | a.off;
          uint8_t* slot = local_.data() + p.base + f->a;
          std::memcpy(slot, &loc, 4);
          std::memcpy(slot + 4, &a.end, 4);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kSubscrX: {
          // A later subscript: the offset so far and the index on the stack.
          if (sp < floor + 2 || st[sp - 1].tag != Tag::Int || st[sp - 2].tag != Tag::Int) goto generic;
          const int32_t index = st[sp - 1].i;
          if (index < 1 || (f->count > 0 && index > f->count)) goto generic;
          const int64_t offset = (static_cast<int64_t>(st[sp - 2].i) + index - 1) * f->a;
          if (offset < 0 || offset > INT32_MAX) goto generic;
          st[sp - 2].i = static_cast<int32_t>(offset);
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kLocalSubscrX: {
          // CLoad local; a later subscript.
          if (sp <= floor || sp >= kFastStack || static_cast<uint32_t>(f->a) + 4 > fsize || st[sp - 1].tag != Tag::Int)
            goto generic;
          int32_t index;
          std::memcpy(&index, lbase + f->a, 4);
          if (index < 1 || (f->count > 0 && index > f->count)) goto generic;
          const int64_t offset = (static_cast<int64_t>(st[sp - 1].i) + index - 1) * f->b;
          if (offset < 0 || offset > INT32_MAX) goto generic;
          st[sp - 1].i = static_cast<int32_t>(offset);
          pc += 2;
          KSI_NEXT();
        }
        L_kDivD: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const double y = st[sp - 1].AsDouble();
          if (y == 0.0) goto generic;
          a.d = a.AsDouble() / y;
          a.tag = Tag::Double;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kNegI: {
          if (sp <= floor) goto generic;
          Value& a = st[sp - 1];
          a.i = static_cast<int32_t>(0u - static_cast<uint32_t>(a.AsInt()));
          a.tag = Tag::Int;
          ++pc;
          KSI_NEXT();
        }
        L_kNegD: {
          if (sp <= floor) goto generic;
          Value& a = st[sp - 1];
          a.d = -a.AsDouble();
          a.tag = Tag::Double;
          ++pc;
          KSI_NEXT();
        }
        L_kConv: {
          // An Integer into a Double, on top or below it (a = 2).
          if (sp < floor + static_cast<uint32_t>(f->a)) goto generic;
          Value& a = st[sp - static_cast<uint32_t>(f->a)];
          if (a.tag != Tag::Double) {
            a.d = a.AsDouble();
            a.tag = Tag::Double;
          }
          ++pc;
          KSI_NEXT();
        }
        L_kPop: {
          if (sp < floor + static_cast<uint32_t>(f->a)) goto generic;
          sp -= static_cast<uint32_t>(f->a);
          ++pc;
          KSI_NEXT();
        }
        L_kStdD: {
          if (sp <= floor) goto generic;
          Value& a = st[sp - 1];
          double r;
          if (!StdDouble(f->a, a.AsDouble(), &r)) goto generic;
          a.d = r;
          a.tag = Tag::Double;
          ++pc;
          KSI_NEXT();
        }
        L_kImmLocalD: {
          // CLdImm k; CLoad local Double; CConv of k.
          if (sp + 2 > kFastStack || f->need > fsize) goto generic;
          st[sp].tag = Tag::Double;
          st[sp].d = f->d;
          st[sp + 1].tag = Tag::Double;
          std::memcpy(&st[sp + 1].d, lbase + f->a, 8);
          sp += 2;
          pc += 3;
          KSI_NEXT();
        }
        L_kLocalNegD: {
          // CLoad local Double; CNeg.
          if (sp >= kFastStack || f->need > fsize) goto generic;
          double x;
          std::memcpy(&x, lbase + f->a, 8);
          st[sp].tag = Tag::Double;
          st[sp].d = -x;
          ++sp;
          pc += 2;
          KSI_NEXT();
        }
        L_kLocalStdD: {
          // CLoad local Double; a standard function of it.
          if (sp >= kFastStack || f->need > fsize) goto generic;
          double x, r;
          std::memcpy(&x, lbase + f->a, 8);
          if (!StdDouble(f->b, x, &r)) goto generic;
          st[sp].tag = Tag::Double;
          st[sp].d = r;
          ++sp;
          pc += 2;
          KSI_NEXT();
        }
        L_kStdIntD: {
          // Int: the largest whole number not above a Double.
          if (sp <= floor) goto generic;
          Value& a = st[sp - 1];
          if (a.tag == Tag::Double) {
            const double v = std::floor(a.d);
            if (!(v >= static_cast<double>(INT32_MIN) && v <= static_cast<double>(INT32_MAX))) goto generic;
            a.i = static_cast<int32_t>(v);
          } else {
            a.i = a.AsInt();
          }
          a.tag = Tag::Int;
          ++pc;
          KSI_NEXT();
        }
        L_kStdText: {
          // The result is made in the first argument's slot, in its text's
          // own room; a value that is not of its kind, a text longer than
          // texts become, and an argument that faults take the general path.
          const uint32_t args = static_cast<uint32_t>(f->b);
          if (sp < floor + args) goto generic;
          Value* a = &st[sp - args];
          switch (f->a) {
            case kStdLen:
              if (a[0].tag != Tag::String) goto generic;
              a[0].i = static_cast<int32_t>(a[0].s.size());
              a[0].tag = Tag::Int;
              break;
            case kStdInStr:
              if (a[0].tag != Tag::String || a[1].tag != Tag::String) goto generic;
              a[0].i = FindText(a[0].s, a[1].s, 1);
              a[0].tag = Tag::Int;
              break;
            case kStdInStr3:
              if (a[1].tag != Tag::String || a[2].tag != Tag::String) goto generic;
              a[0].i = FindText(a[1].s, a[2].s, a[0].AsInt());
              a[0].tag = Tag::Int;
              break;
            case kStdStr: {
              // Str$ of an Integer: a blank before a value that is not negative.
              if (a[0].tag != Tag::Int) goto generic;
              char digits[16];
              char* from = digits;
              if (a[0].i >= 0) *from++ = ' ';
              const char* to = std::to_chars(from, digits + sizeof digits, a[0].i).ptr;
              a[0].s.clear();
              a[0].s.append(digits, static_cast<size_t>(to - digits));
              a[0].tag = Tag::String;
              break;
            }
            default: {
              // Left$, Right$, Mid$: a part of the text, in place.
              if (a[0].tag != Tag::String || a[0].s.size() > kMaxTextLength) goto generic;
              std::string& t = a[0].s;
              const int32_t k = a[1].AsInt();
              if (f->a == kStdLeft) {
                if (k < 0) goto generic;
                if (static_cast<size_t>(k) < t.size()) t.resize(static_cast<size_t>(k));
              } else if (f->a == kStdRight) {
                if (k < 0) goto generic;
                if (static_cast<size_t>(k) < t.size()) t.erase(0, t.size() - static_cast<size_t>(k));
              } else {
                const int32_t len = f->a == kStdMid3 ? a[2].AsInt() : INT32_MAX;
                if (k < 1 || len < 0) goto generic;
                if (static_cast<size_t>(k) > t.size()) {
                  t.clear();
                } else {
                  t.erase(0, static_cast<size_t>(k - 1));
                  if (static_cast<size_t>(len) < t.size()) t.resize(static_cast<size_t>(len));
                }
              }
              break;
            }
          }
          sp -= args - 1;
          ++pc;
          KSI_NEXT();
        }
        L_kCmpS: {
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const int c = std::strcmp(a.Text().c_str(), st[sp - 1].Text().c_str());
          bool r;
          switch (f->a) {
            case CEq: r = c == 0; break;
            case CNeq: r = c != 0; break;
            case CGt: r = c > 0; break;
            case CGe: r = c >= 0; break;
            case CLt: r = c < 0; break;
            default: r = c <= 0; break;
          }
          a.tag = Tag::Logical;
          a.i = r;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kCat: {
          // Onto the text below, in its own room; intermediate texts are bounded.
          if (sp < floor + 2) goto generic;
          Value& a = st[sp - 2];
          const std::string& tail = st[sp - 1].Text();
          if (a.tag != Tag::String) a.s.clear();
          const size_t room = kMaxTextLength > a.s.size() ? kMaxTextLength - a.s.size() : 0;
          a.s.append(tail, 0, std::min(room, tail.size()));
          a.tag = Tag::String;
          --sp;
          ++pc;
          KSI_NEXT();
        }
        L_kLocalSubscr2LoadIG: {
          // The offset of m(i, j) and then its value, as LocalSubscr2 and
          // Local2IndexLoadIG with the same subscripts.
          if (sp > kFastStack - 3) goto generic;
          KSI_TWO_SUBSCRIPTS()
          const int64_t at = static_cast<int64_t>(f->g) + offset;  // its end is within the limits
          st[sp].tag = Tag::Int;
          st[sp].i = static_cast<int32_t>(offset);
          st[sp + 1].tag = Tag::Int;
          std::memcpy(&st[sp + 1].i, gbase + at, 4);
          sp += 2;
          pc += 9;
          KSI_NEXT();
        }
        L_kLocalSubscr2: {
          KSI_TWO_SUBSCRIPTS()
          st[sp].tag = Tag::Int;
          st[sp].i = static_cast<int32_t>(offset);
          ++sp;
          pc += 4;
          KSI_NEXT();
        }
        L_kArgAddrL: {
          // CLdAddr local; CStore param: a local variable's address, bounded
          // by its end in the frame, into a by-reference slot of the call
          // being prepared.
          if (sp >= kFastStack || static_cast<uint32_t>(f->a) > fsize || pending_.empty()) goto generic;
          const Pending& p = pending_.back();
          if (static_cast<uint64_t>(static_cast<uint32_t>(f->b)) + 8 > p.size) goto generic;
          const uint32_t loc = uint32_t{kLocalArea} << 31 | (fbase + static_cast<uint32_t>(f->a));
          const uint32_t end = fbase + (f->c > 0 && static_cast<uint32_t>(f->c) < fsize ? static_cast<uint32_t>(f->c) : fsize);
          uint8_t* slot = local_.data() + p.base + f->b;
          std::memcpy(slot, &loc, 4);
          std::memcpy(slot + 4, &end, 4);
          pc += 2;
          KSI_NEXT();
        }
        L_kArgAddrGx: {
          // indexed CLdAddr global; CStore param: an element's address, its
          // offset on the stack.
          if (sp <= floor || pending_.empty()) goto generic;
          const Value& v = st[sp - 1];
          const uint32_t areaEnd = static_cast<uint32_t>(global_.size());
          const uint32_t end = f->c > 0 && static_cast<uint32_t>(f->c) < areaEnd ? static_cast<uint32_t>(f->c) : areaEnd;
          if (v.tag != Tag::Int || v.i < 0 ||
              static_cast<uint64_t>(static_cast<uint32_t>(f->a)) + static_cast<uint32_t>(v.i) > end)
            goto generic;
          const Pending& p = pending_.back();
          if (static_cast<uint64_t>(static_cast<uint32_t>(f->b)) + 8 > p.size) goto generic;
          const uint32_t loc = uint32_t{kGlobalArea} << 31 | (static_cast<uint32_t>(f->a) + static_cast<uint32_t>(v.i));
          uint8_t* slot = local_.data() + p.base + f->b;
          std::memcpy(slot, &loc, 4);
          std::memcpy(slot + 4, &end, 4);
          --sp;
          pc += 2;
          KSI_NEXT();
        }
        L_kArgImmI: {
          // CLdImm; CStore param: a constant Integer argument.
          if (sp >= kFastStack || pending_.empty()) goto generic;
          const Pending& p = pending_.back();
          if (static_cast<uint64_t>(f->b) + 4 > p.size) goto generic;
          std::memcpy(local_.data() + p.base + f->b, &f->a, 4);
          pc += 2;
          KSI_NEXT();
        }
        L_kRefImmOpStoreI: {
          // CLoad through a by-reference slot; CLdImm k; operation; CStore
          // through the same slot.
          if (sp + 2 > kFastStack) goto generic;
          uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, 0, 4);
          if (!at) goto generic;
          int32_t x;
          std::memcpy(&x, at, 4);
          x = ConstOp(f->sub, x, f->b);
          std::memcpy(at, &x, 4);
          pc += 4;
          KSI_NEXT();
        }
        L_kRefLocalOpStoreI: {
          // CLoad through a by-reference slot; CLoad local; operation; CStore
          // through the same slot.
          if (sp + 2 > kFastStack || static_cast<uint32_t>(f->b) + 4 > fsize) goto generic;
          uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, 0, 4);
          if (!at) goto generic;
          int32_t x, y;
          std::memcpy(&x, at, 4);
          std::memcpy(&y, lbase + f->b, 4);
          x = WrapOp(f->sub, x, y);
          std::memcpy(at, &x, 4);
          pc += 4;
          KSI_NEXT();
        }
        L_kArgElemGx: {
          // CSubscr; indexed CLdAddr global; CStore param: the element's
          // address into a by-reference slot of the call being prepared.
          if (sp <= floor || pending_.empty()) goto generic;
          const int32_t index = st[sp - 1].AsInt();
          if (index < 1 || (f->count > 0 && index > f->count)) goto generic;
          const int64_t offset = (static_cast<int64_t>(index) - 1) * f->e;
          const uint32_t areaEnd = static_cast<uint32_t>(global_.size());
          const uint32_t end = f->c > 0 && static_cast<uint32_t>(f->c) < areaEnd ? static_cast<uint32_t>(f->c) : areaEnd;
          if (offset > INT32_MAX || static_cast<uint64_t>(static_cast<uint32_t>(f->a)) + static_cast<uint64_t>(offset) > end)
            goto generic;
          const Pending& p = pending_.back();
          if (static_cast<uint64_t>(static_cast<uint32_t>(f->b)) + 8 > p.size) goto generic;
          const uint32_t loc = uint32_t{kGlobalArea} << 31 | (static_cast<uint32_t>(f->a) + static_cast<uint32_t>(offset));
          uint8_t* slot = local_.data() + p.base + f->b;
          std::memcpy(slot, &loc, 4);
          std::memcpy(slot + 4, &end, 4);
          --sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kRefFieldRefImmOpI: {
          // FieldRefKeepI; LoadRefImmOpI; OpStoreRefIx through the same slot:
          // the checks of all three (the store's place is the kept field's)
          // before the store.
          if (sp + 4 > kFastStack) goto generic;
          uint8_t* field = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, static_cast<uint32_t>(f->b), 4);
          if (!field) goto generic;
          const uint8_t* other = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, 0, 4);
          if (!other) goto generic;
          int32_t y, x;
          std::memcpy(&y, field, 4);
          std::memcpy(&x, other, 4);
          y = WrapOp(f->sub2, y, ConstOp(f->sub, x, f->e));
          std::memcpy(field, &y, 4);
          pc += 8;
          KSI_NEXT();
        }
        L_kLoadRefImmOpI: {
          // CLoad through a by-reference slot; CLdImm k; operation.
          if (sp + 2 > kFastStack) goto generic;
          const uint8_t* at = RefPlace(lbase, fsize, f->a, f->c, gbase, gsize, local_, 0, 4);
          if (!at) goto generic;
          int32_t x;
          std::memcpy(&x, at, 4);
          st[sp].tag = Tag::Int;
          st[sp].i = ConstOp(f->sub, x, f->b);
          ++sp;
          pc += 3;
          KSI_NEXT();
        }
        L_kCatImm: {
          // CLdImm text; CCat: the constant onto the text below.
          if (sp <= floor || sp >= kFastStack) goto generic;
          Value& a = st[sp - 1];
          const std::string& tail = image_.constants[static_cast<size_t>(f->a)];
          if (a.tag != Tag::String) a.s.clear();
          const size_t room = kMaxTextLength > a.s.size() ? kMaxTextLength - a.s.size() : 0;
          a.s.append(tail, 0, std::min(room, tail.size()));
          a.tag = Tag::String;
          pc += 2;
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
    stopped: __attribute__((unused));
      pc_ = pc;
      sp_ = sp;
      state_ = State::StepLimit;
      break;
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
      loopAt = -1;
      if (state_ != State::Ready || pc_ < 0 || pc_ > count) break;
      if constexpr (!kLimited) {
        if (*stop) {
          state_ = State::StepLimit;
          break;
        }
      }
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
#undef KSI_POLL
}

template State Machine::RunFast<true>(uint64_t);
template State Machine::RunFast<false>(uint64_t);

}  // namespace ksi
