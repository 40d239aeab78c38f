#include "foundation/PLMMMDB.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "PLMTestSupport.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace {

class MMDBTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMMMDB::sharedDB();  // its one-time opening happens here, on an empty home
    PLMMMDB::closeDatabases();
  }
  void TearDown() override {
    PLMMMDB::closeDatabases();
    HomeTest::TearDown();
  }

  // Writes a database with Debian's MaxMind writer; answers its path.
  std::string writeDatabase(const std::string& name, const std::string& type, const std::string& entries,
                            int64_t epoch = 1700000000) {
    std::string path = home_->path() + "/" + name;
    std::string command = "BUILD_EPOCH=" + std::to_string(epoch) + " perl '" +
                          plm::test::fixturePath("fixtures/write-mmdb.pl") + "' '" + path + "' '" + type + "' " +
                          entries + " 2>&1";
    std::string output;
    EXPECT_EQ(plm::test::runCommand(command, &output), 0)
        << "writing a test database needs Debian's libmaxmind-db-writer-perl: " << output;
    return path;
  }

  void installCountry(const std::string& path, const std::string& name, double createdUnix) {
    std::string target = PLMFileManager::MMDBDirectoryURL() + "/" + name;
    auto bytes = PLMFiles::readFile(path);
    ASSERT_TRUE(bytes);
    PLMFiles::writeFile(target, bytes->data(), bytes->size());
    PLMFiles::setCreationDate(target, PLMDate::fromUnix(createdUnix));
  }
};

TEST_F(MMDBTest, CountryAndASNLookupsAnswerFromTheDatabases) {
  PLM_REQUIRE_PROGRAM("perl");
  auto country = writeDatabase("c.mmdb", "GeoLite2-Country", "1.2.3.0/24=US 2a00:1450::/32=DE");
  auto asn = writeDatabase("a.mmdb", "GeoLite2-ASN", "'8.8.8.0/24=15169:Example Org'");
  installCountry(country, "GeoLite2-Country.mmdb", 1000);
  auto asnBytes = PLMFiles::readFile(asn);
  PLMFiles::writeFile(PLMFileManager::ASNMMDBDirectoryURL() + "/GeoLite2-ASN.mmdb", asnBytes->data(), asnBytes->size());
  PLMMMDB::openDatabases();

  auto& db = PLMMMDB::sharedDB();
  EXPECT_EQ(db.lookupString("1.2.3.4"), "US");
  EXPECT_EQ(db.lookupString("2a00:1450::1"), "DE");
  EXPECT_FALSE(db.lookupString("9.9.9.9"));
  EXPECT_EQ(db.asnLookupString("8.8.8.8"), 15169);
  EXPECT_EQ(db.asnInfoFromIPStringInfoRomIPString("8.8.8.8"), "Example Org");
  EXPECT_EQ(db.asnLookupString(std::nullopt), -1);
  EXPECT_EQ(db.asnLookupString("1.2.3.4"), -1);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(db.lookupString("not an address"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Error - MMDB lookup IP not an address error"), std::string::npos) << log;

  UErrorCode status = U_ZERO_ERROR;
  std::string previous = uloc_getDefault();
  uloc_setDefault("en_US", &status);
  EXPECT_EQ(db.countryNameFromIPString("1.2.3.4"), "United States");
  uloc_setDefault("de_DE", &status);
  EXPECT_EQ(db.countryNameFromIPString("2a00:1450::1"), "Deutschland");
  uloc_setDefault(previous.c_str(), &status);
  EXPECT_FALSE(db.countryNameFromIPString("9.9.9.9"));

  EXPECT_EQ(PLMMMDB::currentDatabaseTypeString(), "GeoLite2-Country");
  EXPECT_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), 1700000000);
  EXPECT_EQ(PLMMMDB::currentASNDatabaseInfo(), "GeoLite2-ASN, 2023-11-14 22:13:20 +0000");
}

TEST_F(MMDBTest, KindsAndDatesOfFiles) {
  PLM_REQUIRE_PROGRAM("perl");
  struct Case {
    const char* type;
    int64_t kind;
  } cases[] = {{"GeoLite2-Country", 1},
               {"geolite2-country", 1},
               {"GeoIP2-Country", 1},
               {"GeoLite2-ASN", 2},
               {"GeoLite2-City", 0}};
  for (auto& c : cases) {
    std::string entry = c.kind == 2 ? "'1.0.0.0/8=13335:Example'" : "1.0.0.0/8=AU";
    auto path = writeDatabase(std::string(c.type) + ".mmdb", c.type, entry, 1600000000);
    EXPECT_EQ(PLMMMDB::typeFromDatabase(path), c.kind) << c.type;
  }
  auto path = home_->path() + "/GeoLite2-Country.mmdb";
  EXPECT_EQ(PLMMMDB::dateFromDatabase(path)->unixSeconds(), 1600000000);
  EXPECT_EQ(PLMMMDB::verifyDatabaseWithFilePath(path), "GeoLite2-Country, 2020-09-13 12:26:40 +0000");
  PLMFiles::writeFile(home_->path() + "/junk.mmdb", "junk", 4);
  EXPECT_EQ(PLMMMDB::typeFromDatabase(home_->path() + "/junk.mmdb"), 0);
  EXPECT_FALSE(PLMMMDB::dateFromDatabase(""));
}

TEST_F(MMDBTest, EmptyFoldersLeaveLookupsEmpty) {
  PLMMMDB::openDatabases();
  EXPECT_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), 0);
  EXPECT_FALSE(PLMMMDB::currentDatabaseTypeString());
  EXPECT_FALSE(PLMMMDB::currentDatabaseInfo());
  EXPECT_FALSE(PLMMMDB::sharedDB().lookupString("1.2.3.4"));
  EXPECT_EQ(PLMMMDB::sharedDB().asnLookupString("1.2.3.4"), -1);
}

TEST_F(MMDBTest, UpdateInstallsANewerDatabaseForTheNextLookup) {
  PLM_REQUIRE_PROGRAM("perl");
  installCountry(writeDatabase("old.mmdb", "GeoLite2-Country", "1.2.3.0/24=US", 1600000000), "GeoLite2-Country.mmdb",
                 1000);
  PLMMMDB::openDatabases();
  auto& db = PLMMMDB::sharedDB();
  ASSERT_EQ(db.lookupString("1.2.3.4"), "US");

  auto newer = PLMFiles::readFile(writeDatabase("new.mmdb", "GeoLite2-Country", "1.2.3.0/24=FR", 1700000000));
  ASSERT_TRUE(PLMMMDB::updateWithDatabase(*newer));
  EXPECT_EQ(db.lookupString("1.2.3.4"), "FR");
  EXPECT_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), 1700000000);
  auto files = PLMFiles::listDirectory(PLMFileManager::MMDBDirectoryURL());
  EXPECT_EQ(files->size(), 2u);

  // A broken download is refused; the database in use stays and the file goes.
  EXPECT_FALSE(PLMMMDB::updateWithDatabase(plm_data("not a database")));
  EXPECT_EQ(db.lookupString("1.2.3.4"), "FR");
  EXPECT_EQ(PLMFiles::listDirectory(PLMFileManager::MMDBDirectoryURL())->size(), 2u);

  // The next start opens the newest file, too.
  PLMMMDB::openDatabases();
  EXPECT_EQ(db.lookupString("1.2.3.4"), "FR");
}

TEST_F(MMDBTest, TunnelStartRemovesOnlyTheOldestFile) {
  PLM_REQUIRE_PROGRAM("perl");
  auto path = writeDatabase("c.mmdb", "GeoLite2-Country", "1.2.3.0/24=US");
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  std::string dir = PLMFileManager::MMDBDirectoryURL();
  installCountry(path, "a.mmdb", 1000);
  installCountry(path, "b.mmdb", 2000);
  installCountry(path, "c.mmdb", 3000);
  PLMMMDB::openDatabases();
  EXPECT_FALSE(PLMFiles::exists(dir + "/a.mmdb"));
  EXPECT_TRUE(PLMFiles::exists(dir + "/b.mmdb"));
  EXPECT_TRUE(PLMFiles::exists(dir + "/c.mmdb"));
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "US");
}

}  // namespace
