// The quick editor of a new Shadowsocks server, driven headless on a state hub: the
// order of its refusals, the line it writes first in the local servers (byte for byte),
// the reload round that follows, and a configuration it cannot write to.
#include <gtest/gtest.h>

#include <regex>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMServerEntries.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"

namespace plm::test {
namespace {

const std::string kHead = "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n";
const std::string kLocal = "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n";
const std::string kTail = "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}

class ServerDetailTest : public UIHubTest {
 protected:
  std::shared_ptr<PLMServerDetailViewController> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto editor = made<PLMServerDetailViewController>(PLMTo::ServerEditor{});
    ui_->present(editor);
    ui_->advance(1);
    return editor;
  }
  // The alert's title and message once shown, then closed.
  std::pair<std::string, std::string> answer() {
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert) return {"(none)", ""};
    std::pair<std::string, std::string> shown{alert->title(), alert->message()};
    EXPECT_TRUE(ui_->answerAlert(PLMText("ACTION_DONE").resolved()));
    ui_->advance(1);
    return shown;
  }
};

// Each refusal names its field, in the order the fields are checked, and writes nothing.
TEST_F(ServerDetailTest, RefusalsComeInTheirOrderAndWriteNothing) {
  useConfiguration(kHead + "[server_local]\n" + kLocal + kTail);
  const std::string before = defaultConf();
  using F = PLMServerEntries::NewServer;
  const F good{"1.2.3.4", "8388", "aes-256-gcm", "pw", "New"};
  auto with = [&](auto change) {
    F f = good;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    F fields;
    const char* key;
  } cases[] = {
      {"a built-in name before the address", with([](F& f) { f.tag = "PROXY", f.address = ""; }),
       "MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE"},
      {"a taken tag", with([](F& f) { f.tag = "A"; }), "MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE"},
      {"a tag the line cannot hold", with([](F& f) { f.tag = "a#b"; }), "MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE"},
      {"a tag with a comma", with([](F& f) { f.tag = "a,b"; }), "MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE"},
      {"no address", with([](F& f) { f.address = ""; }), "PELLUMO_0059"},
      {"an address with a comma", with([](F& f) { f.address = "1.2.3.4, tag=x"; }), "PELLUMO_0059"},
      {"port 0", with([](F& f) { f.port = "0"; }), "PELLUMO_0058"},
      {"port 65536", with([](F& f) { f.port = "65536"; }), "PELLUMO_0058"},
      {"no port", with([](F& f) { f.port = ""; }), "PELLUMO_0058"},
      {"no method", with([](F& f) { f.method = ""; }), "PELLUMO_0060"},
      {"an unknown method", with([](F& f) { f.method = "rot13"; }), "PELLUMO_0060"},
      {"no password", with([](F& f) { f.password = ""; }), "PELLUMO_0061"},
      {"a password with a comma", with([](F& f) { f.password = "a, udp-relay=true"; }), "PELLUMO_0061"},
      {"a short 2022 key",
       with([](F& f) { f.method = "2022-blake3-aes-256-gcm", f.password = "AAAAAAAAAAAAAAAAAAAAAA=="; }),
       "PELLUMO_0061"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hub_->servers()->addShadowsocksServer(c.fields).refusal, c.key);
  }
  EXPECT_EQ(defaultConf(), before);
}

// An empty tag becomes the time now; the line goes first in [server_local] with an empty
// line after it, the engine gets one reload round, and the success shows the line. A
// second server given that tag is refused as a duplicate.
TEST_F(ServerDetailTest, DoneWritesTheLineFirstAndTheEngineReloads) {
  useConfiguration(kHead + "[server_local]\n" + kLocal + kTail);
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  const size_t messagesBefore = TestEngineFiles::messages().size();
  auto editor = open();
  editor->fields = {"1.2.3.4", " 80abc", "aes-256-gcm", "pw ", ""};
  editor->doneButtonClicked();
  const auto [title, message] = answer();
  EXPECT_EQ(title, PLMText("TITLE_SUCCESS").resolved());
  const std::regex line(
      "shadowsocks=1\\.2\\.3\\.4:80, method=aes-256-gcm, password=pw, fast-open=false, udp-relay=false, "
      "tag=(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(message, m, line)) << message;
  EXPECT_EQ(defaultConf(), kHead + "[server_local]\n" + message + "\n\n" + kLocal + kTail);
  EXPECT_FALSE(editor->presentingViewController()) << "the editor closed";
  ASSERT_TRUE(TestEngineFiles::waitForMessages(messagesBefore + 1));
  EXPECT_EQ(plm_value(*TestEngineFiles::messages()[messagesBefore].dictionary(), "type"), PLMValue(2));

  EXPECT_EQ(hub_->servers()->addShadowsocksServer({"1.2.3.5", "8388", "aes-256-gcm", "pw", m[1].str()}).refusal,
            "MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE");
}

// Passwords holding "=" (a 2022 key's padding, or anywhere else) are written as typed and
// read back whole from the configuration: only ", " could split the line, and it is refused.
TEST_F(ServerDetailTest, APasswordWithEqualsSignsReadsBackAsTyped) {
  struct Case {
    const char* method;
    const char* password;
  } cases[] = {{"aes-256-gcm", "a=b"},
               {"aes-256-gcm", "=pw="},
               {"aes-256-gcm", "tag=B"},
               {"2022-blake3-aes-128-gcm", "AAAAAAAAAAAAAAAAAAAAAA=="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    useConfiguration(kHead + "[server_local]\n" + kLocal + kTail);
    const auto added = hub_->servers()->addShadowsocksServer({"1.2.3.4", "8388", c.method, c.password, "New"});
    ASSERT_FALSE(added.refusal) << *added.refusal;
    std::optional<std::string> password;
    if (auto servers = PLMConfigurationManager::sharedManager().entries().servers())
      for (const auto& server : *servers)
        if (server->tag() == std::optional<std::string>("New")) password = server->password();
    EXPECT_EQ(password, std::optional<std::string>(c.password)) << defaultConf();
  }
}

// Without a [server_local] section nothing can be written: the editor says so and stays.
TEST_F(ServerDetailTest, AConfigurationWithoutLocalServersKeepsTheEditorOpen) {
  useConfiguration(kHead + kTail);
  const std::string before = defaultConf();
  auto editor = open();
  editor->fields = {"1.2.3.4", "8388", "aes-256-gcm", "pw", "New"};
  editor->doneButtonClicked();
  EXPECT_EQ(answer(),
            std::make_pair(PLMText("TITLE_ERROR").resolved(), PLMText("MESSAGE_UNKNOWN_ERROR_MESSAGE").resolved()));
  EXPECT_TRUE(editor->presentingViewController());
  EXPECT_EQ(editor->fields.tag, "New");
  EXPECT_EQ(defaultConf(), before);
}

}  // namespace
}  // namespace plm::test
