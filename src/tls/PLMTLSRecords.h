#pragma once
// The record layer of our TLS client: the peer's bytes in, whole records out (opened
// once a read cipher is set), and our records appended to the output (sealed once a
// write cipher is set). Handshake messages are put back together from record payloads
// here too. One owner, one queue.
//
// Version rules it keeps: before keys every record is plaintext; under TLS 1.3 keys
// only application_data records are opened and a change_cipher_spec may still arrive
// in the clear (the caller decides whether it is allowed); under TLS 1.2 keys every
// record is protected and keeps its outer type.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/PLMValue.h"
#include "tls/PLMTLSRecordCipher.h"

namespace plm::tls {

class Records {
 public:
  enum class Next { Record, NeedMore, Failed };

  void feed(const uint8_t* bytes, size_t length);
  size_t buffered() const { return input_.size() - inputAt_; }
  // Raw received bytes, handed on unopened (TLS passthrough); answers the count.
  size_t takeRaw(uint8_t* buffer, size_t capacity);

  // The next whole record, opened when a read cipher is set. On Failed, `failure`
  // says why.
  Next next(uint8_t* type, PLMData& payload, std::string* failure);

  // Appends records carrying `bytes` of a content type, cut at 16,384 bytes, sealed
  // when a write cipher is set. The very first record (our hello) goes out with
  // version 0x0301, as every browser's does.
  bool send(uint8_t type, std::span<const uint8_t> bytes);
  void sendRaw(const uint8_t* bytes, size_t length) { output_.insert(output_.end(), bytes, bytes + length); }
  PLMData& output() { return output_; }

  void setReadCipher(std::unique_ptr<RecordCipher> cipher, bool tls13);
  void setWriteCipher(std::unique_ptr<RecordCipher> cipher) { write_ = std::move(cipher); }
  bool readProtected() const { return read_ != nullptr; }
  bool writeProtected() const { return write_ != nullptr; }

  // ---- handshake messages from handshake record payloads
  void addHandshakeBytes(std::span<const uint8_t> payload) {
    handshake_.insert(handshake_.end(), payload.begin(), payload.end());
  }
  // The next whole handshake message (its 4-byte header included) into `message`.
  // NeedMore while it is incomplete; Failed for a message above the size limit.
  Next nextHandshakeMessage(PLMData& message, std::string* failure);
  bool handshakeBytesPending() const { return !handshake_.empty(); }

 private:
  PLMData input_;
  size_t inputAt_ = 0;
  PLMData output_;
  PLMData handshake_;
  std::unique_ptr<RecordCipher> read_, write_;
  bool readTLS13_ = false;
  bool firstRecordSent_ = false;
};

}  // namespace plm::tls
