// The helpers every ShadowsocksR plugin stands on, against the independent vectors
// (generator, checksums, key stretching, auth_chain_b size lists) and the address
// header sizes.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "SSRTestSupport.h"
#include "outbound/ssr/PLMSSRAuthChainProtocol.h"
#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "outbound/ssr/PLMShift128Plus.h"
#include "platform/PLMByteOrder.h"

using namespace plm::test;
using U = PLMSSRUtilities;

TEST(PLMSSRUtilities, GeneratorMatchesVectors) {
  const auto vectors = loadSSRVectors("generator");
  for (const auto& c : vectors["plain"]) {
    PLMShift128Plus state{hex64(c["word0"]), hex64(c["word1"])};
    U::setXorshift128plusStateForTesting(state.word0, state.word1);
    for (const auto& expected : c["outputs"]) {
      EXPECT_EQ(state.next(), hex64(expected));
      EXPECT_EQ(U::xorshift128plus(), hex64(expected)) << "the process-wide generator takes the same steps";
    }
  }
  for (const auto& c : vectors["seeded"]) {
    PLMData hash = hexOf(c["hash"]);
    PLMShift128Plus state;
    state.initFromBinDatalen(std::span<const uint8_t, 16>(hash.data(), 16), uint16_t(c["length"].get<int>()));
    for (const auto& expected : c["outputs"]) EXPECT_EQ(state.next(), hex64(expected)) << c["hash"];
  }
}

TEST(PLMSSRUtilities, SharedGeneratorSurvivesManyQueues) {
  // Connections on different queues draw at once; every draw must be one whole step
  // of the sequence (a torn state would repeat or skip values).
  U::setXorshift128plusStateForTesting(1, 2);
  constexpr int kThreads = 4, kDraws = 5000;
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; i++) drawn[size_t(t)].push_back(U::xorshift128plus());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint64_t> all;
  for (auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::sort(all.begin(), all.end());
  PLMShift128Plus reference{1, 2};
  std::vector<uint64_t> expected;
  for (int i = 0; i < kThreads * kDraws; i++) expected.push_back(reference.next());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

TEST(PLMSSRUtilities, ChecksumsMatchVectors) {
  for (const auto& c : loadSSRVectors("checksums")) {
    const size_t n = c["length"];
    PLMData data = vectorPattern(n);
    EXPECT_EQ(U::crc32(data), uint32_t(hex64(c["crc32"]))) << n;
    EXPECT_EQ(U::adler32(data), uint32_t(hex64(c["adler32"]))) << n;

    PLMData crcSealed = data;
    crcSealed.resize(n + 4);
    U::fillCRC32(crcSealed);
    EXPECT_EQ(PLMData(crcSealed.end() - 4, crcSealed.end()), hexOf(c["crc_seal"])) << n;
    EXPECT_EQ(U::crc32(crcSealed), 0xFFFFFFFFu) << "a sealed packet's CRC is all ones";

    PLMData adlerSealed = data;
    adlerSealed.resize(n + 4);
    U::fillAdler32(adlerSealed);
    EXPECT_EQ(PLMData(adlerSealed.end() - 4, adlerSealed.end()), hexOf(c["adler_seal"])) << n;
    EXPECT_TRUE(U::checkAdler32(adlerSealed));
    adlerSealed[0] ^= 1;
    EXPECT_FALSE(U::checkAdler32(adlerSealed)) << "a changed byte breaks the seal";
  }
  uint8_t out[4];
  U::fillCRC32To(plm_data("abc"), out);
  EXPECT_EQ(plm::readLE32(out), 0x352441C2u);
}

TEST(PLMSSRUtilities, KeyStretchingMatchesVectors) {
  for (const auto& c : loadSSRVectors("bytes_to_key")) {
    EXPECT_EQ(U::bytesToKeyWithSize(hexOf(c["password"]), c["size"].get<size_t>()), hexOf(c["key"])) << c["password"];
  }
  // One block of AES-128 (CBC with a zero vector): FIPS-197's example.
  auto block =
      U::aes128CBC(bytesFromHex("00112233445566778899aabbccddeeff"), bytesFromHex("000102030405060708090a0b0c0d0e0f"));
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, bytesFromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  EXPECT_FALSE(U::aes128CBC(PLMData(15), PLMData(16)));
}

TEST(PLMSSRUtilities, HeadSizeTable) {
  struct Case {
    PLMData data;
    int expected;
  };
  const Case cases[] = {
      {{0x03, 0x0B}, 15}, {{0x01, 0x7F}, 7}, {{0x04, 0x00}, 19}, {{0x09, 0x00}, 7},
      {{0x02, 0x00}, 30}, {{0x03}, 30},      {{}, 30},           {{0x0B, 0x05}, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(U::getHeadSize(c.data, 30), c.expected) << plm::test::hexFromBytes(c.data);
}

TEST(PLMSSRUtilities, SizeListsMatchVectors) {
  for (const auto& c : loadSSRVectors("size_lists")) {
    PLMSSRAuthChainProtocol chain(true);
    PLMSSRServerInfo info;
    info.key = hexOf(c["key"]);
    chain.setServerInfo(info);
    EXPECT_EQ(chain.sizeList1(), c["list1"].get<std::vector<int32_t>>());
    EXPECT_EQ(chain.sizeList2(), c["list2"].get<std::vector<int32_t>>());
  }
}

TEST(PLMSSRSharedRecord, ConnectionIdentifiersCountAndRollOver) {
  PinnedRandomScope pinned;
  auto record = PLMSSRSharedRecord::make(8, true);
  ASSERT_TRUE(record);
  const PLMData first(8, 0xAA);
  record->setStateForTesting(first, 41);
  PLMData client;
  uint32_t connection = 0;
  ASSERT_TRUE(record->nextConnection(client, connection));
  EXPECT_EQ(connection, 42u);
  EXPECT_EQ(client, first);
  // Past 0xFF000000 both identifiers are drawn afresh.
  record->setStateForTesting(first, 0xFF000000u);
  ASSERT_TRUE(record->nextConnection(client, connection));
  EXPECT_NE(client, first);
  EXPECT_LT(connection, 0x1000000u);
  EXPECT_EQ(record->identifier(), client);
  {
    FailingSSRRandomScope failing;
    record->setStateForTesting(first, 0xFF000000u);
    EXPECT_FALSE(record->nextConnection(client, connection)) << "no identifier without a random source";
    EXPECT_FALSE(PLMSSRSharedRecord::make(32, false));
  }
}

TEST(PLMSSRSharedRecord, CounterIsExactUnderConcurrentConnections) {
  auto record = PLMSSRSharedRecord::make(4, true);
  ASSERT_TRUE(record);
  record->setStateForTesting(PLMData(4, 1), 0);
  constexpr int kThreads = 4, kConnections = 2000;
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      PLMData client;
      uint32_t connection = 0;
      for (int i = 0; i < kConnections; i++) {
        if (record->nextConnection(client, connection)) seen[size_t(t)].push_back(connection);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(kThreads * kConnections));
  for (size_t i = 0; i < all.size(); i++) ASSERT_EQ(all[i], uint32_t(i + 1)) << "every connection its own number";
}
