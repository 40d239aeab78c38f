#pragma once
// The [mitm] section: host lists, switches and the certificate authority texts. The
// host names also gather what the enabled rewrite resources' caches list.
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMError.h"

class PLMConfigurationManager;

class PLMConfigurationMitMSection {
 public:
  explicit PLMConfigurationMitMSection(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationMitMSection(const PLMConfigurationMitMSection&) = delete;
  PLMConfigurationMitMSection& operator=(const PLMConfigurationMitMSection&) = delete;

  // ---- readers ----
  bool reloadMitMDomainsWithError(PLMError* error);
  bool reloadMitMSkipSourceIPWithError(PLMError* error);
  bool reloadMitMSkipDestinationIPWithError(PLMError* error);
  bool reloadSimpleCertificateMitMDomainsWithError(PLMError* error);
  bool reloadMitMForceSNIDomainNameWith(PLMError* error);
  bool reloadMitMEmptySNIEnabledWith(PLMError* error);
  bool reloadMitMSkipCertificateWith(PLMError* error);
  bool reloadMitMP12WithError(PLMError* error);
  bool reloadMitMPassphraseWithError(PLMError* error);

  // ---- getters ----
  std::vector<std::string> mitmDomains();
  std::vector<std::string> mitmSkipSourceIPList();
  std::vector<std::string> mitmSkipDestinationIPList();
  std::vector<std::string> simpleCertificateMitmDomains();
  bool skipEvaluatingCertificate();
  bool forceSNIDomainName();
  bool emptySNIEnabled();
  std::optional<std::string> mitmP12();
  std::optional<std::string> mitmPassphrase();

  // ---- in-memory settings (until the next reader runs) ----
  void setSkipEvaluatingCertificate(bool value);
  void setForceSNIDomainName(bool value);
  void setEmptySNIEnabled(bool value);

 private:
  PLMConfigurationManager& manager_;
};
