#pragma once
// One [dns] entry: a DNS server, a DoH or DoQ server list, or a rule for one domain
// (its server, the system resolver, the default DoH/DoQ servers, a fixed answer, a
// forced time-out, an alias), optionally limited to or kept from Wi-Fi networks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMURL.h"

// Kind codes (the contract with the DNS resolver).
enum : uint64_t {
  kPLMDNSServerIPv4 = 0,
  kPLMDNSServerIPv6 = 1,
  kPLMDNSServerDomainIPv4 = 2,
  kPLMDNSServerDomainIPv6 = 3,
  kPLMDNSServerDomainSystem = 4,
  kPLMDNSServerMapIPv4 = 5,
  kPLMDNSServerMapIPv6 = 6,
  kPLMDNSServerAlias = 7,
  kPLMDNSServerForceTimeoutV4 = 8,
  kPLMDNSServerForceTimeoutV6 = 9,
  kPLMDNSServerDoH = 10,
  kPLMDNSServerDomainDoH = 11,
  kPLMDNSServerDomainDoHServer = 12,
  kPLMDNSServerDoQ = 13,
  kPLMDNSServerDomainDoQ = 14,
  kPLMDNSServerDomainDoQServer = 15,
};

class PLMDNSServer {
 public:
  using Text = std::optional<std::string>;
  using Names = std::optional<std::vector<std::string>>;
  using URLs = std::optional<std::vector<PLMURL>>;

  PLMDNSServer() = default;

  static std::shared_ptr<PLMDNSServer> DNSServerWithConfigurationString(std::string_view line);
  static std::shared_ptr<PLMDNSServer> initWithConfigurationString(std::string_view line) {
    return DNSServerWithConfigurationString(line);
  }
  // The kind constructor: checks the address for the kind (logging why it refuses).
  static std::shared_ptr<PLMDNSServer> initWithType(uint64_t type, const std::string& address, uint16_t port);
  static std::shared_ptr<PLMDNSServer> initWithType(uint64_t type, const std::string& address) {
    return initWithType(type, address, 53);
  }
  // Kinds 10 (https) and 13 (quic, no path) with at least one URL; repeats dropped.
  static std::shared_ptr<PLMDNSServer> initWithType(uint64_t type, const std::vector<PLMURL>& URLs);

  std::optional<std::string> DNSServerConfigurationString() const;
  std::string description() const { return "(" + DNSServerConfigurationString().value_or("(null)") + ")"; }

  // At least two dot-separated labels of letters, digits, "-" and "_", each at most 63
  // characters, the last at least 2; no trailing dot.
  static bool validateDomain(std::optional<std::string_view> text);

  uint64_t serverType() const { return serverType_; }
  void setServerType(uint64_t v) { serverType_ = v; }
  const Text& serverAddress() const { return serverAddress_; }
  void setServerAddress(Text v) { serverAddress_ = std::move(v); }
  uint16_t serverPort() const { return serverPort_; }
  void setServerPort(uint16_t v) { serverPort_ = v; }
  const Text& specialDomain() const { return specialDomain_; }
  void setSpecialDomain(Text v) { specialDomain_ = std::move(v); }
  const Text& mapIP() const { return mapIP_; }
  void setMapIP(Text v) { mapIP_ = std::move(v); }
  const Text& mapDomain() const { return mapDomain_; }
  void setMapDomain(Text v) { mapDomain_ = std::move(v); }
  const Names& excludedSSIDs() const { return excludedSSIDs_; }
  void setExcludedSSIDs(Names v) { excludedSSIDs_ = std::move(v); }
  const Names& includedSSIDs() const { return includedSSIDs_; }
  void setIncludedSSIDs(Names v) { includedSSIDs_ = std::move(v); }
  const URLs& dohURLArray() const { return dohURLArray_; }
  void setDohURLArray(URLs v) { dohURLArray_ = std::move(v); }
  const URLs& doqURLArray() const { return doqURLArray_; }
  void setDoqURLArray(URLs v) { doqURLArray_ = std::move(v); }

 private:
  uint64_t serverType_ = 0;
  Text serverAddress_;
  uint16_t serverPort_ = 0;
  Text specialDomain_, mapIP_, mapDomain_;
  Names excludedSSIDs_, includedSSIDs_;
  URLs dohURLArray_, doqURLArray_;
};
