#include "hub/PLMPersistentDataArchive.h"

#include <cstdio>
#include <ctime>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMLZFSE.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"

namespace {

std::string temporaryPath(const std::string& name) {
  return PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), name);
}

}  // namespace

std::string PLMPersistentDataArchive::exportKey() {
  if (auto item = PLMSystemInfo::selectKeychainItem(kKeychainItemExportKey, kPLMKeychainService);
      item && !item->empty())
    return plm_string(*item);
  return kDefaultExportKey;
}

PLMPersistentDatabaseManager& PLMPersistentDataArchive::store() const {
  return store_ ? *store_ : PLMPersistentDatabaseManager::sharedManager();
}

std::optional<std::string> PLMPersistentDataArchive::exportData() const {
  return exportPersistentData(store());
}

bool PLMPersistentDataArchive::restore(const std::string& path, std::string* failedNames) {
  auto& store = this->store();
  store.closeDatabase();
  const bool ok = restorePersistentDataFromURL(path, failedNames);
  store.attemptOpenDatabase();
  if (ok) restored.emit();
  return ok;
}

std::optional<std::string> PLMPersistentDataArchive::exportPersistentData(PLMPersistentDatabaseManager& store) {
  if (!store.databaseAvailable()) return std::nullopt;
  const std::string backup = temporaryPath(PLMSystemInfo::UUIDString());
  if (!store.backupToFileURL(backup)) {
    PLMFiles::removeItem(backup);
    return std::nullopt;
  }
  auto bytes = PLMFiles::readFile(backup);
  PLMFiles::removeItem(backup);
  const std::string name = PLMFiles::lastPathComponent(PLMFileManager::persistentDatabaseURL());
  if (!bytes || name.empty()) return std::nullopt;
  const PLMData list = PLMPropertyList::binaryData(PLMValue(PLMDictionary{{name, *bytes}}));
  if (list.empty()) return std::nullopt;
  auto sealed = PLMSystemInfo::sealData(PLMLZFSE::encode(list), exportKey());
  if (!sealed) return std::nullopt;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char file[64];
  std::snprintf(file, sizeof file, "persistent-store-%04d-%02d-%02d-%02d%02d%02d.dat", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string path = temporaryPath(file);
  if (!PLMFiles::writeFile(path, sealed->data(), sealed->size())) return std::nullopt;
  return path;
}

bool PLMPersistentDataArchive::restorePersistentDataFromURL(const std::string& path, std::string* failedNames) {
  auto failed = [&](const std::string& why) {
    PLMLogError("[PLMDashboardManager] Restore of {} failed: {}", PLMFiles::lastPathComponent(path), why);
    if (failedNames) failedNames->append(PLMFiles::lastPathComponent(path));
    return false;
  };
  if (!PLMFiles::exists(path)) return failed("no such file");
  auto sealed = PLMFiles::readFile(path);
  auto compressed = sealed ? PLMSystemInfo::unsealData(*sealed, exportKey()) : std::nullopt;
  if (!compressed) return failed("it does not unseal");
  PLMError error;
  auto list = PLMLZFSE::decode(*compressed, &error);
  if (!list) return failed(error.message);
  auto root = PLMPropertyList::fromData(*list);
  if (!root || !root->dictionary() || root->dictionary()->empty()) return failed("no entries");

  const std::string staging = temporaryPath(PLMSystemInfo::UUIDString());
  if (!PLMFiles::createDirectories(staging, 0700)) return failed("no staging folder");
  for (const auto& [name, value] : *root->dictionary()) {
    // Entry names come from the file: only single file names stay inside the folder.
    if (!PLMFiles::isSafeFileName(name) || !value.data() ||
        !PLMFiles::writeFileAtomically(PLMFiles::joinPath(staging, name), *value.data(), 0600)) {
      PLMFiles::removeItem(staging);
      return failed("a bad entry: " + name);
    }
  }
  const std::string target = PLMFiles::deletingLastPathComponent(PLMFileManager::persistentDatabaseURL());
  const std::string aside = temporaryPath(PLMSystemInfo::UUIDString());
  const bool hadTarget = PLMFiles::exists(target);
  if (hadTarget && std::rename(target.c_str(), aside.c_str()) != 0) {
    PLMFiles::removeItem(staging);
    return failed("the store's folder cannot be moved aside");
  }
  if (std::rename(staging.c_str(), target.c_str()) != 0) {
    if (hadTarget) std::rename(aside.c_str(), target.c_str());
    PLMFiles::removeItem(staging);
    return failed("the new folder cannot be moved in");
  }
  if (hadTarget) PLMFiles::removeItem(aside);
  return true;
}
