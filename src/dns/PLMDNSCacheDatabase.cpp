#include "dns/PLMDNSCacheDatabase.h"

#include "foundation/PLMSQLiteStatement.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"

namespace {

const char* table(PLMDNSFamily family) {
  return family == PLMDNSFamily::IPv4 ? kPLMDNSCacheTableIPv4 : kPLMDNSCacheTableIPv6;
}

std::string createTable(const char* name) {
  // The column order is the file format: the application reads rows by position.
  return std::string("CREATE TABLE IF NOT EXISTS ") + name +
         " (id INTEGER PRIMARY KEY AUTOINCREMENT, domain TEXT UNIQUE, invalidated_record INTEGER, ip_addresses TEXT, "
         "answer_server TEXT, birth_date REAL, ttl INTEGER, query_duration REAL, preferred_ip TEXT);";
}

}  // namespace

PLMDNSCacheDatabase::PLMDNSCacheDatabase(sqlite3* db, std::string name, std::string path)
    : db_(db), name_(std::move(name)), path_(std::move(path)) {}

PLMDNSCacheDatabase::~PLMDNSCacheDatabase() {
  statements_.clear();  // finalized before the connection closes
  PLMSQLite::close(db_);
}

PLMSQLiteStatement* PLMDNSCacheDatabase::statement(const std::string& sql) const {
  if (!db_) return nullptr;
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    PLMSQLiteStatement prepared(db_, sql);
    if (!prepared.ok()) return nullptr;
    it = statements_.emplace(sql, std::move(prepared)).first;
  }
  it->second.reset();
  return &it->second;
}

bool PLMDNSCacheDatabase::writeInTransaction(const std::function<void()>& work) {
  if (!PLMSQLite::exec(db_, "BEGIN;")) return false;
  work();
  if (PLMSQLite::exec(db_, "COMMIT;")) return true;
  PLMSQLite::exec(db_, "ROLLBACK;");
  return false;
}

void PLMDNSCacheDatabase::removeDNSCacheDatabase(const std::string& directory) {
  auto names = PLMFiles::listDirectory(directory);
  if (!names) return;
  for (const auto& name : *names) {
    if (name.empty() || name[0] == '.' || !name.ends_with("db")) continue;
    PLMFiles::removeItem(directory + "/" + name);
    std::string base = name;
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    for (const char* extension : {".db-journal", ".db-shm", ".db-wal"}) {
      const std::string companion = directory + "/" + base + extension;
      if (PLMFiles::exists(companion)) PLMFiles::removeItem(companion);
    }
  }
}

std::unique_ptr<PLMDNSCacheDatabase> PLMDNSCacheDatabase::createDNSCacheDatabase(const std::string& directory) {
  const std::string name = PLMSystemInfo::UUIDString() + ".db";
  const std::string path = directory + "/" + name;
  if (!PLMFiles::writeFile(path, "", 0, 0644)) return nullptr;
  sqlite3* db = PLMSQLite::open(path);
  if (!db) return nullptr;
  PLMSQLite::applyPragmas(db, {.cacheSize = 4000, .mmapSize = std::nullopt, .writeAheadLog = true});
  for (const std::string& statement :
       {createTable(kPLMDNSCacheTableIPv4), createTable(kPLMDNSCacheTableIPv6),
        std::string("CREATE INDEX search_index_ipv4 on ") + kPLMDNSCacheTableIPv4 + " (domain);",
        std::string("CREATE INDEX search_index_ipv6 on ") + kPLMDNSCacheTableIPv6 + " (domain);"}) {
    if (!PLMSQLite::exec(db, statement)) {
      PLMSQLite::close(db);
      return nullptr;
    }
  }
  return std::unique_ptr<PLMDNSCacheDatabase>(new PLMDNSCacheDatabase(db, name, path));
}

std::vector<PLMDNSCacheRecord> PLMDNSCacheDatabase::readValidRecords(const std::string& path, PLMDNSFamily family) {
  std::vector<PLMDNSCacheRecord> out;
  // Read-write without create: a wrong name must not leave an empty file behind, and
  // the engine's write-ahead log needs a connection that may touch its index.
  sqlite3* db = PLMSQLite::open(path, SQLITE_OPEN_READWRITE);
  if (!db) return out;
  {
    PLMSQLiteStatement statement(
        db, std::string("SELECT * FROM ") + table(family) + " WHERE (ip_addresses != '') AND (invalidated_record = 0)");
    while (statement.ok() && statement.step() == SQLITE_ROW) {
      PLMDNSCacheRecord record;
      record.domain = statement.text(1).value_or("");
      record.addresses = statement.text(3).value_or("");
      if (record.domain.empty() || record.addresses.empty()) continue;
      record.answerServer = statement.text(4).value_or("");
      record.birthDate = statement.real(5);
      record.ttl = statement.int64(6);
      record.queryDuration = statement.real(7);
      out.push_back(std::move(record));
    }
  }
  PLMSQLite::close(db);
  return out;
}

std::optional<PLMDNSCacheRecord> PLMDNSCacheDatabase::record(PLMDNSFamily family, const std::string& domain,
                                                             bool* invalidated, bool* hit) const {
  if (hit) *hit = false;
  if (domain.empty()) return std::nullopt;
  auto* statement = this->statement(std::string("SELECT * FROM ") + table(family) + " WHERE domain = ?");
  if (!statement) return std::nullopt;
  statement->bindText(1, domain);
  if (statement->step() != SQLITE_ROW) return std::nullopt;
  if (hit) *hit = true;
  if (invalidated) *invalidated = statement->int64(2) == 1;
  PLMDNSCacheRecord out;
  out.domain = domain;
  out.addresses = statement->text(3).value_or("");
  out.answerServer = statement->text(4).value_or("");
  out.birthDate = statement->real(5);
  out.ttl = statement->int64(6);
  out.queryDuration = statement->real(7);
  if (auto preferred = statement->text(8); preferred && !preferred->empty()) out.preferredIP = std::move(preferred);
  // Not left open: a pending read would keep the write-ahead log from being checkpointed.
  statement->reset();
  return out;
}

bool PLMDNSCacheDatabase::addRecord(PLMDNSFamily family, const PLMDNSCacheRecord& record, bool newEntry) {
  const std::string name = table(family);
  auto* statement = this->statement(
      newEntry ? "INSERT INTO " + name +
                     "(domain, ip_addresses, answer_server, birth_date, ttl, query_duration, preferred_ip, "
                     "invalidated_record) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"
               : "UPDATE " + name +
                     " SET ip_addresses = ?, answer_server = ?, birth_date = ?, ttl = ?, query_duration = ?, "
                     "preferred_ip = ?, invalidated_record = ? WHERE domain = ?;");
  if (!statement) return false;
  int i = 1;
  if (newEntry) statement->bindText(i++, record.domain);
  statement->bindText(i++, record.addresses);
  statement->bindText(i++, record.answerServer);
  statement->bindDouble(i++, record.birthDate);
  statement->bindInt64(i++, record.ttl);
  statement->bindDouble(i++, record.queryDuration);
  statement->bindText(i++, record.preferredIP.value_or(""));
  statement->bindInt64(i++, 0);
  if (!newEntry) statement->bindText(i++, record.domain);
  return statement->step() == SQLITE_DONE;
}

bool PLMDNSCacheDatabase::updatePreferredIP(PLMDNSFamily family, const PLMDNSCacheRecord& record) {
  auto* statement = this->statement(std::string("UPDATE ") + table(family) + " SET preferred_ip = ? WHERE domain = ?;");
  if (!statement) return false;
  statement->bindText(1, record.preferredIP.value_or(""));
  statement->bindText(2, record.domain);
  return statement->step() == SQLITE_DONE;
}

bool PLMDNSCacheDatabase::invalidateRecord(PLMDNSFamily family, const std::string& domain) {
  if (domain.empty()) return false;
  auto* statement =
      this->statement(std::string("UPDATE ") + table(family) + " SET invalidated_record = 1 WHERE domain = ?;");
  if (!statement) return false;
  statement->bindText(1, domain);
  return statement->step() == SQLITE_DONE;
}

bool PLMDNSCacheDatabase::invalidateAllRecords(PLMDNSFamily family) {
  if (!db_) return false;
  return PLMSQLite::exec(db_, std::string("UPDATE ") + table(family) + " SET invalidated_record = 1;");
}
