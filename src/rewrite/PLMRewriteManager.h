#pragma once
// The process's rewrite pool: the configured rewrite rules split into request-side
// (forward) and response-side (backward) lists, and the lookups the HTTP inspection
// engine asks while it handles a request: the first enabled rule whose URL pattern
// (and, where both sides have one, header pattern) matches.
//
// Every pattern runs under a time guard. A pattern that runs past it switches its
// rule off on the spot (the entry's `enabled`, seen by every holder of the entry),
// warns the user once and the lookup goes on with the next rule, so one catastrophic
// user pattern never holds up the pool's queue or the inspection behind it.
//
// Queue: every lookup, reload, switch and mode change runs on the pool's serial
// queue; lookups wait for their answer (never call one from that queue), the others
// return at once. A rule switched off stays off until the configuration manager
// parses the rewrites again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMDispatch.h"

class PLMRegularExpression;
class PLMRewrite;

class PLMRewriteManager {
 public:
  using Rewrites = std::vector<std::shared_ptr<const PLMRewrite>>;

  // The one pool of the process; its set-up (outbound mode, rewrite switch from the
  // shared defaults, first load) runs once, on the thread that first asks.
  static PLMRewriteManager& sharedManager();
  PLMRewriteManager(const PLMRewriteManager&) = delete;
  PLMRewriteManager& operator=(const PLMRewriteManager&) = delete;

  // Rebuilds both lists from the configuration manager, on the calling thread.
  void loadRewritesToPool();
  // On the pool queue: loadRewritesToPool, then the handler (with true, on that queue).
  void reloadRewritePoolWithCompletionHandler(std::function<void(bool)> handler);
  // On the pool queue: the rewrite switch.
  void enableRewrite(bool enabled);
  // On the pool queue: stores the mode, then the handler (with true, on that queue).
  void updateOutboundMode(uint64_t mode, std::function<void(bool)> handler);

  // The rule for a request (forward) or for its response (backward), given the
  // absolute request URL and the request header block; nullptr when none applies,
  // the switch is off or there is no URL.
  std::shared_ptr<const PLMRewrite> forwardRewriteForURLString(std::optional<std::string_view> URLString,
                                                               std::string_view headerString);
  std::shared_ptr<const PLMRewrite> backwardRewriteForURLString(std::optional<std::string_view> URLString,
                                                                std::string_view headerString);
  // The same with the header block in several spellings: a rule's header pattern
  // holds when it matches any of them (none, or only empty ones: no header to test).
  std::shared_ptr<const PLMRewrite> forwardRewriteForURLString(std::optional<std::string_view> URLString,
                                                               std::span<const std::string> headerTexts);
  std::shared_ptr<const PLMRewrite> backwardRewriteForURLString(std::optional<std::string_view> URLString,
                                                                std::span<const std::string> headerTexts);

  // Properties: the current values (the operations above change them on the pool
  // queue, so a value set with them is seen once a later lookup has returned).
  bool rewriteEnabled() const;
  void setRewriteEnabled(bool enabled);
  Rewrites forwardRewrites() const;
  void setForwardRewrites(Rewrites rewrites);
  Rewrites backwardRewrites() const;
  void setBackwardRewrites(Rewrites rewrites);
  uint64_t outboundMode() const;
  void setOutboundMode(uint64_t mode);
  const PLMDispatchQueuePtr& rewriteManagerQueue() const { return queue_; }

  // The longest one pattern may run, in seconds (checked every 500th progress report).
  static double timeLimit();

 private:
  PLMRewriteManager();
  std::shared_ptr<const PLMRewrite> rewriteForURLString(std::optional<std::string_view> URLString,
                                                        std::span<const std::string> headerTexts, bool forward);
  std::shared_ptr<const PLMRewrite> lookup(const Rewrites& list, std::string_view URLString,
                                           std::span<const std::string> headerTexts, bool forward);

  // Snapshot of one list, taken once per lookup.
  std::shared_ptr<const Rewrites> list(bool forward) const;
  // The compiled pattern of a text, compiled on first use; nullptr when it does not
  // compile. On the pool queue only.
  std::shared_ptr<const PLMRegularExpression> compiled(const std::string& pattern);

  PLMDispatchQueuePtr queue_;
  // The fields are also read by the getters and written by loadRewritesToPool on the
  // caller's thread, so they sit under a lock of their own.
  mutable std::mutex mutex_;
  bool rewriteEnabled_ = false;
  std::shared_ptr<const Rewrites> forwardRewrites_, backwardRewrites_;
  uint64_t outboundMode_ = 0;
  // Patterns compiled by lookups, by text (a rule's pattern can be changed in place).
  // Touched on the pool queue only; emptied by the queued reload.
  std::map<std::string, std::shared_ptr<const PLMRegularExpression>, std::less<>> compiled_;
};
