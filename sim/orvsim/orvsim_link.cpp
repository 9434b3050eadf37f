#include "orvsim_link.h"

#include "link/KSSclFrame.h"

namespace orvsim {

namespace {

constexpr uint16_t kFormatError = 10018, kChecksumError = 10019, kOverrun = 10021;
// Instructions run between two looks at the link: short enough that a halt
// request is answered at once, long enough that running costs little.
constexpr uint64_t kBudget = 20000;
const std::string kHandshake = "~0000";

}  // namespace

LinkServer::LinkServer(DebugServer& debug, bool bigEndian) : debug_(debug) {
  if (bigEndian) {
    marshal_ = std::make_unique<OrvMarshalClass>();
    notifyMarshal_ = std::make_unique<OrvMarshalClass>();
  } else {
    marshal_ = std::make_unique<OrvSimMarshalClass>();
    notifyMarshal_ = std::make_unique<OrvSimMarshalClass>();
  }
  debug_.onNotify = [this](uint8_t state, int32_t pc) { Notify(state, pc); };
}

void LinkServer::Notify(uint8_t state, int32_t pc) {
  // The environment counts a notification as missed unless its header
  // follows the previous one; the first after a handshake carries 1.
  notifyHeader_ = static_cast<uint8_t>((notifyHeader_ + 1) & scl::kTransactionMask);
  MarshalClass& m = *notifyMarshal_;
  m.Reset();
  m.PutByte(state);
  m.PutLong(pc);
  notifications_.push_back(scl::BuildRequest(lastBinary_, notifyHeader_, DCAL_NOTIFY_WAIT_STATE, m.GetBuffer(), m.GetLength()));
}

std::vector<std::string> LinkServer::TakeNotifications() {
  std::vector<std::string> out;
  out.swap(notifications_);
  return out;
}

std::string LinkServer::Handle(const std::string& frame) {
  if (frame.size() < 2 || !scl::IsRequestLead(frame[0])) {
    // Garbage in front of a handshake: see below.
    size_t at = frame.rfind(kHandshake);
    if (at != std::string::npos && at + kHandshake.size() == frame.size()) return Handle(kHandshake);
    return {};  // nothing to answer
  }
  const bool binary = scl::IsBinaryLead(frame[0]);
  // The header first, so that even a frame that is wrong otherwise gets an
  // answer its sender can match.
  scl::ByteReader br(frame.data() + 1, frame.size() - 1, binary);
  uint8_t header = 0;
  if (!br.Next(header)) return {};
  header &= scl::kTransactionMask;
  ++answered_;
  lastBinary_ = binary;
  auto reply = [&](uint16_t rc, const uint8_t* data, size_t n) {
    std::string out = scl::BuildReply(binary, header, rc, data, n);
    if (out.size() > scl::kFrameBufferSize) out = scl::BuildReply(binary, header, kOverrun, nullptr, 0);
    return out;
  };
  if (frame.size() > scl::kFrameBufferSize) return reply(kOverrun, nullptr, 0);
  scl::Request req;
  uint16_t rc = scl::ParseRequest(frame.data(), frame.size(), req);
  // A client that died half way through a frame leaves its start in front
  // of the next client's handshake: the handshake is what counts.
  if (rc != 0 && frame.size() > kHandshake.size() &&
      frame.compare(frame.size() - kHandshake.size(), kHandshake.size(), kHandshake) == 0)
    return Handle(std::string(kHandshake));
  if (rc == kChecksumError) return reply(kChecksumError, nullptr, 0);
  if (rc != 0 || (req.header & ~scl::kTransactionMask) != 0) return reply(kFormatError, nullptr, 0);

  switch (req.procedure) {
    case DCAL_ECHO:
      if (req.data.empty()) {
        // The handshake is the echo with transaction 0: a new client, whose
        // notifications count from the start again.
        if (header == 0) {
          notifyHeader_ = 0;
          notifications_.clear();
        }
        std::string only(1, binary ? scl::kLeadBinaryReply : scl::kLeadAsciiReply);
        scl::EncodeByte(binary, header, only);
        return only;
      }
      if (mirror_) return reply(0, req.data.data(), req.data.size());
      return reply(0, nullptr, 0);
    case DCAL_SET_MODE:
      if (req.data.size() != 1 || (req.data[0] != 0 && req.data[0] != kDcalModeMirror))
        return reply(RC_IVPARAM, nullptr, 0);
      mirror_ = req.data[0] == kDcalModeMirror;
      return reply(0, nullptr, 0);
    default:
      break;
  }
  MarshalClass& m = *marshal_;
  rc = debug_.Call(req.procedure, req.data.data(), req.data.size(), m);
  if (rc != 0) return reply(rc, nullptr, 0);
  return reply(0, m.GetBuffer(), m.GetLength());
}

void LinkServer::Serve(TargetLink& link, const std::atomic<bool>& stop, const std::function<void()>& idle) {
  std::string frame;
  uint32_t lastIdle = kshost::TickMs();
  while (!stop.load()) {
    const bool busy = debug_.Running();
    if (link.ReadFrame(frame, busy ? 0 : 20)) {
      std::string answer = Handle(frame);
      if (!answer.empty()) link.SendFrame(answer);
    }
    if (busy) debug_.Advance(kBudget);
    for (const std::string& n : TakeNotifications()) link.SendFrame(n);
    if (idle && kshost::TickMs() - lastIdle >= 20) {
      lastIdle = kshost::TickMs();
      idle();
    }
  }
}

}  // namespace orvsim
