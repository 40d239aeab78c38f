#include "outbound/ssr/PLMSSRAuthProtocol.h"

#include <string_view>

#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "platform/PLMByteOrder.h"

using U = PLMSSRUtilities;

namespace {

constexpr size_t kHMACLength = 10;

void appendLittleEndian32(PLMData& out, uint32_t v) {
  uint8_t b[4];
  plm::writeLE32(b, v);
  U::append(out, b);
}

void appendString(PLMData& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The cut of the plaintext into packets: the authentication packet takes the
// address header, the rest goes in pieces of 2000 bytes, the last one shorter.
template <typename Pack>
bool packPieces(std::span<const uint8_t> data, PLMData& out, Pack pack) {
  while (data.size() > kPLMSSRPackUnitSize) {
    if (!pack(data.first(kPLMSSRPackUnitSize), out)) return false;
    data = data.subspan(kPLMSSRPackUnitSize);
  }
  if (!data.empty() && !pack(data, out)) return false;
  return true;
}

}  // namespace

bool PLMSSRAuthProtocol::appendShortPadding(uint8_t mask, PLMData& out) {
  const uint8_t p = uint8_t((U::xorshift128plus() & mask) + 1);
  out.push_back(p);
  const size_t at = out.size();
  out.resize(at + p - 1);
  return U::randBytes(std::span<uint8_t>(out).subspan(at));
}

bool PLMSSRAuthProtocol::appendPaddingArea(size_t dataLength, PLMData& out) {
  size_t r = 0;
  if (dataLength <= 1300) r = dataLength > 400 ? (U::xorshift128plus() & 0x7F) : (U::xorshift128plus() & 0x3FF);
  const size_t at = out.size();
  out.resize(at + r + 1);
  std::span<uint8_t> area = std::span<uint8_t>(out).subspan(at);
  if (!U::randBytes(area)) return false;
  if (r < 127) {
    area[0] = uint8_t(r + 1);
  } else {
    area[0] = 0xFF;
    plm::writeBE16(&area[1], uint16_t(r + 1));
  }
  return true;
}

bool PLMSSRAuthProtocol::packData(std::span<const uint8_t> data, PLMData& out) {
  const size_t start = out.size();
  out.resize(start + 2);
  switch (variant_) {
    case Variant::VerifySimple:
    case Variant::AuthSimple:
    case Variant::AuthSHA1:
      if (!appendShortPadding(0x0F, out)) return false;
      break;
    case Variant::AuthSHA1V2:
      if (!appendPaddingArea(data.size(), out)) return false;
      break;
    case Variant::AuthSHA1V4:
      out.resize(start + 4);
      if (!appendPaddingArea(data.size(), out)) return false;
      break;
  }
  U::append(out, data);
  out.resize(out.size() + 4);
  std::span<uint8_t> packet = std::span<uint8_t>(out).subspan(start);
  plm::writeBE16(packet.data(), uint16_t(packet.size()));
  if (variant_ == Variant::AuthSHA1V4) {
    plm::writeLE16(packet.data() + 2, uint16_t(U::crc32(packet.first(2))));
  }
  if (variant_ == Variant::VerifySimple || variant_ == Variant::AuthSimple) {
    U::fillCRC32(packet);
  } else {
    U::fillAdler32(packet);
  }
  return true;
}

bool PLMSSRAuthProtocol::packAuthData(std::span<const uint8_t> data, PLMData& out) {
  PLMData clientIdentifier;
  uint32_t connectionIdentifier = 0;
  if (!PLMSSRSharedRecord::nextConnectionOf(serverInfo_.shared.get(), 8, clientIdentifier, connectionIdentifier)) {
    return false;
  }
  const auto clientPrefix = std::span<const uint8_t>(clientIdentifier).first(4);
  const PLMData& key = serverInfo_.key;
  const size_t start = out.size();
  switch (variant_) {
    case Variant::VerifySimple:
      return false;
    case Variant::AuthSimple: {
      out.resize(start + 2);
      if (!appendShortPadding(0x0F, out)) return false;
      appendLittleEndian32(out, U::unixTime());
      U::append(out, clientPrefix);
      appendLittleEndian32(out, connectionIdentifier);
      U::append(out, data);
      out.resize(out.size() + 4);
      std::span<uint8_t> packet = std::span<uint8_t>(out).subspan(start);
      plm::writeBE16(packet.data(), uint16_t(packet.size()));
      U::fillCRC32(packet);
      return true;
    }
    case Variant::AuthSHA1:
    case Variant::AuthSHA1V2:
    case Variant::AuthSHA1V4: {
      size_t lengthAt = start;
      if (variant_ == Variant::AuthSHA1) {
        out.resize(start + 4);
        U::fillCRC32To(key, out.data() + start);
        lengthAt = start + 4;
        out.resize(start + 6);
        if (!appendShortPadding(0x7F, out)) return false;
      } else if (variant_ == Variant::AuthSHA1V2) {
        PLMData salted;
        appendString(salted, "auth_sha1_v2");
        U::append(salted, key);
        out.resize(start + 4);
        U::fillCRC32To(salted, out.data() + start);
        lengthAt = start + 4;
        out.resize(start + 6);
        if (!appendPaddingArea(data.size(), out)) return false;
      } else {
        // The CRC covers the length, so it is filled once the length is known.
        out.resize(start + 6);
        if (!appendPaddingArea(data.size(), out)) return false;
      }
      if (variant_ == Variant::AuthSHA1V2) {
        U::append(out, clientIdentifier);
      } else {
        appendLittleEndian32(out, U::unixTime());
        U::append(out, clientPrefix);
      }
      appendLittleEndian32(out, connectionIdentifier);
      U::append(out, data);
      const size_t total = out.size() - start + kHMACLength;
      plm::writeBE16(out.data() + lengthAt, uint16_t(total));
      if (variant_ == Variant::AuthSHA1V4) {
        PLMData salted(out.begin() + long(start), out.begin() + long(start) + 2);
        appendString(salted, "auth_sha1_v4");
        U::append(salted, key);
        U::fillCRC32To(salted, out.data() + start + 2);
      }
      PLMData hmacKey = serverInfo_.iv;
      U::append(hmacKey, key);
      PLMData mac = U::hmacSHA1(hmacKey, std::span<const uint8_t>(out).subspan(start));
      if (mac.size() < kHMACLength) return false;
      out.insert(out.end(), mac.begin(), mac.begin() + kHMACLength);
      return true;
    }
  }
  return false;
}

int PLMSSRAuthProtocol::clientPreEncrypt(PLMData& buffer) {
  std::span<const uint8_t> input(buffer);
  PLMData out;
  out.reserve(input.size() + input.size() / 8 + 64);
  if (!headerSent_ && !input.empty() && variant_ != Variant::VerifySimple) {
    const size_t head = std::min<size_t>(size_t(U::getHeadSize(input, 30)), input.size());
    if (!packAuthData(input.first(head), out)) return -1;
    headerSent_ = true;
    input = input.subspan(head);
  }
  if (!packPieces(input, out, [this](std::span<const uint8_t> piece, PLMData& o) { return packData(piece, o); })) {
    return -1;
  }
  buffer = std::move(out);
  return int(buffer.size());
}

std::optional<std::span<const uint8_t>> PLMSSRAuthProtocol::packetData(size_t length) const {
  const uint8_t* p = receiveBuffer_.data();
  size_t from = 0;
  switch (variant_) {
    case Variant::VerifySimple:
    case Variant::AuthSimple:
    case Variant::AuthSHA1:
      from = size_t(p[2]) + 2;
      break;
    case Variant::AuthSHA1V2: {
      size_t m = p[2];
      if (m == 0xFF) m = plm::readBE16(p + 3);
      from = m + 2;
      break;
    }
    case Variant::AuthSHA1V4: {
      size_t m = p[4];
      if (m == 0xFF) {
        if (length < 7) return std::nullopt;
        m = plm::readBE16(p + 5);
      }
      from = m + 4;
      break;
    }
  }
  if (from + 4 > length) return std::nullopt;
  return std::span<const uint8_t>(receiveBuffer_).subspan(from, length - 4 - from);
}

int PLMSSRAuthProtocol::clientPostDecrypt(PLMData& buffer) {
  if (receiveBuffer_.size() + buffer.size() > kReceiveBufferSize) {
    receiveBuffer_.clear();
    return -1;
  }
  receiveBuffer_.insert(receiveBuffer_.end(), buffer.begin(), buffer.end());
  PLMData out;
  auto fail = [&] {
    receiveBuffer_.clear();
    return -1;
  };
  const bool v4 = variant_ == Variant::AuthSHA1V4;
  const size_t minimumHeld = v4 ? 4 : 2;
  while (receiveBuffer_.size() > minimumHeld) {
    const uint8_t* p = receiveBuffer_.data();
    if (v4 && plm::readLE16(p + 2) != uint16_t(U::crc32(std::span<const uint8_t>(p, 2)))) return fail();
    const size_t length = plm::readBE16(p);
    if (length < 7 || length >= 8192) return fail();
    if (receiveBuffer_.size() < length) break;
    const std::span<const uint8_t> packet(p, length);
    const bool sealed = (variant_ == Variant::VerifySimple || variant_ == Variant::AuthSimple)
                            ? U::crc32(packet) == 0xFFFFFFFFu
                            : U::checkAdler32(packet);
    if (!sealed) return fail();
    auto data = packetData(length);
    if (!data) return fail();
    U::append(out, *data);
    receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + long(length));
  }
  buffer = std::move(out);
  return int(buffer.size());
}
