// The [mitm] section: host lists, switches and the certificate authority texts.
#include "config/PLMConfigurationMitMSection.h"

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

using plm::config::ListBuilder;

bool finish(PLMConfigurationManager& manager, std::optional<std::vector<std::string>> State::*field,
            std::vector<std::string> value, std::optional<PLMError> failure, PLMError* error) {
  manager.snapshot().store([&](State& s) { s.*field = failure ? std::vector<std::string>() : std::move(value); });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  return true;
}

bool readMitMList(PLMConfigurationManager& manager, std::string_view key, bool unique,
                  std::optional<std::vector<std::string>> State::*field, PLMError* error) {
  return plm::config::readTextListKey(manager, PLMConfigurationSectionMitM, key, unique, field, error);
}

bool readMitMSwitch(PLMConfigurationManager& manager, std::string_view key, bool State::*field, PLMError* error) {
  return plm::config::readSwitchKey(manager, PLMConfigurationSectionMitM, key, "true", "false", false, field, error);
}

bool readMitMText(PLMConfigurationManager& manager, std::string_view key, std::optional<std::string> State::*field,
                  PLMError* error) {
  return plm::config::readSettingKey<std::optional<std::string>>(
      manager, PLMConfigurationSectionMitM, key, std::nullopt, std::nullopt,
      [](const plm::config::KeyLine& k, std::optional<std::string>& out) -> std::optional<PLMError> {
        out = k.value;
        return std::nullopt;
      },
      [field](State& s, const std::optional<std::string>& value) { s.*field = value; }, error);
}

std::optional<std::string> loadText(PLMConfigurationManager& manager, std::optional<std::string> State::*field,
                                    PLMConfigurationMitMSection& section,
                                    bool (PLMConfigurationMitMSection::*reader)(PLMError*), const char* logText) {
  auto& state = manager.snapshot();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (auto& held = state.*field) return held;
  }
  PLMError error;
  if (!(section.*reader)(&error)) {
    PLMLogWarning("[PLMConfigurationManager] {} {}", logText, error.message);
    return std::nullopt;
  }
  return state.read(field);
}

}  // namespace

bool PLMConfigurationMitMSection::reloadMitMDomainsWithError(PLMError* error) {
  // The application lists every item; the other processes only need each host once.
  ListBuilder list(!PLMSystemInfo::isContainerApp());
  auto resources = manager_.entries().remoteRewrites();
  auto addCachedHostNames = [&](bool inserted) {
    for (const auto& resource : *resources) {
      if (!resource->enabled() || resource->isInsertedResource() != inserted) continue;
      auto names = manager_.caches().remoteCachedMitMHostNamesWithHashString(resource->resourceHash());
      if (names) list.appendAll(*names);
    }
  };
  addCachedHostNames(true);
  auto search = findMitMKey(manager_, "hostname");
  if (search.error) return finish(manager_, &State::mitmDomains, {}, search.error, error);
  if (search.keyLine) list.appendAll(PLMGeneralSettingGrammar::textList(search.keyLine->value));
  addCachedHostNames(false);
  return finish(manager_, &State::mitmDomains, list.take(), std::nullopt, error);
}

bool PLMConfigurationMitMSection::reloadMitMSkipSourceIPWithError(PLMError* error) {
  return readMitMList(manager_, "skip_src_ip", !PLMSystemInfo::isContainerApp(), &State::mitmSkipSourceIPList, error);
}
bool PLMConfigurationMitMSection::reloadMitMSkipDestinationIPWithError(PLMError* error) {
  return readMitMList(manager_, "skip_dst_ip", !PLMSystemInfo::isContainerApp(), &State::mitmSkipDestinationIPList,
                      error);
}
bool PLMConfigurationMitMSection::reloadSimpleCertificateMitMDomainsWithError(PLMError* error) {
  return readMitMList(manager_, "simple_cert_hostname", true, &State::simpleCertificateMitmDomains, error);
}
bool PLMConfigurationMitMSection::reloadMitMForceSNIDomainNameWith(PLMError* error) {
  return readMitMSwitch(manager_, "force_sni_domain_name", &State::forceSNIDomainName, error);
}
bool PLMConfigurationMitMSection::reloadMitMEmptySNIEnabledWith(PLMError* error) {
  return readMitMSwitch(manager_, "empty_sni_enabled", &State::emptySNIEnabled, error);
}
bool PLMConfigurationMitMSection::reloadMitMSkipCertificateWith(PLMError* error) {
  return readMitMSwitch(manager_, "skip_validating_cert", &State::skipEvaluatingCertificate, error);
}
bool PLMConfigurationMitMSection::reloadMitMP12WithError(PLMError* error) {
  return readMitMText(manager_, "p12", &State::mitmP12, error);
}
bool PLMConfigurationMitMSection::reloadMitMPassphraseWithError(PLMError* error) {
  return readMitMText(manager_, "passphrase", &State::mitmPassphrase, error);
}

using plm::config::loadValue;

std::vector<std::string> PLMConfigurationMitMSection::mitmDomains() {
  return loadValue<std::vector<std::string>>(manager_, &State::mitmDomains, *this,
                                             &PLMConfigurationMitMSection::reloadMitMDomainsWithError, {},
                                             "reload MitM host names with error");
}
std::vector<std::string> PLMConfigurationMitMSection::mitmSkipSourceIPList() {
  return loadValue<std::vector<std::string>>(manager_, &State::mitmSkipSourceIPList, *this,
                                             &PLMConfigurationMitMSection::reloadMitMSkipSourceIPWithError, {},
                                             "reload MitM skip_src_ip with error");
}
std::vector<std::string> PLMConfigurationMitMSection::mitmSkipDestinationIPList() {
  return loadValue<std::vector<std::string>>(manager_, &State::mitmSkipDestinationIPList, *this,
                                             &PLMConfigurationMitMSection::reloadMitMSkipDestinationIPWithError, {},
                                             "reload MitM skip_dst_ip with error");
}
std::vector<std::string> PLMConfigurationMitMSection::simpleCertificateMitmDomains() {
  return loadValue<std::vector<std::string>>(manager_, &State::simpleCertificateMitmDomains, *this,
                                             &PLMConfigurationMitMSection::reloadSimpleCertificateMitMDomainsWithError,
                                             {}, "reload simple certificaated MitM host names with error");
}
bool PLMConfigurationMitMSection::skipEvaluatingCertificate() {
  return manager_.snapshot().read(&State::skipEvaluatingCertificate);
}
bool PLMConfigurationMitMSection::forceSNIDomainName() {
  return manager_.snapshot().read(&State::forceSNIDomainName);
}
bool PLMConfigurationMitMSection::emptySNIEnabled() {
  return manager_.snapshot().read(&State::emptySNIEnabled);
}
std::optional<std::string> PLMConfigurationMitMSection::mitmP12() {
  return loadText(manager_, &State::mitmP12, *this, &PLMConfigurationMitMSection::reloadMitMP12WithError,
                  "reload MitM p12 with error");
}
std::optional<std::string> PLMConfigurationMitMSection::mitmPassphrase() {
  return loadText(manager_, &State::mitmPassphrase, *this, &PLMConfigurationMitMSection::reloadMitMPassphraseWithError,
                  "reload MitM passphrase with error");
}

void PLMConfigurationMitMSection::setSkipEvaluatingCertificate(bool v) {
  manager_.snapshot().store([v](State& s) { s.skipEvaluatingCertificate = v; });
}
void PLMConfigurationMitMSection::setForceSNIDomainName(bool v) {
  manager_.snapshot().store([v](State& s) { s.forceSNIDomainName = v; });
}
void PLMConfigurationMitMSection::setEmptySNIEnabled(bool v) {
  manager_.snapshot().store([v](State& s) { s.emptySNIEnabled = v; });
}
