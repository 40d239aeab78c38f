#pragma once
// PLMOutboundRelay: the one driver of an outbound connection's codec. It owns the
// socket (PLMTCPConnection, with the codec) of one flow and makes the codec's calls in
// the order the codec relies on (PLMOutboundConnection.h): TLS when the server asks for
// it, the obfuscation or proxy negotiation, the protocol's opening bytes with the
// payload held meanwhile, then payload both ways; it unwraps what the server sends,
// runs the AnyTLS session layer and the half-close. Every owner of an outbound stream
// uses it: the TCP path (engine flows, local ports, the engine's HTTP client, UDP over
// TCP) and PLMOutboundStream (the dial tool, checks, benchmarks). Owners keep what is
// theirs: where to connect (they make the connect call), routing, records, reuse.
//
// Contract
// --------
// * Queue. The relay, its socket's delegate calls and every owner call run on one
//   serial queue, the owner's (the socket's delegate queue). Owner calls come
//   synchronously from inside the relay; the owner may call back into the relay from
//   them, also close it. After close() no owner call follows.
// * Life. create -> the owner connects the socket -> startDirect / startThroughServer
//   (or startOnReusedSession for an idle AnyTLS session) -> relaying -> close. Writes
//   may come at once: they are held until the opening is out and leave behind it, in
//   order; each write() is answered by one relayDidWrite once its bytes are out.
// * Reads. The relay reads the server's answers to its opening itself (and a direct
//   destination's first bytes); their payload is delivered unasked. Every later block
//   is read on request: one read() gives one or more relayDidReadData.
// * Half-close. shutdownWrite() ends our direction once every write is out (an AnyTLS
//   stream end, a TLS 1.3 close_notify, else a TCP half-close); reading goes on. The
//   socket reports the destination's end of stream (relayDidCloseReadStream) instead
//   of closing. A WebSocket and TLS 1.2 have no half-close: there the socket stays
//   open, and once the server has been quiet for kQuietAfterHalfClose the relay
//   reports the end of stream itself.
// * Failures the relay sees in the bytes (codec, negotiation, AnyTLS, a server stream
//   that ends inside a chunk) are logged and reported with relayDidFail; the owner then
//   closes the relay.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/PLMUDPPayload.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMTCPConnection.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMOutboundRelay;

// Time-outs of outbound TCP connections (seconds).
inline constexpr double PLMTCPConnectionConnectTimeout = 4;
inline constexpr double PLMTCPConnectionFirstReadTimeout = 5;
inline constexpr double PLMTCPConnectionOnlySendTimeout = 2;
// The largest block one read asks for (the HTTP client's streams, health checks).
inline constexpr size_t PLMTCPConnectionMaxTCPLengthPerRead = 32768;
// The same for a relay: two whole datagrams toward the TUN device. One datagram holds
// at most 16 segments of the device's 4,024-byte MSS (64,384 bytes), so no direct read
// leaves a short tail to go to the device alone; two per read halve the reads of a fast
// download, which cost the engine's thread more than the reads' bytes (one stream:
// about a fifth less CPU per GiB than with one datagram per read, and through a server
// about a fifth less than with 32 KiB reads, the codec's output no longer than what it
// read). Larger reads were faster still for one stream but left 100 streams, whose
// shares of the bytes toward the device are then smaller than a read, reading only
// when empty.
inline constexpr size_t PLMTCPConnectionRelayLengthPerRead = 32 * 4024;

// What ended a relay from inside.
enum class PLMRelayFailure {
  kEncode,       // our bytes could not be encoded
  kRefused,      // the server refused the opening: its negotiation or first answer was wrong
  kBadData,      // a later answer of the server could not be decoded
  kSession,      // the AnyTLS session failed or refused the write
  kStreamEnded,  // the server closed the AnyTLS stream
};

class PLMOutboundRelayOwner {
 public:
  virtual ~PLMOutboundRelayOwner() = default;
  // The socket connected (a TLS or proxy handshake may follow).
  virtual void relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) {}
  virtual void relayDidCheckFastOpen(PLMOutboundRelay& relay, bool worked, double duration) {}
  virtual void relayDidNegotiateTLS(PLMOutboundRelay& relay, const std::string& version, const std::string& cipher,
                                    bool reused) {}
  // The server's first answer came (the opening was accepted).
  virtual void relayDidGetAnswer(PLMOutboundRelay& relay) {}
  // Decoded bytes for the client, in order; for a carrier of datagrams each piece is
  // one datagram with its sender (fromIPs/fromPorts, empty when the framing names none).
  virtual void relayDidReadData(PLMOutboundRelay& relay, PLMOutboundConnection::Pieces pieces,
                                std::vector<std::string> fromIPs, std::vector<uint16_t> fromPorts) = 0;
  // `writes` client writes are out.
  virtual void relayDidWrite(PLMOutboundRelay& relay, uint64_t writes) = 0;
  // Nothing handed to the socket is left unsent.
  virtual void relayDidWriteAll(PLMOutboundRelay& relay) {}
  // The destination ended its direction; everything it sent has been delivered.
  virtual void relayDidCloseReadStream(PLMOutboundRelay& relay) = 0;
  // The relay failed (already logged): the owner closes it.
  virtual void relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string& reason) = 0;
  // The socket closed: no error for an orderly end. Not sent after close().
  virtual void relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) = 0;
};

class PLMOutboundRelay : public PLMStreamSocketDelegate, public std::enable_shared_from_this<PLMOutboundRelay> {
 public:
  // Tags of the socket's reads and writes.
  enum Tag : int64_t {
    kTagData = 0,         // payload both ways; regular reads
    kTagNegotiation = 1,  // the obfuscation's negotiation bytes
    kTagOpening = 2,      // the protocol's opening bytes sent alone
    kTagCloseFrame = 3,   // the WebSocket close frame
    kTagNegotiationAnswer = 5,
    kTagOpeningAnswer = 6,
    kTagAnyTLSFrames = PLMTCPConnection::kAnyTLSRawFramesTag,
  };

  enum class State {
    kIdle,         // made; the owner connects its socket
    kNegotiating,  // the obfuscation or proxy negotiation is under way
    kOpening,      // the protocol's opening bytes are out (or going), held writes wait
    kRelaying,     // payload both ways
    kClosed,
  };

  // A first-in first-out list of counts. The oldest is held in place (mostly it is the
  // only one), the later ones in a vector read from its front: a deque made its map and
  // first block with every relay.
  struct InFlight {
    std::optional<uint64_t> oldest;
    std::vector<uint64_t> later;
    size_t front = 0;
    bool empty() const { return !oldest; }
    void push_back(uint64_t n) {
      if (!oldest) {
        oldest = n;
        return;
      }
      later.push_back(n);
    }
    uint64_t pop_front() {
      const uint64_t n = *oldest;
      oldest.reset();
      if (front == later.size()) return n;
      oldest = later[front++];
      if (front == later.size()) {
        later.clear();
        front = 0;
      } else if (front > 32 && front * 2 > later.size()) {
        // A flow that always has writes on their way keeps only those.
        later.erase(later.begin(), later.begin() + long(front));
        front = 0;
      }
      return n;
    }
  };

  // A socket for `target` (its codec made for `info`) with the relay as its delegate.
  // `socketQueue` nullptr: the codec's global TCP connection queue.
  static std::shared_ptr<PLMOutboundRelay> create(std::weak_ptr<PLMOutboundRelayOwner> owner, PLMDispatchQueuePtr queue,
                                                  std::string target, uint16_t port, std::string info,
                                                  PLMDispatchQueuePtr socketQueue = nullptr);
  // Only create can make the key: the relay and its count are one block.
  class Key {
    friend class PLMOutboundRelay;
    Key() = default;
  };
  PLMOutboundRelay(Key, std::weak_ptr<PLMOutboundRelayOwner> owner, PLMDispatchQueuePtr queue);
  ~PLMOutboundRelay() override;

  const std::shared_ptr<PLMTCPConnection>& socket() const { return socket_; }
  PLMOutboundConnection& codec() const { return *socket_->outboundConnection(); }
  // The owner's book of the flow, kept by the socket.
  PLMFlowBook& book() const { return socket_->book(); }
  State state() const { return state_; }
  bool isConnected() const { return connected_; }
  bool isAnswered() const { return answered_; }
  bool isSecured() const { return secured_; }
  bool isReadEnded() const { return readEnded_; }
  // The owner asked to end our direction (it ends once every write is out).
  bool isShutdownRequested() const { return shutdownRequested_; }
  // Writes handed over but not out yet (held, or on the socket).
  bool hasPendingWrites() const { return heldWrites_ > 0 || !writesInFlight_.empty() || socketWritesPending_ > 0; }
  // The owner's note on the relay (the path's flow); the relay never reads it.
  void* ownerContext = nullptr;
  // The class name that begins the relay's log lines.
  const char* logTag = "PLMOutboundRelay";

  // ---- the start, once the owner's connect call is made (the socket may still be
  // connecting)
  // A direct destination: held writes go out and its first bytes are read.
  void startDirect();
  // Through the codec's server: TLS (with `tls`) when it runs over TLS, then the
  // negotiation or the opening bytes.
  void startThroughServer(const PLMTLSOptions& tls);
  // On an idle AnyTLS session another relay carried (takeSocket), whose socket already
  // holds this relay's codec: a new stream. The relay's own socket, never connected,
  // goes.
  void startOnReusedSession(std::shared_ptr<PLMTCPConnection> idle);

  // ---- the client's side
  void write(PLMData data);
  // One datagram, framed for the server (to the payload's destination when it names
  // one, else the target).
  void writeDatagram(PLMUDPPayload datagram);
  void read();
  void shutdownWrite();
  // Held writes are dropped (the flow is failing or answered locally).
  void dropHeldWrites();
  // The socket closes: at once, or once its queued writes are out. A WebSocket
  // server gets its close frame first. No owner call follows.
  void close(bool afterWriting);
  // Idle for reuse: reads stop, the owner is no longer told of payload.
  void park();
  // Lets go of the socket (for another relay to adopt); the relay is closed.
  std::shared_ptr<PLMTCPConnection> takeSocket();
  void hasCompleteAllWrite(std::function<void(bool)> completion) {
    socket_->hasCompleteAllWrite(std::move(completion));
  }

  // An orderly end of the socket: the peer's close, a broken pipe, or a TLS peer that
  // ends without (or with) its closing alert once the handshake is done.
  static bool isOrderlyEnd(const PLMError& error, bool secured);
  // The reason of a server stream that ended inside a unit of its framing (a cipher
  // chunk, an obfuscation frame): the server went away mid-stream, so what came is not
  // all it meant to send. Reported as a kBadData failure.
  static constexpr const char* kCutStreamReason = "Server stream cut inside a chunk";
  // The reason of a Trojan, VLESS, HTTP or SOCKS5 stream over TLS whose server ended TLS
  // without its closing alert while our side was still open: once open, those carry no
  // end of their own, so only the alert tells a server's end from its death. Reported
  // as a kBadData failure.
  static constexpr const char* kBareTLSEndReason = "Server ended TLS without its closing alert";
  // The reason of an AnyTLS stream whose session's connection ended before the server
  // ended the stream with its frame: the server went away mid-stream. Reported as a
  // kBadData failure.
  static constexpr const char* kCutAnyTLSStreamReason = "Server session ended inside an AnyTLS stream";

  // ---- socket events
  void socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) override;
  void socketDidCheckedFastOpen(const PLMStreamSocketPtr& sock, bool fastOpenWorked, double handshakeDuration) override;
  void socketDidNegotiated(const PLMStreamSocketPtr& sock, const std::string& version, const std::string& cipher,
                           bool sessionReused) override;
  double socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                        uint64_t bytesDone) override;
  void socketDidReadRawDataOfLengthFromSocket(const PLMStreamSocketPtr& sock, uint64_t length) override;
  void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout, int64_t tag) override;
  void socketDidWriteRawDataOfLengthToSocket(const PLMStreamSocketPtr& sock, uint64_t length) override;
  void socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) override;
  void socketDidCompleteWriteAllData(const PLMStreamSocketPtr& sock) override;
  void socketDidCloseReadStream(const PLMStreamSocketPtr& sock) override;
  void socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) override;

 private:
  bool isOwnSocket(const PLMStreamSocketPtr& sock) const { return sock && sock.get() == socket_.get() && !closed(); }
  bool closed() const { return state_ == State::kClosed; }
  std::shared_ptr<PLMOutboundRelayOwner> owner() const { return closed() ? nullptr : owner_.lock(); }

  void writeOpening();
  // The opening may wait for the connect and carry the writes held until then.
  bool opensWithHeldWrites() const;
  void readBlock(int64_t tag, double timeout);
  void serveRead();
  // Client bytes and datagrams for the server; false (failed and reported) when the
  // codec refuses. Without `wrap` the pieces stay sealed only, for the obfs layer later.
  bool encodePayload(PLMData data, std::vector<PLMData>& pieces, bool wrap = true);
  bool encodeDatagram(const PLMUDPPayload& datagram, std::vector<PLMData>& pieces, bool wrap = true);
  bool obfsEncrypted(std::optional<std::vector<PLMData>> encrypted, std::vector<PLMData>& pieces, bool wrap = true);
  bool encodeHeld(std::vector<PLMData>& pieces, bool wrap = true);
  bool hasHeld() const { return !heldBytes_.empty() || !heldDatagrams_.empty(); }
  void writePieces(std::vector<PLMData> pieces, int64_t tag, uint64_t clientWrites);
  // The opening is out: held writes follow and payload flows.
  void flushHeldWrites();
  void maybeShutdownWrite();
  // Over a WebSocket or TLS 1.2 the client's half-close stays ours: the relay ends as
  // the server's end would once no byte has come for kQuietAfterHalfClose.
  void endWhenQuiet(double wait);
  static constexpr double kQuietAfterHalfClose = PLMTCPConnectionFirstReadTimeout;
  void handleNegotiationAnswer(PLMData& data);
  void handleDataRead(PLMData& data, int64_t tag);
  void deliver(PLMOutboundConnection::Pieces pieces, std::vector<std::string> fromIPs, std::vector<uint16_t> fromPorts);
  void fail(PLMRelayFailure failure, const std::string& reason, const std::string& logLine);
  // Why the server's stream, ending now, was cut, or nullptr: it answered and part of a
  // unit still waits, or the AnyTLS stream it carries was never ended by the server.
  const char* cutStreamReason() const;
  bool endsOnlyWithTLSClose() const;
  std::string describe() const;

  std::weak_ptr<PLMOutboundRelayOwner> owner_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMTCPConnection> socket_;
  State state_ = State::kIdle;
  bool connected_ = false;
  bool secured_ = false;   // the TLS handshake with the server is done
  bool answered_ = false;  // the server's (or destination's) first bytes came
  bool parked_ = false;
  bool readWanted_ = false;   // the client asked for a block not asked of the socket yet
  bool readPending_ = false;  // a read of the socket is outstanding
  bool readEnded_ = false;
  bool shutdownRequested_ = false;
  bool writeSideClosed_ = false;
  bool anytlsStreamEnded_ = false;
  bool openingAtConnect_ = false;  // the opening waits for the socket to connect
  PLMData heldBytes_;
  std::vector<PLMUDPPayload> heldDatagrams_;
  uint64_t heldWrites_ = 0;
  // Client writes carried by each data write still on its way, oldest first.
  InFlight writesInFlight_;
  // Socket writes of any kind not yet completed.
  uint64_t socketWritesPending_ = 0;
  // Kept alive while closing after its writes.
  std::shared_ptr<PLMOutboundRelay> closingSelf_;
};
