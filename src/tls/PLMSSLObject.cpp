// The TLS object over memory buffers and its C interface.
#include "tls/PLMSSLObject.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMMEMHelper.h"
#include "platform/PLMLog.h"
#include "tls/PLMSSLContexts.h"
#include "tls/PLMSSLObjectOwnClient.h"
#include "tls/PLMTLS13Certificates.h"
#include "tls/PLMTLSClient.h"

namespace {

const PLMData& kServerALPN = *new PLMData{2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
const PLMData& kHTTPSClientALPN = *new PLMData{8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

std::string colonHex(const unsigned char* digest, size_t length) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < length; i++) {
    if (i) out += ':';
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Hands the write buffer's bytes to the write callback straight from the buffer; what
// it does not take stays. Answers 0 (all sent), -9803 (some kept for later) or -9806.
int32_t flushWriteBuffer(PLMSSLWriteFunc writeFunc, void* connection, BIO* wbio) {
  char* data = nullptr;
  long pending = BIO_get_mem_data(wbio, &data);
  if (pending <= 0) return PLMSSLSuccess;
  size_t length = static_cast<size_t>(pending);
  int32_t status =
      writeFunc ? writeFunc(connection, reinterpret_cast<const uint8_t*>(data), &length) : PLMSSLClosedAbort;
  if (status != PLMSSLSuccess && status != PLMSSLWouldBlock) return PLMSSLClosedAbort;
  // Drop what was taken (a memory buffer has no skip; a small scratch avoids allocating).
  thread_local uint8_t scratch[16384];
  size_t left = std::min(length, static_cast<size_t>(pending));
  while (left > 0) {
    int n = BIO_read(wbio, scratch, static_cast<int>(std::min(left, sizeof scratch)));
    if (n <= 0) return PLMSSLClosedAbort;
    left -= static_cast<size_t>(n);
  }
  return length < static_cast<size_t>(pending) ? PLMSSLWouldBlock : PLMSSLSuccess;
}

// Asks the read callback for up to `room` bytes and appends them to the read buffer.
// Answers 0 with the count, -9803 with none, or -9806.
int32_t refill(PLMSSLReadFunc readFunc, void* connection, BIO* rbio, size_t room, size_t* got) {
  *got = 0;
  if (room == 0) return PLMSSLClosedAbort;
  uint8_t buffer[PLMSSLObject::kReadChunk];
  size_t length = std::min(room, sizeof buffer);
  int32_t status = readFunc ? readFunc(connection, buffer, &length) : PLMSSLClosedAbort;
  if (status != PLMSSLSuccess && status != PLMSSLWouldBlock) return PLMSSLClosedAbort;
  if (length == 0) return PLMSSLWouldBlock;
  if (BIO_write(rbio, buffer, static_cast<int>(length)) != static_cast<int>(length)) return PLMSSLClosedAbort;
  *got = length;
  return PLMSSLSuccess;
}

}  // namespace

struct PLMSSLObject::Friend {
  static std::unique_ptr<PLMSSLObject> make() { return std::unique_ptr<PLMSSLObject>(new PLMSSLObject()); }

  static bool attachBuffers(PLMSSLObject* o) {
    o->rbio_ = BIO_new(BIO_s_mem());
    o->wbio_ = BIO_new(BIO_s_mem());
    if (!o->rbio_ || !o->wbio_) {
      BIO_free(o->rbio_);
      BIO_free(o->wbio_);
      o->rbio_ = o->wbio_ = nullptr;
      return false;
    }
    // An empty memory buffer reads as "retry", not as end of stream.
    BIO_set_mem_eof_return(o->rbio_, -1);
    BIO_set_mem_eof_return(o->wbio_, -1);
    SSL_set_bio(o->ssl_, o->rbio_, o->wbio_);
    return true;
  }

  // Our own client, as a proxy client without tickets or reuse.
  static std::unique_ptr<PLMSSLObject> ownClientForHost(const std::string& host, bool skipValidation,
                                                        const PLMData& alpn) {
    PLMSSLObjectInit();
    PLMTLSOptions options;
    options.serverName = host;
    options.skipVerification = skipValidation;
    options.alpn = alpn;
    options.noSessionTicket = true;
    options.noSessionReuse = true;
    return OwnClient::initClient(options, {}, 0);
  }

  static std::unique_ptr<PLMSSLObject> fail(std::unique_ptr<PLMSSLObject> o) {
    ERR_print_errors_fp(stderr);
    return nullptr;
  }
};

PLMSSLObject::~PLMSSLObject() {
  PLMSSLClose(this);
}

std::unique_ptr<PLMSSLObject> PLMSSLObject::initClientWithOptions(const PLMTLSOptions& options,
                                                                  const std::string& targetAddress,
                                                                  uint16_t targetPort) {
  PLMSSLObjectInit();
  if (options.isReality()) return OwnClient::initReality(options);
  return OwnClient::initClient(options, targetAddress, targetPort);
}

std::unique_ptr<PLMSSLObject> PLMSSLObject::initMitMClientWithHost(const std::string& host, bool skipValidation) {
  // An inspected connection's server sees the browser's hello, like every other road's.
  return Friend::ownClientForHost(host, skipValidation, {});
}

std::unique_ptr<PLMSSLObject> PLMSSLObject::initHTTPSClientWithHost(const std::string& host, bool skipValidation) {
  return Friend::ownClientForHost(host, skipValidation, kHTTPSClientALPN);
}

std::unique_ptr<PLMSSLObject> PLMSSLObject::initServerWithCertificate(X509* certificate, EVP_PKEY* privateKey,
                                                                      bool enableHTTP2) {
  PLMSSLObjectInit();
  auto o = Friend::make();
  o->serverSide_ = true;
  o->skipValidation_ = true;
  if (enableHTTP2) o->serverALPNData_ = kServerALPN;
  SSL_CTX* ctx = plm::tls::serverContext();
  if (!ctx || !certificate || !privateKey) return nullptr;
  o->ssl_ = SSL_new(ctx);
  if (!o->ssl_) return Friend::fail(std::move(o));
  plm::tls::attachObject(o->ssl_, o.get());
  if (!Friend::attachBuffers(o.get())) return Friend::fail(std::move(o));
  if (SSL_use_certificate(o->ssl_, certificate) != 1 || SSL_use_PrivateKey(o->ssl_, privateKey) != 1) {
    return Friend::fail(std::move(o));
  }
  SSL_set_accept_state(o->ssl_);
  return o;
}

std::string PLMSSLObject::convertTLSVersionToString(int32_t version) {
  switch (version) {
    case 0x0301:
      return "TLS 1.0";
    case 0x0302:
      return "TLS 1.1";
    case 0x0303:
      return "TLS 1.2";
    case 0x0304:
      return "TLS 1.3";
    default:
      return "TLS";
  }
}

// ---- C interface

int32_t PLMSSLSetIOFuncs(PLMSSLObject* o, PLMSSLReadFunc readFunc, PLMSSLWriteFunc writeFunc) {
  if (!o) return PLMSSLClosedAbort;
  o->readFunc_ = readFunc;
  o->writeFunc_ = writeFunc;
  return PLMSSLSuccess;
}

int32_t PLMSSLSetConnection(PLMSSLObject* o, void* connection) {
  if (!o) return PLMSSLClosedAbort;
  o->connection_ = connection;
  return PLMSSLSuccess;
}

int32_t PLMSSLHandshake(PLMSSLObject* o) {
  if (o && o->client_) return PLMSSLObject::OwnClient::handshake(o);
  if (!o || !o->ssl_) return PLMSSLClosedAbort;
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(o->ssl_);
    if (r == 1) break;
    int error = SSL_get_error(o->ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (BIO_ctrl_pending(o->wbio_) > 0) {
        // A flight to send: hand it on, and read next time.
        int32_t status = flushWriteBuffer(o->writeFunc_, o->connection_, o->wbio_);
        return status == PLMSSLClosedAbort ? PLMSSLClosedAbort : PLMSSLWouldBlock;
      }
      size_t got = 0;
      int32_t status = refill(o->readFunc_, o->connection_, o->rbio_, PLMSSLObject::kReadChunk, &got);
      if (status != PLMSSLSuccess) return status;
      continue;
    }
    if (error == SSL_ERROR_SSL) {
      unsigned long detail = ERR_peek_error();
      PLMLogDebug("[PLMSSLObject] Handshake failed: {}", ERR_error_string(detail, nullptr));
      return PLMSSLProtocolError;
    }
    return PLMSSLClosedAbort;
  }
  // Only servers run on OpenSSL: their last flight goes out now.
  flushWriteBuffer(o->writeFunc_, o->connection_, o->wbio_);
  PLMSSLUpdateNegotiatedInfo(o);
  const unsigned char* alpn = nullptr;
  unsigned int alpnLength = 0;
  SSL_get0_alpn_selected(o->ssl_, &alpn, &alpnLength);
  o->negotiatedALPN_.assign(reinterpret_cast<const char*>(alpn), alpnLength);
  if (o->negotiatedALPN_ == "h2") o->negotiatedHTTP2_ = true;
  return PLMSSLSuccess;
}

int32_t PLMSSLGetSessionState(PLMSSLObject* o, int32_t* state) {
  int32_t value = PLMSSLStateAborted;
  if (o && o->client_) {
    using State = plm::tls::Client::State;
    State state = o->client_->state();
    value = state == State::Connected ? PLMSSLStateConnected
            : state == State::Closed  ? PLMSSLStateClosed
                                      : PLMSSLStateHandshaking;
  } else if (o && o->ssl_) {
    // Closed once the peer's close_notify came or a fatal alert ended it; our own
    // close_notify alone leaves the reading side open.
    const int shutdown = SSL_get_shutdown(o->ssl_);
    if ((shutdown & SSL_RECEIVED_SHUTDOWN) || (shutdown != 0 && !o->closeNotifySent_)) {
      value = PLMSSLStateClosed;
    } else {
      value = SSL_is_init_finished(o->ssl_) ? PLMSSLStateConnected : PLMSSLStateHandshaking;
    }
  }
  if (state) *state = value;
  return PLMSSLSuccess;
}

int32_t PLMSSLGetBufferedReadSize(PLMSSLObject* o, size_t* size) {
  size_t value = 0;
  if (o && o->client_) value = o->client_->pendingPlaintext() + o->client_->bufferedInput();
  if (o && o->ssl_) value = static_cast<size_t>(SSL_pending(o->ssl_)) + BIO_ctrl_pending(o->rbio_);
  if (size) *size = value;
  return PLMSSLSuccess;
}

namespace {

int32_t mapReadError(SSL* ssl, int r) {
  int error = SSL_get_error(ssl, r);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return PLMSSLWouldBlock;
  if (error == SSL_ERROR_ZERO_RETURN) return PLMSSLClosedGraceful;
  return PLMSSLClosedAbort;
}

}  // namespace

int32_t PLMSSLReadEx(PLMSSLObject* o, uint8_t* buffer, size_t capacity, size_t* processed, bool passthrough) {
  *processed = 0;
  if (o && o->client_) return PLMSSLObject::OwnClient::read(o, buffer, capacity, processed, passthrough);
  if (!o || !o->ssl_) return PLMSSLClosedAbort;
  if (!SSL_is_init_finished(o->ssl_)) return PLMSSLWouldBlock;
  bool needRefill = false;
  if (!passthrough) {
    size_t n = 0;
    ERR_clear_error();
    int r = SSL_read_ex(o->ssl_, buffer, capacity, &n);
    if (r == 1 && n > 0) {
      *processed = n;
      return PLMSSLSuccess;
    }
    int32_t mapped = mapReadError(o->ssl_, r);
    if (mapped != PLMSSLWouldBlock) return mapped;
    needRefill = true;
  } else {
    if (SSL_pending(o->ssl_) > 0) {
      size_t n = 0;
      if (SSL_read_ex(o->ssl_, buffer, capacity, &n) != 1 || n == 0) return PLMSSLClosedAbort;
      *processed = n;
      return PLMSSLSuccess;
    }
    if (BIO_ctrl_pending(o->rbio_) > 0) {
      int n = BIO_read(o->rbio_, buffer, static_cast<int>(std::min<size_t>(capacity, INT32_MAX)));
      if (n <= 0) return PLMSSLClosedAbort;
      *processed = static_cast<size_t>(n);
      return PLMSSLSuccess;
    }
    needRefill = true;
  }
  if (!needRefill) return PLMSSLWouldBlock;
  size_t buffered = BIO_ctrl_pending(o->rbio_);
  if (buffered >= PLMSSLObject::kReadChunk) return PLMSSLClosedAbort;
  size_t got = 0;
  int32_t status = refill(o->readFunc_, o->connection_, o->rbio_, PLMSSLObject::kReadChunk - buffered, &got);
  if (status != PLMSSLSuccess) return status;
  if (passthrough) {
    int n = BIO_read(o->rbio_, buffer, static_cast<int>(std::min<size_t>(capacity, INT32_MAX)));
    if (n <= 0) return PLMSSLClosedAbort;
    *processed = static_cast<size_t>(n);
    return PLMSSLSuccess;
  }
  size_t n = 0;
  ERR_clear_error();
  int r = SSL_read_ex(o->ssl_, buffer, capacity, &n);
  if (r == 1 && n > 0) {
    *processed = n;
    return PLMSSLSuccess;
  }
  return mapReadError(o->ssl_, r);
}

int32_t PLMSSLRead(PLMSSLObject* o, uint8_t* buffer, size_t capacity, size_t* processed) {
  return PLMSSLReadEx(o, buffer, capacity, processed, false);
}

int32_t PLMSSLWriteEx(PLMSSLObject* o, const uint8_t* bytes, size_t length, size_t* processed, bool passthrough) {
  *processed = 0;
  if (o && o->client_) return PLMSSLObject::OwnClient::write(o, bytes, length, processed, passthrough);
  if (!o || !o->ssl_) return PLMSSLClosedAbort;
  if (!SSL_is_init_finished(o->ssl_)) return PLMSSLWouldBlock;
  if (length != 0) {
    if (passthrough) {
      // Already TLS records: they go out as they are.
      if (BIO_write(o->wbio_, bytes, static_cast<int>(length)) != static_cast<int>(length)) return PLMSSLClosedAbort;
    } else {
      size_t written = 0;
      ERR_clear_error();
      if (SSL_write_ex(o->ssl_, bytes, length, &written) != 1 || written != length) return PLMSSLClosedAbort;
    }
  }
  *processed = length;
  if (BIO_ctrl_pending(o->wbio_) == 0) return PLMSSLSuccess;
  return flushWriteBuffer(o->writeFunc_, o->connection_, o->wbio_);
}

int32_t PLMSSLWrite(PLMSSLObject* o, const uint8_t* bytes, size_t length, size_t* processed) {
  return PLMSSLWriteEx(o, bytes, length, processed, false);
}

X509* PLMSSLGetCertificate(PLMSSLObject* o) {
  if (o && o->client_) {
    STACK_OF(X509)* chain = o->client_->peerChain();
    return chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  }
  if (!o || !o->ssl_) return nullptr;
  return SSL_get_certificate(o->ssl_);
}

int32_t PLMSSLClose(PLMSSLObject* o) {
  if (o && o->client_) {
    o->client_.reset();
    o->connection_ = nullptr;
    o->readFunc_ = nullptr;
    o->writeFunc_ = nullptr;
    return PLMSSLSuccess;
  }
  if (!o || !o->ssl_) return PLMSSLSuccess;
  // No close notification is ever written.
  SSL_set_shutdown(o->ssl_, SSL_SENT_SHUTDOWN);
  SSL_free(o->ssl_);  // frees both memory buffers
  o->ssl_ = nullptr;
  o->rbio_ = o->wbio_ = nullptr;
  o->connection_ = nullptr;
  o->readFunc_ = nullptr;
  o->writeFunc_ = nullptr;
  return PLMSSLSuccess;
}

int32_t PLMSSLCloseNotify(PLMSSLObject* o) {
  if (o && o->client_) return PLMSSLObject::OwnClient::closeNotify(o);
  if (!o || !o->ssl_ || !SSL_is_init_finished(o->ssl_)) return PLMSSLClosedAbort;
  if (!(SSL_get_shutdown(o->ssl_) & SSL_SENT_SHUTDOWN)) {
    // The contexts shut down quietly (an object ended without this call sends nothing);
    // this call is the one that asks for the alert.
    SSL_set_quiet_shutdown(o->ssl_, 0);
    ERR_clear_error();
    // 0: sent, the peer's not seen yet; 1: both done. Either way the alert is written.
    if (SSL_shutdown(o->ssl_) < 0) return PLMSSLClosedAbort;
    o->closeNotifySent_ = true;
  }
  return flushWriteBuffer(o->writeFunc_, o->connection_, o->wbio_);
}

int32_t PLMSSLUpdateNegotiatedInfo(PLMSSLObject* o) {
  if (o && o->client_) {
    o->negotiatedTLSVersion_ = o->client_->negotiatedVersion();
    o->negotiatedCipher_ = o->client_->cipherName();
    return PLMSSLSuccess;
  }
  if (!o || !o->ssl_) return PLMSSLClosedAbort;
  o->negotiatedTLSVersion_ = SSL_version(o->ssl_);
  const char* name = SSL_get_cipher_name(o->ssl_);
  o->negotiatedCipher_ = name ? name : "";
  return PLMSSLSuccess;
}

int32_t PLMSSLRemoveReusedSession(const std::string& connectionInfo) {
  if (connectionInfo.empty()) return PLMSSLSuccess;
  PLMSSLObject::OwnClient::removeSessions(connectionInfo);
  return PLMSSLSuccess;
}

int32_t PLMSSLEvaluateCert(PLMSSLObject* o) {
  if (!o || (!o->ssl_ && !o->client_)) return PLMSSLClosedAbort;
  if (o->protocolMode_ == 1) return PLMSSLObject::OwnClient::evaluateReality(o);
  if (o->serverSide_ || !o->client_) return PLMSSLSuccess;
  if (o->client_->resumed()) {
    // A resumed session was checked when it was first made.
    if (o->sessionReuseEnabled_) o->sessionReused_ = true;
    return PLMSSLSuccess;
  }
  if (o->skipValidation_) return PLMSSLSuccess;
  X509* leaf = PLMSSLGetCertificate(o);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!o->pubKeyPin_.empty()) {
    if (!leaf) return PLMSSLBadCert;
    unsigned char* der = nullptr;
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &der);
    if (length <= 0) return PLMSSLBadCert;
    bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok) return PLMSSLBadCert;
    if (PLMData(digest, digest + digestLength) == o->pubKeyPin_) return PLMSSLSuccess;
    PLMLogError("[PLMSSLObject] SSL pinning public key SHA256 <{}> mismatch.", colonHex(digest, digestLength));
    return PLMSSLPeerAuthFailed;
  }
  if (!o->certificatePin_.empty()) {
    if (!leaf || X509_digest(leaf, EVP_sha256(), digest, &digestLength) != 1) return PLMSSLBadCert;
    if (PLMData(digest, digest + digestLength) == o->certificatePin_) return PLMSSLSuccess;
    PLMLogError("[PLMSSLObject] SSL pinning certificate SHA256 <{}> mismatch.", colonHex(digest, digestLength));
    return PLMSSLPeerAuthFailed;
  }
  // The handshake never stops on the chain: the verdict is taken here.
  if (!leaf) return PLMSSLBadCert;
  long result = plm::tls13::verifyCertificateChain(o->client_->peerChain(), o->host_);
  if (result == X509_V_OK) return PLMSSLSuccess;
  PLMLogError("[PLMSSLObject] Certificate of {} rejected: {}.", o->host_, X509_verify_cert_error_string(result));
  return PLMSSLXCertChainInvalid;
}

// ---- set-up and the stream socket's TLS client

namespace {

class SocketTLSClient : public PLMStreamSocketTLSClient {
 public:
  explicit SocketTLSClient(std::unique_ptr<PLMSSLObject> object, PLMStreamSocketTLSTransport* transport)
      : object_(std::move(object)) {
    PLMSSLSetIOFuncs(object_.get(), readThrough, writeThrough);
    PLMSSLSetConnection(object_.get(), transport);
  }
  int32_t handshake() override { return PLMSSLHandshake(object_.get()); }
  int32_t read(uint8_t* buffer, size_t capacity, size_t* processed, bool passthrough) override {
    return PLMSSLReadEx(object_.get(), buffer, capacity, processed, passthrough);
  }
  int32_t write(const uint8_t* bytes, size_t length, size_t* processed, bool passthrough) override {
    return PLMSSLWriteEx(object_.get(), bytes, length, processed, passthrough);
  }
  size_t bufferedReadSize() override {
    size_t size = 0;
    PLMSSLGetBufferedReadSize(object_.get(), &size);
    return size;
  }
  void close() override { PLMSSLClose(object_.get()); }
  int32_t closeNotify() override { return PLMSSLCloseNotify(object_.get()); }
  int32_t negotiatedTLSVersion() const override { return object_->negotiatedTLSVersion(); }
  std::string negotiatedCipher() const override { return object_->negotiatedCipher(); }
  std::string negotiatedALPN() const override { return object_->negotiatedALPN(); }
  bool sessionReused() const override { return object_->sessionReused(); }
  std::string versionString() const override {
    return PLMSSLObject::convertTLSVersionToString(object_->negotiatedTLSVersion());
  }

 private:
  static int32_t readThrough(void* connection, uint8_t* buffer, size_t* length) {
    return static_cast<PLMStreamSocketTLSTransport*>(connection)->tlsRead(buffer, length);
  }
  static int32_t writeThrough(void* connection, const uint8_t* buffer, size_t* length) {
    return static_cast<PLMStreamSocketTLSTransport*>(connection)->tlsWrite(buffer, length);
  }
  std::unique_ptr<PLMSSLObject> object_;
};

}  // namespace

void PLMSSLObjectInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pool first: it hands OpenSSL the program's allocator before it allocates.
    PLMMEMHelperInit();
    PLMOpenSSLInit();
    plm::tls::buildSharedContexts();
    PLMStreamSocket::setTLSClientFactory(
        [](const PLMStreamSocketTLSParameters& p) -> std::unique_ptr<PLMStreamSocketTLSClient> {
          auto object = PLMSSLObject::initClientWithOptions(p.options, p.targetAddress, p.targetPort);
          if (!object) return nullptr;
          return std::make_unique<SocketTLSClient>(std::move(object), p.transport);
        });
  });
}
