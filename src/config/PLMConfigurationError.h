#pragma once
// Errors of the configuration subsystem: one domain, numbered codes, and a localized
// description made from a message key of the string tables.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entries/PLMLineRefusal.h"
#include "platform/PLMError.h"

inline constexpr const char* PLMConfigurationErrorDomain = "PLMConfigurationErrorDomain";

enum PLMConfigurationErrorCode : int64_t {
  PLMConfigurationErrorEmptyConfiguration = 1,
  PLMConfigurationErrorWrongGrammar = 2,
  PLMConfigurationErrorMissingSection = 3,
  PLMConfigurationErrorEmptyFileName = 4,
  PLMConfigurationErrorDuplicatedName = 5,
  PLMConfigurationErrorDuplicatedRemoteServer = 6,
  PLMConfigurationErrorDuplicatedRemoteFilter = 7,
  PLMConfigurationErrorConfigurationDownload = 8,
  PLMConfigurationErrorServerResource = 9,
  PLMConfigurationErrorFilterResource = 10,
  PLMConfigurationErrorRewriteResource = 11,
  PLMConfigurationErrorScriptDownload = 13,
  PLMConfigurationErrorDataDownload = 14,
  PLMConfigurationErrorNetworkUnreachable = 15,
  PLMConfigurationErrorUnknownPolicy = 16,
  PLMConfigurationErrorWrongPolicy = 17,
  PLMConfigurationErrorMitMFailed = 18,
  PLMConfigurationErrorTooManyDuplicatedFilters = 19,
  PLMConfigurationErrorTooManyDuplicatedRewrites = 20,
  PLMConfigurationErrorLoadingFilters = 21,
  PLMConfigurationErrorMissingFilterFinal = 22,
  PLMConfigurationErrorTooManyHostWildcards = 23,
};

// Message keys of the string tables.
inline constexpr const char* kPLMErrorKeyEmptyConfiguration = "ERROR_CONFIGURATION_EMPTY_CONFIGURATION";
inline constexpr const char* kPLMErrorKeyWrongGrammar = "ERROR_CONFIGURATION_WRONG_GRAMMAR";
inline constexpr const char* kPLMErrorKeyMissingSection = "ERROR_CONFIGURATION_MISSING_SECTION";
inline constexpr const char* kPLMErrorKeyEmptyFileName = "ERROR_CONFIGURATION_EMPTY_FILE_NAME";
inline constexpr const char* kPLMErrorKeyDuplicatedServerTag = "ERROR_CONFIGURATION_DUPLICATED_SERVER_TAG";
inline constexpr const char* kPLMErrorKeyDuplicatedPolicyName = "ERROR_CONFIGURATION_DUPLICATED_POLICY_NAME";
inline constexpr const char* kPLMErrorKeyDuplicatedRemoteServer = "ERROR_CONFIGURATION_DUPLICATED_REMOTE_SERVER";
inline constexpr const char* kPLMErrorKeyDuplicatedRemoteFilter = "ERROR_CONFIGURATION_DUPLICATED_REMOTE_FILTER";
inline constexpr const char* kPLMErrorKeyUnknownPolicy = "ERROR_CONFIGURATION_UNKNOWN_POLICY";
inline constexpr const char* kPLMErrorKeyWrongPolicy = "ERROR_CONFIGURATION_WRONG_POLICY";
inline constexpr const char* kPLMErrorKeyTooManyDuplicatedRewrites = "ERROR_CONFIGURATION_TOO_MANY_DUPLICATED_REWRITES";
inline constexpr const char* kPLMErrorKeyMissingFilterFinal = "ERROR_CONFIGURATION_MISSING_FILTER_FINAL";
inline constexpr const char* kPLMErrorKeyMultiDoH = "ERROR_CONFIGURATION_MULTI_DOH_GRAMMAR";
inline constexpr const char* kPLMErrorKeyMultiDoQ = "ERROR_CONFIGURATION_MULTI_DOQ_GRAMMAR";
inline constexpr const char* kPLMErrorKeyTooManyHostWildcards = "PELLUMO_0836";

class PLMConfigurationError {
 public:
  // The localized text of the key alone.
  static PLMError make(int64_t code, std::string_view key);
  // "<text>, line <row>, <line>".
  static PLMError line(int64_t code, std::string_view key, int64_t row, std::string_view trimmedLine);
  // "<text><infix>line <row>, <line>" for the forms with their own words
  // (", duplicated field, ", ",  wrong param, ", ",  malformed server check URL, " ...).
  static PLMError lineWithInfix(int64_t code, std::string_view key, std::string_view infix, int64_t row,
                                std::string_view trimmedLine);
  // "<text>: <reason>, line <row>, <line>": the form "<text>, line <row>, <line>" with
  // the reason the line was refused after the key's text.
  static PLMError refusedLine(int64_t code, std::string_view key, const PLMLineRefusal& reason, int64_t row,
                              std::string_view trimmedLine);
  // The localized text of a reason, its argument in the placeholder.
  static std::string reasonText(const PLMLineRefusal& reason);
  // Any other description, given whole; `row` is the line it names, if any.
  static PLMError described(int64_t code, std::string description, int64_t row = 0);
  // Errors about lines first, by their lines (those of one line as they came), then
  // the errors of the whole text as they came.
  static void sortByLine(std::vector<PLMError>& errors);

  static std::string localized(std::string_view key);
  // The localized text of a key used as a format with one argument: its first
  // placeholder ("%@", "%d", "%ld", "%lld", ...) becomes the argument.
  static std::string localizedFormat(std::string_view key, std::string_view argument);
  static void fill(PLMError* slot, PLMError error) {
    if (slot) *slot = std::move(error);
  }
};
