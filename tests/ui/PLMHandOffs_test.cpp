// Where the application's controls lead: each control, tapped headless over the
// application's own table of screens, opens the screen its kind names, with the
// arguments the control gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMLatencyTests.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMServerListing.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "script/PLMScripting.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/menu/PLMMenuViewController.h"
#include "ui/screens/panels/PLMRequestContentViewController.h"
#include "ui/screens/servers/PLMServerContentViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"
#include "ui/screens/viewers/PLMLogContentViewController.h"
#include "ui/screens/viewers/PLMRequestDetailViewController.h"
#include "ui/shell/PLMAppURLHandler.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"
#include "ui/shell/PLMOpenedFileHandler.h"

namespace plm::test {
namespace {

// Rewrites, tasks and backends that fetch nothing, ahead of the ones that fail: those
// stand below the first screenful of their lists.
constexpr int kAhead = 30;

// A configuration with one filter list, one rewrite whose script and body are fetched,
// one task with a fetched script and one HTTP backend with a fetched script, each after
// kAhead local ones of its kind.
const char* handOffsConfiguration() {
  static const std::string text = [] {
    std::string rewrites, tasks, backends;
    for (int i = 0; i < kAhead; i++) {
      const std::string n = std::to_string(i);
      rewrites += "^https://r" + n + "\\.test/ url reject\n";
      tasks += "0 8 * * * t" + n + ".js, tag=T" + n + "\n";
      backends += "b" + n + ".js, tag=B" + n + ", path=^/b" + n + "/\n";
    }
    return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\nhttps://f.test/0, tag=F0\n"
           "[rewrite_remote]\n[server_local]\n"
           "shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = p, tag = A\n"
           "[filter_local]\nhost-suffix, a.test, direct\nfinal, direct\n[rewrite_local]\n" +
           rewrites +
           "^https://a\\.test/ url script-response-body https://s.test/r.js\n"
           "^https://b\\.test/ url echo-response text/plain echo-response https://s.test/body.txt\n"
           "[task_local]\n" +
           tasks + "0 8 * * * https://s.test/t.js, tag=T\n[http_backend]\n" + backends +
           "https://s.test/b.js, tag=B, path=^/b/\n[mitm]\n";
  }();
  return text.c_str();
}

class HandOffsTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    PLMScripting::install();  // the task lines, as the application reads them
    useConfiguration(handOffsConfiguration());
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    ui_->advance(1);
  }
  // A panel as the main screen holds it: a child of a host, the main screen's tool bar.
  template <class Panel>
  std::shared_ptr<Panel> hosted(std::shared_ptr<Panel> panel) {
    root_->addChildViewController(panel);
    root_->view()->addSubview(panel->view());
    panel->view()->setFrame(root_->view()->bounds());
    panel->didMoveToParentViewController(root_.get());
    panel->updateToolbarItems();
    ui_->settle();
    return panel;
  }
  std::shared_ptr<PLMToolBar> toolbar_ = std::make_shared<PLMToolBar>();
  std::shared_ptr<PLMUIViewController> root_;
};

struct HandOff {
  const char* control;
  // Taps the control; answers the screen it should have opened over.
  std::function<PLMUIViewController*()> tap;
  const char* screen;
  // The destination's arguments as the control gave them.
  std::function<bool(const PLMDestination&)> arguments = [](const PLMDestination&) { return true; };
  // What the screen opened shows.
  std::function<bool(PLMUIViewController&)> shows = [](PLMUIViewController&) { return true; };
};

// A list opened at an entry shows that entry's row (of its first section) on screen.
std::function<bool(PLMUIViewController&)> showsRow(int64_t row) {
  return [row](PLMUIViewController& screen) {
    auto* list = dynamic_cast<PLMListSheetViewController*>(&screen);
    if (!list) return false;
    const auto visible = list->tableView().indexPathsForVisibleRows();
    return std::find(visible.begin(), visible.end(), PLMIndexPath{0, row}) != visible.end();
  };
}

template <class To>
std::function<bool(const PLMDestination&)> with(std::function<bool(const To&)> check) {
  return [check](const PLMDestination& to) {
    const To* made = std::get_if<To>(&to);
    return made && check(*made);
  };
}

TEST_F(HandOffsTest, ControlsOpenTheScreenTheirKindNames) {
  auto url = [this](const char* link) {
    return [this, link]() -> PLMUIViewController* {
      auto main = std::make_shared<PLMMainViewController>(hub_);
      ui_->setRoot(main);
      ui_->advance(1);
      PLMAppURLHandler(hub_).openURL(link, ui_->window());
      root_ = main;
      return main.get();
    };
  };
  auto activity = [this](const char* action) {
    return [this, action]() -> PLMUIViewController* {
      hosted(std::make_shared<PLMRequestContentViewController>(toolbar_, hub_->requestRecords()))
          ->runToolbarAction(action);
      return root_.get();
    };
  };
  auto logPanel = [this](const char* action) {
    return [this, action]() -> PLMUIViewController* {
      hosted(std::make_shared<PLMLogContentViewController>(toolbar_, hub_->engine(), hub_->statistics()))
          ->runToolbarAction(action);
      return root_.get();
    };
  };
  // A tile of the menu's section, tapped where a user finds it.
  auto menu = [this](const char* section, const char* tile) {
    return [this, section, tile]() -> PLMUIViewController* {
      auto screen = made<PLMMenuViewController>(PLMTo::Menu{});
      ui_->present(screen);
      ui_->advance(1);
      const auto tiles = screen->rowWithId(section, "tiles");
      EXPECT_TRUE(tiles) << section;
      if (tiles) screen->tableView().scrollToRow(*tiles, PLMUITableViewScrollPosition::Middle, false);
      ui_->advance(1);
      // Two sections have a tile of the same text: the one in this section's row.
      auto cell = tiles ? screen->tableView().cellForRowAtIndexPath(*tiles) : nullptr;
      PLMUIView* title = ui_->find([&](PLMUIView& v) {
        auto* label = dynamic_cast<PLMUILabel*>(&v);
        if (!cell || !label || label->text() != PLMText(tile).resolved()) return false;
        for (PLMUIView* up = v.superview(); up; up = up->superview())
          if (up == cell.get()) return true;
        return false;
      });
      EXPECT_TRUE(title && ui_->tap(title)) << tile;
      return screen.get();
    };
  };
  // A request's detail; the button pressed and, when it opens a sheet, the sheet's action.
  auto detailOf = [this](std::string target, std::optional<std::string> filter,
                         void (PLMRequestDetailViewController::*button)(), const char* sheetAction) {
    return [this, target, filter, button, sheetAction]() -> PLMUIViewController* {
      auto record = PLMRequestInfo::initWithType(1);
      record->index = record->originalIndex = 3;
      record->targetAddress = target;
      record->filterResourceTag = "F0";
      record->filter = filter;
      auto screen = made<PLMRequestDetailViewController>(PLMTo::RequestDetail{.record = record});
      ui_->present(screen);
      ui_->advance(1);
      (screen.get()->*button)();
      ui_->advance(1);
      if (sheetAction) EXPECT_TRUE(ui_->answerAlert(PLMText(sheetAction).resolved())) << sheetAction;
      return screen.get();
    };
  };
  auto detail = [detailOf](void (PLMRequestDetailViewController::*button)()) {
    return detailOf("a.test", std::nullopt, button, nullptr);
  };
  // The main screen with one of its panels shown, as a user finds it.
  auto mainWith = [this](void (PLMMainViewController::*select)()) {
    auto main = std::make_shared<PLMMainViewController>(hub_);
    ui_->setRoot(main);
    ui_->advance(1);
    (main.get()->*select)();
    ui_->advance(1);
    root_ = main;
    return main;
  };
  // A button of the main screen's tool bar, as the shown panel filled it: tapped, or held
  // and its menu's one action chosen.
  auto bar = [this, mainWith](void (PLMMainViewController::*select)(), size_t slot, const char* held = nullptr) {
    return [this, mainWith, select, slot, held]() -> PLMUIViewController* {
      auto main = mainWith(select);
      const auto& buttons = main->mainView().legacyToolBar()->innerButtons();
      EXPECT_LT(slot, buttons.size());
      if (slot >= buttons.size()) return main.get();
      if (held) {
        EXPECT_TRUE(ui_->longPress(buttons[slot].get()));
        EXPECT_TRUE(ui_->chooseMenu(PLMText(held).resolved())) << held;
      } else {
        EXPECT_TRUE(ui_->tap(buttons[slot].get()));
      }
      return main.get();
    };
  };
  // The server panel's list, on the main screen.
  auto serverList = [mainWith]() {
    auto main = mainWith(&PLMMainViewController::selectServerPanel);
    auto panel = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
    EXPECT_TRUE(panel) << "the server panel is not shown";
    return std::pair{main, panel ? panel->list() : nullptr};
  };
  auto topHeader = [](PLMServerListViewController& list) {
    return std::dynamic_pointer_cast<PLMTableViewHeaderView>(list.tableView().headerViewForSection(0));
  };
  auto linkMenu = [this](const char* item) {
    return [this, item]() -> PLMUIViewController* {
      auto screen = made<PLMMenuViewController>(PLMTo::Menu{});
      ui_->present(screen);
      ui_->advance(1);
      const std::string name = PLMText("PELLUMO_0432").resolved();
      EXPECT_TRUE(ui_->tap(ui_->find([&](PLMUIView& v) { return v.accessibilityLabel() == name; }))) << name;
      ui_->advance(1);  // the menu comes in
      EXPECT_TRUE(ui_->chooseMenu(PLMText(item).resolved())) << item;
      return screen.get();
    };
  };
  auto failed = [this](std::function<void(PLMResourceUpdater&)> fail) {
    return [this, fail]() -> PLMUIViewController* {
      auto main = std::make_shared<PLMMainViewController>(hub_);
      ui_->setRoot(main);
      ui_->advance(1);
      auto& resources = hub_->resources();
      resources.dataResourceErrorMutableDictionary().clear();
      resources.scriptResourceErrorMutableDictionary().clear();
      fail(resources);
      resources.setUpdatingCount(0);
      ui_->advance(1);
      ui_->tap(main->mainView().updatingCountButton().get());
      root_ = main;
      return main.get();
    };
  };
  // A new entry's editor, opened from the application's table, and its tab of another
  // kind as a user finds it: by the name it is read out by.
  auto editorTab = [this](PLMDestination editor, const char* tab) {
    return [this, editor, tab]() -> PLMUIViewController* {
      EXPECT_TRUE(PLMOpen(*root_, editor, false));
      ui_->advance(1);
      const std::string name = PLMText(tab).resolved();
      EXPECT_TRUE(ui_->tap(ui_->find([&](PLMUIView& v) { return v.accessibilityLabel() == name; }))) << name;
      return root_.get();
    };
  };
  auto anEmptyEditorStandingStill = []<class To>(const To& to) { return !to.fadeIn; };
  auto file = [this](const char* name, const char* text) {
    return [this, name, text]() -> PLMUIViewController* {
      const std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), name);
      EXPECT_TRUE(PLMFiles::writeFileAtomically(path, std::string(text)));
      PLMOpenedFileHandler(hub_).openFile(path, ui_->window(), true);
      return root_.get();
    };
  };
  const HandOff cases[] = {
      {"pellumo:///ui?module=task", url("pellumo:///ui?module=task"), "PLMTaskListViewController"},
      {"pellumo:///ui?module=gallery", url("pellumo:///ui?module=gallery"), "PLMGalleryViewController"},
      {"pellumo:///ui?module=gallery&type=task&content=[...]",
       url("pellumo:///ui?module=gallery&type=task&content=%5B%22https%3A%2F%2Fg.test%2Fa.json%22%2C2%5D"),
       "PLMGalleryViewController", with<PLMTo::TaskGallery>([](const auto& to) {
         return to.links == std::vector<std::string>{"https://g.test/a.json"};
       })},
      {"pellumo:///ui?module=gallery&type=icon&content=[...]",
       url("pellumo:///ui?module=gallery&type=icon&content=%5B%22https%3A%2F%2Fi.test%2Fi.json%22%5D"),
       "PLMSystemSymbolPickerViewController", with<PLMTo::SymbolPicker>([](const auto& to) {
         return to.links == std::vector<std::string>{"https://i.test/i.json"};
       })},
      {"a notification's body",
       [this]() -> PLMUIViewController* {
         PLMNotificationRecord record;
         record.identifier = "task";
         record.title = "Daily";
         record.userInfo = {{"body", PLMValue("done")}};
         PLMAppURLHandler(hub_).didReceiveNotificationResponse(record, ui_->window());
         return root_.get();
       },
       "PLMTaskDebugViewController",
       with<PLMTo::TaskLog>([](const auto& to) { return to.title == "Daily" && to.log == "done"; })},
      {"a configuration file", file("other.conf", handOffsConfiguration()), "PLMConfigurationEditViewController",
       with<PLMTo::ConfigurationEditor>(
           [](const auto& to) { return to.imported == std::string(handOffsConfiguration()); })},
      {"a script file", file("s.js", "console.log(1)"), "PLMScriptEditViewController",
       with<PLMTo::ScriptEditor>([](const auto& to) { return to.path && to.path->ends_with("/s.js"); })},
      {"activity: add", activity("add"), "PLMFilterDetailViewController",
       with<PLMTo::FilterEditor>([](const auto& to) { return !to.rule && to.target.empty(); })},
      {"activity: list", activity("list"), "PLMRemoteResourceSelectionViewController",
       with<PLMTo::RemoteResources>([](const auto& to) { return to.kind == PLMResourceInput::Kind::Filter; })},
      {"activity: search's edit", activity("edit"), "PLMConfigurationEditViewController",
       with<PLMTo::ConfigurationEditor>([](const auto& to) { return to.quickJump; })},
      {"log panel: add", logPanel("add"), "PLMFilterDetailViewController"},
      {"log panel: list", logPanel("list"), "PLMRemoteResourceSelectionViewController",
       with<PLMTo::RemoteResources>([](const auto& to) { return to.kind == PLMResourceInput::Kind::Filter; })},
      {"log panel: task", logPanel("task"), "PLMTaskListViewController"},
      {"log panel: event", logPanel("event"), "PLMEventViewController"},
      {"log panel: search's edit", logPanel("edit"), "PLMConfigurationEditViewController"},
      // The main screen's tool bar with the default slots: search, add, traffic, DNS, task.
      {"activity: the tool bar's +", bar(&PLMMainViewController::selectNetworkActivity, 1),
       "PLMFilterDetailViewController",
       with<PLMTo::FilterEditor>([](const auto& to) { return !to.rule && to.target.empty(); })},
      {"activity: the +'s long press", bar(&PLMMainViewController::selectNetworkActivity, 1, "PELLUMO_0795"),
       "PLMRemoteResourceSelectionViewController",
       with<PLMTo::RemoteResources>([](const auto& to) { return to.kind == PLMResourceInput::Kind::Filter; })},
      {"activity: the search's long press", bar(&PLMMainViewController::selectNetworkActivity, 0, "PELLUMO_0120"),
       "PLMConfigurationEditViewController",
       with<PLMTo::ConfigurationEditor>([](const auto& to) { return to.quickJump && !to.imported; })},
      {"activity: the fifth button", bar(&PLMMainViewController::selectNetworkActivity, 4),
       "PLMTaskListViewController"},
      {"log panel: the tool bar's +", bar(&PLMMainViewController::selectLog, 1), "PLMFilterDetailViewController",
       with<PLMTo::FilterEditor>([](const auto& to) { return !to.rule && to.target.empty(); })},
      {"log panel: the search's long press", bar(&PLMMainViewController::selectLog, 0, "PELLUMO_0120"),
       "PLMConfigurationEditViewController",
       with<PLMTo::ConfigurationEditor>([](const auto& to) { return to.quickJump; })},
      {"server panel: PROXY's long press",
       [this, serverList, topHeader]() -> PLMUIViewController* {
         auto [main, list] = serverList();
         auto header = list ? topHeader(*list) : nullptr;
         EXPECT_TRUE(header && ui_->longPress(header->primaryLabel().get()));
         EXPECT_TRUE(ui_->chooseMenu(PLMText("PELLUMO_0012").resolved()));
         return list.get();
       },
       "PLMPolicyStatusViewController"},
      {"server panel: Check history, after two checks",
       [this, serverList, topHeader]() -> PLMUIViewController* {
         auto checks = std::make_shared<HeldChecks>();
         hub_->checkResults().setService(checks);
         auto [main, list] = serverList();
         if (!list) return main.get();
         // The servers' rows show, for their checks' figures.
         list->setAllFolded(false);
         // A check run is filed in the history when the next one starts.
         PLMServerCheckService::Report report;
         report.connectingTime = 1, report.connectedTime = 1.004, report.writeTime = 2, report.readTime = 2.125;
         for (int run = 0; run < 2; run++) {
           const size_t before = checks->pending.size();
           EXPECT_TRUE(list->testGroup(PLMServerListing::kLocalKey));
           for (size_t i = before; i < checks->pending.size(); i++) checks->pending[i](report);
           for (int i = 0; i < 50 && hub_->latencyTests()->checking(); i++) ui_->advance(0.1);
         }
         ui_->settle();
         auto header = topHeader(*list);
         EXPECT_TRUE(header && ui_->tap(header->rightButton().get()));
         return list.get();
       },
       "PLMServerStatusHistoryViewController",
       with<PLMTo::CheckHistory>([](const auto& to) { return to.batches.size() == 1 && to.batches[0].size() == 1; })},
      {"menu: the link button's edit", linkMenu("PELLUMO_0120"), "PLMConfigurationEditViewController",
       with<PLMTo::ConfigurationEditor>([](const auto& to) { return !to.imported; })},
      {"menu: the link button's share", linkMenu("PELLUMO_0857"), "PLMShareProfileViewController"},
      {"menu: new server", menu("servers", "PELLUMO_0114"), "PLMServerDetailViewController"},
      {"menu: server resources", menu("servers", "PELLUMO_0217"), "PLMRemoteResourceSelectionViewController",
       with<PLMTo::RemoteResources>([](const auto& to) { return to.kind == PLMResourceInput::Kind::Server; })},
      {"menu: filters", menu("filters", "PELLUMO_0071"), "PLMFilterSearchViewController"},
      {"menu: filter resources", menu("filters", "PELLUMO_0115"), "PLMRemoteResourceSelectionViewController",
       with<PLMTo::RemoteResources>([](const auto& to) { return to.kind == PLMResourceInput::Kind::Filter; })},
      {"menu: rewrites", menu("rewrites", "PELLUMO_0304"), "PLMRewriteSearchViewController"},
      {"menu: rewrite resources", menu("rewrites", "PELLUMO_0115"), "PLMRemoteResourceSelectionViewController",
       with<PLMTo::RemoteResources>([](const auto& to) { return to.kind == PLMResourceInput::Kind::Rewrite; })},
      {"menu: host names", menu("inspection", "PELLUMO_0594"), "PLMHostnameSearchViewController"},
      {"menu: scripts", menu("tools", "PELLUMO_0362"), "PLMTaskListViewController"},
      {"menu: backends", menu("tools", "PELLUMO_0517"), "PLMHTTPBackendListViewController"},
      {"menu: the profile's edit", menu("profile", "PELLUMO_0120"), "PLMConfigurationEditViewController",
       with<PLMTo::ConfigurationEditor>([](const auto& to) { return to.quickJump && !to.imported; })},
      {"request detail: link", detail(&PLMRequestDetailViewController::linkButtonClicked),
       "PLMRemoteResourceSelectionViewController", with<PLMTo::RemoteResources>([](const auto& to) {
         return to.kind == PLMResourceInput::Kind::Filter && to.targetRow == 0;
       })},
      {"request detail: filter resource mark", detail(&PLMRequestDetailViewController::filterResourceInfoMarkClicked),
       "PLMRemoteResourceSelectionViewController", with<PLMTo::RemoteResources>([](const auto& to) {
         return to.kind == PLMResourceInput::Kind::Filter && to.targetRow == 0;
       })},
      {"request detail: host names", detail(&PLMRequestDetailViewController::hostnameButtonClicked),
       "PLMHostnameSearchViewController"},
      {"request detail: + of an address alone",
       detailOf("192.0.2.9", std::nullopt, &PLMRequestDetailViewController::moreButtonClicked, nullptr),
       "PLMFilterDetailViewController",
       with<PLMTo::FilterEditor>([](const auto& to) { return !to.rule && to.target.empty(); })},
      {"request detail: more, a new filter for the name",
       detailOf("a.test", std::nullopt, &PLMRequestDetailViewController::moreButtonClicked, "PELLUMO_0300"),
       "PLMFilterDetailViewController",
       with<PLMTo::FilterEditor>([](const auto& to) { return !to.rule && to.target == "a.test"; })},
      {"request detail: more, the filter that matched",
       detailOf("a.test", "host-suffix,a.test,direct", &PLMRequestDetailViewController::moreButtonClicked,
                "PELLUMO_0299"),
       "PLMFilterDetailViewController", with<PLMTo::FilterEditor>([](const auto& to) {
         return to.rule && to.rule->type == 2 && to.rule->param == "a.test" && to.editable;
       })},
      {"failed updates: a rewrite's body", failed([](PLMResourceUpdater& r) {
         r.dataResourceErrorMutableDictionary() = {{"https://s.test/body.txt", "x"}};
       }),
       "PLMRewriteSearchViewController",
       with<PLMTo::RewriteBrowser>([](const auto& to) { return to.targetRow == kAhead + 1; }), showsRow(kAhead + 1)},
      {"failed updates: a rewrite's script", failed([](PLMResourceUpdater& r) {
         r.scriptResourceErrorMutableDictionary() = {{"https://s.test/r.js", "x"}};
       }),
       "PLMRewriteSearchViewController",
       with<PLMTo::RewriteBrowser>([](const auto& to) { return to.targetRow == kAhead; }), showsRow(kAhead)},
      {"failed updates: a task's script", failed([](PLMResourceUpdater& r) {
         r.scriptResourceErrorMutableDictionary() = {{"https://s.test/t.js", "x"}};
       }),
       "PLMTaskListViewController", with<PLMTo::TaskList>([](const auto& to) { return to.targetRow == kAhead; }),
       showsRow(kAhead)},
      {"failed updates: a backend's script", failed([](PLMResourceUpdater& r) {
         r.scriptResourceErrorMutableDictionary() = {{"https://s.test/b.js", "x"}};
       }),
       "PLMHTTPBackendListViewController",
       with<PLMTo::BackendList>([](const auto& to) { return to.targetRow == kAhead; }), showsRow(kAhead)},
      // Each editor of a new entry gives way to the editor of another kind, which comes
      // empty and with its tabs standing still.
      {"server editor: filter tab", editorTab(PLMTo::ServerEditor{}, "ACCESSIBILITY_NEW_FILTER"),
       "PLMFilterDetailViewController", with<PLMTo::FilterEditor>([&](const auto& to) {
         return anEmptyEditorStandingStill(to) && !to.rule && to.target.empty();
       })},
      {"server editor: rewrite tab", editorTab(PLMTo::ServerEditor{}, "ACCESSIBILITY_NEW_REWRITE"),
       "PLMRewriteDetailViewController",
       with<PLMTo::RewriteEditor>([&](const auto& to) { return anEmptyEditorStandingStill(to) && !to.rule; })},
      {"filter editor: server tab", editorTab(PLMTo::FilterEditor{}, "ACCESSIBILITY_NEW_SERVER"),
       "PLMServerDetailViewController", with<PLMTo::ServerEditor>(anEmptyEditorStandingStill)},
      {"filter editor: rewrite tab", editorTab(PLMTo::FilterEditor{}, "ACCESSIBILITY_NEW_REWRITE"),
       "PLMRewriteDetailViewController",
       with<PLMTo::RewriteEditor>([&](const auto& to) { return anEmptyEditorStandingStill(to) && !to.rule; })},
      {"rewrite editor: server tab", editorTab(PLMTo::RewriteEditor{}, "ACCESSIBILITY_NEW_SERVER"),
       "PLMServerDetailViewController", with<PLMTo::ServerEditor>(anEmptyEditorStandingStill)},
      {"rewrite editor: filter tab", editorTab(PLMTo::RewriteEditor{}, "ACCESSIBILITY_NEW_FILTER"),
       "PLMFilterDetailViewController", with<PLMTo::FilterEditor>([&](const auto& to) {
         return anEmptyEditorStandingStill(to) && !to.rule && to.target.empty();
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    ui_->advance(1);
    PLMScreenTable::application().forgetMade();
    PLMUIViewController* over = c.tap();
    ui_->advance(1);
    ASSERT_NE(over, nullptr);
    // A child (a panel's list) presents through the screen that holds it.
    while (over->parentViewController()) over = over->parentViewController();
    const auto& shown = over->presentedViewController();
    ASSERT_NE(shown, nullptr) << "nothing opened";
    EXPECT_EQ(shown->className(), c.screen);
    const auto& made = PLMScreenTable::application().lastMade();
    ASSERT_TRUE(made);
    EXPECT_TRUE(c.arguments(*made)) << "opened as " << PLMDestinationName(*made);
    EXPECT_TRUE(c.shows(*shown)) << "the screen does not show what it was opened at";
    over->dismissViewControllerAnimated(false);
    ui_->settle();
  }
}

}  // namespace
}  // namespace plm::test
