#include "entries/PLMEntryCache.h"

#include "entries/PLMEntryText.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"

namespace {

std::optional<std::string> fileInDirectory(const std::string& directory, const std::optional<std::string>& name) {
  if (!name || !PLMFiles::isSafeFileName(*name)) return std::nullopt;
  return PLMFiles::joinPath(directory, *name);
}

}  // namespace

std::optional<std::string> plm_entryMD5Name(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return PLMFileManager::MD5FromString(*text);
}

std::optional<std::string> plm_cachedScriptFile(const std::optional<std::string>& location) {
  return fileInDirectory(PLMFileManager::scriptCacheDirectoryURL(), plm_entryMD5Name(location));
}

std::optional<std::string> plm_cachedScriptOfLocation(const std::optional<std::string>& location) {
  return plm_cachedScriptWithMD5Name(plm_entryMD5Name(location));
}

std::optional<std::string> plm_cachedScriptWithMD5Name(const std::optional<std::string>& name) {
  auto file = fileInDirectory(PLMFileManager::scriptCacheDirectoryURL(), name);
  if (!file) return std::nullopt;
  auto text = PLMFiles::readText(*file);
  if (!text || !plm_isValidUTF8(*text)) return std::nullopt;
  return text;
}

std::optional<PLMData> plm_cachedDataOfLocation(const std::optional<std::string>& location) {
  return plm_cachedDataWithMD5Name(plm_entryMD5Name(location));
}

std::optional<PLMData> plm_cachedDataWithMD5Name(const std::optional<std::string>& name) {
  auto file = fileInDirectory(PLMFileManager::dataCacheDirectoryURL(), name);
  if (!file) return std::nullopt;
  return PLMFiles::readFile(*file);
}

std::optional<std::string> plm_URLSchemeOf(std::string_view text) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !isAlpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < text.size(); i++) {
    char c = text[i];
    if (c == ':') return std::string(text.substr(0, i));
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool plm_isFetchableLocation(std::string_view location) {
  // An empty text is no URL.
  if (location.empty()) return false;
  auto url = PLMURL::URLWithString(location);
  if (!url) return false;
  return !url->scheme() || url->hasScheme("http") || url->hasScheme("https");
}

bool plm_isFetchableScriptLocation(std::string_view location) {
  return plm_isFetchableLocation(plm_stringToHashTag(std::string(location)));
}
