#include "tls/PLMTLSRecords.h"

#include <algorithm>

namespace plm::tls {

namespace {

// Handshake messages above this are refused (a certificate chain is the largest).
constexpr size_t kMaxHandshakeMessage = 1 << 20;
// TLS 1.2 allows 2,048 bytes of expansion, TLS 1.3 256; the larger bound serves both.
constexpr size_t kMaxCiphertext = kMaxPlaintext + 2048;

}  // namespace

void Records::feed(const uint8_t* bytes, size_t length) {
  // Drop what was taken apart: a partial record stays, so the buffer holds at most a
  // record and a read's worth.
  if (inputAt_ > 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(inputAt_));
    inputAt_ = 0;
  }
  input_.insert(input_.end(), bytes, bytes + length);
}

size_t Records::takeRaw(uint8_t* buffer, size_t capacity) {
  size_t n = std::min(capacity, buffered());
  std::copy_n(input_.begin() + static_cast<long>(inputAt_), n, buffer);
  inputAt_ += n;
  return n;
}

void Records::setReadCipher(std::unique_ptr<RecordCipher> cipher, bool tls13) {
  read_ = std::move(cipher);
  readTLS13_ = tls13;
}

Records::Next Records::next(uint8_t* type, PLMData& payload, std::string* failure) {
  if (buffered() < kRecordHeaderLength) return Next::NeedMore;
  const uint8_t* h = input_.data() + inputAt_;
  const size_t length = size_t(h[3]) << 8 | h[4];
  if (h[1] != 0x03 || length > (read_ ? kMaxCiphertext : kMaxPlaintext)) {
    *failure = "a malformed record header";
    return Next::Failed;
  }
  if (buffered() < kRecordHeaderLength + length) return Next::NeedMore;
  std::span<const uint8_t> header(h, kRecordHeaderLength), body(h + kRecordHeaderLength, length);
  inputAt_ += kRecordHeaderLength + length;
  *type = header[0];
  if (read_ && (!readTLS13_ || *type == kApplicationData)) {
    if (!read_->open(header, body, type, payload)) {
      *failure = "a record that does not decrypt (bad_record_mac)";
      return Next::Failed;
    }
    if (payload.size() > kMaxPlaintext) {
      *failure = "a record longer than 16,384 bytes";
      return Next::Failed;
    }
    return Next::Record;
  }
  if ((*type == kHandshake && read_) || (*type != kHandshake && *type != kAlert && *type != kChangeCipherSpec)) {
    *failure = "an unexpected plaintext record of type " + std::to_string(*type);
    return Next::Failed;
  }
  payload.assign(body.begin(), body.end());
  return Next::Record;
}

bool Records::send(uint8_t type, std::span<const uint8_t> bytes) {
  size_t at = 0;
  do {
    const size_t n = std::min(kMaxPlaintext, bytes.size() - at);
    auto piece = bytes.subspan(at, n);
    if (write_) {
      if (!write_->seal(type, piece, output_)) return false;
    } else {
      const uint8_t minor = firstRecordSent_ ? 0x03 : 0x01;
      output_.insert(output_.end(), {type, 0x03, minor, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
      output_.insert(output_.end(), piece.begin(), piece.end());
    }
    firstRecordSent_ = true;
    at += n;
  } while (at < bytes.size());
  return true;
}

Records::Next Records::nextHandshakeMessage(PLMData& message, std::string* failure) {
  if (handshake_.size() < 4) return Next::NeedMore;
  const size_t length = size_t(handshake_[1]) << 16 | size_t(handshake_[2]) << 8 | handshake_[3];
  if (length > kMaxHandshakeMessage) {
    *failure = "a handshake message too long";
    return Next::Failed;
  }
  if (handshake_.size() < 4 + length) return Next::NeedMore;
  message.assign(handshake_.begin(), handshake_.begin() + static_cast<long>(4 + length));
  handshake_.erase(handshake_.begin(), handshake_.begin() + static_cast<long>(4 + length));
  return Next::Record;
}

}  // namespace plm::tls
