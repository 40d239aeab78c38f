#include "tls/PLMTLS12Handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "socket/PLMStreamSocket.h"
#include "tls/PLMTLS12Messages.h"
#include "tls/PLMTLS13Certificates.h"
#include "tls/PLMTLS13ClientHello.h"
#include "tls/PLMTLS13KeySchedule.h"
#include "tls/PLMTLS13KeyShare.h"
#include "tls/PLMTLS13Messages.h"

namespace plm::tls {

namespace {

constexpr size_t kPremasterLength = 48;

bool offeredGroup(const std::vector<uint16_t>& groups, uint16_t group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// RSA key transport: the premaster secret (client version 3.3, 46 random bytes)
// encrypted with PKCS#1 v1.5 to the leaf's key.
std::optional<PLMData> encryptPremaster(X509* leaf, const PLMData& premaster) {
  EVP_PKEY* key = leaf ? X509_get0_pubkey(leaf) : nullptr;
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t length = 0;
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &length, premaster.data(), premaster.size()) == 1;
  PLMData out(length);
  ok = ok && EVP_PKEY_encrypt(ctx, out.data(), &length, premaster.data(), premaster.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

TLS12Handshake::TLS12Handshake(Records& records, Start start) : records_(records), start_(std::move(start)) {
  transcript_ = std::move(start_.transcript);
  if (start_.resumed) {
    master_ = start_.resumed->masterSecret;
    if (deriveKeys()) {
      state_ = start_.ticketAnnounced ? State::WaitNewSessionTicket : State::WaitChangeCipherSpec;
    } else {
      fail("no keys for the resumed session");
    }
  }
}

TLS12Handshake::~TLS12Handshake() {
  if (chain_) sk_X509_pop_free(chain_, X509_free);
  for (PLMData* secret : {&premaster_, &master_}) {
    if (!secret->empty()) OPENSSL_cleanse(secret->data(), secret->size());
  }
}

int32_t TLS12Handshake::fail(std::string reason) {
  state_ = State::Failed;
  failure_ = std::move(reason);
  return PLMSSLProtocolError;
}

PLMData TLS12Handshake::transcriptHash() const {
  return plm::tls13::digestOf(start_.suite->prf(), transcript_);
}

bool TLS12Handshake::deriveKeys() {
  const plm::tls12::Suite& suite = *start_.suite;
  tls12::KeyBlock keys = tls12::keyBlock(suite, master_, start_.clientRandom, start_.serverRandom);
  if (keys.clientKey.empty()) return false;
  const EVP_MD* mac = suite.mac ? suite.mac() : nullptr;
  pendingWrite_ =
      RecordCipher::make(suite.layout, suite.cipher(), keys.clientKey, keys.clientIV, mac, keys.clientMACKey);
  pendingRead_ =
      RecordCipher::make(suite.layout, suite.cipher(), keys.serverKey, keys.serverIV, mac, keys.serverMACKey);
  for (PLMData* key :
       {&keys.clientMACKey, &keys.serverMACKey, &keys.clientKey, &keys.serverKey, &keys.clientIV, &keys.serverIV}) {
    OPENSSL_cleanse(key->data(), key->size());
  }
  return pendingWrite_ && pendingRead_;
}

int32_t TLS12Handshake::onMessage(uint8_t type, std::span<const uint8_t> body, std::span<const uint8_t> whole) {
  if (state_ == State::Failed) return PLMSSLProtocolError;
  // A HelloRequest while a handshake runs is ignored (RFC 5246 section 7.4.1.1).
  if (type == tls12::kHelloRequest && body.empty()) return PLMSSLWouldBlock;
  if (type != plm::tls13::kFinished) transcript_.insert(transcript_.end(), whole.begin(), whole.end());
  switch (state_) {
    case State::WaitCertificate:
      if (type != plm::tls13::kCertificate) return fail("expected a Certificate");
      return onCertificate(body);
    case State::WaitServerKeyExchange:
    case State::WaitServerHelloDone:
      if (type == tls12::kCertificateStatus && start_.statusAnnounced && !statusSeen_ && !certificateRequested_) {
        // A stapled OCSP answer is asked for but not evaluated.
        if (!tls12::parseCertificateStatus(body)) return fail("a malformed CertificateStatus");
        statusSeen_ = true;
        return PLMSSLWouldBlock;
      }
      if (state_ == State::WaitServerKeyExchange) {
        if (type != tls12::kServerKeyExchange) return fail("expected a ServerKeyExchange");
        return onServerKeyExchange(body);
      }
      if (type == plm::tls13::kCertificateRequest && !certificateRequested_) {
        if (!tls12::parseCertificateRequest(body)) return fail("a malformed CertificateRequest");
        certificateRequested_ = true;
        return PLMSSLWouldBlock;
      }
      if (type != tls12::kServerHelloDone || !body.empty()) return fail("expected a ServerHelloDone");
      return onServerHelloDone();
    case State::WaitNewSessionTicket: {
      if (type != plm::tls13::kNewSessionTicket) return fail("expected a NewSessionTicket");
      auto ticket = tls12::parseNewSessionTicket(body);
      if (!ticket) return fail("a malformed NewSessionTicket");
      ticket_ = std::move(ticket->ticket);
      ticketLifetime_ = ticket->lifetimeHint;
      state_ = State::WaitChangeCipherSpec;
      return PLMSSLWouldBlock;
    }
    case State::WaitFinished:
      if (type != plm::tls13::kFinished) return fail("expected the server's Finished");
      return onFinished(body, whole);
    default:
      return fail("a handshake message out of turn (type " + std::to_string(type) + ")");
  }
}

int32_t TLS12Handshake::onCertificate(std::span<const uint8_t> body) {
  auto certificates = tls12::parseCertificate(body);
  if (!certificates || certificates->empty()) return fail("a malformed or empty Certificate");
  chain_ = sk_X509_new_null();
  for (const auto& der : *certificates) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x || p != der.data() + der.size() || !sk_X509_push(chain_, x)) {
      X509_free(x);
      return fail("a certificate that does not parse");
    }
  }
  state_ = start_.suite->keyExchange == tls12::KeyExchange::ECDHE ? State::WaitServerKeyExchange
                                                                  : State::WaitServerHelloDone;
  return PLMSSLWouldBlock;
}

int32_t TLS12Handshake::onServerKeyExchange(std::span<const uint8_t> body) {
  auto exchange = tls12::parseServerKeyExchange(body);
  if (!exchange) return fail("a malformed ServerKeyExchange");
  if (!offeredGroup(start_.groups, exchange->group) || exchange->group == plm::tls13::kGroupX25519MLKEM768) {
    return fail("a ServerKeyExchange of a group we did not offer: " + std::to_string(exchange->group));
  }
  // The server signs both randoms and its parameters with its certificate's key, whose
  // type the suite names.
  X509* leaf = sk_X509_value(chain_, 0);
  EVP_PKEY* key = X509_get0_pubkey(leaf);
  if (!key || EVP_PKEY_get_base_id(key) != start_.suite->signatureKey) {
    return fail("a certificate key that does not fit the suite");
  }
  PLMData signed_ = start_.clientRandom;
  signed_.insert(signed_.end(), start_.serverRandom.begin(), start_.serverRandom.end());
  signed_.insert(signed_.end(), exchange->params.begin(), exchange->params.end());
  if (!plm::tls13::verifySignature(exchange->scheme, leaf, signed_, exchange->signature, {.tls13 = false})) {
    return fail("the ServerKeyExchange signature does not verify");
  }
  auto share = plm::tls13::KeyShare::generate(exchange->group);
  if (!share) return fail("no key for the group " + std::to_string(exchange->group));
  auto secret = share->sharedSecret(exchange->publicKey);
  if (!secret) return fail("a malformed server key share");
  premaster_ = std::move(*secret);
  publicKey_ = share->publicBytes();
  state_ = State::WaitServerHelloDone;
  return PLMSSLWouldBlock;
}

int32_t TLS12Handshake::onServerHelloDone() {
  if (certificateRequested_) {
    // We have no certificate: an empty list (RFC 5246 section 7.4.6).
    const uint8_t empty[3] = {0, 0, 0};
    PLMData certificate = tls12::handshakeMessage(plm::tls13::kCertificate, empty);
    transcript_.insert(transcript_.end(), certificate.begin(), certificate.end());
    records_.send(kHandshake, certificate);
  }
  PLMData exchange;
  if (start_.suite->keyExchange == tls12::KeyExchange::ECDHE) {
    exchange = tls12::clientKeyExchangeECDHE(publicKey_);
  } else {
    premaster_.assign(kPremasterLength, 0);
    premaster_[0] = 0x03;
    premaster_[1] = 0x03;
    if (RAND_bytes(premaster_.data() + 2, kPremasterLength - 2) != 1) return fail("no random bytes");
    auto encrypted = encryptPremaster(sk_X509_value(chain_, 0), premaster_);
    if (!encrypted) return fail("the certificate's key cannot take an RSA key exchange");
    exchange = tls12::clientKeyExchangeRSA(*encrypted);
  }
  transcript_.insert(transcript_.end(), exchange.begin(), exchange.end());
  records_.send(kHandshake, exchange);
  const EVP_MD* md = start_.suite->prf();
  master_ = start_.extendedMasterSecret ? tls12::extendedMasterSecret(md, premaster_, transcriptHash())
                                        : tls12::masterSecret(md, premaster_, start_.clientRandom, start_.serverRandom);
  OPENSSL_cleanse(premaster_.data(), premaster_.size());
  premaster_.clear();
  if (master_.size() != tls12::kMasterSecretLength || !deriveKeys()) return fail("no keys");
  int32_t status = sendFinished();
  if (status != PLMSSLWouldBlock) return status;
  state_ = start_.ticketAnnounced ? State::WaitNewSessionTicket : State::WaitChangeCipherSpec;
  return PLMSSLWouldBlock;
}

int32_t TLS12Handshake::sendFinished() {
  const uint8_t ccs[1] = {1};
  records_.send(kChangeCipherSpec, ccs);
  records_.setWriteCipher(std::move(pendingWrite_));
  PLMData verify = tls12::finishedVerifyData(start_.suite->prf(), master_, true, transcriptHash());
  if (verify.size() != tls12::kFinishedLength) return fail("no Finished");
  PLMData finished = tls12::handshakeMessage(plm::tls13::kFinished, verify);
  transcript_.insert(transcript_.end(), finished.begin(), finished.end());
  if (!records_.send(kHandshake, finished)) return fail("the Finished could not be sealed");
  return PLMSSLWouldBlock;
}

int32_t TLS12Handshake::onChangeCipherSpec() {
  if (state_ != State::WaitChangeCipherSpec) return fail("a change_cipher_spec out of turn");
  records_.setReadCipher(std::move(pendingRead_), false);
  state_ = State::WaitFinished;
  return PLMSSLWouldBlock;
}

int32_t TLS12Handshake::onFinished(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
  PLMData expected = tls12::finishedVerifyData(start_.suite->prf(), master_, false, transcriptHash());
  if (body.size() != expected.size() || CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0) {
    return fail("the server's Finished does not verify");
  }
  transcript_.insert(transcript_.end(), whole.begin(), whole.end());
  if (resumed()) {
    // The abbreviated handshake: the server finished first, we answer.
    int32_t status = sendFinished();
    if (status != PLMSSLWouldBlock) return status;
  }
  state_ = State::Connected;
  transcript_.clear();
  transcript_.shrink_to_fit();
  return PLMSSLSuccess;
}

int32_t TLS12Handshake::onPostHandshake(uint8_t type, std::span<const uint8_t> body) {
  if (type == tls12::kHelloRequest && body.empty()) {
    // We never renegotiate; the connection goes on (RFC 5746 section 4.5).
    const uint8_t alert[2] = {kAlertLevelWarning, kAlertNoRenegotiation};
    records_.send(kAlert, alert);
    return PLMSSLSuccess;
  }
  return fail("an unexpected handshake message after the handshake (type " + std::to_string(type) + ")");
}

std::optional<Session12> TLS12Handshake::session() const {
  if (!done() || !start_.extendedMasterSecret) return std::nullopt;
  Session12 session;
  session.cipherSuite = start_.suite->code;
  session.masterSecret = master_;
  session.received = std::chrono::system_clock::now();
  if (start_.resumed) {
    session = *start_.resumed;
    if (ticket_.empty()) return session;  // nothing new learnt
    session.received = std::chrono::system_clock::now();
  } else {
    session.sessionID = start_.sessionID;
  }
  if (!ticket_.empty()) {
    session.ticket = ticket_;
    session.lifetimeHint = ticketLifetime_;
  }
  if (session.sessionID.empty() && session.ticket.empty()) return std::nullopt;
  return session;
}

}  // namespace plm::tls
