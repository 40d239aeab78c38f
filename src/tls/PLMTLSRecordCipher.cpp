#include "tls/PLMTLSRecordCipher.h"

#include <openssl/crypto.h>

#include <cstring>

namespace plm::tls {

namespace {

void putSequence(uint64_t sequence, uint8_t* out) {
  for (int i = 0; i < 8; i++) out[i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
}

}  // namespace

std::unique_ptr<RecordCipher> RecordCipher::make(Layout layout, const EVP_CIPHER* cipher, std::span<const uint8_t> key,
                                                 std::span<const uint8_t> iv) {
  const size_t ivLength = layout == Layout::TLS12ExplicitNonce ? 4 : 12;
  if (!cipher || iv.size() != ivLength || key.size() != static_cast<size_t>(EVP_CIPHER_get_key_length(cipher))) {
    return nullptr;
  }
  std::unique_ptr<RecordCipher> c(new RecordCipher());
  c->layout_ = layout;
  c->cipher_ = cipher;
  std::memcpy(c->iv_, iv.data(), iv.size());
  c->ctx_ = EVP_CIPHER_CTX_new();
  if (!c->ctx_ || EVP_CipherInit_ex(c->ctx_, cipher, nullptr, key.data(), nullptr, 1) != 1) return nullptr;
  return c;
}

RecordCipher::~RecordCipher() {
  EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(iv_, sizeof iv_);
}

size_t RecordCipher::overhead() const {
  switch (layout_) {
    case Layout::TLS13:
      return kRecordHeaderLength + 1 + kAEADTagLength;
    case Layout::TLS12ExplicitNonce:
      return kRecordHeaderLength + 8 + kAEADTagLength;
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

}  // namespace plm::tls
