// Validation of a whole text, the two saves and the check of every policy reference.
#include "config/PLMConfigurationValidation.h"

#include <unordered_set>

#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationValidator.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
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
  } else if (PLMFiles::writeFileAtomically(*url, text, 0644, &writeError)) {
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

bool PLMConfigurationValidation::checkReferences(bool withHostWildcardLimit, PLMError* error) {
  auto policies = manager_.entries().policies();
  auto servers = manager_.entries().servers();
  auto filters = manager_.rules().filters();
  // Views into the entry lists held above: a subscription's thousands of tags are
  // not copied twice more.
  auto nameOf = [](const std::optional<std::string>& name) { return name ? std::string_view(*name) : ""; };
  std::unordered_set<std::string_view> known = {"proxy", "direct", "reject"};
  std::unordered_set<std::string_view> serverTags;
  known.reserve(policies->size() + servers->size() + 3);
  serverTags.reserve(servers->size());
  for (const auto& policy : *policies) known.insert(nameOf(policy->policyName()));
  for (const auto& server : *servers) {
    known.insert(nameOf(server->tag()));
    serverTags.insert(nameOf(server->tag()));
  }
  std::string unknown = PLMConfigurationError::localized(kPLMErrorKeyUnknownPolicy);
  auto fail = [&](int64_t code, std::string description) {
    PLMConfigurationError::fill(error, PLMConfigurationError::described(code, std::move(description)));
    return false;
  };

  int64_t hostWildcards = 0;
  for (const auto& filter : *filters) {
    if (filter->disabled()) continue;
    std::string policy = filter->policy().value_or("");
    if (!known.count(policy)) {
      return fail(PLMConfigurationErrorUnknownPolicy,
                  fmt::format("{} \"{}\" <- \"{}\"", unknown, policy, filter->filterConfigurationString()));
    }
    if (filter->type() == kPLMFilterTypeHostWildcard) hostWildcards++;
  }
  if (withHostWildcardLimit && hostWildcards > 200) {
    PLMConfigurationError::fill(error, PLMConfigurationError::make(PLMConfigurationErrorTooManyHostWildcards,
                                                                   kPLMErrorKeyTooManyHostWildcards));
    return false;
  }

  std::string wrong = PLMConfigurationError::localized(kPLMErrorKeyWrongPolicy);
  for (const auto& policy : *policies) {
    std::string name = policy->policyName().value_or("");
    const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(policy->type());
    const bool serversOnly = kind && kind->balancing();
    for (const auto& member : policy->candidates()) {
      if (!known.count(member)) {
        return fail(PLMConfigurationErrorUnknownPolicy, fmt::format("{}\n\"{}\" <- \"{}\"", unknown, member, name));
      }
      if (serversOnly && !serverTags.count(member)) {
        return fail(PLMConfigurationErrorWrongPolicy, fmt::format("{}\n\"{}\" <- \"{}\"", wrong, member, name));
      }
    }
    if (const auto& network = policy->networkCandidates()) {
      for (const auto& [ssid, member] : *network) {
        if (!known.count(member)) {
          return fail(PLMConfigurationErrorUnknownPolicy, fmt::format("{} \"{}\" <- \"{}\"", unknown, member, name));
        }
      }
    }
  }
  return true;
}

bool PLMConfigurationValidation::checkFilterForDefaultConfigurationWithError(PLMError* error) {
  PLMError failure;
  if (checkReferences(true, &failure)) return true;
  PLMLogWarning("[PLMConfigurationManager] reload configuration {}", failure.message);
  PLMConfigurationError::fill(error, std::move(failure));
  return false;
}
