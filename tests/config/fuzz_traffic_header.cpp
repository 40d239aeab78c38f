// The "subscription-userinfo" header a subscription's server sends with every download
// of its servers, and what the traffic report makes of it: the figures, the size texts,
// the expiry date and the report itself (an in-process notification and, without a
// parser, a user notification).
//
// Invariants: the figures written back as "upload=U; download=D; total=T; expire=E"
// read as the same figures; every size text holds a number and a unit; an expiry date
// is empty or "<year>-MM-dd".
#include <cstdint>
#include <regex>
#include <string>

#include "PLMTemporaryHome.h"
#include "config/PLMServerTrafficReport.h"

namespace fuzz_traffic_header {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

bool sizeTextHolds(const std::string& text) {
  static const auto& shape = *new std::regex(R"(^[0-9]+(\.[0-9]+)?[KMGTPE]?B$)");
  return std::regex_match(text, shape);
}

}  // namespace fuzz_traffic_header

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The report's notifications read the shared defaults: a home of its own.
  static plm::test::TemporaryHome home("pellumo-fuzz-traffic");
  if (size > 4096) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  const PLMSubscriptionFigures figures = PLMServerTrafficReport::figuresFromHeaderValue(value);
  const std::string written = "upload=" + std::to_string(figures.upload) +
                              "; download=" + std::to_string(figures.download) +
                              "; total=" + std::to_string(figures.total) + "; expire=" + std::to_string(figures.expire);
  fuzz_traffic_header::check(PLMServerTrafficReport::figuresFromHeaderValue(written) == figures);
  for (const int64_t bytes : {figures.upload, figures.download, figures.total})
    fuzz_traffic_header::check(fuzz_traffic_header::sizeTextHolds(PLMServerTrafficReport::sizeText(bytes)));
  static const auto& date = *new std::regex(R"(^[0-9]{1,}-[0-9]{2}-[0-9]{2}$)");
  const std::string expiry = PLMServerTrafficReport::expiryDateText(figures.expire, "en_US_POSIX", "UTC");
  fuzz_traffic_header::check(expiry.empty() || std::regex_match(expiry, date));
  PLMServerTrafficReport::reportHeaderValue(value, "https://sub.test/list", "sub", "https://sub.test/list",
                                            size > 0 && (data[0] & 1));
  return 0;
}
