#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMEncoding.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

using namespace std::chrono_literals;

namespace {

std::string md5(const std::string& s) {
  return PLMSystemInfo::md5HexLowercaseForString(s);
}

PLMData concatenated(const std::vector<PLMPooledData>& blocks) {
  PLMData out;
  for (auto& b : blocks) out.insert(out.end(), b->bytes(), b->bytes() + b->length());
  return out;
}

std::vector<PLMPooledData> blocksOf(const std::string& text) {
  return {plm_copiedDataWithBytes(text.data(), text.size())};
}

class FileStoreTest : public plm::test::HomeTest {
 protected:
  std::string storage() const { return home_->path() + "/group/Documents/persistent_storage"; }
};

TEST_F(FileStoreTest, ValuesRoundTripWithinTheSizeLimit) {
  EXPECT_TRUE(PLMFileManager::persistentStorageSetValue("v1", "key"));
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("key"), "v1");
  EXPECT_TRUE(PLMFiles::exists(storage() + "/" + md5("key")));
  EXPECT_TRUE(PLMFileManager::persistentStorageSetValue("", "empty"));
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("empty"), "");

  std::string limit(PLMFileManager::kPersistentStorageMaximumLength, 'a');
  EXPECT_TRUE(PLMFileManager::persistentStorageSetValue(limit, "big"));
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("big")->size(), limit.size());
  EXPECT_FALSE(PLMFileManager::persistentStorageSetValue(limit + "a", "big"));
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("big")->size(), limit.size()) << "the older value stays";

  EXPECT_FALSE(PLMFileManager::persistentStorageSetValue(std::nullopt, "key"));
  EXPECT_FALSE(PLMFileManager::persistentStorageSetValue("v", ""));
  EXPECT_FALSE(PLMFileManager::persistentStorageValueForKey("missing"));
  EXPECT_TRUE(PLMFileManager::persistentStorageRemoveValueForKey("key"));
  EXPECT_FALSE(PLMFileManager::persistentStorageRemoveValueForKey("key"));
  EXPECT_TRUE(PLMFileManager::persistentStorageRemoveAllValues());
  EXPECT_TRUE(PLMFiles::listDirectory(storage())->empty());
}

TEST_F(FileStoreTest, WritesAreAtomicAndKeepTheName) {
  ASSERT_TRUE(PLMFileManager::persistentStorageSetValue("old", "k"));
  std::string file = *PLMFileManager::persistentStorageFileURLForMD5Key(md5("k"));
  ASSERT_TRUE(PLMFileManager::setPersistentFileProperty("k", file));
  ino_t before = 0;
  struct stat st;
  stat(file.c_str(), &st);
  before = st.st_ino;
  ASSERT_TRUE(PLMFileManager::persistentStorageSetValue("new", "k"));
  stat(file.c_str(), &st);
  EXPECT_NE(st.st_ino, before) << "replaced by rename, never rewritten in place";
  EXPECT_EQ(PLMFileManager::persistentFilePropertyForFileURL(file), "k");
  EXPECT_EQ(PLMFiles::listDirectory(storage())->size(), 1u) << "no temporary file left behind";
}

TEST_F(FileStoreTest, StorageNamesAreCheckedBeforeTheyTouchAPath) {
  for (const char* bad : {"", "..", "0123456789ABCDEF0123456789ABCDEF", "../../../../../../../../etc/passwd",
                          "0123456789abcdef0123456789abcde/", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(PLMFileManager::persistentStorageFileURLForMD5Key(bad)) << bad;
  }
  EXPECT_TRUE(PLMFileManager::persistentStorageFileURLForMD5Key(md5("x")));

  ASSERT_TRUE(PLMFileManager::configurationFileURLForName("default.conf"));  // the folder exists
  std::string escape = "./././././../configuration/evil1";
  ASSERT_EQ(escape.size(), 32u);
  EXPECT_FALSE(PLMFileManager::persistentStorageUnarchiveData(plm_data(escape + "\nowned")));
  EXPECT_FALSE(PLMFiles::exists(home_->path() + "/group/Documents/configuration/evil1"));

  std::string name = md5("k");
  EXPECT_TRUE(PLMFileManager::persistentStorageUnarchiveData(plm_data(name + "\nvalue")));
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("k"), "value");
  auto archived = PLMFileManager::persistentStorageArchiveDataForResource(storage() + "/" + name);
  EXPECT_EQ(archived, plm_data(name + "\nvalue"));
  EXPECT_FALSE(PLMFileManager::persistentStorageArchiveDataForResource(storage() + "/a.txt"));
}

TEST_F(FileStoreTest, LegacyScriptPreferencesMoveIntoTheStore) {
  PLMUserDefaults::group()->setObject(kPLMContextPreference,
                                      PLMValue(PLMDictionary{{"token", PLMValue("abc")}, {"n", PLMValue(5)}}));
  PLMSystemInfo::JSContextPreferenceMigration();
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("token"), "abc");
  EXPECT_FALSE(PLMFileManager::persistentStorageValueForKey("n"));
  EXPECT_FALSE(PLMUserDefaults::group()->hasValueForKey(kPLMContextPreference));
}

class DatabaseStoreTest : public plm::test::HomeTest {
 protected:
  // Makes persistent.db the way a new installation gets it: the migration.
  void migrate() {
    std::atomic<bool> posted{false};
    auto token = PLMNotificationCenter::defaultCenter().addObserver(
        PLMPersistentDatabaseManagerNotificationMigrationDidSucceed, nullptr,
        [&](const std::string&, const PLMValue&) { posted = true; });
    PLMPersistentDatabaseManager::updatePersistentFromFileToDatabase();
    ASSERT_TRUE(PLMMainLoop::runUntil([&] { return posted.load(); }, 10s)) << "migration did not finish";
    PLMNotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(PLMFiles::exists(PLMFileManager::persistentDatabaseURL()));
  }
};

TEST_F(DatabaseStoreTest, MigrationCopiesValidFilesOnly) {
  PLMFileManager::persistentStorageSetValue("from file", "legacy");
  std::string dir = PLMFileManager::persistentStorageURL();
  PLMFiles::writeFile(dir + "/0123456789ABCDEF0123456789ABCDEF", "upper", 5);
  PLMFiles::writeFile(dir + "/" + md5("binary"), "\xff\xfe", 2);
  migrate();
  PLMPersistentDatabaseManager m;
  ASSERT_TRUE(m.databaseAvailable());
  EXPECT_EQ(m.numberOfEntries(), 1);
  auto entries = m.entriesWithOffset(0, 10);
  ASSERT_TRUE(entries && entries->size() == 1);
  EXPECT_EQ(entries->front().hashMD5(), md5("legacy"));
  EXPECT_EQ(entries->front().name(), "");
  EXPECT_EQ(plm_string(entries->front().data()), "from file");

  // Storing under the migrated key updates the row and gives it name and digest.
  EXPECT_TRUE(m.setData(blocksOf("new"), "legacy"));
  entries = m.entriesWithOffset(0, 10);
  EXPECT_EQ(entries->front().name(), "legacy");
  EXPECT_EQ(plm_string(entries->front().data()), "new");
  EXPECT_TRUE(m.entriesWithOffset(0, 0)->empty());

  // A later start finds the database and does nothing.
  PLMPersistentDatabaseManager::updatePersistentFromFileToDatabase();
  EXPECT_EQ(m.numberOfEntries(), 1);
}

TEST_F(DatabaseStoreTest, ValuesRoundTripInBlocks) {
  migrate();
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMPersistentDatabaseManager m;
  ASSERT_TRUE(m.databaseAvailable());
  PLMData big(100000);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(m.setData({plm_copiedDataWithBytes(big.data(), 5), nullptr, plm_copiedDataWithBytes(big.data(), 0),
                         plm_copiedDataWithBytes(big.data() + 5, big.size() - 5)},
                        "big"));
  auto blocks = m.dataForHashKey("", "big");
  ASSERT_TRUE(blocks);
  std::vector<size_t> sizes;
  for (auto& b : *blocks) sizes.push_back(b->length());
  EXPECT_EQ(sizes, (std::vector<size_t>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(concatenated(*blocks), big);
  EXPECT_EQ(concatenated(*m.dataForHashKey(md5("big"), "")), big) << "by hash alone";

  ASSERT_TRUE(m.setData({}, "empty"));
  auto empty = m.dataForHashKey("", "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(m.dataForHashKey("", "absent"));

  std::string path = PLMFileManager::persistentDatabaseURL();
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
  sqlite3_step(s);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal") << "the tunnel switches to WAL";
  sqlite3_finalize(s);
  sqlite3_close(db);

  std::string copy = home_->path() + "/export.db";
  ASSERT_TRUE(m.backupToFileURL(copy));
  EXPECT_FALSE(m.backupToFileURL(std::nullopt));
  EXPECT_TRUE(m.removeAllData());
  EXPECT_EQ(m.numberOfEntries(), 0);
  m.closeDatabase();
  PLMFiles::removeItem(path);
  ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);
  m.attemptOpenDatabase();
  EXPECT_EQ(concatenated(*m.dataForHashKey("", "big")), big) << "the export holds every value";
}

TEST_F(DatabaseStoreTest, UnchangedValueWritesNothingAndNamesStay) {
  migrate();
  PLMPersistentDatabaseManager m;
  ASSERT_TRUE(m.setData(blocksOf("v"), "first"));
  ASSERT_TRUE(m.setData(blocksOf("v"), "first"));
  EXPECT_EQ(m.numberOfEntries(), 1);
  EXPECT_TRUE(m.updateName("other", md5("first"))) << "the statement runs";
  EXPECT_EQ(m.entriesWithOffset(0, 1)->front().name(), "first") << "a named entry keeps its name";
  EXPECT_TRUE(m.removeDataForHashKey("", "first"));
  EXPECT_EQ(m.numberOfEntries(), 0);
  EXPECT_FALSE(m.setData(blocksOf("v"), ""));
}

TEST_F(DatabaseStoreTest, WithoutDatabaseEverythingAnswersUnavailable) {
  PLMPersistentDatabaseManager m;
  EXPECT_FALSE(m.databaseAvailable());
  EXPECT_FALSE(PLMFiles::exists(PLMFileManager::persistentDatabaseURL())) << "the manager never creates the file";
  EXPECT_FALSE(m.setData(blocksOf("v"), "k"));
  EXPECT_FALSE(m.dataForHashKey("", "k"));
  EXPECT_EQ(m.numberOfEntries(), -1);
  EXPECT_FALSE(m.entriesWithOffset(0, 1));
  EXPECT_FALSE(m.removeAllData());
}

}  // namespace
