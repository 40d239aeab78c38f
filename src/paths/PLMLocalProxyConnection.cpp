#include "paths/PLMLocalProxyConnection.h"

PLMStreamSocketPtr PLMLocalProxyConnection::makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                               PLMDispatchQueuePtr delegateQueue,
                                                               PLMDispatchQueuePtr socketQueue) const {
  return std::make_shared<PLMLocalProxyConnection>(std::move(delegate), std::move(delegateQueue),
                                                   std::move(socketQueue));
}
