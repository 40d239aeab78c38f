#pragma once
// The GREASE choice of our client's hello (PLMTLS13ClientHello.h lays the hello out):
// five of the sixteen GREASE code points (RFC 8701), picked by a seed.
#include <array>
#include <cstddef>
#include <cstdint>

namespace plm::tls {

// The five GREASE code points G1..G5 chosen by a seed (any length from 1 byte; the
// hello gives 32): a shuffle of 0x0a0a..0xfafa driven by the seed's bytes.
std::array<uint16_t, 5> greaseValuesFromSeed(const uint8_t* seed, size_t length);

}  // namespace plm::tls
