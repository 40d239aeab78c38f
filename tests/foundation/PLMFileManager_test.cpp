#include "foundation/PLMFileManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

using namespace std::chrono_literals;

class PLMFileManagerTest : public plm::test::HomeTest {};

TEST_F(PLMFileManagerTest, LocationsHaveTheirFixedPlaces) {
  std::string g = home_->path() + "/group/Documents/";
  std::string own = home_->path() + "/app/";
  struct Case {
    std::string path, expected;
  } cases[] = {
      {PLMFileManager::logDirectoryURL(), g + "logs"},
      {PLMFileManager::dnsCacheDatabaseURL(), g + "dns_cache"},
      {PLMFileManager::requestLogCacheDatabaseURL(), g + "request_log_cache"},
      {PLMFileManager::HTTPRecordDirectoryURL(), g + "http_record"},
      {PLMFileManager::serverPoolDatabaseURL(), g + "server_pool"},
      {PLMFileManager::filterPoolDatabaseURL(), g + "filter_pool"},
      {PLMFileManager::MMDBDirectoryURL(), g + "GeoLite2"},
      {PLMFileManager::ASNMMDBDirectoryURL(), g + "ASNGeoLite2"},
      {PLMFileManager::remoteServerCacheDirectoryURL(), g + "remote_server_cache"},
      {PLMFileManager::remoteFilterCacheDirectoryURL(), g + "remote_filter_cache"},
      {PLMFileManager::remoteRewriteCacheDirectoryURL(), g + "remote_rewrite_cache"},
      {PLMFileManager::scriptCacheDirectoryURL(), g + "script_cache"},
      {PLMFileManager::dataCacheDirectoryURL(), g + "data_cache"},
      {PLMFileManager::persistentDatabaseURL(), g + "persistent_database/persistent.db"},
      {PLMFileManager::persistentStorageURL(), g + "persistent_storage"},
      {PLMFileManager::accountResponseCacheDirectoryURL(), g + "account_response_cache"},
      {PLMFileManager::syncDirectoryURL().value_or(""), g + "sync"},
      {PLMFileManager::syncSubDirectoryProfileDirectoryURL().value_or(""), g + "sync/profile"},
      {PLMFileManager::groupTempDirectoryURL(), home_->path() + "/group/Temp/data_cache"},
      {*PLMFileManager::configurationFileURLForName("default.conf"), g + "configuration/default.conf"},
      {PLMFileManager::sharedScriptsDirectoryURL(), own + "Documents/Scripts"},
      {PLMFileManager::sharedConfigurationProfilesDirectoryURL(), own + "Documents/Profiles"},
      {PLMFileManager::sharedImagesDirectoryURL(), own + "Documents/Images"},
      {PLMFileManager::sharedDataDirectoryURL(), own + "Documents/Data"},
      {PLMFileManager::tunnelAddressPoolDatabaseURL(), own + "Library/tunnel_address_pool_v2"},
      {PLMFileManager::memHelperCacheDirectoryURL(), own + "Library/.caches"},
      {*PLMFileManager::replayHTTPRecordDirectoryURL(), own + "Library/replay_http_record"},
      {PLMFileManager::tempImagesDirectoryURL(), own + "tmp/Images"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.path, c.expected);
    std::string dir = c.expected.find(".db") != std::string::npos || c.expected.find(".conf") != std::string::npos
                          ? PLMFiles::deletingLastPathComponent(c.expected)
                          : c.expected;
    EXPECT_TRUE(PLMFiles::isDirectory(dir)) << dir;
  }
  // A file location: its folder is made, the file is not.
  EXPECT_EQ(PLMFileManager::assetsResourceFileURLForName("a").value_or(""), own + "Library/resource/a");
  EXPECT_TRUE(PLMFiles::isDirectory(own + "Library/resource"));
  EXPECT_FALSE(PLMFiles::exists(own + "Library/resource/a"));
  EXPECT_EQ(PLMFileManager::sealedPersistentStorageFileURL(), g + "sealed_persistent_storage");
  EXPECT_FALSE(PLMFiles::exists(g + "sealed_persistent_storage"));
  EXPECT_FALSE(PLMFiles::exists(g + "persistent_database/persistent.db"));
  EXPECT_TRUE(PLMFiles::isExcludedFromBackup(g + "logs"));
  EXPECT_FALSE(PLMFiles::isExcludedFromBackup(own + "Library/replay_http_record"));
}

TEST_F(PLMFileManagerTest, NamesFromOutsideCannotLeaveTheirFolder) {
  EXPECT_FALSE(PLMFileManager::configurationFileURLForName(""));
  EXPECT_FALSE(PLMFileManager::configurationFileURLForName("../x.conf"));
  EXPECT_FALSE(PLMFileManager::assetsResourceFileURLForName("a/b"));
  EXPECT_FALSE(PLMFileManager::persistentStorageFileURLForMD5Key(".."));
  EXPECT_FALSE(PLMFiles::exists(home_->path() + "/group/Documents/configuration"))
      << "nothing created for a refused name";
}

TEST_F(PLMFileManagerTest, SyncFolderIsOffUntilChosen) {
  EXPECT_FALSE(PLMFileManager::iCloudDataDirectoryURL());
  EXPECT_FALSE(PLMFileManager::iCloudStorageFileURLForPath("a.txt"));
  std::string folder = home_->path() + "/sync-folder";
  PLMFiles::createDirectories(folder);
  PLMUserDefaults::group()->setObject(kPLMSyncFolderPath, PLMValue(folder));
  EXPECT_EQ(*PLMFileManager::iCloudStorageFileURLForPath("dir/a.txt"), folder + "/Documents/Data/dir/a.txt");
  EXPECT_FALSE(PLMFileManager::iCloudStorageFileURLForPath("../../etc/passwd"));
  EXPECT_FALSE(PLMFileManager::iCloudStorageFileURLForPath("/etc/passwd"));
  // With the preference off the shared folders stay local.
  EXPECT_EQ(PLMFileManager::sharedScriptsDirectoryURL(), home_->path() + "/app/Documents/Scripts");
  PLMUserDefaults::group()->setBool(kPLMPreferiCloudDrive, true);
  EXPECT_EQ(PLMFileManager::sharedScriptsDirectoryURL(), folder + "/Documents/Scripts");
}

TEST_F(PLMFileManagerTest, LinkedProfileIsAProfilesFileUnlessItIsAURL) {
  auto d = PLMUserDefaults::group();
  std::string profiles = home_->path() + "/app/Documents/Profiles/";
  struct Case {
    const char* stored;
    const char* expected;  // nullptr: none
  } cases[] = {{"https://example.com/a.conf", nullptr},
               {"mine.conf", "mine.conf"},
               {"mine.conf#tag", "mine.conf#tag"},
               {"../escape.conf", nullptr}};
  for (auto& c : cases) {
    d->setObject(kPLMProfileLinkedURL, PLMValue(c.stored));
    auto url = PLMFileManager::syncSelectedConfigurationProfileURL();
    if (c.expected) {
      ASSERT_TRUE(url) << c.stored;
      EXPECT_EQ(*url, profiles + c.expected);
    } else {
      EXPECT_FALSE(url) << c.stored;
    }
  }
}

TEST_F(PLMFileManagerTest, SampleSnippetsAreWrittenOnceAndHidden) {
  PLMFileManager::createSampleSnippet();
  std::string lan = PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/FILTER_LAN";
  EXPECT_TRUE(PLMFiles::isHidden(lan));
  auto text = *PLMFiles::readText(lan);
  EXPECT_EQ(text.substr(0, 29), "ip-cidr, 10.0.0.0/8, direct\ni");
  PLMFiles::writeFile(lan, "mine\n", 5);
  PLMFileManager::createSampleSnippet();
  EXPECT_EQ(*PLMFiles::readText(lan), "mine\n");
  EXPECT_EQ(*PLMFiles::readText(PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/FILTER_REGION"),
            "geoip, cn, direct\n");
}

TEST_F(PLMFileManagerTest, PurgeRemovesOldTopLevelFilesUpToTheLimit) {
  std::string tmp = PLMProcessInfo::temporaryDirectory();
  std::string sharedTmp = PLMFileManager::groupTempDirectoryURL();
  auto makeOld = [&](const std::string& p) {
    PLMFiles::writeFile(p, "x", 1);
    struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, p.c_str(), t, 0);
  };
  for (int i = 0; i < 12000; i++) makeOld(tmp + "/f" + std::to_string(i));
  makeOld(sharedTmp + "/shared");
  PLMFiles::createDirectories(tmp + "/olddir");
  makeOld(tmp + "/olddir/inner");
  PLMSemaphore done;
  bool finished = true;
  int64_t count = 0;
  PLMFileManager::removeContentsOfTemporaryDirectoryBeforeDate(std::nullopt, [&](bool f, int64_t n) {
    finished = f;
    count = n;
    done.signal();
  });
  ASSERT_TRUE(done.wait(60s));
  EXPECT_FALSE(finished);
  EXPECT_EQ(count, 10000);
  EXPECT_TRUE(PLMFiles::exists(sharedTmp + "/shared")) << "the limit stops before the group folder";
  EXPECT_TRUE(PLMFiles::exists(tmp + "/olddir/inner")) << "directories are neither removed nor entered";
}

TEST(PLMFileManagerNaming, MD5AndHashTag) {
  EXPECT_FALSE(PLMFileManager::MD5FromString(""));
  EXPECT_EQ(*PLMFileManager::MD5FromString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a#b#c", "a"}, {"#x", ""}, {"plain", "plain"}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(plm_stringToHashTag(c.in), c.out) << c.in;
}
