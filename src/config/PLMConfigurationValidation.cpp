// Validation of a whole text, the two saves and the check of every policy reference.
#include "config/PLMConfigurationValidation.h"

#include <unordered_set>

#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationReferences.h"
#include "config/PLMConfigurationValidator.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"

bool PLMConfigurationValidation::validateConfiguration(std::optional<std::string_view> text, PLMError* error) {
  if (!text) {
    PLMConfigurationError::fill(
        error, PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));
    return false;
  }
  return PLMConfigurationValidator().validate(*text, error);
}

std::vector<PLMError> PLMConfigurationValidation::configurationErrors(std::optional<std::string_view> text) {
  if (!text)
    return {PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration)};
  return PLMConfigurationValidator().validateAll(*text);
}

std::vector<PLMError> PLMConfigurationValidation::defaultConfigurationErrors(
    const std::optional<PLMError>& reloadError) {
  auto text = manager_.defaultConfiguration();
  std::vector<PLMError> errors = configurationErrors(text ? std::optional<std::string_view>(*text) : std::nullopt);
  auto add = [&errors](const PLMError& error) {
    for (const auto& listed : errors)
      if (listed.code == error.code && listed.message == error.message) return;
    errors.push_back(error);
  };
  if (reloadError) {
    add(*reloadError);
    // The reference check runs last in a reload: the lists it saw are whole.
    if (reloadError->domain == PLMConfigurationErrorDomain &&
        (reloadError->code == PLMConfigurationErrorUnknownPolicy ||
         reloadError->code == PLMConfigurationErrorWrongPolicy))
      for (const auto& error : referenceErrors(false, true)) add(error);
  }
  // Read as the file is: the checks that run over the whole text (references, a missing
  // FINAL) find their lines after the line-by-line ones.
  PLMConfigurationError::sortByLine(errors);
  return errors;
}

bool PLMConfigurationValidation::validateDefaultConfigurationwithError(PLMError* error) {
  auto text = manager_.defaultConfiguration();
  if (!text) return validateConfiguration(std::nullopt, error);
  return validateConfiguration(*text, error);
}

bool PLMConfigurationValidation::checkAndSaveConfiguration(std::string_view text, const std::string& fileName,
                                                           PLMError* error) {
  if (!validateConfiguration(text, error)) return false;
  std::string name = PLMConfigurationText::trimmed(fileName);
  if (name.empty()) {
    PLMConfigurationError::fill(
        error, PLMConfigurationError::make(PLMConfigurationErrorEmptyFileName, "ERROR_CONFIGURATION_EMPTY_FILE_NAME"));
    return false;
  }
  PLMError writeError;
  auto url = PLMFileManager::configurationFileURLForName(name);
  if (!url) {
    writeError = PLMError(kPLMPOSIXErrorDomain, 22, "Not a configuration file name: " + name);
  } else if (PLMFiles::writeFileAtomically(*url, text, 0600, &writeError)) {
    return true;
  }
  PLMLogWarning("[PLMConfigurationManager] checkAndSaveConfiguration {}", writeError.message);
  PLMConfigurationError::fill(error, std::move(writeError));
  return false;
}

bool PLMConfigurationValidation::checkAndSaveAsDefaultConfiguration(std::string_view text, PLMError* error) {
  if (auto current = manager_.defaultConfiguration(); current && *current == text) {
    PLMLogVerbose("[PLMConfigurationManager] same configuration skip resave.");
    return true;
  }
  if (!checkAndSaveConfiguration(text, "default.conf", error)) return false;
  plm::config::mirrorIntoLinkedProfile(text);
  return true;
}

std::vector<PLMError> PLMConfigurationValidation::referenceErrors(bool withHostWildcardLimit, bool everyError) {
  auto policies = manager_.entries().policies();
  auto servers = manager_.entries().servers();
  auto filters = manager_.rules().filters();
  std::unordered_set<std::string_view> serverTags;
  serverTags.reserve(servers->size());
  for (const auto& server : *servers) serverTags.insert(server->tag() ? std::string_view(*server->tag()) : "");
  return PLMConfigurationReferences::check(*policies, serverTags, *filters,
                                           {.everyError = everyError, .withHostWildcardLimit = withHostWildcardLimit});
}

bool PLMConfigurationValidation::checkReferences(bool withHostWildcardLimit, PLMError* error) {
  auto errors = referenceErrors(withHostWildcardLimit, false);
  if (errors.empty()) return true;
  PLMConfigurationError::fill(error, std::move(errors.front()));
  return false;
}

bool PLMConfigurationValidation::checkFilterForDefaultConfigurationWithError(PLMError* error) {
  PLMError failure;
  if (checkReferences(true, &failure)) return true;
  PLMLogWarning("[PLMConfigurationManager] reload configuration {}", failure.message);
  PLMConfigurationError::fill(error, std::move(failure));
  return false;
}
