#include "tunnel/PLMICMPStack.h"

#include "config/PLMConfigurationManager.h"
#include "platform/PLMLog.h"
#include "tunnel/PLMICMPPacket.h"
#include "tunnel/PLMIPPacket.h"

std::shared_ptr<PLMICMPStack> PLMICMPStack::stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                              PLMDispatchQueuePtr delegateQueue) {
  return std::make_shared<PLMICMPStack>(std::move(delegate), std::move(delegateQueue));
}

const PLMDispatchQueuePtr& PLMICMPStack::icmpStackQueue() {
  static const PLMDispatchQueuePtr& queue = *new PLMDispatchQueuePtr(
      PLMDispatchQueue::serial("com.ambrelio.pellumo.icmp-stack.icmp-stack-queue", PLMQos::UserInitiated));
  return queue;
}

PLMICMPStack::PLMICMPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue)
    : PLMProtocolStack(std::move(delegate), std::move(delegateQueue), PLMProtocolStackProtocolICMP),
      ICMPAutoReplyEnabled_(PLMConfigurationManager::sharedManager().general().ICMPAutoReplyEnabled()) {
  PLMLogDebug("[PLMICMPStack] Stack created.");
}

void PLMICMPStack::writeIPData(PLMData packet) {
  std::weak_ptr<PLMProtocolStack> weak = shared_from_this();
  icmpStackQueue()->async([weak, packet = std::move(packet)]() mutable {
    auto base = weak.lock();
    if (!base) return;
    auto& self = static_cast<PLMICMPStack&>(*base);
    if (!self.ICMPAutoReplyEnabled_) return;
    if (PLMIPv4Reassembly::isFragment(packet)) {
      auto whole = self.reassembly_.take(std::move(packet));
      if (whole) self.answer(*whole);
      return;
    }
    self.answer(packet);
  });
}

// ICMP queue.
void PLMICMPStack::answer(const PLMData& packet) {
  auto parsed = PLMICMPPacket::initWithIPv4Data(packet);
  if (!parsed) return;
  auto reply =
      PLMIPPacket::IPDataEchoReplyWithICMPPayload(parsed->payload(), parsed->source_addr(), parsed->destination_addr());
  if (reply) deliverIPData(std::move(*reply));
}

void PLMICMPStack::reloadICMPStack() {
  std::weak_ptr<PLMProtocolStack> weak = shared_from_this();
  icmpStackQueue()->async([weak] {
    auto base = weak.lock();
    if (!base) return;
    static_cast<PLMICMPStack&>(*base).ICMPAutoReplyEnabled_ =
        PLMConfigurationManager::sharedManager().general().ICMPAutoReplyEnabled();
  });
}

bool PLMICMPStack::isICMPAutoReplyEnabled() const {
  return icmpStackQueue()->syncValue([this] { return ICMPAutoReplyEnabled_; });
}
