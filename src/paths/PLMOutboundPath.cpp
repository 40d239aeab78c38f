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

void PLMOutboundPath::dispatchToDelegate(const std::weak_ptr<PLMOutboundPathDelegate>& delegate,
                                         const PLMDispatchQueuePtr& queue,
                                         std::function<void(PLMOutboundPathDelegate&, PLMOutboundPath&)> call) {
  if (!queue) return;
  auto target = delegate.lock();
  if (!target) return;
  queue->async(
      [target = std::move(target), path = shared_from_this(), call = std::move(call)] { call(*target, *path); });
}
