#pragma once
// One connection of the HTTP backend (and its listening sockets): the socket and the
// state of the one request it serves. Everything here is read and written on the
// backend's queue, which is also the socket's queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "interception/PLMTLSMemorySession.h"
#include "socket/PLMStreamSocket.h"
#include "tunnel/api/PLMHTTPBackendRequest.h"

class PLMHTTPBackend;

class PLMHTTPBackendConnection : public PLMStreamSocket {
 public:
  using PLMStreamSocket::PLMStreamSocket;
  ~PLMHTTPBackendConnection() override;

  // Decided on the first bytes only.
  enum class Kind { Undecided, Plain, TLS };
  Kind kind = Kind::Undecided;
  std::string serverName;
  std::unique_ptr<PLMTLSMemorySession> tls;

  // Head bytes kept while the head is incomplete.
  PLMData headBytes;
  // Set once the head is read: from then on bytes are body.
  std::optional<PLMHTTPBackendRequest> request;
  PLMData body;
  std::shared_ptr<const PLMHTTPBackend> backend;
  std::optional<std::string> engineIdentifier;

  uint64_t index = 0;
  int64_t birthDate = 0;
  // The engine's stop ended its row already: the close keeps that reason.
  bool endedByStop = false;
  bool recording = false;
  uint64_t recordIndex = 0;
  // 0 response head not recorded yet, 1 recording body bytes, 2 nothing more recorded.
  int responseRecordState = 0;

  // Seconds since 2001-01-01.
  static double currentTimestamp();

 protected:
  PLMStreamSocketPtr makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                        PLMDispatchQueuePtr delegateQueue,
                                        PLMDispatchQueuePtr socketQueue) const override;
};
