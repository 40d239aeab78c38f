#include "tls/PLMTLS13Client.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "socket/PLMStreamSocket.h"
#include "tls/PLMSSLClientHello.h"
#include "tls/PLMTLS13Certificates.h"
#include "tls/PLMTLS13Messages.h"

namespace plm::tls13 {

namespace {

enum ContentType : uint8_t { kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kApplicationData = 23 };
constexpr size_t kMaxPlaintext = 16384;
constexpr size_t kMaxCiphertext = kMaxPlaintext + 256;
constexpr size_t kTagLength = 16;
// Handshake messages above this are refused (a certificate chain is the largest).
constexpr size_t kMaxHandshakeMessage = 1 << 20;

PLMData handshakeMessage(uint8_t type, const PLMData& body) {
  PLMData out(4 + body.size());
  out[0] = type;
  out[1] = static_cast<uint8_t>(body.size() >> 16);
  out[2] = static_cast<uint8_t>(body.size() >> 8);
  out[3] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

PLMData nonceFor(const TrafficKeys& keys) {
  PLMData nonce = keys.iv;
  for (int i = 0; i < 8; i++) nonce[nonce.size() - 1 - i] ^= static_cast<uint8_t>(keys.sequence >> (8 * i));
  return nonce;
}

bool aead(const SuiteInfo& suite, const TrafficKeys& keys, bool seal, std::span<const uint8_t> aad,
          std::span<const uint8_t> input, PLMData* output) {
  PLMData nonce = nonceFor(keys);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0;
  bool ok = EVP_CipherInit_ex(ctx, suite.cipher(), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, keys.key.data(), nonce.data(), -1) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1;
  if (seal) {
    output->resize(input.size() + kTagLength);
    ok = ok && EVP_CipherUpdate(ctx, output->data(), &n, input.data(), static_cast<int>(input.size())) == 1 &&
         EVP_CipherFinal_ex(ctx, output->data() + n, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLength, output->data() + input.size()) == 1;
  } else {
    if (input.size() < kTagLength) ok = false;
    size_t length = ok ? input.size() - kTagLength : 0;
    output->resize(length);
    PLMData tag(input.end() - static_cast<long>(ok ? kTagLength : 0), input.end());
    ok = ok && EVP_CipherUpdate(ctx, output->data(), &n, input.data(), static_cast<int>(length)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLength, tag.data()) == 1 &&
         EVP_CipherFinal_ex(ctx, output->data() + n, &n) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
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

bool contains(const std::vector<uint16_t>& list, uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool Ticket::usable(std::chrono::system_clock::time_point now) const {
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - received).count();
  return age >= 0 && age < std::min<int64_t>(message.lifetime, 7 * 24 * 3600) && !psk.empty();
}

Client::Client(Settings settings) : settings_(std::move(settings)) {
  // A ticket is offered only with a suite of its hash (the server must pick one).
  if (settings_.resumption) {
    const SuiteInfo* suite = suiteInfo(settings_.resumption->cipherSuite);
    if (!suite || !settings_.resumption->usable(std::chrono::system_clock::now())) settings_.resumption.reset();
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
  return suite_ ? suite_->name : "";
}

int32_t Client::fail(int32_t status, std::string reason) {
  state_ = State::Failed;
  failure_ = std::move(reason);
  return status;
}

bool Client::offered(uint16_t extension) const {
  return contains(sentExtensions_, extension);
}

PLMData Client::transcriptHash() const {
  const EVP_MD* md = suite_ ? suite_->digest() : EVP_sha256();
  return digestOf(md, transcript_);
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
  if (clientHello().empty() || state_ != State::SendHello) return false;
  std::copy(sessionID.begin(), sessionID.end(), hello_.begin() + kHelloSessionIDOffset);
  fields_.sessionID.assign(sessionID.begin(), sessionID.end());
  return true;
}

void Client::appendRecord(uint8_t type, std::span<const uint8_t> plaintext, bool encrypted) {
  if (!encrypted) {
    // The first hello goes out as a TLS 1.0 record, as every browser does.
    uint16_t version = type == kHandshake && state_ == State::SendHello ? 0x0301 : 0x0303;
    output_.insert(output_.end(),
                   {type, static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version),
                    static_cast<uint8_t>(plaintext.size() >> 8), static_cast<uint8_t>(plaintext.size())});
    output_.insert(output_.end(), plaintext.begin(), plaintext.end());
    return;
  }
  PLMData inner(plaintext.begin(), plaintext.end());
  inner.push_back(type);
  size_t length = inner.size() + kTagLength;
  uint8_t header[5] = {kApplicationData, 0x03, 0x03, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  PLMData sealed;
  aead(*suite_, *writeKeys_, true, header, inner, &sealed);
  writeKeys_->sequence++;
  output_.insert(output_.end(), header, header + 5);
  output_.insert(output_.end(), sealed.begin(), sealed.end());
}

int32_t Client::sendFirstHello() {
  if (clientHello().empty()) return fail(PLMSSLClosedAbort, "the ClientHello could not be made");
  appendRecord(kHandshake, hello_, false);
  transcript_ = hello_;
  state_ = State::WaitServerHello;
  return PLMSSLWouldBlock;
}

void Client::feed(const uint8_t* bytes, size_t length) {
  if (inputAt_ > 0 && inputAt_ == input_.size()) {
    input_.clear();
    inputAt_ = 0;
  }
  input_.insert(input_.end(), bytes, bytes + length);
}

size_t Client::takeRawInput(uint8_t* buffer, size_t capacity) {
  size_t n = std::min(capacity, bufferedInput());
  std::copy_n(input_.begin() + static_cast<long>(inputAt_), n, buffer);
  inputAt_ += n;
  return n;
}

// Takes one whole record apart: false when it is not all there yet, or on a failure
// (then *status is set).
bool Client::nextRecord(uint8_t* type, PLMData* payload, int32_t* status) {
  *status = PLMSSLSuccess;
  if (bufferedInput() < 5) return false;
  const uint8_t* h = input_.data() + inputAt_;
  size_t length = size_t(h[3]) << 8 | h[4];
  if (length > kMaxCiphertext || (h[1] != 0x03)) {
    *status = fail(PLMSSLProtocolError, "a malformed record header");
    return false;
  }
  if (bufferedInput() < 5 + length) return false;
  std::span<const uint8_t> header(h, 5), body(h + 5, length);
  inputAt_ += 5 + length;
  *type = header[0];
  if (*type == kApplicationData && readKeys_) {
    PLMData inner;
    if (!aead(*suite_, *readKeys_, false, header, body, &inner)) {
      *status = fail(PLMSSLProtocolError, "a record that does not decrypt (bad_record_mac)");
      return false;
    }
    readKeys_->sequence++;
    while (!inner.empty() && inner.back() == 0) inner.pop_back();
    if (inner.empty() || inner.size() - 1 > kMaxPlaintext) {
      *status = fail(PLMSSLProtocolError, "a record without content type or too long");
      return false;
    }
    *type = inner.back();
    inner.pop_back();
    *payload = std::move(inner);
    return true;
  }
  if ((*type == kHandshake && readKeys_) || (*type != kHandshake && *type != kAlert && *type != kChangeCipherSpec) ||
      length > kMaxPlaintext) {
    *status = fail(PLMSSLProtocolError, "an unexpected plaintext record of type " + std::to_string(*type));
    return false;
  }
  payload->assign(body.begin(), body.end());
  return true;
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
      // The middlebox-compatibility record: one byte 1, ignored during the handshake.
      if (payload != PLMData{1}) return fail(PLMSSLProtocolError, "a malformed change_cipher_spec");
      continue;
    }
    if (type == kAlert) {
      if (payload.size() == 2 && payload[1] == 0) {
        state_ = State::Closed;
        return PLMSSLClosedGraceful;
      }
      return fail(PLMSSLProtocolError,
                  "the server sent alert " + std::to_string(payload.size() == 2 ? payload[1] : 255));
    }
    if (type != kHandshake) return fail(PLMSSLProtocolError, "application data before the handshake ended");
    if (payload.empty()) return fail(PLMSSLProtocolError, "an empty handshake record");
    handshakeBuffer_.insert(handshakeBuffer_.end(), payload.begin(), payload.end());
    while (handshakeBuffer_.size() >= 4) {
      size_t length = size_t(handshakeBuffer_[1]) << 16 | size_t(handshakeBuffer_[2]) << 8 | handshakeBuffer_[3];
      if (length > kMaxHandshakeMessage) return fail(PLMSSLProtocolError, "a handshake message too long");
      if (handshakeBuffer_.size() < 4 + length) break;
      PLMData whole(handshakeBuffer_.begin(), handshakeBuffer_.begin() + static_cast<long>(4 + length));
      handshakeBuffer_.erase(handshakeBuffer_.begin(), handshakeBuffer_.begin() + static_cast<long>(4 + length));
      int32_t result = handleHandshakeMessage(whole[0], std::span<const uint8_t>(whole).subspan(4), whole);
      if (result != PLMSSLWouldBlock) return result;
    }
  }
}

int32_t Client::handleHandshakeMessage(uint8_t type, std::span<const uint8_t> body, std::span<const uint8_t> whole) {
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
  // A handshake message never spans a change of keys.
  if (keyChange && !handshakeBuffer_.empty()) return fail(PLMSSLProtocolError, "handshake bytes across a key change");
  if (state_ != State::WaitServerHello && type != kServerHello && type != kFinished) {
    transcript_.insert(transcript_.end(), whole.begin(), whole.end());
  }
  return result;
}

int32_t Client::onServerHello(std::span<const uint8_t> body, std::span<const uint8_t> whole) {
  auto hello = parseServerHello(body);
  if (!hello) return fail(PLMSSLProtocolError, "a malformed ServerHello");
  if (hello->selectedVersion != 0x0304) {
    negotiatedVersion_ = hello->selectedVersion ? hello->selectedVersion : hello->legacyVersion;
    return fail(PLMSSLRealityVersionError, "the server chose a version below TLS 1.3");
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
  readKeys_ = trafficKeys(*suite_, serverHandshakeSecret_);
  writeKeys_ = trafficKeys(*suite_, clientHandshakeSecret_);
  state_ = State::WaitEncryptedExtensions;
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
  appendRecord(kChangeCipherSpec, ccs, false);
  appendRecord(kHandshake, second, false);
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
    bool found = false;
    for (size_t at = 0; at < settings_.alpn.size();) {
      size_t length = settings_.alpn[at];
      if (at + 1 + length > settings_.alpn.size()) break;
      found |= std::string(settings_.alpn.begin() + static_cast<long>(at + 1),
                           settings_.alpn.begin() + static_cast<long>(at + 1 + length)) == extensions->alpn;
      at += 1 + length;
    }
    if (!found) return fail(PLMSSLProtocolError, "the server selected a protocol we did not offer");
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
  // empty Certificate when one was asked for, and Finished.
  if (!helloRetried_) {
    const uint8_t ccs[1] = {1};
    appendRecord(kChangeCipherSpec, ccs, false);
  }
  if (certificateRequested_) {
    PLMData certificate = {static_cast<uint8_t>(certificateRequestContext_.size())};
    certificate.insert(certificate.end(), certificateRequestContext_.begin(), certificateRequestContext_.end());
    certificate.insert(certificate.end(), {0, 0, 0});
    PLMData message = handshakeMessage(kCertificate, certificate);
    transcript_.insert(transcript_.end(), message.begin(), message.end());
    appendRecord(kHandshake, message, true);
  }
  PLMData clientKey = hkdfExpandLabel(md, clientHandshakeSecret_, "finished", {}, EVP_MD_get_size(md));
  PLMData finished = handshakeMessage(kFinished, hmacOf(md, clientKey, transcriptHash()));
  transcript_.insert(transcript_.end(), finished.begin(), finished.end());
  appendRecord(kHandshake, finished, true);
  resumptionSecret_ = deriveSecret(md, master, "res master", transcriptHash());
  OPENSSL_cleanse(master.data(), master.size());
  readKeys_ = trafficKeys(*suite_, serverAppSecret_);
  writeKeys_ = trafficKeys(*suite_, clientAppSecret_);
  state_ = State::Connected;
  return PLMSSLSuccess;
}

int32_t Client::onPostHandshake(uint8_t type, std::span<const uint8_t> body) {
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
    readKeys_ = trafficKeys(*suite_, serverAppSecret_);
    if (*request == 1) {
      PLMData update = handshakeMessage(kKeyUpdate, PLMData{0});
      appendRecord(kHandshake, update, true);
      clientAppSecret_ = hkdfExpandLabel(md, clientAppSecret_, "traffic upd", {}, EVP_MD_get_size(md));
      writeKeys_ = trafficKeys(*suite_, clientAppSecret_);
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
    PLMData payload;
    int32_t status = PLMSSLSuccess;
    if (!nextRecord(&type, &payload, &status)) return status != PLMSSLSuccess ? PLMSSLClosedAbort : PLMSSLWouldBlock;
    switch (type) {
      case kApplicationData:
        plaintext_ = std::move(payload);
        plaintextAt_ = 0;
        break;
      case kAlert:
        if (payload.size() == 2 && payload[1] == 0) {
          state_ = State::Closed;
          return PLMSSLClosedGraceful;
        }
        fail(PLMSSLClosedAbort, "the server sent alert " + std::to_string(payload.size() == 2 ? payload[1] : 255));
        return PLMSSLClosedAbort;
      case kHandshake: {
        handshakeBuffer_.insert(handshakeBuffer_.end(), payload.begin(), payload.end());
        while (handshakeBuffer_.size() >= 4) {
          size_t length = size_t(handshakeBuffer_[1]) << 16 | size_t(handshakeBuffer_[2]) << 8 | handshakeBuffer_[3];
          if (length > kMaxHandshakeMessage) return fail(PLMSSLClosedAbort, "a handshake message too long");
          if (handshakeBuffer_.size() < 4 + length) break;
          PLMData whole(handshakeBuffer_.begin(), handshakeBuffer_.begin() + static_cast<long>(4 + length));
          handshakeBuffer_.erase(handshakeBuffer_.begin(), handshakeBuffer_.begin() + static_cast<long>(4 + length));
          if (onPostHandshake(whole[0], std::span<const uint8_t>(whole).subspan(4)) != PLMSSLSuccess) {
            return PLMSSLClosedAbort;
          }
        }
        break;
      }
      default:
        // A stray change_cipher_spec after the handshake is a protocol error.
        fail(PLMSSLClosedAbort, "an unexpected record after the handshake");
        return PLMSSLClosedAbort;
    }
  }
}

int32_t Client::write(const uint8_t* bytes, size_t length) {
  if (state_ != State::Connected) return PLMSSLClosedAbort;
  for (size_t at = 0; at < length; at += kMaxPlaintext) {
    size_t n = std::min(kMaxPlaintext, length - at);
    appendRecord(kApplicationData, std::span<const uint8_t>(bytes + at, n), true);
  }
  return PLMSSLSuccess;
}

}  // namespace plm::tls13
