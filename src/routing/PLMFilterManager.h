#pragma once
// Which filter matches a connection. The rules live in the newest filter database of
// the group's filter_pool (built by PLMFilterDatabaseBuilder); in memory the manager
// keeps only the open database, the outbound mode, the two built-in filters of the
// all-proxy and all-direct modes and the configuration's final filter.
//
// Threads: every operation returns at once and runs on the manager's serial queue
// ("com.ambrelio.pellumo.filter-manager.filter-manager-queue"); completions run there,
// exactly once. A lookup that resolves a name leaves the queue while the resolver
// works and continues in a new block, so other lookups, a reload or a mode change may
// run in between; it then evaluates the IP rules of the database open at that time.
//
// Every change (reload, mode, clear, index switch) ends by publishing the rules in
// memory as one immutable snapshot. filterForTargetAddressNow answers from it on the
// calling thread, so the engine's shards decide new flows at once and side by side;
// it declines whatever needs the queue (a name to resolve, a table left to SQL) and
// declines everything from the call of a change until its snapshot is out, so a
// lookup made after a change was asked for sees the change, as on the queue.
//
// Lookup order: a filter the caller already knows; the built-in filter of the
// all-proxy (1) or all-direct (0) mode; then in rule mode the host rules, the
// user-agent rules, the IP rules (country, AS, then ranges, lowest order wins; a name
// is resolved first and its first IPv4 address, else its first IPv6 address, is
// evaluated) and last the final filter.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "routing/PLMDomainResolving.h"
#include "routing/PLMFilterPool.h"

class PLMFilter;

inline constexpr const char* PLMFilterManagerErrorDomain = "PLMFilterManagerErrorDomain";
inline constexpr const char* PLMFilterManagerErrorDNSFail = "DNS error";

struct PLMFilterLookupResult {
  // Set only when the name resolved to no address; the filter is then absent.
  std::optional<PLMError> error;
  // The address the IP rules were evaluated on ("DNS error" on the error path).
  std::optional<std::string> evaluatedAddress;
  bool triggeredDNS = false;
  std::shared_ptr<const PLMFilter> filter;
  // The IPv4 target, or the resolved IPv4 address that was evaluated.
  std::optional<std::string> ipv4Address;
  // The resolver's IPv4 answer as received.
  std::optional<std::string> resolvedIPv4Addresses;
  // The name the host rules were matched against.
  std::optional<std::string> name;
  // Seconds from the start of the lookup, resolution included; 0 for the shortcuts.
  double duration = 0;
  bool isIPv4Target = false;
};

class PLMFilterManager : public std::enable_shared_from_this<PLMFilterManager> {
 public:
  using FilterPtr = std::shared_ptr<const PLMFilter>;
  using LookupCompletion = std::function<void(const PLMFilterLookupResult& result)>;
  using BoolCompletion = std::function<void(bool)>;

  // The engine's manager, created (and its database loaded on the calling thread) at
  // the first call; later calls ignore the date.
  static PLMFilterManager& sharedManagerWithDatabaseDate(double databaseDate);
  static PLMFilterManager& sharedManager();

  // A manager of its own (tools, tests), created as the shared one is. Without a
  // resolver names go to the engine's resolver in the engine, to the system elsewhere.
  static std::shared_ptr<PLMFilterManager> create(double databaseDate,
                                                  std::shared_ptr<PLMDomainResolving> resolver = nullptr);
  ~PLMFilterManager();

  void filterForTargetAddress(const std::string& target, const std::optional<std::string>& headerHost,
                              const std::optional<std::string>& userAgent, FilterPtr specificFilter,
                              LookupCompletion completion);
  // The same lookup, its completion run on the calling thread before the call returns
  // when the published rules answer, else as filterForTargetAddress.
  void filterForTargetAddressHere(const std::string& target, const std::optional<std::string>& headerHost,
                                  const std::optional<std::string>& userAgent, FilterPtr specificFilter,
                                  LookupCompletion completion);
  // The same lookup answered on the calling thread from the published rules; nullopt
  // when it must take the queue (filterForTargetAddress).
  std::optional<PLMFilterLookupResult> filterForTargetAddressNow(const std::string& target,
                                                                 const std::optional<std::string>& headerHost,
                                                                 const std::optional<std::string>& userAgent,
                                                                 const FilterPtr& specificFilter);
  // Host rules only, never resolving (the engine's DNS handler); the error is always none.
  void filterForDomainWithoutQuery(const std::string& name,
                                   std::function<void(std::optional<PLMError> error, FilterPtr filter)> completion);
  // Re-reads the final filter and opens the database for the date; completes with true
  // whatever the outcome (numberOfDuplicatedFilters tells a failure).
  void reloadFilterPoolWithDatabaseDate(double databaseDate, BoolCompletion completion);
  void updateOutboundMode(int64_t mode, BoolCompletion completion) {
    updateOutboundMode(mode, false, std::move(completion));
  }
  void updateOutboundMode(int64_t mode, bool throughAPI, BoolCompletion completion);
  // 0 after a load that worked, -1 after one that failed.
  int64_t numberOfDuplicatedFilters();
  // Releases the open database (rules are then found again after the next reload)
  // and completes with true.
  void clearPoolWithCompletionHandler(BoolCompletion completion);

  // Reads, answered on the manager's queue.
  FilterPtr allProxyFilter() const { return allProxyFilter_; }
  FilterPtr allDirectFilter() const { return allDirectFilter_; }
  FilterPtr finalFilter();
  int64_t outboundMode();
  bool matchDomainInOrder() const { return matchDomainInOrder_; }
  bool hasIPRelatedFilters();
  // The open database's file, or empty.
  std::string databasePath();

  // The resolver of names for IP rules; nullptr puts back the default.
  void setResolver(std::shared_ptr<PLMDomainResolving> resolver);
  // Whether lookups use the in-memory index (on) or only the SQL statements.
  void setIndexEnabled(bool enabled);

  const PLMDispatchQueuePtr& queue() const { return queue_; }

 private:
  // The rules a lookup reads, as one change left them.
  struct Snapshot {
    int64_t outboundMode = 2;
    bool matchDomainInOrder = true;
    bool hasIPRelatedFilters = true;
    bool indexEnabled = true;
    FilterPtr allProxyFilter, allDirectFilter, finalFilter;
    std::shared_ptr<const PLMFilterPool> pool;
  };
  using SnapshotPtr = std::shared_ptr<const Snapshot>;
  enum class Step { Answered, Resolve, Unanswered };
  using Reach = PLMFilterPool::Reach;

  PLMFilterManager();
  void loadFilterToPoolWithDatabaseDate(double databaseDate);
  int64_t loadFromDatabaseWithDatabaseDate(double databaseDate);
  // Every rule short of resolving a name; fills the result when answered.
  static Step evaluate(const Snapshot& rules, Reach reach, const std::string& target,
                       const std::optional<std::string>& headerHost, const std::optional<std::string>& userAgent,
                       const FilterPtr& specificFilter, double started, PLMFilterLookupResult& result);
  static FilterPtr evaluateIP(const Snapshot& rules, Reach reach, const std::string& address, bool ipv4,
                              bool* unanswered);
  void continueWithAnswer(const std::string& target, double started, bool ipv4Target,
                          const PLMDomainResolving::Answer& answer, LookupCompletion completion);
  // A change is asked for (any thread): lookups on the calling threads stop until the
  // change publishes.
  void beginChange();
  // On the queue: the members as they stand become the snapshot; `endsChange` closes
  // what beginChange opened.
  void publish(bool endsChange);
  SnapshotPtr snapshot() const;

  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMDomainResolving> resolver_;
  std::shared_ptr<PLMFilterPool> pool_;
  mutable std::mutex snapshotMutex_;
  SnapshotPtr snapshot_;    // under the mutex
  int changesPending_ = 0;  // under the mutex
  bool indexEnabled_ = true;
  bool matchDomainInOrder_ = true;
  bool hasIPRelatedFilters_ = true;
  FilterPtr allProxyFilter_, allDirectFilter_, finalFilter_;
  int64_t outboundMode_ = 2;
  int64_t numberOfDuplicatedFilters_ = 0;
};
