#pragma once
// Small value records several subsystems pass around.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/PLMArchiver.h"

// Traffic counters of one connection or session; archived into tunnel replies.
class PLMTrafficInfo : public PLMArchivable {
 public:
  PLMTrafficInfo() = default;
  PLMTrafficInfo(std::string trafficName, uint64_t trafficType);

  uint64_t type = 0;  // 0 TCP, anything else UDP
  std::string trafficName;
  uint64_t upload = 0, download = 0;
  uint64_t uploadSpeed = 0, downloadSpeed = 0;
  uint64_t maxUploadSpeed = 0, maxDownloadSpeed = 0;
  double lastCheckDateReference = 0;                    // seconds since 2001-01-01
  uint64_t lastCheckUpload = 0, lastCheckDownload = 0;  // not archived
  uint64_t connectionCount = 0;                         // not archived

  // A copy of every field but connectionCount, which starts at 0.
  std::shared_ptr<PLMTrafficInfo> copy() const;
  PLMDictionary JSONDescription() const;
  std::string description() const;

  std::string archiveClassName() const override { return "PLMTrafficInfo"; }
  void encodeWithCoder(PLMCoder& coder) const override;
  static std::shared_ptr<PLMTrafficInfo> initWithCoder(const PLMCoder& coder);
};

// An IPv4 route of the tunnel's network settings.
class PLMRoute {
 public:
  PLMRoute(std::string address, std::string mask)
      : destinationAddress(std::move(address)), destinationSubnetMask(std::move(mask)) {}
  // "a.b.c.d/n" with n from 1 to 32.
  static std::optional<PLMRoute> initWithIPCIDR(const std::string& text);
  static std::optional<std::string> netmaskFromCIDRPrefix(int64_t prefix);
  std::string description() const { return "(" + destinationAddress + " " + destinationSubnetMask + ")"; }

  std::string destinationAddress;
  std::string destinationSubnetMask;
};

// The parsed header of an IPv4 TCP packet the tunnel writes.
class PLMTCPPacket {
 public:
  // nullopt when the data holds no whole IPv4 header and TCP header start.
  static std::optional<PLMTCPPacket> initWithIPv4Data(const uint8_t* bytes, size_t length);

  std::string sourceIP, destinationIP;
  uint32_t source_addr = 0, destination_addr = 0;  // network byte order, as in the packet
  uint16_t sourcePort = 0, destinationPort = 0;
  uint8_t controlBits = 0;

  bool flagURG() const { return controlBits & 32; }
  bool flagACK() const { return controlBits & 16; }
  bool flagPSH() const { return controlBits & 8; }
  bool flagRST() const { return controlBits & 4; }
  bool flagSYN() const { return controlBits & 2; }
  bool flagFIN() const { return controlBits & 1; }
  bool onlyFlagURG() const { return controlBits == 32; }
  bool onlyFlagACK() const { return controlBits == 16; }
  bool onlyFlagPSH() const { return controlBits == 8; }
  bool onlyFlagRST() const { return controlBits == 4; }
  bool onlyFlagSYN() const { return controlBits == 2; }
  bool onlyFlagFIN() const { return controlBits == 1; }
};

// An entry of the icon gallery.
class PLMIconObject {
 public:
  static std::optional<PLMIconObject> initWithName(const std::string& name, const std::string& imageURLString);
  std::string name, imageURLString;
};

// A copy of the array in uniformly random order (Fisher-Yates).
template <class T>
std::vector<T> plm_shuffledArray(const std::vector<T>& input) {
  std::vector<T> out = input;
  if (out.size() < 2) return out;
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (size_t i = out.size() - 1; i >= 1; i--) {
    std::uniform_int_distribution<size_t> pick(0, i);
    std::swap(out[i], out[pick(rng)]);
  }
  return out;
}

// Makes sure every record class of this library can be unarchived.
void plm_registerFoundationArchivables();
