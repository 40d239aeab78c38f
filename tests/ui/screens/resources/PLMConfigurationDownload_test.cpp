// The configuration download sheet driven headless against a loopback HTTP server: what
// it refuses before sending, its history (kept before the request, ten at most, newest
// first, never a user or password), the failures it names, and a valid text opening in
// the editor without being saved.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMHistories.h"
#include "platform/PLMFiles.h"
#include "platform/PLMKeychain.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/resources/PLMConfigurationDownloadViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"

namespace plm::test::configuration_download {
namespace {

const std::string kConfiguration =
    "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
    "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}
std::string key(const char* k) {
  return PLMText(k).resolved();
}

class ConfigurationDownloadTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    PLMUserDefaults::group()->setBool(kPLMFirstEditConfiguration, false);
    useConfiguration(kConfiguration);
    served_ = home_->path() + "/served";
    ASSERT_TRUE(PLMFiles::createDirectories(served_));
  }
  void TearDown() override {
    server_.reset();
    UIHubTest::TearDown();
  }
  void serve() {
    port_ = freePort();
    server_ = std::make_unique<Peer>("cd '" + served_ + "' && exec python3 -m http.server --bind 127.0.0.1 " +
                                     std::to_string(port_) + " >/dev/null 2>&1");
    ASSERT_TRUE(waitForListener(port_, 20s));
  }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  std::shared_ptr<PLMConfigurationDownloadViewController> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto sheet = made<PLMConfigurationDownloadViewController>(PLMTo::ConfigurationDownload{});
    ui_->present(sheet);
    ui_->advance(1);
    return sheet;
  }
  // Done, then the alert it ended with, answered; "(none)" when the sheet closed.
  std::pair<std::string, std::string> done(PLMConfigurationDownloadViewController& sheet) {
    sheet.doneButtonClicked();
    eventually([&] {
      ui_->advance(0.1);
      return ui_->alert() != nullptr || !sheet.presentingViewController();
    });
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert) return {"(none)", ""};
    std::pair<std::string, std::string> shown{alert->title(), alert->message()};
    EXPECT_TRUE(ui_->answerAlert(alert->actions().front()->title()));
    ui_->advance(1);
    return shown;
  }
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const auto& v : hub_->histories()->configurationURLHistory()) out.push_back(v.stringValue());
    return out;
  }

  std::string served_;
  uint16_t port_ = 0;
  std::unique_ptr<Peer> server_;
};

TEST_F(ConfigurationDownloadTest, WhatIsNoHTTPURLIsRefusedBeforeSending) {
  auto sheet = open();
  for (const char* text : {"", " \t", "ftp://h/c", "h/c.conf", "file:///etc/passwd"}) {
    SCOPED_TRACE(text);
    sheet->URLString = text;
    EXPECT_EQ(done(*sheet), std::make_pair(key("TITLE_ERROR"), key("PELLUMO_0037")));
    EXPECT_TRUE(stored().empty());
  }
  EXPECT_EQ(PLMConfigurationDownload::downloadableURL(" HTTPS://h/c.conf\t"), "HTTPS://h/c.conf");
}

// Each failure says what happened; the URL is in the history first however it ends, the
// sheet stays, and nothing of the configuration changes.
TEST_F(ConfigurationDownloadTest, FailuresNameTheirCause) {
  PLM_REQUIRE_PROGRAM("python3");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/bad.conf", std::string_view("[task_local]\nnot a task\n")));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/latin.conf", std::string_view("[general]\n\xe9\xff\n")));
  serve();
  struct Case {
    std::string name, title, message;
  } cases[] = {
      {"missing.conf", key("TITLE_ERROR"), "HTTP response with status code 404."},
      {"latin.conf", key("TITLE_ERROR"), "Empty response string"},
      {"bad.conf", key("PELLUMO_0479"), "not a task"},
  };
  auto sheet = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sheet->URLString = url(c.name);
    const auto [title, message] = done(*sheet);
    EXPECT_EQ(title, c.title);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(sheet->presentingViewController());
    EXPECT_EQ(stored().front(), url(c.name));
    EXPECT_EQ(sheet->URLHistory().front(), url(c.name));
  }
  EXPECT_EQ(defaultConf(), kConfiguration);
}

// Ten at most, newest first, a repeat moves to the front; a user and password never
// reach the history, yet a URL picked from it sends them again.
TEST_F(ConfigurationDownloadTest, TheHistoryKeepsTenWithoutCredentials) {
  PLM_REQUIRE_PROGRAM("python3");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/c.conf", std::string_view(kConfiguration + "# served\n")));
  serve();
  PLMConfigurationDownload& download = *hub_->configurationDownload();
  auto fetch = [&](const std::string& u) {
    Awaited<bool> finished;
    download.download(u, [&](const PLMConfigurationDownload::Result&) { finished.set(true); });
    ASSERT_TRUE(eventually([&] { return finished.has(); }));
  };
  for (int i = 0; i < 11; i++) fetch(url("c.conf?" + std::to_string(i)));
  std::vector<std::string> expected;
  for (int i = 10; i >= 1; i--) expected.push_back(url("c.conf?" + std::to_string(i)));
  EXPECT_EQ(stored(), expected);
  fetch(url("c.conf?5"));
  EXPECT_EQ(stored().front(), url("c.conf?5"));
  EXPECT_EQ(stored().size(), 10u);

  const std::string secret = "http://user:s3cret@127.0.0.1:" + std::to_string(port_) + "/c.conf";
  fetch(secret);
  EXPECT_EQ(stored().front(), url("c.conf"));
  for (const auto& entry : stored()) EXPECT_EQ(entry.find("s3cret"), std::string::npos);
  for (const auto& entry : PLMUserDefaults::group()->arrayForKey(kPLMConfigurationURLHistory).value_or(PLMArray{}))
    EXPECT_EQ(entry.stringValue().find("s3cret"), std::string::npos);
  EXPECT_TRUE(PLMKeychain::select("configuration-download:" + url("c.conf"), kPLMKeychainService));

  auto sheet = open();
  sheet->historyClearButtonClicked();
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(sheet->URLHistory().empty());
}

// A valid text closes the sheet and opens in the editor; only the editor's save writes it.
TEST_F(ConfigurationDownloadTest, AValidTextOpensInTheEditor) {
  PLM_REQUIRE_PROGRAM("python3");
  const std::string served = kConfiguration + "# served\n";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/c.conf", std::string_view(served)));
  serve();
  auto root = std::make_shared<PLMUIViewController>();
  ui_->setRoot(root);
  auto sheet = made<PLMConfigurationDownloadViewController>(PLMTo::ConfigurationDownload{});
  ui_->present(sheet);
  ui_->advance(1);
  sheet->URLString = url("c.conf");
  EXPECT_EQ(done(*sheet).first, "(none)");
  ui_->advance(1);
  auto editor = std::dynamic_pointer_cast<PLMConfigurationEditViewController>(root->presentedViewController());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->text(), served);
  EXPECT_EQ(defaultConf(), kConfiguration);
  editor->saveButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(defaultConf(), served);
}

}  // namespace
}  // namespace plm::test::configuration_download
