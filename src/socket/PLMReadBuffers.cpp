#include "socket/PLMReadBuffers.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "platform/PLMThreadKept.h"

namespace {

struct Kept {
  std::vector<PLMData> buffers;
  size_t most = PLMReadBuffers::kKept;
  // The fewest kept since the last trim: that many were not needed meanwhile.
  size_t fewest = 0;
};

// This thread's kept buffers; nullptr once they are gone.
Kept* thisThreadsBuffers() {
  return PLMThreadKept<Kept>::get();
}

}  // namespace

PLMData PLMReadBuffers::take(size_t wanted) {
  return take(wanted, wanted * 2);
}

PLMData PLMReadBuffers::take(size_t wanted, size_t largest) {
  if (thisThreadsBuffers() == nullptr) return {};
  PLMData buffer = takeKept(wanted, largest);
  if (buffer.capacity() != 0) return buffer;
  PLMData fresh;
  const size_t capacity = sizeClass(wanted);
  if (capacity != 0 && capacity <= largest) fresh.reserve(capacity);
  return fresh;
}

PLMData PLMReadBuffers::takeKept(size_t wanted, size_t largest) {
  Kept* kept = thisThreadsBuffers();
  if (kept == nullptr) return {};
  std::vector<PLMData>& buffers = kept->buffers;
  size_t best = buffers.size();
  for (size_t i = buffers.size(); i-- > 0;) {
    const size_t capacity = buffers[i].capacity();
    if (wanted > capacity || capacity > largest) continue;
    if (best == buffers.size() || buffers[i].size() > buffers[best].size()) best = i;
  }
  if (best == buffers.size()) return {};
  PLMData buffer = std::move(buffers[best]);
  buffers.erase(buffers.begin() + long(best));
  kept->fewest = std::min(kept->fewest, buffers.size());
  return buffer;
}

size_t PLMReadBuffers::sizeClass(size_t wanted) {
  if (wanted < kSmallest / 2 || wanted > kLargest) return 0;
  return std::max(kSmallest, std::bit_ceil(wanted));
}

void PLMReadBuffers::giveBack(PLMData buffer) {
  const size_t capacity = buffer.capacity();
  Kept* kept = thisThreadsBuffers();
  if (capacity < kSmallest || capacity > kLargest || kept == nullptr) return;
  std::vector<PLMData>& buffers = kept->buffers;
  if (buffers.capacity() < kept->most) buffers.reserve(kept->most);
  // A full set lets its oldest go: buffers of sizes nobody reads at any more would
  // otherwise turn away the ones in use.
  if (buffers.size() >= kept->most) {
    buffers.erase(buffers.begin());
    kept->fewest = std::min(kept->fewest, buffers.size());
  }
  buffers.push_back(std::move(buffer));
}

void PLMReadBuffers::trimUnused() {
  Kept* kept = thisThreadsBuffers();
  if (kept == nullptr) return;
  kept->most = kKeptWhileTrimmed;
  std::vector<PLMData>& buffers = kept->buffers;
  const size_t unused = std::min(kept->fewest, buffers.size());
  buffers.erase(buffers.begin(), buffers.begin() + long(unused));
  kept->fewest = buffers.size();
}

size_t PLMReadBuffers::keptOnThisThread() {
  const Kept* kept = thisThreadsBuffers();
  return kept == nullptr ? 0 : kept->buffers.size();
}
