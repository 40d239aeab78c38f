// The persistent-data export: its LZFSE container and sealing, a round trip of the
// store's rows, and restores that fail and leave the store as it was.
#include "hub/PLMPersistentDataArchive.h"

#include <gtest/gtest.h>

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

TEST(PLMLZFSETest, UncompressedBlocksRoundTripAndCompressedOnesAreRefused) {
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
      {"62767832000000000000000062767824", "compressed"},
      {"6276786e0000000000000000", "compressed"},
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

TEST_F(PersistentDataArchiveTest, ExportThenRestoreGivesTheSameRows) {
  set("alpha", "one");
  set("beta", std::string(100000, 'b'));
  const auto before = rows();
  auto exported = PLMPersistentDataArchive::exportPersistentData(*store_);
  ASSERT_TRUE(exported);
  EXPECT_EQ(PLMFiles::lastPathComponent(*exported).rfind("persistent-store-", 0), 0u);
  EXPECT_EQ(exported->substr(exported->size() - 4), ".dat");

  ASSERT_TRUE(store_->removeAllData());
  set("gamma", "later");
  store_->closeDatabase();
  std::string failed;
  ASSERT_TRUE(PLMPersistentDataArchive::restorePersistentDataFromURL(*exported, &failed)) << failed;
  EXPECT_TRUE(failed.empty());
  store_->attemptOpenDatabase();
  EXPECT_EQ(rows(), before);

  // A closed store exports nothing.
  store_->closeDatabase();
  EXPECT_EQ(PLMPersistentDataArchive::exportPersistentData(*store_), std::nullopt);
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
