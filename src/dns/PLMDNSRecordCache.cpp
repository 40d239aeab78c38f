#include "dns/PLMDNSRecordCache.h"

#include <algorithm>

#include "platform/PLMLog.h"

PLMDNSRecordCache::PLMDNSRecordCache(std::unique_ptr<PLMDNSCacheDatabase> database, bool cacheInDatabase,
                                     bool ignoreFastestIPResult, Clock now, std::chrono::milliseconds writeDelay)
    : cacheInDatabase_(cacheInDatabase), ignoreFastestIPResult_(ignoreFastestIPResult), now_(std::move(now)) {
  if (cacheInDatabase_ && database) writer_ = std::make_unique<PLMDNSCacheWriter>(std::move(database), writeDelay);
}

std::optional<std::string> PLMDNSRecordCache::databaseCacheName() const {
  if (!writer_) return std::nullopt;
  return writer_->databaseCacheName();
}

void PLMDNSRecordCache::flush(std::function<void()> done) {
  if (writer_) return writer_->flush(std::move(done));
  if (done) done();
}

std::optional<PLMDNSCacheRecord> PLMDNSRecordCache::findRecord(PLMDNSFamily family, const std::string& domain) const {
  if (!keepsRecords()) return std::nullopt;
  const auto& table = pool(family);
  auto it = table.find(domain);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

bool PLMDNSRecordCache::isExpired(const PLMDNSCacheRecord& record) const {
  return now_() - record.birthDate > double(std::max<int64_t>(record.ttl, 60));
}

bool PLMDNSRecordCache::getCachedAddresses(PLMDNSFamily family, const std::string& domain,
                                           std::optional<std::string>* addresses,
                                           std::optional<std::string>* answerServer, bool* expired) const {
  auto record = findRecord(family, domain);
  if (!record) return false;
  const std::optional<std::string> preferred = ignoreFastestIPResult_ ? std::nullopt : record->preferredIP;
  if (preferred) {
    if (addresses) *addresses = *preferred;
    PLMLogDebug("[{}] Has optimized result({}) for {}", tag_, *preferred, domain);
  } else if (!record->addresses.empty()) {
    if (addresses) *addresses = record->addresses;
  }
  if (!record->answerServer.empty() && answerServer) *answerServer = record->answerServer;
  if (expired) *expired = isExpired(*record);
  return true;
}

void PLMDNSRecordCache::addRecord(PLMDNSFamily family, const std::string& domain, const std::string& addresses,
                                  const std::string& answerServer, int64_t ttl, double takesTime) {
  if (!keepsRecords()) return;
  auto& table = pool(family);
  auto existing = table.find(domain);
  PLMDNSCacheRecord record{domain, addresses, answerServer, now_(), ttl, takesTime, std::nullopt};
  // Whole addresses only: 1.2.3.4 is not kept because the answer holds 11.2.3.45.
  if (keepsPreferredOnRefresh_ && existing != table.end()) {
    const auto& kept = existing->second.preferredIP;
    if (kept && record.containsAddress(*kept)) {
      PLMLogDebug("[{}] Extend optimized result({}) for {}", tag_, *kept, domain);
      record.preferredIP = kept;
    }
  }
  if (writer_) writer_->storeRecord(family, record);
  table.insert_or_assign(domain, std::move(record));
}

void PLMDNSRecordCache::removeExpiredRecord(PLMDNSFamily family, const std::string& domain) {
  if (writer_) writer_->invalidateRecord(family, domain);
  pool(family).erase(domain);
}

void PLMDNSRecordCache::purgeAllCachedRecords() {
  if (writer_) writer_->invalidateAllRecords();
  poolIPv4_ = {};
  poolIPv6_ = {};
}

void PLMDNSRecordCache::addFastestResult(PLMDNSFamily family, const std::string& address, const std::string& domain) {
  if (address.empty() || domain.empty()) return;
  auto record = findRecord(family, domain);
  // The first address that connects stays preferred until it fails or leaves the answer.
  if (!record || record->preferredIP || !record->containsAddress(address)) return;
  PLMLogDebug("[{}] Mark recent successfully connected IP {} for {}", tag_, address, domain);
  setPreferred(family, domain, address);
}

void PLMDNSRecordCache::discardFastestResult(PLMDNSFamily family, const std::string& address,
                                             const std::string& domain) {
  if (address.empty() || domain.empty()) return;
  auto record = findRecord(family, domain);
  if (!record || record->preferredIP != address) return;
  PLMLogDebug("[{}] Discard failed optimized IP {} for {}", tag_, address, domain);
  setPreferred(family, domain, std::nullopt);
}

std::optional<std::string> PLMDNSRecordCache::getFastestResultForDomain(const std::string& domain,
                                                                        bool* expired) const {
  if (domain.empty()) return std::nullopt;
  for (auto family : {PLMDNSFamily::IPv4, PLMDNSFamily::IPv6}) {
    auto record = findRecord(family, domain);
    if (!record || !record->preferredIP) continue;
    if (expired && isExpired(*record)) *expired = true;
    PLMLogDebug("[{}] Has optimized result({}) for {}", tag_, *record->preferredIP, domain);
    return record->preferredIP;
  }
  return std::nullopt;
}

void PLMDNSRecordCache::setPreferred(PLMDNSFamily family, const std::string& domain,
                                     std::optional<std::string> address) {
  auto& record = pool(family).at(domain);
  record.preferredIP = std::move(address);
  if (writer_) writer_->storePreferredIP(family, record);
}

std::vector<PLMDNSCacheRecord> PLMDNSRecordCache::memoryRecords(PLMDNSFamily family) const {
  std::vector<PLMDNSCacheRecord> out;
  if (cacheInDatabase_) return out;
  for (const auto& [domain, record] : pool(family)) out.push_back(record);
  return out;
}
