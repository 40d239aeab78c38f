#include "outbound/PLMFlow.h"

#include <atomic>

PLMFlowId PLMFlowId::next() {
  static std::atomic<uint64_t> counter{0};
  return PLMFlowId{counter.fetch_add(1, std::memory_order_relaxed) + 1};
}
