#include "tunnel/tcpip/PLMTCPIPStack.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/PLMDispatch.h"
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

namespace {

PLMDispatchQueuePtr gOwnerQueue;
std::thread::id gOwnerThread;
bool gInitialised = false;
bool gBusy = false;

}  // namespace

void plm_lwip_assert_failed(const char* message, int line, const char* file) {
  std::fprintf(stderr, "Assertion \"%s\" failed at line %d in %s\n", message, line, file);
  std::fflush(nullptr);
  std::abort();
}

void plm_lwip_check_owner(const char* entry) {
  if (!gInitialised) return;  // buffers and set-up before lwip_init
  const bool onOwner = gOwnerQueue ? gOwnerQueue->isCurrent() : std::this_thread::get_id() == gOwnerThread;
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
}
