#pragma once
// One entry of the port lists of [general] ("udp_whitelist", "udp_drop_list",
// "http_parse_port_list"): a port range, or a datagram kind (STUN, QUIC) whatever its
// port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using PLMPortType = uint64_t;
enum : uint64_t { kPLMPortTypeRange = 0, kPLMPortTypeSTUN = 1, kPLMPortTypeQUIC = 2 };

class PLMPort {
 public:
  // The single port 65535.
  PLMPort() = default;
  // 1 <= begin <= end <= 65535, else nullopt.
  static std::optional<PLMPort> initWithBeginPort(int32_t beginPort, int32_t endPort);
  // nullopt for kind 0.
  static std::optional<PLMPort> initWithPortType(PLMPortType type);

  static PLMPortType portTypeFromString(std::string_view text);
  static std::optional<std::string> portTypeStringFromPortType(PLMPortType type);
  // One list item ("443", "1000-2000", "stun"); nullopt is a grammar error of the list.
  static std::optional<PLMPort> portWithListItem(std::string_view item);
  // A whole list value split at ","; nullopt when any item is refused.
  static std::optional<std::vector<PLMPort>> portsWithListString(std::string_view list);

  // "stun", "quic", "443" or "1000-2000".
  std::string description() const;
  // A destination port of a range entry.
  bool containsPort(int32_t port) const {
    return portType_ == kPLMPortTypeRange && beginPort_ <= port && port <= endPort_;
  }

  int32_t beginPort() const { return beginPort_; }
  void setBeginPort(int32_t v) { beginPort_ = v; }
  int32_t endPort() const { return endPort_; }
  void setEndPort(int32_t v) { endPort_ = v; }
  PLMPortType portType() const { return portType_; }
  void setPortType(PLMPortType v) { portType_ = v; }

  bool operator==(const PLMPort&) const = default;

 private:
  int32_t beginPort_ = 65535;
  int32_t endPort_ = 65535;
  PLMPortType portType_ = kPLMPortTypeRange;
};
