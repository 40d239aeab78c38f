#include "hub/PLMHostnameStore.h"

#include <cctype>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "platform/PLMASCIICase.h"

namespace {

void appendResourceHostnames(PLMConfigurationManager& manager, std::vector<PLMHostRecord>& out, bool inserted) {
  auto resources = manager.entries().remoteRewrites();
  if (!resources) return;
  for (const auto& resource : *resources) {
    if (!resource->enabled() || resource->isInsertedResource() != inserted) continue;
    auto names = manager.caches().remoteCachedMitMHostNamesWithHashString(resource->resourceHash());
    if (!names) continue;
    for (const auto& name : *names)
      out.push_back({.hostname = name,
                     .resourceURL = resource->URLString().value_or(""),
                     .resourceTag = resource->tag().value_or("")});
  }
}

}  // namespace

PLMHostnameStore::PLMHostnameStore(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}

std::vector<PLMHostRecord> PLMHostnameStore::hosts() const {
  auto& manager = configuration_.manager();
  std::vector<PLMHostRecord> out;
  appendResourceHostnames(manager, out, true);
  for (const auto& name : manager.editor().localHostnames()) out.push_back({.hostname = name});
  appendResourceHostnames(manager, out, false);
  return out;
}

std::vector<PLMHostRecord> PLMHostnameStore::search(const std::vector<PLMHostRecord>& hosts, const std::string& text) {
  if (text.empty()) return hosts;
  const std::string needle = plm_asciiLowercased(text);
  std::vector<PLMHostRecord> out;
  for (const auto& host : hosts)
    if (plm_asciiLowercased(host.hostname).find(needle) != std::string::npos) out.push_back(host);
  return out;
}

std::optional<std::string> PLMHostnameStore::hostToken(const std::string& typed) {
  const auto a = typed.find_first_not_of(" \t");
  if (a == std::string::npos) return std::nullopt;
  std::string name = typed.substr(a, typed.find_last_not_of(" \t") - a + 1);
  for (unsigned char c : name)
    if (c == ',' || c == ' ' || c < 0x20 || c == 0x7f) return std::nullopt;
  return name;
}

bool PLMHostnameStore::add(const std::string& hostname) {
  return saved(configuration_.manager().editor().updateDefaultConfigurationByAddingHostname(hostname));
}

bool PLMHostnameStore::replaceLocal(const std::vector<PLMHostRecord>& hosts) {
  std::string value;
  for (const auto& host : hosts) {
    if (!host.local()) continue;
    if (!value.empty()) value += ", ";
    value += host.hostname;
  }
  return saved(configuration_.manager().editor().updateDefaultConfigurationByReplacingHostnames(value));
}

bool PLMHostnameStore::saved(bool ok) {
  if (!ok) return false;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::HostnameDeleted);
  changed.emit();
  return true;
}
