// The debug server: the procedures 0x41 to 0x52 of the link on top of the
// interpreter.  It knows nothing of frames or transports; the link layer
// hands it a procedure's parameter block and the marshaller of the
// target's byte order, and sends what it returns.
//
// Halt points travel as code addresses (the entries of the halt point table
// that the symbol model builds from the line records).  A variable is named
// by a base location (its offset in its area), an offset inside it (an
// element or field), a storage class letter (G global, I the predefined
// "Err", L local or function result, V by-value parameter, R by-reference
// parameter: the base is the reference's slot, the offset applies to what
// it refers to) and the size of its value; a watch adds the routine it
// lives in: the code address where that routine starts (0: the routine
// halted in), and two 16-bit values that the server keeps but does not use.
#pragma once
#include "util/KSReturnCodes.h"
#include "link/KSMarshal.h"
#include "link/KSProtocol.h"
#include "ksi/ksi_instrument.h"
#include "ksi/ksi_machine.h"
#include "orvsim_apps.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvsim {

// The interpreter's release (all 0: no interpreter) and the compiler
// releases it runs.
struct VersionInfo {
  uint8_t interpreter[3] = {kDcalSimulatorRelease.major, kDcalSimulatorRelease.minor, kDcalSimulatorRelease.build};
  uint8_t lowest[3] = {kDcalLowestCompilerRelease.major, kDcalLowestCompilerRelease.minor,
                       kDcalLowestCompilerRelease.build};
  uint8_t highest[3] = {kDcalHighestCompilerRelease.major, kDcalHighestCompilerRelease.minor,
                        kDcalHighestCompilerRelease.build};
};

class DebugServer {
 public:
  DebugServer(Catalogue& apps, ksi::Instrument& instrument, const VersionInfo& versions);
  ~DebugServer();

  // Runs one procedure; `m` reads the parameters and gathers the results
  // (reset by the call).  Returns the code of the reply.
  uint16_t Call(uint8_t procedure, const uint8_t* params, size_t length, MarshalClass& m);

  // Whether the application runs and Advance has work to do.
  bool Running() const;
  // Whether it waits for a key that has not come.
  bool WaitsForKey() const { return keyWait_; }
  // Runs at most `budget` instructions of the application.
  void Advance(uint64_t budget);
  // A key was put into the instrument's queue: a waiting application goes on.
  void KeyArrived() { keyWait_ = false; }

  // A change of the wait state: 'H', 'E' or 'X' and the code address.
  std::function<void(uint8_t state, int32_t pc)> onNotify;
  // A line of the Write statement.
  std::function<void(const std::string&)> onWrite;
  // Lines for the person who runs the simulator (sessions, errors).
  std::function<void(const std::string&)> onLog;

  // For the tests and `--help`-level diagnostics.
  bool SessionActive() const { return session_ != nullptr; }
  int32_t CurrentAddress() const;

 private:
  struct Watch {
    int16_t id;
    int32_t base, offset;
    uint8_t cls, size;
    int32_t routine;
    int16_t first, second;
    bool text;                   // the value is a text, not a number
    int32_t need;                // bytes of the watch space it takes
    bool valid;                  // the shadow holds a value
    std::vector<uint8_t> shadow; // the value as last sent
  };
  enum class Phase { WaitTable, Running, Halted, Ended };
  enum class Mode { Start, Free, Step, StepOver, StepOut };
  struct Session;

  uint16_t Start(MarshalReader& r, MarshalClass& m);
  uint16_t HaltPointTable(MarshalReader& r);
  uint16_t RunControl(uint8_t what);
  uint16_t AddWatch(MarshalReader& r, MarshalClass& m);
  uint16_t Changed(bool first, MarshalClass& m);
  // `depth` names the frame from the innermost (0) outwards; -1 the
  // halted routine's, as the instrument's own requests address it.
  uint16_t SetValue(MarshalReader& r, int32_t depth);
  uint16_t GetValue(MarshalReader& r, MarshalClass& m, int32_t depth);
  uint16_t FrameList(MarshalReader& r, MarshalClass& m);
  uint16_t Information(MarshalReader& r, MarshalClass& m);

  void EndSession();
  void Begin();        // the table is complete: the application starts
  bool NextRoutine();  // starts the next routine of the run; false at the end
  bool StopsAt(int32_t pc) const;
  void HaltHere(uint8_t state, int32_t pc);
  void Exit();
  void SyncHaltPoints();
  bool IsHaltPoint(int32_t address) const;
  // Whether the value at a place is a text: by the type the debug
  // information gives it, or else by its size (2, 4 and 8 bytes are numbers).
  bool IsText(uint8_t cls, int32_t routine, int32_t base, int32_t offset, uint8_t size, int32_t depth = -1) const;
  // The value of a variable as it lies in memory (a text up to its end,
  // with the NUL); false when it cannot be read now.
  bool ReadValue(int32_t base, int32_t offset, uint8_t cls, uint8_t size, int32_t routine, bool text,
                 std::vector<uint8_t>* out, int32_t depth = -1) const;
  bool Locate(uint8_t cls, int32_t routine, ksi::StorageClass* sc, int* frame, int32_t depth = -1) const;
  void CollectChanged();

  Catalogue& apps_;
  ksi::Instrument& instrument_;
  VersionInfo versions_;
  bool errorCatcher_ = false;
  bool keyWait_ = false;
  // Halt point tables the server holds, by application signature.
  std::map<std::string, std::vector<int32_t>> tables_;
  std::unique_ptr<Session> session_;
};

}  // namespace orvsim
