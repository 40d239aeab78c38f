#pragma once
// The kinds the screens and the state hub share, as enums with the numbers they have
// in the shared defaults and the engine's messages.
#include <array>
#include <cstdint>
#include <optional>

// The engine's connection status, as the provider session reports it.
enum class PLMEngineStatus : int64_t {
  Invalid = 0,
  Disconnected = 1,
  Connecting = 2,
  Connected = 3,
  Reasserting = 4,
  Disconnecting = 5,
};

// The screens show 2 to 5 as up (switch on, circle turning), 0 and 1 as down.
constexpr bool plm_engineIsUp(PLMEngineStatus status) {
  return status >= PLMEngineStatus::Connecting && status <= PLMEngineStatus::Disconnecting;
}
// A status number from outside: anything unknown reads as invalid.
constexpr PLMEngineStatus plm_engineStatusFrom(int64_t value) {
  return value >= 0 && value <= 5 ? PLMEngineStatus(value) : PLMEngineStatus::Invalid;
}

// The outbound mode kept under kPLMOutboundMode.
enum class PLMOutboundMode : uint64_t {
  Direct = 0,
  Proxy = 1,
  Filter = 2,
};
inline constexpr std::array<PLMOutboundMode, 3> kPLMOutboundModes{PLMOutboundMode::Direct, PLMOutboundMode::Proxy,
                                                                  PLMOutboundMode::Filter};
// A stored number from outside: none for a number that names no mode.
constexpr std::optional<PLMOutboundMode> plm_outboundModeFrom(uint64_t value) {
  if (value > 2) return std::nullopt;
  return PLMOutboundMode(value);
}

// The reorderable panels of the dashboard's strip; the stored order is a permutation
// of these five numbers.
enum class PLMPanelKind : int64_t {
  Server = 0,
  Filter = 1,
  Rewrite = 2,
  Activity = 3,
  Log = 4,
};
inline constexpr size_t kPLMPanelKindCount = 5;
inline constexpr std::array<PLMPanelKind, kPLMPanelKindCount> kPLMPanelKinds{
    PLMPanelKind::Server, PLMPanelKind::Filter, PLMPanelKind::Rewrite, PLMPanelKind::Activity, PLMPanelKind::Log};

// The dashboard's interface size (kPLMInterfaceSizeLevel): the strip's height level.
enum class PLMInterfaceSize : uint64_t {
  Full = 0,
  Tiny = 1,
  SingleLine = 4,
};
// A stored number from outside: only 0, 1 and 4 are sizes; anything else is Full.
constexpr PLMInterfaceSize plm_interfaceSizeFrom(int64_t value) {
  return value == 1 ? PLMInterfaceSize::Tiny : value == 4 ? PLMInterfaceSize::SingleLine : PLMInterfaceSize::Full;
}
