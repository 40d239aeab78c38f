#include "foundation/PLMPersistentDatabaseManager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSQLiteStatement.h"
#include "foundation/PLMStoreSupport.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS persistent_store (hash_md5 TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL DEFAULT '', "
    "data_sha256 TEXT, data BLOB);";
constexpr const char* kCreateNameIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_persistent_store_name ON persistent_store(name) WHERE name != '';";

std::string keyFor(const std::string& hashKey, const std::string& name) {
  std::string md5 = name.empty() ? std::string() : PLMSystemInfo::md5HexLowercaseForString(name);
  return md5.empty() ? hashKey : md5;
}

std::string sha256Hex(const std::vector<PLMPooledData>& blocks) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (auto& b : blocks) {
    if (b && !b->empty()) EVP_DigestUpdate(ctx, b->bytes(), b->length());
  }
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return plm_hexEncode(std::span<const uint8_t>(digest, length));
}

// Copies `source` to `target` only when `target` does not exist, in one step: the copy
// is made beside the target and hard-linked into place, which fails if another
// process installed a database meanwhile.
bool installExclusively(const std::string& source, const std::string& target, PLMError* error) {
  auto bytes = PLMFiles::readFile(source, error);
  if (!bytes) return false;
  std::string dir = PLMFiles::deletingLastPathComponent(target);
  std::string tmpl = dir + "/.persistent.db.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, "Cannot write " + target);
    return false;
  }
  ::close(fd);
  bool ok = PLMFiles::writeFile(name.data(), bytes->data(), bytes->size(), 0644, error);
  if (ok && ::link(name.data(), target.c_str()) != 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno,
                 std::string("Cannot install ") + target + ": " + std::strerror(errno));
    ok = false;
  }
  ::unlink(name.data());
  return ok;
}

}  // namespace

struct PLMPersistentDatabaseManager::Impl {
  mutable std::mutex mutex;
  sqlite3* database = nullptr;
};

PLMPersistentDatabaseManager& PLMPersistentDatabaseManager::sharedManager() {
  static PLMPersistentDatabaseManager* manager = new PLMPersistentDatabaseManager();
  return *manager;
}

PLMPersistentDatabaseManager::PLMPersistentDatabaseManager() : impl_(std::make_unique<Impl>()) {
  attemptOpenDatabase();
}

PLMPersistentDatabaseManager::~PLMPersistentDatabaseManager() {
  closeDatabase();
}

void PLMPersistentDatabaseManager::attemptOpenDatabase() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  sqlite3*& db = impl_->database;
  PLMSQLite::close(db);
  std::string path = PLMFileManager::persistentDatabaseURL();
  if (!PLMFiles::isRegularFile(path)) return;
  db = PLMSQLite::open(path);
  if (!db) return;
  bool tunnel = PLMSystemInfo::isPacketTunnelExtensionApp();
  if (tunnel) PLMSQLite::applyPragmas(db, {.cacheSize = 4096, .mmapSize = 268435456});
  sqlite3_busy_timeout(db, 1000);
  if (!tunnel) return;
  // Databases from before the digest column get it added.
  auto hasDigest = [&] {
    PLMSQLiteStatement info(db, std::string("PRAGMA table_info(") + kTable + ");");
    while (info.ok() && info.step() == SQLITE_ROW) {
      if (info.text(1) == std::optional<std::string>("data_sha256")) return true;
    }
    return false;
  };
  if (!hasDigest() && !PLMSQLite::exec(db, std::string("ALTER TABLE ") + kTable + " ADD COLUMN data_sha256 TEXT;") &&
      !hasDigest()) {
    PLMSQLite::close(db);
  }
}

void PLMPersistentDatabaseManager::closeDatabase() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  PLMSQLite::close(impl_->database);
}

bool PLMPersistentDatabaseManager::databaseAvailable() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->database != nullptr;
}

bool PLMPersistentDatabaseManager::setData(const std::vector<PLMPooledData>& blocks, const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  sqlite3* db = impl_->database;
  if (!db || name.empty()) return false;
  std::string key = PLMSystemInfo::md5HexLowercaseForString(name);
  if (key.empty()) return false;
  int64_t total = 0;
  for (auto& b : blocks) total += b ? static_cast<int64_t>(b->length()) : 0;
  std::string digest = sha256Hex(blocks);

  if (!PLMSQLite::exec(db, "BEGIN IMMEDIATE TRANSACTION")) return false;
  auto rollback = [&] {
    PLMSQLite::exec(db, "ROLLBACK TRANSACTION");
    return false;
  };
  auto commit = [&] { return PLMSQLite::exec(db, "COMMIT TRANSACTION") || rollback(); };

  int64_t rowid = 0;
  {
    PLMSQLiteStatement select(db, std::string("SELECT rowid, data_sha256 FROM ") + kTable + " WHERE hash_md5 = ?;");
    if (!select.ok()) return rollback();
    select.bindText(1, key);
    int rc = select.step();
    if (rc == SQLITE_DONE) {
      PLMSQLiteStatement insert(
          db, std::string("INSERT INTO ") + kTable + "(hash_md5, name, data_sha256, data) VALUES(?, ?, ?, ?);");
      if (!insert.ok()) return rollback();
      insert.bindText(1, key);
      insert.bindText(2, name);
      insert.bindText(3, digest);
      insert.bindZeroBlob(4, total);
      if (!insert.run()) return rollback();
      rowid = sqlite3_last_insert_rowid(db);
    } else if (rc == SQLITE_ROW) {
      rowid = select.int64(0);
      if (select.text(1) == std::optional<std::string>(digest)) return commit();
      PLMSQLiteStatement update(
          db, std::string("UPDATE ") + kTable + " SET name = ?, data_sha256 = ?, data = ? WHERE rowid = ?;");
      if (!update.ok()) return rollback();
      update.bindText(1, name);
      update.bindText(2, digest);
      update.bindZeroBlob(3, total);
      update.bindInt64(4, rowid);
      if (!update.run()) return rollback();
    } else {
      return rollback();
    }
  }
  if (total > 0) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", kTable, "data", rowid, 1, &blob) != SQLITE_OK) {
      sqlite3_blob_close(blob);
      return rollback();
    }
    int offset = 0;
    for (auto& b : blocks) {
      if (!b || b->empty()) continue;
      if (sqlite3_blob_write(blob, b->bytes(), static_cast<int>(b->length()), offset) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return rollback();
      }
      offset += static_cast<int>(b->length());
    }
    sqlite3_blob_close(blob);
  }
  return commit();
}

std::optional<std::vector<PLMPooledData>> PLMPersistentDatabaseManager::dataForHashKey(const std::string& hashKey,
                                                                                       const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  sqlite3* db = impl_->database;
  if (!db) return std::nullopt;
  std::string key = keyFor(hashKey, name);
  if (key.empty()) return std::nullopt;
  PLMSQLiteStatement select(db, std::string("SELECT rowid FROM ") + kTable + " WHERE hash_md5 = ?;");
  if (!select.ok()) return std::nullopt;
  select.bindText(1, key);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  int64_t rowid = select.int64(0);
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", kTable, "data", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return std::nullopt;
  }
  std::vector<PLMPooledData> blocks;
  int size = sqlite3_blob_bytes(blob);
  for (int offset = 0; offset < size;) {
    int n = std::min<int>(static_cast<int>(kReadBlockSize), size - offset);
    // Read straight into a pool block; the block goes back to the pool with its data.
    auto block = PLMManagedData::managedMutableDataWithFixedCapacity(static_cast<size_t>(n));
    if (!block.setLength(static_cast<size_t>(n)) ||
        sqlite3_blob_read(blob, block.mutableBytes(), n, offset) != SQLITE_OK) {
      sqlite3_blob_close(blob);
      return std::nullopt;
    }
    blocks.push_back(std::make_shared<const PLMManagedData>(std::move(block)));
    offset += n;
  }
  sqlite3_blob_close(blob);
  return blocks;
}

bool PLMPersistentDatabaseManager::updateName(const std::string& name, const std::string& hashKey) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->database || name.empty()) return false;
  PLMSQLiteStatement s(impl_->database,
                       std::string("UPDATE ") + kTable + " SET name = ? WHERE hash_md5 = ? AND name = '';");
  if (!s.ok()) return false;
  s.bindText(1, name);
  s.bindText(2, keyFor(hashKey, name));
  return s.run();
}

bool PLMPersistentDatabaseManager::removeDataForHashKey(const std::string& hashKey, const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->database) return false;
  std::string key = keyFor(hashKey, name);
  if (key.empty()) return false;
  PLMSQLiteStatement s(impl_->database, std::string("DELETE FROM ") + kTable + " WHERE hash_md5 = ?;");
  if (!s.ok()) return false;
  s.bindText(1, key);
  return s.run();
}

bool PLMPersistentDatabaseManager::removeAllData() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->database && PLMSQLite::exec(impl_->database, std::string("DELETE FROM ") + kTable + ";");
}

int64_t PLMPersistentDatabaseManager::numberOfEntries() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->database) return -1;
  PLMSQLiteStatement s(impl_->database, std::string("SELECT COUNT(*) FROM ") + kTable + ";");
  if (!s.ok() || s.step() != SQLITE_ROW) return -1;
  return s.int64(0);
}

std::optional<std::vector<PLMPersistentStoreEntry>> PLMPersistentDatabaseManager::entriesWithOffset(int64_t offset,
                                                                                                    int64_t limit) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->database) return std::nullopt;
  std::vector<PLMPersistentStoreEntry> out;
  if (limit == 0) return out;
  PLMSQLiteStatement s(impl_->database, std::string("SELECT hash_md5, name, data FROM ") + kTable +
                                            " ORDER BY rowid ASC LIMIT ? OFFSET ?;");
  if (!s.ok()) return std::nullopt;
  s.bindInt64(1, limit);
  s.bindInt64(2, offset);
  while (s.step() == SQLITE_ROW) {
    out.emplace_back(s.text(0).value_or(""), s.text(1).value_or(""), s.blob(2).value_or(PLMData()));
  }
  return out;
}

bool PLMPersistentDatabaseManager::backupToFileURL(const std::optional<std::string>& path) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!path || !impl_->database) return false;
  sqlite3* target = PLMSQLite::open(*path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!target) return false;
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", impl_->database, "main");
  bool done = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
  if (backup) done = sqlite3_backup_finish(backup) == SQLITE_OK && done;
  PLMSQLite::close(target);
  return done;
}

void PLMPersistentDatabaseManager::updatePersistentFromFileToDatabase() {
  std::string target = PLMFileManager::persistentDatabaseURL();
  if (PLMFiles::exists(target)) return;
  PLMDispatchQueue::global(PLMQos::Utility)->async([target] {
    std::string temporary = PLMProcessInfo::temporaryDirectory() + "/" + PLMSystemInfo::UUIDString() + ".db";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    sqlite3* db = nullptr;
    int rc = fd >= 0 ? sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) : SQLITE_CANTOPEN;
    if (fd >= 0) ::close(fd);
    PLMSQLiteStatement insert;
    auto giveUp = [&](const std::string& message) {
      insert = PLMSQLiteStatement();
      PLMSQLite::close(db);
      ::unlink(temporary.c_str());
      PLMLogDebug("[PLMPersistentDatabaseManager] {}", message);
    };
    if (rc != SQLITE_OK) return giveUp(fmt::format("persistent migration open db failed {}.", rc));
    PLMSQLite::exec(db, "PRAGMA page_size = 4096;");
    if (!PLMSQLite::exec(db, kCreateTable)) return giveUp("persistent migration create table failed.");
    if (!PLMSQLite::exec(db, kCreateNameIndex)) return giveUp("persistent migration create index failed.");
    insert = PLMSQLiteStatement(
        db, std::string("INSERT OR IGNORE INTO ") + kTable + "(hash_md5, name, data_sha256, data) VALUES(?, ?, ?, ?);");
    if (!insert.ok()) return giveUp(fmt::format("persistent migration prepare insert failed {}.", sqlite3_errcode(db)));
    if (!PLMSQLite::exec(db, "BEGIN TRANSACTION")) return giveUp("persistent migration begin transaction failed.");
    int64_t count = 0;
    bool failed = false;
    std::string dir = PLMFileManager::persistentStorageURL();
    for (auto& name : PLMFiles::listDirectory(dir).value_or(std::vector<std::string>{})) {
      if (!PLMFileManager::isPersistentStorageName(name)) continue;
      std::string path = dir + "/" + name;
      if (!PLMFiles::isRegularFile(path)) continue;
      auto bytes = PLMFiles::readFile(path);
      if (!bytes || !plm_isValidUTF8(plm_string(*bytes))) continue;
      insert.bindText(1, name);
      insert.bindText(2, "");
      insert.bindNull(3);
      insert.bindBlob(4, bytes->data(), bytes->size());
      bool ok = insert.run();
      insert.reset();
      if (!ok) {
        failed = true;
        break;
      }
      count++;
    }
    insert = PLMSQLiteStatement();
    bool ended = !failed && PLMSQLite::exec(db, "END TRANSACTION");
    if (failed) PLMSQLite::exec(db, "ROLLBACK TRANSACTION");
    PLMSQLite::close(db);
    if (!ended) return giveUp("persistent migration insert failed.");
    PLMLogDebug("[PLMPersistentDatabaseManager] persistent migration prepared {} items.", count);
    plm_async_main([temporary, target] {
      PLMError error;
      if (!PLMFiles::exists(target)) {
        if (!installExclusively(temporary, target, &error)) {
          PLMLogDebug("[PLMPersistentDatabaseManager] persistent migration copy db error {}.", error.message);
        } else {
          PLMNotificationCenter::defaultCenter().post(PLMPersistentDatabaseManagerNotificationMigrationDidSucceed);
        }
      }
      ::unlink(temporary.c_str());
    });
  });
}
