// The stack belongs to the queue that set it up: calls from there work, calls from
// anywhere else stop the process.
#include <gtest/gtest.h>

#include <thread>

#include "platform/PLMDispatch.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

TEST(TCPIPQueue, EntryPointsRunOnlyOnTheOwningQueue) {
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.tcpip-test.stack-queue");
  queue->sync([] {
    lwip_init();
    tcp_pcb* pcb = tcp_new();
    ASSERT_NE(pcb, nullptr);
    ASSERT_EQ(tcp_bind(pcb, nullptr, 0), ERR_OK);
    ASSERT_NE(tcp_listen_with_backlog(pcb, 64), nullptr);
  });
  queue->sync([] { sys_check_timeouts(); });  // fine on its queue, at any later time
  EXPECT_DEATH(sys_check_timeouts(), "sys_check_timeouts called off the stack's queue");
  EXPECT_DEATH(
      {
        pbuf* p = pbuf_alloc(PBUF_RAW, 20, PBUF_RAM);
        ip_input(p, netif_list);
      },
      "ip_input called off the stack's queue");
  auto other = PLMDispatchQueue::serial("com.ambrelio.pellumo.tcpip-test.other-queue");
  EXPECT_DEATH(other->sync([] { tcp_new(); }), "tcp_new called off the stack's queue");
  queue->sync([] { lwip_deinit(); });
}

TEST(TCPIPQueue, WithoutAQueueTheCreatingThreadOwnsTheStack) {
  lwip_init();
  EXPECT_DEATH(std::thread([] { tcp_new(); }).join(), "tcp_new called off the stack's queue");
  lwip_deinit();
}

}  // namespace
