#include "foundation/PLMNotificationManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

using namespace std::chrono_literals;

namespace {

// Python's HTTP server on loopback, started and stopped by the test.
class MediaServer {
 public:
  explicit MediaServer(const std::string& dir) : dir_(dir) {
    std::string portFile = dir + "/port";
    server_ = std::make_unique<plm::test::Peer>(
        std::vector<std::string>{"python3", plm::test::fixturePath("fixtures/media_server.py"), dir, portFile});
    for (int i = 0; i < 600 && !PLMFiles::exists(portFile); i++) std::this_thread::sleep_for(50ms);
    port_ = PLMFiles::readText(portFile).value_or("");
  }
  bool ready() const { return !port_.empty(); }
  std::string url(const std::string& path, const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + port_ + path;
  }
  std::string requests() const { return PLMFiles::readText(dir_ + "/requests.log").value_or(""); }

 private:
  std::string dir_, port_;
  std::unique_ptr<plm::test::Peer> server_;
};

class FakeDownloader : public PLMNotificationMediaDownloader {
 public:
  explicit FakeDownloader(std::string file) : file_(std::move(file)) {}
  void downloadDataFromURL(const std::string& url,
                           std::function<void(bool, std::optional<std::string>)> completion) override {
    urls.push_back(url);
    PLMDispatchQueue::global()->async([this, completion] { completion(!file_.empty(), file_); });
  }
  std::vector<std::string> urls;

 private:
  std::string file_;
};

}  // namespace

class PLMNotificationManagerTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    for (const char* c :
         {kPLMNotificationIdentifierNetwork, kPLMNotificationIdentifierInfo, kPLMNotificationIdentifierWarning,
          kPLMNotificationIdentifierJavaScript, kPLMNotificationIdentifierServerRemoteResourceDataFlow})
      PLMUserDefaults::group()->setBool(c, true);
    PLMUserDefaults::group()->setBool(kPLMNotificationIdentifierPolicy, false);
  }
  void TearDown() override {
    PLMNotificationManager::setTaskManagerDownloader(nullptr);
    HomeTest::TearDown();
  }
  std::string serverDirectory() {
    std::string dir = home_->path() + "/server";
    PLMFiles::createDirectories(dir);
    return dir;
  }
  static std::vector<PLMNotificationRecord> delivered() {
    EXPECT_TRUE(PLMNotificationManager::waitUntilIdle(20s));
    return PLMNotificationManager::deliveredNotifications();
  }
};

TEST_F(PLMNotificationManagerTest, RepeatedRequestIdentifierLeavesOneRecord) {
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierNetwork, "Network", "Wi-Fi: Home");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierNetwork, "Network changed", "Wi-Fi: Home");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierNetwork, "Network", "Cellular");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierInfo, "Info", "first");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierInfo, "Info", "second");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierServerRemoteResourceDataFlow, "Usage", "sub-a",
                                           "1 GB");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierServerRemoteResourceDataFlow, "Usage", "sub-a",
                                           "2 GB");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "Script", "one");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "Script", "one");

  auto records = delivered();
  std::vector<std::string> seen;
  for (auto& r : records) seen.push_back(r.title + "|" + r.subtitle + "|" + r.body);
  EXPECT_EQ(seen, (std::vector<std::string>{"Network changed||Wi-Fi: Home", "Network||Cellular", "Info||second",
                                            "Usage|sub-a|2 GB", "Script||one", "Script||one"}));
  EXPECT_EQ(records[0].identifier, "Wi-Fi: Home");
  EXPECT_EQ(records[2].identifier, kPLMNotificationIdentifierInfo);
  EXPECT_EQ(records[0].sound, "default");
}

TEST_F(PLMNotificationManagerTest, SwitchedOffCategoryLeavesNothing) {
  MediaServer server(serverDirectory());
  ASSERT_TRUE(server.ready()) << "python3 http.server did not start";
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierPolicy, "Policy", "", "changed",
                                           PLMDictionary{{"media-url", PLMValue(server.url("/x.png"))}});
  // Switched off after start: the same request twice still leaves nothing.
  PLMUserDefaults::group()->setBool(kPLMNotificationIdentifierNetwork, false);
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierNetwork, "Network", "Wi-Fi: Home");
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierNetwork, "Network", "Wi-Fi: Home");
  PLMNotificationManager::postNotification("", "No category", "body");
  PLMNotificationManager::postNotification("kPLMNotificationIdentifierUnknown", "Unknown", "body");
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(server.requests(), "");  // no download started
}

TEST_F(PLMNotificationManagerTest, OptionsGoToTheUserInformation) {
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "T", "", "hello",
                                           PLMDictionary{{"open-url", PLMValue("https://example.com/a")},
                                                         {"update-pasteboard", PLMValue("copied")},
                                                         {"media-url", PLMValue(42)}});
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "T", "", "",
                                           PLMDictionary{{"open-url", PLMValue("")}, {"media-url", PLMValue("")}});
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "T", "", "ftp",
                                           PLMDictionary{{"media-url", PLMValue("ftp://127.0.0.1/a.png")}});
  auto records = delivered();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].userInfo, (PLMDictionary{{"open-url", PLMValue("https://example.com/a")},
                                                {"update-pasteboard", PLMValue("copied")},
                                                {"body", PLMValue("hello")}}));
  EXPECT_TRUE(records[1].userInfo.empty());
  EXPECT_FALSE(records[2].attachment);
}

TEST_F(PLMNotificationManagerTest, MediaDownloadedInTheApplication) {
  std::string png = "\x89PNG\r\n\x1a\npicture-bytes";
  PLMFiles::writeFile(serverDirectory() + "/pic.png", png.data(), png.size());
  MediaServer server(serverDirectory());
  ASSERT_TRUE(server.ready()) << "python3 http.server did not start";

  PLMNotificationManager::postNotification(
      kPLMNotificationIdentifierJavaScript, "A", "", "ok",
      PLMDictionary{{"media-url", PLMValue(server.url("/pic.png", "user:pa%20ss@"))}});
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "B", "", "missing",
                                           PLMDictionary{{"media-url", PLMValue(server.url("/missing.png", "user@"))}});
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "C", "", "named",
                                           PLMDictionary{{"media-url", PLMValue(server.url("/named?x=1"))}});
  auto records = delivered();
  ASSERT_EQ(records.size(), 3u);
  std::map<std::string, PLMNotificationRecord> byTitle;
  for (auto& r : records) byTitle[r.title] = r;

  ASSERT_TRUE(byTitle["A"].attachment);
  EXPECT_EQ(PLMFiles::readText(*byTitle["A"].attachment), png);
  EXPECT_EQ(PLMFiles::lastPathComponent(*byTitle["A"].attachment).substr(36), ".png");
  EXPECT_FALSE(byTitle["B"].attachment);  // 404: posted without media
  ASSERT_TRUE(byTitle["C"].attachment);
  EXPECT_EQ(PLMFiles::lastPathComponent(*byTitle["C"].attachment).substr(36), ".png");  // from Content-Disposition

  std::string log = server.requests();
  // "user:pa ss" in Base64; a user without a password sends no header.
  EXPECT_NE(log.find("GET /pic.png\nAuthorization: Basic dXNlcjpwYSBzcw==\nX-Requested-With: Pellumo\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GET /missing.png\nAuthorization: -\nX-Requested-With: Pellumo\n"), std::string::npos) << log;

  // A replaced or cleared record takes its attachment along.
  PLMNotificationManager::removeAllDeliveredNotifications();
  EXPECT_FALSE(PLMFiles::exists(*byTitle["A"].attachment));
}

TEST_F(PLMNotificationManagerTest, MediaInTheTunnelGoesThroughTheTaskManager) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "no downloader", "", "x",
                                           PLMDictionary{{"media-url", PLMValue("https://example.com/a.jpg")}});
  std::string file = home_->path() + "/downloaded.jpg";
  PLMFiles::writeFile(file, "jpeg", 4);
  auto downloader = std::make_shared<FakeDownloader>(file);
  PLMNotificationManager::setTaskManagerDownloader(downloader);
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "with downloader", "", "y",
                                           PLMDictionary{{"media-url", PLMValue("HTTPS://example.com/b.jpg")}});
  auto records = delivered();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].attachment);
  ASSERT_TRUE(records[1].attachment);
  EXPECT_EQ(PLMFiles::readText(*records[1].attachment), "jpeg");
  EXPECT_EQ(downloader->urls, std::vector<std::string>{"HTTPS://example.com/b.jpg"});
}

TEST_F(PLMNotificationManagerTest, OneScheduledReminder) {
  bool answered = false;
  PLMNotificationManager::scheduleNotificationAtDate(PLMDate{1000}, [&](bool ok) { answered = ok; });
  PLMNotificationManager::scheduleNotificationAtDate(PLMDate{2000});
  EXPECT_TRUE(answered);
  auto pending = PLMNotificationManager::pendingNotifications();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].identifier, PLMNotificationManager::kScheduledIdentifier);
  EXPECT_EQ(pending[0].triggerDate->secondsSinceReferenceDate, 2000);
  EXPECT_FALSE(pending[0].title.empty());

  PLMNotificationManager::deliverDueNotifications(PLMDate{1500});
  EXPECT_TRUE(PLMNotificationManager::deliveredNotifications().empty());
  PLMNotificationManager::deliverDueNotifications(PLMDate{2500});
  EXPECT_EQ(PLMNotificationManager::deliveredNotifications().size(), 1u);
  EXPECT_TRUE(PLMNotificationManager::pendingNotifications().empty());

  PLMNotificationManager::scheduleNotificationAtDate(PLMDate{3000});
  PLMNotificationManager::removeScheduledNotification();
  EXPECT_TRUE(PLMNotificationManager::pendingNotifications().empty());
  EXPECT_TRUE(PLMNotificationManager::deliveredNotifications().empty());
}

TEST_F(PLMNotificationManagerTest, OldestRecordsGoFirst) {
  for (size_t i = 0; i < PLMNotificationManager::kMaximumDeliveredNotifications + 5; i++)
    PLMNotificationManager::postNotification(kPLMNotificationIdentifierJavaScript, "n" + std::to_string(i), "b");
  auto records = delivered();
  ASSERT_EQ(records.size(), PLMNotificationManager::kMaximumDeliveredNotifications);
  EXPECT_EQ(records.front().title, "n5");
}
