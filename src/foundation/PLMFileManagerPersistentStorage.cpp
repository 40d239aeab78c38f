// The file store of persistent script storage: one file per key in the app group, so
// the application, the tunnel and the intents program see the same values.
#include "foundation/PLMFileManager.h"
#include "foundation/PLMStoreSupport.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"

namespace {

constexpr const char* kNameAttribute = "com.ambrelio.pellumo.persistent-name";

std::optional<std::string> fileForKey(const std::string& key) {
  auto hash = PLMFileManager::MD5FromString(key);
  if (!hash) return std::nullopt;
  return PLMFileManager::persistentStorageFileURLForMD5Key(*hash);
}

}  // namespace

bool PLMFileManager::isPersistentStorageName(const std::string& name) {
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> PLMFileManager::persistentStorageValueForKey(const std::string& key) {
  auto path = fileForKey(key);
  if (!path || !PLMFiles::isRegularFile(*path)) return std::nullopt;
  auto text = PLMFiles::readText(*path);
  if (!text || text->size() > kPersistentStorageMaximumLength || !plm_isValidUTF8(*text)) return std::nullopt;
  return text;
}

bool PLMFileManager::persistentStorageSetValue(const std::optional<std::string>& value, const std::string& key) {
  if (!value || value->size() > kPersistentStorageMaximumLength || !plm_isValidUTF8(*value)) return false;
  auto path = fileForKey(key);
  if (!path) return false;
  // The rename makes a new file; the key's name kept beside the old one moves along.
  auto name = PLMFiles::extendedAttribute(*path, kNameAttribute);
  if (!PLMFiles::writeFileAtomically(*path, std::string_view(*value), 0644)) return false;
  if (name) PLMFiles::setExtendedAttribute(*path, kNameAttribute, *name);
  return true;
}

bool PLMFileManager::persistentStorageRemoveValueForKey(const std::string& key) {
  auto path = fileForKey(key);
  return path && PLMFiles::exists(*path) && PLMFiles::removeItem(*path);
}

bool PLMFileManager::persistentStorageRemoveAllValues() {
  std::string dir = persistentStorageURL();
  auto names = PLMFiles::listDirectory(dir);
  if (!names) return false;
  for (auto& name : *names) {
    if (!name.empty() && name[0] != '.') PLMFiles::removeItem(dir + "/" + name);
  }
  return true;
}

bool PLMFileManager::setPersistentFileProperty(const std::string& name, const std::optional<std::string>& fileURL) {
  if (name.empty() || !fileURL) return false;
  return PLMFiles::setExtendedAttribute(*fileURL, kNameAttribute, plm_data(name));
}

std::optional<std::string> PLMFileManager::persistentFilePropertyForFileURL(const std::string& fileURL) {
  auto bytes = PLMFiles::extendedAttribute(fileURL, kNameAttribute);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string name = plm_string(*bytes);
  if (!plm_isValidUTF8(name)) return std::nullopt;
  return name;
}

std::optional<PLMData> PLMFileManager::persistentStorageArchiveDataForResource(const std::string& fileURL) {
  std::string name = PLMFiles::lastPathComponent(fileURL);
  if (name.find('.') != std::string::npos || name.find(' ') != std::string::npos) return std::nullopt;
  auto text = PLMFiles::readText(fileURL);
  if (!text || !plm_isValidUTF8(*text)) return std::nullopt;
  return plm_data(name + "\n" + *text);
}

bool PLMFileManager::persistentStorageUnarchiveData(const PLMData& data) {
  std::string text = plm_string(data);
  auto newline = text.find('\n');
  if (newline == std::string::npos) return false;
  std::string name = text.substr(0, newline), value = text.substr(newline + 1);
  // The name becomes a file name: only an MD5 name may touch the folder.
  auto path = persistentStorageFileURLForMD5Key(name);
  if (!path || !plm_isValidUTF8(value) || value.size() > kPersistentStorageMaximumLength) return false;
  if (PLMFiles::readText(*path) == value) return true;
  return PLMFiles::writeFileAtomically(*path, std::string_view(value), 0644);
}
