// Every decoder fed truncated, mutated and random input: no crash and no read past
// the bytes given (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "PLMTestSupport.h"
#include "fuzz/FuzzDecoders.h"

namespace {

using Driver = void (*)(const uint8_t*, size_t);

struct Target {
  const char* corpus;
  Driver drive;
};

void shadowsocks(const uint8_t* d, size_t n) {
  plm::fuzz::udpStream(PLMEncryptor::shadowsocksUDPOverTCPDecryptData, d, n);
}
void sagernet(const uint8_t* d, size_t n) {
  plm::fuzz::udpStream(PLMEncryptor::sagernetUDPOverTCPDecryptData, d, n);
}
void trojan(const uint8_t* d, size_t n) {
  plm::fuzz::udpStream(PLMEncryptor::trojanUDPDecryptData, d, n);
}
void vless(const uint8_t* d, size_t n) {
  plm::fuzz::udpStream(PLMEncryptor::vlessUDPDecryptData, d, n);
}
void xudp(const uint8_t* d, size_t n) {
  plm::fuzz::udpStream(PLMEncryptor::vlessXUDPDecryptDecryptData, d, n);
}

const Target kTargets[] = {
    {"shadowsocks_uot", shadowsocks},
    {"sagernet_uot", sagernet},
    {"trojan_udp", trojan},
    {"vless_udp", vless},
    {"xudp", xudp},
    {"vmess_body", plm::fuzz::vmessBody},
    {"vmess_response_header", plm::fuzz::vmessResponseHeader},
    {"aead_stream", plm::fuzz::aeadStream},
    {"vision_reader", plm::fuzz::visionReader},
    {"deobfs_response", plm::fuzz::deobfsResponse},
    {"websocket", plm::fuzz::webSocket},
    {"tls_handshake", plm::fuzz::tlsHandshake},
};

std::vector<PLMData> seedsOf(const std::string& corpus) {
  std::vector<PLMData> seeds;
  for (auto& e : std::filesystem::directory_iterator(plm::test::fixturePath("fuzz/corpus/" + corpus))) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Runs the driver on a heap copy of exactly `size` bytes.
void run(Driver drive, const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  drive(copy.data(), copy.size());
}

}  // namespace

TEST(PLMDecoderRobustness, TruncatedSeeds) {
  for (auto& t : kTargets) {
    auto seeds = seedsOf(t.corpus);
    ASSERT_FALSE(seeds.empty()) << t.corpus;
    for (auto& seed : seeds) {
      for (size_t n = 0; n <= seed.size(); n++) run(t.drive, seed.data(), n);
    }
  }
}

TEST(PLMDecoderRobustness, MutatedSeeds) {
  std::mt19937 rng(20261213);
  for (auto& t : kTargets) {
    for (auto& seed : seedsOf(t.corpus)) {
      if (seed.size() < 3) continue;
      for (int i = 0; i < 300; i++) {
        PLMData m = seed;
        const int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; f++) m[2 + rng() % (m.size() - 2)] ^= uint8_t(1 + rng() % 255);
        m[0] = uint8_t(rng());  // another way of cutting the reads
        run(t.drive, m.data(), m.size());
      }
    }
  }
}

TEST(PLMDecoderRobustness, RandomInput) {
  std::mt19937 rng(7);
  for (auto& t : kTargets) {
    for (int i = 0; i < 2000; i++) {
      PLMData r(rng() % 300);
      for (auto& b : r) b = uint8_t(rng());
      run(t.drive, r.data(), r.size());
    }
  }
}
