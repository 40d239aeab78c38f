#pragma once
// The device's bytes that parsers hold while a request head is not yet whole, summed
// over every inspected flow of the engine: each flow may hold a head of up to its own
// limit (a megabyte), so without a sum a few hundred flows that never end their heads
// would hold gigabytes. Past the budget the flow that began holding first is ended:
// the hold that lasted longest gives way, and a busy flow's ordinary heads, held for a
// moment, are never the oldest.
//
// Thread-safe: the flows of the TCP shards report from their own loops. The end of a
// flow is asked for through the callback its holder gave, called after the budget's
// lock is let go, on the reporting thread; it hops to its own flow's queue.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class PLMHeldHeadBudget {
 public:
  static constexpr uint64_t kBudget = 32u << 20;

  explicit PLMHeldHeadBudget(uint64_t budget = kBudget) : budget_(budget) {}
  // The engine's one budget.
  static PLMHeldHeadBudget& shared();

  // The holder `key` now holds `bytes` (0: nothing); `end` ends its flow when the
  // budget needs its bytes back. A holder asked to end is forgotten at once.
  void hold(const void* key, uint64_t bytes, std::function<void()> end);
  void release(const void* key) { hold(key, 0, nullptr); }

  uint64_t held() const;
  size_t holders() const;
  uint64_t budget() const;
  void setBudget(uint64_t budget);

 private:
  struct Holder {
    uint64_t bytes = 0;
    uint64_t since = 0;  // when it began holding, in the order of holds
    std::function<void()> end;
  };
  mutable std::mutex mutex_;
  uint64_t budget_;
  uint64_t held_ = 0;
  uint64_t nextSince_ = 0;
  std::map<const void*, Holder> holders_;
};
