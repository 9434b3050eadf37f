// The machine: global and local memory, the evaluation stack, routine
// frames, and one step of the pre-decoded code at a time, so that a
// debugger can stop at any instruction boundary.
#pragma once
#include "ksi/ksi_image.h"
#include "ksi/ksi_value.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ksi {

class Instrument;

// Why Step or Run returned.
enum class State {
  Ready,     // a routine is started and can run
  Halted,    // Run stopped at a halt point (before executing its instruction)
  StepLimit, // Run executed the number of instructions it was given
  KeyWait,   // a key or dialog routine waits for a key and the queue is empty
  Finished,  // the started routine returned
  Error,     // a run-time error that no handler took
  Idle,      // nothing started
};

// Storage classes for the debugger's memory access.
enum class StorageClass {
  Global,     // offset in the global area
  Local,      // offset in a frame (local variable or by-value parameter)
  ValParam,   // the same as Local
  RefParam,   // offset of a by-reference parameter in a frame: its target
  Predefined, // the predefined variables, counted from "Err" (global offset 4)
};

struct FrameInfo {
  int32_t entry;      // code address of the routine's first instruction
  int32_t returnTo;   // code address the routine returns to, -1 for a started routine
  uint32_t base;      // start of the frame in the local memory
  uint32_t size;      // frame size in bytes
  bool function;
  int32_t handler;    // code address of the error handler, -1 none
};

class Machine final : public Memory {
 public:
  // `image` and `instrument` must outlive the machine; the instrument may be null.
  Machine(const Image& image, Instrument* instrument);

  // Output of the Write statement: one line per value.
  std::function<void(const std::string&)> onWrite;
  // Called before each instruction when set (for tracing).
  std::function<void(const Op&)> onTrace;
  // A stop signal's flag: Run without a limit looks at it at every jump,
  // loop test and call and, once it is set, returns StepLimit at the
  // instruction boundary it has reached.
  const volatile std::sig_atomic_t* stopFlag = nullptr;

  // Starts global routine `number` with a fresh frame (the global memory
  // keeps its contents between routines). False when it does not exist.
  bool Start(int number);
  // Executes one instruction.
  State Step();
  // Runs until a halt point, an error, the end of the routine, a wait for
  // a key, or `maxSteps` instructions (0: no limit, until the stop flag
  // is set). Without halt points and tracing it runs in the fast loop.
  State Run(uint64_t maxSteps = 0);
  State state() const { return state_; }

  // Halt points by code address.
  void SetHaltPoint(int32_t address) { halts_.insert(address); }
  void ClearHaltPoint(int32_t address) { halts_.erase(address); }
  void ClearHaltPoints() { halts_.clear(); }
  // Moves execution to another instruction of the current routine (set
  // next statement); false when the address is no instruction of it.
  bool SetNextAddress(int32_t address);

  int32_t CurrentAddress() const;       // code address of the next instruction, -1 none
  std::vector<FrameInfo> Frames() const;  // innermost last

  // Memory of the program by storage class; `frame` counts from the
  // innermost frame (0) outwards. `inner` is added after a by-reference
  // slot has been followed (an element or field of what it refers to), and
  // to the offset for the other classes. The predefined class counts from
  // the predefined "Err". False when the place lies outside its area.
  bool ReadMemory(StorageClass cls, int frame, uint32_t offset, uint32_t size, void* out,
                  uint32_t inner = 0) const;
  bool WriteMemory(StorageClass cls, int frame, uint32_t offset, uint32_t size, const void* in,
                   uint32_t inner = 0);

  // The last unhandled run-time error and the code address it happened at.
  int32_t errorCode() const { return errorCode_; }
  int32_t errorAddress() const { return errorAddress_; }
  int32_t Err() const;

  // Memory interface for the standard functions and the instrument.
  bool ReadInt(const Addr& a, int32_t* v) override;
  bool WriteInt(const Addr& a, int32_t v) override;
  bool ReadDouble(const Addr& a, double* v) override;
  bool WriteDouble(const Addr& a, double v) override;
  bool ReadLogical(const Addr& a, bool* v) override;
  bool WriteLogical(const Addr& a, bool v) override;
  bool ReadString(const Addr& a, std::string* v) override;
  bool WriteString(const Addr& a, const std::string& v, int32_t maxLen) override;

  const Image& image() const { return image_; }

 private:
  struct Frame {
    uint32_t base, size;
    int32_t entryOp, returnOp;
    uint32_t stackBase;
    uint32_t pendingDepth;
    // The caller's trusted loop test, kept for the return to its body (see
    // RunFast): its index (-1 none), step and bound.
    int32_t loopAt = -1, loopStep = 0, loopLast = 0;
    bool function;
    // The routine has set an error handler or Resume Next: its handler
    // record is the one of handlers_ at this frame's depth.
    bool handled = false;
  };
  // The frames, innermost last. A plain growing array rather than a
  // vector, so that the fast loop's calls and returns push, pop and count
  // frames inline, with the count kept rather than worked out.
  class FrameStack {
   public:
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    Frame& back() { return data_[n_ - 1]; }
    const Frame& back() const { return data_[n_ - 1]; }
    Frame& operator[](size_t k) { return data_[k]; }
    const Frame& operator[](size_t k) const { return data_[k]; }
    const Frame* begin() const { return data_.get(); }
    const Frame* end() const { return data_.get() + n_; }
    void push_back(const Frame& f) {
      if (n_ == cap_) Grow(n_ + 1);
      data_[n_++] = f;
    }
    void pop_back() { --n_; }
    // Only ever shrinks.
    void resize(size_t n) { n_ = n < n_ ? n : n_; }
    void clear() { n_ = 0; }
    void reserve(size_t n) {
      if (n > cap_) Grow(n);
    }

   private:
    void Grow(size_t need);
    std::unique_ptr<Frame[]> data_;
    size_t n_ = 0, cap_ = 0;
  };
  // What only routines with an error handler need, kept by frame depth
  // apart from the frames so that every call does not carry it. An entry
  // counts only while the frame at its depth is `handled`; a new frame
  // starts with none, so returns leave the entries above as they are.
  struct Handler {
    int32_t handlerOp = -1;
    int32_t resumeOp = -1;
    bool resumeNext = false;
    bool inHandler = false;
    // The evaluation stack at an error, for the return of its handler.
    std::unique_ptr<std::vector<Value>> savedStack;
  };
  struct Pending { uint32_t base, size; };
  // One argument of a call the fast loop runs as one entry, stored at `to`
  // in the callee's frame: a local Integer (`from` its offset), a constant
  // (`from` its value), a local variable's address bounded by `end` (0:
  // the frame's end), a local Integer with a constant applied (`op1` `k1`),
  // or the address of an element of a global array at `base`, `size`
  // bytes apart, `count` of them (0 unknown), bounded by `end`, indexed by
  // a local Integer with two constants applied (`op1` `k1`, `op2` `k2`).
  struct CallArg {
    enum What : uint8_t { Local, Constant, Address, LocalImm, Element } what;
    uint8_t op1 = 0, op2 = 0;
    int32_t from = 0, to = 0, end = 0;
    int32_t k1 = 0, k2 = 0;
    uint32_t divisor1 = 0, divisor2 = 0;
    uint64_t magic1 = 0, magic2 = 0;
    int32_t base = 0, size = 0, count = 0;
  };

  // Instructions in the form the fast loop runs: the common loads,
  // stores, arithmetic and jumps specialised at construction, everything
  // else handed to Execute.
  struct Fast {
    uint8_t kind;
    int32_t a;  // offset, immediate or target
    int32_t b;  // a second operand of a fused pair
    double d;
    uint8_t sub;  // the operation of a fused pair
    uint8_t len = 1;  // instructions the entry runs
    uint8_t sub2 = 0;  // the second operation of a fused sequence
    int32_t c = 0;  // a third operand
    int32_t e = 0;  // a fourth operand
    int32_t g = 0;  // a fifth operand
    // The first dimension's element count of a subscript it holds, 0
    // unknown; for a fused access to a global array's element, the limit
    // its index minus one must stay below.
    int32_t count = 0;
    // The second dimension's element count of a two-dimensional subscript,
    // 0 unknown; a few fused kinds keep another operand here (see where
    // they are made).
    int32_t count2 = 0;
    const void* handler = nullptr;  // where the unlimited fast loop runs it
    uint64_t magic = 0;  // the multiplier of a constant divisor (ksi_divide.h)
    uint32_t need = 0;   // the frame size that its local variables need
    uint32_t divisor = 0;  // the magnitude of that divisor
  };
  void Specialise();
  template <bool kLimited>
  State RunFast(uint64_t limit);
  void Sync();
  void Execute(const Op& op);
  void StdFunction(const Op& op);
  void SysCall(const Op& op);
  // A run-time error: the faulting instruction has taken its operands
  // and, when it yields a value, left a neutral one.
  void Raise(int32_t code);
  void Fault(int32_t code, uint32_t pops, bool pushes);

  Value& Push();
  bool Pop(Value* v);
  bool PopInt(int32_t* v);
  bool Need(uint32_t n);

  const uint8_t* DebugPlace(StorageClass cls, int frame, uint32_t offset, uint32_t size,
                            uint32_t inner) const;
  uint8_t* Place(const Addr& a, uint32_t size);
  const uint8_t* Place(const Addr& a, uint32_t size) const;
  bool VarAddr(const Op& op, bool indexed, Addr* out);
  void FrameDone();
  // The handler record of the frame at `depth`, made empty when it has none.
  Handler& HandlerOf(size_t depth);
  static bool PutCallArgs(uint8_t* at, const CallArg* arg, uint8_t count, const uint8_t* lbase, uint32_t fbase,
                          uint32_t fsize, uint32_t gsize);

  const Image& image_;
  Instrument* instrument_;
  std::vector<Fast> fast_;
  std::vector<CallArg> callArgs_;  // the arguments of fused calls, by the calls' `c`
  bool threaded_ = false;  // the handlers of fast_ are filled in
  uint32_t frameBase_ = 0, frameSize_ = 0, floor_ = 0;
  std::vector<uint8_t> global_;
  std::vector<uint8_t> local_;
  uint32_t localTop_ = 0;
  std::vector<Value> stack_;
  uint32_t sp_ = 0;
  FrameStack frames_;
  std::vector<Handler> handlers_;
  std::vector<Pending> pending_;
  std::set<int32_t> halts_;
  int32_t pc_ = -1;
  int32_t faultPc_ = -1;
  bool faulted_ = false;
  State state_ = State::Idle;
  uint64_t rng_ = 0x2545F4914F6CDD1Dull;
  int32_t errorCode_ = 0, errorAddress_ = -1;
  Value result_;  // a standard function's result, built where its text keeps its room
};

}  // namespace ksi
