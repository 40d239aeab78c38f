#pragma once
// PLMOutboundStream: one TCP stream to a destination, directly or through a proxy
// server, carried end to end. It owns a PLMTCPConnection and drives its codec in the
// order the codec relies on (PLMOutboundConnection.h): connect, TLS when the server
// asks for it, the obfuscation or proxy negotiation, the protocol's opening bytes with
// the payload written meanwhile, then payload both ways. It is the least of what the
// engine's TCP path does for one flow, for owners that have one destination and one
// server (the dial tool, benchmarks, checks).
//
// Threads: everything runs on the stream's queue (the codec's connection-delegate
// queue, or a queue of the stream's own); the public calls may be made from any
// thread and are queued there. Client callbacks are dispatched asynchronously to the
// client's queue, in order; after outboundStreamDidClose no other callback follows.
//
// Reads are driven by the client: each read() asks the socket for one block; its
// payload arrives in outboundStreamDidReadData (possibly in several calls). The
// server's first answer is delivered without being asked for.
//
// Writes may start at once: bytes written before the server is ready are held and
// leave behind the protocol's opening bytes, in order. Each write() is answered by
// one outboundStreamDidWriteData once its bytes are handed to the kernel.
//
// Half-close: shutdownWrite() ends the client's direction once every write is out
// (an AnyTLS stream end, else a TCP half-close); reading goes on until the server
// ends. close() ends both at once (a WebSocket server is sent its close frame first).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "crypto/PLMUDPPayload.h"
#include "entries/PLMServer.h"
#include "outbound/PLMTCPConnection.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMOutboundStream;

// Time-outs of outbound TCP connections (seconds).
inline constexpr double PLMTCPConnectionConnectTimeout = 4;
inline constexpr double PLMTCPConnectionFirstReadTimeout = 5;
inline constexpr double PLMTCPConnectionOnlySendTimeout = 2;
// The largest block one read asks for.
inline constexpr size_t kPLMOutboundStreamReadLength = 32768;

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
  // The stream carries datagrams (UDP over TCP) to the target: write them with
  // writeDatagram(), answers come in outboundStreamDidReadDatagram().
  bool carriesDatagrams = false;
};

class PLMOutboundStream : public PLMStreamSocketDelegate, public std::enable_shared_from_this<PLMOutboundStream> {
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

  const std::shared_ptr<PLMTCPConnection>& connection() const { return socket_; }
  const PLMDispatchQueuePtr& queue() const { return queue_; }

  // ---- socket events (on the stream's queue)
  void socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) override;
  void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout, int64_t tag) override;
  void socketDidReadRawDataOfLengthFromSocket(const PLMStreamSocketPtr& sock, uint64_t length) override;
  void socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) override;
  void socketDidWriteRawDataOfLengthToSocket(const PLMStreamSocketPtr& sock, uint64_t length) override;
  void socketDidCompleteWriteAllData(const PLMStreamSocketPtr& sock) override;
  double socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                        uint64_t bytesDone) override;
  void socketDidNegotiated(const PLMStreamSocketPtr& sock, const std::string& version, const std::string& cipher,
                           bool sessionReused) override;
  void socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) override;

  // Tags of the socket's reads and writes.
  enum Tag : int64_t {
    kTagData = 0,         // payload both ways
    kTagNegotiation = 1,  // a negotiation request
    kTagOpening = 2,      // the protocol's opening bytes alone
    kTagCloseFrame = 3,   // the WebSocket close frame
    kTagNegotiationAnswer = 5,
    kTagOpeningAnswer = 6,  // the server's first answer
    kTagAnyTLSFrames = PLMTCPConnection::kAnyTLSRawFramesTag,
  };

 private:
  PLMOutboundStream(std::shared_ptr<const PLMServer> server, std::string targetHost, uint16_t targetPort,
                    std::weak_ptr<PLMOutboundStreamClient> client, PLMDispatchQueuePtr clientQueue,
                    PLMOutboundStreamOptions options);

  PLMOutboundConnection& codec() const;
  bool isOwnSocket(const PLMStreamSocketPtr& sock) const { return sock && sock.get() == socket_.get(); }
  PLMTLSOptions tlsOptions() const;
  void writeOpening();
  void startNegotiationRead(int64_t tag);
  void readBlock(int64_t tag, double timeout);
  // Asks the socket for the block the client wants once the opening is done.
  void serveRead();
  // Encodes client bytes for the server; false (closing) when the codec refuses.
  bool encodePayload(PLMData data, std::vector<PLMData>& pieces);
  bool encodeDatagram(const PLMUDPPayload& datagram, std::vector<PLMData>& pieces);
  // Each encrypted piece through the obfuscation layer; false (closing) on failure.
  bool obfsEncrypted(std::optional<std::vector<PLMData>> encrypted, std::vector<PLMData>& pieces);
  // The held bytes or datagrams, encoded in order; false (closing) on failure.
  bool encodeHeld(std::vector<PLMData>& pieces);
  bool hasHeld() const { return !heldBytes_.empty() || !heldDatagrams_.empty(); }
  void writePieces(std::vector<PLMData> pieces, int64_t tag, uint64_t clientWrites);
  void flushHeldWrites();
  void handleNegotiationAnswer(PLMData& data);
  void handleDataRead(PLMData& data, int64_t tag);
  void deliver(std::vector<PLMData> pieces);
  void deliverDatagrams(std::vector<PLMData> pieces, std::vector<std::string> fromIPs, std::vector<uint16_t> fromPorts);
  // Tells the client that `count` of its writes went out.
  void notifyWrites(uint64_t count);
  void finishWriteSide();
  void finish(std::optional<std::string> reason, bool disconnect);
  bool orderlyEnd(const std::optional<PLMError>& error) const;

  std::shared_ptr<const PLMServer> server_;
  std::string targetHost_;
  uint16_t targetPort_;
  std::weak_ptr<PLMOutboundStreamClient> client_;
  PLMDispatchQueuePtr clientQueue_;
  PLMOutboundStreamOptions options_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMTCPConnection> socket_;

  bool started_ = false;
  bool connected_ = false;
  bool secured_ = false;   // the TLS handshake with the server is done
  bool ready_ = false;     // payload goes straight out
  bool answered_ = false;  // the server's first answer came
  bool finished_ = false;
  bool shutdownRequested_ = false;
  bool writeSideClosed_ = false;
  bool readWanted_ = false;   // the client asked for a block not yet asked of the socket
  bool readPending_ = false;  // a read of the socket is outstanding
  bool anytlsStreamEnded_ = false;
  PLMData heldBytes_;
  std::vector<PLMUDPPayload> heldDatagrams_;
  uint64_t heldWrites_ = 0;
  // Client writes carried by each data write still on its way, oldest first.
  std::deque<uint64_t> writesInFlight_;
};
