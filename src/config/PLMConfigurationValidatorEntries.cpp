// The entry sections of the validation: each line must parse, and every refusal of
// the section readers (repeated names and URLs, reserved server names, forced
// policies where a resource may not have one) is a refusal here too.
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationManagerState.h"
#include "config/PLMConfigurationValidator.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"

namespace {
PLMError grammarError(int64_t row, std::string_view line) {
  return PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, row, line);
}

template <class T>
bool parses(const PLMConfigurationEntryParsers::Parser<T>& parser, int64_t row, std::string_view line) {
  return parser && parser(line, static_cast<int32_t>(row)) != nullptr;
}
}  // namespace

bool PLMConfigurationValidator::checkEntryLine(int64_t row, std::string_view line) {
  const auto& parsers = parsers_;
  auto outcome = [this](auto&& result) { return result.error ? fail(std::move(*result.error)) : true; };
  switch (current_) {
    case PLMConfigurationSectionDNS:
      return outcome(plm::config::dnsEntryLine(row, line, dnsLists_));
    case PLMConfigurationSectionPolicy:
      return outcome(plm::config::policyLine(row, line, policyNames_));
    case PLMConfigurationSectionServerRemote:
    case PLMConfigurationSectionFilterRemote:
    case PLMConfigurationSectionRewriteRemote:
      return outcome(plm::config::remoteResourceLine(current_, row, line, parsers,
                                                     remoteURLs_[current_ - PLMConfigurationSectionServerRemote],
                                                     {.dropForOtherDevices = true, .refuseDeclaredPolicy = true}));
    case PLMConfigurationSectionServerLocal:
      return outcome(plm::config::localServerLine(row, line, serverTags_));
    case PLMConfigurationSectionFilterLocal: {
      auto filter = PLMFilter::filterWithConfigurationString(line, 0);
      if (!filter) return fail(grammarError(row, line));
      if (filter->type() == kPLMFilterTypeFinal) finalFilterSeen_ = true;
      return true;
    }
    case PLMConfigurationSectionRewriteLocal:
      return parses(parsers.rewrite, 0, line) || fail(grammarError(row, line));
    case PLMConfigurationSectionTaskLocal:
      return parses(parsers.task, 0, line) || fail(grammarError(row, line));
    case PLMConfigurationSectionHTTPBackend:
      return parses(parsers.backend, 0, line) || fail(grammarError(row, line));
    default:
      return fail(grammarError(row, line));
  }
}

// The filter reader refuses a text without a final filter in [filter_local].
bool PLMConfigurationValidator::checkFinalFilter() {
  if (finalFilterSeen_) return true;
  return fail(PLMConfigurationError::make(PLMConfigurationErrorMissingFilterFinal, kPLMErrorKeyMissingFilterFinal));
}
