#include "foundation/PLMTunnelAddressPool.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSQLiteStatement.h"
#include "foundation/PLMStoreSupport.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

namespace {

constexpr const char* kTable = "tunnel_address_pool_table";
constexpr int64_t kBlockSize = 254 * 254;  // addresses per /16
// Pairs remembered for lookups from any thread; past this many the memory starts over.
constexpr size_t kMaximumKnownPairs = 16384;

std::mutex gProviderMutex;
PLMTunnelAddressPool::ExcludedDomainsProvider gProvider;

std::vector<std::string> excludedDomains() {
  std::lock_guard<std::mutex> lock(gProviderMutex);
  return gProvider ? gProvider() : std::vector<std::string>{};
}

}  // namespace

// ---- The pool ----

struct PLMTunnelAddressPool::Impl {
  PLMDispatchQueuePtr queue;
  sqlite3* database = nullptr;
  std::string databasePath;
  bool databaseEnabled = false;
  int64_t pairs = 0;
  std::vector<std::string> exclusionList;
  std::map<std::string, std::string> addressToDomainMap, domainToAddressMap;
  PLMSQLiteStatement selectByDomain, selectByAddress, insert;
  // The pairs handed out or looked up so far, read from any thread without the pool
  // queue: a new flow's loop asks for its domain and must not wait behind the queue's
  // database work. A pair never changes once made, so the memory needs no
  // invalidation.
  mutable std::shared_mutex knownLock;
  std::unordered_map<std::string, std::string> knownDomains, knownAddresses;

  void remember(const std::string& address, const std::string& domain) {
    std::unique_lock lock(knownLock);
    if (knownDomains.size() >= kMaximumKnownPairs) {
      knownDomains.clear();
      knownAddresses.clear();
    }
    knownDomains.emplace(address, domain);
    knownAddresses.emplace(domain, address);
  }
  std::optional<std::string> knownDomain(const std::string& address) const {
    std::shared_lock lock(knownLock);
    auto it = knownDomains.find(address);
    return it == knownDomains.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> knownAddress(const std::string& domain) const {
    std::shared_lock lock(knownLock);
    auto it = knownAddresses.find(domain);
    return it == knownAddresses.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  void closeDatabase() {
    selectByDomain = PLMSQLiteStatement();
    selectByAddress = PLMSQLiteStatement();
    insert = PLMSQLiteStatement();
    PLMSQLite::close(database);
    databasePath.clear();
  }

  int64_t countPairs() {
    PLMSQLiteStatement count(database, std::string("SELECT COUNT(*) FROM ") + kTable);
    if (!count.ok()) return -1;
    return count.step() == SQLITE_ROW ? count.int64(0) : 0;
  }

  void prepareStatements() {
    selectByDomain = PLMSQLiteStatement(database, std::string("SELECT * FROM ") + kTable + " WHERE domain = ?");
    selectByAddress = PLMSQLiteStatement(database, std::string("SELECT * FROM ") + kTable + " WHERE ip_address = ?");
    insert = PLMSQLiteStatement(database, std::string("INSERT INTO ") + kTable + " (domain, ip_address) VALUES(?, ?)");
  }

  bool openDatabase(const std::string& path) {
    database = PLMSQLite::open(path);
    if (!database) return false;
    PLMSQLite::applyPragmas(database, {.cacheSize = 4000, .mmapSize = 268435456});
    return true;
  }

  int64_t loadFromLatestTunnelAddressPoolDatabase() {
    auto candidates = plm_entriesByCreationDate(PLMFileManager::tunnelAddressPoolDatabaseURL(), "db");
    if (!candidates || candidates->empty()) return -1;
    closeDatabase();
    std::string path = candidates->back().path;
    if (!openDatabase(path)) return -1;
    int64_t n = countPairs();
    if (n < 0) {
      closeDatabase();
      return -1;
    }
    databasePath = path;
    prepareStatements();
    return n;
  }

  void removeOutdatedTunnelAddressPoolDatabase() {
    std::string dir = PLMFileManager::tunnelAddressPoolDatabaseURL();
    for (auto& name : PLMFiles::listDirectory(dir).value_or(std::vector<std::string>{})) {
      if (name.ends_with("db")) plm_removeDatabaseFiles(dir + "/" + name);
    }
  }

  int64_t createTunnelAddressPoolDatabase() {
    std::string path = PLMFileManager::tunnelAddressPoolDatabaseURL() + "/" + PLMSystemInfo::UUIDString() + ".db";
    if (!PLMFiles::writeFile(path, "", 0) || !openDatabase(path)) return -1;
    if (!PLMSQLite::exec(database, std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                                       "(id INTEGER PRIMARY KEY AUTOINCREMENT,domain TEXT UNIQUE,ip_address TEXT);") ||
        !PLMSQLite::exec(database, std::string("CREATE INDEX search_index on ") + kTable + " (domain, ip_address);")) {
      closeDatabase();
      return -1;
    }
    databasePath = path;
    prepareStatements();
    return 0;
  }

  std::optional<std::string> databaseTunnelIPForDomain(const std::string& domain) {
    std::optional<std::string> answer;
    selectByDomain.bindText(1, domain);
    if (selectByDomain.step() == SQLITE_ROW) answer = selectByDomain.text(2);
    selectByDomain.reset();
    if (answer) return answer;
    answer = PLMTunnelAddressPool::addressForIndex(pairs);
    if (!answer) {
      PLMLogError("[PLMTunnelAddressPool] The pool is full ({} placeholder IPs); no placeholder IP for {}.", pairs,
                  domain);
      return std::nullopt;
    }
    insert.bindText(1, domain);
    insert.bindText(2, *answer);
    bool inserted = insert.run();
    insert.reset();
    if (!inserted) {
      // Recount so a failed write cannot make two domains share an address later.
      if (int64_t n = countPairs(); n >= 0) pairs = n;
      PLMLogError("[PLMTunnelAddressPool] Get tunnel IP for domain {} failed.", domain);
      return std::nullopt;
    }
    pairs++;
    return answer;
  }

  std::optional<std::string> memoryTunnelIPForDomain(const std::string& domain) {
    if (auto it = domainToAddressMap.find(domain); it != domainToAddressMap.end()) return it->second;
    auto address = PLMTunnelAddressPool::addressForIndex(static_cast<int64_t>(domainToAddressMap.size()));
    if (!address) {
      PLMLogError("[PLMTunnelAddressPool] The pool is full ({} placeholder IPs); no placeholder IP for {}.",
                  domainToAddressMap.size(), domain);
      return std::nullopt;
    }
    domainToAddressMap[domain] = *address;
    addressToDomainMap[*address] = domain;
    return address;
  }

  std::optional<std::string> databaseDomainForTunnelIP(const std::string& address) {
    std::optional<std::string> answer;
    selectByAddress.bindText(1, address);
    if (selectByAddress.step() == SQLITE_ROW) answer = selectByAddress.text(1);
    selectByAddress.reset();
    return answer;
  }

  void loadExclusionList() {
    exclusionList = excludedDomains();
    PLMLogInfo("[PLMTunnelAddressPool] Loaded DNS exclusion list {}", exclusionList);
  }
};

void PLMTunnelAddressPool::setExcludedDomainsProvider(ExcludedDomainsProvider provider) {
  std::lock_guard<std::mutex> lock(gProviderMutex);
  gProvider = std::move(provider);
}

PLMTunnelAddressPool& PLMTunnelAddressPool::defaultPool() {
  static PLMTunnelAddressPool* pool = new PLMTunnelAddressPool();
  return *pool;
}

PLMTunnelAddressPool::PLMTunnelAddressPool() : impl_(std::make_unique<Impl>()) {
  impl_->queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.tunnel-address-pool.tunnel-address-pool-queue",
                                          PLMQos::UserInitiated);
  impl_->queue->sync([d = impl_.get()] {
    d->loadExclusionList();
    int64_t n = d->loadFromLatestTunnelAddressPoolDatabase();
    if (n >= 0) {
      PLMLogDebug("[PLMTunnelAddressPool] Loaded {} placeholder IPs from cache.", n);
      d->pairs = n;
      d->databaseEnabled = true;
      return;
    }
    d->removeOutdatedTunnelAddressPoolDatabase();
    bool created = d->createTunnelAddressPoolDatabase() == 0;
    PLMLogDebug("[PLMTunnelAddressPool] Loaded placeholder IP.");
    if (!created) PLMLogDebug("[PLMTunnelAddressPool] Using in-memory placeholder IP domain map");
    d->pairs = 0;
    d->databaseEnabled = created;
  });
}

PLMTunnelAddressPool::~PLMTunnelAddressPool() {
  impl_->queue->sync([d = impl_.get()] { d->closeDatabase(); });
}

std::optional<std::string> PLMTunnelAddressPool::addressForIndex(int64_t n) {
  if (n < 0 || n >= kMaximumPairs) return std::nullopt;
  int64_t block = n / kBlockSize, within = n % kBlockSize;
  return fmt::format("198.{}.{}.{}", 18 + block, within / 254 + 1, within % 254 + 1);
}

std::optional<std::string> PLMTunnelAddressPool::tunnelIPForDomain(const std::string& domain) {
  if (PLMIPHelper::isIPv4Address(domain)) return domain;
  if (auto known = impl_->knownAddress(domain)) return known;
  auto answer = impl_->queue->syncValue([&] {
    auto address =
        impl_->databaseEnabled ? impl_->databaseTunnelIPForDomain(domain) : impl_->memoryTunnelIPForDomain(domain);
    if (address) impl_->remember(*address, domain);
    return address;
  });
  if (!answer) PLMLogWarning("[PLMTunnelAddressPool] Not found mapping tunnel IP for domain {}", domain);
  return answer;
}

bool PLMTunnelAddressPool::isTunnelAddress(std::string_view address) {
  return address.starts_with("198.18.") || address.starts_with("198.19.");
}

std::optional<std::string> PLMTunnelAddressPool::domainForTunnelIP(const std::string& address) {
  if (!PLMIPHelper::isIPv4Address(address) || !isTunnelAddress(address)) return std::nullopt;
  if (auto known = impl_->knownDomain(address)) return known;
  auto answer = impl_->queue->syncValue([&]() -> std::optional<std::string> {
    std::optional<std::string> domain;
    if (impl_->databaseEnabled) {
      domain = impl_->databaseDomainForTunnelIP(address);
    } else if (auto it = impl_->addressToDomainMap.find(address); it != impl_->addressToDomainMap.end()) {
      domain = it->second;
    }
    if (domain) impl_->remember(address, *domain);
    return domain;
  });
  if (!answer) PLMLogWarning("[PLMTunnelAddressPool] Not found mapping domain for tunnel IP {}", address);
  return answer;
}

bool PLMTunnelAddressPool::isDomainBelongsExclusionList(const std::string& domain) {
  return impl_->queue->syncValue([&] {
    for (auto& pattern : impl_->exclusionList) {
      if (plm_likeWildcard(domain, pattern)) return true;
    }
    return false;
  });
}

bool PLMTunnelAddressPool::isDomainBelongsPollutedList(const std::string& domain) {
  static const std::vector<std::string>& kPollutedList = *new std::vector<std::string>();
  for (auto& pattern : kPollutedList) {
    if (plm_likeWildcard(domain, pattern)) return true;
  }
  return false;
}

void PLMTunnelAddressPool::reloadPoolWithCompletionHandler(std::function<void(bool)> handler) {
  impl_->queue->async([d = impl_.get(), handler = std::move(handler)] {
    d->loadExclusionList();
    if (handler) handler(true);
  });
}

void PLMTunnelAddressPool::dumpTunnelAddressPoolWithCompletionHandler(std::function<void(bool)> handler) {
  impl_->queue->async([handler = std::move(handler)] {
    if (handler) handler(true);
  });
}

std::vector<std::string> PLMTunnelAddressPool::DNSExclusionList() const {
  return impl_->queue->syncValue([&] { return impl_->exclusionList; });
}

bool PLMTunnelAddressPool::databaseEnabled() const {
  return impl_->queue->syncValue([&] { return impl_->databaseEnabled; });
}

const PLMDispatchQueuePtr& PLMTunnelAddressPool::tunnelAddressPoolQueue() const {
  return impl_->queue;
}

std::string PLMTunnelAddressPool::databasePath() const {
  return impl_->queue->syncValue([&] { return impl_->databasePath; });
}
