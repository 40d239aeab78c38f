#pragma once
// PLMQUICConnection: one client QUIC v1 connection, driven on one queue by a read source
// on its UDP socket and one timer of the dispatch layer; no thread of its own. It owns
// what every QUIC use of the resolver shares: the marked, connected UDP socket, TLS 1.3
// through GnuTLS with one application protocol (ALPN), the handshake and idle time-outs,
// packets in and out, and the connection's death. What its streams carry belongs to the
// class that derives from it: DNS over QUIC (PLMDoQConnection) or HTTP/3
// (PLMHTTP3Connection).
//
// Contract
// --------
// * Queue. Created and called on one queue; every handler runs there, never from inside
//   a QUIC or TLS library call, and may call back into the connection.
// * Peer. TLS 1.3 only; the certificate is checked against the system store, or the file
//   SSL_CERT_FILE names, and the host name; a name goes out as SNI, an address literal
//   does not. The server must agree to the application protocol.
// * Death. A failed handshake or check, a peer that closes or resets the connection, a
//   refused port, the idle or handshake time-out end the connection for good: the
//   derived class fails its streams (died()), then the closed handler runs. The owner
//   makes a new one. close() ends it from our side (the peer is told) without calling
//   anything.
// * Silence. A server acknowledges what it is sent at once. When nothing at all comes
//   back within kSilenceLimit (three probe time-outs on a slow path) of a request sent
//   after the server's last datagram, the server has lost the connection (a restart
//   without a stateless reset): it dies as lost, and the owner asks again on a new one.
// * The UDP socket carries the engine's mark.
//
// For the derived class: the stream hooks below run inside library calls (they only
// record outcomes); deliver() runs after each round of packets, outside them, and hands
// the outcomes out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"

struct ngtcp2_conn;

class PLMQUICConnection : public std::enable_shared_from_this<PLMQUICConnection> {
 public:
  using ClosedHandler = std::function<void(const PLMError& reason)>;

  static constexpr std::chrono::seconds kHandshakeTimeout{5};
  static constexpr std::chrono::seconds kIdleTimeout{30};
  static constexpr std::chrono::milliseconds kSilenceLimit{1000};

  virtual ~PLMQUICConnection();
  PLMQUICConnection(const PLMQUICConnection&) = delete;
  PLMQUICConnection& operator=(const PLMQUICConnection&) = delete;

  void setClosedHandler(ClosedHandler handler) { closedHandler_ = std::move(handler); }
  // Ends the connection from our side (the application's no-error code); no handler
  // runs afterwards.
  void close();

  bool established() const { return established_; }
  bool closed() const { return closed_; }

  struct Native;

 protected:
  struct Options {
    std::string protocol;  // the ALPN both sides must agree to
    uint64_t noErrorCode = 0;
    uint64_t internalErrorCode = 0;
    // Our transport parameters: what the server may send and open.
    uint64_t maxStreamDataBidiLocal = 128 * 1024;
    uint64_t maxStreamDataUni = 0;
    uint64_t maxData = 1024 * 1024;
    uint64_t maxStreamsUni = 0;
  };
  // Stream data the derived class has to send: up to 16 pieces of one stream.
  struct Chunk {
    int64_t id = -1;  // -1: nothing to send
    struct Piece {
      uint8_t* base = nullptr;
      size_t length = 0;
    } pieces[16];
    size_t count = 0;
    bool fin = false;
  };
  enum class Blocked { FlowControl, ShutWrite, NotFound };

  PLMQUICConnection(PLMDispatchQueuePtr queue, Options options);
  // Connects to `address` (an IPv4 or IPv6 text) and port, checked against `host`; the
  // handshake starts at once. False (with the reason) when it cannot start.
  bool setUp(const std::string& host, const std::string& address, uint16_t port, PLMError* error);

  ngtcp2_conn* quic() const;
  const PLMDispatchQueuePtr& queue() const { return queue_; }
  // Sends what the library and the derived class have to send, and re-arms the timer.
  void flush();
  // Hands out the outcomes the hooks recorded (deliverOutcomes), keeping us alive.
  void deliver();
  // A failure the derived class found inside a hook: the hook returns the library's
  // callback failure, and the connection ends with this reason and error code.
  void refuse(std::string reason, uint64_t applicationErrorCode, int64_t URLErrorCode);

  // Hooks, inside library calls. Each answers 0, or a library error to end the connection.
  virtual int handshakeDone() { return 0; }
  virtual int streamData(int64_t id, bool fin, const uint8_t* data, size_t length) = 0;
  virtual int streamAcked(int64_t, uint64_t) { return 0; }
  virtual int streamReset(int64_t id, uint64_t code) = 0;
  virtual int streamStopSending(int64_t, uint64_t) { return 0; }
  virtual int streamClosed(int64_t id, bool hasCode, uint64_t code) = 0;
  virtual int streamCredit(int64_t) { return 0; }
  // Hooks of flush(), outside library calls.
  virtual void prepareWrite() {}
  virtual int nextChunk(Chunk& chunk) = 0;
  virtual int chunkWritten(int64_t id, size_t length) = 0;
  virtual void chunkBlocked(int64_t id, Blocked why) = 0;
  // The connection died: every stream still due fails with the reason.
  virtual void died(const PLMError& reason) = 0;
  // close(): no handler of a stream runs any more.
  virtual void abandon() = 0;
  virtual void deliverOutcomes() = 0;

 private:
  std::optional<PLMError> connectSocket(const std::string& host, const std::string& address, uint16_t port);
  std::optional<PLMError> setUpTLS(const std::string& host);
  std::optional<PLMError> setUpQUIC();
  void onReadable();
  void onTimer();
  void scheduleTimer();
  // A library error: the connection ends (a closing packet is sent where one is due).
  void fail(int libraryError);
  void die(const PLMError& reason);
  // Our own part of close(): the peer is told, the socket and timer are let go.
  void shutDown();
  void stopWatching();
  void send(const uint8_t* bytes, size_t length);
  // Stream data went out: on a request stream it starts the wait for the server's word.
  void noteWritten(int64_t id, int64_t written, bool fin);
  std::optional<std::chrono::steady_clock::time_point> silenceDeadline() const;
  // The connection close our side sends (the application's no-error code).
  void sendClose();

  PLMDispatchQueuePtr queue_;
  Options options_;
  std::unique_ptr<Native> native_;
  int fd_ = -1;
  std::shared_ptr<PLMDispatchSource> source_;
  std::shared_ptr<PLMDispatchTimer> timer_;
  bool established_ = false;
  bool closed_ = false;
  // The first request data sent since the server's last datagram.
  std::optional<std::chrono::steady_clock::time_point> awaitingSince_;
  ClosedHandler closedHandler_;
};
