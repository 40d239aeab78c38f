#pragma once
// The ICMP stack: nothing of ICMP leaves the tunnel. An echo request of the device is
// answered at once from the address it pinged, whatever the route to it, while the
// [general] switch icmp_auto_reply is on (the default); every other ICMP packet, and
// every packet while the switch is off, is dropped without a trace. A request sent in
// fragments is answered once it is whole.
//
// One serial queue serves every ICMP stack of the process, so replies keep the order
// of the requests; the switch lives on it.
#include <memory>

#include "tunnel/PLMIPv4Reassembly.h"
#include "tunnel/PLMProtocolStack.h"

class PLMICMPStack : public PLMProtocolStack {
 public:
  static std::shared_ptr<PLMICMPStack> stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                         PLMDispatchQueuePtr delegateQueue);
  // "com.ambrelio.pellumo.icmp-stack.icmp-stack-queue".
  static const PLMDispatchQueuePtr& icmpStackQueue();

  void writeIPData(PLMData packet) override;
  // Re-reads the switch from the configuration, on the ICMP queue; nobody waits for it.
  void reloadICMPStack();
  bool isICMPAutoReplyEnabled() const;

  PLMICMPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue);

 private:
  bool ICMPAutoReplyEnabled_ = true;  // ICMP queue only
  PLMIPv4Reassembly reassembly_;      // ICMP queue only
  void answer(const PLMData& packet);
};
