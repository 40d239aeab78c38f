#include "hub/PLMDNSCacheFile.h"

#include "appnet/PLMContainerDomainResolver.h"
#include "platform/PLMDispatch.h"

namespace {
PLMTunnelStatistics::DNSCacheRows rowsOf(const std::vector<PLMDNSCacheRecord>& records) {
  PLMTunnelStatistics::DNSCacheRows rows;
  for (const auto& r : records)
    rows.push_back({r.domain, r.addresses, r.answerServer, r.birthDate, r.ttl, r.queryDuration, r.preferredIP});
  return rows;
}
}  // namespace

void PLMDNSCacheFile::read(const std::string& name, Completion completion) const {
  resolver_->getDNSCacheFromDatabaseFileName(
      name, [completion = std::move(completion)](std::vector<PLMDNSCacheRecord> v4, std::vector<PLMDNSCacheRecord> v6) {
        PLMDispatchQueue::main()->async([completion, v4 = rowsOf(v4), v6 = rowsOf(v6)] { completion(v4, v6); });
      });
}
