#pragma once
// The helpers every ShadowsocksR plugin shares: checksums, the process-wide
// xorshift128+ generator, the address-header size, hashes and HMACs, the MD5 key
// stretching, one-block AES and the random source. Stateless except for the
// generator, which is guarded so that connections on any queue may draw from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "outbound/ssr/PLMShift128Plus.h"
#include "platform/PLMValue.h"

// The protocols' shared sizes: data is sealed in packs of at most kPLMSSRPackUnitSize
// bytes, and the authentication packet carries at most kPLMSSRAuthDataLimit of it.
inline constexpr size_t kPLMSSRPackUnitSize = 2000;
inline constexpr size_t kPLMSSRAuthDataLimit = 1200;

class PLMSSRUtilities {
 public:
  using Bytes = std::span<const uint8_t>;

  // ---- checksums ----
  // CRC-32 of the reflected polynomial 0xEDB88320 (initial all ones, final
  // inversion); 0 for no bytes.
  static uint32_t crc32(Bytes data);
  // The CRC-32 of `data` as 4 little-endian bytes at `out`.
  static void fillCRC32To(Bytes data, uint8_t* out);
  // Seals a packet: its last 4 bytes receive the CRC register over the bytes before
  // them, not inverted, so that crc32 of the whole packet is 0xFFFFFFFF. Packets
  // shorter than 4 bytes are left alone.
  static void fillCRC32(std::span<uint8_t> packet);
  // Adler-32 (modulus 65521).
  static uint32_t adler32(Bytes data);
  // The last 4 bytes receive the Adler-32 of the bytes before them, little-endian.
  static void fillAdler32(std::span<uint8_t> packet);
  static bool checkAdler32(Bytes packet);

  // ---- the process-wide generator ----
  // Seeded once from the clock; every plugin of every connection draws from it.
  static uint64_t xorshift128plus();
  // Tests pin the state to compare with known answers.
  static void setXorshift128plusStateForTesting(uint64_t word0, uint64_t word1);

  // ---- address headers ----
  // Bytes of the Shadowsocks address header at the start of `data`: 7 (IPv4), 19
  // (IPv6), length + 4 (name); `defaultSize` for anything else or fewer than 2 bytes.
  static int getHeadSize(Bytes data, int defaultSize);

  // ---- hashes and keys ----
  static PLMData md5(Bytes data);
  static PLMData sha1(Bytes data);
  static PLMData hmacMD5(Bytes key, Bytes data);
  static PLMData hmacSHA1(Bytes key, Bytes data);
  // D1 = MD5(password), Dn = MD5(Dn-1 || password), whole blocks until at least
  // `size` bytes, cut to `size`.
  static PLMData bytesToKeyWithSize(Bytes password, size_t size);
  // One 16-byte block under AES-128-CBC with a zero vector (so: AES-128 of the
  // block); nullopt when the block or key is not 16 bytes.
  static std::optional<PLMData> aes128CBC(Bytes block, Bytes key);
  static std::string base64(Bytes data);

  // ---- outside sources ----
  // Secure random bytes; false when the source fails (the caller must fail too).
  static bool randBytes(std::span<uint8_t> out);
  // Unix seconds, cut to 32 bits (the clock the outbound codec uses, so that tests
  // pin one clock).
  static uint32_t unixTime();

  static void append(PLMData& out, Bytes bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
};
