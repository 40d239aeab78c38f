#pragma once
// What the request search keeps of a snapshot of request records: a record passes the
// size test (received or sent at least the slider's threshold), in rewrite-only mode
// the rewrite test (a rewrite applied, or served by the HTTP backend), and with a query
// the text test. The query is one string, spaces included: the target, host, user
// agent, URLs and rewrite expressions are matched with case, the filter, the methods
// (whole) and the route's policies without; "fetch", "checker" and "mitm" also find
// the tunnel's own client, the server checker and inspected connections.
#include <cstdint>
#include <string>

class PLMRequestInfo;

struct PLMRequestSearchFilter {
  std::string query;
  int64_t threshold = 0;
  bool rewriteOnly = false;

  bool matches(const PLMRequestInfo& record) const;

  // The slider's positions 0 to 8: the byte threshold of a value (truncated; 0 outside
  // 1 to 8) and the size label of a value (rounded, halves away from zero; none outside).
  static int64_t thresholdOfPosition(double value);
  static const char* sizeLabelOfPosition(double value);
};
