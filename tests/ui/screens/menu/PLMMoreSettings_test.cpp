// The settings driven headless on a state hub: the outbound mode and interface with
// their messages, the switches locked while the engine runs, the proxy switches and
// ports, clearing old request logs, the interval labels and the appearance.
#include <gtest/gtest.h>

#include <set>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMMDB.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMAppIcon.h"
#include "hub/PLMLocalProxyPorts.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMScriptFiles.h"
#include "paths/PLMLocalProxyServer.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/menu/PLMMoreSettingsViewController.h"
#include "ui/screens/menu/PLMSettingsRows.h"

namespace plm::test {
namespace {

std::string settingsText(const char* key) {
  return PLMLanguageManager::text(key);
}

class MoreSettingsTest : public ScreenFamilyTest {
 protected:
  std::shared_ptr<PLMMoreSettingsViewController> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto settings = made<PLMMoreSettingsViewController>(PLMTo::Settings{});
    ui_->present(settings);
    ui_->advance(1);
    return settings;
  }
  // The row titled `title` among the rows the settings show.
  const PLMListRow* row(PLMMoreSettingsViewController& settings, const std::string& title) {
    for (const auto& section : settings.shownSections())
      for (const auto& r : section.rows)
        if (r.text.resolved() == title) return &r;
    ADD_FAILURE() << "no row " << title;
    return nullptr;
  }
  PLMDictionary lastMessage() {
    auto messages = TestEngineFiles::messages();
    return messages.empty() || !messages.back().dictionary() ? PLMDictionary{} : *messages.back().dictionary();
  }
};

TEST(UpdateIntervalTextTest, UnitsDropTheRemainder) {
  struct Case {
    int64_t seconds;
    std::string expected;
  };
  const Case cases[] = {
      {-1, settingsText("PELLUMO_0170")},
      {0, settingsText("PELLUMO_0170")},
      {60, "60 " + settingsText("PELLUMO_0638")},
      {61, "1 " + settingsText("PELLUMO_0639")},
      {3600, "60 " + settingsText("PELLUMO_0639")},
      {3601, "1 " + settingsText("PELLUMO_0640")},
      {172800, "48 " + settingsText("PELLUMO_0640")},
      {172801, "2 " + settingsText("PELLUMO_0641")},
      {259200, "3 " + settingsText("PELLUMO_0641")},
  };
  for (const auto& c : cases) EXPECT_EQ(PLMSettingsRows::intervalText(c.seconds), c.expected) << c.seconds;
}

// The Tunnel section's first row presents the interfaces sheet, with the row's title.
TEST_F(MoreSettingsTest, TheInterfacesRowPresentsTheInterfacesSheetWithItsTitle) {
  const std::string title = settingsText("PELLUMO_0018");
  auto settings = open();
  const PLMListRow* interfaces = row(*settings, title);
  ASSERT_TRUE(interfaces && interfaces->onSelect);
  interfaces->onSelect();
  ui_->advance(1);
  ASSERT_TRUE(settings->presentedViewController());
  EXPECT_EQ(settings->presentedViewController()->className(), "PLMInterfaceContentViewController");
  auto to = lastOpened<PLMTo::Interfaces>();
  ASSERT_TRUE(to);
  EXPECT_EQ(to->title, title);
}

TEST_F(MoreSettingsTest, TheOutboundModeAndInterfaceAreStoredAndSentWhileConnected) {
  startConnected();
  auto settings = open();
  auto group = PLMUserDefaults::group();
  const size_t before = TestEngineFiles::messages().size();
  // The current mode (a fresh home's: rule based) does nothing.
  ASSERT_TRUE(ui_->tapText(settingsText("PELLUMO_0308")));
  ui_->advance(1);
  EXPECT_EQ(TestEngineFiles::messages().size(), before);
  // Another mode is stored and sent (message 10).
  ASSERT_TRUE(ui_->tapText(settingsText("PELLUMO_0306")));
  ui_->advance(1);
  EXPECT_EQ(group->integerForKey(kPLMOutboundMode), 0);
  ASSERT_TRUE(TestEngineFiles::waitForMessages(before + 1));
  EXPECT_EQ(lastMessage()["type"].integerValue(), 10);

  // Interface: a stored 3 shows the default's label; choosing it stores 0 and sends 37.
  group->setInteger(kPLMBoundInterface, 3);
  settings->reload();
  const PLMListRow* interface = row(*settings, settingsText("PELLUMO_0680"));
  ASSERT_TRUE(interface && interface->choice);
  EXPECT_EQ(interface->shownDetail().resolved(), settingsText("PELLUMO_0682"));
  interface->choice->onChoose(0);
  ui_->advance(1);
  EXPECT_EQ(group->integerForKey(kPLMBoundInterface), 0);
  ASSERT_TRUE(TestEngineFiles::waitForMessages(before + 2));
  EXPECT_EQ(lastMessage()["type"].integerValue(), 37);

  // While connected the first three engine switches are locked, the rest are not.
  struct Case {
    const char* title;
    bool enabled;
  } cases[] = {{"PELLUMO_0758", false}, {"PELLUMO_0688", false}, {"PELLUMO_0723", false}, {"PELLUMO_0289", true},
               {"PELLUMO_0321", true},  {"PELLUMO_0480", true},  {"PELLUMO_0523", true},  {"PELLUMO_0529", true}};
  for (const auto& c : cases) {
    const PLMListRow* r = row(*settings, settingsText(c.title));
    ASSERT_TRUE(r && r->toggle) << c.title;
    EXPECT_EQ(r->toggle->enabled, c.enabled) << c.title;
  }

  // The proxy switches store their key and send 33 and 35.
  for (auto [title, key, type] :
       {std::tuple{"PELLUMO_0523", kPLMHTTPProxyIsOn, 33}, std::tuple{"PELLUMO_0529", kPLMSOCKS5ProxyIsOn, 35}}) {
    const size_t count = TestEngineFiles::messages().size();
    row(*settings, settingsText(title))->toggle->onChange(true);
    EXPECT_TRUE(group->boolForKey(key));
    ASSERT_TRUE(TestEngineFiles::waitForMessages(count + 1));
    EXPECT_EQ(lastMessage(), (PLMDictionary{{"type", type}, {"message", PLMDictionary{{key, 1}}}}));
  }
  // Policy interruption stores the switch inverted.
  row(*settings, settingsText("PELLUMO_0480"))->toggle->onChange(false);
  EXPECT_TRUE(group->boolForKey(kPLMSettingsPolicyInterruptionEnabled));
}

// The proxy's tip says where it listens: loopback, unless its ports are open to other
// machines, when it names the machine's own address.
TEST_F(MoreSettingsTest, TheProxyTipSaysWhereTheProxyListens) {
  auto settings = open();
  struct Case {
    bool open;
    const char* row;  // the proxy's switch row
    const char* text;
    bool loopback;
  } cases[] = {{false, "PELLUMO_0529", "MESSAGE_PROXY_LOOPBACK_SOCKS5", true},
               {false, "PELLUMO_0523", "MESSAGE_PROXY_LOOPBACK_HTTP", true},
               {true, "PELLUMO_0529", "PELLUMO_0530", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, c.open);
    const PLMListRow* proxy = row(*settings, settingsText(c.row));
    ASSERT_TRUE(proxy && proxy->onSelect);
    proxy->onSelect();
    ui_->advance(1);
    ASSERT_TRUE(ui_->alert());
    const std::string message = ui_->alert()->message();
    EXPECT_EQ(message.rfind(settingsText(c.text), 0), 0u) << message;
    EXPECT_EQ(message.find("127.0.0.1:") != std::string::npos, c.loopback) << message;
    ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_OK")));
    ui_->advance(1);
  }
}

// Opening the HTTP and SOCKS5 ports to other devices stores the switch, warns, and
// starts again the ports that are on (their own messages), so the change takes effect
// at once; the tip then names the machine's address.
TEST_F(MoreSettingsTest, OpeningThePortsToOtherDevicesWarnsAndStartsTheOpenPortsAgain) {
  startConnected();
  auto group = PLMUserDefaults::group();
  group->setBool(kPLMHTTPProxyIsOn, true);
  group->setBool(kPLMSOCKS5ProxyIsOn, false);
  auto settings = open();
  const PLMListRow* open = row(*settings, settingsText("TITLE_PROXY_OTHER_DEVICES"));
  ASSERT_TRUE(open && open->toggle);
  EXPECT_FALSE(open->toggle->on);
  struct Case {
    bool on;
    bool warned;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on ? "on" : "off");
    const size_t before = TestEngineFiles::messages().size();
    row(*settings, settingsText("TITLE_PROXY_OTHER_DEVICES"))->toggle->onChange(c.on);
    ui_->advance(1);
    EXPECT_EQ(group->boolForKey(kPLMLocalProxyOpenToOtherDevices), c.on);
    EXPECT_EQ(ui_->alert() != nullptr, c.warned);
    if (ui_->alert()) {
      EXPECT_EQ(ui_->alert()->title(), settingsText("TITLE_WARNING_TEXT"));
      EXPECT_EQ(ui_->alert()->message(), settingsText("MESSAGE_PROXY_OTHER_DEVICES_WARNING"));
      ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_OK")));
      ui_->advance(1);
    }
    // Only the HTTP port is on: it alone is started again.
    ASSERT_TRUE(TestEngineFiles::waitForMessages(before + 1));
    EXPECT_EQ(lastMessage(), (PLMDictionary{{"type", 33}, {"message", PLMDictionary{{kPLMHTTPProxyIsOn, 1}}}}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(TestEngineFiles::messages().size(), before + 1);
  }
}

// The sharing port: switched on for the first time it asks for the port and the
// password (the password goes to the keychain store, never to the shared defaults) and
// then sends its start message; a refused entry stores nothing and leaves it off; a new
// port or password on a running port sends the restart message; off sends the stop.
TEST_F(MoreSettingsTest, TheSharingPortAsksForItsPortAndPasswordAndIsSwitchedByItsMessages) {
  startConnected();
  auto group = PLMUserDefaults::group();
  group->setInteger(kPLMHTTPProxyPort, 8899);
  PLMSystemInfo::setSSProxyPassword(std::nullopt);
  auto settings = open();
  const std::string title = settingsText("TITLE_PROXY_SHARING");
  auto flip = [&](bool on) {
    row(*settings, title)->toggle->onChange(on);
    ui_->advance(1);
  };
  auto fill = [&](const std::string& port, const std::string& password) {
    ASSERT_NE(ui_->alert(), nullptr);
    EXPECT_EQ(ui_->alert()->title(), settingsText("TITLE_PROXY_SHARING"));
    ASSERT_EQ(ui_->alert()->textFields().size(), 2u);
    EXPECT_TRUE(ui_->alert()->textFields()[1]->isSecureTextEntry());
    // Both fields start empty and say what they take: the port has no default.
    EXPECT_EQ(ui_->alert()->textFields()[0]->placeholder(), settingsText("MESSAGE_SHARING_PORT_FIELD"));
    EXPECT_EQ(ui_->alert()->textFields()[1]->placeholder(), settingsText("TITLE_SHARING_PASSWORD"));
    ASSERT_TRUE(ui_->type(ui_->alert()->textFields()[0].get(), port, true));
    ASSERT_TRUE(ui_->type(ui_->alert()->textFields()[1].get(), password, true));
    ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_OK")));
    ui_->advance(1);
  };
  // Refused entries: no password, a port another local port has, not a port, no port.
  struct Refused {
    std::string port, password;
  } refused[] = {{"8388", "  "}, {"8899", "pw"}, {"port", "pw"}, {"", "pw"}};
  const size_t before = TestEngineFiles::messages().size();
  for (const auto& r : refused) {
    SCOPED_TRACE(r.port + "/" + r.password);
    flip(true);
    fill(r.port, r.password);
    ASSERT_NE(ui_->alert(), nullptr);
    EXPECT_EQ(ui_->alert()->title(), settingsText("TITLE_ERROR"));
    ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_DONE")));
    ui_->advance(1);
    EXPECT_FALSE(group->boolForKey(kPLMSSProxyIsOn));
    EXPECT_FALSE(row(*settings, title)->toggle->on);
    EXPECT_EQ(group->integerForKey(kPLMSSProxyPort), 0);
    EXPECT_FALSE(PLMSystemInfo::ssProxyPassword());
  }
  // Cancelled: nothing.
  flip(true);
  ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_CANCEL")));
  ui_->advance(1);
  EXPECT_FALSE(row(*settings, title)->toggle->on);
  EXPECT_EQ(TestEngineFiles::messages().size(), before);

  flip(true);
  fill(" 8388 ", " share pw ");
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_TRUE(group->boolForKey(kPLMSSProxyIsOn));
  EXPECT_TRUE(row(*settings, title)->toggle->on);
  EXPECT_EQ(group->integerForKey(kPLMSSProxyPort), 8388);
  EXPECT_EQ(PLMSystemInfo::ssProxyPassword(), "share pw");
  EXPECT_FALSE(group->hasValueForKey(kPLMSSProxyPassword));
  ASSERT_TRUE(TestEngineFiles::waitForMessages(before + 1));
  EXPECT_EQ(lastMessage(), (PLMDictionary{{"type", 30}, {"message", PLMDictionary{{kPLMSSProxyIsOn, 1}}}}));

  // The tip names the address other machines reach, whether or not the HTTP and
  // SOCKS5 ports serve them, and offers both editors; each change restarts the port.
  group->setBool(kPLMLocalProxyOpenToOtherDevices, false);
  struct Edit {
    const char* action;
    std::string typed;
  } edits[] = {{"ACTION_CHANGE_PASSWORD", "new-pw"}, {"PELLUMO_0526", "8388"}, {"PELLUMO_0526", "8389"}};
  size_t sent = before + 1;
  for (const auto& e : edits) {
    SCOPED_TRACE(e.typed);
    row(*settings, title)->onSelect();
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    const std::string message = ui_->alert()->message();
    EXPECT_EQ(message.rfind(settingsText("MESSAGE_PROXY_SHARING_ADDRESS"), 0), 0u) << message;
    EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;
    ASSERT_TRUE(ui_->answerAlert(settingsText(e.action)));
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    ASSERT_TRUE(ui_->type(ui_->alert()->textFields().front().get(), e.typed, true));
    ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_OK")));
    ui_->advance(1);
    // The port typed again is no change.
    if (e.typed == "8388") {
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(TestEngineFiles::messages().size(), sent);
      continue;
    }
    ASSERT_TRUE(TestEngineFiles::waitForMessages(++sent));
    EXPECT_EQ(lastMessage()["type"].integerValue(), 31);
  }
  EXPECT_EQ(PLMSystemInfo::ssProxyPassword(), "new-pw");
  EXPECT_EQ(group->integerForKey(kPLMSSProxyPort), 8389);

  flip(false);
  EXPECT_FALSE(group->boolForKey(kPLMSSProxyIsOn));
  ASSERT_TRUE(TestEngineFiles::waitForMessages(sent + 1));
  EXPECT_EQ(lastMessage(), (PLMDictionary{{"type", 30}, {"message", PLMDictionary{{kPLMSSProxyIsOn, 0}}}}));
  // Switched on again with both set, it starts at once.
  flip(true);
  EXPECT_EQ(ui_->alert(), nullptr);
  ASSERT_TRUE(TestEngineFiles::waitForMessages(sent + 2));
  EXPECT_EQ(lastMessage()["type"].integerValue(), 30);
  PLMSystemInfo::setSSProxyPassword(std::nullopt);
}

// An older download names both databases, each in its own place, also when the
// downloaded one's text holds a placeholder of its own.
TEST_F(MoreSettingsTest, AnOlderDatabaseNamesBothDatabasesInTheirPlaces) {
  auto settings = open();
  struct Case {
    std::string downloaded, open;
  } cases[] = {{"GeoLite2-Country 2024-01-01T00:00:00Z", "GeoLite2-Country 2025-01-01T00:00:00Z"},
               {"Country %@ 2024-01-01T00:00:00Z", "GeoLite2-Country 2025-01-01T00:00:00Z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.downloaded);
    PLMGeoIPUpdater::Report report;
    report.kind = PLMGeoIPUpdater::Report::Older;
    report.type = "GeoLite2-Country";
    report.description = c.downloaded;
    report.openDescription = c.open;
    settings->showGeoIPReport(report);
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    const std::string format = settingsText("PELLUMO_0704");
    const size_t first = format.find("%@"), second = format.find("%@", first + 2);
    ASSERT_NE(second, std::string::npos) << format;
    EXPECT_EQ(ui_->alert()->message(), format.substr(0, first) + c.downloaded +
                                           format.substr(first + 2, second - first - 2) + c.open +
                                           format.substr(second + 2));
    ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_OK")));
    ui_->advance(1);
  }
}

// The update row fetches the source address the user gave and says how it ended, with
// the stored texts: a name that is neither an archive nor a database, a file that is no
// database, another kind of database, the open database's build date again (nothing
// installed), a failing server; an archive holding the database in a folder after
// other members is installed. The working copy never stays.
class GeoIPSettingsTest : public MoreSettingsTest {
 protected:
  void SetUp() override {
    MoreSettingsTest::SetUp();
    PLM_REQUIRE_PROGRAM("perl");
    PLM_REQUIRE_PROGRAM("tar");
    PLM_REQUIRE_PROGRAM("python3");
    PLMMMDB::closeDatabases();
    served_ = home_->path() + "/served";
    ASSERT_TRUE(PLMFiles::createDirectories(served_ + "/dir"));
  }
  void TearDown() override {
    server_.reset();
    PLMMMDB::closeDatabases();
    MoreSettingsTest::TearDown();
  }
  // A database of `type` built at `epoch`, written as served/<name>.
  void database(const std::string& name, const std::string& type, int64_t epoch, const std::string& value) {
    std::string out;
    EXPECT_EQ(runCommand("BUILD_EPOCH=" + std::to_string(epoch) + " perl '" +
                             checkoutPath("tests/foundation/fixtures/write-mmdb.pl") + "' '" + served_ + "/" + name +
                             "' " + type + " '1.2.3.0/24=" + value + "' 2>&1",
                         &out),
              0)
        << out;
  }
  // Serves the folder; any name starting with "fail" answers 500.
  void serve() {
    port_ = freePort();
    server_ = std::make_unique<Peer>(
        "cd '" + served_ +
        "' && exec python3 -c \"import http.server as h\nclass R(h.SimpleHTTPRequestHandler):\n def do_GET(s):\n"
        "  if s.path.startswith('/fail'): s.send_response(500); s.end_headers()\n  else: super().do_GET()\n"
        "h.HTTPServer(('127.0.0.1'," +
        std::to_string(port_) + "),R).serve_forever()\" >/dev/null 2>&1");
    ASSERT_TRUE(waitForListener(port_, 20s));
  }
  std::string served_;
  uint16_t port_ = 0;
  std::unique_ptr<Peer> server_;
};

TEST_F(GeoIPSettingsTest, AnUpdateFromTheSourceSaysHowItEnded) {
  const int64_t t0 = 1700000000, t1 = 1710000000;
  database("open.mmdb", "GeoLite2-Country", t0, "DE");
  ASSERT_TRUE(PLMMMDB::updateWithDatabase(PLMFiles::readFile(served_ + "/open.mmdb").value()));
  database("db.zip", "GeoLite2-Country", t1, "JP");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/t.mmdb", std::string_view("not a database")));
  database("asn.mmdb", "GeoLite2-ASN", t1, "64500:Example");
  database("same.mmdb", "GeoLite2-Country", t0, "FR");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/dir/README.txt", std::string_view("read me\n")));
  database("dir/GeoLite2-Country.mmdb", "GeoLite2-Country", t1, "JP");
  ASSERT_EQ(runCommand("cd '" + served_ + "' && tar czf new.tar.gz dir/README.txt dir/GeoLite2-Country.mmdb"), 0);
  serve();
  auto settings = open();
  const std::string working = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "MMDB_tmp.mmdb");
  const std::string error = settingsText("TITLE_ERROR");
  struct Case {
    std::string name, title, message;
    std::string country;  // of 1.2.3.4 afterwards
  } cases[] = {
      {"db.zip", error, settingsText("PELLUMO_0377"), "DE"},
      {"t.mmdb", error, settingsText("PELLUMO_0070"), "DE"},
      {"asn.mmdb", error, settingsText("PELLUMO_0771"), "DE"},
      {"same.mmdb", "GeoLite2-Country", settingsText("PELLUMO_0068"), "DE"},
      {"fail.mmdb", error, "Response Status Code 500.", "DE"},
      {"new.tar.gz", settingsText("TITLE_SUCCESS"),
       settingsText("PELLUMO_0069") + " GeoLite2-Country 2024-03-09T16:00:00Z", "JP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUserDefaults::standard()->setObject(kPLMMMDBSourceURL,
                                           " http://127.0.0.1:" + std::to_string(port_) + "/" + c.name + " ");
    settings->updateGeoIPDatabase();
    ASSERT_TRUE(eventually([&] {
      ui_->advance(0.1);
      return ui_->alert() != nullptr;
    }));
    ui_->advance(1);
    EXPECT_EQ(ui_->alert()->title(), c.title);
    EXPECT_EQ(ui_->alert()->message(), c.message);
    EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), c.country);
    EXPECT_FALSE(PLMFiles::exists(working));
    ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_DONE")));
    ui_->advance(1);
  }
}

// A newer database that cannot be put in place (its folder is a file now) says so, and
// the open database stays.
TEST_F(GeoIPSettingsTest, AnInstallThatFailsSaysSo) {
  database("open.mmdb", "GeoLite2-Country", 1700000000, "DE");
  ASSERT_TRUE(PLMMMDB::updateWithDatabase(PLMFiles::readFile(served_ + "/open.mmdb").value()));
  database("newer.mmdb", "GeoLite2-Country", 1710000000, "JP");
  serve();
  auto settings = open();
  ASSERT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  const std::string folder = PLMFileManager::MMDBDirectoryURL();
  ASSERT_TRUE(PLMFiles::removeItem(folder));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder, std::string_view("a file where the folder was")));
  PLMUserDefaults::standard()->setObject(kPLMMMDBSourceURL,
                                         "http://127.0.0.1:" + std::to_string(port_) + "/newer.mmdb");
  settings->updateGeoIPDatabase();
  ASSERT_TRUE(eventually([&] {
    ui_->advance(0.1);
    return ui_->alert() != nullptr;
  }));
  ui_->advance(1);
  EXPECT_EQ(ui_->alert()->title(), settingsText("TITLE_ERROR"));
  EXPECT_EQ(ui_->alert()->message(), settingsText("MESSAGE_GEOIP_INSTALL_FAILED"));
  EXPECT_EQ(PLMMMDB::sharedDB().lookupString("1.2.3.4"), "DE");
  ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_DONE")));
  PLMFiles::removeItem(folder);
}

TEST_F(MoreSettingsTest, APortEditStoresOnlyAWholeFreePort) {
  auto settings = open();
  auto group = PLMUserDefaults::group();
  group->setInteger(kPLMHTTPProxyPort, 8899);
  group->setInteger(kPLMSOCKS5ProxyPort, 9988);
  struct Case {
    std::string typed;
    int64_t stored;
    bool alert;
  } cases[] = {{"", 8899, true},      {"abc", 8899, true},  {"0", 8899, true},     {"65536", 8899, true},
               {"70000", 8899, true}, {"9988", 8899, true}, {"8899", 8899, false}, {" 9000\t", 9000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    settings->modifyProxyPort(PLMLocalProxyPorts::Kind::HTTP);
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    ASSERT_TRUE(ui_->type(ui_->alert()->textFields().front().get(), c.typed, true));
    ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_OK")));
    ui_->advance(1);
    EXPECT_EQ(group->integerForKey(kPLMHTTPProxyPort), c.stored);
    EXPECT_EQ(ui_->alert() != nullptr, c.alert);
    if (ui_->alert()) {
      EXPECT_EQ(ui_->alert()->title(), settingsText("TITLE_ERROR"));
      ASSERT_TRUE(ui_->answerAlert(settingsText("ACTION_DONE")));
      ui_->advance(1);
    }
    group->setInteger(kPLMHTTPProxyPort, 8899);
  }
}

// The chooser writes the icon through the hub's icon store; the settings' row follows
// the store and names the new icon when the chooser closes.
TEST_F(MoreSettingsTest, TheAppIconRowNamesTheIconJustChosen) {
  ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (home_->path() + "/xdg-data").c_str());
  auto settings = open();
  const std::string title = settingsText("PELLUMO_0690");
  ASSERT_TRUE(row(*settings, title));
  EXPECT_EQ(row(*settings, title)->detail.resolved(), settingsText("PELLUMO_0691"));
  row(*settings, title)->onSelect();
  ui_->advance(1);
  auto chooser = settings->presentedViewController();
  ASSERT_TRUE(chooser);
  ASSERT_EQ(chooser->className(), "PLMAppIconViewController");
  auto& sheet = static_cast<PLMListSheetViewController&>(*chooser);
  std::function<void()> choose;
  for (const auto& section : sheet.shownSections())
    for (const auto& r : section.rows)
      if (r.text.resolved() == settingsText("PELLUMO_0694")) choose = r.onSelect;
  ASSERT_TRUE(choose);
  choose();
  ASSERT_TRUE(settleUntil([&] { return row(*settings, title)->detail.resolved() == settingsText("PELLUMO_0694"); }));
  EXPECT_EQ(hub_->appIcon()->alternateIconName(), "AppIcon-3");
}

TEST_F(MoreSettingsTest, RecordingOffKeepsOnlyTheNewestRequestLog) {
  auto settings = open();
  auto& logs = PLMRequestLogManager::sharedManager();
  const std::string folder = PLMFileManager::requestLogCacheDatabaseURL();
  ASSERT_TRUE(PLMFiles::createDirectories(folder));
  std::vector<std::string> made;
  for (int i = 0; i < 3; i++) {
    const std::string path = folder + "/2025-03-07-1" + std::to_string(i) + "0000.db";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      ASSERT_TRUE(PLMFiles::writeFileAtomically(path + suffix, std::string_view("x")));
    PLMFiles::setCreationDate(path, PLMDate::fromUnix(1700000000 + i * 100));
    made.push_back(path);
  }
  ASSERT_EQ(logs.URLsOfAllDatabases().size(), 3u);
  const std::string newest = logs.URLsOfAllDatabases().front();
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  settings->reload();
  row(*settings, settingsText("PELLUMO_0688"))->toggle->onChange(false);
  ui_->advance(0.2);
  EXPECT_EQ(logs.URLsOfAllDatabases().size(), 3u) << "not before 0.28 s";
  // The removal itself runs on the records' queue once the overlay's delay is over.
  EXPECT_TRUE(settleUntil([&] { return logs.URLsOfAllDatabases() == std::vector<std::string>{newest}; }));
  EXPECT_EQ(logs.URLsOfAllDatabases(), std::vector<std::string>{newest});
  // A log's side files go after its main file, on the log manager's queue.
  for (const auto& path : made) {
    if (path == newest) continue;
    for (int i = 0; i < 250 && PLMFiles::exists(path + "-wal"); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(PLMFiles::exists(path + "-wal")) << path;
  }
}

// Switching the sync folder on or off reads every file the configuration names by name
// again from the folder chosen now: scripts of each kind, a body and a local list;
// nothing named by a URL is fetched.
TEST_F(MoreSettingsTest, TheSyncFolderSwitchReadsTheNamedFilesFromTheChosenFolder) {
  const std::string sync = PLMFiles::joinPath(PLMProcessInfo::homeDirectory(), "sync-folder");
  ASSERT_TRUE(PLMFiles::createDirectories(sync, 0700));
  PLMUserDefaults::group()->setObject(kPLMSyncFolderPath, PLMValue(sync));
  PLMUserDefaults::group()->setBool(kPLMPreferiCloudDrive, false);
  const std::string local = PLMProcessInfo::documentsDirectory();
  auto write = [](const std::string& root, const std::string& folder, const std::string& name,
                  const std::string& text) {
    ASSERT_TRUE(PLMFiles::createDirectories(root + "/" + folder, 0700));
    ASSERT_TRUE(PLMFiles::writeFileAtomically(root + "/" + folder + "/" + name, text));
  };
  for (const auto& [root, where] :
       {std::pair(local, std::string("here")), std::pair(sync + "/Documents", std::string("there"))}) {
    write(root, "Scripts", "rule.js", "// rule " + where + "\n");
    write(root, "Scripts", "parser.js", "// parser " + where + "\n");
    write(root, "Data", "body.txt", "body " + where);
    write(root, "Profiles", "list.snippet",
          where == "here" ? "host, here.test, direct\n" : "host, there.test, reject\n");
  }
  useConfiguration(
      "[general]\nresource_parser_url = parser.js\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n"
      "list.snippet, tag=L, enabled=true\nhttp://127.0.0.1:9/far.list, tag=F, enabled=true\n[rewrite_remote]\n"
      "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n"
      "^https://r/ url script-response-body rule.js\n^https://b/ url echo-response text/plain echo-response "
      "body.txt\n[mitm]\n");
  auto& caches = PLMConfigurationManager::sharedManager().caches();
  auto dataCached = [] {
    return PLMFiles::readText(PLMFiles::joinPath(PLMFileManager::dataCacheDirectoryURL(),
                                                 PLMDashboardManager::MD5FromString("body.txt").value_or("")))
        .value_or("");
  };
  auto listCached = [&] {
    return caches
        .remoteCachedFiltersPlainConfigurationWithHashString(PLMDashboardManager::MD5FromString("list.snippet"))
        .value_or("");
  };
  auto settings = open();
  for (const auto& [on, place] : {std::pair(true, std::string("there")), std::pair(false, std::string("here"))}) {
    const std::string where = place;
    SCOPED_TRACE(where);
    row(*settings, settingsText("PELLUMO_0349"))->toggle->onChange(on);
    EXPECT_EQ(PLMUserDefaults::group()->boolForKey(kPLMPreferiCloudDrive), on);
    EXPECT_TRUE(settleUntil([&] {
      return hub_->scripts()->cached("rule.js") == "// rule " + where + "\n" &&
             hub_->scripts()->cached("parser.js") == "// parser " + where + "\n" && dataCached() == "body " + where &&
             listCached().find(where + ".test") != std::string::npos;
    })) << hub_->scripts()->cached("rule.js").value_or("(none)")
        << " / " << dataCached() << " / " << listCached();
    EXPECT_FALSE(hub_->resources().updatingRemoteResourceURLMutableSet().contains("http://127.0.0.1:9/far.list"));
  }
}

TEST_F(MoreSettingsTest, ADarkAppearanceIsStoredAndTurnsTheWindowDark) {
  auto settings = open();
  const PLMListRow* appearance = row(*settings, settingsText("PELLUMO_0714"));
  ASSERT_TRUE(appearance && appearance->choice);
  appearance->choice->onChoose(2);
  ui_->advance(1);
  EXPECT_EQ(PLMUserDefaults::standard()->integerForKey(kPLMAppInterfaceStyle), 2);
  EXPECT_EQ(PLMUIApplication::shared().keyWindow()->overrideUserInterfaceStyle(), PLMUIUserInterfaceStyle::Dark);
  appearance = row(*settings, settingsText("PELLUMO_0714"));
  EXPECT_EQ(appearance->shownDetail().resolved(), settingsText("PELLUMO_0717"));
}

// Every section footer shows its whole explanation at a phone's width: a footer laid out
// before the table knew its width must not keep a narrower wrap's height.
TEST_F(MoreSettingsTest, SectionFootersShowTheirWholeTextAtAPhonesWidth) {
  for (double width : {320.0, 390.0}) {
    SCOPED_TRACE(width);
    ui_->setScreenSize({width, 844});
    auto settings = open();
    PLMUITableView& table = settings->tableView();
    std::set<std::string> checked;
    // The footers are made only where the table shows them: walk down a screen at a time.
    for (double y = -table.contentInset().top; y < table.contentSize().height; y += 400) {
      table.setContentOffset({0, y});
      ui_->advance(0.1);
      for (auto* v :
           ui_->findAll([](PLMUIView& v) { return dynamic_cast<PLMTableViewSimpleFooterView*>(&v) != nullptr; })) {
        auto* footer = static_cast<PLMTableViewSimpleFooterView*>(v);
        const auto& label = footer->descriptionLabel();
        if (label->text().empty() || !ui_->isVisible(footer)) continue;
        SCOPED_TRACE(label->text());
        const PLMRect frame = label->frame();
        EXPECT_NEAR(frame.size.width, footer->bounds().width() - frame.origin.x - PLMWireframePanel::marginRight(),
                    1.0);
        EXPECT_LE(label->sizeThatFits({frame.size.width, 0}).height, frame.size.height + 0.5) << "cut short";
        checked.insert(label->text());
      }
    }
    EXPECT_GE(checked.size(), 3u);
    settings->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// A value too long for its row (the system's version) is cut short of the row's title.
TEST_F(MoreSettingsTest, ALongValueStopsShortOfItsTitle) {
  ui_->setScreenSize({390, 844});
  auto settings = open();
  PLMUITableView& table = settings->tableView();
  size_t checked = 0;
  for (double y = -table.contentInset().top; y < table.contentSize().height; y += 400) {
    table.setContentOffset({0, y});
    ui_->advance(0.1);
    for (auto* v : ui_->findAll([](PLMUIView& v) { return dynamic_cast<PLMRightDetailCell*>(&v) != nullptr; })) {
      auto* cell = static_cast<PLMRightDetailCell*>(v);
      if (!ui_->isVisible(cell) || cell->descriptionLabel()->text().empty()) continue;
      SCOPED_TRACE(cell->primaryLabel()->text() + " | " + cell->descriptionLabel()->text());
      EXPECT_GE(cell->descriptionLabel()->frame().minX(), cell->primaryLabel()->frame().maxX());
      checked++;
    }
  }
  EXPECT_GE(checked, 2u);
}

}  // namespace
}  // namespace plm::test
