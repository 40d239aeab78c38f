// The entry sections of the validation: each line must parse, and every refusal of
// the section readers (repeated names and URLs, reserved server names, forced
// policies where a resource may not have one) is a refusal here too.
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationValidator.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"

namespace {
PLMError grammarError(int64_t row, std::string_view line) {
  return PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, row, line);
}
}  // namespace

bool PLMConfigurationValidator::checkEntryLine(int64_t row, std::string_view line) {
  auto outcome = [this](auto&& result) { return result.error ? fail(std::move(*result.error)) : true; };
  switch (current_) {
    case PLMConfigurationSectionDNS:
      return outcome(plm::config::dnsEntryLine(row, line, dnsLists_));
    case PLMConfigurationSectionPolicy:
      return outcome(plm::config::policyLine(row, line, policyNames_));
    case PLMConfigurationSectionServerRemote:
    case PLMConfigurationSectionFilterRemote:
    case PLMConfigurationSectionRewriteRemote:
      return outcome(plm::config::remoteResourceLine(current_, row, line,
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
      return PLMRewrite::rewriteWithConfigurationString(line, 0) || fail(grammarError(row, line));
    case PLMConfigurationSectionTaskLocal:
      return (taskParser_ && taskParser_(line, 0)) || fail(grammarError(row, line));
    case PLMConfigurationSectionHTTPBackend:
      return PLMHTTPBackend::backendWithConfigurationString(line, 0) || fail(grammarError(row, line));
    default:
      return fail(grammarError(row, line));
  }
}

// The filter reader refuses a text without a final filter in [filter_local].
bool PLMConfigurationValidator::checkFinalFilter() {
  if (finalFilterSeen_) return true;
  return fail(PLMConfigurationError::make(PLMConfigurationErrorMissingFilterFinal, kPLMErrorKeyMissingFilterFinal));
}
