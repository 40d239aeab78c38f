#include "hub/PLMScriptFiles.h"

#include "hub/PLMTaskStore.h"
#include "platform/PLMFiles.h"

bool PLMScriptFiles::isRemote(const std::string& location) {
  return PLMTaskStore::isRemote(location);
}

std::optional<std::string> PLMScriptFiles::cached(const std::string& location) const {
  return PLMTaskStore::cachedScript(location);
}

std::optional<PLMScriptFiles::Local> PLMScriptFiles::openLocal(const std::string& location) {
  Local local{.path = PLMTaskStore::localScriptPath(location), .cacheName = PLMTaskStore::cacheName(location)};
  auto text = PLMFiles::readText(local.path);
  if (!text) return std::nullopt;
  // The editor saves into both; they start out the same.
  tasks_->updateScriptCache(*text, local.cacheName);
  return local;
}

bool PLMScriptFiles::updateCache(const std::string& text, const std::string& cacheName) {
  return tasks_->updateScriptCache(text, cacheName);
}

std::vector<std::string> PLMScriptFiles::localNames() const {
  return PLMTaskStore::localScriptNames();
}
