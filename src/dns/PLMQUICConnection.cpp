#include "dns/PLMQUICConnection.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crypto/PLMCryptoPrimitives.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMSocketMark.h"
#include "platform/PLMValue.h"
#include "socket/PLMSocketAddress.h"

namespace {

ngtcp2_tstamp now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ngtcp2_tstamp(ts.tv_sec) * NGTCP2_SECONDS + ngtcp2_tstamp(ts.tv_nsec);
}

PLMError quicFailure(int64_t code, std::string message) {
  return PLMError(kPLMURLErrorDomain, code, std::move(message));
}

// QUIC needs TLS 1.3 without the middlebox compatibility mode.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
constexpr size_t kPacketSize = 1500;
constexpr size_t kConnectionIDLength = 18;

}  // namespace

struct PLMQUICConnection::Native {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;
  ngtcp2_crypto_conn_ref reference{};
  sockaddr_storage local{}, remote{};
  socklen_t localLength = 0, remoteLength = 0;
  std::string host;
  // Set by a hook that refuses: why, and the application error code the peer is told.
  std::string failureReason;
  uint64_t failureCode = 0;
  int64_t failureURLCode = PLMURLErrorNetworkConnectionLost;

  ~Native() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }

  ngtcp2_path path() {
    ngtcp2_path p{};
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local);
    p.local.addrlen = localLength;
    p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote);
    p.remote.addrlen = remoteLength;
    return p;
  }

  static PLMQUICConnection* of(void* user) { return static_cast<PLMQUICConnection*>(user); }
  static int result(int hook) { return hook == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE; }

  static ngtcp2_conn* connection(ngtcp2_crypto_conn_ref* reference) {
    return static_cast<Native*>(reference->user_data)->conn;
  }

  static void random(uint8_t* out, size_t length, const ngtcp2_rand_ctx*) {
    if (!plm::crypto::randomBytes(out, length)) {
      for (size_t i = 0; i < length; i++) out[i] = uint8_t(std::rand());
    }
  }

  static int newConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void*) {
    if (!plm::crypto::randomBytes(cid->data, length)) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = length;
    if (!plm::crypto::randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN)) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }

  static int handshakeCompleted(ngtcp2_conn*, void* user) {
    auto* self = of(user);
    const std::string& wanted = self->options_.protocol;
    gnutls_datum_t protocol{};
    // A server that does not speak the protocol may still finish the handshake.
    if (gnutls_alpn_get_selected_protocol(self->native_->session, &protocol) != 0 || protocol.size != wanted.size() ||
        std::memcmp(protocol.data, wanted.data(), wanted.size()) != 0) {
      self->refuse("the server did not agree to the " + wanted + " protocol", self->options_.internalErrorCode,
                   PLMURLErrorSecureConnectionFailed);
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    self->established_ = true;
    return result(self->handshakeDone());
  }

  static int receiveStreamData(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t length,
                               void* user, void*) {
    return result(of(user)->streamData(id, flags & NGTCP2_STREAM_DATA_FLAG_FIN, data, length));
  }

  static int ackedStreamData(ngtcp2_conn*, int64_t id, uint64_t, uint64_t length, void* user, void*) {
    return result(of(user)->streamAcked(id, length));
  }

  static int statelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user) {
    of(user)->native_->failureReason = "the server reset the connection (it no longer knows it)";
    return 0;
  }

  static int streamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* user, void*) {
    return result(of(user)->streamReset(id, code));
  }

  static int stopSending(ngtcp2_conn*, int64_t id, uint64_t code, void* user, void*) {
    return result(of(user)->streamStopSending(id, code));
  }

  static int streamClose(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t code, void* user, void*) {
    return result(of(user)->streamClosed(id, flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET, code));
  }

  static int streamCredit(ngtcp2_conn*, int64_t id, uint64_t, void* user, void*) {
    return result(of(user)->streamCredit(id));
  }
};

PLMQUICConnection::PLMQUICConnection(PLMDispatchQueuePtr queue, Options options)
    : queue_(std::move(queue)), options_(std::move(options)), native_(std::make_unique<Native>()) {}

PLMQUICConnection::~PLMQUICConnection() {
  // No hook of the derived class may run now: only our own part of close().
  shutDown();
  native_.reset();
  if (fd_ >= 0) ::close(fd_);
}

ngtcp2_conn* PLMQUICConnection::quic() const {
  return native_->conn;
}

bool PLMQUICConnection::setUp(const std::string& host, const std::string& address, uint16_t port, PLMError* error) {
  native_->failureCode = options_.internalErrorCode;
  std::optional<PLMError> failed = connectSocket(host, address, port);
  if (!failed) failed = setUpTLS(host);
  if (!failed) failed = setUpQUIC();
  if (failed) {
    if (error) *error = std::move(*failed);
    return false;
  }
  std::weak_ptr<PLMQUICConnection> weak = weak_from_this();
  source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd_, queue_, [weak] {
    if (auto self = weak.lock()) self->onReadable();
  });
  timer_ = PLMDispatchTimer::create(queue_, [weak] {
    if (auto self = weak.lock()) self->onTimer();
  });
  source_->resume();
  timer_->resume();
  flush();  // the first Initial packet
  if (closed_) {
    if (error) *error = quicFailure(PLMURLErrorCannotConnectToHost, "the QUIC handshake could not start");
    return false;
  }
  return true;
}

std::optional<PLMError> PLMQUICConnection::connectSocket(const std::string& host, const std::string& address,
                                                         uint16_t port) {
  std::optional<PLMData> record;
  if (PLMIPHelper::isIPv4Address(address)) {
    record = plm::socket::ipv4Record(address, port);
  } else if (PLMIPHelper::isIPv6Address(address)) {
    record = plm::socket::ipv6Record(address, port);
  }
  if (!record || record->size() > sizeof(sockaddr_storage))
    return quicFailure(PLMURLErrorCannotFindHost, "no address for " + host);
  std::memcpy(&native_->remote, record->data(), record->size());
  native_->remoteLength = socklen_t(record->size());

  fd_ = ::socket(native_->remote.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return quicFailure(PLMURLErrorCannotConnectToHost, std::string("socket: ") + std::strerror(errno));
  PLMError markError;
  if (!PLMSocketMark::apply(fd_, &markError)) return quicFailure(PLMURLErrorCannotConnectToHost, markError.message);
  // A connected socket hears only this server, and learns of a closed port.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&native_->remote), native_->remoteLength) != 0)
    return quicFailure(PLMURLErrorCannotConnectToHost, std::string("connect: ") + std::strerror(errno));
  native_->localLength = sizeof native_->local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&native_->local), &native_->localLength) != 0)
    return quicFailure(PLMURLErrorCannotConnectToHost, std::string("getsockname: ") + std::strerror(errno));
  return std::nullopt;
}

// TLS: the system store (or SSL_CERT_FILE), the host name, the one application protocol.
std::optional<PLMError> PLMQUICConnection::setUpTLS(const std::string& host) {
  if (gnutls_certificate_allocate_credentials(&native_->credentials) != GNUTLS_E_SUCCESS)
    return quicFailure(PLMURLErrorSecureConnectionFailed, "no TLS credentials");
  const char* file = std::getenv("SSL_CERT_FILE");
  const int loaded = file && *file
                         ? gnutls_certificate_set_x509_trust_file(native_->credentials, file, GNUTLS_X509_FMT_PEM)
                         : gnutls_certificate_set_x509_system_trust(native_->credentials);
  if (loaded <= 0) return quicFailure(PLMURLErrorSecureConnectionFailed, "no trusted certificates");
  if (gnutls_init(&native_->session, GNUTLS_CLIENT) != GNUTLS_E_SUCCESS ||
      ngtcp2_crypto_gnutls_configure_client_session(native_->session) != 0 ||
      gnutls_priority_set_direct(native_->session, kPriority, nullptr) != GNUTLS_E_SUCCESS ||
      gnutls_credentials_set(native_->session, GNUTLS_CRD_CERTIFICATE, native_->credentials) != GNUTLS_E_SUCCESS)
    return quicFailure(PLMURLErrorSecureConnectionFailed, "TLS session set-up failed");
  gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(options_.protocol.data()),
                          unsigned(options_.protocol.size())};
  gnutls_alpn_set_protocols(native_->session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
  // No server name for an address literal (RFC 6066); the check then matches the address.
  if (!PLMIPHelper::isIPv4Address(host) && !PLMIPHelper::isIPv6Address(host))
    gnutls_server_name_set(native_->session, GNUTLS_NAME_DNS, host.data(), host.size());
  native_->host = host;
  gnutls_session_set_verify_cert(native_->session, native_->host.c_str(), 0);
  native_->reference.get_conn = &Native::connection;
  native_->reference.user_data = native_.get();
  gnutls_session_set_ptr(native_->session, &native_->reference);
  return std::nullopt;
}

std::optional<PLMError> PLMQUICConnection::setUpQUIC() {
  ngtcp2_callbacks callbacks{};
  callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.rand = &Native::random;
  callbacks.get_new_connection_id = &Native::newConnectionID;
  callbacks.handshake_completed = &Native::handshakeCompleted;
  callbacks.recv_stream_data = &Native::receiveStreamData;
  callbacks.acked_stream_data_offset = &Native::ackedStreamData;
  callbacks.stream_reset = &Native::streamReset;
  callbacks.stream_stop_sending = &Native::stopSending;
  callbacks.stream_close = &Native::streamClose;
  callbacks.extend_max_stream_data = &Native::streamCredit;
  callbacks.recv_stateless_reset = &Native::statelessReset;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now();
  settings.handshake_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(kHandshakeTimeout).count();
  settings.no_pmtud = 1;  // packets stay within kPacketSize

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = options_.maxStreamDataBidiLocal;
  params.initial_max_stream_data_uni = options_.maxStreamDataUni;
  params.initial_max_data = options_.maxData;
  params.initial_max_streams_bidi = 0;  // servers open no request streams
  params.initial_max_streams_uni = options_.maxStreamsUni;
  params.max_idle_timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleTimeout).count();

  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = kConnectionIDLength;
  scid.datalen = kConnectionIDLength;
  if (!plm::crypto::randomBytes(dcid.data, dcid.datalen) || !plm::crypto::randomBytes(scid.data, scid.datalen))
    return quicFailure(PLMURLErrorUnknown, "no random source");
  const ngtcp2_path path = native_->path();
  if (ngtcp2_conn_client_new(&native_->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                             nullptr, this) != 0)
    return quicFailure(PLMURLErrorUnknown, "QUIC connection set-up failed");
  ngtcp2_conn_set_tls_native_handle(native_->conn, native_->session);
  return std::nullopt;
}

void PLMQUICConnection::refuse(std::string reason, uint64_t applicationErrorCode, int64_t URLErrorCode) {
  if (native_->failureReason.empty()) {
    native_->failureReason = std::move(reason);
    native_->failureCode = applicationErrorCode;
    native_->failureURLCode = URLErrorCode;
  }
}

void PLMQUICConnection::close() {
  if (closed_) return;
  shutDown();
  abandon();
  closedHandler_ = nullptr;
}

void PLMQUICConnection::shutDown() {
  if (closed_) return;
  closed_ = true;
  sendClose();
  stopWatching();
}

void PLMQUICConnection::sendClose() {
  if (!native_->conn || fd_ < 0 || ngtcp2_conn_is_in_closing_period(native_->conn) ||
      ngtcp2_conn_is_in_draining_period(native_->conn))
    return;
  ngtcp2_connection_close_error reason;
  ngtcp2_connection_close_error_default(&reason);
  ngtcp2_connection_close_error_set_application_error(&reason, options_.noErrorCode, nullptr, 0);
  uint8_t packet[kPacketSize];
  const ngtcp2_ssize n =
      ngtcp2_conn_write_connection_close(native_->conn, nullptr, nullptr, packet, sizeof packet, &reason, now());
  if (n > 0) send(packet, size_t(n));
}

void PLMQUICConnection::stopWatching() {
  if (timer_) timer_->cancel();
  if (source_) {
    source_->cancel([fd = fd_] { ::close(fd); });
    fd_ = -1;
  }
}

void PLMQUICConnection::onReadable() {
  if (closed_) return;
  auto self = shared_from_this();
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // A refused port (ICMP) or another socket error: no server here.
      return die(quicFailure(PLMURLErrorCannotConnectToHost, std::string("receive: ") + std::strerror(errno)));
    }
    awaitingSince_.reset();
    const ngtcp2_path path = native_->path();
    const int rv = ngtcp2_conn_read_pkt(native_->conn, &path, nullptr, buffer, size_t(n), now());
    if (rv != 0) return fail(rv);
  }
  flush();
  deliver();
}

void PLMQUICConnection::onTimer() {
  if (closed_) return;
  auto self = shared_from_this();
  if (auto deadline = silenceDeadline(); deadline && std::chrono::steady_clock::now() >= *deadline) {
    // Told in case the server is only slow; one that lost the connection drops it.
    sendClose();
    return die(quicFailure(PLMURLErrorNetworkConnectionLost, "the server has been silent since the last request"));
  }
  const int rv = ngtcp2_conn_handle_expiry(native_->conn, now());
  if (rv != 0) return fail(rv);
  flush();
  deliver();
}

void PLMQUICConnection::flush() {
  if (closed_) return;
  prepareWrite();
  ngtcp2_conn* conn = native_->conn;
  uint8_t packet[kPacketSize];
  const ngtcp2_tstamp ts = now();
  for (int round = 0; round < 256; round++) {
    Chunk chunk;
    if (nextChunk(chunk) != 0) return fail(NGTCP2_ERR_CALLBACK_FAILURE);
    ngtcp2_vec data[16];
    for (size_t i = 0; i < chunk.count; i++) data[i] = {chunk.pieces[i].base, chunk.pieces[i].length};
    // More: the library may fill the packet with the next stream's data too.
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (chunk.fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize written = -1;
    const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, nullptr, nullptr, packet, sizeof packet, &written, flags,
                                                     chunk.id, chunk.count ? data : nullptr, chunk.count, ts);
    if (n == NGTCP2_ERR_WRITE_MORE) {
      noteWritten(chunk.id, written, chunk.fin);
      if (chunkWritten(chunk.id, size_t(written)) != 0) return fail(NGTCP2_ERR_CALLBACK_FAILURE);
      continue;
    }
    if (n < 0) {
      if (chunk.id >= 0 && n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        chunkBlocked(chunk.id, Blocked::FlowControl);
        continue;
      }
      if (chunk.id >= 0 && n == NGTCP2_ERR_STREAM_SHUT_WR) {
        chunkBlocked(chunk.id, Blocked::ShutWrite);
        continue;
      }
      if (chunk.id >= 0 && n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        chunkBlocked(chunk.id, Blocked::NotFound);
        continue;
      }
      return fail(int(n));
    }
    noteWritten(chunk.id, written, chunk.fin);
    if (chunk.id >= 0 && written >= 0 && chunkWritten(chunk.id, size_t(written)) != 0)
      return fail(NGTCP2_ERR_CALLBACK_FAILURE);
    if (n == 0) break;  // nothing more to send, or the congestion window is full
    send(packet, size_t(n));
  }
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
  scheduleTimer();
}

void PLMQUICConnection::deliver() {
  auto self = shared_from_this();
  deliverOutcomes();
}

// Request streams are the bidirectional ones we open: DNS queries and HTTP/3 requests;
// our HTTP/3 control and QPACK streams are unidirectional.
void PLMQUICConnection::noteWritten(int64_t id, int64_t written, bool fin) {
  if (id < 0 || written < 0 || (written == 0 && !fin) || !established_ || !ngtcp2_is_bidi_stream(id)) return;
  if (!awaitingSince_) awaitingSince_ = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> PLMQUICConnection::silenceDeadline() const {
  if (!awaitingSince_) return std::nullopt;
  // A slow path gets three probe time-outs: a lost request is sent again within one.
  const auto probes = std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(native_->conn));
  return *awaitingSince_ + std::max<std::chrono::nanoseconds>(kSilenceLimit, probes);
}

void PLMQUICConnection::scheduleTimer() {
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(native_->conn);
  const ngtcp2_tstamp at = now();
  std::optional<std::chrono::nanoseconds> delay;
  if (expiry != UINT64_MAX) delay = std::chrono::nanoseconds(expiry > at ? expiry - at : 0);
  if (auto deadline = silenceDeadline()) {
    const auto left =
        std::max(std::chrono::nanoseconds::zero(),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now()));
    delay = delay ? std::min(*delay, left) : left;
  }
  if (!delay) return;
  timer_->schedule(std::chrono::duration_cast<PLMDuration>(*delay), PLMDuration::zero());
}

void PLMQUICConnection::send(const uint8_t* bytes, size_t length) {
  // A datagram the kernel cannot take now counts as lost; QUIC sends it again.
  while (::send(fd_, bytes, length, 0) < 0 && errno == EINTR) {
  }
}

void PLMQUICConnection::fail(int libraryError) {
  ngtcp2_conn* conn = native_->conn;
  switch (libraryError) {
    case NGTCP2_ERR_DRAINING:
    case NGTCP2_ERR_CLOSING: {
      if (!native_->failureReason.empty())
        return die(quicFailure(PLMURLErrorNetworkConnectionLost, native_->failureReason));
      ngtcp2_connection_close_error reason;
      ngtcp2_conn_get_connection_close_error(conn, &reason);
      return die(quicFailure(PLMURLErrorNetworkConnectionLost,
                             "the server closed the connection (" + std::to_string(reason.error_code) + ")"));
    }
    case NGTCP2_ERR_IDLE_CLOSE:
      return die(quicFailure(PLMURLErrorNetworkConnectionLost, "the connection was idle too long"));
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      return die(quicFailure(PLMURLErrorTimedOut, "the QUIC handshake timed out"));
    case NGTCP2_ERR_DROP_CONN:
      return die(quicFailure(PLMURLErrorNetworkConnectionLost, "the connection was dropped"));
    default:
      break;
  }
  ngtcp2_connection_close_error reason;
  ngtcp2_connection_close_error_default(&reason);
  std::string message = native_->failureReason;
  int64_t code = PLMURLErrorNetworkConnectionLost;
  if (libraryError == NGTCP2_ERR_CRYPTO) {
    const uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&reason, alert, nullptr, 0);
    code = PLMURLErrorSecureConnectionFailed;
    if (gnutls_session_get_verify_cert_status(native_->session) != 0) {
      code = PLMURLErrorServerCertificateUntrusted;
      message = "the server's certificate is not trusted for " + native_->host;
    } else if (message.empty()) {
      message = "the TLS handshake failed (alert " + std::to_string(alert) + ")";
    }
  } else if (!native_->failureReason.empty()) {
    ngtcp2_connection_close_error_set_application_error(&reason, native_->failureCode, nullptr, 0);
    code = native_->failureURLCode;
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&reason, libraryError, nullptr, 0);
    message = ngtcp2_strerror(libraryError);
  }
  uint8_t packet[kPacketSize];
  const ngtcp2_ssize n =
      ngtcp2_conn_write_connection_close(conn, nullptr, nullptr, packet, sizeof packet, &reason, now());
  if (n > 0) send(packet, size_t(n));
  die(quicFailure(code, message));
}

void PLMQUICConnection::die(const PLMError& reason) {
  if (closed_) return;
  auto self = shared_from_this();
  closed_ = true;
  died(reason);
  stopWatching();
  if (auto closed = std::move(closedHandler_)) closed(reason);
  deliver();
}
