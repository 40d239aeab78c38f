#pragma once
// Validation of whole texts and the saves that write only a text that validates; the
// check that every policy a filter or policy names exists.
//
// Any thread; a save writes atomically (temporary file, flush, rename) and reports a
// failed write. Every call answers whether it left no error and fills `error` with it.
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMError.h"

class PLMConfigurationManager;

class PLMConfigurationValidation {
 public:
  explicit PLMConfigurationValidation(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationValidation(const PLMConfigurationValidation&) = delete;
  PLMConfigurationValidation& operator=(const PLMConfigurationValidation&) = delete;

  bool validateConfiguration(std::optional<std::string_view> text, PLMError* error);
  bool validateDefaultConfigurationwithError(PLMError* error);
  // A text equal to the file is a success without a write; a saved default text is
  // mirrored into the linked profile.
  bool checkAndSaveConfiguration(std::string_view text, const std::string& fileName, PLMError* error);
  bool checkAndSaveAsDefaultConfiguration(std::string_view text, PLMError* error);
  // The reference check on the held lists, with the limit on host-wildcard filters.
  bool checkFilterForDefaultConfigurationWithError(PLMError* error);
  // The reference check on the held lists; the limit applies only before a start.
  bool checkReferences(bool withHostWildcardLimit, PLMError* error);

 private:
  PLMConfigurationManager& manager_;
};
