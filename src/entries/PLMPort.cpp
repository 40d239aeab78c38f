#include "entries/PLMPort.h"

#include <limits>

#include "entries/PLMEntryText.h"

std::optional<PLMPort> PLMPort::initWithBeginPort(int32_t beginPort, int32_t endPort) {
  if (beginPort < 1 || endPort > 65535 || beginPort > endPort) return std::nullopt;
  PLMPort port;
  port.beginPort_ = beginPort;
  port.endPort_ = endPort;
  return port;
}

std::optional<PLMPort> PLMPort::initWithPortType(PLMPortType type) {
  if (type == kPLMPortTypeRange) return std::nullopt;
  PLMPort port;
  port.portType_ = type;
  return port;
}

PLMPortType PLMPort::portTypeFromString(std::string_view text) {
  std::string lower = plm_lowercase(text);
  if (lower == "stun") return kPLMPortTypeSTUN;
  if (lower == "quic") return kPLMPortTypeQUIC;
  return kPLMPortTypeRange;
}

std::optional<std::string> PLMPort::portTypeStringFromPortType(PLMPortType type) {
  if (type == kPLMPortTypeSTUN) return "stun";
  if (type == kPLMPortTypeQUIC) return "quic";
  return std::nullopt;
}

std::optional<PLMPort> PLMPort::portWithListItem(std::string_view item) {
  std::string text = plm_trimBlanks(item);
  if (PLMPortType type = portTypeFromString(text)) return initWithPortType(type);
  auto parts = plm_split(text, "-");
  if (parts.size() > 2) return std::nullopt;
  // Saturated to int32 so a 30-digit number is out of range, never wrapped into it.
  auto read = [](const std::string& part) {
    int64_t v = plm_leadingInteger(plm_trimBlanks(part));
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
  };
  int32_t begin = read(parts[0]);
  int32_t end = parts.size() == 2 ? read(parts[1]) : begin;
  return initWithBeginPort(begin, end);
}

std::optional<std::vector<PLMPort>> PLMPort::portsWithListString(std::string_view list) {
  std::vector<PLMPort> ports;
  for (const std::string& item : plm_split(list, ",")) {
    auto port = portWithListItem(item);
    if (!port) return std::nullopt;
    ports.push_back(*port);
  }
  return ports;
}

std::string PLMPort::description() const {
  if (portType_ != kPLMPortTypeRange) return portTypeStringFromPortType(portType_).value_or("");
  if (beginPort_ == endPort_) return std::to_string(beginPort_);
  return std::to_string(beginPort_) + "-" + std::to_string(endPort_);
}
