#include "platform/PLMKeychain.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/PLMPlistFileStore.h"
#include "platform/PLMProcessInfo.h"

namespace {
std::string itemKey(const std::string& identifier, const std::string& service) {
  return service + "\x1f" + identifier;
}

PLMPlistFileStore& store() {
  static std::mutex m;
  static auto* stores = new std::map<std::string, std::unique_ptr<PLMPlistFileStore>>();
  std::lock_guard<std::mutex> l(m);
  auto path = PLMKeychain::storePath();
  auto& slot = (*stores)[path];
  if (!slot) slot = std::make_unique<PLMPlistFileStore>(path, 0600);
  return *slot;
}
}  // namespace

std::string PLMKeychain::storePath() {
  return PLMProcessInfo::groupContainerDirectory() + "/Library/Keychain/keychain.plist";
}

std::optional<PLMData> PLMKeychain::select(const std::string& identifier, const std::string& service) {
  auto v = store().valueForKey(itemKey(identifier, service));
  if (auto* d = v.data()) return *d;
  return std::nullopt;
}

bool PLMKeychain::insert(const PLMData& value, const std::string& identifier, const std::string& service) {
  return store().update([&](PLMDictionary& d) { d[itemKey(identifier, service)] = PLMValue(value); });
}

bool PLMKeychain::update(const PLMData& value, const std::string& identifier, const std::string& service) {
  bool found = false;
  bool ok = store().update([&](PLMDictionary& d) {
    auto it = d.find(itemKey(identifier, service));
    if (it == d.end()) return;
    found = true;
    it->second = PLMValue(value);
  });
  return ok && found;
}

bool PLMKeychain::remove(const std::string& identifier, const std::string& service) {
  bool found = false;
  bool ok = store().update([&](PLMDictionary& d) { found = d.erase(itemKey(identifier, service)) > 0; });
  return ok && found;
}
