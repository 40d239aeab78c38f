#pragma once
// One cached answer of the resolver: what a cache row holds and what the statistics
// reply carries for the application (as a list of 6 elements, 7 with a preferred
// address).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

enum class PLMDNSFamily { IPv4, IPv6 };

struct PLMDNSCacheRecord {
  std::string domain;
  std::string addresses;     // blank-separated; empty for an answer without records
  std::string answerServer;  // may be empty
  double birthDate = 0;      // seconds since 2001-01-01 UTC
  int64_t ttl = 0;
  double queryDuration = 0;                // seconds
  std::optional<std::string> preferredIP;  // never the empty text

  // [domain, addresses, answer server, birth date, TTL, duration(, preferred)].
  PLMValue toValue() const;
  // Whether one of the blank-separated addresses is exactly `address`.
  bool containsAddress(const std::string& address) const;
  bool operator==(const PLMDNSCacheRecord&) const = default;
};
