#pragma once
// The protection of one direction of TLS records, for both versions our client speaks.
// The cipher context keeps its key schedule across records: a record costs one nonce
// set-up, no allocation beyond the growth of the caller's buffer.
//
// clang-format off
// | version, cipher          | nonce / IV            | record body               | MAC input or additional data     |
// |--------------------------|-----------------------|---------------------------|----------------------------------|
// | 1.3, any AEAD            | iv(12) XOR sequence   | ct(plaintext‖type) tag    | the record header                |
// | 1.2, AES-GCM (RFC 5288)  | salt(4) ‖ explicit(8) | explicit(8) ct tag        | sequence(8) type 03 03 length(2) |
// | 1.2, ChaCha20 (RFC 7905) | iv(12) XOR sequence   | ct tag                    | sequence(8) type 03 03 length(2) |
// | 1.2, AES-CBC, HMAC-SHA1  | random IV(16)         | IV ct(plaintext‖mac‖pad)  | the same 13 bytes ‖ plaintext    |
// clang-format on
//
// The explicit part of a 1.2 GCM nonce is the record's sequence number, which never
// repeats under one key. CBC records are MAC-then-encrypt (encrypt_then_mac is never
// offered); a bad padding is checked as if there were none and fails on the MAC, so
// both failures look alike (RFC 5246 section 6.2.3.2). One owner, one queue.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

#include "platform/PLMValue.h"

namespace plm::tls {

enum ContentType : uint8_t { kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kApplicationData = 23 };
// Alert level and the descriptions our client acts on.
enum Alert : uint8_t { kAlertLevelWarning = 1, kAlertCloseNotify = 0, kAlertNoRenegotiation = 100 };
inline constexpr size_t kMaxPlaintext = 16384;
inline constexpr size_t kRecordHeaderLength = 5;
inline constexpr size_t kAEADTagLength = 16;

class RecordCipher {
 public:
  enum class Layout { TLS13, TLS12ExplicitNonce, TLS12XorNonce, TLS12CBC };

  // `iv` is 12 bytes, 4 (the salt) for TLS12ExplicitNonce, none for TLS12CBC, which
  // takes its HMAC hash and key instead. Null when the lengths do not fit the cipher
  // or the context cannot be made.
  static std::unique_ptr<RecordCipher> make(Layout layout, const EVP_CIPHER* cipher, std::span<const uint8_t> key,
                                            std::span<const uint8_t> iv, const EVP_MD* mac = nullptr,
                                            std::span<const uint8_t> macKey = {});
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // Appends one whole record (header and protected body) holding `plaintext` (at most
  // kMaxPlaintext bytes) of content type `type` to `out`.
  bool seal(uint8_t type, std::span<const uint8_t> plaintext, PLMData& out);
  // Opens one record; `plaintext` gets its content and `type` its real content type
  // (for 1.3 the inner type, padding removed). False when it does not authenticate.
  bool open(std::span<const uint8_t> header, std::span<const uint8_t> body, uint8_t* type, PLMData& plaintext);

  uint64_t sequence() const { return sequence_; }
  // The bytes a record adds to its plaintext (1.3 counts the inner type byte).
  size_t overhead() const;

 private:
  RecordCipher() = default;
  bool setNonce(bool seal);
  void additionalData(uint8_t type, size_t length, uint8_t out[13]) const;
  bool sealCBC(uint8_t type, std::span<const uint8_t> plaintext, PLMData& out);
  bool openCBC(std::span<const uint8_t> header, std::span<const uint8_t> body, uint8_t* type, PLMData& plaintext);
  bool mac(uint8_t type, std::span<const uint8_t> plaintext, uint8_t* out);
  // CBC decryption needs the decryption key schedule: the context is set up again
  // with the key when the direction changes.
  bool startCBC(bool seal, const uint8_t* iv);

  Layout layout_ = Layout::TLS13;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  const EVP_CIPHER* cipher_ = nullptr;
  uint8_t iv_[12] = {};
  uint64_t sequence_ = 0;
  // CBC only.
  EVP_MAC_CTX* mac_ = nullptr;
  size_t macLength_ = 0;
  PLMData key_;
  int direction_ = -1;
};

}  // namespace plm::tls
