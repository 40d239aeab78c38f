// The persistent-data export: its LZFSE container and sealing, a round trip of the
// store's rows, and restores that fail and leave the store as it was.
#include "hub/PLMPersistentDataArchive.h"

#include <gtest/gtest.h>

#include <atomic>

#include "HubTestSupport.h"
#include "foundation/PLMEncoding.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMLZFSE.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMNotificationCenter.h"

namespace plm::test {
namespace {

TEST(PLMLZFSETest, UncompressedBlocksRoundTripAndBrokenStreamsAreRefused) {
  EXPECT_EQ(hexFromBytes(PLMLZFSE::encode(plm_data("abc"))),
            "6276782d03000000616263627678"
            "24");
  EXPECT_EQ(hexFromBytes(PLMLZFSE::encode({})), "62767824");
  PLMData big(40u << 20);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 31);
  auto stream = PLMLZFSE::encode(big);
  EXPECT_EQ(PLMLZFSE::decode(stream), big);
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"", "end mark"},
      {"6276782d0500000061", "cut"},
      {"6276782d03000000616263", "end mark"},
      {"62767832000000000000000062767824", "header"},
      {"6276786e0000000000000000", "end mark"},
      {"41424344", "unknown"},
  };
  for (const auto& [hex, why] : refused) {
    PLMError error;
    EXPECT_EQ(PLMLZFSE::decode(bytesFromHex(hex), &error), std::nullopt) << hex;
    EXPECT_NE(error.message.find(why), std::string::npos) << hex << ": " << error.message;
  }
  PLMError error;
  EXPECT_EQ(PLMLZFSE::decode(stream, &error, 1024), std::nullopt);
}

// Compressed blocks, derived by hand from the format: the opcodes of LZVN, and a
// version-2 block whose tables make every step's bits easy to follow (literals "a" and
// "b" on half the states each, one bit a step; L of 0 or 2 on one state bit; M 16 with
// three extra bits; D 0 (the last distance again) or 2 on one state bit).
const char* const kLZVNOpcodes =
    "6276786e"
    "57000000"
    "33000000"
    "e004303132333435363738394142434445464748494a"  // 20 literals
    "0e"                                            // nop
    "ac510078"                                      // L 1, M 20, D 20 (medium distance)
    "86797a"                                        // L 2, M 3, the last D
    "3f0500"                                        // M 10, D 5 (large distance)
    "f4"
    "f002"              // M 4 and M 18, the last D
    "500751"            // L 1, M 5, D 7 (small distance)
    "e3656e64"          // 3 literals
    "0600000000000000"  // end
    "62767824";
const char* const kLZVNOutput =
    "0123456789ABCDEFGHIJx123456789ABCDEFGHIJxyz345yz345yz345yz345yz345yz345yz345yzQz345yend";

// The version-2 block's header: raw 38 bytes; 4 literals in 1 byte of payload with 4
// bits used, states 0, 512, 600, 5; 2 matches in 2 bytes with 10 bits used; header of
// 133 bytes; L, M, D states 48, 0, 130; then the coded frequencies (L[0] = L[2] = 32,
// M[16] = 64, D[0] = D[2] = 128, literal 'a' = 'b' = 512, every other 0).
std::string v2Block(const std::string& rawSize = "26000000", const std::string& lmd = "b000") {
  return "62767832" + rawSize +
         "0400100000020030"
         "0000886501020010"
         "8500000030002008"
         "8f008f0000000000000000008f02f068f06800000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000c0a3f7e801000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000"
         "05" +
         lmd;
}

// The same block with the fixed version-1 header: 32-bit counts, 16-bit states and
// frequencies.
PLMData v1Block(uint16_t literalFrequency = 512) {
  PLMData out = plm_data("bvx1");
  auto u32 = [&](uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  auto u16 = [&](uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  for (uint32_t v : {38u, 3u, 4u, 2u, 1u, 2u, uint32_t(-4)}) u32(v);
  for (uint16_t v : {0, 512, 600, 5}) u16(v);
  u32(uint32_t(-6));
  for (uint16_t v : {48, 0, 130}) u16(v);
  std::vector<uint16_t> frequencies(20 + 20 + 64 + 256);
  frequencies[0] = frequencies[2] = 32;
  frequencies[20 + 16] = 64;
  frequencies[40] = frequencies[42] = 128;
  frequencies[104 + 'a'] = frequencies[104 + 'b'] = literalFrequency;
  for (uint16_t v : frequencies) u16(v);
  u16(0);  // padding
  for (uint8_t b : {0x05, 0xb0, 0x00}) out.push_back(b);
  return out;
}

TEST(PLMLZFSETest, CompressedBlocksOfAnotherEncoderAreDecoded) {
  const std::string abab = "abababababababababab" + std::string("bababababababababa");
  EXPECT_EQ(PLMLZFSE::decode(bytesFromHex("6276786e"
                                          "0c000000"
                                          "0e000000"
                                          "e361626330030600000000000000"
                                          "62767824")),
            plm_data("abcabcabcabc"));
  EXPECT_EQ(PLMLZFSE::decode(bytesFromHex(kLZVNOpcodes)), plm_data(kLZVNOutput));
  EXPECT_EQ(PLMLZFSE::decode(bytesFromHex(v2Block() + "62767824")), plm_data(abab));
  PLMData v1 = v1Block();
  PLMData end = plm_data("bvx$");
  v1.insert(v1.end(), end.begin(), end.end());
  EXPECT_EQ(PLMLZFSE::decode(v1), plm_data(abab));
  // Blocks of every kind follow one another, a match reaching back into an earlier block.
  auto mixed = bytesFromHex(
      "6276782d020000007879"
      "6276786e050000000a000000"
      "10020600000000000000" +
      v2Block());
  mixed.insert(mixed.end(), v1.begin(), v1.end());
  EXPECT_EQ(PLMLZFSE::decode(mixed), plm_data("xyxyxyx" + abab + abab));

  const std::vector<std::pair<PLMData, std::string>> refused = {
      {bytesFromHex(v2Block("27000000") + "62767824"), "raw size"},
      {bytesFromHex(v2Block("26000000", "b004") + "62767824"), "bits"},
      {bytesFromHex(v2Block().substr(0, 200)), "header"},
      {bytesFromHex(v2Block().substr(0, v2Block().size() - 2)), "cut"},
      {[] {
         PLMData broken = v1Block(600);
         broken.insert(broken.end(), {'b', 'v', 'x', '$'});
         return broken;
       }(),
       "larger than its states"},
      {bytesFromHex("6276786e0300000004000000e1611e06"), "undefined"},
      {bytesFromHex("6276786e0300000002000000f30662767824"), "before the first byte"},
      {bytesFromHex("6276786e080000000400000061617a0662767824"), "before the first byte"},
      {bytesFromHex("6276786e0300000004000000e361626362767824"), "end mark"},
      {bytesFromHex("6276786e0200000005000000e36162630662767824"), "past its block"},
  };
  for (const auto& [stream, why] : refused) {
    PLMError error;
    EXPECT_EQ(PLMLZFSE::decode(stream, &error), std::nullopt) << why;
    EXPECT_NE(error.message.find(why), std::string::npos) << why << ": " << error.message;
  }
}

class PersistentDataArchiveTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    std::atomic<bool> made{false};
    auto token = PLMNotificationCenter::defaultCenter().addObserver(
        PLMPersistentDatabaseManagerNotificationMigrationDidSucceed, nullptr,
        [&](const std::string&, const PLMValue&) { made = true; });
    PLMPersistentDatabaseManager::updatePersistentFromFileToDatabase();
    ASSERT_TRUE(PLMMainLoop::runUntil([&] { return made.load(); }, 10s));
    PLMNotificationCenter::defaultCenter().removeObserver(token);
    store_ = std::make_unique<PLMPersistentDatabaseManager>();
    ASSERT_TRUE(store_->databaseAvailable());
  }
  void TearDown() override {
    store_.reset();
    HomeTest::TearDown();
  }
  void set(const std::string& name, const std::string& value) {
    auto blocks = plm_splitToBlocks(plm_bytes(value));
    ASSERT_TRUE(blocks);
    ASSERT_TRUE(store_->setData(*blocks, name));
  }
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : store_->entriesWithOffset(0, 100).value_or(std::vector<PLMPersistentStoreEntry>{}))
      out.emplace_back(e.name(), plm_string(e.data()));
    std::sort(out.begin(), out.end());
    return out;
  }
  // A file in the export's format holding `entries`.
  std::string craft(const PLMDictionary& entries) {
    auto sealed = PLMSystemInfo::sealData(PLMLZFSE::encode(PLMPropertyList::binaryData(PLMValue(entries))),
                                          PLMPersistentDataArchive::kDefaultExportKey);
    const std::string path = home_->path() + "/crafted.dat";
    EXPECT_TRUE(sealed && PLMFiles::writeFileAtomically(path, *sealed));
    return path;
  }
  std::string folder() const { return PLMFiles::deletingLastPathComponent(PLMFileManager::persistentDatabaseURL()); }
  std::unique_ptr<PLMPersistentDatabaseManager> store_;
};

// The archive of a store closes it for a restore and opens it again; only a restore
// that replaced the entries is announced.
TEST_F(PersistentDataArchiveTest, ExportThenRestoreGivesTheSameRows) {
  PLMPersistentDataArchive archive(store_.get());
  std::atomic<int> restored{0};
  auto connection = archive.restored.connect([&] { restored++; });
  set("alpha", "one");
  set("beta", std::string(100000, 'b'));
  const auto before = rows();
  auto exported = archive.exportData();
  ASSERT_TRUE(exported);
  EXPECT_EQ(PLMFiles::lastPathComponent(*exported).rfind("persistent-store-", 0), 0u);
  EXPECT_EQ(exported->substr(exported->size() - 4), ".dat");

  ASSERT_TRUE(store_->removeAllData());
  set("gamma", "later");
  std::string failed;
  ASSERT_TRUE(archive.restore(*exported, &failed)) << failed;
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(rows(), before);
  EXPECT_TRUE(PLMMainLoop::runUntil([&] { return restored.load() == 1; }, 5s));

  EXPECT_FALSE(archive.restore(home_->path() + "/missing.dat", &failed));
  EXPECT_EQ(failed, "missing.dat");
  EXPECT_EQ(rows(), before) << "the store is open again, as it was";
  PLMMainLoop::runUntil([] { return false; }, 50ms);
  EXPECT_EQ(restored.load(), 1) << "a failed restore is not announced";

  // A closed store exports nothing.
  store_->closeDatabase();
  EXPECT_EQ(archive.exportData(), std::nullopt);
}

TEST_F(PersistentDataArchiveTest, AFailedRestoreLeavesTheStoreAsItWas) {
  set("kept", "value");
  const auto before = rows();
  const std::vector<std::pair<std::string, PLMDictionary>> cases = {
      {"a number as a value", {{"persistent.db", 5}}},
      {"a name that leaves the folder", {{"../escape.db", PLMData{1}}}},
      {"no entries", {}},
  };
  for (const auto& [what, entries] : cases) {
    store_->closeDatabase();
    std::string failed;
    EXPECT_FALSE(PLMPersistentDataArchive::restorePersistentDataFromURL(craft(entries), &failed)) << what;
    EXPECT_EQ(failed, "crafted.dat") << what;
    EXPECT_FALSE(PLMFiles::exists(PLMFiles::deletingLastPathComponent(folder()) + "/escape.db"));
    store_->attemptOpenDatabase();
    EXPECT_EQ(rows(), before) << what;
  }
  // Damaged or foreign bytes.
  const std::string damaged = home_->path() + "/damaged.dat";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(damaged, std::string_view("not an export at all")));
  std::string failed;
  EXPECT_FALSE(PLMPersistentDataArchive::restorePersistentDataFromURL(damaged, &failed));
  EXPECT_FALSE(PLMPersistentDataArchive::restorePersistentDataFromURL(home_->path() + "/missing.dat", &failed));
  EXPECT_EQ(failed, "damaged.datmissing.dat");

  // Two entries: the new folder holds exactly those two files.
  store_->closeDatabase();
  ASSERT_TRUE(PLMPersistentDataArchive::restorePersistentDataFromURL(
      craft({{"persistent.db", PLMData{}}, {"notes.txt", plm_data("n")}}), nullptr));
  auto names = PLMFiles::listDirectory(folder()).value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "persistent.db"}));
}

}  // namespace
}  // namespace plm::test
