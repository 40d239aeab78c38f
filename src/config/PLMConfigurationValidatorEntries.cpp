// The entry sections of the validation: each line must parse, and every refusal of
// the section readers (repeated names and URLs, reserved server names, forced
// policies where a resource may not have one) is a refusal here too.
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationReferences.h"
#include "config/PLMConfigurationValidator.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"

bool PLMConfigurationValidator::checkEntryLine(int64_t row, std::string_view line) {
  auto outcome = [this](auto&& result) { return result.error ? fail(std::move(*result.error)) : true; };
  std::optional<PLMError> refusal;
  auto parsed = [&](auto&& entry) { return entry ? true : fail(std::move(*refusal)); };
  switch (current_) {
    case PLMConfigurationSectionDNS:
      return outcome(plm::config::dnsEntryLine(row, line, dnsLists_));
    case PLMConfigurationSectionPolicy: {
      auto result = plm::config::policyLine(row, line, policyNames_);
      if (result.entry) policies_.push_back(result.entry);
      // The name a refused line meant to define, so its users are not refused too: what
      // stands after "=" before the first comma (the whole of it when "=" comes later).
      if (result.error) {
        const std::string_view head = line.substr(0, line.find(','));
        const size_t equals = head.find('=');
        refusedNames_.insert(plm_trimBlanks(equals == std::string_view::npos ? head : head.substr(equals + 1)));
      }
      return outcome(std::move(result));
    }
    case PLMConfigurationSectionServerRemote:
    case PLMConfigurationSectionFilterRemote:
    case PLMConfigurationSectionRewriteRemote: {
      auto result = plm::config::remoteResourceLine(current_, row, line,
                                                    remoteURLs_[current_ - PLMConfigurationSectionServerRemote],
                                                    {.dropForOtherDevices = true, .refuseDeclaredPolicy = true});
      if (result.entry && current_ == PLMConfigurationSectionServerRemote && result.entry->enabled())
        if (auto hash = result.entry->resourceHash()) serverResourceHashes_.push_back(*hash);
      return outcome(std::move(result));
    }
    case PLMConfigurationSectionServerLocal: {
      auto result = plm::config::localServerLine(row, line, serverTags_);
      if (result.error) {
        static constexpr std::string_view kTag[] = {"tag"};
        if (auto scan = PLMOptionScan::scan(line, kTag))
          if (auto tag = scan->value("tag")) refusedNames_.insert(*tag);
      }
      return outcome(std::move(result));
    }
    case PLMConfigurationSectionFilterLocal: {
      auto filter = plm::config::parseLine(current_, row, line, refusal, [&] {
        return PLMFilter::filterWithConfigurationString(line, static_cast<int32_t>(row));
      });
      if (filter && filter->type() == kPLMFilterTypeFinal) finalFilterSeen_ = true;
      if (filter) filters_.push_back(filter);
      return parsed(filter);
    }
    case PLMConfigurationSectionRewriteLocal:
      return parsed(plm::config::parseLine(current_, row, line, refusal,
                                           [&] { return PLMRewrite::rewriteWithConfigurationString(line, 0); }));
    case PLMConfigurationSectionTaskLocal:
      return outcome(plm::config::taskLine(taskParser_, row, line));
    case PLMConfigurationSectionHTTPBackend:
      return outcome(plm::config::backendLine(row, line));
    default:
      return fail(plm::config::refusedLineError(current_, row, line, std::nullopt));
  }
}

// The filter reader refuses a text without a final filter in [filter_local].
bool PLMConfigurationValidator::checkFinalFilter() {
  if (finalFilterSeen_) return true;
  return fail(PLMConfigurationError::make(PLMConfigurationErrorMissingFilterFinal, kPLMErrorKeyMissingFilterFinal));
}

void PLMConfigurationValidator::checkReferences() {
  std::unordered_set<std::string_view> tags(serverTags_.begin(), serverTags_.end());
  std::vector<std::shared_ptr<PLMServer>> cached;
  for (const auto& hash : serverResourceHashes_) {
    auto servers = PLMConfigurationManager::sharedManager().caches().remoteCachedServersWithHashString(hash);
    cached.insert(cached.end(), servers.begin(), servers.end());
  }
  for (const auto& server : cached)
    if (server->tag()) tags.insert(*server->tag());
  // Names of refused lines count as servers: their users wait for the line's fix.
  tags.insert(refusedNames_.begin(), refusedNames_.end());
  for (auto& error : PLMConfigurationReferences::check(policies_, tags, filters_, {.everyError = true}))
    fail(std::move(error));
}
