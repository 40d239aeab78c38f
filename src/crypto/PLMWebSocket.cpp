#include "crypto/PLMWebSocket.h"

#include <algorithm>
#include <cstring>

#include "crypto/PLMCryptoPrimitives.h"

using namespace plm::crypto;

namespace {
enum : uint8_t { kContinuation = 0x0, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };
constexpr uint8_t kReservedBits = 0x70;

std::optional<PLMData> maskedFrame(uint8_t opcode, std::span<const uint8_t> payload) {
  uint8_t mask[4];
  if (!randomBytes(mask, 4)) return std::nullopt;
  return PLMWebSocket::constructFrame(opcode, payload, mask);
}
}  // namespace

PLMData PLMWebSocket::constructFrame(uint8_t opcode, std::span<const uint8_t> payload, const uint8_t* mask) {
  const size_t n = payload.size();
  const size_t lengthBytes = n < 126 ? 0 : n <= 0xFFFF ? 2 : 8;
  const size_t maskBytes = mask ? 4 : 0;
  const uint8_t maskBit = mask ? 0x80 : 0;
  PLMData out(2 + lengthBytes + maskBytes + n);
  out[0] = uint8_t(0x80 | opcode);
  if (lengthBytes == 0) {
    out[1] = uint8_t(maskBit | n);
  } else if (lengthBytes == 2) {
    out[1] = uint8_t(maskBit | 126);
    writeBE16(&out[2], uint16_t(n));
  } else {
    out[1] = uint8_t(maskBit | 127);
    writeBE64(&out[2], n);
  }
  uint8_t* body = &out[2 + lengthBytes];
  if (!mask) {
    if (n) std::memcpy(body, payload.data(), n);
    return out;
  }
  std::memcpy(body, mask, 4);
  body += 4;
  for (size_t i = 0; i < n; i++) body[i] = payload[i] ^ mask[i & 3];
  return out;
}

std::optional<PLMData> PLMWebSocket::constructDataFromPayload(std::span<const uint8_t> payload) {
  return maskedFrame(kBinary, payload);
}

std::optional<PLMData> PLMWebSocket::constructDataForClosure() {
  static constexpr uint8_t kNormalClosure[2] = {0x03, 0xE8};  // status 1000
  return maskedFrame(kClose, kNormalClosure);
}

std::optional<PLMData> PLMWebSocket::constructDataForPong(std::span<const uint8_t> payload) {
  if (payload.size() > 125) return std::nullopt;
  return maskedFrame(kPong, payload);
}

PLMWebSocket::Status PLMWebSocket::getPayloadFromData(std::span<const uint8_t> data, PLMData& payload, PLMData* reply) {
  JoinedInput input(data, cachedData_);
  const uint8_t* in = input.data();
  const size_t size = input.size();
  size_t pos = 0;
  while (true) {
    if (totalPayloadLength_ != 0) {
      // Inside a data frame: deliver what has arrived, unmasking from where the
      // last call stopped.
      const size_t n = size_t(std::min<uint64_t>(size - pos, leftPayloadLength_));
      if (n == 0) break;
      const size_t at = payload.size();
      payload.insert(payload.end(), in + pos, in + pos + n);
      if (maskIndex_ >= 0) {
        for (size_t j = 0; j < n; j++) payload[at + j] ^= mask_[(size_t(maskIndex_) + j) & 3];
        maskIndex_ = int8_t((size_t(maskIndex_) + n) & 3);
      }
      pos += n;
      leftPayloadLength_ -= n;
      if (leftPayloadLength_ == 0) {
        totalPayloadLength_ = 0;
        maskIndex_ = -1;
        std::memset(mask_, 0, 4);
      }
      continue;
    }
    if (size - pos < 2) break;
    const uint8_t b0 = in[pos], b1 = in[pos + 1];
    const uint8_t opcode = b0 & 0x0F;
    const bool masked = b1 & 0x80;
    const uint8_t length7 = b1 & 0x7F;
    const size_t header = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + (masked ? 4 : 0);
    if (size - pos < header) break;
    uint64_t length = length7;
    if (length7 == 126) length = readBE16(in + pos + 2);
    if (length7 == 127) length = readBE64(in + pos + 2);
    if (length >> 63) {
      input.fail();
      return Status::Failed;  // the most significant bit must be 0
    }
    // A client masks every frame, and no extension was agreed that would give the
    // reserved bits or opcodes a meaning.
    if (role_ == Role::Server && (!masked || (b0 & kReservedBits) || (!(opcode & 0x08) && opcode > kBinary))) {
      input.fail();
      return Status::Failed;
    }
    const uint8_t* maskBytes = masked ? in + pos + header - 4 : nullptr;
    if (opcode & 0x08) {
      // Control frames are short, never fragmented, and handled whole.
      if (length > 125 || !(b0 & 0x80) || opcode > kPong) {
        input.fail();
        return Status::Failed;
      }
      if (size - pos < header + length) break;
      uint8_t body[125];
      for (size_t j = 0; j < length; j++) body[j] = in[pos + header + j] ^ (maskBytes ? maskBytes[j & 3] : 0);
      pos += header + size_t(length);
      if (opcode == kClose) {
        input.fail();  // nothing after a close frame matters
        return Status::Closed;
      }
      if (opcode == kPing && reply) {
        auto pong = role_ == Role::Server ? std::optional(constructFrame(kPong, {body, size_t(length)}, nullptr))
                                          : constructDataForPong({body, size_t(length)});
        if (!pong) {
          input.fail();
          return Status::Failed;
        }
        reply->insert(reply->end(), pong->begin(), pong->end());
      }
      continue;
    }
    // A continuation goes on a message whose last frame left it open, and only such a
    // message takes one: a browser never sends a continuation first, nor a new message
    // inside a fragmented one.
    if (role_ == Role::Server && (opcode == kContinuation) != fragmented_) {
      input.fail();
      return Status::Failed;
    }
    fragmented_ = !(b0 & 0x80);
    pos += header;
    if (length == 0) continue;  // an empty data frame carries nothing; read on
    totalPayloadLength_ = leftPayloadLength_ = length;
    maskIndex_ = masked ? 0 : -1;
    if (masked) std::memcpy(mask_, maskBytes, 4);
  }
  input.keep(pos);
  return Status::Open;
}
