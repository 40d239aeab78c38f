#include "hub/PLMTunnelProviderConfiguration.h"

#include <cerrno>
#include <cstring>

#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMPlistFileStore.h"
#include "platform/PLMProcessInfo.h"

namespace {

constexpr const char* kConfigurationsKey = "configurations";

std::string text(const PLMDictionary& d, const char* key) {
  return plm_value(d, key).stringValue();
}

}  // namespace

PLMDictionary PLMTunnelProviderConfiguration::dictionaryRepresentation() const {
  PLMArray rules;
  for (const auto& rule : onDemandRules)
    rules.push_back(PLMDictionary{{"action", rule.action}, {"interfaceTypeMatch", rule.interfaceTypeMatch}});
  return PLMDictionary{
      {"identifier", identifier},
      {"providerBundleIdentifier", providerBundleIdentifier},
      {"executablePath", executablePath},
      {"serverAddress", serverAddress},
      {"disconnectOnSleep", disconnectOnSleep},
      {"localizedDescription", localizedDescription},
      {"enabled", enabled},
      {"onDemandEnabled", onDemandEnabled},
      {"onDemandRules", rules},
  };
}

std::optional<PLMTunnelProviderConfiguration> PLMTunnelProviderConfiguration::fromDictionary(
    const PLMDictionary& dictionary) {
  PLMTunnelProviderConfiguration c;
  c.identifier = text(dictionary, "identifier");
  if (c.identifier.empty()) return std::nullopt;
  c.providerBundleIdentifier = text(dictionary, "providerBundleIdentifier");
  c.executablePath = text(dictionary, "executablePath");
  c.serverAddress = text(dictionary, "serverAddress");
  c.disconnectOnSleep = plm_value(dictionary, "disconnectOnSleep").boolValue();
  c.localizedDescription = text(dictionary, "localizedDescription");
  c.enabled = plm_value(dictionary, "enabled").boolValue();
  c.onDemandEnabled = plm_value(dictionary, "onDemandEnabled").boolValue();
  if (const auto* rules = plm_value(dictionary, "onDemandRules").array()) {
    for (const auto& rule : *rules) {
      if (!rule.dictionary()) continue;
      c.onDemandRules.push_back({rule["action"].integerValue(), rule["interfaceTypeMatch"].integerValue()});
    }
  }
  return c;
}

std::string PLMTunnelProviderPreferences::defaultPath() {
  return PLMFiles::joinPath(PLMProcessInfo::groupContainerDirectory(), "Library/Preferences/tunnel-providers.plist");
}

PLMTunnelProviderPreferences::PLMTunnelProviderPreferences(std::string path)
    : path_(std::move(path)), store_(std::make_unique<PLMPlistFileStore>(path_)) {}

PLMTunnelProviderPreferences::~PLMTunnelProviderPreferences() = default;

bool PLMTunnelProviderPreferences::setAside(PLMError* error) {
  if (!PLMFiles::exists(path_)) return true;
  PLMError readError;
  auto bytes = PLMFiles::readFile(path_, &readError);
  if (!bytes) {
    plm_setError(error, readError.domain, readError.code,
                 "the saved tunnel configurations cannot be read: " + readError.message);
    return false;
  }
  if (bytes->empty()) return true;
  auto value = PLMPropertyList::fromData(*bytes);
  if (value && value->dictionary()) return true;
  const std::string aside = path_ + ".unreadable";
  if (rename(path_.c_str(), aside.c_str()) != 0) {
    plm_setError(
        error, kPLMPOSIXErrorDomain, errno,
        "the saved tunnel configurations are damaged and cannot be moved aside: " + std::string(std::strerror(errno)));
    return false;
  }
  PLMLogError("[PLMTunnelProviderManager] The saved tunnel configurations were damaged; moved to {}.", aside);
  return true;
}

std::optional<std::vector<PLMTunnelProviderConfiguration>> PLMTunnelProviderPreferences::loadAll(PLMError* error) {
  if (!setAside(error)) return std::nullopt;
  std::vector<PLMTunnelProviderConfiguration> out;
  const PLMValue stored = store_->valueForKey(kConfigurationsKey);
  if (const auto* list = stored.array()) {
    for (const auto& entry : *list) {
      if (!entry.dictionary()) continue;
      if (auto c = PLMTunnelProviderConfiguration::fromDictionary(*entry.dictionary())) out.push_back(std::move(*c));
    }
  }
  return out;
}

bool PLMTunnelProviderPreferences::save(const PLMTunnelProviderConfiguration& configuration, PLMError* error) {
  if (configuration.identifier.empty()) {
    plm_setError(error, kPLMPOSIXErrorDomain, EINVAL, "a tunnel configuration without an identifier");
    return false;
  }
  if (!setAside(error)) return false;
  return store_->update(
      [&](PLMDictionary& root) {
        PLMArray list;
        if (const auto* old = plm_value(root, kConfigurationsKey).array()) list = *old;
        const PLMValue entry(configuration.dictionaryRepresentation());
        bool replaced = false;
        for (auto& existing : list) {
          if (existing["identifier"].stringValue() == configuration.identifier) {
            existing = entry;
            replaced = true;
          }
        }
        if (!replaced) list.push_back(entry);
        root[kConfigurationsKey] = std::move(list);
      },
      error);
}

bool PLMTunnelProviderPreferences::remove(const std::string& identifier, PLMError* error) {
  if (!setAside(error)) return false;
  return store_->update(
      [&](PLMDictionary& root) {
        const auto* old = plm_value(root, kConfigurationsKey).array();
        if (!old) return;
        PLMArray list;
        for (const auto& existing : *old)
          if (existing["identifier"].stringValue() != identifier) list.push_back(existing);
        root[kConfigurationsKey] = std::move(list);
      },
      error);
}
