#pragma once
// What one row of the activity list shows, composed from one request-log record (as
// the records store hands it out: the live counts of an open connection merged in).
// The cell (PLMRequestListViewCell) draws it; the composition has no view in it, so
// the list, its in-place refresh and the request search share one set of rules.
#include <cstdint>
#include <optional>
#include <string>

class PLMRequestInfo;

// Where the connection went, as the destination mark draws it.
enum class PLMTrafficDestination : uint64_t { Unknown = 0, Direct = 1, Reject = 2, Proxy = 3, PolicyError = 4 };

struct PLMRequestRowContent {
  // No record, or one without a target address: every text is empty.
  bool missing = false;
  std::string birthDate;
  // "    #42ms", then " • 100ms" when the first answer was timed; empty without a
  // handshake and on a continued connection.
  std::string handshakeFigures;
  bool fastOpenMark = false;
  std::string index;
  // Closed connections draw the number in the detail colour.
  bool closed = false;
  std::string target;
  std::string targetPort;  // ":443", or empty
  std::string filter;
  // Texts of the row's own making ("•••", "N/A", "HTTP BACKEND", "PORT DROP") draw in
  // the theme's small mark style; a matched rule is plain text.
  bool filterThemed = false;
  std::string policy;
  PLMTrafficDestination destination = PLMTrafficDestination::Unknown;
  // The byte texts; a label draws its mark before a text that is not empty.
  std::string download, upload;
  // The upload label shows only the UDP-over-TCP mark.
  bool udpOverTCPMark = false;
  std::string method, url;

  bool mitm = false;
  int64_t mitmError = 0;
  bool httpClient = false;
  bool checker = false, checkerFailed = false;
  bool forceCellular = false;
  bool rewrite = false, backend = false;
  bool filterDNSError = false, policyDNSError = false;

  // `record` may be null (a read that failed, or not read yet).
  static PLMRequestRowContent make(const PLMRequestInfo* record, bool tcp);
  // A byte total as rows show it: "•••" while the engine has not written it.
  static std::string byteCountText(int64_t count);
  bool operator==(const PLMRequestRowContent&) const = default;
};
