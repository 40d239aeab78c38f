// The hub's services: the gallery lists in the shared key-value store, what a
// configuration change fetches again, the pruning of discarded caches, the GeoIP
// update from a loopback server, and the latency check stores.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

#include "HubTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMMDB.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMGeoIPUpdater.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMUbiquitousKeyValueStore.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMScripting.h"

namespace plm::test {
namespace {

constexpr double kDay = 86400;

class HubServicesTest : public HubTest {
 protected:
  void useSections(const std::string& sections) {
    useConfiguration(
        "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
        "[filter_local]\nfinal, direct\n[rewrite_local]\n" +
        sections + "[mitm]\n");
  }
};

TEST_F(HubServicesTest, GalleryListsMergeWithTheSharedKeyValueStore) {
  const std::string folder = home_->path() + "/sync-folder";
  ASSERT_TRUE(PLMFiles::createDirectories(folder));
  PLMUserDefaults::group()->setObject(kPLMSyncFolderPath, folder);
  PLMUserDefaults::standard()->setObject(kPLMGalleryURL, PLMArray{"a", "b"});
  // Another device's view of the same store.
  auto elsewhere = PLMUbiquitousKeyValueStore::storeInFolder(folder);
  ASSERT_TRUE(elsewhere);
  elsewhere->setObject(kPLMGalleryURL, PLMArray{"b", "c"});

  makeHub(10ms);
  ASSERT_TRUE(eventually([&] {
    return hub_->histories()->taskGalleryURLs() == PLMArray{"a", "b", "c"};
  })) << PLMValue(hub_->histories()->taskGalleryURLs()).description();
  EXPECT_EQ(elsewhere->objectForKey(kPLMGalleryURL), PLMValue(PLMArray{"a", "b", "c"})) << "written back";
  EXPECT_EQ(PLMUserDefaults::standard()->arrayForKey(kPLMGalleryURL), (PLMArray{"a", "b", "c"}));

  // A change from elsewhere replaces the list and is not written back.
  elsewhere->setObject(kPLMGalleryURL, PLMArray{"c"});
  ASSERT_TRUE(eventually([&] { return hub_->histories()->taskGalleryURLs() == PLMArray{"c"}; }));
  elsewhere->setObject(kPLMGalleryURL, PLMValue());
  ASSERT_TRUE(eventually([&] { return hub_->histories()->taskGalleryURLs().empty(); }));
  EXPECT_EQ(elsewhere->objectForKey(kPLMGalleryURL), PLMValue());
  EXPECT_EQ(PLMUserDefaults::standard()->arrayForKey(kPLMGalleryURL), PLMArray{});
}

TEST_F(HubServicesTest, AConfigurationChangeFetchesScriptsOlderThanTheIntervalOnly) {
  // Port 9 refuses: a fetch shows as an error of its script.
  const std::string due = "http://127.0.0.1:9/due.js", fresh = "http://127.0.0.1:9/fresh.js";
  useSections("[http_backend]\n" + due + ", path=^/a, enabled=true\n" + fresh + ", path=^/b, enabled=true\n" +
              "http://127.0.0.1:9/off.js, path=^/c, enabled=false\n");
  PLMUserDefaults::standard()->setInteger(kPLMUpdateInterval, 3600);
  const PLMDate now = PLMDate::now();
  const std::string cache = PLMFileManager::scriptCacheDirectoryURL();
  for (const auto& [url, age] : std::vector<std::pair<std::string, double>>{{due, 3601}, {fresh, 3600}}) {
    const std::string file = cache + "/" + *PLMFileManager::MD5FromString(url);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(file, std::string_view("// cached")));
    ASSERT_TRUE(PLMFiles::setModificationDate(file, PLMDate{now.secondsSinceReferenceDate - age}));
  }
  makeHub(10ms);
  hub_->resources().setClock([now] { return now; });
  hub_->configurationAccess().announce(PLMConfigurationEdit::Saved);
  auto& errors = hub_->resources().scriptResourceErrorMutableDictionary();
  ASSERT_TRUE(eventually([&] { return errors.count(due) == 1; })) << "the script cached 3601 s ago is fetched";
  EXPECT_EQ(errors.count(fresh), 0u) << "the one cached exactly 3600 s ago is not";
  EXPECT_EQ(errors.count("http://127.0.0.1:9/off.js"), 0u) << "a disabled backend is never refreshed";
  EXPECT_TRUE(eventually([&] { return hub_->resources().updatingCount() == 0; }));

  // With no interval only what was never cached is fetched.
  PLMUserDefaults::standard()->setInteger(kPLMUpdateInterval, -1);
  errors.clear();
  PLMFiles::removeItem(cache + "/" + *PLMFileManager::MD5FromString(fresh));
  hub_->configurationAccess().announce(PLMConfigurationEdit::Saved);
  ASSERT_TRUE(eventually([&] { return errors.count(fresh) == 1; }));
  EXPECT_EQ(errors.count(due), 0u);
}

TEST_F(HubServicesTest, TheScriptsOfEnabledTasksAreFetchedAndKept) {
  PLMScripting::install();
  const std::string task = "http://127.0.0.1:9/task.js", off = "http://127.0.0.1:9/off-task.js";
  useSections("[task_local]\n0 8 * * * " + task + ", tag=Morning\n0 9 * * * " + off + ", enabled=false\n");
  ASSERT_EQ(PLMConfigurationManager::sharedManager().entries().tasks()->size(), 2u);
  PLMUserDefaults::standard()->setInteger(kPLMUpdateInterval, 3600);
  makeHub(10ms);
  hub_->configurationAccess().announce(PLMConfigurationEdit::Saved);
  auto& errors = hub_->resources().scriptResourceErrorMutableDictionary();
  ASSERT_TRUE(eventually([&] { return errors.count(task) == 1; })) << "the enabled task's script is fetched";
  EXPECT_TRUE(eventually([&] { return hub_->resources().updatingCount() == 0; }));
  EXPECT_EQ(errors.count(off), 0u) << "a disabled task's is not";
}

TEST_F(HubServicesTest, AnEditedLocalScriptIsReadAgainIntoTheCache) {
  useSections("[http_backend]\nlocal.js, path=^/l, enabled=true\n");
  makeHub(10ms, true);
  const std::string cached =
      PLMFileManager::scriptCacheDirectoryURL() + "/" + *PLMFileManager::MD5FromString("local.js");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFileManager::sharedScriptsDirectoryURL() + "/local.js",
                                            std::string_view("$done({})")));
  ASSERT_TRUE(eventually([&] { return PLMFiles::readText(cached).value_or("") == "$done({})"; }));
  EXPECT_EQ(hub_->resources().updatingCount(), 0u) << "a local file is never in flight";
}

TEST_F(HubServicesTest, DiscardedCachesGoAfterSevenDays) {
  useSections("");
  makeHub(10ms);
  const PLMDate now = PLMDate::now();
  hub_->resources().setClock([now] { return now; });
  auto write = [&](const std::string& folder, const std::string& name, double age) {
    const std::string file = folder + "/" + name;
    EXPECT_TRUE(PLMFiles::writeFileAtomically(file, std::string_view("x")));
    EXPECT_TRUE(PLMFiles::setModificationDate(file, PLMDate{now.secondsSinceReferenceDate - age}));
    return file;
  };
  const std::string scripts = PLMFileManager::scriptCacheDirectoryURL();
  const std::string filters = PLMFileManager::remoteFilterCacheDirectoryURL();
  const std::string old = write(scripts, "0123456789abcdef0123456789abcdef", 8 * kDay);
  const std::string young = write(scripts, "fedcba9876543210fedcba9876543210", 6 * kDay);
  const std::string builtIn = write(filters, *PLMFileManager::MD5FromString("FILTER_LAN"), 30 * kDay);
  const std::string data =
      write(PLMFileManager::dataCacheDirectoryURL(), "00000000000000000000000000000000", 30 * kDay);
  hub_->statistics()->serverResourceTrafficUsageDictionary()["gone"] = PLMDictionary{};
  hub_->resources().removeDiscardedRemoteResources();
  EXPECT_FALSE(PLMFiles::exists(old));
  EXPECT_TRUE(PLMFiles::exists(young));
  EXPECT_TRUE(PLMFiles::exists(builtIn));
  EXPECT_TRUE(PLMFiles::exists(data)) << "the data cache is not pruned";
  EXPECT_TRUE(hub_->statistics()->serverResourceTrafficUsageDictionary().empty());
}

TEST(HubDateTextTest, RecentDatesSayJustNowAndOlderOnesAreRelative) {
  const double now = PLMDate::now().secondsSinceReferenceDate;
  EXPECT_EQ(PLMDashboardManager::stringFromDate(std::nullopt), std::nullopt);
  EXPECT_EQ(PLMDashboardManager::stringFromDate(PLMDate{now - 0.5}), PLMLanguageManager::text("PELLUMO_0593"));
  EXPECT_EQ(PLMDashboardManager::stringFromDate(PLMDate{now + 30}), PLMLanguageManager::text("PELLUMO_0593"));
  EXPECT_EQ(PLMDashboardManager::stringFromDate(PLMDate{now - 125}), "2 minutes ago");
  EXPECT_EQ(PLMDashboardManager::stringFromDate(PLMDate{now - 3 * kDay - 10}), "3 days ago");
  EXPECT_EQ(PLMDashboardManager::stringFromDate(PLMDate{now - 400 * kDay}), "1 year ago");
}

// ---- GeoIP

class GeoIPUpdateTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    for (const char* program : {"perl", "python3", "tar", "openssl"}) PLM_REQUIRE_PROGRAM(program);
    PLMMMDB::closeDatabases();
    served_ = home_->path() + "/served";
    ASSERT_TRUE(PLMFiles::createDirectories(served_));
    updater_ = PLMGeoIPUpdater::create();
    PLMUserDefaults::standard()->setInteger(kPLMMMDBUpdateInterval, 1);
  }
  void TearDown() override {
    server_.reset();
    PLMMMDB::closeDatabases();
    HomeTest::TearDown();
  }
  // A country database built at `epoch` that maps 1.2.3.0/24 to `country`.
  void writeDatabase(const std::string& path, double epoch, const std::string& country) {
    std::string out;
    ASSERT_EQ(runCommand("BUILD_EPOCH=" + std::to_string(int64_t(epoch)) + " perl '" +
                             checkoutPath("tests/foundation/fixtures/write-mmdb.pl") + "' '" + path +
                             "' GeoLite2-Country 1.2.3.0/24=" + country + " 2>&1",
                         &out),
              0)
        << out;
  }
  // The archive as the vendor ships it: a folder holding the database and a licence.
  void writeArchive(const std::string& name, double epoch, const std::string& country) {
    const std::string folder = served_ + "/GeoLite2-Country_20240102";
    ASSERT_TRUE(PLMFiles::createDirectories(folder));
    ASSERT_TRUE(PLMFiles::writeFileAtomically(folder + "/LICENSE.txt", std::string_view("licence text\n")));
    writeDatabase(folder + "/GeoLite2-Country.mmdb", epoch, country);
    ASSERT_EQ(runCommand("cd '" + served_ + "' && tar czf '" + name + "' GeoLite2-Country_20240102"), 0);
  }
  void serve(bool tls = false) {
    port_ = freePort();
    std::string command = "cd '" + served_ + "' && exec python3 -m http.server --bind 127.0.0.1 " +
                          std::to_string(port_) + " >/dev/null 2>&1";
    if (tls) {
      ASSERT_EQ(runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + served_ +
                           "/key.pem' -out '" + served_ + "/cert.pem' >/dev/null 2>&1"),
                0);
      command = "cd '" + served_ +
                "' && exec python3 -c \"import http.server, ssl; s = http.server.HTTPServer(('127.0.0.1', " +
                std::to_string(port_) +
                "), http.server.SimpleHTTPRequestHandler); c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); "
                "c.load_cert_chain('cert.pem', 'key.pem'); s.socket = c.wrap_socket(s.socket, server_side=True); "
                "s.serve_forever()\" >/dev/null 2>&1";
    }
    server_ = std::make_unique<Peer>(command);
    ASSERT_TRUE(waitForListener(port_, 20s));
  }
  PLMGeoIPUpdater::Outcome check(const std::string& source) {
    PLMUserDefaults::standard()->setObject(kPLMMMDBSourceURL, source);
    Awaited<PLMGeoIPUpdater::Outcome> done;
    updater_->checkAndUpdateGeoIPDatabase([&](PLMGeoIPUpdater::Outcome o) { done.set(o); });
    return done.wait(60s).value_or(PLMGeoIPUpdater::Outcome::DownloadFailed);
  }
  std::string url(const std::string& name, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

  std::string served_;
  uint16_t port_ = 0;
  std::unique_ptr<Peer> server_;
  std::shared_ptr<PLMGeoIPUpdater> updater_;
};

using Outcome = PLMGeoIPUpdater::Outcome;

TEST_F(GeoIPUpdateTest, ANewerDatabaseIsInstalledFromAnArchiveOrAsItComes) {
  const double t1 = 1700000000, t2 = 1710000000;
  writeArchive("GeoLite2-Country.tar.gz", t1, "DE");
  writeDatabase(served_ + "/older.mmdb", t1 - 100, "FR");
  writeDatabase(served_ + "/same.mmdb", t1, "FR");
  writeDatabase(served_ + "/newer.mmdb", t2, "JP");
  serve();

  EXPECT_EQ(check(url("GeoLite2-Country.tar.gz")), Outcome::Installed);
  EXPECT_DOUBLE_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), t1);
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  EXPECT_EQ(check(url("same.mmdb")), Outcome::NotNewer);
  EXPECT_EQ(check(url("older.mmdb")), Outcome::NotNewer);
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  EXPECT_EQ(check(url("newer.mmdb")), Outcome::Installed);
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "JP") << "lookups reopen the new database";
  // Any other file name is not taken.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/database.bin", *PLMFiles::readFile(served_ + "/newer.mmdb")));
  EXPECT_EQ(check(url("database.bin")), Outcome::Refused);
  EXPECT_EQ(check(url("missing.mmdb")), Outcome::DownloadFailed);

  // An interval of -1 never fetches.
  PLMUserDefaults::standard()->setInteger(kPLMMMDBUpdateInterval, -1);
  EXPECT_EQ(check(url("newer.mmdb")), Outcome::NotDue);
}

// A newer database whose install fails (its folder is a file now) is no install: the
// check says it was refused and the old database stays.
TEST_F(GeoIPUpdateTest, AFailedInstallIsNotReportedAsInstalled) {
  const double t1 = 1700000000, t2 = 1710000000;
  writeDatabase(served_ + "/first.mmdb", t1, "DE");
  writeDatabase(served_ + "/newer.mmdb", t2, "JP");
  serve();
  ASSERT_EQ(check(url("first.mmdb")), Outcome::Installed);
  ASSERT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  const std::string folder = PLMFileManager::MMDBDirectoryURL();
  ASSERT_TRUE(PLMFiles::removeItem(folder));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder, std::string_view("a file where the folder was")));
  EXPECT_EQ(check(url("newer.mmdb")), Outcome::Refused);
  EXPECT_DOUBLE_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), t1);
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  PLMFiles::removeItem(folder);
}

TEST_F(GeoIPUpdateTest, NoDatabaseIsTakenFromAServerWhoseCertificateFails) {
  writeDatabase(served_ + "/GeoLite2-Country.mmdb", 1700000000, "DE");
  serve(true);
  EXPECT_EQ(check(url("GeoLite2-Country.mmdb", true)), Outcome::DownloadFailed);
  EXPECT_DOUBLE_EQ(PLMMMDB::currentDatabaseDate().unixSeconds(), 0);
}

TEST(GeoIPArchiveTest, TheCountryEntryIsFoundInATarArchive) {
  // A long name (over 100 characters) goes through the archive's long-name entry.
  TemporaryHome home;
  const std::string folder = home.path() +
                             "/a-folder-whose-name-is-long-enough-to-push-the-whole-path-past-one-hundred-"
                             "characters-of-a-tar-header";
  ASSERT_TRUE(PLMFiles::createDirectories(folder));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder + "/GeoLite2-Country.mmdb", std::string_view("the database")));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder + "/README", std::string_view("other")));
  ASSERT_EQ(runCommand("cd '" + home.path() + "' && tar cf archive.tar --format=gnu '" +
                       PLMFiles::lastPathComponent(folder) + "'"),
            0);
  auto archive = PLMFiles::readFile(home.path() + "/archive.tar");
  ASSERT_TRUE(archive);
  EXPECT_EQ(PLMGeoIPUpdater::countryDatabaseInTarArchive(*archive), plm_data("the database"));
  // Cut inside the database: no database.
  PLMData cut(archive->begin(), archive->begin() + 1024 + 6);
  EXPECT_EQ(PLMGeoIPUpdater::countryDatabaseInTarArchive(cut), std::nullopt);
  EXPECT_EQ(PLMGeoIPUpdater::countryDatabaseInTarArchive(PLMData(10, 1)), std::nullopt);
}

// A size field that claims more than the archive holds, in either of tar's two forms:
// refused before it moves the reading position. The base-256 form reaches 2^64, where
// the entry's end would wrap to the archive's start.
TEST(GeoIPArchiveTest, AnEntrySizedPastTheArchiveIsRefusedWhateverItsValue) {
  const auto base256 = [](uint64_t value) {
    std::array<uint8_t, 12> field{0x80};
    for (int i = 0; i < 8; i++) field[11 - i] = uint8_t(value >> (8 * i));
    return field;
  };
  const auto octal = [](const char* digits) {
    std::array<uint8_t, 12> field{};
    std::memcpy(field.data(), digits, std::strlen(digits));
    return field;
  };
  struct Case {
    const char* label;
    std::array<uint8_t, 12> size;
  } cases[] = {
      {"2^64 - 512", base256(~uint64_t(0) - 511)},
      {"2^64 - 1", base256(~uint64_t(0))},
      {"2^63", base256(uint64_t(1) << 63)},
      {"one byte past the end (octal)", octal("3001")},  // 1537: the archive holds 1536 after the header
      {"all octal digits", octal("77777777777")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PLMData archive(2048, 0);
    const std::string name = "GeoLite2-Country.mmdb";
    std::copy(name.begin(), name.end(), archive.begin());
    std::copy(c.size.begin(), c.size.end(), archive.begin() + 124);
    archive[156] = '0';
    EXPECT_EQ(PLMGeoIPUpdater::countryDatabaseInTarArchive(archive), std::nullopt);
  }
}

// ---- latency check stores

class ScriptedChecks : public PLMServerCheckService {
 public:
  void checkURL(const std::string& url, const std::shared_ptr<const PLMServer>&,
                std::function<void(const Report&)> completion) override {
    urls.push_back(url);
    pending.push_back(std::move(completion));
  }
  void shutdownAllCheckers() override {}
  std::vector<std::string> urls;
  std::vector<std::function<void(const Report&)>> pending;
};

std::shared_ptr<const PLMServer> server(const std::string& tag, const std::string& checkURL = "") {
  auto s = std::make_shared<PLMServer>();
  s->setTag(tag);
  s->setPort(8388);
  if (!checkURL.empty()) s->setServerCheckURLString(checkURL);
  return s;
}

PLMServerCheckService::Report answered(double read) {
  PLMServerCheckService::Report r;
  r.connectingTime = 1, r.connectedTime = 1.1, r.writeTime = 1.2, r.readTime = read;
  return r;
}

TEST(ServerCheckResultsTest, AStaleReportIsDroppedAndTheHistoryKeepsNineBatches) {
  auto checks = std::make_shared<ScriptedChecks>();
  auto results = PLMServerCheckResults::create(checks);
  results->setServerCheckURLString("http://hub.test/204");
  int completions = 0;
  auto counted = [&](bool, const std::string&) { completions++; };
  results->checkServer(server("A", "http://own.test/"), counted);
  // The same server again, at once (within one step of the clock): the first check's
  // report no longer matches.
  results->checkServer(server("A"), counted);
  ASSERT_EQ(checks->urls, (std::vector<std::string>{"http://own.test/", "http://hub.test/204"}));
  EXPECT_EQ(results->checkingInQueue(), 2u);
  checks->pending[1](answered(2.0));
  checks->pending[0](answered(9.0));
  ASSERT_TRUE(eventually([&] { return completions == 2; }));
  EXPECT_EQ(results->checkingInQueue(), 0u);
  EXPECT_DOUBLE_EQ(results->serverStatusResults().at("A")->readTime(), 2.0);
  EXPECT_EQ(results->serverStatusResults().at("A")->targetURLString(), "http://hub.test/204");

  for (int batch = 0; batch < 10; batch++) {
    results->checkServer(server("S" + std::to_string(batch)), counted);
    checks->pending.back()(answered(batch));
    ASSERT_TRUE(eventually([&] { return results->checkingInQueue() == 0; }));
    results->cacheAllLastCheckedServerResults();
  }
  const auto& history = results->cachedServerStatusResults();
  ASSERT_EQ(history.size(), 9u);
  EXPECT_EQ(history.front().back()->serverTag(), "S9") << "newest first";
  EXPECT_EQ(history.back().front()->serverTag(), "S1");
}

TEST(ServerCheckResultsTest, APolicyBatchKeepsProxyResultsInStepAndDirectOutOfTheServerList) {
  auto checks = std::make_shared<ScriptedChecks>();
  auto results = PLMServerCheckResults::create(checks);
  results->setServerCheckURLString("http://hub.test/204");
  int completions = 0;
  auto counted = [&](bool, const std::string&) { completions++; };
  results->checkServer(server("A"), counted);
  checks->pending[0](answered(1.5));
  ASSERT_TRUE(eventually([&] { return completions == 1; }));
  results->checkPolicies({"proxy", "Group"}, server("A"), 100.0, counted);
  results->checkPolicies({"proxy", "Group"}, nullptr, 100.0, counted);
  checks->pending[1](answered(3.0));
  checks->pending[2](answered(4.0));
  ASSERT_TRUE(eventually([&] { return completions == 3; }));
  EXPECT_DOUBLE_EQ(results->serverStatusResults().at("A")->readTime(), 3.0);
  EXPECT_EQ(results->serverStatusResults().count("direct"), 0u);
  EXPECT_EQ(results->policyServerStatusResults().at("proxy").size(), 2u);
  EXPECT_EQ(results->policyServerStatusResults().at("Group").at("direct")->relayPort(), 0);
  // Without a policy name the per-policy check answers at once and counts nothing.
  bool immediate = false;
  results->checkServerForPolicy(server("A"), std::nullopt,
                                [&](bool, const std::string& tag) { immediate = tag == "A"; });
  EXPECT_TRUE(immediate);
  EXPECT_EQ(results->checkingInQueue(), 0u);
}

}  // namespace
}  // namespace plm::test
