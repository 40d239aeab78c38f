#pragma once
// PLMLocalProxyConnection: the socket class of a local proxy port's listeners and of
// every client they accept (children are made of the listener's class). The fields
// belong to the port's queue, where the socket's events run. A client is the record of
// its flow (a PLMFlow): the path hands it back with the flow's news.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/PLMHTTPRequestFramer.h"
#include "outbound/PLMFlow.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMDispatchDeadline.h"
#include "socket/PLMStreamSocket.h"

class PLMLocalProxyServer;

class PLMLocalProxyConnection : public PLMStreamSocket, public PLMFlow {
 public:
  using PLMStreamSocket::PLMStreamSocket;

  // The flow's tunnel-map info; the key in the port's client table.
  std::string connectionInfo;
  // The client's address and port, as the port accepted it (its peer never changes).
  std::string clientHost;
  uint16_t clientPort = 0;
  // The port's own progress through its handshake (each port numbers its states).
  uint64_t connectionState = 0;
  // HTTP: the client sent CONNECT; from then on the connection is an opaque tunnel.
  bool HTTPTunnel = false;
  std::string targetAddress;
  uint16_t targetPort = 0;
  // The port's client table holds it: its socket's events are the port's to handle
  // (asked on every read and write, so it is a flag, not a look-up of the key).
  bool inClientTable = false;
  // A flow on the path was added for this client and not closed since.
  bool flowAdded = false;
  // The handle of the last flow added for it. A client of the HTTP port carries one
  // flow after another (one per target); each has a handle of its own, so the late news
  // of an earlier one is told from the news of the flow it carries now.
  PLMFlowId pathFlow;
  // A tunnel's first bytes for its flow are still to come: a plain HTTP request in
  // them names the row.
  bool sniffsRequest = false;
  // A tunnel that began with a plain HTTP request: where each later request of it
  // begins, so that each gets its row as on the device's flows. Gone once the bytes
  // are no request (another protocol, a refused head, a tunnel inside).
  std::unique_ptr<PLMHTTPRequestFramer> requestFollower;
  // Its flow broke: the client's close is a reset once it has the bytes that came.
  bool endsWithReset = false;
  // The client ended its sending side; its socket stays open for the answer.
  bool clientEnded = false;
  // That end went on to the flow (a half-close toward the server); the idle wait runs.
  bool endPassedOn = false;
  // Monotonic seconds of the last bytes moved either way (idle time-outs).
  double lastActivity = 0;
  // The idle wait after the end went on; cleared when the client leaves the table, so
  // neither it nor this connection's memory waits out the idle limit. A deadline, not a
  // timer: on a loop it waits in the loop's own heap, with no allocation for it. Its
  // queue is held while it is set (the deadline keeps a bare pointer to it).
  PLMDispatchQueuePtr halfClosedQueue;
  // The port that set it, kept here so that the deadline's handler holds one pointer
  // (in place, no block for it).
  std::weak_ptr<PLMLocalProxyServer> halfClosedPort;
  std::optional<PLMDispatchDeadline> halfClosedWatch;
  void endHalfClosedWatch() {
    if (!halfClosedQueue) return;
    halfClosedWatch->clear();
    halfClosedQueue.reset();
  }
  // SOCKS5: the client's bytes not yet taken by the handshake.
  PLMData handshakeBuffer;

 protected:
  PLMStreamSocketPtr makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                        PLMDispatchQueuePtr delegateQueue,
                                        PLMDispatchQueuePtr socketQueue) const override;
};
