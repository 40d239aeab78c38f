#pragma once
// The database store of persistent script storage: persistent.db in the app group,
// one row per key (the MD5 of its name), values written and read block by block
// through incremental blob I/O. Every process opens the same file; SQLite's locking
// and a 1-second busy time-out keep them consistent. Calls may come from any thread;
// the connection is used by one at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMManagedData.h"
#include "platform/PLMValue.h"

struct sqlite3;

// Posted on the main queue when the migration made persistent.db.
inline constexpr const char* PLMPersistentDatabaseManagerNotificationMigrationDidSucceed =
    "PLMPersistentDatabaseManagerNotificationMigrationDidSucceed";

class PLMPersistentStoreEntry {
 public:
  PLMPersistentStoreEntry(std::string hashMD5, std::string name, PLMData data)
      : hashMD5_(std::move(hashMD5)), name_(std::move(name)), data_(std::move(data)) {}
  const std::string& hashMD5() const { return hashMD5_; }
  const std::string& name() const { return name_; }
  const PLMData& data() const { return data_; }

 private:
  std::string hashMD5_, name_;
  PLMData data_;
};

class PLMPersistentDatabaseManager {
 public:
  static constexpr const char* kTable = "persistent_store";
  static constexpr size_t kReadBlockSize = 32768;

  // The process's one manager; made (and opened) on first use.
  static PLMPersistentDatabaseManager& sharedManager();
  // Another manager on the same file (tests act as several processes).
  PLMPersistentDatabaseManager();
  ~PLMPersistentDatabaseManager();
  PLMPersistentDatabaseManager(const PLMPersistentDatabaseManager&) = delete;
  PLMPersistentDatabaseManager& operator=(const PLMPersistentDatabaseManager&) = delete;

  // Closes, then opens persistent.db when it exists (never creates it).
  void attemptOpenDatabase();
  void closeDatabase();
  bool databaseAvailable() const;

  // Stores the concatenation of the blocks (as plm_splitToBlocks cuts a value; a null
  // block counts as empty) under the name; an unchanged value (same SHA-256) writes
  // nothing. Any failure rolls back and keeps the previous value.
  bool setData(const std::vector<PLMPooledData>& blocks, const std::string& name);
  // The value in blocks of at most 32,768 bytes (none for an empty value), each in a
  // block of the memory pools; nullopt when absent or closed. The key is the MD5 of
  // `name` when given, else `hashKey`.
  std::optional<std::vector<PLMPooledData>> dataForHashKey(const std::string& hashKey, const std::string& name);
  // Names an entry that has no name yet.
  bool updateName(const std::string& name, const std::string& hashKey);
  bool removeDataForHashKey(const std::string& hashKey, const std::string& name);
  bool removeAllData();
  // -1 when closed or the count fails.
  int64_t numberOfEntries();
  std::optional<std::vector<PLMPersistentStoreEntry>> entriesWithOffset(int64_t offset, int64_t limit);
  // A complete copy of the database at `path` (online backup).
  bool backupToFileURL(const std::optional<std::string>& path);

  // Application start: when persistent.db is missing, builds it from the file store in
  // the background and installs it from the main queue.
  static void updatePersistentFromFileToDatabase();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
