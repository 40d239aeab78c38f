#pragma once
// PLMDoQConnection: DNS over QUIC (ALPN "doq", RFC 9250) on one PLMQUICConnection: each
// query goes on a bidirectional stream of its own.
//
// Contract
// --------
// * Queue, peer, death and the socket's mark: as PLMQUICConnection says.
// * Streams. openStream() sends the query (two-byte length first) and ends the sending
//   side; streams opened before the handshake is done wait for it. The answer is read
//   until the stream ends or its announced length has arrived (at most 2 + 65,535
//   bytes). A whole answer is Answer; a stream that ends without a byte is NoContent;
//   anything cut short (a reset, an end inside the answer, the connection's death) is
//   Failed. Each stream's handler is called exactly once, unless cancelStream() took
//   it back first (then never).
// * Death: the streams still due fail (connectionLost), then the closed handler runs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dns/PLMQUICConnection.h"
#include "dns/PLMQUICRequests.h"
#include "platform/PLMValue.h"

class PLMDoQConnection : public PLMQUICConnection {
 public:
  enum class Status { Answer, NoContent, Failed };
  struct Outcome {
    Status status = Status::Failed;
    PLMData answer;  // what was read, two-byte length included (whole for Answer)
    std::optional<PLMError> error;
    bool connectionLost = false;  // failed because the connection ended
  };
  using StreamHandler = std::function<void(Outcome outcome)>;

  // RFC 9250 error codes.
  static constexpr uint64_t kNoError = 0x0;
  static constexpr uint64_t kInternalError = 0x1;
  static constexpr uint64_t kRequestCancelled = 0x3;

  static constexpr size_t kMaximumAnswer = 2 + 65535;

  // A connection to `address` (an IPv4 or IPv6 text) and port, checked against `host`;
  // the handshake starts at once. Null (with the reason) when no socket can be made.
  static std::shared_ptr<PLMDoQConnection> create(PLMDispatchQueuePtr queue, const std::string& host,
                                                  const std::string& address, uint16_t port, PLMError* error);
  ~PLMDoQConnection() override;

  // A new stream carrying `payload`; answers a token for cancelStream(). On a dead
  // connection the handler fails (asynchronously).
  uint64_t openStream(std::shared_ptr<const PLMData> payload, StreamHandler handler);
  // Stops the stream (the peer is told the request was cancelled); its handler is not called.
  void cancelStream(uint64_t token);

  struct Stream;

 private:
  explicit PLMDoQConnection(PLMDispatchQueuePtr queue);
  std::shared_ptr<PLMDoQConnection> self();
  void report(int64_t id, Status status, std::optional<PLMError> error);

  int streamData(int64_t id, bool fin, const uint8_t* data, size_t length) override;
  int streamReset(int64_t id, uint64_t code) override;
  int streamClosed(int64_t id, bool hasCode, uint64_t code) override;
  void prepareWrite() override;
  int nextChunk(Chunk& chunk) override;
  int chunkWritten(int64_t id, size_t length) override;
  void chunkBlocked(int64_t id, Blocked why) override;
  void died(const PLMError& reason) override;
  void abandon() override;
  void deliverOutcomes() override;

  PLMQUICRequests<Stream, Outcome> requests_;
  // Streams the library knows, by QUIC stream id; kept until it closes them, since it
  // may still send their bytes.
  std::map<int64_t, std::shared_ptr<Stream>> streams_;
  // Streams that cannot take more data in this round of writing.
  std::set<int64_t> blocked_;
  uint64_t consumed_ = 0;  // stream bytes read and not yet given back as flow-control credit
};
