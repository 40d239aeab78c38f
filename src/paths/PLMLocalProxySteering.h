#pragma once
// PLMLocalProxySteering: how many of a local port's shards take its new connections.
//
// A shard that takes a few clients spends most of each connection asleep, waiting for
// the client or the server, and each wake-up costs a context switch; one loop that
// always has a ready client costs none. So new connections keep to as few shards as
// keep up with them: one at first, one more while every shard that took connections
// over a tick was busy for most of it, one fewer once the rest would carry the load
// comfortably. Connections already accepted stay where they are.
//
// Threads: one object per port, used on the first shard's queue only.
#include <cstddef>
#include <cstdint>
#include <vector>

class PLMLocalProxySteering {
 public:
  // One shard over the last tick.
  struct Sample {
    double busy = 0;        // share of the tick its loop did not sleep, 0 to 1
    uint64_t accepted = 0;  // connections it accepted
  };
  // A shard joins while the accepting shards' loops were busy above this share.
  static constexpr double kJoinBusy = 0.85;
  // A shard leaves once the accepting shards' load would fill one fewer to at most
  // this share, over kLeaveTicks ticks in a row.
  static constexpr double kLeaveBusy = 0.5;
  static constexpr int kLeaveTicks = 10;

  explicit PLMLocalProxySteering(size_t shards) : shards_(shards < 1 ? 1 : shards) {}

  size_t accepting() const { return accepting_; }
  // Whether the port has nothing to watch: one shard takes the new connections and
  // none came in the last tick.
  bool isIdle() const { return idle_; }
  // The shards' samples over one tick, in any order (a shard's place in the kernel's
  // group need not be its place here); answers how many shards take new connections
  // from now on.
  size_t tick(const std::vector<Sample>& samples);

 private:
  size_t shards_;
  size_t accepting_ = 1;
  int quietTicks_ = 0;
  // The tick after a change was measured partly under the set before it.
  bool settling_ = false;
  bool idle_ = true;
};
