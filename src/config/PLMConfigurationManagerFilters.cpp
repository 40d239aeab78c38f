// Filters and rewrites: the local sections merged with the resource caches, in load
// order. The tunnel keeps only what its filter database does not hold.
#include <unordered_set>

#include "config/PLMConfigurationManagerState.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMNotificationCenter.h"

using M = PLMConfigurationManager;
using State = M::State;
using Holder = PLMRemoteResourceContentHolder;

namespace {

constexpr int64_t kHostWildcardWarningLimit = 200;
constexpr uint64_t kRepeatedRewriteLimit = uint64_t(1) << 31;

enum class Process { Application, Tunnel, Intents };

std::shared_ptr<const Holder> holderOf(std::shared_ptr<const PLMRemoteResourceEntry> resource, uint64_t type,
                                       std::vector<std::shared_ptr<const PLMFilter>> filters,
                                       std::vector<std::shared_ptr<const PLMRewriteEntry>> rewrites = {}) {
  auto holder = std::make_shared<Holder>();
  holder->resource = std::move(resource);
  holder->resourceType = type;
  holder->filterContents = std::move(filters);
  holder->rewriteContents = std::move(rewrites);
  return holder;
}

Process currentProcess() {
  if (PLMSystemInfo::isContainerApp()) return Process::Application;
  if (PLMSystemInfo::isPacketTunnelExtensionApp()) return Process::Tunnel;
  return Process::Intents;
}

bool isDatabaseKind(uint64_t type) { return type >= kPLMFilterTypeHost && type <= kPLMFilterTypeIPASN; }

std::optional<std::string> forcedPolicyOf(const PLMRemoteResourceEntry& resource) {
  auto forced = resource.policyName();
  if (!forced || forced->empty()) return std::nullopt;
  return plm_normalizedPolicyName(*forced);
}

struct FilterRead {
  explicit FilterRead(Process p) : process(p) {}
  Process process;
  std::vector<std::shared_ptr<const PLMFilter>> filters;
  std::vector<std::shared_ptr<const Holder>> separated;
  int64_t loaded = 0;
  int64_t hostWildcards = 0;

  void countWildcard(const PLMFilter& filter) {
    if (filter.type() == kPLMFilterTypeHostWildcard && !filter.disabled()) hostWildcards++;
  }

  void takeResource(M& manager, const std::shared_ptr<const PLMRemoteResourceEntry>& resource, bool fromRewrites) {
    bool application = process == Process::Application;
    auto forced = forcedPolicyOf(*resource);
    auto hash = PLMFileManager::MD5FromString(resource->URLString());
    std::vector<std::shared_ptr<const PLMFilter>> own;
    if (hash) {
      manager.enumerateFiltersFromMD5URLString(hash, fromRewrites, !application, [&](std::shared_ptr<PLMFilter> f) {
        if (!f) return;
        f->setLoadedIndex(++loaded);
        if (application) {
          f->setRemoteResourceURL(resource->URLString());
          f->setForcedPolicy(forced.has_value());
        }
        if (forced) f->setPolicy(forced);
        countWildcard(*f);
        f->setRemoteResourceTag(resource->tag());
        filters.push_back(f);
        if (application) own.push_back(f);
      });
    }
    if (!application) return;
    if (!fromRewrites || (hash && !own.empty())) {
      separated.push_back(holderOf(resource, fromRewrites ? Holder::kRewrites : Holder::kFilters, std::move(own)));
    }
  }

  void takeResources(M& manager, bool inserted) {
    auto rewrites = manager.remoteRewrites();
    auto filterResources = manager.remoteFilters();
    for (auto [list, fromRewrites] : {std::pair{rewrites, true}, std::pair{filterResources, false}}) {
      for (const auto& resource : *list) {
        if (resource->enabled() && resource->isInsertedResource() == inserted) takeResource(manager, resource, fromRewrites);
      }
    }
  }
};

struct RewriteRead {
  explicit RewriteRead(Process p) : process(p) {}
  Process process;
  std::vector<std::shared_ptr<const PLMRewriteEntry>> rewrites;
  std::vector<std::shared_ptr<const Holder>> separated;
  std::unordered_set<std::string> keys[2];  // response side, request side
  uint64_t repeated = 0;

  // Whether the rewrite went into the list: outside the application the first
  // rewrite of a key and direction wins.
  bool take(const std::shared_ptr<PLMRewriteEntry>& rewrite) {
    std::string key = rewrite->referenceURLRegx();
    if (std::string header = rewrite->referenceHeaderRegx(); !header.empty()) key += " " + header;
    if (!keys[rewrite->isForwardRewrite() ? 1 : 0].insert(key).second) {
      repeated++;
      if (process != Process::Application) return false;
    }
    rewrites.push_back(rewrite);
    return true;
  }

  void takeResource(M& manager, const std::shared_ptr<const PLMRemoteResourceEntry>& resource) {
    auto hash = PLMFileManager::MD5FromString(resource->URLString());
    if (!hash) return;
    bool application = process == Process::Application;
    std::vector<std::shared_ptr<const PLMRewriteEntry>> own;
    for (auto& rewrite : manager.remoteCachedRewritesWithHashString(hash)) {
      if (process == Process::Tunnel && !rewrite->enabled()) continue;
      if (application) {
        rewrite->setRemoteResourceURL(resource->URLString());
        rewrite->setRemoteResourceTag(resource->tag());
      } else if (process == Process::Tunnel && rewrite->action() >= 15 && rewrite->action() <= 20) {
        rewrite->setRemoteResourceTag(resource->tag());
      }
      if (take(rewrite) && application) own.push_back(rewrite);
    }
    if (application) separated.push_back(holderOf(resource, Holder::kRewrites, {}, std::move(own)));
  }

  void takeResources(M& manager, bool inserted) {
    auto resources = manager.remoteRewrites();
    for (const auto& resource : *resources) {
      if (resource->enabled() && resource->isInsertedResource() == inserted) takeResource(manager, resource);
    }
  }
};

template <class T>
void storePair(M& manager, std::optional<PLMEntryList<T>> State::*field, std::vector<std::shared_ptr<const T>> list,
               std::vector<std::shared_ptr<const Holder>> separated,
               std::optional<PLMEntryList<Holder>> State::*separatedField) {
  auto frozen = plm::config::freeze(std::move(list));
  auto frozenSeparated = plm::config::freeze(std::move(separated));
  manager.state().store([&](State& s) {
    s.*field = frozen;
    s.*separatedField = frozenSeparated;
  });
}

}  // namespace

bool M::reloadFiltersWithError(PLMError* error) {
  FilterRead read(currentProcess());
  bool application = read.process == Process::Application;
  bool tunnel = read.process == Process::Tunnel;
  auto fail = [&](PLMError failure) {
    storePair<PLMFilter>(*this, &State::filters, {}, {}, &State::separatedFilters);
    PLMConfigurationError::fill(error, std::move(failure));
    return false;
  };
  auto text = plm::config::readerText(*this, nullptr);
  if (!text) return fail(PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));

  if (!tunnel) read.takeResources(*this, true);
  std::vector<std::shared_ptr<const PLMFilter>> local;
  bool finalTaken = false;
  std::optional<PLMError> failure;
  plm::config::walkSection(*text, PLMConfigurationSectionFilterLocal, [&](int64_t row, std::string_view line) {
    auto filter = PLMFilter::filterWithConfigurationString(line, static_cast<int32_t>(row));
    if (!filter) {
      failure = PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, row, line);
      return false;
    }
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
  if (application) read.separated.push_back(holderOf(nullptr, Holder::kFilters, std::move(local)));
  if (failure) return fail(std::move(*failure));
  if (!tunnel) read.takeResources(*this, false);
  if (!finalTaken) {
    return fail(PLMConfigurationError::make(PLMConfigurationErrorMissingFilterFinal, kPLMErrorKeyMissingFilterFinal));
  }
  if (application && read.hostWildcards > kHostWildcardWarningLimit) {
    postUserNotification({kPLMNotificationIdentifierWarning, PLMConfigurationError::localized("TITLE_INAPPROPRIATE_PARAMS"),
                          "", PLMConfigurationError::localized(kPLMErrorKeyTooManyHostWildcards)});
    PLMNotificationCenter::defaultCenter().post(PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected);
  }
  storePair<PLMFilter>(*this, &State::filters, std::move(read.filters), std::move(read.separated),
                       &State::separatedFilters);
  return true;
}

bool M::reloadRewritesWithError(PLMError* error) {
  RewriteRead read(currentProcess());
  bool application = read.process == Process::Application;
  auto fail = [&](PLMError failure) {
    storePair<PLMRewriteEntry>(*this, &State::rewrites, {}, {}, &State::separatedRewrites);
    PLMConfigurationError::fill(error, std::move(failure));
    return false;
  };
  auto text = plm::config::readerText(*this, nullptr);
  if (!text) return fail(PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));

  read.takeResources(*this, true);
  auto parser = entryParsers().rewrite;
  std::vector<std::shared_ptr<const PLMRewriteEntry>> local;
  std::optional<PLMError> failure;
  plm::config::walkSection(*text, PLMConfigurationSectionRewriteLocal, [&](int64_t row, std::string_view line) {
    auto rewrite = parser ? parser(line, static_cast<int32_t>(row)) : nullptr;
    if (!rewrite) {
      failure = PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, row, line);
      return false;
    }
    if (read.process == Process::Tunnel && !rewrite->enabled()) return true;
    read.take(rewrite);
    if (application) local.push_back(rewrite);
    return true;
  });
  if (application) read.separated.push_back(holderOf(nullptr, Holder::kRewrites, {}, std::move(local)));
  if (failure) return fail(std::move(*failure));
  read.takeResources(*this, false);
  uint64_t repeated = read.repeated;
  storePair<PLMRewriteEntry>(*this, &State::rewrites, std::move(read.rewrites), std::move(read.separated),
                             &State::separatedRewrites);
  if (repeated >= kRepeatedRewriteLimit) {
    PLMConfigurationError::fill(
        error, PLMConfigurationError::described(
                   PLMConfigurationErrorTooManyDuplicatedRewrites,
                   fmt::format("{} ({})", PLMConfigurationError::localized(kPLMErrorKeyTooManyDuplicatedRewrites),
                               repeated)));
    return false;
  }
  return true;
}

// ---- getters ----

PLMEntryList<PLMFilter> M::filters() {
  return plm::config::loadValue<PLMEntryList<PLMFilter>>(*this, &State::filters, &M::reloadFiltersWithError,
                                                         plm::config::emptyList<PLMFilter>(),
                                                         "reload filters with error");
}
PLMEntryList<PLMRewriteEntry> M::rewrites() {
  return plm::config::loadValue<PLMEntryList<PLMRewriteEntry>>(*this, &State::rewrites, &M::reloadRewritesWithError,
                                                               plm::config::emptyList<PLMRewriteEntry>(),
                                                               "reload rewrites with error");
}
PLMEntryList<Holder> M::separatedFilters() {
  return state().read(&State::separatedFilters).value_or(plm::config::emptyList<Holder>());
}
PLMEntryList<Holder> M::separatedRewrites() {
  return state().read(&State::separatedRewrites).value_or(plm::config::emptyList<Holder>());
}
