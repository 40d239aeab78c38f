#include "outbound/ssr/PLMSSRTLSTicketObfs.h"

#include <algorithm>
#include <array>

#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "platform/PLMByteOrder.h"

using U = PLMSSRUtilities;

namespace {

constexpr size_t kTicketHMACLength = 10;
constexpr size_t kMaxServerName = 255;

// clang-format off
constexpr uint8_t kCipherSuites[] = {
    0xC0, 0x2B, 0xC0, 0x2F, 0xCC, 0xA9, 0xCC, 0xA8, 0xCC, 0x14, 0xCC, 0x13, 0xC0, 0x0A,
    0xC0, 0x14, 0xC0, 0x09, 0xC0, 0x13, 0x00, 0x9C, 0x00, 0x35, 0x00, 0x2F, 0x00, 0x0A};

// Signature algorithms, status request, signed certificate timestamps, 0x7550,
// EC point formats and supported groups, as a browser of that time sent them.
constexpr uint8_t kFixedExtensions[] = {
    0x00, 0x0D, 0x00, 0x16, 0x00, 0x14, 0x06, 0x01, 0x06, 0x03, 0x05, 0x01, 0x05, 0x03,
    0x04, 0x01, 0x04, 0x03, 0x03, 0x01, 0x03, 0x03, 0x02, 0x01, 0x02, 0x03,
    0x00, 0x05, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x12, 0x00, 0x00,
    0x75, 0x50, 0x00, 0x00,
    0x00, 0x0B, 0x00, 0x02, 0x01, 0x00,
    0x00, 0x0A, 0x00, 0x06, 0x00, 0x04, 0x00, 0x17, 0x00, 0x18};
// clang-format on
static_assert(sizeof kCipherSuites == 28);
static_assert(sizeof kFixedExtensions == 59);

}  // namespace

PLMData PLMSSRTLSTicketObfs::hmacKey() const {
  PLMData key = serverInfo_.key;
  if (serverInfo_.shared) U::append(key, serverInfo_.shared->identifier());
  return key;
}

void PLMSSRTLSTicketObfs::appendRecords(std::span<const uint8_t> data, PLMData& out) const {
  auto record = [&out](std::span<const uint8_t> piece) {
    const uint8_t head[] = {0x17, 0x03, 0x03};
    U::append(out, head);
    plm::appendBE16(out, uint16_t(piece.size()));
    U::append(out, piece);
  };
  if (data.size() >= 1024) {
    while (data.size() > 2048) {
      const size_t size = std::min(data.size(), size_t((U::xorshift128plus() & 0xFFF) + 100));
      record(data.first(size));
      data = data.subspan(size);
    }
  }
  if (!data.empty()) record(data);
}

bool PLMSSRTLSTicketObfs::appendClientHello(PLMData& out) const {
  const PLMData sessionIdentifier = serverInfo_.shared ? serverInfo_.shared->identifier() : PLMData{};
  if (sessionIdentifier.size() != 32) return false;

  std::string name = serverInfo_.param && !serverInfo_.param->empty() ? *serverInfo_.param : serverInfo_.host;
  if (name.size() > kMaxServerName) name.resize(kMaxServerName);
  // An address literal is no server name.
  if (!name.empty() && name.back() >= '0' && name.back() <= '9') name.clear();
  const size_t ticketLength = size_t(U::xorshift128plus() % 164) * 2 + 64;

  PLMData extensions = {0xFF, 0x01, 0x00, 0x01, 0x00};
  const size_t h = name.size();
  extensions.insert(extensions.end(), {0x00, 0x00});
  plm::appendBE16(extensions, uint16_t(h + 5));
  plm::appendBE16(extensions, uint16_t(h + 3));
  extensions.push_back(0x00);
  plm::appendBE16(extensions, uint16_t(h));
  extensions.insert(extensions.end(), name.begin(), name.end());
  extensions.insert(extensions.end(), {0x00, 0x17, 0x00, 0x00, 0x00, 0x23});
  plm::appendBE16(extensions, uint16_t(ticketLength));
  const size_t ticketAt = extensions.size();
  extensions.resize(ticketAt + ticketLength);
  if (!U::randBytes(std::span<uint8_t>(extensions).subspan(ticketAt))) return false;
  U::append(extensions, kFixedExtensions);

  uint8_t random[32];
  const uint32_t now = U::unixTime();
  random[0] = uint8_t(now >> 24);
  random[1] = uint8_t(now >> 16);
  random[2] = uint8_t(now >> 8);
  random[3] = uint8_t(now);
  if (!U::randBytes(std::span<uint8_t>(random + 4, 18))) return false;
  const PLMData mac = U::hmacSHA1(hmacKey(), std::span<const uint8_t>(random, 22));
  if (mac.size() < kTicketHMACLength) return false;
  std::copy_n(mac.begin(), kTicketHMACLength, random + 22);

  const size_t handshakeLength = extensions.size() + 101;
  out.insert(out.end(), {0x16, 0x03, 0x01});
  plm::appendBE16(out, uint16_t(handshakeLength + 4));
  out.push_back(0x01);
  out.push_back(uint8_t(handshakeLength >> 16));
  plm::appendBE16(out, uint16_t(handshakeLength & 0xFFFF));
  out.insert(out.end(), {0x03, 0x03});
  U::append(out, random);
  out.push_back(0x20);
  U::append(out, sessionIdentifier);
  out.insert(out.end(), {0x00, 0x1C});
  U::append(out, kCipherSuites);
  out.insert(out.end(), {0x01, 0x00});
  plm::appendBE16(out, uint16_t(extensions.size()));
  U::append(out, extensions);
  return true;
}

bool PLMSSRTLSTicketObfs::appendFinished(PLMData& out) {
  const size_t start = out.size();
  out.insert(out.end(), {0x14, 0x03, 0x03, 0x00, 0x01, 0x01, 0x16, 0x03, 0x03, 0x00, 0x20});
  const size_t randomAt = out.size();
  out.resize(randomAt + 32);
  if (!U::randBytes(std::span<uint8_t>(out).subspan(randomAt, 22))) return false;
  const PLMData mac = U::hmacSHA1(hmacKey(), std::span<const uint8_t>(out).subspan(start, 33));
  if (mac.size() < kTicketHMACLength) return false;
  std::copy_n(mac.begin(), kTicketHMACLength, out.begin() + long(randomAt + 22));
  U::append(out, sendBuffer_);
  sendBuffer_.clear();
  return true;
}

int PLMSSRTLSTicketObfs::clientEncode(PLMData& buffer) {
  PLMData out;
  if (state_ == kEstablished || (fastAuth_ && state_ == kHelloSent)) {
    appendRecords(buffer, out);
  } else if (state_ == kStart) {
    appendRecords(buffer, sendBuffer_);
    if (!appendClientHello(out)) return -1;
    if (fastAuth_ && !appendFinished(out)) return -1;
    state_ = kHelloSent;
  } else if (!fastAuth_ && state_ == kHelloSent) {
    if (!buffer.empty()) {
      // Held until the server has answered our hello.
      appendRecords(buffer, sendBuffer_);
    } else {
      // The send-back the server's hello asked for.
      if (!appendFinished(out)) return -1;
      state_ = kEstablished;
    }
  } else {
    return -1;
  }
  buffer = std::move(out);
  return int(buffer.size());
}

bool PLMSSRTLSTicketObfs::takeRecords(std::span<const uint8_t> data, PLMData& out) {
  receiveBuffer_.insert(receiveBuffer_.end(), data.begin(), data.end());
  size_t at = 0;
  while (receiveBuffer_.size() - at > 5) {
    const uint8_t* p = receiveBuffer_.data() + at;
    if (p[0] != 0x17) return false;
    const size_t length = plm::readBE16(p + 3);
    if (receiveBuffer_.size() - at < 5 + length) break;
    out.insert(out.end(), p + 5, p + 5 + length);
    at += 5 + length;
  }
  receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + long(at));
  return true;
}

int PLMSSRTLSTicketObfs::clientDecode(PLMData& buffer, bool& sendBack) {
  sendBack = false;
  PLMData out;
  if (state_ == kEstablished) {
    if (!takeRecords(buffer, out)) return -1;
    buffer = std::move(out);
    return int(buffer.size());
  }
  // The server's hello: its random ends with a truncated HMAC of its first 22 bytes.
  if (buffer.size() <= 75) return -1;
  const PLMData mac = U::hmacSHA1(hmacKey(), std::span<const uint8_t>(buffer).subspan(11, 22));
  if (mac.size() < kTicketHMACLength || !std::equal(mac.begin(), mac.begin() + kTicketHMACLength, buffer.begin() + 33))
    return -1;
  if (!fastAuth_) {
    buffer.clear();
    sendBack = true;
    return 0;
  }
  state_ = kEstablished;
  size_t at = 0;
  while (at < buffer.size() && (buffer[at] == 0x14 || buffer[at] == 0x16)) {
    if (buffer.size() - at <= 5) return -1;
    const size_t length = plm::readBE16(buffer.data() + at + 3);
    if (buffer.size() - at < 5 + length) return -1;
    at += 5 + length;
  }
  if (!takeRecords(std::span<const uint8_t>(buffer).subspan(at), out)) return -1;
  buffer = std::move(out);
  return int(buffer.size());
}
