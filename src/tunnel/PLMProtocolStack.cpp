#include "tunnel/PLMProtocolStack.h"

#include "foundation/PLMRequestInfo.h"
#include "platform/PLMLog.h"

std::shared_ptr<PLMProtocolStack> PLMProtocolStack::stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate>,
                                                                      PLMDispatchQueuePtr) {
  PLMLogWarning("[PLMProtocolStack] Protocol base stack is not allowed to create, please use subclass.");
  return nullptr;
}

void PLMProtocolStack::deliverIPData(PLMData packet) {
  if (!delegateQueue_) return;
  auto self = shared_from_this();
  delegateQueue_->async([self, packet = std::move(packet)]() mutable {
    if (auto delegate = self->delegate()) delegate->protocolStackDidReadIPData(*self, std::move(packet));
  });
}

void PLMProtocolStack::deliverIPPackets(std::vector<PLMData> packets) {
  if (!delegateQueue_) return;
  auto self = shared_from_this();
  delegateQueue_->async([self, packets = std::move(packets)]() mutable {
    if (auto delegate = self->delegate()) delegate->protocolStackDidReadIPPackets(*self, std::move(packets));
  });
}

void PLMProtocolStack::addRequestInfo(PLMDictionary& into, uint64_t index, std::shared_ptr<PLMRequestInfo> record) {
  if (record) into[std::to_string(index)] = PLMValue(std::shared_ptr<const PLMRequestInfo>(std::move(record)));
}
