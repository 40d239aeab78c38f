#include "tls/PLMSSLClientHello.h"

#include <utility>

namespace plm::tls {

std::array<uint16_t, 5> greaseValuesFromSeed(const uint8_t* seed, size_t length) {
  uint16_t values[16];
  for (int i = 0; i < 16; i++) values[i] = static_cast<uint16_t>(0x0A0A + 0x1010 * i);
  for (uint32_t n = 16; n >= 2; n--) {
    size_t base = 4 * (n - 1);
    uint32_t r = (uint32_t(seed[base % length]) << 24) | (uint32_t(seed[(base + 1) % length]) << 16) |
                 (uint32_t(seed[(base + 2) % length]) << 8) | uint32_t(seed[(base + 3) % length]);
    uint32_t j = r % n;
    std::swap(values[n - 1], values[j]);
  }
  return {values[0], values[1], values[2], values[3], values[4]};
}

}  // namespace plm::tls
