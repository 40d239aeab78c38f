#pragma once
// PLMHTTPProxyConnection: one client of the local HTTP proxy port, and the listener's
// socket class. The fields belong to the port's queue.
#include <optional>

#include "foundation/PLMHTTPRequestFramer.h"
#include "foundation/PLMHTTPResponseFraming.h"
#include "paths/PLMLocalProxyConnection.h"

class PLMHTTPProxyConnection : public PLMLocalProxyConnection {
 public:
  using PLMLocalProxyConnection::PLMLocalProxyConnection;

  // The client's bytes cut into request heads and bodies.
  PLMHTTPRequestFramer framer;
  // The next request's head, held until the path has taken the bytes of the request
  // before it and that request's answer has ended.
  std::optional<PLMData> heldHead;
  // The answer to the last request handed on, followed to its end.
  PLMHTTPResponseFraming answer;
  bool answerOpen = false;
  // A byte of that answer came from the destination.
  bool answerBegun = false;
  // A read of the client's bytes is outstanding.
  bool reading = false;
  // Writes of the destination's bytes handed to the client's socket and not yet done.
  size_t answerWritesPending = 0;

 protected:
  PLMStreamSocketPtr makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                        PLMDispatchQueuePtr delegateQueue,
                                        PLMDispatchQueuePtr socketQueue) const override;
};
