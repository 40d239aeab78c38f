#include "crypto/PLMWebSocket.h"

#include <algorithm>
#include <cstring>

#include "crypto/PLMCryptoPrimitives.h"
#include "platform/PLMURL.h"

using namespace plm::crypto;

namespace {
enum : uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };
constexpr uint8_t kReservedBits = 0x70;
constexpr uint16_t kNormal = 1000, kProtocolError = 1002, kInvalidData = 1007;

// Status codes a peer may put in its close (RFC 6455 section 7.4 and the IANA registry):
// 1004-1006 and 1015 are never sent, the rest below 3000 are reserved.
bool isSendableCloseStatus(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

std::optional<PLMData> maskedFrame(uint8_t opcode, std::span<const uint8_t> payload) {
  uint8_t mask[4];
  if (!randomBytes(mask, 4)) return std::nullopt;
  return PLMWebSocket::constructFrame(opcode, payload, mask);
}
}  // namespace

bool PLMWebSocket::UTF8Check::take(std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    if (needed > 0) {
      if (b < low || b > high) return false;
      needed--;
      low = 0x80, high = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    // The first byte says how many follow and, against overlong forms, surrogates and
    // code points past U+10FFFF, the range of the second.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b == 0xE0) {
      needed = 2, low = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      needed = 2;
    } else if (b == 0xED) {
      needed = 2, high = 0x9F;
    } else if (b == 0xF0) {
      needed = 3, low = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      needed = 3;
    } else if (b == 0xF4) {
      needed = 3, high = 0x8F;
    } else {
      return false;
    }
  }
  return true;
}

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
  auto failed = [&](uint16_t code) {
    input.fail();
    closeCode_ = code;
    return Status::Failed;
  };
  const bool server = role_ == Role::Server;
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
      if (server && textMessage_ && !text_.take(std::span<const uint8_t>(payload).subspan(at, n)))
        return failed(kInvalidData);
      if (leftPayloadLength_ == 0) {
        totalPayloadLength_ = 0;
        maskIndex_ = -1;
        std::memset(mask_, 0, 4);
        if (server && textMessage_ && finalFrame_ && !text_.complete()) return failed(kInvalidData);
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
    if (length >> 63) return failed(kProtocolError);  // the most significant bit must be 0
    // A client masks every frame, and no extension was agreed that would give the
    // reserved bits or opcodes a meaning.
    if (server && (!masked || (b0 & kReservedBits) || (!(opcode & 0x08) && opcode > kBinary)))
      return failed(kProtocolError);
    const uint8_t* maskBytes = masked ? in + pos + header - 4 : nullptr;
    if (opcode & 0x08) {
      // Control frames are short, never fragmented, and handled whole.
      if (length > 125 || !(b0 & 0x80) || opcode > kPong) return failed(kProtocolError);
      if (size - pos < header + length) break;
      uint8_t body[125];
      for (size_t j = 0; j < length; j++) body[j] = in[pos + header + j] ^ (maskBytes ? maskBytes[j & 3] : 0);
      pos += header + size_t(length);
      if (opcode == kClose) {
        // A close holds nothing, or a status a peer may send and a UTF-8 reason.
        if (server && length == 1) return failed(kProtocolError);
        if (server && length >= 2 && !isSendableCloseStatus(readBE16(body))) return failed(kProtocolError);
        if (server && length > 2 && !plm_isValidUTF8({reinterpret_cast<const char*>(body) + 2, size_t(length) - 2}))
          return failed(kInvalidData);
        input.fail();  // nothing after a close frame matters
        closeCode_ = kNormal;
        return Status::Closed;
      }
      if (opcode == kPing && reply) {
        auto pong = server ? std::optional(constructFrame(kPong, {body, size_t(length)}, nullptr))
                           : constructDataForPong({body, size_t(length)});
        if (!pong) return failed(kProtocolError);
        reply->insert(reply->end(), pong->begin(), pong->end());
      }
      continue;
    }
    // A continuation goes on a message whose last frame left it open, and only such a
    // message takes one: a browser never sends a continuation first, nor a new message
    // inside a fragmented one.
    if (server && (opcode == kContinuation) != fragmented_) return failed(kProtocolError);
    fragmented_ = !(b0 & 0x80);
    finalFrame_ = b0 & 0x80;
    if (opcode != kContinuation) {
      textMessage_ = opcode == kText;
      text_ = UTF8Check();
    }
    pos += header;
    if (length == 0) {
      // An empty data frame carries nothing; one that ends a text message ends its text.
      if (server && textMessage_ && finalFrame_ && !text_.complete()) return failed(kInvalidData);
      continue;
    }
    totalPayloadLength_ = leftPayloadLength_ = length;
    maskIndex_ = masked ? 0 : -1;
    if (masked) std::memcpy(mask_, maskBytes, 4);
  }
  input.keep(pos);
  return Status::Open;
}
