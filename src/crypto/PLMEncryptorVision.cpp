// Trojan and AnyTLS keys, VLESS vision padding frames and simple-obfs TLS framing.
#include <algorithm>
#include <cstring>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::crypto;

namespace {

constexpr size_t kVisionPiece = 8069;
constexpr size_t kObfsRecord = 14383;

void appendDataRecord(PLMData& out, const uint8_t* payload, size_t size) {
  const uint8_t header[5] = {0x17, 0x03, 0x03, uint8_t(size >> 8), uint8_t(size)};
  out.insert(out.end(), header, header + 5);
  out.insert(out.end(), payload, payload + size);
}

}  // namespace

// ---- Trojan, AnyTLS ----

PLMData PLMEncryptor::trojanEncryptKeyFromPassword(std::string_view password) {
  uint8_t digest[28];
  if (!digestParts(DigestId::SHA224, {textBytes(password)}, digest)) return {};
  std::string hex = hexString(Bytes(digest, 28));
  return PLMData(hex.begin(), hex.end());
}

PLMData PLMEncryptor::trojanHandshakeDataFromProtocolHeader(Bytes header, Bytes key) {
  PLMData out;
  out.reserve(key.size() + header.size() + 4);
  out.insert(out.end(), key.begin(), key.end());
  out.insert(out.end(), {0x0D, 0x0A});
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), {0x0D, 0x0A});
  return out;
}

PLMData PLMEncryptor::anytlsEncryptKeyFromPassword(std::string_view password) {
  return SHA256WithData(textBytes(password));
}

PLMData PLMEncryptor::anytlsHandshakeDataFromProtocolHeader(Bytes header, Bytes) {
  return PLMData(header.begin(), header.end());
}

// ---- VLESS vision ----

std::optional<uint16_t> PLMEncryptor::vlessVisionPaddingLengthForContentLength(size_t contentLength, bool longPadding) {
  if (contentLength > 8170) return 0;
  uint32_t value;
  if (longPadding && contentLength < 900) {
    uint32_t r;
    if (!randomUniform(500, &r)) return std::nullopt;
    value = r - uint32_t(contentLength) + 900;
  } else {
    if (!randomUniform(256, &value)) return std::nullopt;
  }
  return uint16_t(std::min<uint32_t>(value, uint32_t(8171 - contentLength)));
}

std::optional<std::vector<PLMData>> PLMEncryptor::vlessEncryptData(Bytes data, PLMVLESSFlow flow,
                                                                   PLMVisionState& XRVState, Bytes UUIDData,
                                                                   uint32_t& numberOfLeftPaddings,
                                                                   PLMVisionState nextWriteXRVState,
                                                                   bool contentIsTLS) {
  return vlessEncryptData(data, flow, XRVState, UUIDData, numberOfLeftPaddings, nextWriteXRVState, contentIsTLS,
                          vlessVisionPaddingLengthForContentLength);
}

std::optional<std::vector<PLMData>> PLMEncryptor::vlessEncryptData(Bytes data, PLMVLESSFlow flow,
                                                                   PLMVisionState& XRVState, Bytes UUIDData,
                                                                   uint32_t& numberOfLeftPaddings,
                                                                   PLMVisionState nextWriteXRVState, bool contentIsTLS,
                                                                   const PaddingLengthSource& paddingLength) {
  std::vector<PLMData> pieces;
  if (flow != kPLMVLESSFlowVision || numberOfLeftPaddings == 0) {
    pieces.emplace_back(data.begin(), data.end());
    return pieces;
  }
  if (UUIDData.size() != 16) return std::nullopt;
  uint8_t s = XRVState;
  uint32_t k = numberOfLeftPaddings;
  for (size_t offset = 0; offset < data.size();) {
    const size_t n = std::min(kVisionPiece, data.size() - offset);
    const uint8_t* piece = data.data() + offset;
    if (s == kPLMVisionStatePaddingEnded || s == kPLMVisionStateDirect) {
      pieces.emplace_back(piece, piece + n);
    } else if (s == kPLMVisionStatePadding || s == kPLMVisionStateNothingSent) {
      bool longPadding = contentIsTLS && k > 5;
      PLMData element;
      if (s == kPLMVisionStateNothingSent) {
        element.assign(UUIDData.begin(), UUIDData.end());
        s = kPLMVisionStatePadding;
      }
      // The first TLS application-data record going out ends the padding: with
      // direct mode only when the record is the whole rest of the data.
      const size_t rest = data.size() - offset;
      if (contentIsTLS && s == kPLMVisionStatePadding &&
          (nextWriteXRVState == kPLMVisionStatePaddingEnded || nextWriteXRVState == kPLMVisionStateDirect) &&
          rest >= 6 && piece[0] == 0x17 && piece[1] == 0x03 && piece[2] == 0x03 &&
          (nextWriteXRVState == kPLMVisionStatePaddingEnded || size_t(readBE16(piece + 3)) + 5 == rest)) {
        k = 0;
        longPadding = true;
        s = nextWriteXRVState;
      }
      auto padding = paddingLength(n, longPadding);
      if (!padding) return std::nullopt;
      if (k > 0) {
        if (--k == 0) s = std::max<uint8_t>(s, kPLMVisionStatePaddingEnded);
      } else {
        s = std::max<uint8_t>(s, kPLMVisionStatePaddingEnded);
      }
      const size_t at = element.size();
      element.resize(at + 5 + n + *padding, 0);  // the padding is zero bytes
      element[at] = s;
      writeBE16(&element[at + 1], uint16_t(n));
      writeBE16(&element[at + 3], *padding);
      std::memcpy(&element[at + 5], piece, n);
      pieces.push_back(std::move(element));
    } else {
      return std::nullopt;
    }
    offset += n;
  }
  XRVState = PLMVisionState(s);
  numberOfLeftPaddings = k;
  return pieces;
}

std::optional<PLMData> PLMEncryptor::vlessDecryptData(Bytes data, PLMData& trailingData, PLMVLESSFlow flow,
                                                      PLMVisionState& XRVState, Bytes UUIDData) {
  JoinedInput input(data, trailingData);
  if (flow != kPLMVLESSFlowVision) {
    PLMData out(input.bytes().begin(), input.bytes().end());
    input.keep(input.size());
    return out;
  }
  const uint8_t* in = input.data();
  const size_t size = input.size();
  PLMData out;
  size_t pos = 0;
  uint8_t s = XRVState;
  while (pos < size) {
    if (s == kPLMVisionStatePaddingEnded || s == kPLMVisionStateDirect) {
      out.insert(out.end(), in + pos, in + size);
      pos = size;
      break;
    }
    if (s != kPLMVisionStatePadding && s != kPLMVisionStateNothingSent) {
      input.fail();
      return std::nullopt;
    }
    const size_t u = s == kPLMVisionStateNothingSent ? 16 : 0;
    if (size - pos < u + 5) break;
    if (u && (UUIDData.size() != 16 || std::memcmp(in + pos, UUIDData.data(), 16) != 0)) {
      input.fail();
      return std::nullopt;
    }
    const uint8_t command = in[pos + u];
    if (command > kPLMVisionStateDirect) {
      input.fail();
      return std::nullopt;
    }
    const size_t content = readBE16(in + pos + u + 1);
    const size_t padding = readBE16(in + pos + u + 3);
    const size_t frame = u + 5 + content + padding;
    if (size - pos < frame) break;
    if (command == kPLMVisionStateDirect && pos + frame != size) {
      input.fail();
      return std::nullopt;
    }
    out.insert(out.end(), in + pos + u + 5, in + pos + u + 5 + content);
    pos += frame;
    s = command;
  }
  XRVState = PLMVisionState(s);
  input.keep(pos);
  return out;
}

// ---- simple-obfs TLS ----

std::optional<PLMData> PLMEncryptor::obfsRequestWithData(Bytes data, std::optional<std::string_view> hostName) {
  uint8_t random[60];
  if (hostName && !randomBytes(random, sizeof random)) return std::nullopt;
  return obfsRequestWithData(data, hostName, uint32_t(unixTimeNow()), Bytes(random, 28), Bytes(random + 28, 32));
}

std::optional<PLMData> PLMEncryptor::obfsRequestWithData(Bytes data, std::optional<std::string_view> hostName,
                                                         uint32_t unixTime, Bytes random28, Bytes sessionID32) {
  PLMData out;
  size_t offset = 0;
  if (hostName) {
    const size_t b = std::min(data.size(), kObfsRecord);
    const size_t h = hostName->size();
    if (random28.size() != 28 || sessionID32.size() != 32 || b + h + 212 > 0xFFFF) return std::nullopt;
    out.reserve(b + h + 217 + (data.size() - b) + (data.size() - b) / kObfsRecord * 5 + 5);
    auto u8 = [&](uint8_t v) { out.push_back(v); };
    auto u16 = [&](size_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); };
    auto bytes = [&](Bytes v) { out.insert(out.end(), v.begin(), v.end()); };
    u8(0x16), u16(0x0301), u16(b + h + 212);
    u8(0x01), u8(0), u16(b + h + 208);
    u16(0x0303);
    u16(unixTime >> 16), u16(unixTime & 0xFFFF);
    bytes(random28);
    u8(0x20), bytes(sessionID32);
    static constexpr uint16_t kSuites[] = {
        0xC02C, 0xC030, 0x009F, 0xCCA9, 0xCCA8, 0xCCAA, 0xC02B, 0xC02F, 0x009E, 0xC024, 0xC028, 0x006B, 0xC023, 0xC027,
        0x0067, 0xC00A, 0xC014, 0x0039, 0xC009, 0xC013, 0x0033, 0x009D, 0x009C, 0x003D, 0x003C, 0x0035, 0x002F, 0x00FF};
    u16(sizeof kSuites);
    for (uint16_t s : kSuites) u16(s);
    u8(0x01), u8(0x00);
    u16(b + h + 79);
    u16(0x0023), u16(b), bytes(data.first(b));  // the first bytes ride in the session ticket
    u16(0x0000), u16(h + 5), u16(h + 3), u8(0x00), u16(h), bytes(textBytes(*hostName));
    bytes(std::initializer_list<uint8_t>{0x00, 0x0B, 0x00, 0x04, 0x03, 0x00, 0x01, 0x02});
    bytes(std::initializer_list<uint8_t>{0x00, 0x0A, 0x00, 0x0A, 0x00, 0x08});
    for (uint16_t g : {0x001D, 0x0017, 0x0019, 0x0018}) u16(g);
    bytes(std::initializer_list<uint8_t>{0x00, 0x0D, 0x00, 0x20, 0x00, 0x1E});
    for (uint16_t s : {0x0601, 0x0602, 0x0603, 0x0501, 0x0502, 0x0503, 0x0401, 0x0402, 0x0403, 0x0301, 0x0302, 0x0303,
                       0x0201, 0x0202, 0x0203})
      u16(s);
    bytes(std::initializer_list<uint8_t>{0x00, 0x16, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00});
    offset = b;
  } else if (data.empty()) {
    appendDataRecord(out, nullptr, 0);
    return out;
  }
  while (offset < data.size()) {
    const size_t n = std::min(kObfsRecord, data.size() - offset);
    appendDataRecord(out, data.data() + offset, n);
    offset += n;
  }
  return out;
}

std::optional<PLMData> PLMEncryptor::deobfsResponseWithData(Bytes data, bool firstResponse, PLMData& remainingData) {
  JoinedInput input(data, remainingData);
  const uint8_t* in = input.data();
  const size_t size = input.size();
  PLMData out;
  size_t pos = 0;
  if (firstResponse) {
    // The server's hello: a 96-byte handshake record, a 6-byte record and the
    // header of the record that carries the first payload (length at 105).
    if (size == 96 || size == 0) {
      input.keep(0);
      return out;
    }
    if (in[0] != 0x16) {
      input.fail();
      return std::nullopt;
    }
    if (size < 107 || size - 107 < readBE16(in + 105)) {
      input.keep(0);
      return out;
    }
    const size_t length = readBE16(in + 105);
    out.assign(in + 107, in + 107 + length);
    pos = 107 + length;
  }
  while (size - pos >= 6) {
    if (in[pos] != 0x17 || in[pos + 1] != 0x03 || in[pos + 2] != 0x03) {
      input.fail();
      return std::nullopt;
    }
    const size_t length = readBE16(in + pos + 3);
    if (size - pos - 5 < length) break;
    out.insert(out.end(), in + pos + 5, in + pos + 5 + length);
    pos += 5 + length;
  }
  input.keep(pos);
  return out;
}
