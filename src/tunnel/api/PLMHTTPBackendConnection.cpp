#include "tunnel/api/PLMHTTPBackendConnection.h"

#include <chrono>

PLMHTTPBackendConnection::~PLMHTTPBackendConnection() = default;

double PLMHTTPBackendConnection::currentTimestamp() {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now - PLMDate::kReferenceDateUnix;
}

PLMStreamSocketPtr PLMHTTPBackendConnection::makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                                PLMDispatchQueuePtr delegateQueue,
                                                                PLMDispatchQueuePtr socketQueue) const {
  return std::make_shared<PLMHTTPBackendConnection>(std::move(delegate), std::move(delegateQueue),
                                                    std::move(socketQueue));
}
