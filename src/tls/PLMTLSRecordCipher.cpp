#include "tls/PLMTLSRecordCipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

namespace plm::tls {

namespace {

void putSequence(uint64_t sequence, uint8_t* out) {
  for (int i = 0; i < 8; i++) out[i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
}

constexpr size_t kCBCBlock = 16;

// 0xff when a < b, else 0, without a branch on either.
uint8_t lessThanMask(size_t a, size_t b) {
  return static_cast<uint8_t>(0 - ((a - b) >> (sizeof(size_t) * 8 - 1)));
}

}  // namespace

std::unique_ptr<RecordCipher> RecordCipher::make(Layout layout, const EVP_CIPHER* cipher, std::span<const uint8_t> key,
                                                 std::span<const uint8_t> iv, const EVP_MD* mac,
                                                 std::span<const uint8_t> macKey) {
  const bool cbc = layout == Layout::TLS12CBC;
  const size_t ivLength = cbc ? 0 : layout == Layout::TLS12ExplicitNonce ? 4 : 12;
  if (!cipher || iv.size() != ivLength || key.size() != static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)) ||
      cbc != (mac != nullptr) || (cbc && (macKey.empty() || EVP_CIPHER_get_block_size(cipher) != kCBCBlock))) {
    return nullptr;
  }
  std::unique_ptr<RecordCipher> c(new RecordCipher());
  c->layout_ = layout;
  c->cipher_ = cipher;
  if (!iv.empty()) std::memcpy(c->iv_, iv.data(), iv.size());
  c->ctx_ = EVP_CIPHER_CTX_new();
  if (!c->ctx_ || EVP_CipherInit_ex(c->ctx_, cipher, nullptr, key.data(), nullptr, 1) != 1) return nullptr;
  if (cbc) {
    c->direction_ = 1;
    c->key_.assign(key.begin(), key.end());
    c->macLength_ = static_cast<size_t>(EVP_MD_get_size(mac));
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    c->mac_ = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    EVP_MAC_free(hmac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(mac)), 0),
        OSSL_PARAM_construct_end()};
    if (!c->mac_ || EVP_MAC_init(c->mac_, macKey.data(), macKey.size(), params) != 1) return nullptr;
  }
  return c;
}

RecordCipher::~RecordCipher() {
  EVP_CIPHER_CTX_free(ctx_);
  EVP_MAC_CTX_free(mac_);
  OPENSSL_cleanse(iv_, sizeof iv_);
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

size_t RecordCipher::overhead() const {
  switch (layout_) {
    case Layout::TLS13:
      return kRecordHeaderLength + 1 + kAEADTagLength;
    case Layout::TLS12ExplicitNonce:
      return kRecordHeaderLength + 8 + kAEADTagLength;
    case Layout::TLS12CBC:
      // The IV, the MAC and at most one block of padding.
      return kRecordHeaderLength + kCBCBlock + macLength_ + kCBCBlock;
    case Layout::TLS12XorNonce:
      break;
  }
  return kRecordHeaderLength + kAEADTagLength;
}

// The nonce of the current sequence number; for the explicit layout the caller has
// put the explicit part (the sequence number) into the record already, which is the
// same value.
bool RecordCipher::setNonce(bool seal) {
  uint8_t nonce[12];
  if (layout_ == Layout::TLS12ExplicitNonce) {
    std::memcpy(nonce, iv_, 4);
    putSequence(sequence_, nonce + 4);
  } else {
    std::memcpy(nonce, iv_, 12);
    uint8_t sequence[8];
    putSequence(sequence_, sequence);
    for (int i = 0; i < 8; i++) nonce[4 + i] ^= sequence[i];
  }
  return EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, seal ? 1 : 0) == 1;
}

void RecordCipher::additionalData(uint8_t type, size_t length, uint8_t out[13]) const {
  putSequence(sequence_, out);
  out[8] = type;
  out[9] = 0x03;
  out[10] = 0x03;
  out[11] = static_cast<uint8_t>(length >> 8);
  out[12] = static_cast<uint8_t>(length);
}

bool RecordCipher::seal(uint8_t type, std::span<const uint8_t> plaintext, PLMData& out) {
  if (plaintext.size() > kMaxPlaintext) return false;
  if (layout_ == Layout::TLS12CBC) return sealCBC(type, plaintext, out);
  const bool tls13 = layout_ == Layout::TLS13;
  const size_t explicitLength = layout_ == Layout::TLS12ExplicitNonce ? 8 : 0;
  const size_t bodyLength = explicitLength + plaintext.size() + (tls13 ? 1 : 0) + kAEADTagLength;
  const size_t at = out.size();
  out.resize(at + kRecordHeaderLength + bodyLength);
  uint8_t* record = out.data() + at;
  record[0] = tls13 ? uint8_t(kApplicationData) : type;
  record[1] = 0x03;
  record[2] = 0x03;
  record[3] = static_cast<uint8_t>(bodyLength >> 8);
  record[4] = static_cast<uint8_t>(bodyLength);
  uint8_t aad[13];
  size_t aadLength = kRecordHeaderLength;
  if (tls13) {
    std::memcpy(aad, record, kRecordHeaderLength);
  } else {
    additionalData(type, plaintext.size(), aad);
    aadLength = sizeof aad;
  }
  if (explicitLength) putSequence(sequence_, record + kRecordHeaderLength);
  uint8_t* sealed = record + kRecordHeaderLength + explicitLength;
  const size_t sealedLength = plaintext.size() + (tls13 ? 1 : 0);
  int n = 0;
  bool ok = setNonce(true) && EVP_CipherUpdate(ctx_, nullptr, &n, aad, static_cast<int>(aadLength)) == 1 &&
            (plaintext.empty() ||
             EVP_CipherUpdate(ctx_, sealed, &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1) &&
            (!tls13 || EVP_CipherUpdate(ctx_, sealed + plaintext.size(), &n, &type, 1) == 1) &&
            EVP_CipherFinal_ex(ctx_, sealed + sealedLength, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kAEADTagLength, sealed + sealedLength) == 1;
  if (!ok) {
    out.resize(at);
    return false;
  }
  sequence_++;
  return true;
}

bool RecordCipher::open(std::span<const uint8_t> header, std::span<const uint8_t> body, uint8_t* type,
                        PLMData& plaintext) {
  if (layout_ == Layout::TLS12CBC) return openCBC(header, body, type, plaintext);
  const bool tls13 = layout_ == Layout::TLS13;
  const size_t explicitLength = layout_ == Layout::TLS12ExplicitNonce ? 8 : 0;
  if (header.size() != kRecordHeaderLength || body.size() < explicitLength + kAEADTagLength + (tls13 ? 1 : 0)) {
    return false;
  }
  const size_t sealedLength = body.size() - explicitLength - kAEADTagLength;
  if (sealedLength > kMaxPlaintext + (tls13 ? 1 : 0)) return false;
  uint8_t aad[13];
  size_t aadLength = kRecordHeaderLength;
  if (tls13) {
    std::memcpy(aad, header.data(), kRecordHeaderLength);
  } else {
    additionalData(header[0], sealedLength, aad);
    aadLength = sizeof aad;
  }
  bool ok;
  if (explicitLength) {
    // The peer's explicit nonce, whatever value it chose.
    uint8_t nonce[12];
    std::memcpy(nonce, iv_, 4);
    std::memcpy(nonce + 4, body.data(), 8);
    ok = EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 0) == 1;
  } else {
    ok = setNonce(false);
  }
  plaintext.resize(sealedLength);
  uint8_t tag[kAEADTagLength];
  std::memcpy(tag, body.data() + body.size() - kAEADTagLength, kAEADTagLength);
  int n = 0;
  ok = ok && EVP_CipherUpdate(ctx_, nullptr, &n, aad, static_cast<int>(aadLength)) == 1 &&
       (sealedLength == 0 || EVP_CipherUpdate(ctx_, plaintext.data(), &n, body.data() + explicitLength,
                                              static_cast<int>(sealedLength)) == 1) &&
       EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kAEADTagLength, tag) == 1 &&
       EVP_CipherFinal_ex(ctx_, plaintext.data() + sealedLength, &n) == 1;
  if (!ok) {
    plaintext.clear();
    return false;
  }
  sequence_++;
  if (!tls13) {
    *type = header[0];
    return true;
  }
  // TLSInnerPlaintext: content, the real type, then zero padding.
  size_t end = plaintext.size();
  while (end > 0 && plaintext[end - 1] == 0) end--;
  if (end == 0) {
    plaintext.clear();
    return false;
  }
  *type = plaintext[end - 1];
  plaintext.resize(end - 1);
  return true;
}

bool RecordCipher::startCBC(bool seal, const uint8_t* iv) {
  const int direction = seal ? 1 : 0;
  const bool rekey = direction_ != direction;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, rekey ? key_.data() : nullptr, iv, direction) != 1) return false;
  direction_ = direction;
  return EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
}

// HMAC(mac key, sequence ‖ type ‖ version ‖ length ‖ plaintext) (RFC 5246 section 6.2.3.1).
bool RecordCipher::mac(uint8_t type, std::span<const uint8_t> plaintext, uint8_t* out) {
  uint8_t header[13];
  additionalData(type, plaintext.size(), header);
  size_t length = 0;
  return EVP_MAC_init(mac_, nullptr, 0, nullptr) == 1 && EVP_MAC_update(mac_, header, sizeof header) == 1 &&
         EVP_MAC_update(mac_, plaintext.data(), plaintext.size()) == 1 &&
         EVP_MAC_final(mac_, out, &length, EVP_MAX_MD_SIZE) == 1 && length == macLength_;
}

bool RecordCipher::sealCBC(uint8_t type, std::span<const uint8_t> plaintext, PLMData& out) {
  const size_t content = plaintext.size() + macLength_;
  const size_t padding = kCBCBlock - content % kCBCBlock;  // 1 to 16 bytes, each padding - 1
  const size_t bodyLength = kCBCBlock + content + padding;
  const size_t at = out.size();
  out.resize(at + kRecordHeaderLength + bodyLength);
  uint8_t* record = out.data() + at;
  record[0] = type;
  record[1] = 0x03;
  record[2] = 0x03;
  record[3] = static_cast<uint8_t>(bodyLength >> 8);
  record[4] = static_cast<uint8_t>(bodyLength);
  uint8_t* iv = record + kRecordHeaderLength;
  uint8_t* data = iv + kCBCBlock;
  if (!plaintext.empty()) std::memcpy(data, plaintext.data(), plaintext.size());
  std::memset(data + content, static_cast<int>(padding - 1), padding);
  int n = 0;
  const int length = static_cast<int>(content + padding);
  bool ok = RAND_bytes(iv, kCBCBlock) == 1 && mac(type, plaintext, data + plaintext.size()) && startCBC(true, iv) &&
            EVP_CipherUpdate(ctx_, data, &n, data, length) == 1 && n == length;
  if (!ok) {
    out.resize(at);
    return false;
  }
  sequence_++;
  return true;
}

bool RecordCipher::openCBC(std::span<const uint8_t> header, std::span<const uint8_t> body, uint8_t* type,
                           PLMData& plaintext) {
  // At least the IV and the blocks that hold the MAC and one padding byte.
  const size_t smallest = kCBCBlock + (macLength_ + 1 + kCBCBlock - 1) / kCBCBlock * kCBCBlock;
  if (header.size() != kRecordHeaderLength || body.size() < smallest || body.size() % kCBCBlock != 0) return false;
  const size_t length = body.size() - kCBCBlock;
  plaintext.resize(length);
  int n = 0;
  if (!startCBC(false, body.data()) ||
      EVP_CipherUpdate(ctx_, plaintext.data(), &n, body.data() + kCBCBlock, static_cast<int>(length)) != 1 ||
      static_cast<size_t>(n) != length) {
    plaintext.clear();
    return false;
  }
  // The padding is checked over the most it can cover, whatever its length byte says;
  // a bad one is taken as none, so the MAC check below fails in about the same time.
  const size_t padding = plaintext[length - 1];
  uint8_t good = lessThanMask(padding + macLength_, length);
  const size_t span = std::min<size_t>(256, length);
  for (size_t i = 1; i <= span; i++) {
    const uint8_t inPadding = lessThanMask(i - 1, padding + 1);
    good &= static_cast<uint8_t>(~(inPadding & (plaintext[length - i] ^ static_cast<uint8_t>(padding))));
  }
  const bool paddingGood = good == 0xff;
  const size_t content = length - macLength_ - 1 - (paddingGood ? padding : 0);
  uint8_t expected[EVP_MAX_MD_SIZE];
  const bool macGood = mac(header[0], std::span(plaintext).first(content), expected) &&
                       CRYPTO_memcmp(expected, plaintext.data() + content, macLength_) == 0;
  if (!(paddingGood & macGood)) {
    plaintext.clear();
    return false;
  }
  plaintext.resize(content);
  sequence_++;
  *type = header[0];
  return true;
}

}  // namespace plm::tls
