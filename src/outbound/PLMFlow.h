#pragma once
// PLMFlow: what every client of an outbound path keeps of one flow beside its own
// parts: its id, the one number of the flow in every log line ("[C12]"), and its state,
// moved in one place (moveTo), which logs each change at debug level.
//
// A flow's life (a TCP flow of the device; other clients walk the same road and skip
// what they have no need of):
//
//   accepted -> waiting for the first payload -> routing -> connecting -> opening
//     -> relaying -> half-closed (device side | server side) -> closing -> closed
//
// A server side that ends before relaying (a reject, no route, a failure) half-closes
// the flow on the server side too; a reset from the device closes it from any state.
// Closed is final. Touched on the queue of the client that owns the flow.
#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

// A flow's number, made once when a client takes the flow in; no two flows of the
// process share one (the stacks of every shard, TCP and UDP alike, and the local ports
// draw from one counter).
struct PLMFlowId {
  uint64_t value = 0;
  static PLMFlowId next();
  friend bool operator==(PLMFlowId, PLMFlowId) = default;
  friend auto operator<=>(PLMFlowId, PLMFlowId) = default;
};

template <>
struct std::hash<PLMFlowId> {
  size_t operator()(PLMFlowId id) const noexcept { return std::hash<uint64_t>()(id.value); }
};

// "[C12]".
template <>
struct fmt::formatter<PLMFlowId> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(PLMFlowId id, Context& context) const {
    return fmt::format_to(context.out(), "[C{}]", id.value);
  }
};

enum class PLMFlowState : uint8_t {
  kAccepted,
  kWaitingForFirstPayload,
  kRouting,
  kConnecting,
  kOpening,
  kRelaying,
  // The device ended its direction; the server's bytes still come.
  kHalfClosedDeviceSide,
  // The server ended its direction (in order or broken); the device may still write.
  kHalfClosedServerSide,
  // Both sides ended, or the flow is being ended: its last bytes go out.
  kClosing,
  kClosed,
};

// "waiting for the first payload", as log lines and the README name the states.
std::string_view PLMFlowStateName(PLMFlowState state);

// How the server side of a flow ended.
enum class PLMFlowServerEnd : uint8_t {
  kOpen,
  // In order (or the client ended it): the device gets a FIN once what is queued for
  // it is out.
  kClosed,
  // Broken (reset, cut or forged): the device gets a reset once what is queued for it
  // is out and acknowledged, so it cannot take the cut stream for a whole one.
  kReset,
};

class PLMFlow {
 public:
  explicit PLMFlow(PLMFlowId id) : id_(id) {}
  // A part that keeps its own view of a flow (a path's), logged under its own tag:
  // "[PLMTCPPath] [C12] routing -> connecting: socket assigned".
  PLMFlow(PLMFlowId id, std::string_view logTag) : id_(id), logTag_(logTag) {}
  // With an id of its own.
  PLMFlow() : PLMFlow(PLMFlowId::next()) {}
  PLMFlow(const PLMFlow&) = delete;
  PLMFlow& operator=(const PLMFlow&) = delete;

  PLMFlowId id() const { return id_; }
  PLMFlowState state() const { return state_; }
  PLMFlowServerEnd serverEnd() const { return serverEnd_; }

  // The one place a flow's state changes; each change is logged at debug level with the
  // flow's id and `why`. Closed is final: a move out of it does nothing and answers false,
  // as does a move to the state the flow is in.
  bool moveTo(PLMFlowState to, std::string_view why);
  // Moves to `to` only from a state before it.
  bool moveForwardTo(PLMFlowState to, std::string_view why) { return state_ < to && moveTo(to, why); }

  // The flow was handed to its path (routing or any later state).
  bool isRouted() const { return state_ >= PLMFlowState::kRouting; }
  // The path has told the client the flow's outbound side is open (or gone past it).
  bool isRelaying() const { return state_ >= PLMFlowState::kRelaying; }
  // The server's direction ended, either way (the flow may still be draining toward
  // the device).
  bool serverSideEnded() const { return serverEnd_ != PLMFlowServerEnd::kOpen; }
  // The flow is being ended or is gone: nothing new starts on it.
  bool isEnding() const { return state_ >= PLMFlowState::kClosing; }

  // The server side ended `how` (a reset stays a reset). A flow still open both ways is
  // half-closed on the server side; one whose device side ended already stays as it is
  // until its client begins the close (closing), as its last bytes may still be queued.
  void endServerSide(PLMFlowServerEnd how, std::string_view why);
  // The device side ended: half-closed on the device side, unless the server side
  // ended first (the client begins the close then).
  void endDeviceSide(std::string_view why);

 private:
  PLMFlowId id_;
  std::string_view logTag_ = "PLMFlow";
  PLMFlowState state_ = PLMFlowState::kAccepted;
  PLMFlowServerEnd serverEnd_ = PLMFlowServerEnd::kOpen;
};
