#include "socket/PLMReadBuffers.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace {

// Set once the thread's kept buffers are destroyed: a block freed later in the thread's
// exit (by another of its thread-local objects) is then simply freed. A bool needs no
// destruction, so it can be read to the thread's very end.
thread_local bool tGone = false;

struct Kept {
  std::vector<PLMData> buffers;
  ~Kept() { tGone = true; }
};

// This thread's kept buffers; nullptr once they are gone.
std::vector<PLMData>* thisThreadsBuffers() {
  if (tGone) return nullptr;
  thread_local Kept kept;
  return &kept.buffers;
}

}  // namespace

PLMData PLMReadBuffers::take(size_t wanted) {
  return take(wanted, wanted * 2);
}

PLMData PLMReadBuffers::take(size_t wanted, size_t largest) {
  std::vector<PLMData>* buffers = thisThreadsBuffers();
  if (buffers == nullptr) return {};
  for (size_t i = buffers->size(); i-- > 0;) {
    const size_t capacity = (*buffers)[i].capacity();
    if (wanted > capacity || capacity > largest) continue;
    PLMData buffer = std::move((*buffers)[i]);
    buffers->erase(buffers->begin() + long(i));
    return buffer;
  }
  PLMData fresh;
  const size_t capacity = sizeClass(wanted);
  if (capacity != 0 && capacity <= largest) fresh.reserve(capacity);
  return fresh;
}

size_t PLMReadBuffers::sizeClass(size_t wanted) {
  if (wanted < kSmallest / 2 || wanted > kLargest) return 0;
  return std::max(kSmallest, std::bit_ceil(wanted));
}

void PLMReadBuffers::giveBack(PLMData buffer) {
  const size_t capacity = buffer.capacity();
  std::vector<PLMData>* buffers = thisThreadsBuffers();
  if (capacity < kSmallest || capacity > kLargest || buffers == nullptr) return;
  if (buffers->capacity() < kKept) buffers->reserve(kKept);
  // A full set lets its oldest go: buffers of sizes nobody reads at any more would
  // otherwise turn away the ones in use.
  if (buffers->size() >= kKept) buffers->erase(buffers->begin());
  buffers->push_back(std::move(buffer));
}

size_t PLMReadBuffers::keptOnThisThread() {
  const std::vector<PLMData>* buffers = thisThreadsBuffers();
  return buffers == nullptr ? 0 : buffers->size();
}
