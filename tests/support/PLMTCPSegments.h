#pragma once
// IPv4/TCP segments as the device sends and reads them, laid out from RFC 791 and
// RFC 793 with a plain RFC 1071 checksum, independent of the stacks' own code; both TCP
// stacks' tests play the device with them.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tcpiptest {

inline constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10;

inline uint32_t ipv4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// RFC 1071 over big-endian words, odd byte padded with zero: the sum a receiver checks.
inline uint32_t sumBigEndian(std::span<const uint8_t> data, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < data.size(); i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
  if (data.size() & 1) sum += uint32_t(data.back()) << 8;
  return sum;
}
inline uint16_t foldComplement(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

struct Segment {
  uint32_t src = 0, dst = 0;  // network order
  uint16_t sport = 0, dport = 0;
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t window = 65535;
  std::vector<uint8_t> options;
  std::vector<uint8_t> payload;
  // Filled by parse().
  int mss = -1, wscale = -1;
  bool sackPermitted = false;
  std::vector<std::pair<uint32_t, uint32_t>> sack;  // SACK blocks, as sent
  bool checksumsOK = false;
  uint8_t ttl = 0, tos = 0;
  uint16_t ipFlagsOffset = 0;

  bool has(uint8_t f) const { return (flags & f) == f; }
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, uint16_t(v >> 16));
  put16(b, at + 2, uint16_t(v));
}
inline uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return uint16_t(b[at] << 8 | b[at + 1]);
}
inline uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(get16(b, at)) << 16 | get16(b, at + 2);
}

// TCP header + options + payload with its checksum over the pseudo-header.
inline std::vector<uint8_t> buildTCP(const Segment& s) {
  std::vector<uint8_t> opts = s.options;
  while (opts.size() % 4) opts.push_back(0);
  std::vector<uint8_t> t(20 + opts.size() + s.payload.size());
  put16(t, 0, s.sport);
  put16(t, 2, s.dport);
  put32(t, 4, s.seq);
  put32(t, 8, s.ack);
  t[12] = uint8_t(((20 + opts.size()) / 4) << 4);
  t[13] = s.flags;
  put16(t, 14, s.window);
  std::copy(opts.begin(), opts.end(), t.begin() + 20);
  std::copy(s.payload.begin(), s.payload.end(), t.begin() + 20 + long(opts.size()));
  std::vector<uint8_t> pseudo(12);
  std::memcpy(pseudo.data(), &s.src, 4);
  std::memcpy(pseudo.data() + 4, &s.dst, 4);
  pseudo[9] = 6;
  put16(pseudo, 10, uint16_t(t.size()));
  put16(t, 16, foldComplement(sumBigEndian(t, sumBigEndian(pseudo))));
  return t;
}

// An IPv4 datagram (TTL 64, DF) around `body` with protocol `proto`.
inline std::vector<uint8_t> buildIP(uint32_t src, uint32_t dst, uint8_t proto, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> d(20 + body.size());
  d[0] = 0x45;
  put16(d, 2, uint16_t(d.size()));
  put16(d, 6, 0x4000);
  d[8] = 64;
  d[9] = proto;
  std::memcpy(d.data() + 12, &src, 4);
  std::memcpy(d.data() + 16, &dst, 4);
  put16(d, 10, foldComplement(sumBigEndian(std::span<const uint8_t>(d.data(), 20))));
  std::copy(body.begin(), body.end(), d.begin() + 20);
  return d;
}

inline std::vector<uint8_t> build(const Segment& s) {
  return buildIP(s.src, s.dst, 6, buildTCP(s));
}

inline std::optional<Segment> parse(std::span<const uint8_t> d) {
  if (d.size() < 40 || (d[0] >> 4) != 4) return std::nullopt;
  const size_t ihl = size_t(d[0] & 0x0F) * 4;
  if (d[9] != 6 || d.size() < ihl + 20 || get16(d, 2) != d.size()) return std::nullopt;
  Segment s;
  std::memcpy(&s.src, d.data() + 12, 4);
  std::memcpy(&s.dst, d.data() + 16, 4);
  s.ttl = d[8];
  s.tos = d[1];
  s.ipFlagsOffset = get16(d, 6);
  auto t = d.subspan(ihl);
  s.sport = get16(t, 0);
  s.dport = get16(t, 2);
  s.seq = get32(t, 4);
  s.ack = get32(t, 8);
  const size_t thl = size_t(t[12] >> 4) * 4;
  s.flags = t[13];
  s.window = get16(t, 14);
  if (thl < 20 || thl > t.size()) return std::nullopt;
  s.options.assign(t.begin() + 20, t.begin() + long(thl));
  s.payload.assign(t.begin() + long(thl), t.end());
  for (size_t i = 0; i < s.options.size();) {
    const uint8_t kind = s.options[i];
    if (kind == 0) break;
    if (kind == 1) {
      i++;
      continue;
    }
    if (i + 1 >= s.options.size() || s.options[i + 1] < 2) break;
    if (kind == 2 && s.options[i + 1] == 4) s.mss = get16(s.options, i + 2);
    if (kind == 3 && s.options[i + 1] == 3) s.wscale = s.options[i + 2];
    if (kind == 4 && s.options[i + 1] == 2) s.sackPermitted = true;
    if (kind == 5 && i + s.options[i + 1] <= s.options.size()) {
      for (size_t at = i + 2; at + 8 <= i + s.options[i + 1]; at += 8)
        s.sack.emplace_back(get32(s.options, at), get32(s.options, at + 4));
    }
    i += s.options[i + 1];
  }
  std::vector<uint8_t> pseudo(12);
  std::memcpy(pseudo.data(), &s.src, 4);
  std::memcpy(pseudo.data() + 4, &s.dst, 4);
  pseudo[9] = 6;
  put16(pseudo, 10, uint16_t(t.size()));
  s.checksumsOK =
      foldComplement(sumBigEndian(d.first(ihl))) == 0 && foldComplement(sumBigEndian(t, sumBigEndian(pseudo))) == 0;
  return s;
}

inline std::vector<uint8_t> bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return v;
}
inline std::vector<uint8_t> mssOption(uint16_t mss) {
  return {2, 4, uint8_t(mss >> 8), uint8_t(mss)};
}
inline std::vector<uint8_t> scaleOption(uint8_t shift) {
  return {1, 3, 3, shift};
}
inline std::vector<uint8_t> sackPermittedOption() {
  return {1, 1, 4, 2};
}
// NOP, NOP, then the SACK blocks (left and right edges).
inline std::vector<uint8_t> sackOption(const std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
  std::vector<uint8_t> o = {1, 1, 5, uint8_t(2 + 8 * blocks.size())};
  for (const auto& [left, right] : blocks)
    for (uint32_t edge : {left, right})
      for (int shift = 24; shift >= 0; shift -= 8) o.push_back(uint8_t(edge >> shift));
  return o;
}
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The device's side of one connection: its addresses and where its sequence numbers stand.
struct DeviceSide {
  uint32_t ip = 0, dstIp = 0;  // network order
  uint16_t port = 0, dstPort = 0;
  uint32_t sndNxt = 0;  // next sequence number the device sends
  uint32_t rcvNxt = 0;  // next sequence number the device expects
  uint16_t window = 65535;

  // A segment from the device at sndNxt, acknowledging rcvNxt when it carries ACK.
  Segment seg(uint8_t flags, std::vector<uint8_t> payload = {}) const {
    Segment s;
    s.src = ip;
    s.dst = dstIp;
    s.sport = port;
    s.dport = dstPort;
    s.seq = sndNxt;
    s.ack = (flags & ACK) ? rcvNxt : 0;
    s.flags = flags;
    s.window = window;
    s.payload = std::move(payload);
    return s;
  }
};

}  // namespace tcpiptest
