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
#include <optional>
#include <string>

class PLMPersistentDatabaseManager;

class PLMPersistentDataArchive {
 public:
  static constexpr const char* kDefaultExportKey = "com.ambrelio.pellumo.persistent-data.exportkey";
  static constexpr const char* kKeychainItemExportKey = "PersistentDataExportKey";
  static std::string exportKey();

  // exportPersistentData: the new file's path, or nullopt (nothing left behind).
  static std::optional<std::string> exportPersistentData(PLMPersistentDatabaseManager& store);
  // restorePersistentDataFromURL: replaces the folder of the persistent store with the
  // file's entries; on failure the old folder is in place and the file's name is
  // appended to `failedNames` when given. The caller closes the store before and opens
  // it again after.
  static bool restorePersistentDataFromURL(const std::string& path, std::string* failedNames = nullptr);
};
