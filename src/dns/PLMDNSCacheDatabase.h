#pragma once
// The DNS cache file the engine writes and the application reads: one SQLite file
// "<UUID>.db" per engine start in the group's Documents/dns_cache, two tables (A and
// AAAA answers) with a fixed column order the reader relies on, write-ahead logging so
// the application reads while the engine writes. Rows are never deleted: removal only
// flags them invalid, and the next write of the domain makes the row valid again.
//
// Used from the resolver queue only (one connection, no lock). Domain texts always go
// in as bound parameters.
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/PLMDNSCacheRecord.h"
#include "foundation/PLMSQLiteStatement.h"

inline constexpr const char* kPLMDNSCacheTableIPv4 = "domain_resolver_table_ipv4";
inline constexpr const char* kPLMDNSCacheTableIPv6 = "domain_resolver_table_ipv6";

class PLMDNSCacheDatabase {
 public:
  ~PLMDNSCacheDatabase();
  PLMDNSCacheDatabase(const PLMDNSCacheDatabase&) = delete;
  PLMDNSCacheDatabase& operator=(const PLMDNSCacheDatabase&) = delete;

  // Deletes every "*db" file of the directory with its -journal, -shm and -wal
  // companions; failures are ignored.
  static void removeDNSCacheDatabase(const std::string& directory);
  // The valid rows with a domain and addresses of one family of the cache file at
  // `path`, in the order SQLite gives them, for the application's cache screen. The
  // file is only read (a missing one is not created); any failure reads as no rows.
  static std::vector<PLMDNSCacheRecord> readValidRecords(const std::string& path, PLMDNSFamily family);
  // A new file with its tables and indexes; nullptr when any step fails.
  static std::unique_ptr<PLMDNSCacheDatabase> createDNSCacheDatabase(const std::string& directory);

  // The file name (not the path), as the statistics reply hands it to the application.
  const std::string& databaseCacheName() const { return name_; }
  const std::string& path() const { return path_; }

  // The domain's row. `hit` tells whether a row exists; `invalidated` (written only
  // when there is one) whether it is flagged.
  std::optional<PLMDNSCacheRecord> record(PLMDNSFamily family, const std::string& domain, bool* invalidated,
                                          bool* hit) const;
  // Inserts (newEntry) or updates the domain's row, always leaving it valid.
  bool addRecord(PLMDNSFamily family, const PLMDNSCacheRecord& record, bool newEntry);
  // Writes only the preferred address (the empty text when the record has none).
  bool updatePreferredIP(PLMDNSFamily family, const PLMDNSCacheRecord& record);
  bool invalidateRecord(PLMDNSFamily family, const std::string& domain);
  bool invalidateAllRecords(PLMDNSFamily family);
  // Runs `work` (row operations) as one transaction: one commit for many rows. False
  // when it could not be begun or committed (it is rolled back then).
  bool writeInTransaction(const std::function<void()>& work);

 private:
  PLMDNSCacheDatabase(sqlite3* db, std::string name, std::string path);
  // The statement of this text, prepared once and reset for new bindings; nullptr when
  // it cannot be prepared.
  PLMSQLiteStatement* statement(const std::string& sql) const;

  sqlite3* db_ = nullptr;
  mutable std::map<std::string, PLMSQLiteStatement, std::less<>> statements_;
  std::string name_;
  std::string path_;
};
