#include "dns/PLMHTTP3Connection.h"

#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>

#include "platform/PLMDownloadSession.h"

namespace {

PLMError requestFailure(int64_t code, std::string message) {
  return PLMError(kPLMURLErrorDomain, code, std::move(message));
}

nghttp3_nv requestField(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(), NGHTTP3_NV_FLAG_NONE};
}

}  // namespace

struct PLMHTTP3Connection::Stream : PLMQUICRequest<Response> {
  Request request;
  bool bodyGiven = false;
  Response response;  // as it arrives
  bool stop = false;  // to be reset: the rest of its response is of no use
};

// nghttp3's callbacks: the connection is the user data, our stream the stream's (none on
// the server's control and QPACK streams).
struct PLMHTTP3Connection::Callbacks {
  static PLMHTTP3Connection* of(void* user) { return static_cast<PLMHTTP3Connection*>(user); }
  static Stream* ours(void* streamUser) { return static_cast<Stream*>(streamUser); }
  // Reports the request on stream `id`, when it is one of ours and still open.
  static void finish(PLMHTTP3Connection* self, int64_t id, std::optional<PLMError> error) {
    if (auto it = self->streams_.find(id); it != self->streams_.end()) self->report(it->second, std::move(error));
  }

  static int header(nghttp3_conn*, int64_t, int32_t token, nghttp3_rcbuf*, nghttp3_rcbuf* value, uint8_t, void*,
                    void* streamUser) {
    Stream* s = ours(streamUser);
    if (!s || s->reported || token != NGHTTP3_QPACK_TOKEN__STATUS) return 0;
    const nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
    int64_t status = 0;
    for (size_t i = 0; i < v.len; i++) {
      if (v.base[i] < '0' || v.base[i] > '9' || i >= 3) return NGHTTP3_ERR_CALLBACK_FAILURE;
      status = status * 10 + (v.base[i] - '0');
    }
    s->response.statusCode = status;
    return 0;
  }

  static int endHeaders(nghttp3_conn*, int64_t, int, void*, void* streamUser) {
    Stream* s = ours(streamUser);
    if (!s || s->reported) return 0;
    // An informational answer (1xx) comes before the real one.
    if (s->response.statusCode >= 100 && s->response.statusCode < 200) {
      s->response.statusCode = 0;
    } else {
      s->response.responded = true;
    }
    return 0;
  }

  static int data(nghttp3_conn*, int64_t id, const uint8_t* bytes, size_t length, void* user, void* streamUser) {
    auto* self = of(user);
    self->credit(id, length);
    Stream* s = ours(streamUser);
    if (!s || s->reported) return 0;
    if (s->response.body.size() + length > kMaximumBody) {
      s->stop = true;
      finish(self, id,
             requestFailure(PLMURLErrorDataLengthExceedsMaximum,
                            "the response is longer than " + std::to_string(kMaximumBody) + " bytes"));
      return 0;
    }
    s->response.body.insert(s->response.body.end(), bytes, bytes + length);
    return 0;
  }

  static int deferredConsume(nghttp3_conn*, int64_t id, size_t consumed, void* user, void*) {
    of(user)->credit(id, consumed);
    return 0;
  }

  static int endStream(nghttp3_conn*, int64_t id, void* user, void* streamUser) {
    auto* self = of(user);
    Stream* s = ours(streamUser);
    if (!s || s->reported) return 0;
    if (!s->response.responded) {
      finish(self, id, requestFailure(PLMURLErrorBadServerResponse, "the response has no status"));
      return 0;
    }
    finish(self, id, std::nullopt);
    return 0;
  }

  static int streamClose(nghttp3_conn*, int64_t id, uint64_t code, void* user, void* streamUser) {
    auto* self = of(user);
    Stream* s = ours(streamUser);
    if (s && !s->reported)
      finish(self, id,
             requestFailure(PLMURLErrorNetworkConnectionLost, "the stream was closed (" + std::to_string(code) + ")"));
    return 0;
  }

  // The library asks for these to be sent.
  static int resetStream(nghttp3_conn*, int64_t id, uint64_t code, void* user, void*) {
    ngtcp2_conn_shutdown_stream_write(of(user)->quic(), id, code);
    return 0;
  }
  static int stopSending(nghttp3_conn*, int64_t id, uint64_t code, void* user, void*) {
    ngtcp2_conn_shutdown_stream_read(of(user)->quic(), id, code);
    return 0;
  }

  static int shutdown(nghttp3_conn*, int64_t, void* user) {
    of(user)->goingAway_ = true;
    return 0;
  }

  static nghttp3_ssize body(nghttp3_conn*, int64_t, nghttp3_vec* vec, size_t count, uint32_t* flags, void*,
                            void* streamUser) {
    Stream* s = ours(streamUser);
    *flags |= NGHTTP3_DATA_FLAG_EOF;
    if (!s || s->bodyGiven || s->request.body.empty() || count == 0) return 0;
    s->bodyGiven = true;
    vec[0].base = s->request.body.data();
    vec[0].len = s->request.body.size();
    return 1;
  }
};

std::shared_ptr<PLMHTTP3Connection> PLMHTTP3Connection::create(PLMDispatchQueuePtr queue, const std::string& host,
                                                               const std::string& address, uint16_t port,
                                                               PLMError* error) {
  auto connection = std::shared_ptr<PLMHTTP3Connection>(new PLMHTTP3Connection(std::move(queue)));
  if (!connection->setUpHTTP3(error) || !connection->setUp(host, address, port, error)) return nullptr;
  return connection;
}

PLMHTTP3Connection::PLMHTTP3Connection(PLMDispatchQueuePtr queue)
    : PLMQUICConnection(std::move(queue), Options{.protocol = "h3",
                                                  .noErrorCode = NGHTTP3_H3_NO_ERROR,
                                                  .internalErrorCode = NGHTTP3_H3_INTERNAL_ERROR,
                                                  // A response of at most 65,535 bytes and its framing.
                                                  .maxStreamDataBidiLocal = 128 * 1024,
                                                  // The server's control and QPACK streams, and a few
                                                  // more it may open for extensions.
                                                  .maxStreamDataUni = 64 * 1024,
                                                  .maxData = 1024 * 1024,
                                                  .maxStreamsUni = 8}) {}

PLMHTTP3Connection::~PLMHTTP3Connection() {
  if (http3_) nghttp3_conn_del(http3_);
}

bool PLMHTTP3Connection::setUpHTTP3(PLMError* error) {
  nghttp3_callbacks callbacks{};
  callbacks.stream_close = &Callbacks::streamClose;
  callbacks.recv_data = &Callbacks::data;
  callbacks.deferred_consume = &Callbacks::deferredConsume;
  callbacks.recv_header = &Callbacks::header;
  callbacks.end_headers = &Callbacks::endHeaders;
  callbacks.stop_sending = &Callbacks::stopSending;
  callbacks.end_stream = &Callbacks::endStream;
  callbacks.reset_stream = &Callbacks::resetStream;
  callbacks.shutdown = &Callbacks::shutdown;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  settings.qpack_max_dtable_capacity = 0;
  settings.qpack_blocked_streams = 0;
  if (nghttp3_conn_client_new(&http3_, &callbacks, &settings, nullptr, this) != 0) {
    if (error) *error = requestFailure(PLMURLErrorUnknown, "HTTP/3 set-up failed");
    return false;
  }
  return true;
}

std::shared_ptr<PLMHTTP3Connection> PLMHTTP3Connection::self() {
  return std::static_pointer_cast<PLMHTTP3Connection>(shared_from_this());
}

PLMHTTP3Connection::Stream* PLMHTTP3Connection::stream(int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

uint64_t PLMHTTP3Connection::submit(Request request, Handler handler) {
  if (closed()) {
    Response response;
    response.error = requestFailure(PLMURLErrorNetworkConnectionLost, "the connection has ended");
    response.connectionLost = true;
    return requests_.addFailed(std::move(handler), queue(), std::weak_ptr<PLMHTTP3Connection>(self()), response)->token;
  }
  auto s = requests_.add(std::move(handler));
  s->request = std::move(request);
  auto keep = self();
  flush();
  deliver();
  return s->token;
}

void PLMHTTP3Connection::cancel(uint64_t token) {
  auto s = requests_.takeBack(token);
  if (!s || closed() || s->id < 0 || !streams_.count(s->id)) return;
  auto keep = self();
  s->stop = true;
  flush();
  deliver();
}

void PLMHTTP3Connection::report(const std::shared_ptr<Stream>& s, std::optional<PLMError> error) {
  if (s->reported) return;
  Response response = std::move(s->response);
  response.complete = !error;
  response.error = std::move(error);
  requests_.report(s, std::move(response));
}

void PLMHTTP3Connection::credit(int64_t id, size_t length) {
  ngtcp2_conn_extend_max_stream_offset(quic(), id, length);
  ngtcp2_conn_extend_max_offset(quic(), length);
}

int PLMHTTP3Connection::refuseWith(int libraryError) {
  refuse(std::string("HTTP/3: ") + nghttp3_strerror(libraryError), nghttp3_err_infer_quic_app_error_code(libraryError),
         PLMURLErrorNetworkConnectionLost);
  return NGTCP2_ERR_CALLBACK_FAILURE;
}

int PLMHTTP3Connection::handshakeDone() {
  ngtcp2_conn* conn = quic();
  if (ngtcp2_conn_get_streams_uni_left(conn) < 3) {
    refuse("the server allows too few streams for HTTP/3", NGHTTP3_H3_GENERAL_PROTOCOL_ERROR,
           PLMURLErrorSecureConnectionFailed);
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  int64_t control = -1, encoder = -1, decoder = -1;
  if (ngtcp2_conn_open_uni_stream(conn, &control, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(conn, &encoder, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(conn, &decoder, nullptr) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  if (int rv = nghttp3_conn_bind_control_stream(http3_, control); rv != 0) return refuseWith(rv);
  if (int rv = nghttp3_conn_bind_qpack_streams(http3_, encoder, decoder); rv != 0) return refuseWith(rv);
  ready_ = true;
  return 0;
}

int PLMHTTP3Connection::streamData(int64_t id, bool fin, const uint8_t* data, size_t length) {
  const nghttp3_ssize consumed = nghttp3_conn_read_stream(http3_, id, data, length, fin);
  if (consumed < 0) return refuseWith(int(consumed));
  // What the library took itself (framing, headers, control streams) is credit again at
  // once; the body's bytes come back through the data callback.
  credit(id, size_t(consumed));
  return 0;
}

int PLMHTTP3Connection::streamAcked(int64_t id, uint64_t length) {
  if (int rv = nghttp3_conn_add_ack_offset(http3_, id, length); rv != 0) return refuseWith(rv);
  return 0;
}

int PLMHTTP3Connection::streamReset(int64_t id, uint64_t code) {
  if (auto it = streams_.find(id); it != streams_.end() && !it->second->reported)
    report(it->second, requestFailure(PLMURLErrorNetworkConnectionLost,
                                      "the server reset the stream (" + std::to_string(code) + ")"));
  if (int rv = nghttp3_conn_shutdown_stream_read(http3_, id); rv != 0) return refuseWith(rv);
  return 0;
}

int PLMHTTP3Connection::streamStopSending(int64_t id, uint64_t) {
  if (int rv = nghttp3_conn_shutdown_stream_read(http3_, id); rv != 0) return refuseWith(rv);
  return 0;
}

int PLMHTTP3Connection::streamClosed(int64_t id, bool hasCode, uint64_t code) {
  const int rv = nghttp3_conn_close_stream(http3_, id, hasCode ? code : NGHTTP3_H3_NO_ERROR);
  if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return refuseWith(rv);
  // A stream of the server's that ends makes room for another.
  if (!ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_uni(quic(), 1);
  if (auto it = streams_.find(id); it != streams_.end()) {
    report(it->second, requestFailure(PLMURLErrorNetworkConnectionLost, "the stream was closed"));
    streams_.erase(it);
  }
  return 0;
}

int PLMHTTP3Connection::streamCredit(int64_t id) {
  if (int rv = nghttp3_conn_unblock_stream(http3_, id); rv != 0) return refuseWith(rv);
  return 0;
}

void PLMHTTP3Connection::send(const std::shared_ptr<Stream>& s) {
  const Request& r = s->request;
  static const std::string method = ":method", scheme = ":scheme", https = "https", authority = ":authority",
                           path = ":path";
  std::vector<nghttp3_nv> fields = {requestField(method, r.method), requestField(scheme, https),
                                    requestField(authority, r.authority), requestField(path, r.path)};
  for (const auto& [name, value] : r.headers) fields.push_back(requestField(name, value));
  nghttp3_data_reader reader{&Callbacks::body};
  // The fields are copied by the library; the body is read from the stream until its end.
  const int rv = nghttp3_conn_submit_request(http3_, s->id, fields.data(), fields.size(),
                                             r.body.empty() ? nullptr : &reader, s.get());
  if (rv != 0) {
    report(s, requestFailure(PLMURLErrorUnknown, std::string("HTTP/3: ") + nghttp3_strerror(rv)));
    s->stop = true;
  }
}

void PLMHTTP3Connection::prepareWrite() {
  ngtcp2_conn* conn = quic();
  for (auto& [id, s] : streams_) {
    if (!s->stop) continue;
    s->stop = false;
    ngtcp2_conn_shutdown_stream(conn, id, NGHTTP3_H3_REQUEST_CANCELLED);
  }
  while (ready_ && !goingAway_ && !requests_.waiting.empty()) {
    auto s = requests_.waiting.front();
    int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn, &id, nullptr);
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;  // the server's limit: wait for more
    requests_.waiting.pop_front();
    if (rv != 0) {
      report(s, requestFailure(PLMURLErrorUnknown, ngtcp2_strerror(rv)));
      continue;
    }
    s->id = id;
    streams_[id] = s;
    send(s);
    if (s->stop) {
      s->stop = false;
      ngtcp2_conn_shutdown_stream(conn, id, NGHTTP3_H3_REQUEST_CANCELLED);
    }
  }
  // Requests that a going-away server will not take fail here; their owner sends them on.
  if (goingAway_) {
    for (auto& s : requests_.waiting) {
      Response response;
      response.error = requestFailure(PLMURLErrorNetworkConnectionLost, "the server takes no more requests");
      response.connectionLost = true;
      requests_.report(s, std::move(response));
    }
    requests_.waiting.clear();
  }
}

int PLMHTTP3Connection::nextChunk(Chunk& chunk) {
  int64_t id = -1;
  int fin = 0;
  nghttp3_vec vec[16];
  const nghttp3_ssize count = nghttp3_conn_writev_stream(http3_, &id, &fin, vec, 16);
  if (count < 0) return refuseWith(int(count));
  chunk.id = id;
  chunk.fin = fin != 0;
  chunk.count = size_t(count);
  for (size_t i = 0; i < chunk.count; i++) chunk.pieces[i] = {vec[i].base, vec[i].len};
  return 0;
}

int PLMHTTP3Connection::chunkWritten(int64_t id, size_t length) {
  if (int rv = nghttp3_conn_add_write_offset(http3_, id, length); rv != 0) return refuseWith(rv);
  return 0;
}

void PLMHTTP3Connection::chunkBlocked(int64_t id, Blocked why) {
  if (why == Blocked::FlowControl) {
    nghttp3_conn_block_stream(http3_, id);
  } else {
    nghttp3_conn_shutdown_stream_write(http3_, id);
  }
}

void PLMHTTP3Connection::died(const PLMError& reason) {
  requests_.failAll([&](Stream& s) {
    Response response = std::move(s.response);
    response.error = reason;
    response.connectionLost = true;
    return response;
  });
}

void PLMHTTP3Connection::abandon() {
  requests_.abandon();
}

void PLMHTTP3Connection::deliverOutcomes() {
  requests_.deliver();
}
