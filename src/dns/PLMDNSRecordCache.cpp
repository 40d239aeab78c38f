#include "dns/PLMDNSRecordCache.h"

#include <algorithm>

#include "platform/PLMLog.h"

PLMDNSRecordCache::PLMDNSRecordCache(std::unique_ptr<PLMDNSCacheDatabase> database, bool cacheInDatabase,
                                     bool ignoreFastestIPResult, Clock now)
    : database_(std::move(database)),
      cacheInDatabase_(cacheInDatabase),
      ignoreFastestIPResult_(ignoreFastestIPResult),
      now_(std::move(now)) {}

std::optional<PLMDNSCacheRecord> PLMDNSRecordCache::findRecord(PLMDNSFamily family, const std::string& domain) const {
  if (cacheInDatabase_) {
    if (!database_) return std::nullopt;
    bool invalidated = false, hit = false;
    auto record = database_->record(family, domain, &invalidated, &hit);
    if (!hit || invalidated) return std::nullopt;
    return record;
  }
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
  bool hadRow = false;
  std::optional<PLMDNSCacheRecord> existing;
  if (cacheInDatabase_ && database_) {
    bool invalidated = false;
    existing = database_->record(family, domain, &invalidated, &hadRow);
    if (invalidated) existing.reset();
  } else {
    existing = findRecord(family, domain);
  }
  PLMDNSCacheRecord record{domain, addresses, answerServer, now_(), ttl, takesTime, std::nullopt};
  // Whole addresses only: 1.2.3.4 is not kept because the answer holds 11.2.3.45.
  if (keepsPreferredOnRefresh_ && existing && existing->preferredIP && record.containsAddress(*existing->preferredIP)) {
    PLMLogDebug("[{}] Extend optimized result({}) for {}", tag_, *existing->preferredIP, domain);
    record.preferredIP = existing->preferredIP;
  }
  store(family, record, hadRow);
}

void PLMDNSRecordCache::store(PLMDNSFamily family, const PLMDNSCacheRecord& record, bool hadRow) {
  if (cacheInDatabase_) {
    if (database_) database_->addRecord(family, record, !hadRow);
    return;
  }
  pool(family)[record.domain] = record;
}

void PLMDNSRecordCache::storePreferred(PLMDNSFamily family, const PLMDNSCacheRecord& record) {
  if (cacheInDatabase_) {
    if (database_) database_->updatePreferredIP(family, record);
    return;
  }
  pool(family)[record.domain] = record;
}

void PLMDNSRecordCache::removeExpiredRecord(PLMDNSFamily family, const std::string& domain) {
  if (cacheInDatabase_) {
    if (database_) database_->invalidateRecord(family, domain);
    return;
  }
  pool(family).erase(domain);
}

void PLMDNSRecordCache::purgeAllCachedRecords() {
  if (cacheInDatabase_) {
    if (!database_) return;
    database_->invalidateAllRecords(PLMDNSFamily::IPv4);
    database_->invalidateAllRecords(PLMDNSFamily::IPv6);
    return;
  }
  poolIPv4_ = {};
  poolIPv6_ = {};
}

void PLMDNSRecordCache::addFastestResult(PLMDNSFamily family, const std::string& address, const std::string& domain) {
  if (address.empty() || domain.empty()) return;
  auto record = findRecord(family, domain);
  // The first address that connects stays preferred until it fails or leaves the answer.
  if (!record || record->preferredIP || !record->containsAddress(address)) return;
  PLMLogDebug("[{}] Mark recent successfully connected IP {} for {}", tag_, address, domain);
  record->preferredIP = address;
  storePreferred(family, *record);
}

void PLMDNSRecordCache::discardFastestResult(PLMDNSFamily family, const std::string& address,
                                             const std::string& domain) {
  if (address.empty() || domain.empty()) return;
  auto record = findRecord(family, domain);
  if (!record || record->preferredIP != address) return;
  PLMLogDebug("[{}] Discard failed optimized IP {} for {}", tag_, address, domain);
  record->preferredIP.reset();
  storePreferred(family, *record);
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

std::vector<PLMDNSCacheRecord> PLMDNSRecordCache::memoryRecords(PLMDNSFamily family) const {
  std::vector<PLMDNSCacheRecord> out;
  if (cacheInDatabase_) return out;
  for (const auto& [domain, record] : pool(family)) out.push_back(record);
  return out;
}
