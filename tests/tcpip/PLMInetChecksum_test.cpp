// The vector checksum against a plain RFC 1071 sum, and its status kept apart from
// the sum.
#include "tunnel/tcpip/PLMInetChecksum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

// The sum as a receiver reads it (big-endian words), folded.
uint16_t reference(const std::vector<uint8_t>& bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
  if (bytes.size() & 1) sum += uint32_t(bytes.back()) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}
// Our sums are of memory-order words: the byte swap of the big-endian sum.
uint16_t swapped(uint16_t v) {
  return uint16_t(v << 8 | v >> 8);
}

TEST(InetChecksum, VectorSumEqualsRFC1071OverRandomChains) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; round++) {
    // Elements of any length (odd ones in the middle too) at any alignment.
    const int elements = 1 + int(random() % 6);
    std::vector<std::vector<uint8_t>> storage;
    std::vector<plm_cksum_buf> chain(static_cast<size_t>(elements));
    std::vector<uint8_t> all;
    for (int e = 0; e < elements; e++) {
      const size_t len = random() % 5 == 0 ? size_t(random() % 9000) : size_t(random() % 130);
      const size_t misalign = random() % 16;
      storage.emplace_back(len + misalign);
      for (auto& b : storage.back()) b = uint8_t(random());
      chain[size_t(e)] = {e + 1 < elements ? &chain[size_t(e) + 1] : nullptr, storage.back().data() + misalign, len};
      all.insert(all.end(), storage.back().begin() + long(misalign), storage.back().end());
    }
    const size_t offset = all.empty() ? 0 : random() % (all.size() + 1);
    const size_t length = random() % (all.size() - offset + 1);
    const std::vector<uint8_t> part(all.begin() + long(offset), all.begin() + long(offset + length));
    uint16_t sum = 0;
    ASSERT_TRUE(plm_cksum_mbuf(chain.data(), length, offset, 0, &sum));
    EXPECT_EQ(swapped(sum), reference(part)) << "round " << round;
    if (offset == 0 && length == all.size() && elements == 1) {
      EXPECT_EQ(swapped(plm_cksum(chain[0].data, chain[0].len, 0)), reference(part));
    }
  }
}

TEST(InetChecksum, LargeBuffersFoldBetweenBlocks) {
  // Beyond 32,768 blocks of 64 bytes the lane sums are folded; all bytes 0xFF make the
  // largest words.
  std::vector<uint8_t> big(64 * 32768 * 2 + 37, 0xFF);
  const plm_cksum_buf one{nullptr, big.data(), big.size()};
  uint16_t sum = 0;
  ASSERT_TRUE(plm_cksum_mbuf(&one, big.size(), 0, 0, &sum));
  EXPECT_EQ(swapped(sum), reference(big));
}

TEST(InetChecksum, StatusStandsApartFromTheSum) {
  // A chain whose real sum is 0xFFFF: the value an error code would collide with.
  const std::vector<uint8_t> ff = {0xFF, 0xFF, 0x00, 0x00};
  const plm_cksum_buf chain{nullptr, ff.data(), ff.size()};
  uint16_t sum = 1;
  ASSERT_TRUE(plm_cksum_mbuf(&chain, 4, 0, 0, &sum));
  EXPECT_EQ(sum, 0xFFFF);
  // Too short for offset + length: a failure, and the sum is left alone.
  sum = 1234;
  EXPECT_FALSE(plm_cksum_mbuf(&chain, 4, 1, 0, &sum));
  EXPECT_FALSE(plm_cksum_mbuf(&chain, 1, 4, 0, &sum));
  EXPECT_FALSE(plm_cksum_mbuf(&chain, 5, 0, 0, &sum));
  EXPECT_EQ(sum, 1234);
  EXPECT_TRUE(plm_cksum_mbuf(&chain, 0, 4, 0, &sum));
}

TEST(InetChecksum, HeaderAndPseudoHeaderChecksumsVerify) {
  // A header from RFC 1071's worked style: the stored complement makes the sum verify.
  std::vector<uint8_t> header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  const uint16_t field = inet_chksum(header.data(), 20);
  std::memcpy(header.data() + 10, &field, 2);
  EXPECT_EQ(header[10], 0xb8);  // the published value of this header: 0xb861
  EXPECT_EQ(header[11], 0x61);
  EXPECT_EQ(inet_chksum(header.data(), 20), 0);

  Segment s;
  s.src = ipv4("198.19.0.1");
  s.dst = ipv4("203.0.113.9");
  s.sport = 40000;
  s.dport = 443;
  s.seq = 1;
  s.payload = pattern(4001);  // odd: the last byte pads a word
  auto tcp = buildTCP(s);
  // Split over buffers of odd lengths.
  pbuf* a = pbuf_alloc(PBUF_RAW, 7, PBUF_RAM);
  pbuf* b = pbuf_alloc(PBUF_RAW, 1001, PBUF_RAM);
  pbuf* c = pbuf_alloc(PBUF_RAW, uint16_t(tcp.size() - 1008), PBUF_RAM);
  pbuf_cat(a, b);
  pbuf_cat(a, c);
  pbuf_take(a, tcp.data(), uint16_t(tcp.size()));
  const ip_addr_t src{s.src}, dst{s.dst};
  EXPECT_EQ(inet_chksum_pseudo(a, &src, &dst, 6, uint16_t(tcp.size())), 0);
  tcp[30] ^= 0x01;
  pbuf_take(a, tcp.data(), uint16_t(tcp.size()));
  EXPECT_NE(inet_chksum_pseudo(a, &src, &dst, 6, uint16_t(tcp.size())), 0);
  pbuf_free(a);
}

}  // namespace
