#include "dns/PLMDoQConnection.h"

#include <ngtcp2/ngtcp2.h>

#include "dns/PLMDNSMessage.h"
#include "platform/PLMDownloadSession.h"

namespace {

PLMError streamFailure(int64_t code, std::string message) {
  return PLMError(kPLMURLErrorDomain, code, std::move(message));
}

}  // namespace

struct PLMDoQConnection::Stream : PLMQUICRequest<Outcome> {
  std::shared_ptr<const PLMData> payload;
  size_t sent = 0;
  bool finSent = false;
  PLMDNSMessage::QuicAnswerReader answer;
  bool stopReading = false;
};

std::shared_ptr<PLMDoQConnection> PLMDoQConnection::create(PLMDispatchQueuePtr queue, const std::string& host,
                                                           const std::string& address, uint16_t port, PLMError* error) {
  auto connection = std::shared_ptr<PLMDoQConnection>(new PLMDoQConnection(std::move(queue)));
  if (!connection->setUp(host, address, port, error)) return nullptr;
  return connection;
}

PLMDoQConnection::PLMDoQConnection(PLMDispatchQueuePtr queue)
    : PLMQUICConnection(std::move(queue), Options{.protocol = "doq",
                                                  .noErrorCode = kNoError,
                                                  .internalErrorCode = kInternalError,
                                                  // A stream carries one answer of at most 65,537 bytes;
                                                  // the server opens no streams.
                                                  .maxStreamDataBidiLocal = 128 * 1024,
                                                  .maxStreamDataUni = 0,
                                                  .maxData = 1024 * 1024,
                                                  .maxStreamsUni = 0}) {}

PLMDoQConnection::~PLMDoQConnection() = default;

std::shared_ptr<PLMDoQConnection> PLMDoQConnection::self() {
  return std::static_pointer_cast<PLMDoQConnection>(shared_from_this());
}

uint64_t PLMDoQConnection::openStream(std::shared_ptr<const PLMData> payload, StreamHandler handler) {
  if (closed()) {
    Outcome outcome;
    outcome.error = streamFailure(PLMURLErrorNetworkConnectionLost, "the connection has ended");
    outcome.connectionLost = true;
    return requests_.addFailed(std::move(handler), queue(), std::weak_ptr<PLMDoQConnection>(self()), outcome)->token;
  }
  auto stream = requests_.add(std::move(handler));
  stream->payload = std::move(payload);
  auto keep = self();
  flush();
  deliver();
  return stream->token;
}

void PLMDoQConnection::cancelStream(uint64_t token) {
  auto stream = requests_.takeBack(token);
  if (!stream || closed() || stream->id < 0 || !streams_.count(stream->id)) return;
  auto keep = self();
  ngtcp2_conn_shutdown_stream(quic(), stream->id, kRequestCancelled);
  flush();
  deliver();
}

void PLMDoQConnection::report(int64_t id, Status status, std::optional<PLMError> error) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Outcome outcome;
  outcome.status = status;
  outcome.answer = it->second->answer.bytes();
  outcome.error = std::move(error);
  requests_.report(it->second, std::move(outcome));
}

int PLMDoQConnection::streamData(int64_t id, bool fin, const uint8_t* data, size_t length) {
  consumed_ += length;
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second->reported) return 0;
  Stream& stream = *it->second;
  stream.answer.take(data, length);
  if (stream.answer.complete()) {
    report(id, Status::Answer, std::nullopt);
    stream.stopReading = !fin;
  } else if (fin) {
    if (stream.answer.bytes().empty()) {
      report(id, Status::NoContent, std::nullopt);
    } else {
      report(id, Status::Failed,
             streamFailure(PLMURLErrorNetworkConnectionLost, "the answer ends after " +
                                                                 std::to_string(stream.answer.bytes().size()) + " of " +
                                                                 std::to_string(stream.answer.wanted()) + " bytes"));
    }
  }
  return 0;
}

int PLMDoQConnection::streamReset(int64_t id, uint64_t code) {
  report(id, Status::Failed,
         streamFailure(PLMURLErrorNetworkConnectionLost, "the server reset the stream (" + std::to_string(code) + ")"));
  return 0;
}

int PLMDoQConnection::streamClosed(int64_t id, bool hasCode, uint64_t code) {
  report(id, Status::Failed,
         streamFailure(PLMURLErrorNetworkConnectionLost,
                       hasCode ? "the stream was closed (" + std::to_string(code) + ")" : "the stream was closed"));
  streams_.erase(id);
  return 0;
}

void PLMDoQConnection::prepareWrite() {
  ngtcp2_conn* conn = quic();
  blocked_.clear();
  // Read bytes become connection credit again; a stream's own window holds a whole answer.
  if (consumed_) {
    ngtcp2_conn_extend_max_offset(conn, consumed_);
    consumed_ = 0;
  }
  // A whole answer is all a stream carries: whatever else the server sends is refused.
  for (auto& [id, stream] : streams_) {
    if (!stream->stopReading) continue;
    stream->stopReading = false;
    ngtcp2_conn_shutdown_stream_read(conn, id, kNoError);
  }
  while (established() && !requests_.waiting.empty()) {
    auto stream = requests_.waiting.front();
    int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;  // the server's limit: wait for more
    requests_.waiting.pop_front();
    if (rv != 0) {
      Outcome outcome;
      outcome.error = streamFailure(PLMURLErrorUnknown, ngtcp2_strerror(rv));
      requests_.report(stream, std::move(outcome));
      continue;
    }
    stream->id = id;
    streams_[id] = stream;
  }
}

int PLMDoQConnection::nextChunk(Chunk& chunk) {
  for (auto& [id, stream] : streams_) {
    if (stream->finSent || blocked_.count(id)) continue;
    chunk.id = id;
    chunk.pieces[0].base = const_cast<uint8_t*>(stream->payload->data()) + stream->sent;
    chunk.pieces[0].length = stream->payload->size() - stream->sent;
    chunk.count = 1;
    chunk.fin = true;
    return 0;
  }
  return 0;
}

int PLMDoQConnection::chunkWritten(int64_t id, size_t length) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  Stream& stream = *it->second;
  stream.sent += length;
  stream.finSent = stream.sent == stream.payload->size();
  return 0;
}

void PLMDoQConnection::chunkBlocked(int64_t id, Blocked) {
  blocked_.insert(id);
}

void PLMDoQConnection::died(const PLMError& reason) {
  requests_.failAll([&](Stream& stream) {
    Outcome outcome;
    outcome.answer = stream.answer.bytes();
    outcome.error = reason;
    outcome.connectionLost = true;
    return outcome;
  });
}

void PLMDoQConnection::abandon() {
  requests_.abandon();
}

void PLMDoQConnection::deliverOutcomes() {
  requests_.deliver();
}
