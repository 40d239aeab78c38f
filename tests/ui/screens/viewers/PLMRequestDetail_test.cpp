// The request detail headless: what each section shows of a record, and what the
// rows and buttons open.
#include <gtest/gtest.h>

#include <functional>

#include "HubTestSupport.h"
#include "RequestLogTestSupport.h"
#include "UIHubTest.h"
#include "UIRowsById.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/capture/PLMHTTPRecordViewController.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"
#include "ui/screens/viewers/PLMRequestDetailContent.h"
#include "ui/screens/viewers/PLMRequestDetailTableViewCell.h"
#include "ui/screens/viewers/PLMRequestDetailView.h"
#include "ui/screens/viewers/PLMRequestDetailViewController.h"

namespace plm::test {
namespace request_detail {

using Content = PLMRequestDetailContent;
using Line = PLMRequestDetailLine;

std::string text(const char* key) {
  return PLMLanguageManager::text(key);
}

std::shared_ptr<PLMRequestInfo> tcpRecord() {
  auto r = PLMRequestInfo::initWithType(1);
  r->index = r->originalIndex = 7;
  r->targetAddress = "93.184.216.34";
  r->targetPort = 443;
  r->host = "example.com";
  r->setBirthDate("12:00:00");
  r->relayAddress = "93.184.216.34";
  r->relayPort = 443;
  r->handshake = 0.0423;
  r->policyRoute = std::vector<std::string>{"Proxy", "direct"};
  r->filter = "host-suffix, example.com, Proxy";
  r->filterEvaluationDuration = 3;
  r->sentBytes = 512;
  r->receivedBytes = 1536;
  r->destroyDate = "12:00:05";
  r->closeReason = "closed by peer";
  return r;
}

std::shared_ptr<PLMRequestInfo> udpRecord() {
  auto r = PLMRequestInfo::initWithType(2);
  r->index = 3;
  r->targetAddress = "8.8.8.8";
  r->targetPort = 53;
  r->policyRoute = std::vector<std::string>{"direct"};
  r->relayAddress = "8.8.8.8";
  r->relayPort = 53;
  r->sentBytes = -1;
  r->receivedBytes = 100;
  return r;
}

// The section with the id, its header starting with the text of `key`.
const PLMRequestDetailSection& section(const Content& c, const char* id, const char* key) {
  for (const auto& s : c.sections)
    if (s.id == id) {
      EXPECT_TRUE(s.header.starts_with(text(key))) << id << ": " << s.header;
      return s;
    }
  static const PLMRequestDetailSection none;
  ADD_FAILURE() << "no section " << id;
  return none;
}

std::vector<std::string> texts(const PLMRequestDetailSection& s) {
  std::vector<std::string> out;
  for (const auto& l : s.lines) out.push_back(l.text);
  return out;
}

// Each case changes the record and checks what its detail shows.
TEST(RequestDetailContent, ComposesEachSectionFromTheRecord) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<PLMRequestInfo>()> record;
    std::function<void(const Content&)> check;
    bool alive = false;
  };
  const Case cases[] = {
      {"TCP without URLs has seven sections, with URLs eight and one URL row", tcpRecord,
       [](const Content& c) {
         ASSERT_EQ(c.sections.size(), 7u);
         auto r = tcpRecord();
         r->absoluteURLs = {"https://example.com/a", "https://example.com/b"};
         r->requestMethods = {"GET"};
         const Content with = Content::of(*r, false);
         ASSERT_EQ(with.sections.size(), 8u);
         ASSERT_EQ(with.sections.back().id, "request");
         const auto& request = with.sections.back();
         EXPECT_EQ(request.header, text("PELLUMO_0013") + " & GET");
         ASSERT_EQ(request.lines.size(), 1u);
         EXPECT_EQ(request.lines[0].text, "https://example.com/a");
         EXPECT_EQ(request.lines[0].opens, Line::Opens::kHTTPRecord);
         EXPECT_FALSE(request.lines[0].copyable);
       }},
      {"UDP has five sections and no title marks or host-name button", udpRecord,
       [](const Content& c) {
         EXPECT_EQ(c.sections.size(), 5u);
         EXPECT_EQ(c.index, "\u21AA\uFE0E 3");
         EXPECT_FALSE(c.hostnameButton);
         EXPECT_EQ(texts(section(c, "outbound", "PELLUMO_0009")), std::vector<std::string>{"8.8.8.8:53"});
       }},
      {"a record of another type has no sections", [] { return PLMRequestInfo::initWithType(0); },
       [](const Content& c) { EXPECT_TRUE(c.sections.empty()); }},
      {"an IPv6 relay bound to an address",
       [] {
         auto r = tcpRecord();
         r->relayAddress = "2001:db8::1";
         r->boundAddress = "10.0.0.2";
         r->boundInterface = "eth0";
         return r;
       },
       [](const Content& c) {
         const auto& s = section(c, "outbound", "PELLUMO_0681");
         EXPECT_EQ(texts(s), std::vector<std::string>{"10.0.0.2 - [2001:db8::1]:443"});
         EXPECT_EQ(s.header, text("PELLUMO_0681") + " & " + plm_fillObjects(text("PELLUMO_0839"), {"eth0"}));
       }},
      {"several addresses tried without a connect: no relay, no destination row, no timing",
       [] {
         auto r = tcpRecord();
         r->handshake = 0;
         r->preConnectAddresses = "192.0.2.1 192.0.2.2";
         r->boundAddress = "2001:db8::2";
         return r;
       },
       [](const Content& c) {
         const auto& s = section(c, "outbound", "PELLUMO_0681");
         EXPECT_EQ(texts(s), (std::vector<std::string>{"[2001:db8::2] - N/A", "192.0.2.1, 192.0.2.2"}));
         EXPECT_EQ(s.lines[1].mark, Line::Mark::kPreConnect);
         EXPECT_FALSE(c.destinationIP);
         EXPECT_EQ(texts(section(c, "timing", "PELLUMO_0010")), std::vector<std::string>{"N/A"});
       }},
      {"a reused connection shows TCP 0ms and opens the earlier one",
       [] {
         auto r = tcpRecord();
         r->index = 9;
         r->fastOpenSuccess = true;
         return r;
       },
       [](const Content& c) {
         EXPECT_EQ(c.index, "7 \u21AC 9");
         const Line& timing = section(c, "timing", "PELLUMO_0010").lines[0];
         EXPECT_EQ(timing.text, "TCP 0ms");
         EXPECT_EQ(timing.detail, plm_fillObjects(text("PELLUMO_0762"), {"7"}));
         EXPECT_EQ(timing.opens, Line::Opens::kOriginalConnection);
         EXPECT_FALSE(timing.fastOpenMark);
         EXPECT_FALSE(timing.copyable);
       }},
      {"timings: handshake, TLS and the first reply",
       [] {
         auto r = tcpRecord();
         r->fastOpenSuccess = true;
         r->TLSInfo = "TLSv1.3";
         r->httpHandshake = 0.1209;
         r->payloadReadDate = "12:00:01.120";
         return r;
       },
       [](const Content& c) {
         const auto& s = section(c, "timing", "PELLUMO_0010");
         EXPECT_EQ(texts(s), (std::vector<std::string>{"TCP 42ms", "TLSv1.3", "HTTP 120ms"}));
         EXPECT_TRUE(s.lines[0].fastOpenMark);
       }},
      {"a filter decided at once with a DNS lookup, from a resource",
       [] {
         auto r = tcpRecord();
         r->filterEvaluationDuration = 0;
         r->filterEvaluatedAddress = "93.184.216.34";
         r->filterTriggeredDNS = true;
         r->filterResourceTag = "ads";
         return r;
       },
       [](const Content& c) {
         const auto& s = section(c, "filter", "PELLUMO_0011");
         EXPECT_EQ(texts(s), (std::vector<std::string>{text("PELLUMO_0760") + " < 1ms",
                                                       "HOST-SUFFIX, EXAMPLE.COM, PROXY", "ads"}));
         EXPECT_EQ(s.lines[0].mark, Line::Mark::kFilterEvaluation);
         EXPECT_EQ(s.lines[0].detail, text("PELLUMO_0761"));
         EXPECT_EQ(s.lines[2].mark, Line::Mark::kFilterResource);
       }},
      {"no filter",
       [] {
         auto r = tcpRecord();
         r->filter.reset();
         return r;
       },
       [](const Content& c) {
         EXPECT_EQ(texts(section(c, "filter", "PELLUMO_0011")),
                   (std::vector<std::string>{text("PELLUMO_0760"), "N/A"}));
       }},
      {"the route, its server domain and the destination, coloured by the final policy",
       [] {
         auto r = tcpRecord();
         r->policyRoute = std::vector<std::string>{"Auto", "server-a"};
         r->relayServerDomain = "proxy.example.net";
         r->relayAddress = "198.51.100.7";
         return r;
       },
       [](const Content& c) {
         const auto& s = section(c, "policy", "PELLUMO_0012");
         EXPECT_EQ(texts(s), (std::vector<std::string>{"AUTO", "SERVER-A", "PROXY.EXAMPLE.NET", "198.51.100.7"}));
         EXPECT_EQ(s.lines[0].tint, Line::Tint::kNone);
         EXPECT_EQ(s.lines[1].tint, Line::Tint::kServer);
         EXPECT_EQ(s.lines[3].tint, Line::Tint::kServer);
         EXPECT_EQ(s.lines[3].mark, Line::Mark::kDestination);
       }},
      {"a refused route has no destination row",
       [] {
         auto r = tcpRecord();
         r->policyRoute = std::vector<std::string>{"Reject"};
         return r;
       },
       [](const Content& c) {
         const auto& s = section(c, "policy", "PELLUMO_0012");
         EXPECT_EQ(texts(s), std::vector<std::string>{"REJECT"});
         EXPECT_EQ(s.lines[0].tint, Line::Tint::kReject);
       }},
      {"an empty route reads N/A",
       [] {
         auto r = tcpRecord();
         r->policyRoute.reset();
         return r;
       },
       [](const Content& c) {
         EXPECT_EQ(texts(section(c, "policy", "PELLUMO_0012")), std::vector<std::string>{"N/A"});
       }},
      {"a UDP port refused reads REJECT on every route row",
       [] {
         auto r = udpRecord();
         r->closeReason = "port_drop";
         return r;
       },
       [](const Content& c) {
         EXPECT_EQ(texts(section(c, "policy", "PELLUMO_0012")), (std::vector<std::string>{"REJECT", "REJECT"}));
       }},
      {"UDP over TCP keeps its relay text and only the route names",
       [] {
         auto r = udpRecord();
         r->relayAddress = PLMRequestInfoRemoteUDPOverTCP;
         return r;
       },
       [](const Content& c) {
         EXPECT_EQ(texts(section(c, "outbound", "PELLUMO_0009")), std::vector<std::string>{"UDP over TCP"});
         const auto& s = section(c, "policy", "PELLUMO_0012");
         EXPECT_EQ(texts(s), std::vector<std::string>{"DIRECT"});
         EXPECT_EQ(s.lines[0].tint, Line::Tint::kDirect);
       }},
      {"traffic of UDP: one count not taken yet", udpRecord,
       [](const Content& c) {
         const auto& s = section(c, "traffic", "PELLUMO_0837");
         EXPECT_EQ(s.lines[0].detail, "N/A");
         EXPECT_EQ(s.lines[1].detail, "100Bytes");
       }},
      {"status: closed with its reason, open, or closed without one", tcpRecord,
       [](const Content& c) {
         EXPECT_EQ(texts(section(c, "status", "PELLUMO_0014")), std::vector<std::string>{"closed by peer"});
         EXPECT_EQ(texts(section(Content::of(*tcpRecord(), true), "status", "PELLUMO_0014")),
                   std::vector<std::string>{text("PELLUMO_0016")});
         auto r = tcpRecord();
         r->closeReason.reset();
         EXPECT_EQ(texts(section(Content::of(*r, false), "status", "PELLUMO_0014")),
                   std::vector<std::string>{text("PELLUMO_0015")});
       }},
      {"target, host and inspection rows; marks after the date",
       [] {
         auto r = tcpRecord();
         r->mitmEnabled = true;
         r->mitmPattern = "*.example.com";
         r->mitmErrorCode = 2;
         r->rewriteExpressions = {"^http://a http://b 302"};
         r->applicationType = 3;
         return r;
       },
       [](const Content& c) {
         const auto& s = section(c, "target", "PELLUMO_0008");
         EXPECT_EQ(texts(s), (std::vector<std::string>{"93.184.216.34:443", "example.com", "*.example.com"}));
         EXPECT_EQ(s.lines[2].tint, Line::Tint::kReject);
         // Closed by the checker before any reply.
         EXPECT_EQ(c.features, (std::vector<std::string>{"failed-mitm-mark", "rewrite-mark", "failed-checker-client"}));
         EXPECT_FALSE(c.addsFilter);
       }},
      {"addresses only: the more button adds a filter",
       [] {
         auto r = tcpRecord();
         r->host.reset();
         r->targetAddress = "1.2.3.4";
         return r;
       },
       [](const Content& c) { EXPECT_TRUE(c.addsFilter); }},
      {"an IPv6 target names no domain but still gets the sheet",
       [] {
         auto r = tcpRecord();
         r->host.reset();
         r->targetAddress = "2001:db8::5";
         return r;
       },
       [](const Content& c) { EXPECT_FALSE(c.addsFilter); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto record = test.record();
    test.check(Content::of(*record, test.alive));
  }
}

TEST(RequestDetailContent, ByteCountsOfTheTrafficRows) {
  const std::pair<int64_t, const char*> cases[] = {
      {-1, "N/A"},         {0, "0Bytes"},    {1023, "1023Bytes"},    {1024, "1KB"},
      {1048575, "1023KB"}, {1048576, "1MB"}, {1073741823, "1023MB"}, {1073741824, "1.00GB"},
  };
  for (const auto& [count, expected] : cases) EXPECT_EQ(Content::byteText(count), expected) << count;
}

class RequestDetailTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  std::shared_ptr<PLMRequestDetailViewController> show(std::shared_ptr<PLMRequestInfo> record) {
    auto detail = made<PLMRequestDetailViewController>(PLMTo::RequestDetail{.record = std::move(record)});
    ui_->present(detail);
    ui_->advance(1);
    return detail;
  }
  std::vector<std::string> alertActions() {
    std::vector<std::string> titles;
    if (auto* a = ui_->alert())
      for (const auto& action : a->actions()) titles.push_back(action->title());
    return titles;
  }
  // The filter editor the detail presented, as the application's table made it.
  static PLMFilterDetailViewController* editorOver(const PLMUIViewController& detail) {
    return dynamic_cast<PLMFilterDetailViewController*>(detail.presentedViewController().get());
  }
};

// Only addresses: the editor of a new filter opens at once. A name: a sheet offers a new
// filter for the target, and the edit of a configured filter the record matched.
TEST_F(RequestDetailTest, MoreButtonOpensTheFilterEditorOrItsSheet) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nhost-suffix, example.com, direct\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  auto bare = tcpRecord();
  bare->targetAddress = "1.2.3.4";
  bare->host.reset();
  auto detail = show(bare);
  detail->moreButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(ui_->alert(), nullptr);
  ASSERT_NE(editorOver(*detail), nullptr);
  EXPECT_TRUE(editorOver(*detail)->creating());
  EXPECT_EQ(editorOver(*detail)->paramText, "");
  detail->dismissViewControllerAnimated(false);
  detail->dismissButtonClicked();
  ui_->advance(1);

  struct MoreCase {
    const char* name;
    std::optional<std::string> filter;
    std::vector<std::string> actions;
  };
  const MoreCase cases[] = {
      {"a matched local filter",
       "host-suffix, example.com, direct",
       {text("ACTION_CANCEL"), text("PELLUMO_0299"), text("PELLUMO_0300")}},
      {"a filter line the configuration does not hold",
       "host-suffix, example.com, Proxy",
       {text("ACTION_CANCEL"), text("PELLUMO_0300")}},
      {"no filter", std::nullopt, {text("ACTION_CANCEL"), text("PELLUMO_0300")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto named = tcpRecord();
    named->targetAddress = "1.2.3.4";
    named->host = "a.com";
    named->filter = c.filter;
    auto screen = show(named);
    screen->moreButtonClicked();
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    EXPECT_EQ(alertActions(), c.actions);
    ASSERT_TRUE(ui_->answerAlert(text("PELLUMO_0300")));
    ui_->advance(1);
    auto* editor = editorOver(*screen);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->creating());
    EXPECT_EQ(editor->typeText, "HOST");
    EXPECT_EQ(editor->paramText, "a.com");
  }
  // The edit opens the configured filter: a local one editable, one a remote resource
  // holds only for viewing.
  const std::string address = "https://f.example/list";
  auto file = PLMConfigurationManager::sharedManager().caches().remoteCachedFiltersFileURLWithHashString(
      PLMDashboardManager::MD5FromString(address));
  ASSERT_TRUE(file);
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*file), 0700);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(*file, "host-suffix, remote.example, direct\n"));
  struct EditCase {
    const char* name;
    std::string configuration, filter, host;
    const char* action;
    bool editable;
  };
  const EditCase edits[] = {
      {"a local filter", "", "host-suffix, example.com, direct", "example.com", "PELLUMO_0299", true},
      {"a remote resource's filter",
       "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n" + address +
           ", tag=Remote, enabled=true\n[rewrite_remote]\n[server_local]\n[filter_local]\nfinal, "
           "direct\n[rewrite_local]\n[mitm]\n",
       "host-suffix, remote.example, direct", "remote.example", "PELLUMO_0301", false},
  };
  for (const auto& c : edits) {
    SCOPED_TRACE(c.name);
    if (!c.configuration.empty()) useConfiguration(c.configuration);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto record = tcpRecord();
    record->host = c.host;
    record->filter = c.filter;
    auto screen = show(record);
    screen->moreButtonClicked();
    ui_->advance(1);
    EXPECT_EQ(alertActions(), (std::vector<std::string>{text("ACTION_CANCEL"), text(c.action), text("PELLUMO_0300")}));
    ASSERT_TRUE(ui_->answerAlert(text(c.action)));
    ui_->advance(1);
    auto* editor = editorOver(*screen);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->creating());
    EXPECT_EQ(editor->editEnabled(), c.editable);
    EXPECT_EQ(editor->paramText, c.host);
  }
}

// The reused-connection row opens the earlier connection's detail (still open when it has
// no end); a copy menu copies a row's text; the pre-connect mark explains itself.
TEST_F(RequestDetailTest, RowsOpenCopyAndExplain) {
  // The earlier connection is the log's row 4 of the newest run, still open.
  EngineRun run;
  for (uint64_t i = 1; i <= 4; i++) run.addTCP(i);
  run.log().waitForQueuedWrites();
  auto reused = tcpRecord();
  reused->index = 9;
  reused->originalIndex = 4;
  reused->preConnectAddresses = "192.0.2.1 192.0.2.2";
  auto detail = show(reused);
  EXPECT_EQ(detail->detailView().indexLabel()->text(), "4 \u21AC 9");
  ASSERT_TRUE(ui_->tapText("TCP 0ms"));
  PLMRequestDetailViewController* opened = nullptr;
  ASSERT_TRUE(eventually([&] {
    ui_->advance(1);
    return (opened = dynamic_cast<PLMRequestDetailViewController*>(detail->presentedViewController().get()));
  }));
  EXPECT_EQ(opened->requestInfo()->index, 4);
  EXPECT_TRUE(opened->isConnectionAlive());
  opened->dismissButtonClicked();
  ui_->advance(1);

  // A row without an action neither opens nor highlights.
  const PLMListRow* target = &rowById(*detail, "target", "target");
  EXPECT_FALSE(target->acts());
  ASSERT_EQ(target->menu.size(), 1u);
  target->menu[0].handler();
  EXPECT_EQ(PLMUIPasteboard::general().string(), "93.184.216.34:443");
  EXPECT_TRUE(rowById(*detail, "timing", "tcp").menu.empty());

  const PLMListRow* addresses = &rowById(*detail, "outbound", "pre-connect");
  ASSERT_TRUE(addresses->onButton);
  addresses->onButton();
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), text("PELLUMO_0456"));
  EXPECT_EQ(alertActions(), std::vector<std::string>{text("ACTION_OK")});
}

// The URL row opens the request's capture with the URL a rewrite sent that request to,
// its rewrites and its engines; a later request's URL on the same keep-alive connection
// is no rewritten URL.
TEST_F(RequestDetailTest, TheURLRowOpensTheCaptureWithItsOwnRewrittenURL) {
  struct Case {
    const char* name;
    std::vector<std::string> directories, rewritten;
    std::optional<std::string> directory, modified;
  };
  const Case cases[] = {
      {"two requests, none rewritten", {"/s/1", "/s/2"}, {}, "/s/1", std::nullopt},
      {"the first rewritten", {"/s/1", "/s/2"}, {"https://example.com/z"}, "/s/1", "https://example.com/z"},
      {"only the second rewritten", {"/s/1", "/s/2"}, {"", "https://example.com/y"}, "/s/1", std::nullopt},
      {"the first without a capture", {"", "/s/2"}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMScreenTable::application().forgetMade();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto r = tcpRecord();
    r->absoluteURLs = {"https://example.com/a", "https://example.com/b"};
    r->sessionDirectories = c.directories;
    r->rewrittenURLs = c.rewritten;
    r->rewriteExpressions = {"^https://example\\.com/ url reject"};
    r->forwardEngineIdentifier = "engine-f";
    r->fetchEngineIdentifier = "engine-x";
    auto detail = show(r);
    const PLMListRow* url = &rowById(*detail, "request", "url");
    ASSERT_EQ(url->text.resolved(), "https://example.com/a");
    ASSERT_TRUE(url->onSelect);
    url->onSelect();
    ui_->advance(1);
    // The folders are gone: the exchange opens without its capture.
    auto opened = lastOpened<PLMTo::HTTPExchange>();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->absoluteURL, "https://example.com/a");
    EXPECT_EQ(opened->sessionDirectory, c.directory);
    EXPECT_EQ(opened->modifiedURL, c.modified);
    EXPECT_EQ(opened->rewrite, "^https://example\\.com/ url reject");
    EXPECT_EQ(opened->forwardEngine, "engine-f");
    EXPECT_EQ(opened->fetchEngine, "engine-x");
    auto exchange = std::dynamic_pointer_cast<PLMHTTPRecordViewController>(detail->presentedViewController());
    ASSERT_TRUE(exchange);
    EXPECT_FALSE(exchange->hasExchange());
  }
}

// An earlier record the log no longer holds comes back empty (its type alone): the
// reused-connection row then opens nothing rather than a blank detail.
TEST_F(RequestDetailTest, AReusedConnectionWhoseRecordIsGoneOpensNothing) {
  EngineRun run;
  run.addTCP(1);
  run.log().waitForQueuedWrites();
  auto reused = tcpRecord();
  reused->index = 9;
  reused->originalIndex = 4;
  auto detail = show(reused);
  ASSERT_TRUE(ui_->tapText("TCP 0ms"));
  for (int i = 0; i < 3; i++) {
    hub_->requestRecords()->queue()->sync([] {});
    ui_->advance(1);
  }
  EXPECT_EQ(detail->presentedViewController(), nullptr);
}

// An address the network database does not hold: "N/A - N/A" and no copy of a number.
TEST_F(RequestDetailTest, AddressSheetsWithoutNetworkData) {
  auto r = tcpRecord();
  r->filterEvaluatedAddress = "192.0.2.9";
  auto detail = show(r);
  detail->policyDestinationIPInfoMarkClicked();
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), "93.184.216.34");
  EXPECT_EQ(ui_->alert()->message(), "N/A - N/A");
  EXPECT_EQ(alertActions(), std::vector<std::string>{text("ACTION_CANCEL")});
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_CANCEL")));
  ui_->advance(1);
  detail->filterEvaluationInfoMarkClicked();
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), "");
  EXPECT_EQ(ui_->alert()->message(), plm_fillObjects(text("PELLUMO_0767"), {"192.0.2.9"}) + "\n\nN/A\n\nN/A - N/A");
  EXPECT_EQ(alertActions(),
            (std::vector<std::string>{text("PELLUMO_0750"), text("PELLUMO_0769"), text("ACTION_CANCEL")}));
  ASSERT_TRUE(ui_->answerAlert(text("PELLUMO_0769")));
  ui_->advance(1);
  EXPECT_EQ(PLMUIPasteboard::general().string(), "N/A");
}

}  // namespace request_detail
}  // namespace plm::test
namespace plm::test::request_detail {

// Rows take their text's height: a one-line row the cell's least height, a URL row as
// many lines as the URL breaks into; none takes the container's fixed height.
TEST_F(RequestDetailTest, RowsAreAsHighAsTheirText) {
  auto record = tcpRecord();
  record->absoluteURLs = {"https://example.com/" + std::string(300, 'a')};
  auto detail = show(record);
  auto& table = *detail->detailView().tableView();
  // The target and the host name, each on one line.
  for (const char* row : {"target", "example.com"})
    EXPECT_EQ(table.rectForRowAtIndexPath(listPlace(*detail, "target", row)).size.height, 52) << row;
  const auto url = detail->rowWithId("request", "url");
  ASSERT_TRUE(url);
  table.scrollToRow(*url, PLMUITableViewScrollPosition::Top, false);
  ui_->advance(1);
  // 320 characters at 15 points break into several lines at a phone's width.
  const double height = table.rectForRowAtIndexPath(*url).size.height;
  EXPECT_GT(height, 3 * 18.0);
  EXPECT_LT(height, 400);
}

}  // namespace plm::test::request_detail
