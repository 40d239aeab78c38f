#pragma once
// What one row of a DNS cache list shows for one cached answer: the stored time with
// the query's duration, the domain, the addresses and the server, whether it is an
// IPv4 or IPv6 answer, and whether its time to live has run out (the row then dims).
#include <string>

#include "hub/PLMTunnelStatistics.h"
#include "platform/PLMValue.h"

struct PLMDNSRowContent {
  enum class Type { A = 0, AAAA = 1 };
  std::string time;  // "MM/dd HH:mm:ss    #12ms" ("HH:mm:ss" on narrow screens)
  std::string domain;
  std::string answer;  // the addresses joined by ", "
  std::string server;
  Type type = Type::A;
  bool expired = false;

  // `now` decides the age; `narrow` is a screen under 375 points.
  static PLMDNSRowContent make(const PLMDNSCacheRow& entry, PLMDate now, bool narrow);
  // The alpha of the dimmed parts (type mark, pills, server and answer).
  static constexpr double kExpiredAlpha = 0.6;
};
