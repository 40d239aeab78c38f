#include "outbound/ssr/PLMSSRUtilities.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <mutex>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMByteOrder.h"

namespace {

constexpr std::array<uint32_t, 256> makeCRC32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Built at compile time: no first-use race between connections.
constexpr std::array<uint32_t, 256> kCRC32Table = makeCRC32Table();

uint32_t crcRegister(PLMSSRUtilities::Bytes data) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) c = kCRC32Table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c;
}

// The process-wide generator. Every connection draws from it on its own queue, so
// each step holds the lock: a torn state would be a data race.
struct SharedGenerator {
  std::mutex mutex;
  PLMShift128Plus state;
  SharedGenerator() {
    const uint64_t now = uint64_t(PLMOutboundConnection::currentUnixTime());
    state.word0 = 0x100000000ull | (now & 0xFFFFFFFFull);
    state.word1 = (now << 32) | 1;
  }
};

SharedGenerator& sharedGenerator() {
  static SharedGenerator& generator = *new SharedGenerator();
  return generator;
}

PLMData hmac(const EVP_MD* md, PLMSSRUtilities::Bytes key, PLMSSRUtilities::Bytes data) {
  PLMData out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  static const uint8_t kEmpty = 0;
  if (!HMAC(md, key.empty() ? &kEmpty : key.data(), int(key.size()), data.empty() ? &kEmpty : data.data(), data.size(),
            out.data(), &length)) {
    return {};
  }
  out.resize(length);
  return out;
}

}  // namespace

uint32_t PLMSSRUtilities::crc32(Bytes data) {
  if (data.empty()) return 0;
  return ~crcRegister(data);
}

void PLMSSRUtilities::fillCRC32To(Bytes data, uint8_t* out) {
  plm::writeLE32(out, crc32(data));
}

void PLMSSRUtilities::fillCRC32(std::span<uint8_t> packet) {
  if (packet.size() < 4) return;
  const size_t body = packet.size() - 4;
  plm::writeLE32(packet.data() + body, crcRegister(packet.first(body)));
}

uint32_t PLMSSRUtilities::adler32(Bytes data) {
  constexpr uint32_t kModulus = 65521;
  // The largest run before the sums must be reduced to stay inside 32 bits.
  constexpr size_t kRun = 5552;
  uint32_t a = 1, b = 0;
  size_t at = 0;
  while (at < data.size()) {
    const size_t end = std::min(data.size(), at + kRun);
    for (; at < end; at++) {
      a += data[at];
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

void PLMSSRUtilities::fillAdler32(std::span<uint8_t> packet) {
  if (packet.size() < 4) return;
  const size_t body = packet.size() - 4;
  plm::writeLE32(packet.data() + body, adler32(packet.first(body)));
}

bool PLMSSRUtilities::checkAdler32(Bytes packet) {
  if (packet.size() < 4) return false;
  const size_t body = packet.size() - 4;
  return plm::readLE32(packet.data() + body) == adler32(packet.first(body));
}

uint64_t PLMSSRUtilities::xorshift128plus() {
  auto& generator = sharedGenerator();
  std::lock_guard lock(generator.mutex);
  return generator.state.next();
}

void PLMSSRUtilities::setXorshift128plusStateForTesting(uint64_t word0, uint64_t word1) {
  auto& generator = sharedGenerator();
  std::lock_guard lock(generator.mutex);
  generator.state.word0 = word0;
  generator.state.word1 = word1;
}

int PLMSSRUtilities::getHeadSize(Bytes data, int defaultSize) {
  if (data.size() < 2) return defaultSize;
  switch (data[0] & 0x07) {
    case 1:
      return 7;
    case 3:
      return data[1] + 4;
    case 4:
      return 19;
    default:
      return defaultSize;
  }
}

PLMData PLMSSRUtilities::md5(Bytes data) {
  return PLMEncryptor::MD5WithData(data);
}
PLMData PLMSSRUtilities::sha1(Bytes data) {
  return PLMEncryptor::SHA1WithData(data);
}
PLMData PLMSSRUtilities::hmacMD5(Bytes key, Bytes data) {
  return hmac(EVP_md5(), key, data);
}
PLMData PLMSSRUtilities::hmacSHA1(Bytes key, Bytes data) {
  return hmac(EVP_sha1(), key, data);
}

PLMData PLMSSRUtilities::bytesToKeyWithSize(Bytes password, size_t size) {
  PLMData out;
  PLMData block;
  while (out.size() < size) {
    PLMData input = block;
    input.insert(input.end(), password.begin(), password.end());
    block = md5(input);
    if (block.empty()) return {};
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(size);
  return out;
}

std::optional<PLMData> PLMSSRUtilities::aes128CBC(Bytes block, Bytes key) {
  if (block.size() != 16 || key.size() != 16) return std::nullopt;
  // CBC with a zero vector over a single block is the block cipher itself.
  return PLMEncryptor::aesECBEncryptData(block, key);
}

std::string PLMSSRUtilities::base64(Bytes data) {
  return PLMEncryptor::base64StringWithData(data);
}

bool PLMSSRUtilities::randBytes(std::span<uint8_t> out) {
  if (out.empty()) return true;
  auto bytes = PLMEncryptor::randomDataOfLength(out.size());
  if (!bytes || bytes->size() != out.size()) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

uint32_t PLMSSRUtilities::unixTime() {
  return uint32_t(uint64_t(PLMOutboundConnection::currentUnixTime()));
}
