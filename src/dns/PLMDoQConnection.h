#pragma once
// PLMDoQConnection: one QUIC connection to a DNS-over-QUIC server (ALPN "doq", RFC
// 9250), driven on one queue by a read source on its UDP socket and one timer of the
// dispatch layer; no thread of its own. Each query goes on a bidirectional stream of
// its own.
//
// Contract
// --------
// * Queue. Created and called on one queue; every handler runs there, never from inside
//   a QUIC or TLS library call, and may call back into the connection (open, cancel).
// * Streams. openStream() sends the query (two-byte length first) and ends the sending
//   side; streams opened before the handshake is done wait for it. The answer is read
//   until the stream ends or its announced length has arrived (at most 2 + 65,535
//   bytes). A whole answer is Answer; a stream that ends without a byte is NoContent;
//   anything cut short (a reset, an end inside the answer, the connection's death) is
//   Failed. Each stream's handler is called exactly once, unless cancelStream() took
//   it back first (then never).
// * Peer. TLS 1.3 only; the certificate is checked against the system store, or the
//   file SSL_CERT_FILE names, and the host name; "doq" must be agreed.
// * Death. A failed handshake or check, a peer that closes or resets the connection,
//   a refused port, the idle or handshake time-out end the connection for good: its
//   streams fail (connectionLost), then the closed handler runs. The owner makes a new
//   one. close() ends it from our side (the peer is told) without calling anything.
// * The UDP socket carries the engine's mark.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMDoQConnection : public std::enable_shared_from_this<PLMDoQConnection> {
 public:
  enum class Status { Answer, NoContent, Failed };
  struct Outcome {
    Status status = Status::Failed;
    PLMData answer;  // what was read, two-byte length included (whole for Answer)
    std::optional<PLMError> error;
    bool connectionLost = false;  // failed because the connection ended
  };
  using StreamHandler = std::function<void(Outcome outcome)>;
  using ClosedHandler = std::function<void(const PLMError& reason)>;

  // RFC 9250 error codes.
  static constexpr uint64_t kNoError = 0x0;
  static constexpr uint64_t kInternalError = 0x1;
  static constexpr uint64_t kRequestCancelled = 0x3;

  static constexpr size_t kMaximumAnswer = 2 + 65535;
  static constexpr std::chrono::seconds kHandshakeTimeout{5};
  static constexpr std::chrono::seconds kIdleTimeout{30};

  // A connection to `address` (an IPv4 or IPv6 text) and port, checked against `host`;
  // the handshake starts at once. Null (with the reason) when no socket can be made.
  static std::shared_ptr<PLMDoQConnection> create(PLMDispatchQueuePtr queue, const std::string& host,
                                                  const std::string& address, uint16_t port, PLMError* error);
  ~PLMDoQConnection();
  PLMDoQConnection(const PLMDoQConnection&) = delete;
  PLMDoQConnection& operator=(const PLMDoQConnection&) = delete;

  void setClosedHandler(ClosedHandler handler) { closedHandler_ = std::move(handler); }
  // A new stream carrying `payload`; answers a token for cancelStream(). On a dead
  // connection the handler fails (asynchronously).
  uint64_t openStream(std::shared_ptr<const PLMData> payload, StreamHandler handler);
  // Stops the stream (the peer is told the request was cancelled); its handler is not called.
  void cancelStream(uint64_t token);
  // Ends the connection from our side; no handler runs afterwards.
  void close();

  bool established() const { return established_; }
  bool closed() const { return closed_; }

  struct Native;
  struct Stream;

 private:
  explicit PLMDoQConnection(PLMDispatchQueuePtr queue);
  bool setUp(const std::string& host, const std::string& address, uint16_t port, PLMError* error);
  // The steps of the set-up: the connected UDP socket, the TLS session, the QUIC
  // connection; each answers why it failed.
  std::optional<PLMError> connectSocket(const std::string& host, const std::string& address, uint16_t port);
  std::optional<PLMError> setUpTLS(const std::string& host);
  std::optional<PLMError> setUpQUIC();
  void onReadable();
  void onTimer();
  void flush();
  void scheduleTimer();
  // A library error: the connection ends (a closing packet is sent where one is due).
  void fail(int libraryError);
  void die(const PLMError& reason);
  void deliver();
  void send(const uint8_t* bytes, size_t length);

  PLMDispatchQueuePtr queue_;
  std::unique_ptr<Native> native_;
  int fd_ = -1;
  std::shared_ptr<PLMDispatchSource> source_;
  std::shared_ptr<PLMDispatchTimer> timer_;
  bool established_ = false;
  bool closed_ = false;
  uint64_t nextToken_ = 1;
  // Streams whose handler is still due, by token.
  std::map<uint64_t, std::shared_ptr<Stream>> pending_;
  // Streams not yet opened (the handshake is not done, or the peer's stream limit).
  std::deque<std::shared_ptr<Stream>> waiting_;
  // Streams the library knows, by QUIC stream id; kept until it closes them, since it
  // may still send their bytes.
  std::map<int64_t, std::shared_ptr<Stream>> streams_;
  // Outcomes found while the library had control, handed out afterwards.
  std::vector<std::pair<std::shared_ptr<Stream>, Outcome>> outcomes_;
  uint64_t consumed_ = 0;  // stream bytes read and not yet given back as flow-control credit
  ClosedHandler closedHandler_;
};
