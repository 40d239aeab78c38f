#pragma once
// What the request detail shows of one request-log record, composed once when the
// screen loads: the title row (index, date, marks), the sections with their headers
// and rows, and what each row offers (a copy, an accessory, what a tap opens). Texts
// are final (keys already looked up); colours and fonts are named roles the view
// resolves, so the composition is tested without a view.
//
// TCP records have 8 sections (7 without URLs), UDP records 5, other types none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class PLMRequestInfo;

struct PLMRequestDetailLine {
  enum class Tint : uint8_t { kNone, kText, kDirect, kReject, kServer, kMitm, kRewrite, kActivity };
  // kRegular: system 15 regular; kPlain: system 15 without a weight; kURL: the request URL font.
  enum class Font : uint8_t { kRegular, kPlain, kURL };
  // The accessory and what it explains.
  enum class Mark : uint8_t {
    kNone,
    kPreConnect,        // an info mark: what the pre-connect addresses are
    kFilterEvaluation,  // an info mark: the address the filters saw, its country and network
    kFilterResource,    // a link: the remote resource that holds the filter
    kDestination,       // an info mark: the relay address's network
    kDisclosure,        // the row opens something
  };
  enum class Opens : uint8_t { kNothing, kHTTPRecord, kOriginalConnection };

  std::string text;
  Tint tint = Tint::kNone;
  Font font = Font::kRegular;
  std::string detail;  // the right-hand text, in the detail colour
  Mark mark = Mark::kNone;
  bool fastOpenMark = false;  // the TCP timing is followed by the fast-open image
  Opens opens = Opens::kNothing;
  // The row's text may be copied (every row but the URL and the reused-connection row).
  bool copyable = true;
  // What the row stands for in its section ("tcp", "url"); empty: its text.
  std::string id;
};

struct PLMRequestDetailSection {
  // "target", "outbound", "timing", "filter", "policy", "traffic", "status", "request".
  std::string id;
  std::string header;  // shown upper-cased
  std::vector<PLMRequestDetailLine> lines;
};

struct PLMRequestDetailContent {
  std::string index;
  std::string date;
  // Image names of the marks after the date, in order.
  std::vector<std::string> features;
  // The record names no domain (target and host absent or IPv4): the more button adds
  // a filter at once.
  bool addsFilter = false;
  bool hostnameButton = false;
  // The relay address as the policy section shows it (upper-cased); none when not shown.
  std::optional<std::string> destinationIP;
  std::vector<PLMRequestDetailSection> sections;

  static PLMRequestDetailContent of(const PLMRequestInfo& record, bool alive);

  // A byte count of the traffic rows: "N/A" below 0, else the detail byte text.
  static std::string byteText(int64_t count);
  // "[a]" for an IPv6 address, the address otherwise, then ":port".
  static std::string addressWithPort(const std::string& address, uint16_t port);
  // The record has no domain name: target and host are each absent or an IPv4 address.
  static bool namesNoDomain(const PLMRequestInfo& record);
  // The failed-checker condition: closed with a reason, by the checker, before any reply.
  static bool failedChecker(const PLMRequestInfo& record);
};
