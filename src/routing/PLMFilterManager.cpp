#include "routing/PLMFilterManager.h"

#include <algorithm>
#include <chrono>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMMMDB.h"
#include "platform/PLMFiles.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMDomainResolving.h"
#include "routing/PLMFilterDatabaseBuilder.h"
#include "routing/PLMFilterPool.h"

namespace {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const PLMFilter> builtInFilter(uint64_t type, const char* policy) {
  auto filter = std::make_shared<PLMFilter>();
  filter->setType(type);
  filter->setPolicy(std::string(policy));
  return filter;
}

std::string firstAddress(const std::string& list) {
  return list.substr(0, list.find(' '));
}

}  // namespace

PLMFilterManager::PLMFilterManager() = default;
PLMFilterManager::~PLMFilterManager() = default;

std::shared_ptr<PLMFilterManager> PLMFilterManager::create(double databaseDate,
                                                           std::shared_ptr<PLMDomainResolving> resolver) {
  std::shared_ptr<PLMFilterManager> manager(new PLMFilterManager());
  manager->matchDomainInOrder_ = !PLMUserDefaults::group()->boolForKey(kPLMFilterMatchOptimization);
  manager->queue_ =
      PLMDispatchQueue::serial("com.ambrelio.pellumo.filter-manager.filter-manager-queue", PLMQos::UserInitiated);
  manager->resolver_ = resolver ? std::move(resolver) : PLMDomainResolving::processDefault();
  manager->outboundMode_ = static_cast<int64_t>(PLMConfigurationManager::sharedManager().outboundMode());
  manager->hasIPRelatedFilters_ = true;
  manager->allProxyFilter_ = builtInFilter(kPLMFilterTypeAllProxy, "proxy");
  manager->allDirectFilter_ = builtInFilter(kPLMFilterTypeAllDirect, "direct");
  // Nothing can be queued on the manager before it is handed out.
  manager->loadFilterToPoolWithDatabaseDate(databaseDate);
  manager->publish(false);
  return manager;
}

PLMFilterManager& PLMFilterManager::sharedManagerWithDatabaseDate(double databaseDate) {
  // Lives as long as the process: lookups may still be in flight at exit. The holder
  // itself stays reachable, so leak checkers see no lost allocation.
  static auto* holder = new std::shared_ptr<PLMFilterManager>(create(databaseDate));
  return **holder;
}

PLMFilterManager& PLMFilterManager::sharedManager() {
  return sharedManagerWithDatabaseDate(0);
}

void PLMFilterManager::loadFilterToPoolWithDatabaseDate(double databaseDate) {
  // The final filter is taken afresh: a configuration without one must stop routing
  // by a final rule that was removed.
  finalFilter_.reset();
  auto filters = PLMConfigurationManager::sharedManager().rules().filters();
  for (const auto& filter : *filters) {
    if (!filter->disabled() && filter->type() == kPLMFilterTypeFinal) finalFilter_ = filter;
  }
  numberOfDuplicatedFilters_ = 0;
  int64_t n = loadFromDatabaseWithDatabaseDate(databaseDate);
  if (n == -1) numberOfDuplicatedFilters_ = -1;
  PLMLogInfo("[PLMFilterManager] Loaded {} active filters.", n + 1);
  if (matchDomainInOrder_) PLMLogWarning("[PLMFilterManager] {}", "Filter match optimization has been disabled.");
}

int64_t PLMFilterManager::loadFromDatabaseWithDatabaseDate(double databaseDate) {
  struct Candidate {
    std::string path;
    double created;
  };
  std::vector<Candidate> kept;
  std::string directory = PLMFileManager::filterPoolDatabaseURL();
  for (const auto& name : PLMFiles::listDirectory(directory).value_or(std::vector<std::string>{})) {
    std::string path = PLMFiles::joinPath(directory, name);
    if (!PLMFilterDatabaseBuilder::isDatabaseFileName(name) || !PLMFiles::isRegularFile(path)) continue;
    auto created = PLMFileManager::getCreationDateOfFile(path);
    if (!created) continue;
    if (databaseDate > 0 && created->unixSeconds() > databaseDate) continue;  // built after the date: not ours yet
    kept.push_back({path, created->unixSeconds()});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.created < b.created; });
  if (kept.empty()) {
    if (pool_) {
      hasIPRelatedFilters_ = false;
      return 0;
    }
    return -1;
  }
  pool_.reset();
  pool_ = PLMFilterPool::open(kept.back().path);
  for (size_t i = 0; i + 1 < kept.size(); i++) PLMFiles::removeItem(kept[i].path);
  if (!pool_) return -1;
  pool_->setIndexEnabled(indexEnabled_);

  auto counts = pool_->countRows();
  if (!counts) return -1;
  int64_t total = 0;
  for (int64_t c : *counts) total += c;
  using T = PLMFilterPoolTable;
  int64_t ipRules = (*counts)[size_t(T::IPv4CIDR)] + (*counts)[size_t(T::IPv6CIDR)] + (*counts)[size_t(T::IPCountry)] +
                    (*counts)[size_t(T::IPASN)];
  hasIPRelatedFilters_ = ipRules != 0;
  pool_->buildIndex();
  return total;
}

void PLMFilterManager::beginChange() {
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  changesPending_++;
}

void PLMFilterManager::publish(bool endsChange) {
  auto rules = std::make_shared<Snapshot>();
  rules->outboundMode = outboundMode_;
  rules->matchDomainInOrder = matchDomainInOrder_;
  rules->hasIPRelatedFilters = hasIPRelatedFilters_;
  rules->indexEnabled = indexEnabled_;
  rules->allProxyFilter = allProxyFilter_;
  rules->allDirectFilter = allDirectFilter_;
  rules->finalFilter = finalFilter_;
  rules->pool = pool_;
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  snapshot_ = std::move(rules);
  if (endsChange && changesPending_ > 0) changesPending_--;
}

PLMFilterManager::SnapshotPtr PLMFilterManager::snapshot() const {
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  return snapshot_;
}

PLMFilterManager::FilterPtr PLMFilterManager::evaluateIP(const Snapshot& rules, Reach reach, const std::string& address,
                                                         bool ipv4, bool* unanswered) {
  const PLMFilterPool* pool = rules.pool.get();
  if (!pool) return nullptr;
  auto& mmdb = PLMMMDB::sharedDB();
  auto country = mmdb.lookupString(address);
  if (country) country = plm_lowercase(*country);
  int64_t asn = mmdb.asnLookupString(address);
  int64_t bound = PLMFilterPool::kNoBound;
  FilterPtr best;
  // Each step accepts only orders below the best so far: the lowest order wins.
  auto take = [&](std::optional<PLMFilterPoolHit> hit) {
    if (!hit || !hit->filter) return;
    best = hit->filter;
    bound = hit->order;
  };
  take(pool->filterForCountryCode(country, bound, reach, unanswered));
  take(pool->filterForASN(asn, bound, reach, unanswered));
  if (ipv4) {
    take(pool->filterForIPv4(PLMIPHelper::rawHostOrderIPFromIPv4Address(address), bound, reach, unanswered));
  } else {
    take(pool->filterForIPv6String(address, bound, reach, unanswered));
  }
  return best;
}

PLMFilterManager::Step PLMFilterManager::evaluate(const Snapshot& rules, Reach reach, const std::string& target,
                                                  const std::optional<std::string>& headerHost,
                                                  const std::optional<std::string>& userAgent,
                                                  const FilterPtr& specificFilter, double started,
                                                  PLMFilterLookupResult& result) {
  bool ipv4Target = PLMIPHelper::isIPv4Address(target);
  result.isIPv4Target = ipv4Target;
  if (ipv4Target) {
    result.ipv4Address = target;
  } else {
    result.name = target;
  }
  auto finish = [&](FilterPtr filter, bool timed) {
    result.filter = std::move(filter);
    if (timed) result.duration = monotonicSeconds() - started;
    return Step::Answered;
  };
  if (specificFilter) return finish(specificFilter, false);
  if (rules.outboundMode == 1) return finish(rules.allProxyFilter, false);
  if (rules.outboundMode == 0) return finish(rules.allDirectFilter, false);
  // The index switched off leaves every table to its statement.
  if (reach == Reach::IndexOnly && rules.pool && !rules.indexEnabled) return Step::Unanswered;

  bool unanswered = false;
  const PLMFilterPool* pool = rules.pool.get();
  // The header host names an IPv4 target; a named target speaks for itself.
  if (!result.name && headerHost) result.name = headerHost;
  if (result.name && pool) {
    auto filter = pool->filterForDomain(*result.name, rules.matchDomainInOrder, reach, &unanswered);
    if (unanswered) return Step::Unanswered;
    if (filter) return finish(filter, true);
  }
  if (userAgent && pool) {
    auto filter = pool->filterForUserAgent(*userAgent, reach, &unanswered);
    if (unanswered) return Step::Unanswered;
    if (filter) return finish(filter, true);
  }
  if (!rules.hasIPRelatedFilters) return finish(rules.finalFilter, true);
  if (!ipv4Target) return Step::Resolve;
  auto filter = evaluateIP(rules, reach, target, true, &unanswered);
  if (unanswered) return Step::Unanswered;
  result.evaluatedAddress = target;
  return finish(filter ? filter : rules.finalFilter, true);
}

void PLMFilterManager::filterForTargetAddress(const std::string& target, const std::optional<std::string>& headerHost,
                                              const std::optional<std::string>& userAgent, FilterPtr specificFilter,
                                              LookupCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, target, headerHost, userAgent, specificFilter = std::move(specificFilter),
                 completion = std::move(completion)] {
    double started = monotonicSeconds();
    PLMFilterLookupResult result;
    // On the queue the snapshot is the members as they stand.
    if (evaluate(*self->snapshot(), Reach::Any, target, headerHost, userAgent, specificFilter, started, result) ==
        Step::Answered) {
      completion(result);
      return;
    }
    const bool ipv4Target = result.isIPv4Target;
    self->resolver_->resolveIPAddressForDomain(
        target, [self, target, started, ipv4Target, completion](PLMDomainResolving::Answer answer) {
          self->queue_->async([self, target, started, ipv4Target, completion, answer = std::move(answer)] {
            self->continueWithAnswer(target, started, ipv4Target, answer, completion);
          });
        });
  });
}

void PLMFilterManager::filterForTargetAddressHere(const std::string& target,
                                                  const std::optional<std::string>& headerHost,
                                                  const std::optional<std::string>& userAgent, FilterPtr specificFilter,
                                                  LookupCompletion completion) {
  if (auto result = filterForTargetAddressNow(target, headerHost, userAgent, specificFilter)) {
    completion(*result);
    return;
  }
  filterForTargetAddress(target, headerHost, userAgent, std::move(specificFilter), std::move(completion));
}

std::optional<PLMFilterLookupResult> PLMFilterManager::filterForTargetAddressNow(
    const std::string& target, const std::optional<std::string>& headerHost,
    const std::optional<std::string>& userAgent, const FilterPtr& specificFilter) {
  SnapshotPtr rules;
  {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    if (changesPending_ > 0) return std::nullopt;
    rules = snapshot_;
  }
  if (!rules) return std::nullopt;
  PLMFilterLookupResult result;
  if (evaluate(*rules, Reach::IndexOnly, target, headerHost, userAgent, specificFilter, monotonicSeconds(), result) !=
      Step::Answered) {
    return std::nullopt;
  }
  return result;
}

void PLMFilterManager::continueWithAnswer(const std::string& target, double started, bool ipv4Target,
                                          const PLMDomainResolving::Answer& answer, LookupCompletion completion) {
  std::string v4 = answer.ipv4Addresses.value_or(""), v6 = answer.ipv6Addresses.value_or("");
  PLMFilterLookupResult result;
  result.isIPv4Target = ipv4Target;
  result.name = target;
  result.triggeredDNS = true;
  if (!v4.empty() || !v6.empty()) {
    bool ipv4 = !v4.empty();
    std::string address = firstAddress(ipv4 ? v4 : v6);
    PLMLogDebug("[PLMFilterManager] Evaluating IP {} for domain {}", address, target);
    auto rules = snapshot();
    auto filter = evaluateIP(*rules, Reach::Any, address, ipv4, nullptr);
    result.evaluatedAddress = address;
    result.filter = filter ? filter : rules->finalFilter;
    if (ipv4) result.ipv4Address = address;
    result.resolvedIPv4Addresses = answer.ipv4Addresses;
    result.duration = monotonicSeconds() - started;
    completion(result);
    return;
  }
  PLMLogWarning("[PLMFilterManager] Evaluating filter failed with DNS error no record, domain: {}", target);
  result.error = PLMError(PLMFilterManagerErrorDomain, 0, PLMFilterManagerErrorDNSFail);
  result.evaluatedAddress = PLMFilterManagerErrorDNSFail;
  completion(result);
}

void PLMFilterManager::filterForDomainWithoutQuery(
    const std::string& name, std::function<void(std::optional<PLMError> error, FilterPtr filter)> completion) {
  auto self = shared_from_this();
  queue_->async([self, name, completion = std::move(completion)] {
    FilterPtr filter;
    if (self->outboundMode_ == 1) {
      filter = self->allProxyFilter_;
    } else if (self->outboundMode_ == 0) {
      filter = self->allDirectFilter_;
    } else if (self->pool_) {
      filter = self->pool_->filterForDomain(name, self->matchDomainInOrder_);
    }
    completion(std::nullopt, filter);
  });
}

void PLMFilterManager::reloadFilterPoolWithDatabaseDate(double databaseDate, BoolCompletion completion) {
  auto self = shared_from_this();
  beginChange();
  queue_->async([self, databaseDate, completion = std::move(completion)] {
    self->loadFilterToPoolWithDatabaseDate(databaseDate);
    self->publish(true);
    if (completion) completion(true);
  });
}

void PLMFilterManager::updateOutboundMode(int64_t mode, bool throughAPI, BoolCompletion completion) {
  auto self = shared_from_this();
  beginChange();
  queue_->async([self, mode, throughAPI, completion = std::move(completion)] {
    if (throughAPI) PLMLogInfo("[PLMFilterManager]: API updated running mode to {} ", mode);
    self->outboundMode_ = mode;
    self->publish(true);
    if (completion) completion(true);
  });
}

int64_t PLMFilterManager::numberOfDuplicatedFilters() {
  return queue_->syncValue([this] { return numberOfDuplicatedFilters_; });
}

void PLMFilterManager::clearPoolWithCompletionHandler(BoolCompletion completion) {
  auto self = shared_from_this();
  beginChange();
  queue_->async([self, completion = std::move(completion)] {
    self->pool_.reset();
    self->hasIPRelatedFilters_ = false;
    self->publish(true);
    if (completion) completion(true);
  });
}

PLMFilterManager::FilterPtr PLMFilterManager::finalFilter() {
  return queue_->syncValue([this] { return finalFilter_; });
}

int64_t PLMFilterManager::outboundMode() {
  return queue_->syncValue([this] { return outboundMode_; });
}

bool PLMFilterManager::hasIPRelatedFilters() {
  return queue_->syncValue([this] { return hasIPRelatedFilters_; });
}

std::string PLMFilterManager::databasePath() {
  return queue_->syncValue([this] { return pool_ ? pool_->path() : std::string(); });
}

void PLMFilterManager::setResolver(std::shared_ptr<PLMDomainResolving> resolver) {
  queue_->sync([&] { resolver_ = resolver ? std::move(resolver) : PLMDomainResolving::processDefault(); });
}

void PLMFilterManager::setIndexEnabled(bool enabled) {
  beginChange();
  queue_->sync([&] {
    indexEnabled_ = enabled;
    if (pool_) pool_->setIndexEnabled(enabled);
    publish(true);
  });
}
