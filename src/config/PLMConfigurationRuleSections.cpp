// Filters and rewrites: the local sections merged with the resource caches, in load
// order. The tunnel keeps only what its filter database does not hold.
#include "config/PLMConfigurationRuleSections.h"

#include <unordered_set>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMNotificationCenter.h"

using State = PLMConfigurationSnapshot;
using Content = PLMRemoteResourceContent;

namespace {

constexpr int64_t kHostWildcardWarningLimit = 200;
constexpr uint64_t kRepeatedRewriteLimit = uint64_t(1) << 31;

enum class Process { Application, Tunnel, Intents };

// What one source gave the filters or rewrites (a null resource for the local section).
std::shared_ptr<const Content> contentOf(const PLMRemoteResource* resource, uint64_t type, Content::Filters filters,
                                         Content::Rewrites rewrites = {}) {
  auto content = Content::initWithRemoteResource(resource);
  content->setResourceType(type);
  content->setFilterContents(std::move(filters));
  content->setRewriteContents(std::move(rewrites));
  return content;
}

Process currentProcess() {
  if (PLMSystemInfo::isContainerApp()) return Process::Application;
  if (PLMSystemInfo::isPacketTunnelExtensionApp()) return Process::Tunnel;
  return Process::Intents;
}

bool isDatabaseKind(uint64_t type) {
  return type >= kPLMFilterTypeHost && type <= kPLMFilterTypeIPASN;
}

std::optional<std::string> forcedPolicyOf(const PLMRemoteResource& resource) {
  auto forced = resource.policyName();
  if (!forced || forced->empty()) return std::nullopt;
  return plm_normalizedPolicyName(*forced);
}

struct FilterRead {
  explicit FilterRead(Process p) : process(p) {}
  Process process;
  std::vector<std::shared_ptr<const PLMFilter>> filters;
  std::vector<std::shared_ptr<const Content>> separated;
  int64_t loaded = 0;
  int64_t hostWildcards = 0;

  void countWildcard(const PLMFilter& filter) {
    if (filter.type() == kPLMFilterTypeHostWildcard && !filter.disabled()) hostWildcards++;
  }

  void takeResource(PLMConfigurationManager& manager, const std::shared_ptr<const PLMRemoteResource>& resource,
                    bool fromRewrites) {
    bool application = process == Process::Application;
    auto forced = forcedPolicyOf(*resource);
    auto hash = resource->resourceHash();
    Content::Filters own;
    if (hash) {
      manager.caches().enumerateFiltersFromMD5URLString(hash, fromRewrites, !application,
                                                        [&](std::shared_ptr<PLMFilter> f) {
                                                          if (!f) return;
                                                          f->setLoadedIndex(++loaded);
                                                          if (application) {
                                                            f->setRemoteResourceURL(resource->URLString());
                                                            f->setForcedPolicy(forced.has_value());
                                                          }
                                                          if (forced) f->setPolicy(forced);
                                                          countWildcard(*f);
                                                          f->setRemoteResourceTag(resource->tag().value_or(""));
                                                          filters.push_back(f);
                                                          if (application) own.push_back(f);
                                                        });
    }
    if (!application) return;
    if (!fromRewrites || (hash && !own.empty())) {
      separated.push_back(contentOf(
          resource.get(), fromRewrites ? kPLMRemoteResourceTypeRewrite : kPLMRemoteResourceTypeFilter, std::move(own)));
    }
  }

  void takeResources(PLMConfigurationManager& manager, bool inserted) {
    auto rewrites = manager.entries().remoteRewrites();
    auto filterResources = manager.entries().remoteFilters();
    for (auto [list, fromRewrites] : {std::pair{rewrites, true}, std::pair{filterResources, false}}) {
      for (const auto& resource : *list) {
        if (resource->enabled() && resource->isInsertedResource() == inserted)
          takeResource(manager, resource, fromRewrites);
      }
    }
  }
};

struct RewriteRead {
  explicit RewriteRead(Process p) : process(p) {}
  Process process;
  std::vector<std::shared_ptr<const PLMRewrite>> rewrites;
  std::vector<std::shared_ptr<const Content>> separated;
  std::unordered_set<std::string> keys[2];  // response side, request side
  uint64_t repeated = 0;

  // Whether the rewrite went into the list: outside the application the first
  // rewrite of a key and direction wins.
  bool take(const std::shared_ptr<PLMRewrite>& rewrite) {
    std::string key = rewrite->referenceURLRegx();
    if (const auto& header = rewrite->referenceHeaderRegx(); header && !header->empty()) key += " " + *header;
    if (!keys[rewrite->isForwardRewrite() ? 1 : 0].insert(key).second) {
      repeated++;
      if (process != Process::Application) return false;
    }
    rewrites.push_back(rewrite);
    return true;
  }

  void takeResource(PLMConfigurationManager& manager, const std::shared_ptr<const PLMRemoteResource>& resource) {
    auto hash = resource->resourceHash();
    if (!hash) return;
    bool application = process == Process::Application;
    Content::Rewrites own;
    for (auto& rewrite : manager.caches().remoteCachedRewritesWithHashString(hash)) {
      if (process == Process::Tunnel && !rewrite->enabled()) continue;
      if (application) {
        rewrite->setRemoteResourceURL(resource->URLString());
        rewrite->setRemoteResourceTag(resource->tag().value_or(""));
      } else if (process == Process::Tunnel && PLMRewrite::isScriptAction(rewrite->action())) {
        rewrite->setRemoteResourceTag(resource->tag().value_or(""));
      }
      if (take(rewrite) && application) own.push_back(rewrite);
    }
    if (application) separated.push_back(contentOf(resource.get(), kPLMRemoteResourceTypeRewrite, {}, std::move(own)));
  }

  void takeResources(PLMConfigurationManager& manager, bool inserted) {
    auto resources = manager.entries().remoteRewrites();
    for (const auto& resource : *resources) {
      if (resource->enabled() && resource->isInsertedResource() == inserted) takeResource(manager, resource);
    }
  }
};

template <class T>
void storePair(PLMConfigurationManager& manager, std::optional<PLMEntryList<T>> State::*field,
               std::vector<std::shared_ptr<const T>> list, std::vector<std::shared_ptr<const Content>> separated,
               std::optional<PLMEntryList<Content>> State::*separatedField) {
  auto frozen = plm::config::freeze(std::move(list));
  auto frozenSeparated = plm::config::freeze(std::move(separated));
  manager.snapshot().store([&](State& s) {
    s.*field = frozen;
    s.*separatedField = frozenSeparated;
  });
}

}  // namespace

bool PLMConfigurationRuleSections::reloadFiltersWithError(PLMError* error) {
  FilterRead read(currentProcess());
  bool application = read.process == Process::Application;
  bool tunnel = read.process == Process::Tunnel;
  auto fail = [&](PLMError failure) {
    storePair<PLMFilter>(manager_, &State::filters, {}, {}, &State::separatedFilters);
    PLMConfigurationError::fill(error, std::move(failure));
    return false;
  };
  auto text = plm::config::readerText(manager_, nullptr);
  if (!text)
    return fail(PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));

  if (!tunnel) read.takeResources(manager_, true);
  std::vector<std::shared_ptr<const PLMFilter>> local;
  bool finalTaken = false;
  std::optional<PLMError> failure;
  plm::config::walkSection(*text, PLMConfigurationSectionFilterLocal, [&](int64_t row, std::string_view line) {
    auto filter = plm::config::parseLine(PLMConfigurationSectionFilterLocal, row, line, failure, [&] {
      return PLMFilter::filterWithConfigurationString(line, static_cast<int32_t>(row));
    });
    if (!filter) return false;
    filter->setLoadedIndex(++read.loaded);
    if (filter->type() == kPLMFilterTypeFinal) {
      if (finalTaken) return true;
      finalTaken = true;
    } else if (tunnel) {
      // The tunnel finds the database kinds in its filter database.
      if (isDatabaseKind(filter->type()) || filter->disabled()) return true;
    } else {
      read.countWildcard(*filter);
    }
    read.filters.push_back(filter);
    if (application) local.push_back(filter);
    return true;
  });
  if (application) read.separated.push_back(contentOf(nullptr, kPLMRemoteResourceTypeFilter, std::move(local)));
  if (failure) return fail(std::move(*failure));
  if (!tunnel) read.takeResources(manager_, false);
  if (!finalTaken) {
    return fail(PLMConfigurationError::make(PLMConfigurationErrorMissingFilterFinal, kPLMErrorKeyMissingFilterFinal));
  }
  if (application && read.hostWildcards > kHostWildcardWarningLimit) {
    PLMConfigurationManager::postUserNotification({kPLMNotificationIdentifierWarning,
                                                   PLMConfigurationError::localized("TITLE_INAPPROPRIATE_PARAMS"), "",
                                                   PLMConfigurationError::localized(kPLMErrorKeyTooManyHostWildcards)});
    PLMNotificationCenter::defaultCenter().post(
        PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected);
  }
  storePair<PLMFilter>(manager_, &State::filters, std::move(read.filters), std::move(read.separated),
                       &State::separatedFilters);
  return true;
}

bool PLMConfigurationRuleSections::reloadRewritesWithError(PLMError* error) {
  RewriteRead read(currentProcess());
  bool application = read.process == Process::Application;
  auto fail = [&](PLMError failure) {
    storePair<PLMRewrite>(manager_, &State::rewrites, {}, {}, &State::separatedRewrites);
    PLMConfigurationError::fill(error, std::move(failure));
    return false;
  };
  auto text = plm::config::readerText(manager_, nullptr);
  if (!text)
    return fail(PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));

  read.takeResources(manager_, true);
  std::vector<std::shared_ptr<const PLMRewrite>> local;
  std::optional<PLMError> failure;
  plm::config::walkSection(*text, PLMConfigurationSectionRewriteLocal, [&](int64_t row, std::string_view line) {
    auto rewrite = plm::config::parseLine(PLMConfigurationSectionRewriteLocal, row, line, failure, [&] {
      return PLMRewrite::rewriteWithConfigurationString(line, static_cast<int32_t>(row));
    });
    if (!rewrite) return false;
    if (read.process == Process::Tunnel && !rewrite->enabled()) return true;
    read.take(rewrite);
    if (application) local.push_back(rewrite);
    return true;
  });
  if (application) read.separated.push_back(contentOf(nullptr, kPLMRemoteResourceTypeRewrite, {}, std::move(local)));
  if (failure) return fail(std::move(*failure));
  read.takeResources(manager_, false);
  uint64_t repeated = read.repeated;
  storePair<PLMRewrite>(manager_, &State::rewrites, std::move(read.rewrites), std::move(read.separated),
                        &State::separatedRewrites);
  if (repeated >= kRepeatedRewriteLimit) {
    PLMConfigurationError::fill(
        error,
        PLMConfigurationError::described(
            PLMConfigurationErrorTooManyDuplicatedRewrites,
            fmt::format("{} ({})", PLMConfigurationError::localized(kPLMErrorKeyTooManyDuplicatedRewrites), repeated)));
    return false;
  }
  return true;
}

// ---- getters ----

PLMEntryList<PLMFilter> PLMConfigurationRuleSections::filters() {
  return plm::config::loadValue<PLMEntryList<PLMFilter>>(
      manager_, &State::filters, *this, &PLMConfigurationRuleSections::reloadFiltersWithError,
      plm::config::emptyList<PLMFilter>(), "reload filters with error");
}
PLMEntryList<PLMRewrite> PLMConfigurationRuleSections::rewrites() {
  return plm::config::loadValue<PLMEntryList<PLMRewrite>>(
      manager_, &State::rewrites, *this, &PLMConfigurationRuleSections::reloadRewritesWithError,
      plm::config::emptyList<PLMRewrite>(), "reload rewrites with error");
}
PLMEntryList<Content> PLMConfigurationRuleSections::separatedFilters() {
  return manager_.snapshot().read(&State::separatedFilters).value_or(plm::config::emptyList<Content>());
}
PLMEntryList<Content> PLMConfigurationRuleSections::separatedRewrites() {
  return manager_.snapshot().read(&State::separatedRewrites).value_or(plm::config::emptyList<Content>());
}
