#pragma once
// PLMHTTP3Connection: HTTP/3 (ALPN "h3", RFC 9114) on one PLMQUICConnection, with
// nghttp3 for the framing and QPACK: each request goes on a bidirectional stream of its
// own; our control and QPACK streams are opened once the handshake is done. We take no
// dynamic QPACK table and no server push.
//
// Contract
// --------
// * Queue, peer, death and the socket's mark: as PLMQUICConnection says.
// * Requests. submit() sends the request (scheme https) and its body and ends the sending
//   side; requests submitted before the handshake is done wait for it. Each request's
//   handler is called exactly once, unless cancel() took it back first (then never):
//   complete (the whole response: final status and a body of at most 65,535 bytes), or
//   failed with the reason (a reset or closed stream, a longer body, the connection's
//   death: connectionLost).
// * The server's GOAWAY: requests already sent go on; goingAway() tells the owner to
//   send new ones on a new connection.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dns/PLMQUICConnection.h"
#include "dns/PLMQUICRequests.h"
#include "platform/PLMValue.h"

struct nghttp3_conn;

class PLMHTTP3Connection : public PLMQUICConnection {
 public:
  struct Request {
    std::string method = "POST";
    std::string authority;  // host, or host:port
    std::string path;       // path and query
    // Further header fields, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    PLMData body;
  };
  struct Response {
    bool complete = false;  // the whole response arrived
    int64_t statusCode = 0;
    PLMData body;
    bool responded = false;  // the response's header block had arrived
    std::optional<PLMError> error;
    bool connectionLost = false;  // failed because the connection ended
  };
  using Handler = std::function<void(Response response)>;

  static constexpr size_t kMaximumBody = 65535;

  // A connection to `address` (an IPv4 or IPv6 text) and port, checked against `host`;
  // the handshake starts at once. Null (with the reason) when no socket can be made.
  static std::shared_ptr<PLMHTTP3Connection> create(PLMDispatchQueuePtr queue, const std::string& host,
                                                    const std::string& address, uint16_t port, PLMError* error);
  ~PLMHTTP3Connection() override;

  // Sends the request; answers a token for cancel(). On a dead connection the handler
  // fails (asynchronously).
  uint64_t submit(Request request, Handler handler);
  // Stops the request (the server is told it was cancelled); its handler is not called.
  void cancel(uint64_t token);
  bool goingAway() const { return goingAway_; }

  struct Stream;
  struct Callbacks;

 private:
  explicit PLMHTTP3Connection(PLMDispatchQueuePtr queue);
  bool setUpHTTP3(PLMError* error);
  std::shared_ptr<PLMHTTP3Connection> self();
  Stream* stream(int64_t id);
  void report(const std::shared_ptr<Stream>& stream, std::optional<PLMError> error);
  void credit(int64_t id, size_t length);
  // A library error inside a hook: the connection ends with it.
  int refuseWith(int libraryError);
  void send(const std::shared_ptr<Stream>& stream);

  int handshakeDone() override;
  int streamData(int64_t id, bool fin, const uint8_t* data, size_t length) override;
  int streamAcked(int64_t id, uint64_t length) override;
  int streamReset(int64_t id, uint64_t code) override;
  int streamStopSending(int64_t id, uint64_t code) override;
  int streamClosed(int64_t id, bool hasCode, uint64_t code) override;
  int streamCredit(int64_t id) override;
  void prepareWrite() override;
  int nextChunk(Chunk& chunk) override;
  int chunkWritten(int64_t id, size_t length) override;
  void chunkBlocked(int64_t id, Blocked why) override;
  void died(const PLMError& reason) override;
  void abandon() override;
  void deliverOutcomes() override;

  nghttp3_conn* http3_ = nullptr;
  bool ready_ = false;  // our control and QPACK streams are bound
  bool goingAway_ = false;
  PLMQUICRequests<Stream, Response> requests_;
  // Request streams the library knows, by QUIC stream id, until it closes them: it may
  // still send their bytes, which live here.
  std::map<int64_t, std::shared_ptr<Stream>> streams_;
};
