// Fuzzes the policy, filter, DNS and port-list parsers: whatever parses must write a
// line that parses back to the same line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "entries/PLMDNSServer.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto policy = PLMPolicy::policyWithConfigurationString(text)) {
    if (auto line = policy->policyConfigurationString()) {
      auto again = PLMPolicy::policyWithConfigurationString(*line);
      if (!again || again->policyConfigurationString() != line) std::abort();
    }
  }
  if (auto filter = PLMFilter::filterWithConfigurationString(text, 1)) {
    std::string line = filter->filterConfigurationString();
    auto again = PLMFilter::filterWithConfigurationString(line, 1);
    if (!again || again->filterConfigurationString() != line) std::abort();
  }
  if (auto dns = PLMDNSServer::DNSServerWithConfigurationString(text)) {
    auto line = dns->DNSServerConfigurationString();
    auto again = line ? PLMDNSServer::DNSServerWithConfigurationString(*line) : nullptr;
    if (!again || again->DNSServerConfigurationString() != line) std::abort();
  }
  (void)PLMPort::portsWithListString(text);
  return 0;
}
