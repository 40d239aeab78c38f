#pragma once
// The resolver's memory of answers, per domain and family, and of the address that
// connected fastest for a domain. Records live in two in-memory tables and are answered
// from there; with a cache file every change is also written behind to it
// (PLMDNSCacheWriter), off the lookup's road. Domains are exact keys.
//
// A record expires when now - birth > max(TTL, 60): every answer lives at least a
// minute. Expired records are still returned, flagged, and the caller decides.
//
// Used on the resolver queue only.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/PLMDNSCacheDatabase.h"
#include "dns/PLMDNSCacheRecord.h"
#include "dns/PLMDNSCacheWriter.h"

class PLMDNSRecordCache {
 public:
  // Seconds since 2001-01-01 UTC.
  using Clock = std::function<double()>;

  // With a database every change is written to it at most `writeDelay` later; without
  // one (nullptr) the records live in memory alone when `cacheInDatabase` is false, and
  // nowhere when it is true (the file could not be made: every lookup then goes to the
  // network).
  PLMDNSRecordCache(std::unique_ptr<PLMDNSCacheDatabase> database, bool cacheInDatabase, bool ignoreFastestIPResult,
                    Clock now, std::chrono::milliseconds writeDelay = PLMDNSCacheWriter::kDefaultDelay);

  bool cacheInDatabase() const { return cacheInDatabase_; }
  // The owner's class name in log lines ("PLMDomainResolver" unless set).
  void setLogTag(std::string tag) { tag_ = std::move(tag); }
  // Whether a new answer that still holds the preferred address keeps it (the engine's
  // way, the default); without, every answer stored starts without one.
  void setKeepsPreferredOnRefresh(bool keeps) { keepsPreferredOnRefresh_ = keeps; }
  // The cache file's name (not the path), when there is one.
  std::optional<std::string> databaseCacheName() const;
  // Calls `done` once the file holds every change made so far (at once without a file),
  // on the writer's queue or the caller's thread.
  void flush(std::function<void()> done);

  // The record of a domain (an invalid row counts as none).
  std::optional<PLMDNSCacheRecord> findRecord(PLMDNSFamily family, const std::string& domain) const;
  bool isExpired(const PLMDNSCacheRecord& record) const;

  // Found: true, with the preferred address alone (unless ignored) or the record's
  // addresses, its answer server (outputs left alone where the record has none) and
  // whether it expired.
  bool getCachedAddresses(PLMDNSFamily family, const std::string& domain, std::optional<std::string>* addresses,
                          std::optional<std::string>* answerServer, bool* expired) const;
  // Stores an answer; a preferred address the new answer still holds is kept (unless
  // setKeepsPreferredOnRefresh(false)).
  void addRecord(PLMDNSFamily family, const std::string& domain, const std::string& addresses,
                 const std::string& answerServer, int64_t ttl, double takesTime);
  void removeExpiredRecord(PLMDNSFamily family, const std::string& domain);
  // Every record of both families goes (database rows are flagged invalid).
  void purgeAllCachedRecords();

  void addFastestResult(PLMDNSFamily family, const std::string& address, const std::string& domain);
  void discardFastestResult(PLMDNSFamily family, const std::string& address, const std::string& domain);
  // The preferred address of the IPv4 record, else of the IPv6 one; `expired` is only
  // ever set to true.
  std::optional<std::string> getFastestResultForDomain(const std::string& domain, bool* expired) const;

  // The records of a family when there is no file (none in database mode), in no order.
  std::vector<PLMDNSCacheRecord> memoryRecords(PLMDNSFamily family) const;

 private:
  // Whether records are kept at all.
  bool keepsRecords() const { return !cacheInDatabase_ || writer_; }
  // The record must be in memory.
  void setPreferred(PLMDNSFamily family, const std::string& domain, std::optional<std::string> address);
  std::map<std::string, PLMDNSCacheRecord>& pool(PLMDNSFamily family) {
    return family == PLMDNSFamily::IPv4 ? poolIPv4_ : poolIPv6_;
  }
  const std::map<std::string, PLMDNSCacheRecord>& pool(PLMDNSFamily family) const {
    return family == PLMDNSFamily::IPv4 ? poolIPv4_ : poolIPv6_;
  }

  std::unique_ptr<PLMDNSCacheWriter> writer_;
  bool cacheInDatabase_;
  bool ignoreFastestIPResult_;
  Clock now_;
  std::string tag_ = "PLMDomainResolver";
  bool keepsPreferredOnRefresh_ = true;
  std::map<std::string, PLMDNSCacheRecord> poolIPv4_, poolIPv6_;
};
