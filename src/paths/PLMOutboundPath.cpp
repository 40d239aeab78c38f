#include "paths/PLMOutboundPath.h"

#include "platform/PLMLog.h"

std::shared_ptr<PLMOutboundPath> PLMOutboundPath::initWithPathType(uint64_t pathType,
                                                                   std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                                   PLMDispatchQueuePtr delegateQueue) {
  PLMLogError("[PLMOutboundPath] Outbound base path is not allowed to create, please use subclass.");
  return nullptr;
}

PLMOutboundPath::PLMOutboundPath(uint64_t pathType, std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                 PLMDispatchQueuePtr delegateQueue)
    : pathType_(pathType), delegate_(std::move(delegate)), delegateQueue_(std::move(delegateQueue)) {}

PLMOutboundPath::~PLMOutboundPath() = default;
