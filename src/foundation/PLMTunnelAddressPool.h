#pragma once
// The tunnel's fake-address pool: one placeholder IPv4 address per domain, handed out
// from 198.18.1.1 upward and then from 198.19.1.1 upward (third and fourth parts 1 to
// 254, so 129,032 pairs at most), remembered in an SQLite file of the tunnel's own
// Library across starts, and mapped back. Also the DNS exclusion list: domains that
// are resolved for real.
//
// Every access runs on the pool queue; the lookups wait for it, but for pairs already
// handed out or looked up, which are answered at once from a memory any thread reads.
// Never call the pool from a block running on that queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMDispatch.h"

class PLMTunnelAddressPool {
 public:
  static constexpr int64_t kMaximumPairs = 129032;

  // The configuration layer supplies the dns_exclusion_list setting; without a
  // supplier the list is empty.
  using ExcludedDomainsProvider = std::function<std::vector<std::string>()>;
  static void setExcludedDomainsProvider(ExcludedDomainsProvider provider);

  // The process's pool, made on first use (the tunnel's start).
  static PLMTunnelAddressPool& defaultPool();
  // Another pool on the same folder, as a new tunnel process would make it (tests).
  PLMTunnelAddressPool();
  ~PLMTunnelAddressPool();
  PLMTunnelAddressPool(const PLMTunnelAddressPool&) = delete;
  PLMTunnelAddressPool& operator=(const PLMTunnelAddressPool&) = delete;

  // The domain's placeholder address (an IPv4 literal answers itself); nullopt when
  // none can be given (the pool is full or the database failed; logged).
  std::optional<std::string> tunnelIPForDomain(const std::string& domain);
  // The domain a placeholder stands for; only 198.18.x.x and 198.19.x.x are looked up.
  std::optional<std::string> domainForTunnelIP(const std::string& address);
  bool isDomainBelongsExclusionList(const std::string& domain);
  static bool isDomainBelongsPollutedList(const std::string& domain);
  void reloadPoolWithCompletionHandler(std::function<void(bool)> handler);
  // Runs the handler once all pool work queued before it has finished.
  void dumpTunnelAddressPoolWithCompletionHandler(std::function<void(bool)> handler);

  std::vector<std::string> DNSExclusionList() const;
  bool databaseEnabled() const;
  const PLMDispatchQueuePtr& tunnelAddressPoolQueue() const;
  // The path of the open pool database (empty in memory mode).
  std::string databasePath() const;

  // The n-th address of the sequence (n from 0); nullopt past the last one.
  static std::optional<std::string> addressForIndex(int64_t n);
  // Whether an address text lies in the placeholder range (198.18.x.x or 198.19.x.x).
  static bool isTunnelAddress(std::string_view address);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
