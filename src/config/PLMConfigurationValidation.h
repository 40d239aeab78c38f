#pragma once
// Validation of whole texts and the saves that write only a text that validates; the
// check that every policy a filter or policy names exists.
//
// Any thread; a save writes atomically (temporary file, flush, rename) and reports a
// failed write. Every call answers whether it left no error and fills `error` with it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMError.h"

class PLMConfigurationManager;

class PLMConfigurationValidation {
 public:
  explicit PLMConfigurationValidation(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationValidation(const PLMConfigurationValidation&) = delete;
  PLMConfigurationValidation& operator=(const PLMConfigurationValidation&) = delete;

  bool validateConfiguration(std::optional<std::string_view> text, PLMError* error);
  // Every error of a text (each line, the missing sections, the names nothing defines);
  // empty when it validates.
  std::vector<PLMError> configurationErrors(std::optional<std::string_view> text);
  // Every error of the default configuration as the application and the check tool
  // report it, after a full reload that ended with `reloadError` (nullopt when it
  // succeeded): the errors of the file's text, then those the reload met beyond them
  // (the entries of the resources' caches). A failed reference brings every other
  // failed reference of the held lists.
  std::vector<PLMError> defaultConfigurationErrors(const std::optional<PLMError>& reloadError);
  bool validateDefaultConfigurationwithError(PLMError* error);
  // A text equal to the file is a success without a write; a saved default text is
  // mirrored into the linked profile.
  bool checkAndSaveConfiguration(std::string_view text, const std::string& fileName, PLMError* error);
  bool checkAndSaveAsDefaultConfiguration(std::string_view text, PLMError* error);
  // The reference check on the held lists, with the limit on host-wildcard filters.
  bool checkFilterForDefaultConfigurationWithError(PLMError* error);
  // The reference check on the held lists; the limit applies only before a start.
  bool checkReferences(bool withHostWildcardLimit, PLMError* error);
  // The same, every failure when `everyError` is set.
  std::vector<PLMError> referenceErrors(bool withHostWildcardLimit, bool everyError);

 private:
  PLMConfigurationManager& manager_;
};
