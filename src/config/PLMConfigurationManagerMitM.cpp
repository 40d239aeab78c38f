// The [mitm] section: host lists, switches and the certificate authority texts.
#include <unordered_set>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMGeneralSettingGrammar.h"
#include "entries/PLMRemoteResource.h"
#include "foundation/PLMSystemInfo.h"

using State = PLMConfigurationSnapshot;

namespace {

plm::config::ReaderKeyLineSearch findMitMKey(PLMConfigurationManager& manager, std::string_view key) {
  return plm::config::findKeyLine(manager, PLMConfigurationSectionMitM, key);
}

// Appends items to a list; `unique` keeps each item once.
class ListBuilder {
 public:
  explicit ListBuilder(bool unique) : unique_(unique) {}
  void append(const std::string& item) {
    if (unique_ && !seen_.insert(item).second) return;
    items_.push_back(item);
  }
  void appendAll(const std::vector<std::string>& items) {
    for (const auto& item : items) append(item);
  }
  std::vector<std::string> take() { return std::move(items_); }

 private:
  bool unique_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> items_;
};

bool finish(PLMConfigurationManager& manager, std::optional<std::vector<std::string>> State::*field,
            std::vector<std::string> value, std::optional<PLMError> failure, PLMError* error) {
  manager.snapshot().store([&](State& s) { s.*field = failure ? std::vector<std::string>() : std::move(value); });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  return true;
}

bool readList(PLMConfigurationManager& manager, std::string_view key, bool unique,
              std::optional<std::vector<std::string>> State::*field, PLMError* error) {
  auto search = findMitMKey(manager, key);
  ListBuilder list(unique);
  if (search.keyLine) list.appendAll(PLMGeneralSettingGrammar::textList(search.keyLine->value));
  return finish(manager, field, list.take(), search.error, error);
}

bool readSwitch(PLMConfigurationManager& manager, std::string_view key, bool State::*field, PLMError* error) {
  auto search = findMitMKey(manager, key);
  bool value = false;
  std::optional<PLMError> failure = search.error;
  if (!failure && search.keyLine) {
    auto parsed = PLMGeneralSettingGrammar::switchValue(search.keyLine->value, "true", "false");
    if (parsed) {
      value = *parsed;
    } else {
      failure = PLMConfigurationError::lineWithInfix(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar,
                                                     ",  wrong param, ", search.keyLine->row, search.keyLine->line);
    }
  }
  manager.snapshot().store([&](State& s) { s.*field = failure ? false : value; });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  return true;
}

bool readText(PLMConfigurationManager& manager, std::string_view key, std::optional<std::string> State::*field,
              PLMError* error) {
  auto search = findMitMKey(manager, key);
  std::optional<std::string> value;
  if (!search.error && search.keyLine) value = search.keyLine->value;
  manager.snapshot().store([&](State& s) { s.*field = value; });
  if (search.error) {
    PLMConfigurationError::fill(error, std::move(*search.error));
    return false;
  }
  return true;
}

std::optional<std::string> loadText(PLMConfigurationManager& manager, std::optional<std::string> State::*field,
                                    bool (PLMConfigurationManager::*reader)(PLMError*), const char* logText) {
  auto& state = manager.snapshot();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (auto& held = state.*field) return held;
  }
  PLMError error;
  if (!(manager.*reader)(&error)) {
    PLMLogWarning("[PLMConfigurationManager] {} {}", logText, error.message);
    return std::nullopt;
  }
  return state.read(field);
}

}  // namespace

bool PLMConfigurationManager::reloadMitMDomainsWithError(PLMError* error) {
  // The application lists every item; the other processes only need each host once.
  ListBuilder list(!PLMSystemInfo::isContainerApp());
  auto resources = remoteRewrites();
  auto addCachedHostNames = [&](bool inserted) {
    for (const auto& resource : *resources) {
      if (!resource->enabled() || resource->isInsertedResource() != inserted) continue;
      auto names = caches().remoteCachedMitMHostNamesWithHashString(resource->resourceHash());
      if (names) list.appendAll(*names);
    }
  };
  addCachedHostNames(true);
  auto search = findMitMKey(*this, "hostname");
  if (search.error) return finish(*this, &State::mitmDomains, {}, search.error, error);
  if (search.keyLine) list.appendAll(PLMGeneralSettingGrammar::textList(search.keyLine->value));
  addCachedHostNames(false);
  return finish(*this, &State::mitmDomains, list.take(), std::nullopt, error);
}

bool PLMConfigurationManager::reloadMitMSkipSourceIPWithError(PLMError* error) {
  return readList(*this, "skip_src_ip", !PLMSystemInfo::isContainerApp(), &State::mitmSkipSourceIPList, error);
}
bool PLMConfigurationManager::reloadMitMSkipDestinationIPWithError(PLMError* error) {
  return readList(*this, "skip_dst_ip", !PLMSystemInfo::isContainerApp(), &State::mitmSkipDestinationIPList, error);
}
bool PLMConfigurationManager::reloadSimpleCertificateMitMDomainsWithError(PLMError* error) {
  return readList(*this, "simple_cert_hostname", true, &State::simpleCertificateMitmDomains, error);
}
bool PLMConfigurationManager::reloadMitMForceSNIDomainNameWith(PLMError* error) {
  return readSwitch(*this, "force_sni_domain_name", &State::forceSNIDomainName, error);
}
bool PLMConfigurationManager::reloadMitMEmptySNIEnabledWith(PLMError* error) {
  return readSwitch(*this, "empty_sni_enabled", &State::emptySNIEnabled, error);
}
bool PLMConfigurationManager::reloadMitMSkipCertificateWith(PLMError* error) {
  return readSwitch(*this, "skip_validating_cert", &State::skipEvaluatingCertificate, error);
}
bool PLMConfigurationManager::reloadMitMP12WithError(PLMError* error) {
  return readText(*this, "p12", &State::mitmP12, error);
}
bool PLMConfigurationManager::reloadMitMPassphraseWithError(PLMError* error) {
  return readText(*this, "passphrase", &State::mitmPassphrase, error);
}

using plm::config::loadValue;

std::vector<std::string> PLMConfigurationManager::mitmDomains() {
  return loadValue<std::vector<std::string>>(*this, &State::mitmDomains,
                                             &PLMConfigurationManager::reloadMitMDomainsWithError, {},
                                             "reload MitM host names with error");
}
std::vector<std::string> PLMConfigurationManager::mitmSkipSourceIPList() {
  return loadValue<std::vector<std::string>>(*this, &State::mitmSkipSourceIPList,
                                             &PLMConfigurationManager::reloadMitMSkipSourceIPWithError, {},
                                             "reload MitM skip_src_ip with error");
}
std::vector<std::string> PLMConfigurationManager::mitmSkipDestinationIPList() {
  return loadValue<std::vector<std::string>>(*this, &State::mitmSkipDestinationIPList,
                                             &PLMConfigurationManager::reloadMitMSkipDestinationIPWithError, {},
                                             "reload MitM skip_dst_ip with error");
}
std::vector<std::string> PLMConfigurationManager::simpleCertificateMitmDomains() {
  return loadValue<std::vector<std::string>>(*this, &State::simpleCertificateMitmDomains,
                                             &PLMConfigurationManager::reloadSimpleCertificateMitMDomainsWithError, {},
                                             "reload simple certificaated MitM host names with error");
}
bool PLMConfigurationManager::skipEvaluatingCertificate() {
  return snapshot().read(&State::skipEvaluatingCertificate);
}
bool PLMConfigurationManager::forceSNIDomainName() {
  return snapshot().read(&State::forceSNIDomainName);
}
bool PLMConfigurationManager::emptySNIEnabled() {
  return snapshot().read(&State::emptySNIEnabled);
}
std::optional<std::string> PLMConfigurationManager::mitmP12() {
  return loadText(*this, &State::mitmP12, &PLMConfigurationManager::reloadMitMP12WithError,
                  "reload MitM p12 with error");
}
std::optional<std::string> PLMConfigurationManager::mitmPassphrase() {
  return loadText(*this, &State::mitmPassphrase, &PLMConfigurationManager::reloadMitMPassphraseWithError,
                  "reload MitM passphrase with error");
}
