#pragma once
// Who queued the work of the main queue and the global queues, for test programs: a
// test's work must not run in the next test, after the objects it captured are gone.
//
// While an owner is set, every block queued there with `async` or `after` carries it;
// a block that comes to run under another owner is not run: a due one is handed to the
// stale handler, a delayed one (its timer outlived its owner) is dropped. Blocks the
// dispatch code queues for itself (a `sync` from another thread, the handlers of
// timers and descriptor sources) carry no owner. Nothing is marked in a process that
// never set an owner.
//
// A block queued with `async` on a private queue while an owner is set always runs, but
// counts as unfinished until it has run; whatever a marked block queues while it runs
// carries that block's owner, so work a test started on a private queue stays the test's
// when it reaches the main queue later.
#include <cstddef>
#include <cstdint>
#include <functional>

class PLMDispatchQueue;

class PLMDispatchWatch {
 public:
  using StaleHandler = std::function<void(uint64_t owner)>;
  // 0 stops marking new blocks; blocks already marked keep their owner.
  static void setOwner(uint64_t owner);
  static uint64_t owner();
  // Called on the thread that would have run the block, instead of the block.
  static void setStaleHandler(StaleHandler handler);
  // Blocks waiting on the main queue.
  static size_t mainQueued();
  // Blocks queued on the global queues since an owner was first set, not yet finished.
  static size_t globalUnfinished();
  // Blocks queued under an owner on private queues (serial, concurrent, loop), not yet
  // run or dropped.
  static size_t privateUnfinished();
  // Timers, delayed blocks and deadlines waiting on a loop queue's loop, asked there
  // (0 for any other queue): what a finished piece of work still has waiting.
  static size_t loopTimersWaiting(PLMDispatchQueue& loop);
};
