// The target's side of the remote procedure call layer: takes request
// frames as they came (ASCII or binary), answers each in the same form with
// its transaction number, and sends the debug server's notifications
// (kind 0x4F: the wait state and the code address) with their own header
// counter.  Procedures 0 (echo) and 1 (mirror mode) are answered here, the
// debug procedures by the debug server.
#pragma once
#include "link/KSLinkTarget.h"
#include "link/KSMarshal.h"
#include "orvsim_debug.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvsim {

class LinkServer {
 public:
  // `bigEndian`: the instrument's byte order and alignment (serial line);
  // otherwise the simulator's host order.
  LinkServer(DebugServer& debug, bool bigEndian);

  // The answer to one frame (without terminator); empty when the frame gets
  // none.  Notifications raised while the request is handled are queued
  // behind the reply.
  std::string Handle(const std::string& frame);
  // The notification frames waiting to be sent, oldest first.
  std::vector<std::string> TakeNotifications();

  // Serves `link` until `stop` is set: answers frames, runs the
  // application between them, sends notifications.  `idle` is called
  // about every 20 ms while nothing else happens (keys from a terminal).
  void Serve(TargetLink& link, const std::atomic<bool>& stop, const std::function<void()>& idle);

  uint64_t FramesAnswered() const { return answered_; }

 private:
  void Notify(uint8_t state, int32_t pc);

  DebugServer& debug_;
  // Replies and notifications each have their own: a notification raised
  // while a reply is being put together must not touch its block.
  std::unique_ptr<MarshalClass> marshal_, notifyMarshal_;
  bool mirror_ = false;
  bool lastBinary_ = true;
  uint8_t notifyHeader_ = 0;
  std::vector<std::string> notifications_;
  uint64_t answered_ = 0;
};

}  // namespace orvsim
