// The exchange of a logged request, made by the application's table as the request
// detail opens it: what worked on the request (a fetching engine, or the rewrite lines,
// each linked to the engine its script ran in or copied from its menu), an engine's log
// sheet read from the request log, and a request whose capture is gone, which still
// opens and sends its share button to the URL.
#include <gtest/gtest.h>

#include "CaptureScreenTest.h"
#include "UIRowsById.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMStrings.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/capture/PLMHTTPRecordViewController.h"

namespace plm::test {
namespace {

using Screen = PLMHTTPRecordViewController;

class HTTPRecordTest : public CaptureScreenTest {
 protected:
  std::shared_ptr<Screen> open(PLMTo::HTTPExchange to) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screen = made<Screen>(std::move(to));
    EXPECT_TRUE(screen);
    if (!screen) return nullptr;
    ui_->present(screen);
    ui_->advance(1);
    return screen;
  }
  // Each section as its header, then its rows' texts (a disabled row in brackets, a
  // row that opens something with " >").
  static std::string shown(const PLMListSection& section) {
    std::string line = section.header.title.resolved() + ":";
    for (const auto& row : section.rows) {
      std::string text = row.text.resolved();
      if (text.size() > 24) text = text.substr(0, 24);
      line += " " + (row.enabled ? text : "[" + text + "]") + (row.onSelect ? " >" : "");
    }
    return line;
  }
  static std::vector<std::string> shown(Screen& screen) {
    std::vector<std::string> out;
    for (const auto& section : screen.shownSections()) out.push_back(shown(section));
    return out;
  }
};

// A request without a capture (its folder gone, or never written) opens all the same:
// its heads and bodies say so and the share button opens the URL.
TEST_F(HTTPRecordTest, ARequestWithoutItsCaptureStillOpens) {
  for (const auto& directory : std::vector<std::optional<std::string>>{std::nullopt, "/gone/1"}) {
    SCOPED_TRACE(directory.value_or("(none)"));
    auto screen = open({.sessionDirectory = directory,
                        .absoluteURL = "https://example.com/a",
                        .modifiedURL = "https://example.com/b"});
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->hasExchange());
    const std::string none = "[" + captureText("PELLUMO_0161") + "]";
    EXPECT_EQ(shown(*screen),
              (std::vector<std::string>{
                  captureText("PELLUMO_0155") + ": https://example.com/a https://example.com/b",
                  captureText("PELLUMO_0160") + ": [" + captureText("PELLUMO_0162") + "]",
                  captureText("PELLUMO_0151") + ": " + none, captureText("PELLUMO_0152") + ": " + none,
                  captureText("PELLUMO_0153") + ": " + none, captureText("PELLUMO_0154") + ": " + none}));
    auto& bar = *screen->container().titleBar();
    for (const auto& button : {bar.extraButton(), bar.alternateButton(), bar.optionalButton()})
      EXPECT_TRUE(!button || button->isHidden());
    ASSERT_TRUE(ui_->tap(bar.rightButton().get()));
    ui_->advance(1);
    EXPECT_FALSE(ui_->alert()) << "no sheet: the URL opens at once";
    const auto* command = ui_->lastPageCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, PLMUIPageServices::Command::Kind::Open);
    EXPECT_EQ(command->address, "https://example.com/a");
  }
}

// What worked on the request: the engine that made it, else each non-empty rewrite line,
// linked to the request side's or the response side's engine by its rule; a line that is
// no rule opens nothing and is copied from its menu.
TEST_F(HTTPRecordTest, TheRewritesAndEnginesSection) {
  const std::string request = "^https://a\\.test/ url script-request-header req.js";
  const std::string response = "^https://a\\.test/ url script-response-body res.js";
  const std::string kinded = "Rewrite ^https://a\\.test/ url reject";
  const std::string text = request + "\n\n" + response + "\nnot a rule\n" + kinded + "\n";
  struct Case {
    const char* name;
    PLMTo::HTTPExchange to;
    std::string section;
  } cases[] = {
      {"a fetching engine",
       {.absoluteURL = "https://a.test/", .rewrite = text, .fetchEngine = "fetcher"},
       captureText("PELLUMO_0842") + ": fetcher >"},
      {"rewrites with their engines",
       {.absoluteURL = "https://a.test/", .rewrite = text, .forwardEngine = "fwd", .backwardEngine = "bwd"},
       captureText("PELLUMO_0160") + ": " + request.substr(0, 24) + " > " + response.substr(0, 24) + " > not a rule " +
           kinded.substr(0, 24) + " >"},
      {"rewrites without engines",
       {.absoluteURL = "https://a.test/", .rewrite = text},
       captureText("PELLUMO_0160") + ": " + request.substr(0, 24) + " " + response.substr(0, 24) + " not a rule " +
           kinded.substr(0, 24)},
      {"engines without rewrites",
       {.absoluteURL = "https://a.test/", .rewrite = "\n\n", .forwardEngine = "fwd"},
       captureText("PELLUMO_0160") + ": [" + captureText("PELLUMO_0162") + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = open(c.to);
    ASSERT_TRUE(screen);
    EXPECT_EQ(shown(sectionById(*screen, Screen::kWorkedOnId)), c.section);
  }
  auto screen = open(cases[1].to);
  EXPECT_EQ(screen->engineOfRewrite(request), "fwd");
  EXPECT_EQ(screen->engineOfRewrite(response), "bwd");
  EXPECT_EQ(screen->engineOfRewrite(kinded), "fwd") << "read from its first blank on";
  EXPECT_EQ(screen->engineOfRewrite("not a rule"), std::nullopt);
  ASSERT_EQ(listRowIds(*screen, Screen::kWorkedOnId),
            (std::vector<std::string>{request, response, "not a rule", kinded}));
  EXPECT_TRUE(rowById(*screen, Screen::kWorkedOnId, request).menu.empty());
  const auto& noRule = rowById(*screen, Screen::kWorkedOnId, "not a rule");
  ASSERT_EQ(noRule.menu.size(), 1u);
  noRule.menu[0].handler();
  EXPECT_EQ(PLMUIPasteboard::general().string(), "not a rule");
}

// An engine's row opens the engine's log sheet from the newest request log: its
// messages, under its tag; an engine the log does not hold opens nothing.
TEST_F(HTTPRecordTest, AnEnginesRowOpensItsLog) {
  PLMRequestLogManager log;
  ASSERT_TRUE(log.setupRequestDatabase());
  ASSERT_TRUE(log.addJSEngineRecord(1, 1, 1700000000, "engine-1", "Rewriter", "a rewrite", "1 MB", "a.js"));
  ASSERT_TRUE(log.updateJSEngineRecordLogMessage(1, plm_base64Encode(std::string("rewrote the header")) + "\n"));
  ASSERT_TRUE(log.updateJSEngineRecordReleaseDate(1, 1700000100, 0));
  log.waitForQueuedWrites();
  auto screen = open({.absoluteURL = "https://a.test/",
                      .rewrite = "^https://a\\.test/ url script-request-header req.js",
                      .forwardEngine = "engine-1"});
  ASSERT_TRUE(screen);
  PLMScreenTable::application().forgetMade();
  screen->openEngineLog("engine-404");
  for (int i = 0; i < 5; i++) {
    hub_->requestRecords()->queue()->sync([] {});
    ui_->advance(0.2);
  }
  EXPECT_FALSE(lastOpened<PLMTo::TaskLog>()) << "no such engine";
  const auto& row = rowById(*screen, Screen::kWorkedOnId, "^https://a\\.test/ url script-request-header req.js");
  ASSERT_TRUE(row.onSelect);
  row.onSelect();
  ASSERT_TRUE(settleUntil([&] { return lastOpened<PLMTo::TaskLog>().has_value(); }));
  auto sheet = lastOpened<PLMTo::TaskLog>();
  EXPECT_EQ(sheet->title, "Rewriter");
  ASSERT_TRUE(sheet->styledLog);
  EXPECT_NE(sheet->styledLog->string().find("rewrote the header"), std::string::npos) << sheet->styledLog->string();
}

}  // namespace
}  // namespace plm::test
