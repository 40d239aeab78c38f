#pragma once
// Fixed-width integers of wire and file formats at raw byte positions: big-endian
// (network order) and little-endian, read, written in place and appended; and plain
// bytes appended. The caller
// has checked that the bytes are there.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plm {

inline uint16_t readBE16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t readBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t readBE64(const uint8_t* p) {
  return (uint64_t(readBE32(p)) << 32) | readBE32(p + 4);
}
// A big-endian field of `width` bytes (at most 8).
inline uint64_t readBE(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; i++) value = (value << 8) | p[i];
  return value;
}

inline uint16_t readLE16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t readLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t readLE64(const uint8_t* p) {
  return uint64_t(readLE32(p)) | (uint64_t(readLE32(p + 4)) << 32);
}

inline void writeBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void writeBE32(uint8_t* p, uint32_t v) {
  for (int i = 3; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}
inline void writeBE64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}
inline void writeLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void writeLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++, v >>= 8) p[i] = uint8_t(v);
}

// The low `width` bytes of `value` (at most 8), most significant first.
inline void appendBE(std::vector<uint8_t>& out, uint64_t value, size_t width) {
  for (size_t i = width; i > 0; i--) out.push_back(uint8_t(value >> (8 * (i - 1))));
}
inline void appendBE16(std::vector<uint8_t>& out, uint16_t v) {
  out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
}
inline void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
inline void appendLE32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline void appendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace plm
