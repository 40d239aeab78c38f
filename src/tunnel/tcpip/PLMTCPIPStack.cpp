#include "tunnel/tcpip/PLMTCPIPStack.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/PLMDispatch.h"
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace {

// Each thread holds a stack of its own (its lists, timers and current segment), so
// the engine can run one per loop thread; the count tells a thread without one that
// it reached into another's.
thread_local PLMDispatchQueuePtr gOwnerQueue;
thread_local std::thread::id gOwnerThread;
thread_local bool gInitialised = false;
thread_local bool gBusy = false;
std::atomic<int> gStacks{0};

}  // namespace

void plm_lwip_assert_failed(const char* message, int line, const char* file) {
  std::fprintf(stderr, "Assertion \"%s\" failed at line %d in %s\n", message, line, file);
  std::fflush(nullptr);
  std::abort();
}

void plm_lwip_check_owner(const char* entry) {
  // Buffers and set-up before lwip_init, with no stack anywhere.
  if (!gInitialised && gStacks.load(std::memory_order_relaxed) == 0) return;
  const bool onOwner =
      gInitialised && (gOwnerQueue ? gOwnerQueue->isCurrent() : std::this_thread::get_id() == gOwnerThread);
  if (!onOwner) {
    std::fprintf(stderr, "Assertion \"%s called off the stack's queue\" failed\n", entry);
    std::fflush(nullptr);
    std::abort();
  }
}

PLMTCPIPBusyScope::PLMTCPIPBusyScope(const char* entry) {
  if (gBusy) {
    std::fprintf(stderr, "Assertion \"%s re-entered from a hook\" failed\n", entry);
    std::fflush(nullptr);
    std::abort();
  }
  gBusy = true;
}

PLMTCPIPBusyScope::~PLMTCPIPBusyScope() {
  gBusy = false;
}

void lwip_init() {
  PLMDispatchQueue* queue = PLMDispatchQueue::current();
  gOwnerQueue = queue ? queue->shared_from_this() : nullptr;
  gOwnerThread = std::this_thread::get_id();
  if (!gInitialised) gStacks.fetch_add(1, std::memory_order_relaxed);
  gInitialised = true;
  netif_init();
  tcp_init();
  sys_timeouts_init();
}

void lwip_deinit() {
  PLM_TCPIP_ON_OWNER();
  tcp_deinit();
  sys_timeouts_deinit();
  netif_deinit();
  ip_reset_identification();
  gOwnerQueue.reset();
  gInitialised = false;
  gStacks.fetch_sub(1, std::memory_order_relaxed);
}
