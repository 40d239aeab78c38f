#pragma once
// PLMFlowId: the one number of a flow in every log line of it ("[C12]").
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
