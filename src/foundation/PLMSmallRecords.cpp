#include "foundation/PLMSmallRecords.h"

#include <cstdio>
#include <cstring>

#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"

PLMTrafficInfo::PLMTrafficInfo(std::string name, uint64_t trafficType)
    : type(trafficType),
      trafficName(std::move(name)),
      lastCheckDateReference(PLMDate::now().secondsSinceReferenceDate) {}

std::shared_ptr<PLMTrafficInfo> PLMTrafficInfo::copy() const {
  auto c = std::make_shared<PLMTrafficInfo>(*this);
  c->connectionCount = 0;
  return c;
}

void PLMTrafficInfo::encodeWithCoder(PLMCoder& c) const {
  c.encodeUnsigned("type", type);
  c.encodeObject("trafficName", PLMValue(trafficName));
  c.encodeUnsigned("upload", upload);
  c.encodeUnsigned("download", download);
  c.encodeUnsigned("uploadSpeed", uploadSpeed);
  c.encodeUnsigned("downloadSpeed", downloadSpeed);
  c.encodeUnsigned("maxUploadSpeed", maxUploadSpeed);
  c.encodeUnsigned("maxDownloadSpeed", maxDownloadSpeed);
  c.encodeDouble("lastCheckDateReference", lastCheckDateReference);
}

std::shared_ptr<PLMTrafficInfo> PLMTrafficInfo::initWithCoder(const PLMCoder& c) {
  auto t = std::make_shared<PLMTrafficInfo>();
  t->type = c.decodeUnsigned("type");
  t->trafficName = c.decodeString("trafficName").value_or("");
  t->upload = c.decodeUnsigned("upload");
  t->download = c.decodeUnsigned("download");
  t->uploadSpeed = c.decodeUnsigned("uploadSpeed");
  t->downloadSpeed = c.decodeUnsigned("downloadSpeed");
  t->maxUploadSpeed = c.decodeUnsigned("maxUploadSpeed");
  t->maxDownloadSpeed = c.decodeUnsigned("maxDownloadSpeed");
  t->lastCheckDateReference = c.decodeDouble("lastCheckDateReference");
  return t;
}

PLMDictionary PLMTrafficInfo::JSONDescription() const {
  auto u = [](uint64_t v) { return PLMValue(static_cast<int64_t>(v)); };
  return PLMDictionary{{"name", PLMValue(trafficName)},      {"type", PLMValue(type == 0 ? "tcp" : "udp")},
                       {"tx_current_rate", u(uploadSpeed)},  {"tx_max_rate", u(maxUploadSpeed)},
                       {"tx_transfer", u(upload)},           {"rx_current_rate", u(downloadSpeed)},
                       {"rx_max_rate", u(maxDownloadSpeed)}, {"rx_transfer", u(download)}};
}

std::string PLMTrafficInfo::description() const {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "(%s): upload(%llu) download(%llu) upload-speed(%llu) download-speed(%llu) max-upload-speed(%llu) "
                "max-download-speed(%llu)",
                trafficName.c_str(), (unsigned long long)upload, (unsigned long long)download,
                (unsigned long long)uploadSpeed, (unsigned long long)downloadSpeed, (unsigned long long)maxUploadSpeed,
                (unsigned long long)maxDownloadSpeed);
  return std::string(type == 0 ? "TCP" : "UDP") + buf;
}

std::optional<std::string> PLMRoute::netmaskFromCIDRPrefix(int64_t prefix) {
  if (prefix < 1 || prefix > 32) return std::nullopt;
  uint32_t mask = prefix == 32 ? 0xffffffffu : ~(0xffffffffu >> prefix);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", mask >> 24, (mask >> 16) & 255, (mask >> 8) & 255, mask & 255);
  return std::string(buf);
}

std::optional<PLMRoute> PLMRoute::initWithIPCIDR(const std::string& text) {
  auto slash = text.find('/');
  if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) return std::nullopt;
  std::string address = text.substr(0, slash), prefix = text.substr(slash + 1);
  if (!PLMIPHelper::isIPv4Address(address)) return std::nullopt;
  // The prefix: 1-2 decimal digits only, so "8x" or huge numbers never pass.
  if (prefix.empty() || prefix.size() > 2) return std::nullopt;
  for (char c : prefix) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto mask = netmaskFromCIDRPrefix(std::stoi(prefix));
  if (!mask) return std::nullopt;
  return PLMRoute(address, *mask);
}

std::optional<PLMTCPPacket> PLMTCPPacket::initWithIPv4Data(const uint8_t* p, size_t length) {
  if (!p || length < 20) return std::nullopt;
  size_t total = size_t(p[2]) << 8 | p[3];
  if (total != length) {
    PLMLogDebug("[PLMTCPPacket] IPv4 packet total length is not equal to pakcet length.");
  }
  size_t headerLength = size_t(p[0] & 15) * 4;
  if (headerLength == length) {
    PLMLogDebug("[PLMTCPPacket] IPv4 packet of TCP has no tcp part, this packet has been ignored.");
    return std::nullopt;
  }
  // Shorter data than an IPv4 header plus the TCP header's first 14 bytes is refused.
  if (headerLength < 20 || length < headerLength + 14) return std::nullopt;
  PLMTCPPacket t;
  std::memcpy(&t.source_addr, p + 12, 4);
  std::memcpy(&t.destination_addr, p + 16, 4);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[12], p[13], p[14], p[15]);
  t.sourceIP = buf;
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[16], p[17], p[18], p[19]);
  t.destinationIP = buf;
  const uint8_t* tcp = p + headerLength;
  t.sourcePort = static_cast<uint16_t>(tcp[0] << 8 | tcp[1]);
  t.destinationPort = static_cast<uint16_t>(tcp[2] << 8 | tcp[3]);
  t.controlBits = tcp[13] & 0x3f;
  return t;
}

std::optional<PLMIconObject> PLMIconObject::initWithName(const std::string& name, const std::string& imageURLString) {
  if (name.empty() || imageURLString.empty()) return std::nullopt;
  PLMIconObject o;
  o.name = name;
  o.imageURLString = imageURLString;
  return o;
}
