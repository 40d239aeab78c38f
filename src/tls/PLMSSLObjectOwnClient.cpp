// PLMSSLObject over our own TLS client: the proxy clients, the Reality client and the
// client of the tunnel's own HTTPS requests.
#include "tls/PLMSSLObjectOwnClient.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>

#include "crypto/PLMEncryptor.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "tls/PLMReality.h"
#include "tls/PLMSSLContexts.h"
#include "tls/PLMTLSClient.h"

using plm::tls::Client;
using plm::tls13::KeyShare;

namespace {

// Hands the client's pending output to the write callback; what it does not take
// stays. 0 (all sent), -9803 (some kept) or -9806.
int32_t flush(PLMSSLWriteFunc writeFunc, void* connection, Client& client) {
  PLMData& out = client.output();
  if (out.empty()) return PLMSSLSuccess;
  size_t length = out.size();
  int32_t status = writeFunc ? writeFunc(connection, out.data(), &length) : PLMSSLClosedAbort;
  if (status != PLMSSLSuccess && status != PLMSSLWouldBlock) return PLMSSLClosedAbort;
  length = std::min(length, out.size());
  out.erase(out.begin(), out.begin() + static_cast<long>(length));
  return out.empty() ? PLMSSLSuccess : PLMSSLWouldBlock;
}

// Asks the read callback for up to `room` bytes and feeds them to the client.
int32_t refill(PLMSSLReadFunc readFunc, void* connection, Client& client, size_t room) {
  if (room == 0) return PLMSSLClosedAbort;
  uint8_t buffer[PLMSSLObject::kReadChunk];
  size_t length = std::min(room, sizeof buffer);
  int32_t status = readFunc ? readFunc(connection, buffer, &length) : PLMSSLClosedAbort;
  if (status != PLMSSLSuccess && status != PLMSSLWouldBlock) return PLMSSLClosedAbort;
  if (length == 0) return PLMSSLWouldBlock;
  client.feed(buffer, length);
  return PLMSSLSuccess;
}

std::string hexDescription(const PLMData& data) {
  static const char* digits = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < data.size(); i++) {
    if (i && i % 4 == 0) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out + ">";
}

// An ALPN list in wire form: names of 1 to 255 bytes, each behind its length byte,
// adding up to the whole list.
bool validALPN(const PLMData& list) {
  size_t at = 0;
  while (at < list.size()) {
    if (list[at] == 0) return false;
    at += 1 + list[at];
  }
  return at == list.size() && list.size() <= 0xffff - 2;
}

plm::tls::SessionTrust trustOf(const PLMSSLObject& o, const PLMData& alpn) {
  return {o.skipValidation(), o.certificateSHA256Fingerprint(), o.pubKeySHA256Fingerprint(), o.host(), alpn};
}

}  // namespace

void PLMSSLObject::OwnClient::removeSessions(const std::string& connectionInfo) {
  plm::tls::SessionCache::shared().remove(connectionInfo);
}

std::unique_ptr<PLMSSLObject> PLMSSLObject::OwnClient::initClient(const PLMTLSOptions& options,
                                                                  const std::string& targetAddress,
                                                                  uint16_t targetPort) {
  std::unique_ptr<PLMSSLObject> o(new PLMSSLObject());
  o->protocolMode_ = 0;
  o->skipValidation_ = options.skipVerification;
  o->host_ = options.serverName;
  if (options.certificateSHA256.size() == 32) o->certificatePin_ = options.certificateSHA256;
  if (options.publicKeySHA256.size() == 32) o->pubKeyPin_ = options.publicKeySHA256;
  o->sessionTicketEnabled_ = !options.noSessionTicket;
  o->sessionReuseEnabled_ = !options.noSessionReuse;
  Client::Settings settings;
  settings.profile = &plm::tls13::proxyHelloProfile();
  settings.serverName = options.serverName;
  settings.alpn = options.alpn;
  if (!validALPN(settings.alpn)) {
    PLMLogError("[PLMSSLObject] SSL ALPN is invalid {}.", hexDescription(settings.alpn));
    settings.alpn.clear();
  }
  settings.sessionTicket = o->sessionTicketEnabled_;
  // A line marked TLS 1.3 keeps its server to it.
  settings.requireTLS13 = options.tls13Only;
  if (o->sessionReuseEnabled_ && !targetAddress.empty() && targetPort != 0) {
    o->connectionInfo_ = plm::tls::connectionInfoFor(targetAddress, targetPort, o->sessionTicketEnabled_, o->host_);
    o->trustALPN_ = settings.alpn;
    if (auto cached = plm::tls::SessionCache::shared().lookup(o->connectionInfo_, trustOf(*o, o->trustALPN_))) {
      settings.resumption = std::move(cached->ticket13);
      settings.resumption12 = std::move(cached->session12);
    }
  }
  o->client_ = std::make_unique<Client>(std::move(settings));
  if (o->client_->clientHello().empty()) return nullptr;
  return o;
}

std::unique_ptr<PLMSSLObject> PLMSSLObject::OwnClient::initReality(const PLMTLSOptions& options) {
  if (options.realityPublicKey.size() != 32) return nullptr;
  std::unique_ptr<PLMSSLObject> o(new PLMSSLObject());
  o->protocolMode_ = 1;
  o->host_ = options.serverName;
  o->realityServerPubKey_ = options.realityPublicKey;
  o->realityShortID_ = options.realityShortID;

  // Fresh key pairs: the X25519 share (whose secret with the server's key seals the
  // session id) and the hybrid share; they live only while the hello is made.
  PLMReality::Inputs inputs;
  inputs.host = options.serverName;
  inputs.serverPublicKey = options.realityPublicKey;
  inputs.x25519 = KeyShare::newX25519Key();
  inputs.hybridX25519 = KeyShare::newX25519Key();
  auto mlkem = PLMMLKEM768::generateKeyPair();
  inputs.shortID = options.realityShortID;
  inputs.unixTime = static_cast<uint32_t>(time(nullptr));
  PLMAppVersion version = PLMAppVersion::currentVersion();
  inputs.version = {static_cast<uint8_t>(version.major), static_cast<uint8_t>(version.minor),
                    static_cast<uint8_t>(version.patch)};
  std::optional<PLMReality::Prepared> prepared;
  if (mlkem && RAND_bytes(inputs.greaseSeed.data(), 32) == 1) {
    inputs.mlkem = std::move(*mlkem);
    prepared = PLMReality::prepare(inputs);
  }
  EVP_PKEY_free(inputs.x25519);
  EVP_PKEY_free(inputs.hybridX25519);
  if (!prepared) return nullptr;
  o->client_ = std::move(prepared->client);
  o->realityAuthKey_ = std::move(prepared->authKey);
  return o;
}

void PLMSSLObject::OwnClient::keep(PLMSSLObject* o, plm::tls::CachedSession session) {
  if (!o->sessionReuseEnabled_ || o->connectionInfo_.empty()) return;
  session.trust = trustOf(*o, o->trustALPN_);
  plm::tls::SessionCache::shared().store(o->connectionInfo_, std::move(session));
}

int32_t PLMSSLObject::OwnClient::handshake(PLMSSLObject* o) {
  Client& c = *o->client_;
  for (;;) {
    int32_t status = c.handshake();
    if (status == PLMSSLSuccess) break;
    if (status == PLMSSLWouldBlock) {
      if (!c.output().empty()) {
        // A flight to send: hand it on, and read next time.
        return flush(o->writeFunc_, o->connection_, c) == PLMSSLClosedAbort ? PLMSSLClosedAbort : PLMSSLWouldBlock;
      }
      int32_t got = refill(o->readFunc_, o->connection_, c, PLMSSLObject::kReadChunk);
      if (got != PLMSSLSuccess) return got;
      continue;
    }
    if (status == PLMSSLRealityVersionError) {
      o->negotiatedTLSVersion_ = c.negotiatedVersion();
      if (o->protocolMode_ == 1) {
        PLMLogError("[PLMSSLObject] Reality TLS Server Hello with version 0x{:04x} instead of TLS 1.3 (0x{:04x}).",
                    c.negotiatedVersion(), 0x0304);
        return PLMSSLRealityVersionError;
      }
      PLMLogError("[PLMSSLObject] {} answered with version 0x{:04x}, but its server line says TLS 1.3.", o->host_,
                  c.negotiatedVersion());
      return PLMSSLProtocolError;
    }
    if (status != PLMSSLClosedGraceful)
      PLMLogError("[PLMSSLObject] TLS handshake with {} failed: {}.", o->host_, c.failure());
    return status == PLMSSLProtocolError ? PLMSSLProtocolError : PLMSSLClosedAbort;
  }
  PLMSSLUpdateNegotiatedInfo(o);
  o->negotiatedALPN_ = c.alpn();
  if (c.resumed() && o->sessionReuseEnabled_) o->sessionReused_ = true;
  if (o->negotiatedALPN_ == "h2") o->negotiatedHTTP2_ = true;
  int32_t check = PLMSSLEvaluateCert(o);
  if (check != PLMSSLSuccess) {
    PLMSSLRemoveReusedSession(o->connectionInfo_);
    return check;  // a TLS 1.3 client's last flight stays unsent
  }
  if (auto session = c.session12()) {
    plm::tls::CachedSession kept;
    kept.session12 = std::move(session);
    keep(o, std::move(kept));
  }
  int32_t status = flush(o->writeFunc_, o->connection_, c);
  if (status == PLMSSLWouldBlock) return PLMSSLSuccess;  // the rest waits in the output
  return status;
}

int32_t PLMSSLObject::OwnClient::read(PLMSSLObject* o, uint8_t* buffer, size_t capacity, size_t* processed,
                                      bool passthrough) {
  Client& c = *o->client_;
  if (!c.handshakeDone()) return PLMSSLWouldBlock;
  size_t tickets = c.tickets().size();
  int32_t status = readRecords(o, c, buffer, capacity, processed, passthrough);
  // What reading made us send (a refused renegotiation, a key update) goes out now; a
  // part the write side cannot take goes with the next write.
  if (!c.output().empty() && flush(o->writeFunc_, o->connection_, c) == PLMSSLClosedAbort) return PLMSSLClosedAbort;
  // A ticket that came with this read is kept for the next connection.
  if (c.tickets().size() != tickets) {
    plm::tls::CachedSession kept;
    kept.ticket13 = c.tickets().back();
    keep(o, std::move(kept));
  }
  return status;
}

int32_t PLMSSLObject::OwnClient::readRecords(PLMSSLObject* o, Client& c, uint8_t* buffer, size_t capacity,
                                             size_t* processed, bool passthrough) {
  if (!passthrough) {
    int32_t status = c.read(buffer, capacity, processed);
    if (status != PLMSSLWouldBlock) return status;
  } else if (c.pendingPlaintext() > 0) {
    return c.read(buffer, capacity, processed) == PLMSSLSuccess ? PLMSSLSuccess : PLMSSLClosedAbort;
  } else if (c.bufferedInput() > 0) {
    *processed = c.takeRawInput(buffer, capacity);
    return PLMSSLSuccess;
  }
  size_t buffered = c.bufferedInput();
  if (buffered >= PLMSSLObject::kReadChunk) return PLMSSLClosedAbort;
  int32_t status = refill(o->readFunc_, o->connection_, c, PLMSSLObject::kReadChunk - buffered);
  if (status != PLMSSLSuccess) return status;
  if (passthrough) {
    *processed = c.takeRawInput(buffer, capacity);
    return *processed > 0 ? PLMSSLSuccess : PLMSSLClosedAbort;
  }
  status = c.read(buffer, capacity, processed);
  return status;
}

int32_t PLMSSLObject::OwnClient::write(PLMSSLObject* o, const uint8_t* bytes, size_t length, size_t* processed,
                                       bool passthrough) {
  Client& c = *o->client_;
  if (!c.handshakeDone()) return PLMSSLWouldBlock;
  if (length != 0) {
    if (passthrough) {
      c.writeRaw(bytes, length);
    } else if (c.write(bytes, length) != PLMSSLSuccess) {
      return PLMSSLClosedAbort;
    }
  }
  *processed = length;
  return flush(o->writeFunc_, o->connection_, c);
}

int32_t PLMSSLObject::OwnClient::closeNotify(PLMSSLObject* o) {
  Client& c = *o->client_;
  if (c.closeNotify() != PLMSSLSuccess) return PLMSSLClosedAbort;
  return flush(o->writeFunc_, o->connection_, c);
}

int32_t PLMSSLObject::OwnClient::evaluateReality(PLMSSLObject* o) {
  if (o->negotiatedTLSVersion_ != 0x0304) {
    PLMLogError("[PLMSSLObject] Reality TLS Server Hello with version 0x{:04x} instead of TLS 1.3 (0x{:04x}).",
                o->negotiatedTLSVersion_, 0x0304);
    return PLMSSLRealityVersionError;
  }
  X509* leaf = PLMSSLGetCertificate(o);
  if (!leaf) {
    PLMLogError("[PLMSSLObject] Reality TLS  Server Hello contains no leaf cert.");
    return PLMSSLBadCert;
  }
  if (PLMReality::certificateAuthenticates(leaf, o->realityAuthKey_)) return PLMSSLSuccess;
  // The short id works like an access token: only its length goes to the log.
  PLMLogError("[PLMSSLObject] Reality TLS Server Hello cert hmac mismatch; pub key: {}, short id: {} bytes.",
              PLMEncryptor::hexString(o->realityServerPubKey_), o->realityShortID_.size());
  return PLMSSLPeerAuthFailed;
}
