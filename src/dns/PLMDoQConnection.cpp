#include "dns/PLMDoQConnection.h"

#include <ngtcp2/ngtcp2.h>

#include "dns/PLMDNSMessage.h"
#include "platform/PLMDownloadSession.h"

namespace {

PLMError streamFailure(int64_t code, std::string message) {
  return PLMError(kPLMURLErrorDomain, code, std::move(message));
}

}  // namespace

struct PLMDoQConnection::Stream {
  uint64_t token = 0;
  int64_t id = -1;
  std::shared_ptr<const PLMData> payload;
  size_t sent = 0;
  bool finSent = false;
  PLMDNSMessage::QuicAnswerReader answer;
  bool reported = false;  // its outcome is known: nothing more is read into it
  bool stopReading = false;
  StreamHandler handler;  // cleared once called or taken back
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
  auto stream = std::make_shared<Stream>();
  stream->token = nextToken_++;
  stream->payload = std::move(payload);
  stream->handler = std::move(handler);
  pending_[stream->token] = stream;
  if (closed()) {
    stream->reported = true;
    Outcome outcome;
    outcome.error = streamFailure(PLMURLErrorNetworkConnectionLost, "the connection has ended");
    outcome.connectionLost = true;
    std::weak_ptr<PLMDoQConnection> weak = self();
    queue()->async([weak, stream, outcome] {
      if (stream->handler) {
        auto handler = std::move(stream->handler);
        if (auto self = weak.lock()) self->pending_.erase(stream->token);
        handler(outcome);
      }
    });
    return stream->token;
  }
  waiting_.push_back(stream);
  auto keep = self();
  flush();
  deliver();
  return stream->token;
}

void PLMDoQConnection::cancelStream(uint64_t token) {
  auto it = pending_.find(token);
  if (it == pending_.end()) return;
  auto stream = it->second;
  pending_.erase(it);
  stream->handler = nullptr;
  stream->reported = true;
  for (auto w = waiting_.begin(); w != waiting_.end(); ++w) {
    if (*w == stream) {
      waiting_.erase(w);
      return;
    }
  }
  if (closed() || stream->id < 0 || !streams_.count(stream->id)) return;
  auto keep = self();
  ngtcp2_conn_shutdown_stream(quic(), stream->id, kRequestCancelled);
  flush();
  deliver();
}

void PLMDoQConnection::report(int64_t id, Status status, std::optional<PLMError> error) {
  auto it = streams_.find(id);
  if (it == streams_.end() || it->second->reported) return;
  auto& stream = it->second;
  stream->reported = true;
  Outcome outcome;
  outcome.status = status;
  outcome.answer = stream->answer.bytes();
  outcome.error = std::move(error);
  outcomes_.emplace_back(stream, std::move(outcome));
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
  while (established() && !waiting_.empty()) {
    auto stream = waiting_.front();
    int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;  // the server's limit: wait for more
    waiting_.pop_front();
    if (rv != 0) {
      stream->reported = true;
      Outcome outcome;
      outcome.error = streamFailure(PLMURLErrorUnknown, ngtcp2_strerror(rv));
      outcomes_.emplace_back(stream, std::move(outcome));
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
  for (auto& [token, stream] : pending_) {
    if (stream->reported) continue;
    stream->reported = true;
    Outcome outcome;
    outcome.answer = stream->answer.bytes();
    outcome.error = reason;
    outcome.connectionLost = true;
    outcomes_.emplace_back(stream, std::move(outcome));
  }
  waiting_.clear();
}

void PLMDoQConnection::abandon() {
  for (auto& [token, stream] : pending_) stream->handler = nullptr;
  pending_.clear();
  waiting_.clear();
  outcomes_.clear();
}

void PLMDoQConnection::deliverOutcomes() {
  while (!outcomes_.empty()) {
    auto batch = std::move(outcomes_);
    outcomes_.clear();
    for (auto& [stream, outcome] : batch) {
      if (!stream->handler) continue;  // taken back meanwhile
      auto handler = std::move(stream->handler);
      stream->handler = nullptr;
      pending_.erase(stream->token);
      handler(std::move(outcome));
    }
  }
}
