// Decoders of the streams that carry datagrams inside one TCP connection.
//
// Each decoder walks the frames of the joined bytes one after another. Every
// field is read only after the bytes that hold it are known to be present, and a
// frame's inner fields are checked against the frame's own length, so nothing is
// ever read outside the input.
#include <cstring>
#include <string>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::crypto;

namespace {

using Datagrams = PLMEncryptor::Datagrams;

std::string ipv4Text(const uint8_t* a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// An IPv6 address that is the IPv4-mapped form (::ffff:a.b.c.d) counts as IPv4.
bool isIPv4Mapped(const uint8_t* a) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(a, kPrefix, 12) == 0;
}

void push(Datagrams& list, const uint8_t* payload, size_t size, std::optional<std::string> ip, uint16_t port) {
  if (size == 0) return;  // consumed without a datagram
  list.push_back(PLMUDPPayload::initWithPayload(PLMData(payload, payload + size), std::move(ip), port));
}

// The end of one decoder call: the waiting frame is kept, or everything is
// dropped with an error on a malformed frame.
struct Walk {
  JoinedInput input;
  Datagrams list;
  size_t pos = 0;
  PLMError* error;
  const char* form;

  Walk(Bytes data, PLMData& trailing, PLMError* e, const char* f) : input(data, trailing), error(e), form(f) {}
  size_t remaining() const { return input.size() - pos; }
  const uint8_t* at() const { return input.data() + pos; }
  std::optional<Datagrams> finish() {
    input.keep(pos);
    return std::move(list);
  }
  std::optional<Datagrams> malformed(const char* why) {
    input.fail();
    plm_setError(error, kPLMEncryptorErrorDomain, 1, std::string("Malformed ") + form + " frame: " + why);
    return std::nullopt;
  }
};

}  // namespace

std::optional<Datagrams> PLMEncryptor::shadowsocksUDPOverTCPDecryptData(Bytes data, PLMData& trailingData,
                                                                        PLMError* error) {
  Walk w(data, trailingData, error, "UDP-over-TCP version 0");
  while (w.remaining() >= 2) {
    const uint8_t* f = w.at();
    const size_t length = readBE16(f);  // counts the whole frame, these two bytes included
    if (length < 2) return w.malformed("length below 2");
    if (w.remaining() < length) break;
    if (length < 4) return w.malformed("shorter than its header");
    if (f[2] != 0) return w.malformed("reserved byte is not 0");
    size_t header;
    switch (f[3]) {
      case 1:
        header = 10;
        break;
      case 3:
        if (length < 5) return w.malformed("shorter than its header");
        header = 7 + size_t(f[4]);
        break;
      case 4:
        header = 22;
        break;
      default:
        return w.malformed("unknown address type");
    }
    if (length < header) return w.malformed("shorter than its header");
    std::optional<std::string> ip;
    uint16_t port = 0;
    if (f[3] == 1) {
      ip = ipv4Text(f + 4), port = readBE16(f + 8);
    } else if (f[3] == 4 && isIPv4Mapped(f + 4)) {
      ip = ipv4Text(f + 16), port = readBE16(f + 20);
    }
    push(w.list, f + header, length - header, std::move(ip), port);
    w.pos += length;
  }
  return w.finish();
}

namespace {

// The frames that name their address by type: type (1), address (IPv4 4 bytes,
// IPv6 16, domain: length byte + text), port (2), payload length (2), `gap`
// bytes, payload. The forms differ only in their type codes, the gap and how
// many bytes they wait for before looking at a frame.
struct AddressedForm {
  uint8_t ipv4, ipv6, domain;
  size_t gap;
  size_t minimum;
};

std::optional<Datagrams> addressedFrames(Walk& w, const AddressedForm& form) {
  while (w.remaining() >= form.minimum) {
    const uint8_t* f = w.at();
    size_t address;
    if (f[0] == form.ipv4) {
      address = 4;
    } else if (f[0] == form.ipv6) {
      address = 16;
    } else if (f[0] == form.domain) {
      if (w.remaining() < 2) break;
      address = 1 + size_t(f[1]);
    } else {
      return w.malformed("unknown address type");
    }
    const size_t header = 1 + address + 2 + 2 + form.gap;
    if (w.remaining() < header) break;
    const size_t length = readBE16(f + header - 2 - form.gap);
    if (w.remaining() - header < length) break;
    std::optional<std::string> ip;
    uint16_t port = 0;
    if (f[0] == form.ipv4) {
      ip = ipv4Text(f + 1), port = readBE16(f + 5);
    } else if (f[0] == form.ipv6 && isIPv4Mapped(f + 1)) {
      ip = ipv4Text(f + 13), port = readBE16(f + 17);
    }
    push(w.list, f + header, length, std::move(ip), port);
    w.pos += header + length;
  }
  return w.finish();
}

}  // namespace

std::optional<Datagrams> PLMEncryptor::sagernetUDPOverTCPDecryptData(Bytes data, PLMData& trailingData,
                                                                     PLMError* error) {
  Walk w(data, trailingData, error, "UDP-over-TCP");
  return addressedFrames(w, {0, 1, 2, 0, 7});
}

// The CR LF between length and payload is stepped over, not examined.
std::optional<Datagrams> PLMEncryptor::trojanUDPDecryptData(Bytes data, PLMData& trailingData, PLMError* error) {
  Walk w(data, trailingData, error, "Trojan UDP");
  return addressedFrames(w, {1, 4, 3, 2, 1});
}

std::optional<Datagrams> PLMEncryptor::vlessUDPDecryptData(Bytes data, PLMData& trailingData, PLMError* error) {
  Walk w(data, trailingData, error, "VLESS UDP");
  while (w.remaining() > 2) {
    const uint8_t* f = w.at();
    const size_t length = readBE16(f);
    if (w.remaining() - 2 < length) break;
    push(w.list, f + 2, length, std::nullopt, 0);
    w.pos += 2 + length;
  }
  return w.finish();
}

std::optional<Datagrams> PLMEncryptor::vlessXUDPDecryptDecryptData(Bytes data, PLMData& trailingData, PLMError* error) {
  Walk w(data, trailingData, error, "XUDP");
  while (w.remaining() >= 2) {
    const uint8_t* f = w.at();
    const size_t meta = readBE16(f);  // the bytes from offset 2 up to the data length
    if (meta < 4) return w.malformed("metadata shorter than 4 bytes");
    if (w.remaining() < 2 + meta) break;
    const uint8_t status = f[4];
    const uint8_t option = f[5];
    std::optional<std::string> ip;
    uint16_t port = 0;
    const bool keep = status == 2;
    if (keep) {
      if (meta < 8) return w.malformed("keep frame metadata shorter than 8 bytes");
      if (f[6] != 0x02) return w.malformed("network is not UDP");
      port = readBE16(f + 7);
      switch (f[9]) {
        case 1:
          if (meta < 12) return w.malformed("metadata shorter than its IPv4 address");
          ip = ipv4Text(f + 10);
          break;
        case 2:
          if (meta < 9 || meta < 9 + size_t(f[10])) return w.malformed("metadata shorter than its domain");
          break;
        case 3:
          if (meta < 24) return w.malformed("metadata shorter than its IPv6 address");
          if (isIPv4Mapped(f + 10)) ip = ipv4Text(f + 22);
          break;
        default:
          return w.malformed("unknown address type");
      }
    }
    // Whatever the status, a frame whose option says "data follows" carries a
    // length and the data: both are stepped over so the next frame is read from
    // its true start.
    if (!(option & 0x01)) {
      w.pos += 2 + meta;
      continue;
    }
    if (w.remaining() < 4 + meta) break;
    const size_t length = readBE16(f + 2 + meta);
    if (w.remaining() - 4 - meta < length) break;
    if (keep) push(w.list, f + 4 + meta, length, std::move(ip), port);
    w.pos += 4 + meta + length;
  }
  return w.finish();
}
