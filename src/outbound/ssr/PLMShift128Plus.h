#pragma once
// The xorshift128+ generator the ShadowsocksR plugins draw their padding lengths
// from. A value type: each auth_chain direction keeps its own state and reseeds it
// before every use; the one process-wide instance lives behind
// PLMSSRUtilities::xorshift128plus().
#include <cstdint>
#include <span>

#include "platform/PLMByteOrder.h"

struct PLMShift128Plus {
  uint64_t word0 = 0;
  uint64_t word1 = 0;

  uint64_t next() {
    uint64_t x = word0;
    const uint64_t y = word1;
    word0 = y;
    x ^= x << 23;
    word1 = x ^ y ^ (x >> 17) ^ (y >> 26);
    return word1 + y;
  }

  // The two little-endian 8-byte halves of 16 bytes become the state.
  void initFromBin(std::span<const uint8_t, 16> bytes) {
    word0 = plm::readLE64(bytes.data());
    word1 = plm::readLE64(bytes.data() + 8);
  }

  // auth_chain's per-packet seed: the hash with its first two bytes replaced by the
  // packet's data length (little-endian), then four steps dropped.
  void initFromBinDatalen(std::span<const uint8_t, 16> hash, uint16_t length) {
    uint8_t seed[16];
    for (int i = 0; i < 16; i++) seed[i] = hash[i];
    seed[0] = uint8_t(length);
    seed[1] = uint8_t(length >> 8);
    initFromBin(std::span<const uint8_t, 16>(seed, 16));
    for (int i = 0; i < 4; i++) next();
  }
};
