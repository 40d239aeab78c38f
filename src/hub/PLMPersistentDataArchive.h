#pragma once
// The persistent-data export: the persistent store (persistent.db) packed into one file
// a user can keep or share, and put back.
//
// File "persistent-store-YYYY-MM-DD-hhmmss.dat" in the temporary folder, from the
// outside in: AES-256-CBC with a zero IV and PKCS#7 padding under the export key
// (PLMSystemInfo::sealData); an LZFSE stream (PLMLZFSE); a binary property list of one
// dictionary, file name -> file bytes, here "persistent.db" -> an online backup.
//
// The export key is the same text on every installation, so that a file exported on
// one restores on another: it protects nothing and is kept for the format's sake. It
// is read from the keychain store (item "PersistentDataExportKey") and falls back to
// the format's text.
//
// Contract: an instance stands for one store (the hub's: the process's persistent
// store). Export and restore block on files: call them off the main queue. A restore
// closes the store, replaces its folder and opens it again; one that succeeded emits
// `restored`.
#include <optional>
#include <string>

#include "platform/PLMSignal.h"

class PLMPersistentDatabaseManager;

class PLMPersistentDataArchive {
 public:
  static constexpr const char* kDefaultExportKey = "com.ambrelio.pellumo.persistent-data.exportkey";
  static constexpr const char* kKeychainItemExportKey = "PersistentDataExportKey";
  static std::string exportKey();

  // None: the process's store, opened when first used.
  explicit PLMPersistentDataArchive(PLMPersistentDatabaseManager* store = nullptr) : store_(store) {}
  PLMPersistentDatabaseManager& store() const;

  // The new file's path, or nullopt (nothing left behind; a closed store exports nothing).
  std::optional<std::string> exportData() const;
  // The store closed, its folder replaced by the file's entries, the store opened again.
  // On failure the old folder is in place and the file's name is appended to
  // `failedNames` when given.
  bool restore(const std::string& path, std::string* failedNames = nullptr);

  // A restore replaced the store's entries.
  PLMSignal<> restored;

  // The file work of the two, on a store the caller has closed (export: open).
  static std::optional<std::string> exportPersistentData(PLMPersistentDatabaseManager& store);
  static bool restorePersistentDataFromURL(const std::string& path, std::string* failedNames = nullptr);

 private:
  PLMPersistentDatabaseManager* store_;
};
