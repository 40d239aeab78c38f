#include "tunnel/PLMIPv4Reassembly.h"

#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "tunnel/PLMIPPacket.h"

namespace plm::test {
namespace {

using Clock = PLMIPv4Reassembly::Clock;

PLMData payloadOf(size_t length, uint8_t seed) {
  PLMData p(length);
  for (size_t i = 0; i < length; i++) p[i] = uint8_t(seed + i * 7 + (i >> 8));
  return p;
}

// A UDP datagram as a sending kernel would fragment it: identification and don't-fragment clear.
PLMData datagram(uint16_t identification, size_t payloadLength, uint8_t seed = 1) {
  IPv4Layout layout;
  layout.destination = "192.0.2.9";
  layout.identification = identification;
  return ipv4(layout, udp(40000, 7100, payloadOf(payloadLength, seed)));
}

// The joined packet is the original: same payload, length, no fragment fields, valid checksum.
void expectSameDatagram(const PLMData& joined, const PLMData& original, const std::string& what) {
  ASSERT_EQ(joined.size(), original.size()) << what;
  EXPECT_TRUE(std::equal(joined.begin() + 20, joined.end(), original.begin() + 20)) << what;
  EXPECT_EQ((joined[2] << 8) | joined[3], int(original.size())) << what;
  EXPECT_EQ(joined[6] & 0x3F, 0) << what;
  EXPECT_EQ(joined[7], 0) << what;
  EXPECT_EQ(PLMIPPacket::checksumWithData({joined.data(), 20}), 0) << what;  // a valid checksum sums to zero
  EXPECT_TRUE(std::equal(joined.begin() + 12, joined.begin() + 20, original.begin() + 12)) << what;
}

TEST(PLMIPv4Reassembly, JoinsPiecesInAnyOrderAndRefusesWhatCannotBeJoined) {
  const PLMData whole = datagram(77, 8000);  // 8008 bytes after the IPv4 header
  const auto three = fragmentsOf(whole, {4032, 6048});
  auto piece = [&](size_t i) { return three[i]; };
  auto withFields = [&](size_t i, uint16_t fields) {
    PLMData p = three[i];
    p[6] = uint8_t(fields >> 8);
    p[7] = uint8_t(fields);
    return p;
  };
  auto cut = [&](size_t i, size_t drop) {  // the piece with its last `drop` bytes gone
    PLMData p(three[i].begin(), three[i].end() - long(drop));
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    return p;
  };
  struct Case {
    const char* what;
    std::vector<PLMData> pieces;
    bool joined;
  };
  const Case cases[] = {
      {"in order", {piece(0), piece(1), piece(2)}, true},
      {"last first", {piece(2), piece(1), piece(0)}, true},
      {"middle last", {piece(0), piece(2), piece(1)}, true},
      {"a piece twice", {piece(0), piece(1), piece(1), piece(2)}, true},
      {"a piece missing", {piece(0), piece(2)}, false},
      {"the first piece alone", {piece(0)}, false},
      {"overlapping pieces", {piece(0), withFields(1, 0x2000 | 500), piece(1), piece(2)}, false},
      {"two different ends", {piece(0), piece(2), cut(2, 16), piece(1)}, false},
      {"an end before held bytes", {piece(0), piece(1), withFields(0, 8)}, false},
      {"a middle piece not a multiple of 8", {piece(0), cut(1, 3), piece(2)}, false},
      {"past 64 KiB", {piece(0), piece(1), withFields(2, 0x1FFF)}, false},
  };
  for (const auto& c : cases) {
    PLMIPv4Reassembly reassembly;
    std::vector<PLMData> out;
    for (const auto& p : c.pieces)
      if (auto joined = reassembly.take(p)) out.push_back(*joined);
    if (!c.joined) {
      EXPECT_TRUE(out.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.what;
    expectSameDatagram(out[0], whole, c.what);
    EXPECT_EQ(reassembly.heldDatagrams(), 0u) << c.what;
    EXPECT_EQ(reassembly.heldBytes(), 0u) << c.what;
  }
}

TEST(PLMIPv4Reassembly, APacketThatIsNoFragmentPassesUnchanged) {
  PLMIPv4Reassembly reassembly;
  for (const uint16_t fields : {0x0000, 0x4000}) {  // with and without don't-fragment
    IPv4Layout layout;
    layout.flagsAndOffset = fields;
    const PLMData packet = ipv4(layout, udp(1, 2, payloadOf(100, 3)));
    EXPECT_FALSE(PLMIPv4Reassembly::isFragment(packet));
    EXPECT_EQ(reassembly.take(packet), packet);
  }
}

TEST(PLMIPv4Reassembly, InterleavedDatagramsAreKeptApart) {
  PLMIPv4Reassembly reassembly;
  const PLMData a = datagram(1, 5000, 1), b = datagram(2, 5000, 2);  // same addresses, other identification
  const auto pa = fragmentsOf(a, {1480, 2960}), pb = fragmentsOf(b, {1480, 2960});
  std::vector<PLMData> out;
  for (size_t i = 0; i < 3; i++)
    for (const auto* pieces : {&pa, &pb})
      if (auto joined = reassembly.take((*pieces)[2 - i])) out.push_back(*joined);
  ASSERT_EQ(out.size(), 2u);
  expectSameDatagram(out[0], a, "first");
  expectSameDatagram(out[1], b, "second");
}

TEST(PLMIPv4Reassembly, IncompleteDatagramsExpireAndStayWithinTheirBounds) {
  PLMIPv4Reassembly reassembly;
  const Clock::time_point start = Clock::now();
  const auto pieces = fragmentsOf(datagram(9, 3000), {1480});
  EXPECT_FALSE(reassembly.take(pieces[0], start));
  // The rest after the lifetime does not complete a datagram already given up.
  EXPECT_FALSE(reassembly.take(pieces[1], start + PLMIPv4Reassembly::kLifetime));
  EXPECT_EQ(reassembly.heldDatagrams(), 1u);  // only the late piece, waiting for its own first piece

  // A flood of first pieces that never complete: the oldest make way.
  for (uint32_t id = 0; id < 3 * PLMIPv4Reassembly::kHeldDatagrams; id++) {
    const auto flood = fragmentsOf(datagram(uint16_t(1000 + id), 60000), {59000});
    EXPECT_FALSE(reassembly.take(flood[0], start + PLMIPv4Reassembly::kLifetime));
    ASSERT_LE(reassembly.heldBytes(), PLMIPv4Reassembly::kHeldBytes);
    ASSERT_LE(reassembly.heldDatagrams(), PLMIPv4Reassembly::kHeldDatagrams);
  }
  // A datagram arriving after the flood is still joined.
  const PLMData late = datagram(7, 3000);
  const auto latePieces = fragmentsOf(late, {1480});
  EXPECT_FALSE(reassembly.take(latePieces[0], start + PLMIPv4Reassembly::kLifetime));
  auto joined = reassembly.take(latePieces[1], start + PLMIPv4Reassembly::kLifetime);
  ASSERT_TRUE(joined);
  expectSameDatagram(*joined, late, "after the flood");
}

}  // namespace
}  // namespace plm::test
