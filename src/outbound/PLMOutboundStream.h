#pragma once
// PLMOutboundStream: one TCP stream to a destination, directly or through a proxy
// server, carried end to end for owners that have one destination and one server (the
// dial tool, checks, benchmarks, UDP over TCP carriers). It connects and hands the
// codec's driving to a PLMOutboundRelay, the same relay the engine's TCP path runs, and
// turns the relay's news into client callbacks.
//
// Threads: everything runs on the stream's queue (the codec's connection-delegate
// queue, or a queue of the stream's own); the public calls may be made from any
// thread and are queued there. Client callbacks are dispatched asynchronously to the
// client's queue, in order; after outboundStreamDidClose no other callback follows.
//
// Reads are driven by the client: each read() asks for one block; its payload arrives
// in outboundStreamDidReadData (possibly in several calls). The server's first answer
// is delivered without being asked for.
//
// Writes may start at once: bytes written before the server is ready are held and
// leave behind the protocol's opening bytes, in order. Each write() is answered by
// one outboundStreamDidWriteData once its bytes are handed to the kernel.
//
// Half-close: shutdownWrite() ends the client's direction once every write is out
// (an AnyTLS stream end, else a TCP half-close; over a WebSocket nothing is sent);
// reading goes on until the server ends (over a WebSocket: or goes quiet). close() ends both at once (a WebSocket
// server is sent its close frame first).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/PLMUDPPayload.h"
#include "entries/PLMServer.h"
#include "outbound/PLMOutboundRelay.h"
#include "outbound/PLMTCPConnection.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMOutboundStream;
// The largest block one read asks for.
inline constexpr size_t kPLMOutboundStreamReadLength = PLMTCPConnectionMaxTCPLengthPerRead;

class PLMOutboundStreamClient {
 public:
  virtual ~PLMOutboundStreamClient() = default;
  // The TCP connection to the server (or the destination) is up; a TLS or proxy
  // handshake may still follow.
  virtual void outboundStreamDidConnect(PLMOutboundStream& stream) {}
  // Destination bytes, in order.
  virtual void outboundStreamDidReadData(PLMOutboundStream& stream, PLMData data) {}
  // A stream that carries datagrams: one answer datagram with its sender (empty / 0
  // when the framing names none).
  virtual void outboundStreamDidReadDatagram(PLMOutboundStream& stream, PLMUDPPayload datagram) {}
  // One call per write() whose bytes went out.
  virtual void outboundStreamDidWriteData(PLMOutboundStream& stream) {}
  // The stream ended: no reason for an orderly end (the server finished, or close()),
  // else the reason of the failure.
  virtual void outboundStreamDidClose(PLMOutboundStream& stream, const std::optional<std::string>& reason) {}
};

struct PLMOutboundStreamOptions {
  // nullopt: as the server entry says; true or false overrides it (a tool's switch).
  std::optional<bool> verifyCertificates;
  // A strand of its own for the stream and its socket instead of the codec's global
  // queues (the events of one stream stay in order either way).
  bool ownQueues = false;
  // One queue for the stream, its relay and its socket (before ownQueues). On a loop
  // queue this is the engine's own road: every step of the stream on one thread, the
  // socket's readiness handled where it comes.
  PLMDispatchQueuePtr queue;
  // The stream carries datagrams (UDP over TCP) to the target: write them with
  // writeDatagram(), answers come in outboundStreamDidReadDatagram().
  bool carriesDatagrams = false;
};

class PLMOutboundStream : public PLMOutboundRelayOwner, public std::enable_shared_from_this<PLMOutboundStream> {
 public:
  // `server` nullptr: a direct connection to the destination. The client is held
  // weakly; its callbacks run on `clientQueue`.
  static std::shared_ptr<PLMOutboundStream> create(std::shared_ptr<const PLMServer> server, std::string targetHost,
                                                   uint16_t targetPort, std::weak_ptr<PLMOutboundStreamClient> client,
                                                   PLMDispatchQueuePtr clientQueue,
                                                   PLMOutboundStreamOptions options = {});
  ~PLMOutboundStream() override;

  // Why a server cannot be carried by this build, or nullopt when it can.
  static std::optional<std::string> unsupportedReason(const PLMServer& server);

  void start();
  void write(PLMData data);
  // One datagram, framed for the server (to the payload's toIP or toDomain and toPort
  // when set, else the target); answered by one outboundStreamDidWriteData.
  void writeDatagram(PLMUDPPayload datagram);
  void read();
  void shutdownWrite();
  void close();

  const std::shared_ptr<PLMTCPConnection>& connection() const { return relay_->socket(); }
  const PLMDispatchQueuePtr& queue() const { return queue_; }

  // ---- PLMOutboundRelayOwner (on the stream's queue)
  void relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) override;
  void relayDidGetAnswer(PLMOutboundRelay& relay) override { answered_ = true; }
  void relayDidReadData(PLMOutboundRelay& relay, PLMOutboundConnection::Pieces pieces, std::vector<std::string> fromIPs,
                        std::vector<uint16_t> fromPorts) override;
  void relayDidWrite(PLMOutboundRelay& relay, uint64_t writes) override;
  void relayDidCloseReadStream(PLMOutboundRelay& relay) override;
  void relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string& reason) override;
  void relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) override;

 private:
  PLMOutboundStream(std::shared_ptr<const PLMServer> server, std::string targetHost, uint16_t targetPort,
                    std::weak_ptr<PLMOutboundStreamClient> client, PLMDispatchQueuePtr clientQueue,
                    PLMOutboundStreamOptions options);

  PLMOutboundConnection& codec() const { return relay_->codec(); }
  PLMFlowBook& book() const { return relay_->book(); }
  PLMTLSOptions tlsOptions() const;
  // Runs `call` on the client's queue with the client and the stream held.
  void tell(std::function<void(PLMOutboundStreamClient&, PLMOutboundStream&)> call);
  void finish(std::optional<std::string> reason, bool disconnect);

  std::shared_ptr<const PLMServer> server_;
  std::string targetHost_;
  uint16_t targetPort_;
  std::weak_ptr<PLMOutboundStreamClient> client_;
  PLMDispatchQueuePtr clientQueue_;
  PLMOutboundStreamOptions options_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMOutboundRelay> relay_;
  bool started_ = false;
  bool finished_ = false;
  bool shutdownRequested_ = false;
  bool answered_ = false;  // the server accepted the opening, or sent payload
};
