#include "foundation/PLMFileManagerCloudKit.h"

#include <gtest/gtest.h>

#include <future>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using namespace std::chrono_literals;

namespace {

template <class... A>
struct Answer {
  std::promise<std::tuple<A...>> promise;
  std::function<void(A...)> handler() {
    return [this](A... a) { promise.set_value(std::make_tuple(std::move(a)...)); };
  }
  std::tuple<A...> get() {
    auto f = promise.get_future();
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }
};

using RecordsAnswer = Answer<std::optional<std::vector<PLMCKRecord>>, std::optional<PLMError>>;

}  // namespace

class PLMFileManagerCloudKitTest : public plm::test::HomeTest {
 protected:
  void useSyncFolder() {
    sync_ = home_->path() + "/sync-folder";
    PLMFiles::createDirectories(sync_, 0700);
    PLMUserDefaults::group()->setObject(kPLMSyncFolderPath, PLMValue(sync_));
  }
  std::string profiles() const { return sync_ + "/Documents/Profiles"; }
  void writeProfile(const std::string& name, const std::string& text) {
    PLMFiles::createDirectories(profiles(), 0700);
    PLMFiles::writeFileAtomically(profiles() + "/" + name, text);
  }
  std::vector<PLMCKRecord> fetchAll() {
    RecordsAnswer a;
    PLMFileManagerCKFetchAllProfileRecordsWithCompletionHandler(a.handler());
    auto [records, error] = a.get();
    EXPECT_FALSE(error) << error->message;
    return records.value_or(std::vector<PLMCKRecord>());
  }
  static void save(const PLMCKRecord& record) {
    Answer<std::optional<std::vector<PLMCKRecord>>, std::optional<std::vector<PLMCKRecordID>>, std::optional<PLMError>>
        a;
    PLMFileManagerCKSaveProfileRecords(std::vector<PLMCKRecord>{record}, std::nullopt, a.handler());
    auto [saved, removed, error] = a.get();
    ASSERT_FALSE(error);
    ASSERT_EQ(saved->size(), 1u);
  }
  void publish(const std::string& name, const std::string& text) {
    auto record = PLMFileManagerCKCreateProfileRecordWithProfileName(name, plm_data(text));
    ASSERT_TRUE(record);
    save(*record);
  }
  std::string sync_;
};

TEST_F(PLMFileManagerCloudKitTest, WithoutSyncFolderTheAccountIsMissing) {
  Answer<std::optional<PLMError>> zone;
  PLMFileManagerCKCheckZone(kPLMCKProfileZoneName, zone.handler());
  auto [error] = zone.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kPLMFileManagerErrorDomain);
  EXPECT_EQ(error->code, 0);
  EXPECT_EQ(error->message, "iCloud not available, status 3");

  RecordsAnswer sync;
  PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(sync.handler());
  auto [records, syncError] = sync.get();
  EXPECT_FALSE(records);
  EXPECT_FALSE(syncError);
}

TEST_F(PLMFileManagerCloudKitTest, FirstUseCreatesTheZoneAndAnswersNoRecords) {
  useSyncFolder();
  EXPECT_TRUE(fetchAll().empty());
  EXPECT_TRUE(PLMFiles::isDirectory(sync_ + "/CloudKit/record_zone_profiles"));
}

TEST_F(PLMFileManagerCloudKitTest, PublishFetchAndWithdraw) {
  useSyncFolder();
  publish("home.conf", "[General]\n");
  std::string recordName = PLMFileManagerCKRecordNameWithFileName("home.conf");
  EXPECT_EQ(recordName, PLMSystemInfo::sha256HexUppercaseForString("home.conf"));
  EXPECT_TRUE(PLMFiles::isRegularFile(sync_ + "/CloudKit/record_zone_profiles/" + recordName));

  auto all = fetchAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].stringField(kPLMCKRecordFileNameKey), "home.conf");
  EXPECT_EQ(all[0].stringField(kPLMCKRecordAssetHashKey), PLMSystemInfo::sha256HexUppercaseForString("[General]\n"));
  EXPECT_FALSE(all[0].stringField(kPLMCKRecordVersionKey));  // only the asked-for fields
  EXPECT_FALSE(all[0].assetFileURL);
  EXPECT_TRUE(all[0].modificationDate);

  Answer<std::optional<PLMData>, std::optional<PLMError>> bytes;
  PLMFileManagerCKFetchProfile("home.conf", bytes.handler());
  EXPECT_EQ(std::get<0>(bytes.get()), plm_data("[General]\n"));

  Answer<std::optional<std::vector<PLMCKRecord>>, std::optional<std::vector<PLMCKRecordID>>, std::optional<PLMError>>
      del;
  PLMFileManagerCKSaveProfileRecords(std::nullopt, std::vector<PLMCKRecordID>{all[0].recordID}, del.handler());
  auto [saved, removed, error] = del.get();
  EXPECT_FALSE(error);
  EXPECT_EQ(removed->size(), 1u);

  Answer<std::optional<PLMCKRecord>, std::optional<PLMError>> missing;
  PLMFileManagerCKFetchProfileRecordWithProfileName("home.conf", missing.handler());
  auto [record, missingError] = missing.get();
  EXPECT_FALSE(record);
  ASSERT_TRUE(missingError);
  EXPECT_EQ(missingError->code, 3);
  EXPECT_EQ(missingError->message, PLMLanguageManager::text("PELLUMO_0864"));
}

TEST_F(PLMFileManagerCloudKitTest, SyncSavesOnlyChangedProfiles) {
  useSyncFolder();
  writeProfile("a.conf", "a1");
  writeProfile("b.conf", "b1");
  publish("a.conf", "a1");
  publish("b.conf", "b1");

  RecordsAnswer unchanged;
  PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(unchanged.handler());
  auto [none, noError] = unchanged.get();
  EXPECT_FALSE(none);
  EXPECT_FALSE(noError);

  writeProfile("b.conf", "b2");
  RecordsAnswer changed;
  PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(changed.handler());
  auto [saved, error] = changed.get();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].stringField(kPLMCKRecordFileNameKey), "b.conf");
  Answer<std::optional<PLMData>, std::optional<PLMError>> bytes;
  PLMFileManagerCKFetchProfile("b.conf", bytes.handler());
  EXPECT_EQ(std::get<0>(bytes.get()), plm_data("b2"));
  auto all = fetchAll();
  for (auto& r : all) {
    if (r.stringField(kPLMCKRecordFileNameKey) == "b.conf") {
      EXPECT_EQ(r.stringField(kPLMCKRecordAssetHashKey), PLMSystemInfo::sha256HexUppercaseForString("b2"));
    }
  }
}

TEST_F(PLMFileManagerCloudKitTest, SyncSkipsAMissingProfileAndUploadsTheOnesAfterIt) {
  useSyncFolder();
  writeProfile("a.conf", "a1");
  writeProfile("b.conf", "b1");
  publish("a.conf", "a1");
  publish("b.conf", "b1");
  // Records come in record-name order; remove the first one's file, change the other.
  auto all = fetchAll();
  ASSERT_EQ(all.size(), 2u);
  std::string first = *all[0].stringField(kPLMCKRecordFileNameKey);
  std::string second = *all[1].stringField(kPLMCKRecordFileNameKey);
  PLMFiles::removeItem(profiles() + "/" + first);
  writeProfile(second, "changed");
  RecordsAnswer sync;
  PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(sync.handler());
  auto [saved, error] = sync.get();
  EXPECT_FALSE(error);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].stringField(kPLMCKRecordFileNameKey), second);
  for (auto& r : fetchAll())
    if (r.stringField(kPLMCKRecordFileNameKey) == second)
      EXPECT_EQ(r.stringField(kPLMCKRecordAssetHashKey), PLMSystemInfo::sha256HexUppercaseForString("changed"));
}

TEST_F(PLMFileManagerCloudKitTest, RecordNamesFromTheFolderNeverLeaveIt) {
  useSyncFolder();
  PLMFiles::writeFileAtomically(home_->path() + "/secret.conf", std::string("secret"));
  // A record written by another device that names a file outside Profiles.
  auto record = PLMFileManagerCKCreateProfileRecordWithProfileName("../../../secret.conf", plm_data("x"));
  ASSERT_TRUE(record);
  save(*record);
  RecordsAnswer sync;
  PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(sync.handler());
  auto [saved, error] = sync.get();
  EXPECT_FALSE(saved);  // nothing read, nothing published

  Answer<std::optional<PLMCKRecord>, std::optional<PLMError>> bad;
  PLMFileManagerCKFetchProfileRecordWithProfileRecordID(PLMCKRecordID{"../x", kPLMCKProfileZoneName}, bad.handler());
  EXPECT_EQ(std::get<1>(bad.get())->code, 3);
}

TEST_F(PLMFileManagerCloudKitTest, ProfileFolderFollowsTheFolderEvenWithThePreferenceOff) {
  useSyncFolder();
  PLMUserDefaults::group()->setBool(kPLMPreferiCloudDrive, false);
  EXPECT_EQ(PLMFileManager::iCloudProfileDirectoryURL(), profiles());
  EXPECT_NE(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), profiles());
}
