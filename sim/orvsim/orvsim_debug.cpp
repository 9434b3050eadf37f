/*
 * Serves debugger requests against one simulated run of an application. Call decodes each
 * procedure's parameters, writes the reply into a MarshalClass and returns a status. Between
 * requests, Advance drives the machine with an instruction budget. Start finds the application,
 * checks its digest and builds a machine. It then waits in WaitTable until the halt point table is
 * whole, or reused from tables_ by signature, before Begin runs the routine list through
 * NextRoutine. Every stop goes through HaltHere, which samples the watches and notifies the
 * client. RunControl sets the mode StopsAt consults at each halt point, and all state of the run
 * lives in session_, with keyWait_ marking a run blocked on input.
 */
#include "orvsim_debug.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace orvsim {

namespace {

// Routine numbers of the run's fixed stages: an entry numbered kInstallRoutine or higher runs
// alone, without Install, Init and Stop around it.
constexpr uint8_t kInstallRoutine = 20, kInitRoutine = 21, kStopRoutine = 22;
// A program's wait for its serial line pauses this often for the debugger.
constexpr int kComPauseMs = 20;

// A text field of a parameter block: up to its first NUL.
std::string Field(const uint8_t* bytes, size_t width) {
  // Stops at the first NUL or at width: with width 8, "ABC" followed by NULs gives "ABC", and
  // eight bytes without a NUL give all eight.
  size_t n = 0;
  while (n < width && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

std::string Hex(const uint8_t* digest) {
  // Each snprintf writes a NUL after its two digits, so the buffer has one byte more than the 32
  // characters kept.
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return std::string(out, 32);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Only these widths can be numbers, and IsText treats every other size as text.
bool Numeric(uint8_t size) { return size == 2 || size == 4 || size == 8; }

// Puts a value read from memory in the target's representation: numbers of
// 2, 4 and 8 bytes in its byte order, texts as they are.
void PutValue(MarshalClass& m, bool text, uint8_t size, const std::vector<uint8_t>& v) {
  // A number whose bytes did not all arrive falls through and is sent as a raw block.
  if (!text && v.size() == size) {
    if (size == 2) {
      int16_t x;
      std::memcpy(&x, v.data(), 2);
      m.PutShort(x);
    } else if (size == 4) {
      int32_t x;
      std::memcpy(&x, v.data(), 4);
      m.PutLong(x);
    } else {
      double x;
      std::memcpy(&x, v.data(), 8);
      m.PutDouble(x);
    }
  } else {
    m.PutBlock(v.data(), v.size());
  }
}

}  // namespace

struct DebugServer::Session {
  App app;
  std::string signature;  // lower-case hexadecimal
  std::shared_ptr<ksi::Image> image;
  std::unique_ptr<ksi::Machine> machine;
  std::vector<int> routines;  // the run: Install, Init, the entry, Stop
  // Index into routines of the routine to start next.
  size_t next = 0;
  // entry is the routine asked for at Start, and current is the routine the machine is running
  // now.
  int entry = -1;
  int current = -1;
  // The halt point table as it arrives.
  int32_t expected = 0;
  // table holds entries by index, and got marks which indices have arrived, so a resent block
  // raises gotCount only for indices not seen before.
  std::vector<int32_t> table;
  std::vector<bool> got;
  int32_t gotCount = 0;
  // The whole table as a set, empty until every entry has arrived, which IsHaltPoint and
  // NextRoutine read as having no table.
  std::set<int32_t> haltSet;
  // Halt points the client sets, and temporary ones are cleared at every halt and at exit.
  std::set<int32_t> permanent, temporary;
  // Set when the machine's halt list must be rebuilt from these sets before it runs again.
  bool haltsDirty = true;
  Phase phase = Phase::WaitTable;
  Mode mode = Mode::Start;
  size_t depth = 0;  // frames when the step began
  // A halt on a run-time error: from there only ending the run is allowed.
  bool errorHalt = false;
  // The address of the last halt or of a set next statement, and FrameList reports it as the
  // innermost frame's position.
  int32_t pc = 0;
  // Watches.
  int16_t maxWatches = 0;
  // The watch budget in bytes and the part taken, which is the sum of every watch's need.
  int32_t space = 0, used = 0;
  int16_t nextId = 1;
  std::vector<Watch> watches;
  // Identifiers of watches that changed at the last halt, and cursor is the next one NEXT_CHANGED
  // returns.
  std::vector<int16_t> changed;
  size_t cursor = 0;
};

DebugServer::DebugServer(Catalogue& apps, ksi::Instrument& instrument, const VersionInfo& versions)
    : apps_(apps), instrument_(instrument), versions_(versions) {
  // A program waiting for its serial line must not keep the debugger's
  // requests unanswered for the whole time-out.
  instrument_.SetComPause(kComPauseMs);
}

DebugServer::~DebugServer() = default;

int32_t DebugServer::CurrentAddress() const {
  // -1 when there is no session or no machine.
  return session_ && session_->machine ? session_->machine->CurrentAddress() : -1;
}

bool DebugServer::Running() const {
  // While keyWait_ is set, Advance does nothing.
  return session_ && session_->phase == Phase::Running && !keyWait_;
}

uint16_t DebugServer::Call(uint8_t procedure, const uint8_t* params, size_t length, MarshalClass& m) {
  // Reset first so the reply holds only this call's output, and a failing call resets it again
  // below so no half-written reply goes out.
  m.Reset();
  MarshalReader r(m, params, length);
  uint16_t rc = RC_OK;
  switch (procedure) {
    case DCAL_START_SESSION:
      rc = Start(r, m);
      break;
    case DCAL_REMOVE_DEBUG_DATA:
      // Ends the session with an exit notice unless it had already ended, and also forgets every
      // stored table.
      if (session_ && session_->phase != Phase::Ended && onNotify) onNotify(kDcalStateExited, 0);
      EndSession();
      tables_.clear();
      break;
    case DCAL_HALT_POINT_TABLE:
      rc = HaltPointTable(r);
      break;
    case DCAL_SET_HALT_POINT:
    case DCAL_CLEAR_HALT_POINT: {
      int32_t hp = r.GetLong();
      // Only SET carries the temporary flag, and a value other than 0 or 1 is refused.
      uint8_t temporary = procedure == DCAL_SET_HALT_POINT ? r.GetByte() : 0;
      if (r.Failed() || temporary > 1) return RC_IVPARAM;
      if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
      if (!IsHaltPoint(hp)) return RC_IVPARAM;
      // Erasing from both sets first moves a point between kinds: setting a permanent point as
      // temporary leaves it only temporary.
      session_->permanent.erase(hp);
      session_->temporary.erase(hp);
      if (procedure == DCAL_SET_HALT_POINT) (temporary ? session_->temporary : session_->permanent).insert(hp);
      session_->haltsDirty = true;
      break;
    }
    case DCAL_CLEAR_ALL_HALT_POINTS:
      if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
      session_->permanent.clear();
      session_->temporary.clear();
      session_->haltsDirty = true;
      break;
    case DCAL_RUN_CONTROL: {
      uint8_t what = r.GetByte();
      if (r.Failed()) return RC_IVPARAM;
      rc = RunControl(what);
      break;
    }
    case DCAL_ADD_WATCH_VAR:
      rc = AddWatch(r, m);
      break;
    case DCAL_DELETE_WATCH_VAR: {
      int16_t id = r.GetShort();
      if (r.Failed()) return RC_IVPARAM;
      if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
      auto& ws = session_->watches;
      auto it = std::find_if(ws.begin(), ws.end(), [&](const Watch& w) { return w.id == id; });
      if (it == ws.end()) return RC_IVPARAM;
      // Gives the watch's bytes back to the budget.
      session_->used -= it->need;
      ws.erase(it);
      auto& ch = session_->changed;
      auto c = std::find(ch.begin(), ch.end(), id);
      if (c != ch.end()) {
        // A removed entry before the cursor moves the cursor back one: with changed {3,5,7} and
        // cursor 2, deleting 5 leaves {3,7} and cursor 1, so 7 comes next.
        if (static_cast<size_t>(c - ch.begin()) < session_->cursor) --session_->cursor;
        ch.erase(c);
      }
      break;
    }
    case DCAL_DELETE_ALL_WATCH_VARS:
      if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
      session_->watches.clear();
      session_->changed.clear();
      session_->cursor = 0;
      session_->used = 0;
      break;
    case DCAL_FIRST_CHANGED_VAR:
    case DCAL_NEXT_CHANGED_VAR:
      rc = Changed(procedure == DCAL_FIRST_CHANGED_VAR, m);
      break;
    case DCAL_SET_VAR_VALUE:
      // Depth -1 finds the frame by routine, while the X_ forms below name a stack depth.
      rc = SetValue(r, -1);
      break;
    case DCAL_GET_VAR_VALUE:
      rc = GetValue(r, m, -1);
      break;
    case DCAL_X_FRAMES:
      rc = FrameList(r, m);
      break;
    case DCAL_X_GET_FRAME_VAR:
    case DCAL_X_SET_FRAME_VAR: {
      int32_t depth = r.GetLong();
      if (r.Failed() || depth < 0) return RC_IVPARAM;
      rc = procedure == DCAL_X_GET_FRAME_VAR ? GetValue(r, m, depth) : SetValue(r, depth);
      break;
    }
    case DCAL_SET_OPTION: {
      int32_t option = r.GetLong();
      uint8_t state = r.GetByte();
      // The error catcher is the only option this handles.
      if (r.Failed() || option != kDcalErrorCatcher) return RC_IVPARAM;
      errorCatcher_ = state != 0;
      break;
    }
    case DCAL_GET_INFORMATION:
      rc = Information(r, m);
      break;
    case DCAL_SET_NEXT_STATEMENT: {
      int32_t hp = r.GetLong();
      if (r.Failed()) return RC_IVPARAM;
      if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
      if (session_->phase != Phase::Halted || session_->errorHalt) return BAS_KSDS_INV_OPER_ERR;
      // Only within the routine halted in: the machine refuses any other.
      if (!IsHaltPoint(hp) || !session_->machine->SetNextAddress(hp)) return RC_IVPARAM;
      session_->pc = hp;
      // The environment takes the current position from the notifications.
      if (onNotify) onNotify(kDcalStateHalted, hp);
      break;
    }
    default:
      rc = RC_NOT_IMPL;
  }
  // A failed call returns no data, and a successful one whose marshal recorded an error returns
  // that error.
  if (rc != RC_OK) m.Reset();
  else if (m.GetError() != 0) rc = m.GetError();
  return rc;
}

uint16_t DebugServer::Start(MarshalReader& r, MarshalClass& m) {
  uint8_t name[kDcalNameField], entry[kDcalNameField], signature[kDcalSignatureField];
  r.GetBlock(name, sizeof name);
  r.GetBlock(entry, sizeof entry);
  r.GetBlock(signature, sizeof signature);
  int32_t count = r.GetLong(true);
  int16_t numWatches = r.GetShort(true);
  int32_t space = r.GetLong(true);
  // Negative counts or sizes are refused before anything else changes.
  if (r.Failed() || count < 0 || numWatches < 0 || space < 0) return RC_IVPARAM;

  // A new session replaces the old one, as starting the application anew
  // on the instrument would.  The old one ends without a word: whoever
  // starts now (the same client restarting, or the next one after a client
  // that vanished) would take its exit for the end of the new session.
  EndSession();

  std::vector<std::string> problems;
  // Rescanning finds an application just rebuilt into the directory, and each unreadable file is
  // only logged.
  apps_.Rescan(&problems);
  for (const std::string& p : problems)
    if (onLog) onLog("skipped " + p);
  const App* app = apps_.Find(Field(name, sizeof name));
  if (!app) {
    if (onLog) onLog("no application " + Field(name, sizeof name) + " is loaded");
    return RC_IVPARAM;
  }
  std::string sig = Hex(app->digest);
  // The client's signature is lower-cased to match Hex's output, so a mismatch means the file
  // found is not the build the client asked about.
  if (Lower(Field(signature, sizeof signature)) != sig) {
    if (onLog) onLog("the signature of " + app->name + " differs from the one asked for");
    return RC_IVPARAM;
  }
  std::string error;
  std::shared_ptr<ksi::Image> image = apps_.Load(*app, &error);
  if (!image) {
    if (onLog) onLog(app->path + ": " + error);
    return RC_IVPARAM;
  }
  int number = image->FindRoutine(Field(entry, sizeof entry));
  // The entry must name a routine that has code.
  if (number < 0 || image->RoutineEntry(number) < 0) {
    if (onLog) onLog(app->name + " has no entry point " + Field(entry, sizeof entry));
    return RC_IVPARAM;
  }
  // Code addresses are 16-bit: a longer table cannot be one of this code.
  if (count > static_cast<int32_t>(image->opAt.size())) return RC_IVPARAM;

  auto s = std::make_unique<Session>();
  s->app = *app;
  s->signature = sig;
  s->image = image;
  instrument_.SetApplicationName(app->name);
  s->machine = std::make_unique<ksi::Machine>(*image, &instrument_);
  s->machine->onWrite = [this](const std::string& line) {
    if (onWrite) onWrite(line);
  };
  s->entry = number;
  // A low-numbered entry is wrapped by the fixed stages: entry 5 gives {20, 21, 5, 22}.
  if (number >= kInstallRoutine)
    s->routines = {number};
  else
    s->routines = {kInstallRoutine, kInitRoutine, number, kStopRoutine};
  s->expected = count;
  s->maxWatches = numWatches;
  s->space = space;
  auto held = tables_.find(sig);
  // A held table is reused only for the same signature and the same entry count, and otherwise
  // every entry must be sent again.
  bool have = held != tables_.end() && static_cast<int32_t>(held->second.size()) == count;
  if (have) {
    s->table = held->second;
    s->haltSet.insert(s->table.begin(), s->table.end());
  } else {
    s->table.assign(static_cast<size_t>(count), 0);
    s->got.assign(static_cast<size_t>(count), false);
  }
  session_ = std::move(s);
  keyWait_ = false;
  instrument_.ForgetComWait();
  if (onLog) onLog("session of " + app->name + " at " + Field(entry, sizeof entry));
  // Tells the client whether the table must still be sent, where 1 means it is already held.
  m.PutByte(have ? 1 : 0);
  // With a held table or an empty one the run begins now; otherwise HaltPointTable begins it when
  // the last entry arrives.
  if (have || count == 0) Begin();
  return RC_OK;
}

uint16_t DebugServer::HaltPointTable(MarshalReader& r) {
  int32_t first = r.GetLong();
  int16_t n = r.GetShort();
  if (r.Failed()) return RC_IVPARAM;
  if (first == -1 && n == 0) {
    // The reset form: the server forgets the table of the application.
    if (session_) {
      tables_.erase(session_->signature);
      session_->haltSet.clear();
      // Keeps the table's size so a fresh transfer of the same count can fill it, and the phase is
      // left as it is.
      session_->table.assign(session_->table.size(), 0);
      session_->got.assign(session_->table.size(), false);
      session_->gotCount = 0;
      session_->haltsDirty = true;
    } else {
      tables_.clear();
    }
    return RC_OK;
  }
  if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
  Session& s = *session_;
  // The block must fit the expected count and the rest of the message must be exactly n longs:
  // with expected 10, first 8 and n 3 it is refused.
  if (first < 0 || n < 0 || static_cast<int64_t>(first) + n > s.expected ||
      r.Left() != static_cast<size_t>(n) * 4)
    return RC_IVPARAM;
  std::vector<int32_t> entries(static_cast<size_t>(n));
  for (int32_t& e : entries) {
    e = r.GetLong();
    // Every entry must be an instruction address of the image, and one bad entry rejects the whole
    // block before any is stored.
    if (s.image->IndexOf(e) < 0) return RC_IVPARAM;
  }
  // A reused table leaves got empty, so all entries count as received and later blocks overwrite
  // entries without raising gotCount.
  if (s.got.size() != s.table.size()) s.got.assign(s.table.size(), true);
  for (int i = 0; i < n; ++i) {
    size_t at = static_cast<size_t>(first) + static_cast<size_t>(i);
    if (!s.got[at]) {
      s.got[at] = true;
      ++s.gotCount;
    }
    s.table[at] = entries[static_cast<size_t>(i)];
  }
  // Once every index has arrived, the set is built and stored for later sessions, and a run still
  // waiting begins.
  if (s.gotCount == s.expected) {
    s.haltSet = std::set<int32_t>(s.table.begin(), s.table.end());
    s.haltsDirty = true;
    tables_[s.signature] = s.table;
    if (s.phase == Phase::WaitTable) Begin();
  }
  return RC_OK;
}

void DebugServer::Begin() {
  Session& s = *session_;
  s.phase = Phase::Running;
  s.mode = Mode::Start;
  s.haltsDirty = true;
  // When no routine of the list can start, the run ends at once.
  if (!NextRoutine()) Exit();
}

bool DebugServer::NextRoutine() {
  Session& s = *session_;
  while (s.next < s.routines.size()) {
    int n = s.routines[s.next++];
    // A routine without code, or one the machine will not start, is skipped, so the run moves on
    // to the next in the list.
    if (s.image->RoutineEntry(n) < 0 || !s.machine->Start(n)) continue;
    s.current = n;
    // The machine runs the first instruction of a routine without looking
    // at its halt points: a halt there is taken here.  Without halt points
    // the application halts where its entry begins.
    int32_t pc = s.machine->CurrentAddress();
    if (s.mode == Mode::Start && n == s.entry && s.haltSet.empty())
      HaltHere(kDcalStateHalted, pc);
    else if (StopsAt(pc))
      HaltHere(kDcalStateHalted, pc);
    return true;
  }
  return false;
}

void DebugServer::SyncHaltPoints() {
  Session& s = *session_;
  if (!s.haltsDirty) return;
  s.haltsDirty = false;
  ksi::Machine& m = *s.machine;
  m.ClearHaltPoints();
  // In Free mode the table's points are left out so only client points stop the machine, while the
  // other modes need every statement so StopsAt can decide.
  if (s.mode != Mode::Free)
    for (int32_t a : s.haltSet) m.SetHaltPoint(a);
  for (int32_t a : s.permanent) m.SetHaltPoint(a);
  for (int32_t a : s.temporary) m.SetHaltPoint(a);
}

bool DebugServer::IsHaltPoint(int32_t address) const {
  const Session& s = *session_;
  // With a table only its addresses count, and without one any instruction address of the image
  // does.
  if (!s.haltSet.empty()) return s.haltSet.count(address) != 0;
  return s.image->IndexOf(address) >= 0;
}

void DebugServer::Advance(uint64_t budget) {
  if (!Running()) return;
  Session& s = *session_;
  SyncHaltPoints();
  // The budget bounds the work of one call, so requests are answered between runs.
  ksi::State st = s.machine->Run(budget);
  switch (st) {
    case ksi::State::Halted: {
      int32_t pc = s.machine->CurrentAddress();
      // The machine halts at every listed point, and where StopsAt declines, phase stays Running
      // and the next Advance runs on.
      if (StopsAt(pc)) HaltHere(kDcalStateHalted, pc);
      break;
    }
    case ksi::State::StepLimit:
      break;
    case ksi::State::KeyWait:
      // A pause in a wait for the serial line goes on at the next turn.
      if (!instrument_.ComPaused()) keyWait_ = true;
      break;
    case ksi::State::Finished:
      // Stepping out of a routine of the run goes on into the next one.
      if (s.mode == Mode::StepOut || s.mode == Mode::StepOver) s.depth = 1;
      if (!NextRoutine()) Exit();
      break;
    case ksi::State::Error:
      // With the catcher on, the run halts at the error's address; otherwise it is logged and the
      // run ends.
      if (errorCatcher_) {
        s.errorHalt = true;
        HaltHere(kDcalStateErrorHalt, s.machine->errorAddress());
      } else {
        if (onLog) onLog("run-time error " + std::to_string(s.machine->errorCode()) + " at code address " +
                         std::to_string(s.machine->errorAddress()) + ": the application ends");
        Exit();
      }
      break;
    // Any other state ends the run.
    default:
      Exit();
  }
}

// Whether the machine, held at a halt point of its list, stops there for
// the run-control mode in force.
bool DebugServer::StopsAt(int32_t pc) const {
  const Session& s = *session_;
  if (s.permanent.count(pc) || s.temporary.count(pc)) return true;
  if (!s.haltSet.count(pc)) return false;
  size_t depth = s.machine->Frames().size();
  switch (s.mode) {
    // Start stops only in the entry routine, so Install and Init run through their halt points.
    // StepOver stops at the same or an outer level and StepOut only at an outer one: from depth 2,
    // stepping out first stops at depth 1.
    case Mode::Start: return s.current == s.entry;
    case Mode::Step: return true;
    case Mode::StepOver: return depth <= s.depth;
    case Mode::StepOut: return depth < s.depth;
    case Mode::Free: break;
  }
  return false;
}

void DebugServer::HaltHere(uint8_t state, int32_t pc) {
  Session& s = *session_;
  s.phase = Phase::Halted;
  // Free mode and cleared temporary points mean only RunControl chooses where the next stop falls.
  s.mode = Mode::Free;
  s.temporary.clear();
  s.haltsDirty = true;
  s.pc = pc;
  keyWait_ = false;
  // Continued, the routine halted in its wait waits afresh.
  instrument_.ForgetComWait();
  // Watches are compared at each halt, so changes are reported per halt.
  CollectChanged();
  if (onNotify) onNotify(state, pc);
}

void DebugServer::Exit() {
  Session& s = *session_;
  // The session stays, so globals can still be read and written after the end.
  s.phase = Phase::Ended;
  s.temporary.clear();
  keyWait_ = false;
  if (onNotify) onNotify(kDcalStateExited, 0);
}

void DebugServer::EndSession() {
  // Drops the machine, watches and halt points without notifying anyone.
  session_.reset();
  keyWait_ = false;
}

uint16_t DebugServer::RunControl(uint8_t what) {
  // Codes above DCAL_STEP_OUT are refused before the session is checked.
  if (what > DCAL_STEP_OUT) return RC_IVPARAM;
  if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
  Session& s = *session_;
  switch (what) {
    case DCAL_STOP:
      if (s.phase != Phase::Ended && onNotify) onNotify(kDcalStateExited, 0);
      EndSession();
      return RC_OK;
    case DCAL_HALT:
      // HALT while halted does nothing, and while waiting for the table it is refused.
      if (s.phase == Phase::Halted) return RC_OK;
      if (s.phase == Phase::Ended) return KSD_BAS_KSDS_NO_SESSION_ERR;
      if (s.phase != Phase::Running) return BAS_KSDS_INV_OPER_ERR;
      HaltHere(kDcalStateHalted, s.machine->CurrentAddress());
      return RC_OK;
    default:
      break;
  }
  // An application that has ended has nothing left to run.
  if (s.phase == Phase::Ended) return KSD_BAS_KSDS_NO_SESSION_ERR;
  if (s.phase != Phase::Halted) return BAS_KSDS_INV_OPER_ERR;
  if (s.errorHalt) {
    // After an error the application cannot go on: it ends.
    Exit();
    return RC_OK;
  }
  s.mode = what == DCAL_RUN ? Mode::Free : what == DCAL_STEP ? Mode::Step : what == DCAL_STEP_OVER ? Mode::StepOver : Mode::StepOut;
  // The frame count at resume is what StopsAt compares against for StepOver and StepOut.
  s.depth = s.machine->Frames().size();
  s.phase = Phase::Running;
  s.haltsDirty = true;
  return RC_OK;
}

bool DebugServer::Locate(uint8_t cls, int32_t routine, ksi::StorageClass* sc, int* frame, int32_t depth) const {
  *frame = 0;
  switch (cls) {
    case 'G': *sc = ksi::StorageClass::Global; return true;
    case 'I': *sc = ksi::StorageClass::Predefined; return true;
    case 'L': *sc = ksi::StorageClass::Local; break;
    case 'V': *sc = ksi::StorageClass::ValParam; break;
    case 'R': *sc = ksi::StorageClass::RefParam; break;
    default: return false;
  }
  if (depth >= 0) {
    // A frame named by its place in the stack: only while halted, when the
    // stack stands still.
    if (session_->phase != Phase::Halted) return false;
    if (static_cast<size_t>(depth) >= session_->machine->Frames().size()) return false;
    *frame = depth;
    return true;
  }
  // Routine 0 means the innermost frame.
  if (routine == 0) return true;
  std::vector<ksi::FrameInfo> frames = session_->machine->Frames();
  // Searches from the innermost outward, so under recursion the most recent call of the routine is
  // found, counted as distance from the innermost.
  for (size_t i = frames.size(); i-- > 0;)
    if (frames[i].entry == routine) {
      *frame = static_cast<int>(frames.size() - 1 - i);
      return true;
    }
  return false;
}

bool DebugServer::IsText(uint8_t cls, int32_t routine, int32_t base, int32_t offset, uint8_t size,
                         int32_t depth) const {
  // A numeric size is text only where the image's type letter is 's' or 'c'.
  if (!Numeric(size)) return true;
  if (!session_ || !session_->image || base < 0 || offset < 0) return false;
  // A frame class with routine 0 takes the routine of the frame at depth, or of the innermost
  // frame when depth is -1.
  if (routine == 0 && cls != 'G' && cls != 'I') {
    if (!session_->machine) return false;
    std::vector<ksi::FrameInfo> frames = session_->machine->Frames();
    const size_t back = depth >= 0 ? static_cast<size_t>(depth) : 0;
    if (back >= frames.size()) return false;
    routine = frames[frames.size() - 1 - back].entry;
  }
  char letter = session_->image->TypeLetterAt(static_cast<char>(cls), routine, static_cast<uint32_t>(base),
                                              static_cast<uint32_t>(offset));
  return letter == 's' || letter == 'c';
}

bool DebugServer::ReadValue(int32_t base, int32_t offset, uint8_t cls, uint8_t size, int32_t routine, bool text,
                            std::vector<uint8_t>* out, int32_t depth) const {
  if (!session_ || size == 0 || base < 0 || offset < 0) return false;
  ksi::StorageClass sc;
  int frame;
  if (!Locate(cls, routine, &sc, &frame, depth)) return false;
  // An application that has ended has no routines running.
  if (session_->phase == Phase::Ended && sc != ksi::StorageClass::Global && sc != ksi::StorageClass::Predefined)
    return false;
  const ksi::Machine& m = *session_->machine;
  const uint32_t b = static_cast<uint32_t>(base), o = static_cast<uint32_t>(offset);
  out->clear();
  // A number is read in one piece and fails if any byte cannot be read.
  if (!text) {
    out->resize(size);
    return m.ReadMemory(sc, frame, b, size, out->data(), o);
  }
  // A text: up to its NUL, never more than its declared length.
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t c;
    if (!m.ReadMemory(sc, frame, b, 1, &c, o + i)) {
      if (i == 0) return false;
      break;
    }
    if (c == 0) break;
    out->push_back(c);
  }
  out->push_back(0);
  return true;
}

uint16_t DebugServer::AddWatch(MarshalReader& r, MarshalClass& m) {
  Watch w{};
  w.base = r.GetLong(true);
  w.offset = r.GetLong(true);
  w.cls = r.GetByte(true);
  w.size = r.GetByte(true);
  w.routine = r.GetLong(true);
  w.first = r.GetShort(true);
  w.second = r.GetShort(true);
  if (r.Failed() || w.size == 0 || w.base < 0 || w.offset < 0 || w.routine < 0) return RC_IVPARAM;
  if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
  if (w.cls != 'G' && w.cls != 'I' && w.cls != 'L' && w.cls != 'V' && w.cls != 'R') return RC_IVPARAM;
  Session& s = *session_;
  w.text = IsText(w.cls, w.routine, w.base, w.offset, w.size);
  // A text needs one more byte for its NUL, so a text of size 10 takes 11.
  w.need = w.text ? w.size + 1 : w.size;
  const int32_t need = w.need;
  // Both the watch count and the byte budget are fixed at Start.
  if (static_cast<int32_t>(s.watches.size()) >= s.maxWatches || s.used + need > s.space) return KSD_BAS_KSDS_TABLE_FULL_ERR;
  // Identifiers are positive and unique while the watch lives.
  auto taken = [&](int16_t id) {
    return std::any_of(s.watches.begin(), s.watches.end(), [&](const Watch& x) { return x.id == id; });
  };
  while (taken(s.nextId)) s.nextId = static_cast<int16_t>(s.nextId == INT16_MAX ? 1 : s.nextId + 1);
  w.id = s.nextId;
  s.nextId = static_cast<int16_t>(s.nextId == INT16_MAX ? 1 : s.nextId + 1);
  // A watch that cannot be read now starts invalid and is reported as changed at the first halt
  // where it can be read.
  w.valid = s.machine && ReadValue(w.base, w.offset, w.cls, w.size, w.routine, w.text, &w.shadow);
  s.used += need;
  s.watches.push_back(w);
  m.PutShort(w.id);
  return RC_OK;
}

void DebugServer::CollectChanged() {
  Session& s = *session_;
  s.changed.clear();
  s.cursor = 0;
  std::vector<uint8_t> now;
  for (Watch& w : s.watches) {
    if (!ReadValue(w.base, w.offset, w.cls, w.size, w.routine, w.text, &now)) {
      w.valid = false;
      continue;
    }
    // A change, or a first successful read, records the new value and the identifier, while an
    // unreadable watch keeps its old value and is marked invalid.
    if (!w.valid || now != w.shadow) {
      w.shadow = now;
      w.valid = true;
      s.changed.push_back(w.id);
    }
  }
}

uint16_t DebugServer::Changed(bool first, MarshalClass& m) {
  if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
  Session& s = *session_;
  // Deleted or invalid watches are skipped, and -1 ends the list.
  if (first) s.cursor = 0;
  while (s.cursor < s.changed.size()) {
    int16_t id = s.changed[s.cursor++];
    auto it = std::find_if(s.watches.begin(), s.watches.end(), [&](const Watch& w) { return w.id == id; });
    if (it == s.watches.end() || !it->valid) continue;
    m.PutShort(id);
    PutValue(m, it->text, it->size, it->shadow);
    return RC_OK;
  }
  m.PutShort(-1);
  return RC_OK;
}

uint16_t DebugServer::GetValue(MarshalReader& r, MarshalClass& m, int32_t depth) {
  int32_t base = r.GetLong();
  int32_t offset = r.GetLong();
  uint8_t cls = r.GetByte();
  uint8_t size = r.GetByte();
  // strchr also matches the terminator, which is why a class of 0 is checked separately.
  if (r.Failed() || size == 0 || std::strchr("GILVR", cls) == nullptr || cls == 0) return RC_IVPARAM;
  if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
  std::vector<uint8_t> v;
  const bool text = IsText(cls, 0, base, offset, size, depth);
  if (!ReadValue(base, offset, cls, size, 0, text, &v, depth)) return KSD_BAS_KSD_IVADDR_ERR;  // invalid memory address
  PutValue(m, text, size, v);
  return RC_OK;
}

uint16_t DebugServer::SetValue(MarshalReader& r, int32_t depth) {
  int32_t base = r.GetLong();
  int32_t offset = r.GetLong();
  uint8_t cls = r.GetByte();
  uint8_t size = r.GetByte();
  if (r.Failed() || size == 0 || base < 0 || offset < 0) return RC_IVPARAM;
  if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
  ksi::StorageClass sc;
  int frame;
  if (!Locate(cls, 0, &sc, &frame, depth)) return RC_IVPARAM;
  if (session_->phase == Phase::Ended && sc != ksi::StorageClass::Global && sc != ksi::StorageClass::Predefined)
    return KSD_BAS_KSD_IVADDR_ERR;
  std::vector<uint8_t> bytes;
  // A number is taken only for a non-text value when exactly size bytes remain, and anything else
  // is stored as text.
  if (!IsText(cls, 0, base, offset, size, depth) && r.Left() == size) {
    bytes.resize(size);
    if (size == 2) {
      int16_t x = r.GetShort();
      std::memcpy(bytes.data(), &x, 2);
    } else if (size == 4) {
      int32_t x = r.GetLong();
      std::memcpy(bytes.data(), &x, 4);
    } else {
      double x = r.GetDouble();
      std::memcpy(bytes.data(), &x, 8);
    }
  } else {
    // A text, cut to the declared length and stored with its NUL.
    const uint8_t* p = r.Here();
    size_t n = 0;
    while (n < r.Left() && p[n] != 0 && n < size) ++n;
    // An empty rest of the message is refused.
    if (r.Left() == 0) return RC_IVPARAM;
    bytes.assign(p, p + n);
    bytes.push_back(0);
  }
  if (!session_->machine->WriteMemory(sc, frame, static_cast<uint32_t>(base), static_cast<uint32_t>(bytes.size()),
                                      bytes.data(), static_cast<uint32_t>(offset)))
    return KSD_BAS_KSD_IVADDR_ERR;
  return RC_OK;
}

uint16_t DebugServer::FrameList(MarshalReader& r, MarshalClass& m) {
  int32_t first = r.GetLong();
  if (r.Failed() || first < 0) return RC_IVPARAM;
  if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
  // The stack stands still only while the application is halted.
  if (session_->phase != Phase::Halted) return BAS_KSDS_INV_OPER_ERR;
  std::vector<ksi::FrameInfo> frames = session_->machine->Frames();
  // The count is capped to fit the short in the reply, and pages hold at most kDcalFramesPerBlock
  // frames starting at first.
  const size_t total = std::min<size_t>(frames.size(), INT16_MAX);
  // A first beyond the stack gives an empty page, not an error.
  const size_t from = std::min<size_t>(static_cast<size_t>(first), total);
  const size_t n = std::min(total - from, kDcalFramesPerBlock);
  m.PutShort(static_cast<int16_t>(total));
  m.PutShort(static_cast<int16_t>(n));
  for (size_t k = from; k < from + n; ++k) {
    // frames[] is innermost last; index 0 is the innermost.
    const ksi::FrameInfo& f = frames[frames.size() - 1 - k];
    int32_t position = session_->pc;
    if (k > 0) {
      // An outer frame stands at the call it made: the instruction before
      // the inner frame's return address.
      const int32_t back = frames[frames.size() - k].returnTo;
      // A return address of 0 or less falls back to the frame's routine entry.
      position = back > 0 ? back - 1 : f.entry;
    }
    m.PutLong(f.entry);
    m.PutLong(position);
  }
  return RC_OK;
}

uint16_t DebugServer::Information(MarshalReader& r, MarshalClass& m) {
  int32_t selector = r.GetLong();
  if (r.Failed()) return RC_IVPARAM;
  if (selector == kDcalInfoApplication) {
    uint8_t name[kDcalNameField];
    r.GetBlock(name, sizeof name);
    if (r.Failed()) return RC_IVPARAM;
    apps_.Rescan();
    const App* app = apps_.Find(Field(name, sizeof name));
    uint8_t info[kDcalInfoBytes]{};
    // Byte 0 holds flags, and byte 1 says whether the running session is of this application;
    // bytes 3 to 11 are three version triples and 12 to 14 the application's compiler release,
    // each capped at 255.
    info[0] = static_cast<uint8_t>((app ? kDcalInfoApplicationLoaded : 0) | kDcalInfoFrameExtension);
    info[1] = app && session_ && session_->app.path == app->path ? 1 : 0;
    info[2] = errorCatcher_ ? 1 : 0;
    std::memcpy(info + 3, versions_.interpreter, 3);
    std::memcpy(info + 6, versions_.lowest, 3);
    std::memcpy(info + 9, versions_.highest, 3);
    if (app)
      for (int i = 0; i < 3; ++i) info[12 + i] = static_cast<uint8_t>(std::min<uint16_t>(app->version[i], 255));
    for (uint8_t b : info) m.PutByte(b);
    uint8_t signature[kDcalSignatureBytes]{};
    if (app) std::memcpy(signature, app->digest, sizeof signature);
    m.PutBlock(signature, sizeof signature);
    return RC_OK;
  }
  if (selector == kDcalInfoSystem) {
    uint8_t state = 'U';
    int32_t pc = -1;
    if (session_) {
      switch (session_->phase) {
        case Phase::WaitTable: state = 'W'; break;
        // 'K' marks a run blocked waiting, 'W' a session waiting for its table, and 'U' no
        // session.
        case Phase::Running: state = keyWait_ ? 'K' : 'R'; break;
        case Phase::Halted: state = session_->errorHalt ? kDcalStateErrorHalt : kDcalStateHalted; break;
        case Phase::Ended: state = kDcalStateExited; break;
      }
      pc = CurrentAddress();
    }
    m.PutByte(state);
    m.PutByte(session_ ? 1 : 0);
    m.PutByte(errorCatcher_ ? 1 : 0);
    m.PutByte(static_cast<uint8_t>(session_ ? std::min<size_t>(session_->watches.size(), 255) : 0));
    m.PutLong(pc);
    return RC_OK;
  }
  if (selector == kDcalErrorCatcher) {
    m.PutByte(errorCatcher_ ? 1 : 0);
    return RC_OK;
  }
  if (selector == kDcalInfoLastError) {
    if (!session_) return KSD_BAS_KSDS_NO_SESSION_ERR;
    // The error is reported only while halted on it, and otherwise 0 and -1 are sent.
    const bool error = session_->errorHalt && session_->phase == Phase::Halted;
    m.PutLong(error ? session_->machine->errorCode() : 0);
    m.PutLong(error ? session_->machine->errorAddress() : -1);
    return RC_OK;
  }
  // Any other selector is refused.
  return RC_IVPARAM;
}

}  // namespace orvsim
