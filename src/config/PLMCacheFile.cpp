#include "config/PLMCacheFile.h"

#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"

namespace plm::config {

std::optional<std::string> cacheFilePath(const std::string& directory, const std::optional<std::string>& name,
                                         std::string_view suffix) {
  if (!name || name->empty() || directory.empty()) return std::nullopt;
  std::string fileName = *name + std::string(suffix);
  if (!PLMFiles::isSafeFileName(fileName)) return std::nullopt;
  return PLMFiles::joinPath(directory, fileName);
}

bool updateCacheFile(const std::string& path, std::string_view bytes, bool* written) {
  if (written) *written = false;
  if (auto current = PLMFiles::readFile(path);
      current && std::string_view(reinterpret_cast<const char*>(current->data()), current->size()) == bytes) {
    PLMFileManager::updateModifiedDate(PLMDate::now(), path);
    return true;
  }
  PLMError error;
  if (!PLMFiles::writeFileAtomically(path, bytes, 0644, &error)) {
    PLMLogWarning("[PLMConfigurationManager] Cannot write the cache {}: {}", PLMFiles::lastPathComponent(path),
                  error.message);
    return false;
  }
  if (written) *written = true;
  return true;
}

}  // namespace plm::config
