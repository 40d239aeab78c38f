#pragma once
// Buffers of socket reads, kept per thread for the next read. Growing a fresh byte
// vector fills it with zeros before the kernel writes over them: a pass over every
// byte read that costs about as much as the copy out of the kernel. A buffer given
// back keeps the size it was used at, so a read into it fills nothing it already has.
// Whoever holds a read's bytes last gives the buffer back; one not given back is
// simply freed.
#include <cstddef>

#include "platform/PLMValue.h"

class PLMReadBuffers {
 public:
  // Buffers kept per thread, and the capacities worth keeping (a read asks for at most
  // 64 KiB; smaller ones would grow with zeros again, larger ones hold memory).
  static constexpr size_t kKept = 8;
  // Kept by a thread that lets go of what it no longer uses (trimUnused): a loop that
  // reads a batch of device packets hands out a block per large packet at once, and
  // the blocks come back before its next batch; a loop's relays each pin a read of the
  // largest class until the device took it, and under many flows they come back in
  // bursts the next reads take again.
  static constexpr size_t kKeptWhileTrimmed = 64;
  static constexpr size_t kSmallest = 16 * 1024;
  static constexpr size_t kLargest = 128 * 1024;

  // A kept buffer of this thread that `wanted` bytes would fill at least half of (a
  // read's block pins its whole buffer), the one whose last use left it largest (the
  // least to fill with zeros), or else an empty one with room for its size class (the
  // power of two from kSmallest to kLargest that `wanted` fills at least half; none
  // below half of kSmallest or above kLargest). A kept buffer's size and bytes are what
  // its last use left: the caller sizes it and writes what it delivers.
  static PLMData take(size_t wanted);
  // The same with a capacity of at most `largest`.
  static PLMData take(size_t wanted, size_t largest);
  // Only a kept buffer as take() would pick it, else an empty one without room: for a
  // read that learns its size only once its bytes are on the stack.
  static PLMData takeKept(size_t wanted, size_t largest);
  // The capacity a new buffer for `wanted` bytes gets, 0 for none: buffers of one
  // class serve every read of it when they come back, where a buffer made to one
  // read's size would turn away every larger one.
  static size_t sizeClass(size_t wanted);
  // Keeps `buffer` for this thread's next read when its capacity is worth it (the
  // oldest kept one goes when the thread keeps as many as it may); frees it otherwise.
  static void giveBack(PLMData buffer);
  // Frees, oldest first, as many kept buffers as stayed unused since the last call (the
  // fewest kept at any time since then). A thread that calls it now and then may keep
  // kKeptWhileTrimmed buffers from then on.
  static void trimUnused();
  static size_t keptOnThisThread();
};
