#include "outbound/PLMFlow.h"

#include <atomic>

#include "platform/PLMLog.h"

PLMFlowId PLMFlowId::next() {
  static std::atomic<uint64_t> counter{0};
  return PLMFlowId{counter.fetch_add(1, std::memory_order_relaxed) + 1};
}

std::string_view PLMFlowStateName(PLMFlowState state) {
  switch (state) {
    case PLMFlowState::kAccepted:
      return "accepted";
    case PLMFlowState::kWaitingForFirstPayload:
      return "waiting for the first payload";
    case PLMFlowState::kRouting:
      return "routing";
    case PLMFlowState::kConnecting:
      return "connecting";
    case PLMFlowState::kOpening:
      return "opening";
    case PLMFlowState::kRelaying:
      return "relaying";
    case PLMFlowState::kHalfClosedDeviceSide:
      return "half-closed (device side)";
    case PLMFlowState::kHalfClosedServerSide:
      return "half-closed (server side)";
    case PLMFlowState::kClosing:
      return "closing";
    case PLMFlowState::kClosed:
      return "closed";
  }
  return "?";
}

bool PLMFlow::moveTo(PLMFlowState to, std::string_view why) {
  if (state_ == to || state_ == PLMFlowState::kClosed) return false;
  PLMLogDebug("[{}] {} {} -> {}: {}", logTag_, id_, PLMFlowStateName(state_), PLMFlowStateName(to), why);
  state_ = to;
  return true;
}

void PLMFlow::endServerSide(PLMFlowServerEnd how, std::string_view why) {
  if (serverEnd_ != PLMFlowServerEnd::kReset) serverEnd_ = how;
  if (state_ < PLMFlowState::kHalfClosedDeviceSide) moveTo(PLMFlowState::kHalfClosedServerSide, why);
}

void PLMFlow::endDeviceSide(std::string_view why) {
  if (state_ < PLMFlowState::kHalfClosedDeviceSide) moveTo(PLMFlowState::kHalfClosedDeviceSide, why);
}
