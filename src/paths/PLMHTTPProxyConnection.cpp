#include "paths/PLMHTTPProxyConnection.h"

PLMStreamSocketPtr PLMHTTPProxyConnection::makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                              PLMDispatchQueuePtr delegateQueue,
                                                              PLMDispatchQueuePtr socketQueue) const {
  return std::make_shared<PLMHTTPProxyConnection>(std::move(delegate), std::move(delegateQueue),
                                                  std::move(socketQueue));
}
