#pragma once
// TEMPORARY: stands in for the entries library's PLMPort until it is on main.
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/PLMConfigurationText.h"

class PLMPort {
 public:
  enum : uint64_t { kRange = 0, kSTUN = 1, kQUIC = 2 };
  static uint64_t portTypeFromString(std::string_view text) {
    if (PLMConfigurationText::equalsIgnoringCase(text, "STUN")) return kSTUN;
    if (PLMConfigurationText::equalsIgnoringCase(text, "QUIC")) return kQUIC;
    return kRange;
  }
  static std::optional<PLMPort> initWithPortType(uint64_t type) {
    if (type == 0) return std::nullopt;
    PLMPort p;
    p.portType_ = type;
    return p;
  }
  static std::optional<PLMPort> initWithBeginPort(int64_t begin, int64_t end) {
    if (begin < 1 || begin > end || end > 65535) return std::nullopt;
    PLMPort p;
    p.begin_ = static_cast<int32_t>(begin);
    p.end_ = static_cast<int32_t>(end);
    return p;
  }
  int32_t beginPort() const { return begin_; }
  int32_t endPort() const { return end_; }
  uint64_t portType() const { return portType_; }

 private:
  int32_t begin_ = 65535, end_ = 65535;
  uint64_t portType_ = 0;
};
