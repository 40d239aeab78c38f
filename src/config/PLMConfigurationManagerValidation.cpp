// Validation of a whole text and the two saves.
#include "config/PLMConfigurationManagerState.h"
#include "config/PLMConfigurationValidator.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"

using M = PLMConfigurationManager;

bool M::validateConfiguration(std::optional<std::string_view> text, PLMError* error) {
  if (!text) {
    PLMConfigurationError::fill(
        error, PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));
    return false;
  }
  return PLMConfigurationValidator().validate(*text, error);
}

bool M::validateDefaultConfigurationwithError(PLMError* error) {
  auto text = defaultConfiguration();
  if (!text) return validateConfiguration(std::nullopt, error);
  return validateConfiguration(*text, error);
}

bool M::checkAndSaveConfiguration(std::string_view text, const std::string& fileName, PLMError* error) {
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
  } else if (PLMFiles::writeFileAtomically(*url, text, 0644, &writeError)) {
    return true;
  }
  PLMLogWarning("[PLMConfigurationManager] checkAndSaveConfiguration {}", writeError.message);
  PLMConfigurationError::fill(error, std::move(writeError));
  return false;
}

bool M::checkAndSaveAsDefaultConfiguration(std::string_view text, PLMError* error) {
  if (auto current = defaultConfiguration(); current && *current == text) {
    PLMLogVerbose("[PLMConfigurationManager] same configuration skip resave.");
    return true;
  }
  if (!checkAndSaveConfiguration(text, "default.conf", error)) return false;
  plm::config::mirrorIntoLinkedProfile(text);
  return true;
}

bool M::checkFilterForDefaultConfigurationWithError(PLMError* error) { return checkReferences(true, error); }
