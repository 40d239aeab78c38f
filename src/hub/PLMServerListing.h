#pragma once
// What the server panel lists, as plain values: the server groups (the local servers,
// then one group per enabled remote server resource) and the policies with their
// members, in configuration order. Screens take this instead of the configuration's
// entries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMConfigurationManager;

struct PLMServerListing {
  // A resource's traffic as its provider last reported it.
  struct Usage {
    std::string used;     // "512 Bytes", "3 MB", "5.00 GB", "1.00 TB"; empty: nothing used
    double fraction = 0;  // of the total; 1 once past it
    std::string expiry;   // the provider's date, or empty
    // What the resource's card shows: the amount and the date, either alone.
    std::string text() const;
    // The amount used has reached the total.
    bool exhausted() const { return !used.empty() && fraction >= 1; }
  };
  // What a server row tells of its server besides its tag: the protocol with its marks
  // and the features it is set up with.
  struct Features {
    uint64_t protocol = 0;  // PLMServerProtocol: 1 shadowsocks ... 7 vless
    bool headerAead = false;
    bool ssr = false;  // a ShadowsocksR protocol or obfuscation plug-in
    bool udpRelay = false, udpOverTCP = false;
    uint64_t uotVersion = 0;  // 1 "sp.v1", 2 "sp.v2", else unspecified
    bool fastOpen = false;
    bool webSocket = false;  // obfs ws or wss
    bool overTLS = false;
    bool vision = false;  // the VLESS vision flow
    bool reality = false;
    bool verification = false;  // the peer's certificate is verified
    bool fingerprint = false;   // a certificate or public-key SHA-256 pin
    bool alpn = false;
  };
  struct Group {
    std::string key;    // "local", or the resource's hash
    std::string title;  // empty for the local group; the resource's tag, else the hash's first 16 characters
    std::vector<std::string> tags;
    std::vector<Features> features;  // one per tag, in the same order
    std::string address;             // the resource's address (empty for the local group)
    bool snippet = false;            // the address names a file of the Profiles folder
    std::string imagePath;           // the resource's icon; empty: none
    std::optional<Usage> usage;      // none: nothing reported, or nothing used
  };
  struct Policy {
    std::string name;
    uint64_t type = 0;  // PLMPolicyType
    std::vector<std::string> candidates;
    std::string imagePath;  // its icon; empty: none
    std::string typeImage;  // its kind's icon
    // The member changes with every connection: none is current, every one is marked.
    bool perConnection = false;
    // The member follows the network: its only row is the member it routes through now.
    bool network = false;
  };
  static constexpr uint64_t kStaticType = 4;
  static constexpr const char* kLocalKey = "local";

  std::vector<Group> groups;
  std::vector<Policy> policies;
  // Some policy of the configuration, shown or not, is of another kind than static.
  bool automaticPolicies = false;
  // Every server of the configuration, in a group or not (a disabled resource's too).
  size_t servers = 0;

  // The configuration's listing; only static policies unless `showNonInteractivePolicies`.
  // A server of a disabled or unknown resource is in no group.
  static PLMServerListing of(PLMConfigurationManager& configuration, bool showNonInteractivePolicies);
  // A policy type's keyword as the status panel shows it ("STATIC"); empty when unknown.
  static std::string typeKeyword(uint64_t type);
  // The protocol's short name ("shadowsocks" ... "vless"); empty when unknown.
  static std::string protocolName(uint64_t protocol);
  // The figures shown for `used` of `total` bytes; none when nothing (or less) is used.
  static std::optional<Usage> usageOf(int64_t used, int64_t total);
  // The usage of the resource `hash` in the statistics store's dictionary of them: its
  // amount used (when there is any) and its date; none when neither is there.
  static std::optional<Usage> usageIn(const PLMDictionary& stored, const std::string& hash);
};
