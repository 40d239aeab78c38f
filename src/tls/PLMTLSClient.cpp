#include "tls/PLMTLSClient.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "socket/PLMStreamSocket.h"
#include "tls/PLMSSLClientHello.h"
#include "tls/PLMTLS12KeySchedule.h"
#include "tls/PLMTLS13Certificates.h"
#include "tls/PLMTLS13Messages.h"

namespace plm::tls {

using plm::tls13::buildClientHello;
using plm::tls13::decompressCertificate;
using plm::tls13::deriveSecret;
using plm::tls13::digestOf;
using plm::tls13::HelloProfile;
using plm::tls13::hkdfExpandLabel;
using plm::tls13::hkdfExtract;
using plm::tls13::hmacOf;
using plm::tls13::kCertificate;
using plm::tls13::kCertificateRequest;
using plm::tls13::kCertificateVerify;
using plm::tls13::kCompressedCertificate;
using plm::tls13::kEncryptedExtensions;
using plm::tls13::kExtALPN;
using plm::tls13::kExtCookie;
using plm::tls13::kExtECPointFormats;
using plm::tls13::kExtExtendedMasterSecret;
using plm::tls13::kExtKeyShare;
using plm::tls13::kExtPreSharedKey;
using plm::tls13::kExtRenegotiationInfo;
using plm::tls13::kExtSCT;
using plm::tls13::kExtServerName;
using plm::tls13::kExtSessionTicket;
using plm::tls13::kExtStatusRequest;
using plm::tls13::kExtSupportedGroups;
using plm::tls13::kExtSupportedVersions;
using plm::tls13::KeyShare;
using plm::tls13::kFinished;
using plm::tls13::kHelloSessionIDOffset;
using plm::tls13::kKeyUpdate;
using plm::tls13::kMessageHash;
using plm::tls13::kNewSessionTicket;
using plm::tls13::kServerHello;
using plm::tls13::parseCertificate;
using plm::tls13::parseCertificateRequest;
using plm::tls13::parseCertificateVerify;
using plm::tls13::parseCompressedCertificate;
using plm::tls13::parseEncryptedExtensions;
using plm::tls13::parseExtensions;
using plm::tls13::parseKeyUpdate;
using plm::tls13::parseNewSessionTicket;
using plm::tls13::parseServerHello;
using plm::tls13::pskBindersLength;
using plm::tls13::ServerHello;
using plm::tls13::SuiteInfo;
using plm::tls13::suiteInfo;
using plm::tls13::TrafficKeys;
using plm::tls13::trafficKeys;
using plm::tls13::verifyCertificateSignature;

namespace {

PLMData handshakeMessage(uint8_t type, const PLMData& body) {
  PLMData out(4 + body.size());
  out[0] = type;
  out[1] = static_cast<uint8_t>(body.size() >> 16);
  out[2] = static_cast<uint8_t>(body.size() >> 8);
  out[3] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// Extensions a message may answer with (and then only when the hello asked).
bool allowedIn(uint8_t message, uint16_t type) {
  switch (message) {
    case kServerHello:
      return type == kExtSupportedVersions || type == kExtKeyShare || type == kExtPreSharedKey;
    case kEncryptedExtensions:
      return type == kExtServerName || type == kExtSupportedGroups || type == kExtALPN;
    case kCertificate:
      return type == kExtStatusRequest || type == kExtSCT;
    default:
      return false;
  }
}

// What a TLS 1.2 ServerHello may answer (RFC 5246, 5746, 6066, 6962, 7301, 7627, 8422,
// 5077); renegotiation_info answers the signalling suite, the rest must have been sent.
bool allowedIn12(uint16_t type) {
  switch (type) {
    case kExtServerName:
    case kExtStatusRequest:
    case kExtECPointFormats:
    case kExtALPN:
    case kExtSCT:
    case kExtExtendedMasterSecret:
    case kExtSessionTicket:
    case kExtRenegotiationInfo:
      return true;
    default:
      return false;
  }
}

bool contains(const std::vector<uint16_t>& list, uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The last 8 bytes of the random of a TLS 1.3 server that negotiated below it (RFC 8446
// section 4.1.3): 1.2, and 1.1 or below.
constexpr uint8_t kDowngradeMarker[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};

bool carriesDowngradeMarker(const PLMData& random) {
  return random.size() == 32 && std::memcmp(random.data() + 24, kDowngradeMarker, 7) == 0 &&
         (random[31] == 0 || random[31] == 1);
}

}  // namespace

Client::Client(Settings settings) : settings_(std::move(settings)) {
  const auto now = std::chrono::system_clock::now();
  // A ticket is offered only with a suite of its hash (the server must pick one).
  if (settings_.resumption) {
    const SuiteInfo* suite = suiteInfo(settings_.resumption->cipherSuite);
    if (!suite || !settings_.resumption->usable(now)) settings_.resumption.reset();
  }
  if (settings_.resumption12 && (settings_.requireTLS13 || !settings_.resumption12->usable(now) ||
                                 !plm::tls12::suiteInfo(settings_.resumption12->cipherSuite) ||
                                 (!settings_.resumption12->ticket.empty() && !settings_.sessionTicket))) {
    settings_.resumption12.reset();
  }
}

bool Client::bindPSK(PLMData& hello, const PLMData& prefix) {
  const auto& ticket = *settings_.resumption;
  const EVP_MD* md = suiteInfo(ticket.cipherSuite)->digest();
  size_t hashLength = EVP_MD_get_size(md);
  size_t binders = pskBindersLength(hashLength);
  if (hello.size() < binders) return false;
  PLMData truncated = prefix;
  truncated.insert(truncated.end(), hello.begin(), hello.end() - static_cast<long>(binders));
  PLMData early = hkdfExtract(md, {}, ticket.psk);
  PLMData binderKey = deriveSecret(md, early, "res binder", digestOf(md, {}));
  PLMData finishedKey = hkdfExpandLabel(md, binderKey, "finished", {}, hashLength);
  PLMData binder = hmacOf(md, finishedKey, digestOf(md, truncated));
  if (binder.size() != hashLength) return false;
  std::copy(binder.begin(), binder.end(), hello.end() - static_cast<long>(hashLength));
  return true;
}

Client::~Client() {
  if (chain_) sk_X509_pop_free(chain_, X509_free);
  for (PLMData* secret : {&handshakeSecret_, &clientHandshakeSecret_, &serverHandshakeSecret_, &clientAppSecret_,
                          &serverAppSecret_, &resumptionSecret_}) {
    if (!secret->empty()) OPENSSL_cleanse(secret->data(), secret->size());
  }
}

std::string Client::cipherName() const {
  if (tls12_) return tls12_->cipherName();
  return suite_ ? suite_->name : "";
}

bool Client::resumed() const {
  return tls12_ ? tls12_->resumed() : resumed_;
}

STACK_OF(X509) * Client::peerChain() const {
  return tls12_ ? tls12_->peerChain() : chain_;
}

std::optional<Session12> Client::session12() const {
  return tls12_ && handshakeDone() ? tls12_->session() : std::nullopt;
}

int32_t Client::fail(int32_t status, std::string reason) {
  state_ = State::Failed;
  failure_ = std::move(reason);
  return status;
}

bool Client::offered(uint16_t extension) const {
  return contains(sentExtensions_, extension);
}

bool Client::offeredALPN(const std::string& protocol) const {
  for (size_t at = 0; at < settings_.alpn.size();) {
    size_t length = settings_.alpn[at];
    if (at + 1 + length > settings_.alpn.size()) break;
    if (std::string(settings_.alpn.begin() + static_cast<long>(at + 1),
                    settings_.alpn.begin() + static_cast<long>(at + 1 + length)) == protocol) {
      return true;
    }
    at += 1 + length;
  }
  return false;
}

PLMData Client::transcriptHash() const {
  const EVP_MD* md = suite_ ? suite_->digest() : EVP_sha256();
  return digestOf(md, transcript_);
}

void Client::setTrafficKeys(bool read, std::span<const uint8_t> secret) {
  TrafficKeys keys = trafficKeys(*suite_, secret);
  auto cipher = RecordCipher::make(RecordCipher::Layout::TLS13, suite_->cipher(), keys.key, keys.iv);
  OPENSSL_cleanse(keys.key.data(), keys.key.size());
  if (read) {
    records_.setReadCipher(std::move(cipher), true);
  } else {
    records_.setWriteCipher(std::move(cipher));
  }
}

const PLMData& Client::clientHello() {
  if (!hello_.empty() || !settings_.profile) return hello_;
  const HelloProfile& profile = *settings_.profile;
  if (settings_.random) {
    fields_.random = *settings_.random;
  } else if (RAND_bytes(fields_.random.data(), 32) != 1) {
    return hello_;
  }
  std::array<uint8_t, 32> id{};
  if (settings_.sessionID) {
    id = *settings_.sessionID;
  } else if (RAND_bytes(id.data(), 32) != 1) {
    return hello_;
  }
  fields_.sessionID.assign(id.begin(), id.end());
  // A TLS 1.2 session is resumed by its id, unless a ticket stands for it (RFC 5077:
  // then the id is fresh and the server echoes it when it takes the ticket).
  if (settings_.resumption12) {
    if (settings_.resumption12->ticket.empty()) {
      fields_.sessionID = settings_.resumption12->sessionID;
    } else {
      fields_.sessionTicketData = settings_.resumption12->ticket;
    }
  }
  // The GREASE choice follows the seed, else the client random.
  fields_.grease = settings_.greaseSeed ? plm::tls::greaseValuesFromSeed(settings_.greaseSeed->data(), 32)
                                        : plm::tls::greaseValuesFromSeed(fields_.random.data(), 32);
  fields_.serverName = settings_.serverName;
  fields_.alpn = settings_.alpn;
  fields_.sessionTicket = settings_.sessionTicket;
  if (settings_.resumption) {
    const Ticket& t = *settings_.resumption;
    auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - t.received);
    fields_.pskIdentity = t.message.ticket;
    fields_.pskObfuscatedAge = static_cast<uint32_t>(age.count()) + t.message.ageAdd;
    fields_.pskBinderLength = EVP_MD_get_size(suiteInfo(t.cipherSuite)->digest());
  }
  for (uint16_t group : profile.keyShareGroups) {
    auto forced = std::find_if(settings_.keyShares.begin(), settings_.keyShares.end(),
                               [&](const auto& s) { return s && s->group() == group; });
    std::unique_ptr<KeyShare> share =
        forced != settings_.keyShares.end() ? std::move(*forced) : KeyShare::generate(group);
    if (!share) return hello_;
    fields_.keyShares.emplace_back(group, share->publicBytes());
    shares_.push_back(std::move(share));
  }
  hello_ = buildClientHello(profile, fields_);
  if (settings_.resumption && !bindPSK(hello_, {})) {
    hello_.clear();
    return hello_;
  }
  // What the hello offered, to judge the server's answers by: skip the version, the
  // random, the session id, the suites and the compression methods.
  std::span<const uint8_t> rest = std::span<const uint8_t>(hello_).subspan(kHelloSessionIDOffset - 1);
  rest = rest.subspan(1 + rest[0]);
  rest = rest.subspan(2 + (size_t(rest[0]) << 8 | rest[1]));
  rest = rest.subspan(1 + rest[0]);
  if (auto extensions = parseExtensions(rest)) {
    for (const auto& e : *extensions) sentExtensions_.push_back(e.type);
  }
  return hello_;
}

bool Client::setSessionID(const std::array<uint8_t, 32>& sessionID) {
  if (clientHello().empty() || state_ != State::SendHello || fields_.sessionID.size() != 32) return false;
  std::copy(sessionID.begin(), sessionID.end(), hello_.begin() + kHelloSessionIDOffset);
  fields_.sessionID.assign(sessionID.begin(), sessionID.end());
  return true;
}

int32_t Client::sendFirstHello() {
  if (clientHello().empty()) return fail(PLMSSLClosedAbort, "the ClientHello could not be made");
  records_.send(kHandshake, hello_);
  transcript_ = hello_;
  state_ = State::WaitServerHello;
  return PLMSSLWouldBlock;
}

// Takes one whole record apart: false when it is not all there yet, or on a failure
// (then *status is set).
bool Client::nextRecord(uint8_t* type, PLMData* payload, int32_t* status) {
  *status = PLMSSLSuccess;
  std::string failure;
  switch (records_.next(type, *payload, &failure)) {
    case Records::Next::Record:
      return true;
    case Records::Next::NeedMore:
      return false;
    case Records::Next::Failed:
      break;
  }
  *status = fail(PLMSSLProtocolError, failure);
  return false;
}

int32_t Client::onAlert(const PLMData& payload, int32_t failureStatus) {
  if (payload.size() == 2 && payload[1] == kAlertCloseNotify) {
    state_ = State::Closed;
    return PLMSSLClosedGraceful;
  }
  // TLS 1.2 warnings (an unrecognized_name, say) leave the connection as it is.
  if (payload.size() == 2 && payload[0] == kAlertLevelWarning && negotiatedVersion_ == 0x0303) return PLMSSLSuccess;
  return fail(failureStatus, "the server sent alert " + std::to_string(payload.size() == 2 ? payload[1] : 255));
}

int32_t Client::handshake() {
  if (state_ == State::Failed) return PLMSSLProtocolError;
  if (state_ == State::Connected) return PLMSSLSuccess;
  if (state_ == State::Closed) return PLMSSLClosedGraceful;
  if (state_ == State::SendHello) return sendFirstHello();
  for (;;) {
    uint8_t type = 0;
    PLMData payload;
    int32_t status = PLMSSLSuccess;
    if (!nextRecord(&type, &payload, &status)) return status != PLMSSLSuccess ? status : PLMSSLWouldBlock;
    if (type == kChangeCipherSpec) {
      if (payload != PLMData{1}) return fail(PLMSSLProtocolError, "a malformed change_cipher_spec");
      if (!tls12_) continue;  // TLS 1.3's middlebox-compatibility record: ignored
      // TLS 1.2: the server's keys from here on; no message may span the change.
      if (records_.handshakeBytesPending()) {
        return fail(PLMSSLProtocolError, "handshake bytes across a key change");
      }
      if (tls12_->onChangeCipherSpec() != PLMSSLWouldBlock) return fail(PLMSSLProtocolError, tls12_->failure());
      continue;
    }
    if (type == kAlert) {
      int32_t result = onAlert(payload, PLMSSLProtocolError);
      if (result != PLMSSLSuccess) return result;
      continue;
    }
    if (type != kHandshake) return fail(PLMSSLProtocolError, "application data before the handshake ended");
    if (payload.empty()) return fail(PLMSSLProtocolError, "an empty handshake record");
    const int32_t result = eachHandshakeMessage(
        payload, PLMSSLWouldBlock, PLMSSLProtocolError,
        [this](uint8_t message, auto body, auto whole) { return handleHandshakeMessage(message, body, whole); });
    if (result != PLMSSLWouldBlock) return result;
  }
}

template <class Handle>
int32_t Client::eachHandshakeMessage(std::span<const uint8_t> payload, int32_t more, int32_t failureStatus,
                                     Handle&& handle) {
  records_.addHandshakeBytes(payload);
  for (;;) {
    PLMData whole;
    std::string failure;
    auto next = records_.nextHandshakeMessage(whole, &failure);
    if (next == Records::Next::Failed) return fail(failureStatus, failure);
    if (next == Records::Next::NeedMore) return more;
    const int32_t result =
        handle(whole[0], std::span<const uint8_t>(whole).subspan(4), std::span<const uint8_t>(whole));
    if (result != more) return result;
  }
}

int32_t Client::handleHandshakeMessage(uint8_t type, std::span<const uint8_t> body, std::span<const uint8_t> whole) {
  if (state_ == State::TLS12) {
    int32_t result = tls12_->onMessage(type, body, whole);
    if (result == PLMSSLSuccess) {
      if (records_.handshakeBytesPending()) return fail(PLMSSLProtocolError, "handshake bytes after the Finished");
      state_ = State::Connected;
    } else if (result != PLMSSLWouldBlock) {
      return fail(result, tls12_->failure());
    }
    return result;
  }
  int32_t result;
  bool keyChange = false;
  switch (state_) {
    case State::WaitServerHello:
      if (type != kServerHello) return fail(PLMSSLProtocolError, "expected a ServerHello");
      result = onServerHello(body, whole);
      keyChange = true;
      break;
    case State::WaitEncryptedExtensions:
      if (type != kEncryptedExtensions) return fail(PLMSSLProtocolError, "expected EncryptedExtensions");
      result = onEncryptedExtensions(body);
      break;
    case State::WaitCertificate:
      if (type == kCertificateRequest && !certificateRequested_) {
        auto request = parseCertificateRequest(body);
        if (!request || !request->requestContext.empty()) {
          return fail(PLMSSLProtocolError, "a malformed CertificateRequest");
        }
        certificateRequested_ = true;
        certificateRequestContext_ = request->requestContext;
        result = PLMSSLWouldBlock;
      } else if (type == kCertificate || type == kCompressedCertificate) {
        result = onCertificate(body, type == kCompressedCertificate);
      } else {
        return fail(PLMSSLProtocolError, "expected a Certificate");
      }
      break;
    case State::WaitCertificateVerify:
      if (type != kCertificateVerify) return fail(PLMSSLProtocolError, "expected a CertificateVerify");
      result = onCertificateVerify(body);
      break;
    case State::WaitFinished:
      if (type != kFinished) return fail(PLMSSLProtocolError, "expected the server's Finished");
      result = onFinished(body);
      keyChange = true;
      break;
    default:
      return fail(PLMSSLProtocolError, "a handshake message out of turn");
  }
  if (result != PLMSSLWouldBlock && result != PLMSSLSuccess) return result;
  // A handshake message never spans a change of keys (TLS 1.3; TLS 1.2 checks at its
  // change_cipher_spec).
  if (keyChange && !tls12_ && records_.handshakeBytesPending()) {
    return fail(PLMSSLProtocolError, "handshake bytes across a key change");
  }
  if (!tls12_ && state_ != State::WaitServerHello && type != kServerHello && type != kFinished) {
    transcript_.insert(transcript_.end(), whole.begin(), whole.end());
  }
  return result;
}

int32_t Client::onServerHello(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
  auto hello = parseServerHello(body);
  if (!hello) return fail(PLMSSLProtocolError, "a malformed ServerHello");
  if (hello->selectedVersion != 0x0304) {
    negotiatedVersion_ = hello->selectedVersion ? hello->selectedVersion : hello->legacyVersion;
    if (settings_.requireTLS13) return fail(PLMSSLRealityVersionError, "the server chose a version below TLS 1.3");
    return startTLS12(*hello, whole);
  }
  if (hello->sessionIDEcho != fields_.sessionID) return fail(PLMSSLProtocolError, "the session id was not echoed");
  if (!contains(settings_.profile->tls13Suites, hello->cipherSuite) || hello->compressionMethod != 0) {
    return fail(PLMSSLProtocolError, "the server chose a suite we did not offer");
  }
  if (helloRetried_ && suite_ && suite_->code != hello->cipherSuite) {
    return fail(PLMSSLProtocolError, "the suite changed after the HelloRetryRequest");
  }
  for (uint16_t type : hello->extensionTypes) {
    bool allowed = hello->helloRetryRequest
                       ? (type == kExtSupportedVersions || type == kExtKeyShare || type == kExtCookie)
                       : allowedIn(kServerHello, type);
    if (!allowed || (type != kExtCookie && !offered(type))) {
      return fail(PLMSSLProtocolError, "an extension the server may not send: " + std::to_string(type));
    }
  }
  suite_ = suiteInfo(hello->cipherSuite);
  if (!suite_) return fail(PLMSSLProtocolError, "an unknown suite");
  if (hello->helloRetryRequest) return onHelloRetryRequest(*hello, whole);
  if (hello->hasPreSharedKey) {
    // Only our one ticket can be taken, and only with a suite of its hash.
    if (!settings_.resumption || hello->selectedIdentity != 0 ||
        suiteInfo(settings_.resumption->cipherSuite)->digest() != suite_->digest()) {
      return fail(PLMSSLProtocolError, "a pre-shared key we did not offer");
    }
    resumed_ = true;
  }

  auto share =
      std::find_if(shares_.begin(), shares_.end(), [&](const auto& s) { return s->group() == hello->keyShareGroup; });
  if (share == shares_.end()) return fail(PLMSSLProtocolError, "a key share of a group we did not send");
  auto secret = (*share)->sharedSecret(hello->keyShare);
  if (!secret) return fail(PLMSSLProtocolError, "a malformed server key share");
  keyExchangeGroup_ = hello->keyShareGroup;
  negotiatedVersion_ = 0x0304;
  transcript_.insert(transcript_.end(), whole.begin(), whole.end());

  const EVP_MD* md = suite_->digest();
  PLMData early = hkdfExtract(md, {}, resumed_ ? settings_.resumption->psk : PLMData(EVP_MD_get_size(md), 0));
  PLMData derived = deriveSecret(md, early, "derived", digestOf(md, {}));
  handshakeSecret_ = hkdfExtract(md, derived, *secret);
  OPENSSL_cleanse(secret->data(), secret->size());
  PLMData hash = transcriptHash();
  clientHandshakeSecret_ = deriveSecret(md, handshakeSecret_, "c hs traffic", hash);
  serverHandshakeSecret_ = deriveSecret(md, handshakeSecret_, "s hs traffic", hash);
  setTrafficKeys(true, serverHandshakeSecret_);
  setTrafficKeys(false, clientHandshakeSecret_);
  state_ = State::WaitEncryptedExtensions;
  return PLMSSLWouldBlock;
}

int32_t Client::startTLS12(const ServerHello& hello, std::span<const uint8_t> whole) {
  const uint16_t version = negotiatedVersion_;
  if (hello.selectedVersion != 0 || hello.helloRetryRequest) {
    return fail(PLMSSLProtocolError, "a ServerHello below TLS 1.3 with a TLS 1.3 extension");
  }
  if (version != 0x0303) {
    return fail(PLMSSLProtocolError, "the server chose " +
                                         std::string(version == 0x0302   ? "TLS 1.1"
                                                     : version == 0x0301 ? "TLS 1.0"
                                                                         : "an unknown version") +
                                         ", which this client does not speak (TLS 1.2 and 1.3 only)");
  }
  if (carriesDowngradeMarker(hello.random)) {
    return fail(PLMSSLProtocolError, "the server random says TLS 1.3 was taken away on the way (downgrade marker)");
  }
  const plm::tls12::Suite* suite = plm::tls12::suiteInfo(hello.cipherSuite);
  if (!suite || !contains(settings_.profile->tls12Suites, hello.cipherSuite) || hello.compressionMethod != 0) {
    return fail(PLMSSLProtocolError, "the server chose a suite we did not offer");
  }
  for (uint16_t type : hello.extensionTypes) {
    if (!allowedIn12(type) || (type != kExtRenegotiationInfo && !offered(type))) {
      return fail(PLMSSLProtocolError, "an extension the server may not send: " + std::to_string(type));
    }
  }
  // A first handshake: the renegotiation answer is empty (RFC 5746 section 3.4).
  if (hello.hasRenegotiationInfo && !hello.renegotiationInfo.empty()) {
    return fail(PLMSSLProtocolError, "a renegotiation_info that is not empty");
  }
  if (!hello.pointFormats.empty() &&
      !contains(std::vector<uint16_t>(hello.pointFormats.begin(), hello.pointFormats.end()), 0)) {
    return fail(PLMSSLProtocolError, "EC point formats without the uncompressed one");
  }
  if (!hello.alpn.empty()) {
    if (!offeredALPN(hello.alpn)) return fail(PLMSSLProtocolError, "the server selected a protocol we did not offer");
    alpn_ = hello.alpn;
  }
  TLS12Handshake::Start start;
  start.suite = suite;
  start.clientRandom.assign(fields_.random.begin(), fields_.random.end());
  start.serverRandom = hello.random;
  start.transcript = std::move(transcript_);
  start.transcript.insert(start.transcript.end(), whole.begin(), whole.end());
  start.groups = settings_.profile->groups;
  start.extendedMasterSecret = contains(hello.extensionTypes, kExtExtendedMasterSecret);
  start.ticketAnnounced = contains(hello.extensionTypes, kExtSessionTicket);
  start.statusAnnounced = contains(hello.extensionTypes, kExtStatusRequest);
  start.sessionID = hello.sessionIDEcho;
  if (settings_.resumption12 && !hello.sessionIDEcho.empty() && hello.sessionIDEcho == fields_.sessionID) {
    const Session12& offeredSession = *settings_.resumption12;
    if (hello.cipherSuite != offeredSession.cipherSuite) {
      return fail(PLMSSLProtocolError, "the resumed session changed its suite");
    }
    // Every session we keep has the extended master secret; so must its resumption.
    if (!start.extendedMasterSecret) {
      return fail(PLMSSLProtocolError, "the resumed session lost the extended master secret");
    }
    start.resumed = offeredSession;
  }
  tls12_ = std::make_unique<TLS12Handshake>(records_, std::move(start));
  state_ = State::TLS12;
  if (!tls12_->failure().empty()) return fail(PLMSSLProtocolError, tls12_->failure());
  return PLMSSLWouldBlock;
}

int32_t Client::onHelloRetryRequest(const ServerHello& hello, std::span<const uint8_t> whole) {
  if (helloRetried_) return fail(PLMSSLProtocolError, "a second HelloRetryRequest");
  const auto& groups = settings_.profile->groups;
  bool newGroup =
      hello.keyShareGroup != 0 && contains(groups, hello.keyShareGroup) &&
      std::none_of(shares_.begin(), shares_.end(), [&](const auto& s) { return s->group() == hello.keyShareGroup; });
  if (hello.keyShareGroup != 0 && !newGroup) return fail(PLMSSLProtocolError, "a HelloRetryRequest for a bad group");
  if (hello.keyShareGroup == 0 && hello.cookie.empty()) {
    return fail(PLMSSLProtocolError, "a HelloRetryRequest that changes nothing");
  }
  helloRetried_ = true;
  // The first hello enters the transcript as its hash (message_hash).
  const EVP_MD* md = suite_->digest();
  PLMData hashed = digestOf(md, transcript_);
  transcript_ = {kMessageHash, 0, 0, static_cast<uint8_t>(hashed.size())};
  transcript_.insert(transcript_.end(), hashed.begin(), hashed.end());
  transcript_.insert(transcript_.end(), whole.begin(), whole.end());
  if (hello.keyShareGroup != 0) {
    auto share = KeyShare::generate(hello.keyShareGroup);
    if (!share) return fail(PLMSSLClosedAbort, "no key for the group the server asked for");
    fields_.keyShares = {{share->group(), share->publicBytes()}};
    shares_.clear();
    shares_.push_back(std::move(share));
  }
  fields_.greaseKeyShare = false;
  fields_.cookie = hello.cookie;
  if (settings_.resumption &&
      digestOf(md, {}) != digestOf(suiteInfo(settings_.resumption->cipherSuite)->digest(), {})) {
    // The server chose a suite the ticket cannot go with: offer it no more.
    settings_.resumption.reset();
    fields_.pskIdentity.clear();
  }
  PLMData second = buildClientHello(*settings_.profile, fields_);
  if (settings_.resumption && !bindPSK(second, transcript_)) return fail(PLMSSLClosedAbort, "no binder");
  // Middlebox compatibility: a change_cipher_spec before the second flight.
  const uint8_t ccs[1] = {1};
  records_.send(kChangeCipherSpec, ccs);
  records_.send(kHandshake, second);
  transcript_.insert(transcript_.end(), second.begin(), second.end());
  if (!hello.cookie.empty()) sentExtensions_.push_back(kExtCookie);
  return PLMSSLWouldBlock;
}

int32_t Client::onEncryptedExtensions(std::span<const uint8_t> body) {
  auto extensions = parseEncryptedExtensions(body);
  if (!extensions) return fail(PLMSSLProtocolError, "malformed EncryptedExtensions");
  for (uint16_t type : extensions->extensionTypes) {
    if (!allowedIn(kEncryptedExtensions, type) || !offered(type)) {
      return fail(PLMSSLProtocolError, "an extension the server may not send: " + std::to_string(type));
    }
  }
  if (!extensions->alpn.empty()) {
    // The selected protocol must be one we offered.
    if (!offeredALPN(extensions->alpn)) {
      return fail(PLMSSLProtocolError, "the server selected a protocol we did not offer");
    }
    alpn_ = extensions->alpn;
  }
  // A resumed session proves itself by its Finished alone.
  state_ = resumed_ ? State::WaitFinished : State::WaitCertificate;
  return PLMSSLWouldBlock;
}

int32_t Client::onCertificate(std::span<const uint8_t> body, bool compressed) {
  PLMData expanded;
  if (compressed) {
    auto message = parseCompressedCertificate(body);
    if (!message) return fail(PLMSSLProtocolError, "a malformed CompressedCertificate");
    auto plain = decompressCertificate(*message);
    if (!plain) return fail(PLMSSLProtocolError, "a CompressedCertificate that does not decompress");
    expanded = std::move(*plain);
    body = expanded;
    certificateCompressed_ = true;
  }
  auto message = parseCertificate(body);
  if (!message || !message->requestContext.empty() || message->certificates.empty()) {
    return fail(PLMSSLProtocolError, "a malformed or empty Certificate");
  }
  for (uint16_t type : message->entryExtensionTypes) {
    if (!allowedIn(kCertificate, type) || !offered(type)) {
      return fail(PLMSSLProtocolError, "a certificate extension the server may not send");
    }
  }
  chain_ = sk_X509_new_null();
  for (const auto& der : message->certificates) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x || p != der.data() + der.size() || !sk_X509_push(chain_, x)) {
      X509_free(x);
      return fail(PLMSSLProtocolError, "a certificate that does not parse");
    }
  }
  state_ = State::WaitCertificateVerify;
  return PLMSSLWouldBlock;
}

int32_t Client::onCertificateVerify(std::span<const uint8_t> body) {
  auto verify = parseCertificateVerify(body);
  if (!verify) return fail(PLMSSLProtocolError, "a malformed CertificateVerify");
  if (!verifyCertificateSignature(verify->scheme, sk_X509_value(chain_, 0), transcriptHash(), verify->signature,
                                  settings_.acceptEd25519)) {
    return fail(PLMSSLProtocolError, "the CertificateVerify signature does not verify");
  }
  state_ = State::WaitFinished;
  return PLMSSLWouldBlock;
}

int32_t Client::onFinished(std::span<const uint8_t> body) {
  const EVP_MD* md = suite_->digest();
  PLMData key = hkdfExpandLabel(md, serverHandshakeSecret_, "finished", {}, EVP_MD_get_size(md));
  PLMData expected = hmacOf(md, key, transcriptHash());
  if (body.size() != expected.size() || CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0) {
    return fail(PLMSSLProtocolError, "the server's Finished does not verify");
  }
  transcript_.insert(transcript_.end(), body.data() - 4, body.data() + body.size());
  PLMData derived = deriveSecret(md, handshakeSecret_, "derived", digestOf(md, {}));
  PLMData master = hkdfExtract(md, derived, PLMData(EVP_MD_get_size(md), 0));
  PLMData hash = transcriptHash();
  clientAppSecret_ = deriveSecret(md, master, "c ap traffic", hash);
  serverAppSecret_ = deriveSecret(md, master, "s ap traffic", hash);

  // Our second flight: change_cipher_spec (unless sent before the second hello), an
  // empty Certificate when one was asked for, and Finished. The change_cipher_spec
  // goes out in the clear although the handshake keys already protect our records.
  if (!helloRetried_) {
    const uint8_t record[6] = {kChangeCipherSpec, 0x03, 0x03, 0x00, 0x01, 0x01};
    records_.sendRaw(record, sizeof record);
  }
  if (certificateRequested_) {
    PLMData certificate = {static_cast<uint8_t>(certificateRequestContext_.size())};
    certificate.insert(certificate.end(), certificateRequestContext_.begin(), certificateRequestContext_.end());
    certificate.insert(certificate.end(), {0, 0, 0});
    PLMData message = handshakeMessage(kCertificate, certificate);
    transcript_.insert(transcript_.end(), message.begin(), message.end());
    records_.send(kHandshake, message);
  }
  PLMData clientKey = hkdfExpandLabel(md, clientHandshakeSecret_, "finished", {}, EVP_MD_get_size(md));
  PLMData finished = handshakeMessage(kFinished, hmacOf(md, clientKey, transcriptHash()));
  transcript_.insert(transcript_.end(), finished.begin(), finished.end());
  records_.send(kHandshake, finished);
  resumptionSecret_ = deriveSecret(md, master, "res master", transcriptHash());
  OPENSSL_cleanse(master.data(), master.size());
  setTrafficKeys(true, serverAppSecret_);
  setTrafficKeys(false, clientAppSecret_);
  transcript_.clear();
  transcript_.shrink_to_fit();
  state_ = State::Connected;
  return PLMSSLSuccess;
}

int32_t Client::onPostHandshake(uint8_t type, std::span<const uint8_t> body) {
  if (tls12_) {
    if (tls12_->onPostHandshake(type, body) == PLMSSLSuccess) return PLMSSLSuccess;
    return fail(PLMSSLClosedAbort, tls12_->failure());
  }
  const EVP_MD* md = suite_->digest();
  if (type == kNewSessionTicket) {
    auto ticket = parseNewSessionTicket(body);
    if (!ticket) return fail(PLMSSLProtocolError, "a malformed NewSessionTicket");
    Ticket kept{*ticket, hkdfExpandLabel(md, resumptionSecret_, "resumption", ticket->nonce, EVP_MD_get_size(md)),
                suite_->code, std::chrono::system_clock::now()};
    // Servers send two by default; a few are plenty.
    if (tickets_.size() >= 4) tickets_.erase(tickets_.begin());
    tickets_.push_back(std::move(kept));
    return PLMSSLSuccess;
  }
  if (type == kKeyUpdate) {
    auto request = parseKeyUpdate(body);
    if (!request) return fail(PLMSSLProtocolError, "a malformed KeyUpdate");
    serverAppSecret_ = hkdfExpandLabel(md, serverAppSecret_, "traffic upd", {}, EVP_MD_get_size(md));
    setTrafficKeys(true, serverAppSecret_);
    if (*request == 1) {
      PLMData update = handshakeMessage(kKeyUpdate, PLMData{0});
      records_.send(kHandshake, update);
      clientAppSecret_ = hkdfExpandLabel(md, clientAppSecret_, "traffic upd", {}, EVP_MD_get_size(md));
      setTrafficKeys(false, clientAppSecret_);
    }
    return PLMSSLSuccess;
  }
  return fail(PLMSSLProtocolError, "an unexpected handshake message after the handshake");
}

int32_t Client::read(uint8_t* buffer, size_t capacity, size_t* processed) {
  *processed = 0;
  for (;;) {
    if (pendingPlaintext() > 0) {
      size_t n = std::min(capacity, pendingPlaintext());
      std::copy_n(plaintext_.begin() + static_cast<long>(plaintextAt_), n, buffer);
      plaintextAt_ += n;
      if (plaintextAt_ == plaintext_.size()) {
        plaintext_.clear();
        plaintextAt_ = 0;
      }
      *processed = n;
      return PLMSSLSuccess;
    }
    if (state_ == State::Closed) return PLMSSLClosedGraceful;
    if (state_ != State::Connected) return PLMSSLClosedAbort;
    uint8_t type = 0;
    int32_t status = PLMSSLSuccess;
    // The record is opened straight into the plaintext buffer: no copy per record.
    if (!nextRecord(&type, &plaintext_, &status)) return status != PLMSSLSuccess ? PLMSSLClosedAbort : PLMSSLWouldBlock;
    plaintextAt_ = 0;
    switch (type) {
      case kApplicationData:
        break;
      case kAlert: {
        PLMData alert = std::move(plaintext_);
        plaintext_.clear();
        int32_t result = onAlert(alert, PLMSSLClosedAbort);
        if (result != PLMSSLSuccess) return result;
        break;
      }
      case kHandshake: {
        const PLMData messages = std::move(plaintext_);
        plaintext_.clear();
        const int32_t result =
            eachHandshakeMessage(messages, PLMSSLSuccess, PLMSSLClosedAbort, [this](uint8_t message, auto body, auto) {
              return onPostHandshake(message, body) == PLMSSLSuccess ? PLMSSLSuccess : PLMSSLClosedAbort;
            });
        if (result != PLMSSLSuccess) return result;
        break;
      }
      default:
        // A stray change_cipher_spec after the handshake is a protocol error.
        plaintext_.clear();
        fail(PLMSSLClosedAbort, "an unexpected record after the handshake");
        return PLMSSLClosedAbort;
    }
  }
}

int32_t Client::write(const uint8_t* bytes, size_t length) {
  if (state_ != State::Connected || closeSent_) return PLMSSLClosedAbort;
  if (length == 0) return PLMSSLSuccess;
  return records_.send(kApplicationData, std::span<const uint8_t>(bytes, length)) ? PLMSSLSuccess : PLMSSLClosedAbort;
}

int32_t Client::closeNotify() {
  if (closeSent_) return PLMSSLSuccess;
  if (!handshakeDone()) return PLMSSLClosedAbort;
  closeSent_ = true;
  static constexpr uint8_t kCloseNotify[2] = {kAlertLevelWarning, kAlertCloseNotify};
  return records_.send(kAlert, kCloseNotify) ? PLMSSLSuccess : PLMSSLClosedAbort;
}

}  // namespace plm::tls
