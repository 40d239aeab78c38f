// The main screen, the welcome and the application's URLs,
// driven headless on a state hub whose engine is the hub's test engine.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "config/PLMConfigurationManager.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMMMDB.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "hub/PLMAppIcon.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMRootCertificate.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMScripting.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMAlertViewController.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPageMessage.h"
#include "ui/screens/details/PLMDNSSearchViewController.h"
#include "ui/screens/details/PLMRejectInfoViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/screens/servers/PLMPolicyAdjustmentViewController.h"
#include "ui/screens/servers/PLMServerContentViewController.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"
#include "ui/screens/viewers/PLMEventViewController.h"
#include "ui/shell/PLMAnimationViewFireworks.h"
#include "ui/shell/PLMAppURLHandler.h"
#include "ui/shell/PLMCircleMenu.h"
#include "ui/shell/PLMCircleMenuButtons.h"
#include "ui/shell/PLMCircleMenuSheet.h"
#include "ui/shell/PLMCircleRotation.h"
#include "ui/shell/PLMDataPanel.h"
#include "ui/shell/PLMEngineSwitch.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"
#include "ui/shell/PLMModeBanner.h"
#include "ui/shell/PLMPanelStrip.h"
#include "ui/shell/PLMQuickSwitches.h"
#include "ui/shell/PLMSplashViewController.h"
#include "ui/shell/PLMStatisticsTimer.h"
#include "ui/shell/PLMStatusButtons.h"

namespace plm::test {
namespace {

// `filterCount` filters, the final one among them.
std::string configurationWith(size_t filterCount, const std::string& general = "") {
  std::string filters;
  for (size_t i = 0; i + 1 < filterCount; i++) filters += "host, h" + std::to_string(i) + ".test, A\n";
  return "[general]\n" + general +
         "[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = p, tag = A\n"
         "[filter_local]\n" +
         filters + "final, direct\n[rewrite_local]\n[mitm]\n";
}

std::string text(const char* key) {
  return PLMLanguageManager::text(key);
}

// The open circle menu's views: its sheet, and its round buttons.
const PLMCircleMenuSheet::Views& sheetOf(const PLMMainViewController& main) {
  return main.circleMenu().sheet().views();
}
const PLMCircleMenuButtons::Views& buttonsOf(const PLMMainViewController& main) {
  return main.circleMenu().buttons().views();
}
// A quick switch on the open sheet, and its caption.
const std::shared_ptr<PLMUIButton>& quickSwitch(const PLMMainViewController& main, PLMQuickSwitches::Kind kind) {
  return main.circleMenu().quickSwitches().button(kind);
}
const std::shared_ptr<PLMUILabel>& quickSwitchLabel(const PLMMainViewController& main, PLMQuickSwitches::Kind kind) {
  return main.circleMenu().quickSwitches().label(kind);
}

class MainScreenTest : public UIHubTest {
 protected:
  std::shared_ptr<PLMMainViewController> showMain() {
    // The screen stores the default mode when none is; stored here, its report is over.
    if (!PLMUserDefaults::group()->hasValueForKey(kPLMOutboundMode)) storeOutboundMode(1);
    auto main = std::make_shared<PLMMainViewController>(hub_);
    ui_->setRoot(main);
    return main;
  }
  // Drives the main queue and the view layer until the condition holds.
  bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
    return eventually(
        [&] {
          ui_->settle();
          return condition();
        },
        limit);
  }
  // Stores the mode and waits for the hub's report of the change, which closes a menu
  // that opened meanwhile.
  void storeOutboundMode(uint64_t mode) {
    auto group = PLMUserDefaults::group();
    const bool changes =
        !group->hasValueForKey(kPLMOutboundMode) || group->integerForKey(kPLMOutboundMode) != int64_t(mode);
    SignalCounter reported(hub_->switches()->outboundModeChanged);
    PLMConfigurationManager::sharedManager().setOutboundMode(mode);
    if (changes) EXPECT_TRUE(until([&] { return reported.count() > 0; })) << mode;
  }
  // The page tells the application its size, as a resize of the browser's window does.
  void pageShows(int width, int height) {
    auto message = PLMUIPageMessage::read(R"({"t":"screen","w":)" + std::to_string(width) + R"(,"h":)" +
                                          std::to_string(height) + "}");
    ASSERT_TRUE(message);
    message->apply();
    ui_->advance(2);
  }
  // The window builds its main screen again at each change of idiom, as the application
  // does, while the returned value lives.
  struct IdiomRebuilds {
    uint64_t token;
    ~IdiomRebuilds() { PLMUIApplication::shared().removeIdiomObserver(token); }
  };
  IdiomRebuilds rebuildMainOnIdiomChange() {
    return {ui_->window().rebuildRootOnIdiomChange(
        [this] { return std::make_shared<PLMMainViewController>(hub_, false); })};
  }
  // The alert shown once its presentation finished.
  PLMUIAlertController* shownAlert() {
    ui_->advance(1);
    return ui_->alert();
  }
};

// The switch runs the checks first: a short server-check time-out refuses the start
// with its alert, a long enough one starts the engine through the hub.
TEST_F(MainScreenTest, ServerCheckTimeoutDecidesTheStart) {
  struct Case {
    int timeout;
    bool starts;
  };
  for (const Case& c : {Case{1999, false}, Case{2000, true}}) {
    SCOPED_TRACE(c.timeout);
    useConfiguration(configurationWith(1, "server_check_timeout = " + std::to_string(c.timeout) + "\n"));
    auto main = showMain();
    auto vpnSwitch = main->mainView().vpnSwitch();
    ASSERT_FALSE(vpnSwitch->isOn());
    ASSERT_TRUE(ui_->toggle(vpnSwitch.get()));
    if (!c.starts) {
      ASSERT_TRUE(until([&] { return ui_->alert() != nullptr; }));
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(ui_->alert()->title(), text("TITLE_ERROR"));
      EXPECT_NE(ui_->alert()->message().find("1999"), std::string::npos) << ui_->alert()->message();
      EXPECT_FALSE(vpnSwitch->isOn());
      EXPECT_TRUE(vpnSwitch->isUserInteractionEnabled());
      EXPECT_TRUE(TestEngineFiles::starts().empty());
      EXPECT_TRUE(ui_->answerAlert(text("ACTION_DONE")));
      continue;
    }
    ASSERT_TRUE(until(
        [&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected && main->rotation().isRotating(); }));
    EXPECT_EQ(ui_->alert(), nullptr);
    EXPECT_EQ(TestEngineFiles::starts().size(), 1u);
    EXPECT_TRUE(vpnSwitch->isOn());
    EXPECT_EQ(main->mainView().connectionStateLabel()->text(), text("VPN_STATUS_RUNNING"));
    // The switch takes touches again two animation periods after a start.
    EXPECT_FALSE(vpnSwitch->isUserInteractionEnabled());
    ui_->advance(3.1);
    EXPECT_TRUE(vpnSwitch->isUserInteractionEnabled());
    // Switching off stops the engine; the rotation pauses where it stands.
    ASSERT_TRUE(ui_->toggle(vpnSwitch.get()));
    ASSERT_TRUE(until([&] {
      return hub_->engine()->tunnelStatus() == PLMEngineStatus::Disconnected && !main->rotation().isRotating();
    }));
    EXPECT_FALSE(vpnSwitch->isOn());
    EXPECT_EQ(main->mainView().connectionStateLabel()->text(), text("VPN_STATUS_STOPPED"));
  }
}

// From 10,000 filters on, the start skips the extra reload and shows the loading
// indicator once while the filter database is built.
TEST_F(MainScreenTest, LargeFilterSetsShowTheLoadingIndicatorOnce) {
  for (const auto& [count, shows] : {std::pair<size_t, uint64_t>{9999, 0}, {10000, 1}}) {
    SCOPED_TRACE(count);
    useConfiguration(configurationWith(count));
    auto main = showMain();
    const uint64_t before = PLMLoadingIndicatorView::shownCount();
    ASSERT_TRUE(ui_->toggle(main->mainView().vpnSwitch().get()));
    ASSERT_TRUE(until([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }, 120s));
    EXPECT_EQ(PLMLoadingIndicatorView::shownCount() - before, shows);
    EXPECT_EQ(ui_->alert(), nullptr);
    killFollowedEngine(manager_);
    ASSERT_TRUE(until([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Disconnected; }));
    for (const auto& name : filterDatabases())
      PLMFiles::removeItem(PLMFiles::joinPath(PLMFileManager::filterPoolDatabaseURL(), name));
  }
}

// The count button of running script engines follows each statistics reply: shown
// while engines run, faded out at none.
TEST_F(MainScreenTest, ActiveEngineCountFollowsTheStatistics) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  auto button = main->mainView().activeEngineCountButton();
  EXPECT_EQ(button->alpha(), 0);
  auto reply = [](int engines) {
    PLMArray infos;
    for (int i = 0; i < engines; i++) {
      auto engine = std::make_shared<PLMJSEngineInfo>();
      engine->engineIdentifier = "e";
      infos.emplace_back(std::shared_ptr<const PLMJSEngineInfo>(engine));
    }
    PLMDictionary statistics{{kPLMGroupSuiteMessageKeyActiveJSEngineInfo, PLMValue(std::move(infos))}};
    return PLMFoundation::archivedDataWithRootObject(
        PLMValue(std::make_shared<PLMGroupSuiteMessage>(5, std::move(statistics))));
  };
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"4", reply(2)}}}});
  ASSERT_TRUE(ui_->toggle(main->mainView().vpnSwitch().get()));
  ASSERT_TRUE(until([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  ASSERT_TRUE(until([&] {
    ui_->advance(1);
    return button->alpha() == 1;
  }));
  EXPECT_EQ(button->currentTitle().find('2') != std::string::npos, true) << button->currentTitle();
  // The count stands at the start of the title lines, which begin after it meanwhile.
  auto panel = main->mainView().switchPanel();
  auto state = main->mainView().connectionStateLabel();
  const PLMRect pill = button->convertRectToView(button->bounds(), panel.get());
  EXPECT_DOUBLE_EQ(pill.origin.x, PLMWireframePanel::safeDistanceX());
  EXPECT_GE(state->convertRectToView(state->bounds(), panel.get()).origin.x,
            pill.maxX() + PLMSwitchPanel::kCountButtonGap - 0.5);
  EXPECT_TRUE(panel->notifyImageView()->isHidden()) << "the notice's mark gives way to the count";
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"4", reply(0)}}}});
  EXPECT_TRUE(until([&] {
    ui_->advance(1);
    return button->alpha() == 0;
  }));
  EXPECT_NE(button->currentTitle().find('2'), std::string::npos) << "a button fading out keeps its last count";
  main->mainView().layoutIfNeeded();
  EXPECT_DOUBLE_EQ(state->convertRectToView(state->bounds(), panel.get()).origin.x, PLMWireframePanel::marginLeft());
  EXPECT_FALSE(panel->notifyImageView()->isHidden());
}

// The notice slides in over the text lines, opaque, with the switch and the buttons in
// front of it, and out again to the left.
TEST_F(MainScreenTest, TheNoticeBandCoversTheTextLinesAndLeavesTheSwitchInFront) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  auto& view = main->mainView();
  auto panel = view.switchPanel();
  auto band = panel->notifyContainerView();
  EXPECT_TRUE(view.isNotifyViewHidden());
  view.setNotifyText(text("PELLUMO_0005"));
  view.setNotifyDetailText(text("PELLUMO_0006"));
  EXPECT_TRUE(view.isNotifyViewHidden()) << "texts alone do not show the band";
  view.setNotifyViewHidden(false);
  EXPECT_FALSE(view.isNotifyViewHidden());
  // Within the second: the statistics timer hides the band of a stopped engine at its tick.
  ui_->advance(0.5);
  const PLMRect covered = band->convertRectToView(band->bounds(), panel.get());
  EXPECT_EQ(covered, panel->bounds());
  EXPECT_GT(band->backgroundColor()->resolved(PLMUITraitCollection::current()).a, 0.99);
  const PLMRect title =
      view.connectionStateLabel()->convertRectToView(view.connectionStateLabel()->bounds(), panel.get());
  EXPECT_TRUE(covered.contains(title.origin) && covered.contains({title.maxX(), title.maxY()})) << title.origin.x;
  const auto& order = panel->subviews();
  auto at = [&](const PLMUIView* v) {
    return std::find_if(order.begin(), order.end(), [&](const auto& s) { return s.get() == v; }) - order.begin();
  };
  for (const PLMUIView* front : {static_cast<const PLMUIView*>(view.vpnSwitch().get()),
                                 static_cast<const PLMUIView*>(view.HTTPAnalyzerButton().get()),
                                 static_cast<const PLMUIView*>(view.updatingCountButton().get()),
                                 static_cast<const PLMUIView*>(view.activeEngineCountButton().get())})
    EXPECT_GT(at(front), at(band.get()));
  EXPECT_LT(at(panel->titleContainer().get()), at(band.get()));
  // The band's texts stand beside its mark and end before the switch's column.
  auto mark = panel->notifyImageView();
  auto notice = panel->notifyTextLabel();
  EXPECT_GE(notice->frame().origin.x, mark->frame().maxX());
  EXPECT_LE(notice->frame().maxX(), panel->bounds().width() - PLMSwitchPanel::kTitleRightInset);
  view.setNotifyViewHidden(true);
  ui_->advance(0.5);
  EXPECT_TRUE(view.isNotifyViewHidden());
  EXPECT_LE(band->convertRectToView(band->bounds(), nullptr).maxX(), 0);
}

// The engine's last disconnect error is shown once, after status 1 only, and removed.
TEST_F(MainScreenTest, StoredDisconnectErrorIsShownOnceAfterStatusOne) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  auto group = PLMUserDefaults::group();
  group->setObject(kPLMTunnelProviderSessionLastDisconnectError, PLMValue("The device went away"));
  main->engineSwitch().statusChanged(PLMEngineStatus::Connected);
  ui_->settle();
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_TRUE(group->hasValueForKey(kPLMTunnelProviderSessionLastDisconnectError));
  main->engineSwitch().statusChanged(PLMEngineStatus::Disconnected);
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), text("TITLE_APP_NAME"));
  EXPECT_EQ(ui_->alert()->message(), "The device went away");
  EXPECT_FALSE(group->hasValueForKey(kPLMTunnelProviderSessionLastDisconnectError));
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_DONE")));
  main->engineSwitch().statusChanged(PLMEngineStatus::Disconnected);
  ui_->settle();
  EXPECT_EQ(ui_->alert(), nullptr);
}

// The bottom bar carries the shown panel's five items as the dashboard settings chose
// them (a stored value out of range shows the item's first action), clear of the
// circle button, and follows a change of the choices.
TEST_F(MainScreenTest, ToolbarItemsFollowTheDashboardSettings) {
  auto defaults = PLMUserDefaults::standard();
  auto main = showMain();
  ui_->advance(1);
  auto bar = main->mainView().legacyToolBar();
  // The server panel is shown first.
  auto shown = [&] {
    auto content = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
    return content ? content->toolbarActions() : std::vector<std::string>{};
  };
  struct Case {
    int64_t item2, item3, item5;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {-1, -1, -1, {"edit", "add", "traffic", "dns", "task", "fixed"}},
      {1, 1, 3, {"edit", "list", "speed", "dns", "list", "fixed"}},
      {3, 7, -2, {"edit", "event", "traffic", "dns", "task", "fixed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions[1] + " " + c.actions[2] + " " + c.actions[4]);
    for (auto [key, value] : {std::pair{kPLMPanelToolbarItem2PreferAlternateAction, c.item2},
                              std::pair{kPLMPanelToolbarItem3PreferAlternateAction, c.item3},
                              std::pair{kPLMPanelToolbarItem5PreferAlternateAction, c.item5}})
      if (value == -1)
        defaults->removeObjectForKey(key);
      else
        defaults->setInteger(key, value);
    // As the dashboard settings announce what they stored.
    hub_->look()->toolbarItemsChanged.emit();
    ui_->settle();
    EXPECT_EQ(shown(), c.actions);
    // Five buttons with their images, then the blank place under the circle button.
    const auto& buttons = bar->innerButtons();
    ASSERT_EQ(buttons.size(), 6u);
    const PLMRect circle = ui_->frameInWindow(main->mainView().circleButton().get());
    for (size_t i = 0; i < 5; i++) {
      EXPECT_TRUE(buttons[i]->isEnabled());
      EXPECT_NE(buttons[i]->imageForState(PLMUIControlState::Normal), nullptr);
      EXPECT_LT(ui_->frameInWindow(buttons[i].get()).maxX(), circle.minX()) << i;
    }
    EXPECT_FALSE(buttons[5]->isEnabled());
  }
  // A tap runs the item's action: position 2 now opens the event viewer.
  ASSERT_TRUE(ui_->tap(bar->innerButtons()[1].get()));
  ui_->advance(1);
  EXPECT_NE(std::dynamic_pointer_cast<PLMEventViewController>(main->presentedViewController()), nullptr);
  main->dismissViewControllerAnimated(false);
  ui_->advance(1);
}

// One server line handed over as an update URL asks with its heading and line only.
TEST_F(MainScreenTest, ServerLineURLGivesItsAlert) {
  useConfiguration(configurationWith(1));
  showMain();
  const std::string line = "https://lists.test/servers.txt, tag = Lists";
  const std::string payload = "{\"server_remote\":[\"" + line + "\"]}";
  PLMAppURLHandler handler(hub_);
  handler.openURL(
      "pellumo:///update-configuration?remote-resource=" + plm_percentEncode(payload, PLMPercentSet::Unreserved),
      ui_->window());
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), text("PELLUMO_0255"));
  const std::string message = ui_->alert()->message();
  EXPECT_EQ(message.rfind(text("PELLUMO_0028") + "\n", 0), 0u) << message;
  EXPECT_NE(message.find("servers.txt"), std::string::npos) << message;
  EXPECT_EQ(message.find(text("PELLUMO_0026")), std::string::npos) << message;
  EXPECT_TRUE(ui_->answerAlert(text("ACTION_CANCEL")));
  // Unparsable lines only, a foreign scheme and a capitalised path ask nothing.
  for (const std::string& url :
       {std::string("pellumo:///update-configuration?remote-resource=") +
            plm_percentEncode("{\"filter_remote\":[\"not a line\"]}", PLMPercentSet::Unreserved),
        std::string("other:///update-configuration?remote-resource=%7B%7D"),
        std::string("pellumo:///Update-configuration?remote-resource=") +
            plm_percentEncode(payload, PLMPercentSet::Unreserved)}) {
    handler.openURL(url, ui_->window());
    ui_->settle();
    EXPECT_EQ(ui_->alert(), nullptr) << url;
  }
}

// A link any web page can send sets the shared switch only once the user says so.
TEST_F(MainScreenTest, AGroupSettingsLinkChangesTheSwitchOnlyOnceConfirmed) {
  useConfiguration(configurationWith(1));
  showMain();
  const std::string key = "kPLMJSBridgeEnabledForMac";
  PLMAppURLHandler handler(hub_);
  handler.openURL("pellumo:///group-settings?" + key + "=1", ui_->window());
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(ui_->alert()->message(), key + " " + text("PELLUMO_0753") + " 1");
  EXPECT_TRUE(PLMUserDefaults::group()->objectForKey(key).isNull());
  EXPECT_TRUE(ui_->answerAlert(text("ACTION_CANCEL")));
  EXPECT_TRUE(PLMUserDefaults::group()->objectForKey(key).isNull());
  handler.openURL("pellumo:///Group-Settings?" + key + "=1", ui_->window());
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_TRUE(ui_->answerAlert(text("ACTION_OK")));
  EXPECT_EQ(PLMUserDefaults::group()->objectForKey(key), PLMValue("1"));
  // Another first item asks nothing and stores nothing.
  handler.openURL("pellumo:///group-settings?other=2&" + key + "=2", ui_->window());
  ui_->settle();
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_EQ(PLMUserDefaults::group()->objectForKey(key), PLMValue("1"));
}

// "/ui" picks a panel ignoring the letter case of its path and module.
TEST_F(MainScreenTest, UIURLSelectsThePanel) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  PLMAppURLHandler(hub_).openURL("pellumo:///UI?module=LOG", ui_->window());
  ui_->settle();
  EXPECT_EQ(main->strip().selectedIndexPath().row, main->strip().positionOfKind(PLMPanelKind::Log));
  auto shown = main->shownContentController();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->panelKind(), PLMPanelKind::Log);
}

// The strip: default order, a tap on the shown panel, swipes at the ends.
TEST_F(MainScreenTest, PanelStripAndSwipes) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  ui_->advance(0.5);
  auto strip = main->mainView().dataPanelCollectionView();
  auto first = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(strip->cellForItemAtIndexPath({0, 0}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->panelCellTitleLabel()->text(), text("PELLUMO_0025"));
  EXPECT_EQ(first->backgroundType(), 0);
  EXPECT_FALSE(first->isBottomIndicatoreHidden());
  // Again on the shown panel: nothing is swapped, the panel hears it.
  auto shown = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
  ASSERT_TRUE(shown);
  ASSERT_TRUE(ui_->tap(first.get()));
  EXPECT_EQ(main->shownContentController(), shown);
  EXPECT_EQ(shown->currentMenuClicks, 1);
  main->strip().selectPrevious();
  EXPECT_EQ(main->strip().selectedIndexPath().row, 0);
  for (int i = 0; i < 6; i++) main->strip().selectNext();
  ui_->advance(1);
  EXPECT_EQ(main->strip().selectedIndexPath().row, 4);
  EXPECT_EQ(main->childViewControllers().size(), 1u);
  // A stored order moves the log panel to the front.
  hub_->look()->updatePanelOrder(PLMArray{PLMValue(4), PLMValue(3), PLMValue(2), PLMValue(1), PLMValue(0)});
  ui_->advance(1);
  auto front = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(strip->cellForItemAtIndexPath({0, 0}));
  ASSERT_TRUE(front);
  EXPECT_EQ(front->backgroundType(), 9);
  EXPECT_EQ(front->panelCellTitleLabel()->text(), text("PELLUMO_0104"));
}

// The server panel lists the configuration's servers; a tap chooses one through the hub,
// and a changed configuration is listed again.
TEST_F(MainScreenTest, ServerPanelListsAndChoosesServers) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  main->selectServerPanel();
  ui_->advance(0.5);
  auto panel = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
  ASSERT_TRUE(panel);
  EXPECT_EQ(ui_->findText("A"), nullptr) << "the local group starts folded";
  panel->list()->setAllFolded(false);
  ui_->settle();
  ASSERT_TRUE(ui_->tapText("A"));
  EXPECT_EQ(hub_->selections()->selectedTargetForProxy(), "A");
  std::string changed = configurationWith(1);
  changed.replace(changed.find("tag = A"), 7, "tag = Renamed");
  useConfiguration(changed);
  panel->refreshUI();
  ui_->settle();
  EXPECT_NE(ui_->findText("Renamed"), nullptr);
}

// The headings of the server panel's Local servers and of the rewrite panel show how many
// they hold on their title's line, just after it.
TEST_F(MainScreenTest, APanelsHeadingShowsItsCountBesideItsTitle) {
  std::string configuration = configurationWith(1);
  configuration.replace(configuration.find("[filter_local]"), 0,
                        "shadowsocks = 192.0.2.2:8388, method = aes-128-gcm, password = p, tag = B\n");
  configuration.replace(configuration.find("[rewrite_local]\n") + 16, 0, "^https://a\\.test/ url reject\n");
  useConfiguration(configuration);
  auto main = showMain();
  ui_->advance(1);
  struct Case {
    PLMPanelKind panel;
    const char* title;
    const char* count;
  } cases[] = {{PLMPanelKind::Server, "PELLUMO_0572", "2"}, {PLMPanelKind::Rewrite, "PELLUMO_0303", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    main->strip().selectKind(c.panel);
    ui_->settle();
    // The panel's heading of that title (the strip's tile may say the same).
    PLMTableViewHeaderView* header = nullptr;
    std::function<void(PLMUIView&)> find = [&](PLMUIView& view) {
      auto* found = dynamic_cast<PLMTableViewHeaderView*>(&view);
      if (found && found->primaryLabel()->text() == text(c.title)) header = found;
      for (const auto& sub : view.subviews()) find(*sub);
    };
    find(*main->shownContentController()->view());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->countLabel()->text(), c.count);
    EXPECT_EQ(header->descriptionLabel()->text(), "");
    const PLMRect titleFrame = ui_->frameInWindow(header->primaryLabel().get());
    const PLMRect count = ui_->frameInWindow(header->countLabel().get());
    EXPECT_TRUE(ui_->isVisible(header->countLabel().get()));
    EXPECT_GE(count.minX(), titleFrame.maxX());
    EXPECT_GT(count.midY(), titleFrame.minY());
    EXPECT_LT(count.midY(), titleFrame.maxY());
  }
}

// The server panel's tool bar opens its screens from the main screen: the configuration
// editor at its sections, the quick editor of a new server, the server resources, the
// DNS answers and, from the DNS button's menu, the rejected requests.
TEST_F(MainScreenTest, TheServerPanelsToolBarOpensItsScreens) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  main->selectServerPanel();
  ui_->advance(0.5);
  auto panel = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
  ASSERT_TRUE(panel);
  struct Case {
    const char* action;
    std::function<bool(const PLMUIViewControllerPtr&)> opened;
  } cases[] = {
      {"edit",
       [](const PLMUIViewControllerPtr& c) {
         auto editor = std::dynamic_pointer_cast<PLMConfigurationEditViewController>(c);
         return editor && editor->quickJumpEnabled();
       }},
      {"add",
       [](const PLMUIViewControllerPtr& c) {
         return std::dynamic_pointer_cast<PLMServerDetailViewController>(c) != nullptr;
       }},
      {"list",
       [](const PLMUIViewControllerPtr& c) {
         auto list = std::dynamic_pointer_cast<PLMRemoteResourceSelectionViewController>(c);
         return list && list->controllerType() == 0;
       }},
      {"dns",
       [](const PLMUIViewControllerPtr& c) {
         return std::dynamic_pointer_cast<PLMDNSSearchViewController>(c) != nullptr;
       }},
      {"reject",
       [](const PLMUIViewControllerPtr& c) {
         return std::dynamic_pointer_cast<PLMRejectInfoViewController>(c) != nullptr;
       }},
  };
  for (const auto& c : cases) {
    panel->runToolbarAction(c.action);
    ui_->advance(1);
    EXPECT_TRUE(c.opened(main->presentedViewController())) << c.action;
    main->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// At a phone's size the tool bar and circle button float over the server panel's end:
// scrolled to its end, the list's last row stands whole above them.
TEST_F(MainScreenTest, ServerPanelEndScrollsClearOfTheToolBar) {
  std::string servers;
  for (int i = 0; i < 30; i++)
    servers += "shadowsocks = 192.0.2.1:" + std::to_string(8000 + i) + ", method = aes-128-gcm, password = p, tag = S" +
               std::to_string(i) + "\n";
  std::string text = configurationWith(1);
  text.replace(text.find("[server_local]\n"), 15, "[server_local]\n" + servers);
  useConfiguration(text);
  auto main = showMain();
  main->selectServerPanel();
  ui_->advance(0.5);
  auto panel = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
  ASSERT_TRUE(panel);
  panel->list()->setAllFolded(false);
  ui_->settle();
  PLMUITableView& table = panel->list()->tableView();
  const double end = table.contentSize().height - table.bounds().height() + table.contentInset().bottom;
  ASSERT_GT(end, 0) << "the list is longer than the screen";
  ASSERT_TRUE(ui_->scrollTo(&table, {0, end}));
  ui_->advance(0.5);
  // The configuration's last server is the local group's last row.
  PLMUIView* last = ui_->findText("A");
  ASSERT_NE(last, nullptr);
  const PLMRect row = ui_->frameInWindow(last);
  EXPECT_LE(row.maxY(), ui_->frameInWindow(main->mainView().toolBarVisualEffectView().get()).minY());
  EXPECT_LE(row.maxY(), ui_->frameInWindow(main->mainView().circleButton().get()).minY());
}

// The server panel keeps its place across panel switches; the top bar's label brings the
// chosen server into view (its group unfolded first), the tile tapped again the top.
TEST_F(MainScreenTest, TheServerPanelKeepsItsPlaceAndFindsTheChosenServer) {
  std::string servers;
  for (int i = 0; i < 30; i++)
    servers += "shadowsocks = 192.0.2.1:" + std::to_string(8000 + i) + ", method = aes-128-gcm, password = p, tag = S" +
               std::to_string(i) + "\n";
  std::string text = configurationWith(1);
  text.replace(text.find("[server_local]\n"), 15, "[server_local]\n" + servers);
  useConfiguration(text);
  hub_->selections()->selectTargetForProxy("S25");
  auto main = showMain();
  main->selectServerPanel();
  ui_->advance(0.5);
  auto panel = [&] {
    return std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
  };
  ASSERT_TRUE(panel());
  ASSERT_TRUE(panel()->list()->isGroupFolded("local"));
  // The label: the chosen server's group unfolds and its row comes into view.
  // The label shows the engine's state ("Stopped").
  ASSERT_TRUE(ui_->tap(main->mainView().alternateLabelTapGestureRecognizer()->view()));
  ui_->advance(1);
  EXPECT_FALSE(panel()->list()->isGroupFolded("local"));
  PLMUIView* chosen = ui_->findText("S25");
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(ui_->isVisible(chosen));
  PLMUITableView& table = panel()->list()->tableView();
  const double place = table.contentOffset().y;
  EXPECT_GT(place, 0);
  // Another panel and back: the new server panel opens where the last one was.
  main->strip().selectNext();
  ui_->advance(1);
  ASSERT_FALSE(panel());
  main->strip().selectPrevious();
  ui_->advance(1);
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->list()->tableView().contentOffset().y, place);
  // The tile tapped again: the top.
  auto strip = main->mainView().dataPanelCollectionView();
  ASSERT_TRUE(ui_->tap(strip->cellForItemAtIndexPath({0, 0}).get()));
  ui_->advance(1);
  PLMUITableView& again = panel()->list()->tableView();
  EXPECT_EQ(again.contentOffset().y, -again.contentInset().top);
}

// Pulling a panel's list down past its top moves the main screen's top bar with it, as
// the activity panel's does.
TEST_F(MainScreenTest, APanelsPullMovesTheTopBar) {
  useConfiguration(configurationWith(3));
  auto main = showMain();
  main->selectServerPanel();
  ui_->advance(0.5);
  for (const char* name : {"server", "filter", "rewrite"}) {
    SCOPED_TRACE(name);
    auto shown = main->shownContentController();
    ASSERT_TRUE(shown);
    const PLMRect area = ui_->frameInWindow(shown->view().get());
    const PLMPoint from{area.midX(), area.minY() + 120};
    ui_->drag(from, {from.x, from.y + 300}, 10, 0.3, false);
    ui_->settle();
    EXPECT_GT(main->mainView().topBarContainerView()->transform().ty, 0) << "pulled";
    ui_->drag({from.x, from.y + 300}, {from.x, from.y + 300}, 1, 0.05, true);
    ui_->advance(1);
    EXPECT_TRUE(main->mainView().topBarContainerView()->transform().isIdentity()) << "let go";
    main->strip().selectNext();
    ui_->advance(1);
  }
}

// A policy saved in the editor opened from the server panel: the configuration change
// it announces leaves the panel (the editor's presenter) in place, the editor closes and
// the panel below tells the saved line.
TEST_F(MainScreenTest, APolicySavedFromTheServerPanelKeepsThePanelAndTellsTheLine) {
  std::string text = configurationWith(1);
  text.replace(text.find("[policy]\n"), 9, "[policy]\nstatic=Sel, A\n");
  useConfiguration(text);
  auto main = showMain();
  main->selectServerPanel();
  ui_->advance(0.5);
  auto panel = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
  ASSERT_TRUE(panel);
  std::weak_ptr<PLMServerListViewController> list = panel->list();
  panel->list()->menus().editPolicy("Sel");
  ui_->advance(1);
  ASSERT_TRUE(ui_->tapText("DIRECT"));
  ui_->settle();
  auto presented = [&]() -> PLMUIViewController* {
    for (PLMUIViewController* c :
         {static_cast<PLMUIViewController*>(main.get()), static_cast<PLMUIViewController*>(panel->list().get())})
      if (c->presentedViewController()) return c->presentedViewController().get();
    return nullptr;
  };
  auto* editor = dynamic_cast<PLMPolicyAdjustmentViewController*>(presented());
  ASSERT_NE(editor, nullptr);
  editor->doneButtonClicked();
  ui_->advance(2);
  EXPECT_EQ(main->shownContentController(), panel) << "the panel stays";
  EXPECT_FALSE(list.expired());
  auto* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), "static=Sel, A, direct");
  EXPECT_EQ(dynamic_cast<PLMPolicyAdjustmentViewController*>(presented()), nullptr) << "the editor closed";
}

// Strokes on the panel's content: a quick left stroke shows the next panel, a right
// one the previous; a slow one does nothing.
TEST_F(MainScreenTest, SwipesOnTheContentMoveBetweenPanels) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  ui_->advance(0.5);
  PLMRect area = ui_->frameInWindow(main->mainView().dataContentContainerView().get());
  const double y = area.midY();
  ui_->drag({area.maxX() - 40, y}, {area.maxX() - 200, y}, 8, 0.2);
  ui_->advance(1);
  EXPECT_EQ(main->strip().selectedIndexPath().row, 1);
  ui_->drag({area.maxX() - 40, y}, {area.maxX() - 200, y}, 8, 2.0);
  ui_->advance(1);
  EXPECT_EQ(main->strip().selectedIndexPath().row, 1);
  ui_->drag({area.minX() + 40, y}, {area.minX() + 200, y}, 8, 0.2);
  ui_->advance(1);
  EXPECT_EQ(main->strip().selectedIndexPath().row, 0);
}

std::string modeButtonImage(const std::shared_ptr<PLMVisualEffectButton>& button) {
  auto image = button ? button->imageForState(PLMUIControlState::Normal) : nullptr;
  return image ? image->name() : "";
}

// A long press on the circle button opens the menu: the two other modes fly out above
// it, a configuration with nothing to download has no resource-update button; a tap
// inside the sheet keeps it, one outside closes it and every view goes.
TEST_F(MainScreenTest, CircleButtonLongPressMenuByOutboundMode) {
  struct Case {
    uint64_t mode;
    const char *top, *middle;
  };
  useConfiguration(configurationWith(1));
  for (Case c :
       {Case{0, "traffic-mode-proxy", "traffic-mode-filter"}, Case{1, "traffic-mode-direct", "traffic-mode-filter"},
        Case{2, "traffic-mode-proxy", "traffic-mode-direct"}}) {
    SCOPED_TRACE(c.mode);
    storeOutboundMode(c.mode);
    auto main = showMain();
    ui_->advance(0.5);
    ASSERT_TRUE(ui_->longPress(main->mainView().circleButton().get()));
    ui_->advance(1);
    const auto& m = sheetOf(*main);
    const auto& b = buttonsOf(*main);
    ASSERT_TRUE(m.dimBackgroundView);
    EXPECT_EQ(modeButtonImage(b.topButton), c.top);
    EXPECT_EQ(modeButtonImage(b.middleButton), c.middle);
    EXPECT_FALSE(b.resourceUpdateButton);
    EXPECT_TRUE(b.topContainer->transform().isIdentity());
    EXPECT_LT(ui_->frameInWindow(b.topContainer.get()).midY(), ui_->frameInWindow(b.middleContainer.get()).midY());
    // Opening again while open changes nothing.
    auto sheet = m.settingSwitchPanel;
    main->circleMenu().open();
    EXPECT_EQ(sheetOf(*main).settingSwitchPanel, sheet);
    // Inside the sheet, away from its buttons: still open.
    PLMRect blur = ui_->frameInWindow(m.blurView.get());
    ASSERT_TRUE(ui_->tapAt({blur.minX() + 8, blur.minY() + 40}));
    ui_->advance(1);
    ASSERT_TRUE(sheetOf(*main).dimBackgroundView);
    ASSERT_TRUE(ui_->tapAt({20, blur.maxY() + 60}));
    ui_->advance(1);
    EXPECT_FALSE(sheetOf(*main).dimBackgroundView);
    EXPECT_FALSE(buttonsOf(*main).topButton);
    EXPECT_FALSE(sheetOf(*main).blurView);
    EXPECT_EQ(main->mainView().circleButton()->superview()->subviews().size(), 1u);
    EXPECT_TRUE(main->mainView().circleButton()->isUserInteractionEnabled());
  }
}

// Something to download gives the resource-update button; a mode button stores the mode,
// closes the menu and shows its banner, which a later long press dismisses before the
// menu opens.
TEST_F(MainScreenTest, MenuModeButtonsSwitchesAndResourceUpdate) {
  useConfiguration(configurationWith(1, "resource_parser_url = https://example.com/parser.js\n"));
  storeOutboundMode(2);
  auto main = showMain();
  ui_->advance(0.5);
  main->circleMenu().open();
  ui_->advance(1);
  ASSERT_TRUE(buttonsOf(*main).resourceUpdateButton);
  EXPECT_TRUE(buttonsOf(*main).resourceUpdateContainer->transform().isIdentity());

  // Rewrite's quick switch flips the hub's state and its caption.
  const bool rewrite = hub_->switches()->rewriteEnabled();
  ASSERT_TRUE(ui_->tap(quickSwitch(*main, PLMQuickSwitches::Kind::Rewrite).get()));
  ui_->advance(1);
  EXPECT_EQ(hub_->switches()->rewriteEnabled(), !rewrite);
  EXPECT_NE(quickSwitchLabel(*main, PLMQuickSwitches::Kind::Rewrite)
                ->attributedText()
                ->string()
                .find(text(!rewrite ? "PELLUMO_0569" : "PELLUMO_0570")),
            std::string::npos);

  // The top button offers proxy; the mode's notification closes the menu, the banner stays.
  ASSERT_TRUE(ui_->tap(buttonsOf(*main).topButton.get()));
  ASSERT_TRUE(until([&] { return !sheetOf(*main).settingSwitchPanel; }));
  ui_->advance(1);
  EXPECT_FALSE(sheetOf(*main).dimBackgroundView);
  EXPECT_EQ(PLMConfigurationManager::sharedManager().outboundMode(), 1u);
  ASSERT_TRUE(main->circleMenu().banner().alert());
  EXPECT_EQ(main->circleMenu().banner().alert()->alertTitle(), text("PELLUMO_0307"));
  // The banner hangs in a window of its own, so a long press still reaches the circle
  // button: the banner goes early, with its window, and the menu opens.
  ASSERT_TRUE(main->circleMenu().banner().window());
  EXPECT_NE(main->circleMenu().banner().alert()->view()->window(), main->view()->window());
  ASSERT_TRUE(ui_->longPress(main->mainView().circleButton().get()));
  ui_->advance(1);
  EXPECT_FALSE(main->circleMenu().banner().alert());
  EXPECT_FALSE(main->circleMenu().banner().window());
  EXPECT_TRUE(sheetOf(*main).dimBackgroundView);

  // The resource update closes the menu.
  ASSERT_TRUE(ui_->tap(buttonsOf(*main).resourceUpdateButton.get()));
  ui_->advance(1);
  EXPECT_FALSE(sheetOf(*main).dimBackgroundView);
}

// A mode button stores its mode; the hub's notification of the change closes the menu,
// whose buttons and description show the old mode, and the circle button shows the new
// one. The next menu offers the two others and names the new mode.
TEST_F(MainScreenTest, AModeButtonStoresItsModeAndTheMenuCloses) {
  struct Case {
    uint64_t from;
    bool top;
    uint64_t to;
    const char *image, *name, *nextTop, *nextMiddle;
  };
  useConfiguration(configurationWith(1));
  for (Case c :
       {Case{2, true, 1, "traffic-mode-proxy", "PELLUMO_0307", "traffic-mode-direct", "traffic-mode-filter"},
        Case{0, false, 2, "traffic-mode-filter", "PELLUMO_0308", "traffic-mode-proxy", "traffic-mode-direct"},
        Case{1, true, 0, "traffic-mode-direct", "PELLUMO_0306", "traffic-mode-proxy", "traffic-mode-filter"}}) {
    SCOPED_TRACE(c.from);
    storeOutboundMode(c.from);
    auto main = showMain();
    ui_->advance(0.5);
    ASSERT_TRUE(ui_->longPress(main->mainView().circleButton().get()));
    ui_->advance(1);
    ASSERT_TRUE(sheetOf(*main).dimBackgroundView);
    auto circle = main->mainView().circleButton();
    ASSERT_TRUE(ui_->tap((c.top ? buttonsOf(*main).topButton : buttonsOf(*main).middleButton).get()));
    // The sheet goes at once when the notification arrives, the rest after its animation.
    ASSERT_TRUE(until([&] { return !sheetOf(*main).settingSwitchPanel; }));
    ui_->advance(1);
    EXPECT_FALSE(sheetOf(*main).dimBackgroundView);
    EXPECT_TRUE(circle->isUserInteractionEnabled());
    EXPECT_EQ(PLMConfigurationManager::sharedManager().outboundMode(), c.to);
    EXPECT_EQ(modeButtonImage(circle), c.image);
    EXPECT_FALSE(buttonsOf(*main).topButton);
    EXPECT_EQ(circle->superview()->subviews().size(), 1u);
    ASSERT_TRUE(main->circleMenu().banner().alert());
    EXPECT_EQ(main->circleMenu().banner().alert()->alertTitle(), text(c.name));

    ASSERT_TRUE(ui_->longPress(main->mainView().circleButton().get()));
    ui_->advance(1);
    EXPECT_FALSE(main->circleMenu().banner().alert());
    ASSERT_TRUE(sheetOf(*main).dimBackgroundView);
    EXPECT_EQ(modeButtonImage(buttonsOf(*main).topButton), c.nextTop);
    EXPECT_EQ(modeButtonImage(buttonsOf(*main).middleButton), c.nextMiddle);
    EXPECT_NE(sheetOf(*main).descriptionLabel->attributedText()->string().find(text(c.name)), std::string::npos);
    main->circleButtonClicked();
    ui_->advance(1);
    EXPECT_FALSE(sheetOf(*main).dimBackgroundView);
  }
}

// The description button's ripple fires one burst of sparkles over the sheet; each
// burst stops throwing after a second and leaves the window after three.
TEST_F(MainScreenTest, FireworksPlayOnceAndLeave) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  ui_->advance(0.5);
  main->circleMenu().open();
  ui_->advance(1);
  auto count = [&] {
    size_t n = 0;
    for (const auto& v : ui_->window().subviews()) n += dynamic_cast<PLMAnimationViewFireworks*>(v.get()) != nullptr;
    return n;
  };
  ASSERT_TRUE(ui_->tap(sheetOf(*main).blurViewDescriptionButton.get()));
  ui_->advance(0.5);
  PLMRect sheet = ui_->frameInWindow(sheetOf(*main).settingSwitchPanel.get());
  auto second = std::make_shared<PLMAnimationViewFireworks>(PLMPoint{10, 10}, *sheetOf(*main).settingSwitchPanel);
  bool done = false;
  second->animateOnceWithCompletionHandler([&](bool finished) { done = finished; });
  std::weak_ptr<PLMAnimationViewFireworks> weakSecond = second;
  second.reset();
  EXPECT_EQ(count(), 2u);
  PLMAnimationViewFireworks* first = nullptr;
  for (const auto& v : ui_->window().subviews())
    if (!first) first = dynamic_cast<PLMAnimationViewFireworks*>(v.get());
  ASSERT_TRUE(first);
  ASSERT_NE(first, weakSecond.lock().get());
  EXPECT_EQ(first->frame(), sheet);
  EXPECT_EQ(first->mortor()->emitterPosition(), (PLMPoint{sheet.width() / 2, sheet.height()}));
  EXPECT_FALSE(first->isUserInteractionEnabled());
  ui_->advance(0.6);
  // Past its first second the first throws no more; the second still does.
  EXPECT_EQ(first->mortor()->birthRate(), 0);
  ASSERT_FALSE(weakSecond.expired());
  EXPECT_EQ(weakSecond.lock()->mortor()->birthRate(), 1);
  ui_->advance(2.0);
  EXPECT_EQ(count(), 1u);
  EXPECT_FALSE(done);
  ui_->advance(0.5);
  EXPECT_EQ(count(), 0u);
  EXPECT_TRUE(done);
  EXPECT_TRUE(weakSecond.expired());
}

// "Continue" records the welcome as passed and shows the main screen.
TEST_F(MainScreenTest, WelcomeLeadsToTheMainScreen) {
  useConfiguration(configurationWith(1));
  EXPECT_TRUE(PLMSplashViewController::shouldShowWelcome());
  ui_->setRoot(std::make_shared<PLMSplashViewController>(hub_));
  for (const char* title : {"All New Design", "Policy Route", "Traffic Usage"})
    EXPECT_NE(ui_->findText(title), nullptr);
  ASSERT_TRUE(ui_->tapText("Continue"));
  ui_->advance(0.5);
  EXPECT_TRUE(std::dynamic_pointer_cast<PLMMainViewController>(ui_->window().rootViewController()));
  EXPECT_FALSE(PLMSplashViewController::shouldShowWelcome());
  EXPECT_FALSE(PLMUserDefaults::group()->boolForKey(kPLMFirstLaunchDark));
}

// The start logo glows in the colours of the icon the desktop shows; two icons have a
// second glow behind it.
TEST_F(MainScreenTest, TheStartLogoShowsTheGlowOfTheChosenIcon) {
  ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (home_->path() + "/xdg-data").c_str());
  useConfiguration(configurationWith(1));
  struct Case {
    std::optional<std::string> icon;
    const char* glow;
    const char* behind;  // "" for none
  } cases[] = {
      {std::nullopt, "launch-image-glow", ""},
      {"AppIcon-1", "launch-image-glow-alt1", ""},
      {"AppIcon-7", "launch-image-glow-alt7", "launch-image-glow-background"},
      {"AppIcon-8", "launch-image-glow-alt8", "launch-image-glow-background"},
      {"AppIcon-9", "launch-image-glow-alt9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon.value_or("primary"));
    ASSERT_TRUE(hub_->appIcon()->setAlternateIconName(c.icon));
    auto main = std::make_shared<PLMMainViewController>(hub_, true);
    ui_->setRoot(main);
    auto glow = main->mainView().logoImageView();
    auto behind = main->mainView().logoBackgroundImageView();
    ASSERT_TRUE(glow && behind);
    ASSERT_TRUE(glow->image());
    EXPECT_EQ(glow->image()->name(), c.glow);
    EXPECT_EQ(behind->image() ? behind->image()->name() : "", c.behind);
    EXPECT_EQ(behind->alpha(), 0);
  }
  // A name the desktop entry holds but no icon of ours answers the primary glow.
  EXPECT_EQ(PLMLaunchLogoView::glowImageName(std::string("AppIcon-10")), "launch-image-glow");
  EXPECT_FALSE(PLMLaunchLogoView::glowBackgroundImageName(std::string("AppIcon-10")));
}

TEST(MainScreenRotationTest, SpeedBands) {
  struct Case {
    uint64_t speed;
    double duration;
  };
  for (const Case& c : {Case{0, static_cast<float>(4.8)},
                        {102400, static_cast<float>(4.8)},
                        {102401, 3.0},
                        {1048575, 3.0},
                        {1048576, 2.5},
                        {5242876, 2.0},
                        {10485751, 1.5},
                        {31457251, 1.0}})
    EXPECT_EQ(PLMCircleRotation::durationForSpeed(c.speed), c.duration) << c.speed;
  // Speeding up is at once; slowing down takes one band per tick.
  const double slowest = static_cast<float>(4.8);
  std::vector<double> steps;
  for (double d = 1.0; d != slowest;) steps.push_back(d = PLMCircleRotation::nextDuration(d, slowest));
  EXPECT_EQ(steps, (std::vector<double>{1.5, 2.0, 2.5, 3.0, slowest}));
  EXPECT_EQ(PLMCircleRotation::nextDuration(slowest, 1.0), 1.0);
}

// The screen the main screen opened last, through the application's table: its class and
// the destination's arguments ("PLMRemoteResourceSelectionViewController resources 1 row 2").
std::string openedScreen(const PLMMainViewController& main) {
  const auto& made = PLMScreenTable::application().lastMade();
  const auto& shown = main.presentedViewController();
  if (!made || !shown) return "";
  std::string to = PLMDestinationName(*made);
  if (const auto* r = std::get_if<PLMTo::RemoteResources>(&*made))
    to = "resources " + std::to_string(int(r->kind)) + " row " + std::to_string(r->targetRow);
  if (const auto* r = std::get_if<PLMTo::RewriteBrowser>(&*made))
    to += " row " + std::to_string(r->targetRow.value_or(-1));
  if (const auto* t = std::get_if<PLMTo::TaskList>(&*made)) to += " row " + std::to_string(t->targetRow);
  if (const auto* b = std::get_if<PLMTo::BackendList>(&*made)) to += " row " + std::to_string(b->targetRow);
  return shown->className() + " " + to;
}

size_t messagesOfType(int64_t type) {
  size_t n = 0;
  for (const auto& m : TestEngineFiles::messages()) n += m["type"].integerValue() == type;
  return n;
}

// The analyzer warning: "keep" leaves the analyzer on; the turn-off stores level 0,
// tells the engine (message 12) and hides the button.
TEST_F(MainScreenTest, AnalyzerWarningTurnsTheAnalyzerOff) {
  useConfiguration(configurationWith(1));
  PLMUserDefaults::group()->setInteger(kPLMSettingsHTTPAnalyzerLevel, 1);
  makeHub();
  auto main = showMain();
  auto button = main->mainView().HTTPAnalyzerButton();
  ASSERT_FALSE(button->isHidden());
  ASSERT_TRUE(ui_->toggle(main->mainView().vpnSwitch().get()));
  ASSERT_TRUE(until([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  if (shownAlert()) ASSERT_TRUE(ui_->answerAlert(text("ACTION_OK")));  // the start's own warning
  ui_->settle();
  for (const auto& [answer, off] : {std::pair{"PELLUMO_0431", false}, {"PELLUMO_0430", true}}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(ui_->tap(button.get()));
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(ui_->alert()->title(), text("TITLE_WARNING"));
    EXPECT_EQ(ui_->alert()->message(), text("PELLUMO_0429"));
    ASSERT_TRUE(ui_->answerAlert(text(answer)));
    ui_->settle();
    EXPECT_EQ(PLMUserDefaults::group()->integerForKey(kPLMSettingsHTTPAnalyzerLevel), off ? 0 : 1);
    EXPECT_EQ(button->isHidden(), off);
    if (off)
      EXPECT_TRUE(eventually([] { return messagesOfType(12) == 1; }));
    else
      EXPECT_EQ(messagesOfType(12), 0u);
  }
}

// The analyzer's mark beats a few times when the analyzer comes on, then holds still:
// nothing on the main screen animates for as long as the analyzer stays on.
TEST_F(MainScreenTest, TheAnalyzerMarkBeatsThenHoldsStill) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  ui_->settle();
  auto button = main->mainView().HTTPAnalyzerButton();
  ASSERT_TRUE(button->isHidden());
  const auto animated = [&] {
    std::vector<std::string> keys;
    std::function<void(PLMUIView&)> walk = [&](PLMUIView& v) {
      for (const auto& key : v.layer().animationKeys()) keys.push_back(v.className() + " " + key);
      for (const auto& sub : v.subviews()) walk(*sub);
    };
    walk(*main->view());
    return keys;
  };
  hub_->switches()->updateHTTPAnalyzerLevel(1);
  ui_->settle();
  EXPECT_FALSE(button->isHidden());
  EXPECT_FALSE(button->imageView()->layer().animationKeys().empty()) << "no beat when it came on";
  ui_->advance(4);
  ui_->settle();
  EXPECT_EQ(animated(), std::vector<std::string>{});
  EXPECT_FALSE(button->isHidden()) << "the mark stays while the analyzer is on";
}

// The running engines are listed oldest first with their age; the stop asks the engine
// to end each of them (message 26) behind the loading indicator.
TEST_F(MainScreenTest, RunningEnginesAreListedOldestFirstAndStopped) {
  struct Engine {
    const char* identifier;
    int64_t created;
    const char* path;
  };
  // 10:00:00, 10:00:05 and 09:59:00 UTC of one day.
  const std::vector<Engine> engines{
      {"a", 1700042400, "/s/a.js"}, {"b", 1700042405, "/s/b.js"}, {"c", 1700042340, "/s/c.js"}};
  PLMArray infos;
  PLMTunnelStatistics::EngineRows rows;
  for (const auto& e : engines) {
    auto info = std::make_shared<PLMJSEngineInfo>();
    info->engineIdentifier = e.identifier;
    info->createdTimestamp = e.created;
    info->engineSourcePath = e.path;
    infos.emplace_back(std::shared_ptr<const PLMJSEngineInfo>(info));
    rows.push_back(info);
  }
  const std::string message = PLMStatusButtons::activeEnginesMessage(rows, 1700042410);
  const auto at = [&](const char* path) { return message.find(path); };
  EXPECT_LT(at("/s/c.js"), at("/s/a.js"));
  EXPECT_LT(at("/s/a.js"), at("/s/b.js"));
  EXPECT_NE(message.find("(70s) /s/c.js\n"), std::string::npos) << message;
  EXPECT_NE(message.find("(5s) /s/b.js\n"), std::string::npos) << message;

  useConfiguration(configurationWith(1));
  auto main = showMain();
  PLMDictionary statistics{{kPLMGroupSuiteMessageKeyActiveJSEngineInfo, PLMValue(infos)}};
  TestEngineFiles::setBehaviour(
      {{"replies", PLMDictionary{{"4", PLMFoundation::archivedDataWithRootObject(PLMValue(
                                           std::make_shared<PLMGroupSuiteMessage>(5, std::move(statistics))))}}}});
  ASSERT_TRUE(ui_->toggle(main->mainView().vpnSwitch().get()));
  ASSERT_TRUE(until([&] {
    ui_->advance(1);
    return hub_->statistics()->activeEngineInfos().size() == 3;
  }));
  ASSERT_TRUE(ui_->tap(main->mainView().activeEngineCountButton().get()));
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), text("PELLUMO_0849"));
  EXPECT_LT(ui_->alert()->message().find("/s/c.js"), ui_->alert()->message().find("/s/b.js"));
  const uint64_t shown = PLMLoadingIndicatorView::shownCount();
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_STOP")));
  EXPECT_TRUE(until([] { return messagesOfType(26) == 3; }));
  EXPECT_EQ(PLMLoadingIndicatorView::shownCount(), shown + 1);
}

// The failed-updates button opens the list of the first failure that a configured entry
// still names, kind by kind; a failure nobody names goes, and the scripts of the resource
// parser and the location checker are offered again.
TEST_F(MainScreenTest, FailedUpdatesOpenTheirListAtTheRow) {
  const std::string lists =
      "[server_remote]\nhttps://s.test/0, tag=S0\nhttps://s.test/1, tag=S1\n"
      "[filter_remote]\nhttps://f.test/0, tag=F0\nhttps://f.test/1, tag=F1\nhttps://f.test/2, tag=F2\n"
      "[rewrite_remote]\nhttps://r.test/0, tag=R0\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> servers, filters, rewrites, scripts;
    std::string opened;       // empty: nothing opens
    bool serversKept = true;  // the server failures are still kept afterwards
  };
  const std::vector<Case> cases{
      {"a filter list at row 2",
       {},
       {{"https://f.test/2", "timed out"}},
       {},
       {},
       "PLMRemoteResourceSelectionViewController resources 1 row 2"},
      {"servers come before filters",
       {{"https://s.test/1", "x"}},
       {{"https://f.test/0", "x"}},
       {},
       {},
       "PLMRemoteResourceSelectionViewController resources 0 row 1"},
      {"a rewrite list",
       {},
       {},
       {{"https://r.test/0", "x"}},
       {},
       "PLMRemoteResourceSelectionViewController resources 2 row 0"},
      {"a server list no longer configured", {{"https://gone.test/", "x"}}, {}, {}, {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = configurationWith(1);
    text.replace(text.find("[server_remote]\n[filter_remote]\n[rewrite_remote]\n"),
                 std::string("[server_remote]\n[filter_remote]\n[rewrite_remote]\n").size(), lists);
    useConfiguration(text);
    auto main = showMain();
    PLMScreenTable::application().forgetMade();
    auto& resources = hub_->resources();
    resources.serverResourceErrorMutableDictionary() = c.servers;
    resources.filterResourceErrorMutableDictionary() = c.filters;
    resources.rewriteResourceErrorMutableDictionary() = c.rewrites;
    resources.setUpdatingCount(0);
    ui_->advance(1);
    auto button = main->mainView().updatingCountButton();
    EXPECT_EQ(button->alpha(), 1);
    // The failures' mark is an icon of the page's set, beside their count.
    ASSERT_TRUE(button->currentImage());
    EXPECT_EQ(button->currentImage()->kind(), PLMUIImage::Kind::Symbol);
    const std::string title = button->currentTitle();
    EXPECT_EQ(title, std::to_string(c.servers.size() + c.filters.size() + c.rewrites.size()));
    // The pill holds its mark and its count whole; the title lines start after it.
    main->mainView().layoutIfNeeded();
    EXPECT_GE(button->bounds().width(), button->intrinsicContentSize().width - 0.5);
    auto state = main->mainView().connectionStateLabel();
    EXPECT_GE(state->convertRectToView(state->bounds(), button->superview()).origin.x, button->frame().maxX());
    ASSERT_TRUE(ui_->tap(button.get()));
    ui_->advance(1);
    EXPECT_EQ(openedScreen(*main), c.opened);
    EXPECT_EQ(main->presentedViewController() != nullptr, !c.opened.empty());
    EXPECT_EQ(!resources.serverResourceErrorMutableDictionary().empty(), c.serversKept && !c.servers.empty());
    if (!c.serversKept) {
      EXPECT_EQ(button->alpha(), 0);
      EXPECT_EQ(button->currentTitle(), title) << "a button fading out keeps what it said";
    }
    if (main->presentedViewController()) main->dismissViewControllerAnimated(false);
    resources.serverResourceErrorMutableDictionary().clear();
    resources.filterResourceErrorMutableDictionary().clear();
    resources.rewriteResourceErrorMutableDictionary().clear();
  }
}

// A failed script of the resource parser, which has no list, gives the alert whose
// retry downloads it again.
TEST_F(MainScreenTest, AFailedParserScriptOffersItsRetry) {
  useConfiguration(configurationWith(1, "resource_parser_url = http://127.0.0.1:9/parser.js\n"));
  auto main = showMain();
  auto& resources = hub_->resources();
  resources.scriptResourceErrorMutableDictionary() = {{"http://127.0.0.1:9/parser.js", "refused"}};
  resources.setUpdatingCount(0);
  ui_->advance(1);
  ASSERT_TRUE(ui_->tap(main->mainView().updatingCountButton().get()));
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), text("TITLE_FAIL"));
  EXPECT_EQ(ui_->alert()->message(), "resource_parser_url\nhttp://127.0.0.1:9/parser.js, refused\n");
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_RETRY")));
  ui_->settle();
  EXPECT_EQ(resources.updatingScriptResourceURLMutableSet().count("http://127.0.0.1:9/parser.js") +
                resources.scriptResourceErrorMutableDictionary().count("http://127.0.0.1:9/parser.js"),
            1u);
}

// The exit location under the switch, as the hub announces it.
TEST_F(MainScreenTest, ExitLocationFillsTheRegionAndISPLabels) {
  struct Case {
    const char* name;
    std::optional<std::string> front, back, country, district;
    std::string region, isp;
    bool star;
    bool stateShown;
  };
  const std::vector<Case> cases{
      {"same addresses", "198.51.100.7", "198.51.100.7", "Wonderland", "Transit", "Wonderland", "Transit", false,
       false},
      {"traffic leaves elsewhere", "192.0.2.9", "198.51.100.7", "Wonderland", "Transit", "Wonderland", "★ Transit",
       true, false},
      {"no district", "192.0.2.9", "198.51.100.7", "Wonderland", std::nullopt, "Wonderland", "", false, false},
      {"only the entry address", "192.0.2.9", std::nullopt, "Wonderland", "Transit",
       PLMMMDB::sharedDB().countryNameFromIPString(std::string("192.0.2.9")).value_or(""), "", false, false},
      {"no address at all", std::nullopt, std::nullopt, "Wonderland", "Transit", "", "", false, true},
  };
  useConfiguration(configurationWith(1));
  auto main = showMain();
  auto& v = main->mainView();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto location = std::make_shared<PLMServerLocation>(std::string("A"));
    location->frontEndIP = c.front;
    location->backendEndIP = c.back;
    location->country = c.country;
    location->district = c.district;
    hub_->exitLocations().setServerLocation(location);
    ui_->settle();
    EXPECT_EQ(v.regionLabel()->text(), c.region);
    EXPECT_EQ(v.ispLabel()->text(), c.isp);
    EXPECT_EQ(v.ispLabel()->attributedText().has_value(), c.star);
    EXPECT_EQ(v.connectionStateLabel()->isHidden(), !c.stateShown);
  }
  // A lookup without result empties the labels and shows the connection state again.
  hub_->exitLocations().clearServerLocation();
  ui_->settle();
  EXPECT_EQ(v.regionLabel()->text(), "");
  EXPECT_FALSE(v.connectionStateLabel()->isHidden());
}

// A panel's long press opens the screen of its kind wherever the panel stands; with no
// screen behind it, a firework shows the press was taken.
TEST_F(MainScreenTest, APanelsLongPressOpensItsScreen) {
  useConfiguration(configurationWith(1));
  hub_->look()->updatePanelOrder(PLMArray{PLMValue(4), PLMValue(3), PLMValue(2), PLMValue(1), PLMValue(0)});
  auto main = showMain();
  ui_->advance(0.5);
  auto strip = main->mainView().dataPanelCollectionView();
  const std::vector<std::string> expected{"PLMLogSelectionViewController log files",
                                          "PLMAnalyzerSettingViewController HTTP analyzer",
                                          "PLMRemoteResourceSelectionViewController resources 2 row 0",
                                          "PLMRemoteResourceSelectionViewController resources 1 row 0",
                                          "PLMRemoteResourceSelectionViewController resources 0 row 0"};
  for (int64_t item = 0; item < 5; item++) {
    // The strip is wider than a phone: its last panels are scrolled to.
    strip->setContentOffset({item < 3 ? 0.0 : 200.0, 0});
    ui_->settle();
    auto cell = strip->cellForItemAtIndexPath({0, item});
    ASSERT_TRUE(cell) << item;
    ASSERT_TRUE(ui_->longPress(cell.get())) << item;
    ui_->advance(1);
    EXPECT_EQ(openedScreen(*main), expected[size_t(item)]);
    ASSERT_TRUE(main->presentedViewController());
    main->dismissViewControllerAnimated(false);
    ui_->settle();
  }
  // A table with nothing at the panel's destination: the press still shows it was taken.
  PLMScreenTable::application().clear();
  strip->setContentOffset({0, 0});
  ui_->settle();
  auto cell = strip->cellForItemAtIndexPath({0, 0});
  ASSERT_TRUE(ui_->longPress(cell.get()));
  ui_->advance(0.2);
  bool firework = false;
  for (const auto& v : ui_->window().subviews())
    firework |= dynamic_cast<PLMAnimationViewFireworks*>(v.get()) != nullptr;
  EXPECT_TRUE(firework);
  EXPECT_FALSE(main->presentedViewController());
}

// A page of another width builds the screens again: a sheet open over the old root goes
// with it, and a big screen takes the full strip.
TEST_F(MainScreenTest, AWidthChangeTakesTheOpenSheetAndSetsTheStrip) {
  useConfiguration(configurationWith(1));
  hub_->look()->updateInterfaceSize(PLMInterfaceSize::SingleLine);
  auto main = showMain();
  main->presentViewController(std::make_shared<PLMUIViewController>(), false);
  ui_->settle();
  ASSERT_TRUE(main->presentedViewController());
  auto sheet = main->presentedViewController();
  auto next = std::make_shared<PLMMainViewController>(hub_);
  ui_->window().setRootViewController(next);
  ui_->settle();
  EXPECT_FALSE(main->presentedViewController());
  EXPECT_FALSE(sheet->view()->window());
  PLMUIApplication::shared().setIdiom(PLMUIUserInterfaceIdiom::Pad);
  PLMUIApplication::shared().setScreenSize({1280, 800});
  ui_->advance(1);
  EXPECT_EQ(hub_->look()->currentInterfaceSize(), PLMInterfaceSize::Full);
}

// What the window shows, view by view: each visible view's kind and place, and its text.
std::vector<std::string> shownLayout(PLMUIHeadless& ui) {
  std::vector<std::string> shown;
  for (PLMUIView* v : ui.findAll([](PLMUIView&) { return true; })) {
    const PLMRect f = ui.frameInWindow(v);
    std::string line = v->className() + " " + std::to_string(std::lround(f.minX())) + "," +
                       std::to_string(std::lround(f.minY())) + " " + std::to_string(std::lround(f.width())) + "x" +
                       std::to_string(std::lround(f.height()));
    if (auto* label = dynamic_cast<PLMUILabel*>(v)) line += " " + label->text();
    shown.push_back(line);
  }
  return shown;
}

// A page resized across the idiom's width, as the page tells it and as the application
// builds its root again: at each width the rebuilt main screen shows what one built
// there shows (its server panel and the engine's state with it), the wide one over the
// whole page. The screens it replaced are gone.
TEST_F(MainScreenTest, AWidthSwitchShowsTheScreenAsABuildAtThatWidthDoes) {
  useConfiguration(configurationWith(1));
  pageShows(390, 844);
  auto main = showMain();
  ui_->advance(2);
  std::weak_ptr<PLMMainViewController> built = main;
  main.reset();
  const IdiomRebuilds rebuilds = rebuildMainOnIdiomChange();

  pageShows(1280, 800);
  auto* wide = dynamic_cast<PLMMainViewController*>(ui_->window().rootViewController().get());
  ASSERT_TRUE(wide);
  EXPECT_TRUE(built.expired()) << "the screen built at the phone's width is kept";
  EXPECT_EQ(wide->view()->frame(), (PLMRect{0, 0, 1280, 800}));
  const PLMRect strip = ui_->frameInWindow(wide->mainView().dataPanelCollectionView().get());
  EXPECT_GT(strip.width(), 390) << "the panel strip keeps the phone's width";
  EXPECT_LE(strip.maxX(), 1280);
  const auto atPad = shownLayout(*ui_);
  auto builtWide = std::make_shared<PLMMainViewController>(hub_, false);
  ui_->setRoot(builtWide);
  ui_->advance(2);
  EXPECT_EQ(shownLayout(*ui_), atPad);

  std::weak_ptr<PLMMainViewController> replaced = builtWide;
  builtWide.reset();
  pageShows(390, 844);
  EXPECT_TRUE(replaced.expired());
  const auto backAtPhone = shownLayout(*ui_);
  ui_->setRoot(std::make_shared<PLMMainViewController>(hub_, false));
  ui_->advance(2);
  EXPECT_EQ(shownLayout(*ui_), backAtPhone);
}

// An alert open as the page crosses the idiom's width comes back over the rebuilt main
// screen as it stood, its typed text too, whether it stood over the main screen or over
// a sheet (which goes with the old screens); its action still runs, with that text.
TEST_F(MainScreenTest, AnAlertOpenAcrossAWidthSwitchComesBackAsItStood) {
  useConfiguration(configurationWith(1));
  pageShows(390, 844);
  const IdiomRebuilds rebuilds = rebuildMainOnIdiomChange();
  struct Case {
    const char* name;
    bool overASheet;
    std::pair<int, int> from, to;
  };
  const Case cases[] = {{"over the main screen, to a desktop", false, {390, 844}, {1280, 800}},
                        {"over a sheet, to a phone", true, {1280, 800}, {390, 844}},
                        {"over a sheet, to a desktop", true, {390, 844}, {1280, 800}},
                        {"over the main screen, to a phone", false, {1280, 800}, {390, 844}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pageShows(c.from.first, c.from.second);
    ui_->setRoot(std::make_shared<PLMMainViewController>(hub_, false));
    ui_->advance(2);
    PLMUIViewController* under = ui_->window().rootViewController().get();
    if (c.overASheet) {
      under->presentViewController(std::make_shared<PLMUIViewController>(), false);
      ui_->settle();
      under = under->presentedViewController().get();
    }
    std::vector<std::string> answered;
    PLMAlert{.title = PLMText::verbatim("Port"),
             .message = PLMText::verbatim("Which port?"),
             .fields = {{.verbatim = true}},
             .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel},
                         {"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                          [&answered](const PLMAlert::Handler::Texts& texts) { answered = texts; }}}}
        .present(*under);
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    ASSERT_TRUE(ui_->type(ui_->alert()->textFields().front().get(), "8388"));
    const PLMUIViewController* before = ui_->window().rootViewController().get();

    pageShows(c.to.first, c.to.second);
    const auto& root = ui_->window().rootViewController();
    ASSERT_NE(root.get(), before) << "the screens were not built again";
    auto* alert = ui_->alert();
    ASSERT_NE(alert, nullptr) << "the alert went with the old screens";
    EXPECT_EQ(root->presentedViewController().get(), alert);
    EXPECT_TRUE(ui_->isVisible(alert->view().get()));
    EXPECT_EQ(alert->title(), "Port");
    EXPECT_EQ(alert->message(), "Which port?");
    ASSERT_EQ(alert->textFields().size(), 1u);
    EXPECT_EQ(alert->textFields().front()->text(), "8388");
    ASSERT_TRUE(ui_->answerAlert(PLMText("ACTION_OK").resolved()));
    ui_->advance(1);
    EXPECT_EQ(answered, std::vector<std::string>{"8388"});
    EXPECT_EQ(ui_->alert(), nullptr);
  }
}

// A change of speed band continues the turn from the angle shown, whichever band comes.
TEST_F(MainScreenTest, TheRotationIsContinuousAcrossBandChanges) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  main->engineSwitch().presentStatus(PLMEngineStatus::Connected, false);
  ASSERT_TRUE(main->rotation().isRotating());
  // Faster at once, then slower one band per tick.
  for (uint64_t speed : {40000000ull, 1ull, 1ull, 2000000ull}) {
    SCOPED_TRACE(speed);
    ui_->advance(0.37);
    auto info = std::make_shared<PLMTrafficInfo>();
    info->downloadSpeed = speed;
    hub_->statistics()->setTrafficInfoArray(
        PLMTunnelStatistics::TrafficRows{std::shared_ptr<const PLMTrafficInfo>(info)});
    const double before = main->rotation().angle();
    const double duration = main->rotation().duration();
    main->statisticsTimer().handleAnswer(PLMUIClock::shared().now());
    ASSERT_NE(main->rotation().duration(), duration);
    const double after = main->rotation().angle();
    const double apart = std::fabs(std::remainder(after - before, 2 * M_PI));
    EXPECT_LT(apart * 180 / M_PI, 1.0) << before << " " << after;
  }
  // Nothing flows: the turn slows to its resting band, one band per answer, and keeps
  // turning there.
  auto rest = std::make_shared<PLMTrafficInfo>();
  hub_->statistics()->setTrafficInfoArray(
      PLMTunnelStatistics::TrafficRows{std::shared_ptr<const PLMTrafficInfo>(rest)});
  for (double band : {3.0, double(static_cast<float>(4.8))}) {
    main->statisticsTimer().handleAnswer(PLMUIClock::shared().now());
    EXPECT_TRUE(main->rotation().isRotating());
    EXPECT_EQ(main->rotation().duration(), band);
  }
  const double resting = main->rotation().angle();
  ui_->advance(1.2);
  EXPECT_NEAR(std::remainder(main->rotation().angle() - resting, 2 * M_PI), 1.2 / 4.8 * 2 * M_PI, 1e-3);
  // An answer without a list changes nothing.
  hub_->statistics()->setTrafficInfoArray(std::nullopt);
  main->statisticsTimer().handleAnswer(PLMUIClock::shared().now());
  EXPECT_EQ(main->rotation().duration(), double(static_cast<float>(4.8)));
}

// The open menu's mode image turns with the circle while the engine runs, and follows the
// speed bands on its own turn; closed, the menu has nothing that turns.
TEST_F(MainScreenTest, TheOpenMenusModeImageFollowsTheSpeedBands) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  ASSERT_TRUE(ui_->toggle(main->mainView().vpnSwitch().get()));
  ASSERT_TRUE(until([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  ASSERT_TRUE(ui_->longPress(main->mainView().circleButton().get()));
  ui_->advance(1);
  ASSERT_TRUE(main->circleMenu().isOpen());
  auto image = sheetOf(*main).blurViewDescriptionButton;
  ASSERT_TRUE(image);
  const char* key = "kPLMMainViewControllerCircleButtonRotateAnimationKey";
  auto turn = [&] {
    const auto* a = image->imageView()->layer().animationForKey(key);
    return a ? a->duration : 0.0;
  };
  EXPECT_EQ(turn(), double(static_cast<float>(4.8)));
  auto info = std::make_shared<PLMTrafficInfo>();
  info->downloadSpeed = 40000000;
  hub_->statistics()->setTrafficInfoArray(
      PLMTunnelStatistics::TrafficRows{std::shared_ptr<const PLMTrafficInfo>(info)});
  main->statisticsTimer().handleAnswer(PLMUIClock::shared().now());
  EXPECT_EQ(turn(), 1.0);
  info->downloadSpeed = 0;
  main->statisticsTimer().handleAnswer(PLMUIClock::shared().now());
  EXPECT_EQ(turn(), 1.5) << "one band slower per answer";
}

// A warning about the settings just read, or the scripts' storage moved to a new store,
// stops a running engine.
TEST_F(MainScreenTest, ImproperSettingsAndAStorageMigrationStopTheRunningEngine) {
  useConfiguration(configurationWith(1));
  auto main = showMain();
  for (const char* name : {PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected,
                           PLMPersistentDatabaseManagerNotificationMigrationDidSucceed}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ui_->toggle(main->mainView().vpnSwitch().get()));
    ASSERT_TRUE(until([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
    ui_->advance(3.1);
    PLMNotificationCenter::defaultCenter().post(name);
    ASSERT_TRUE(until([&] {
      return hub_->engine()->tunnelStatus() == PLMEngineStatus::Disconnected && !main->mainView().vpnSwitch()->isOn();
    }));
  }
  // With the engine stopped the warning changes nothing.
  const size_t starts = TestEngineFiles::starts().size();
  PLMNotificationCenter::defaultCenter().post(PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected);
  ui_->advance(1);
  EXPECT_EQ(hub_->engine()->tunnelStatus(), PLMEngineStatus::Disconnected);
  EXPECT_EQ(TestEngineFiles::starts().size(), starts);
}

// The server panel reads its policies again when their order or a policy changes; a
// change of filters or rewrites is not its concern, and nothing leaves the panel.
TEST_F(MainScreenTest, PolicyChangesRefreshTheShownServerPanel) {
  const std::string first = "static=First, A, direct\nstatic=Second, A, direct\n";
  const std::string swapped = "static=Second, A, direct\nstatic=First, A, direct\n";
  auto withPolicies = [](const std::string& policies) {
    std::string text = configurationWith(1);
    text.replace(text.find("[policy]\n"), 9, "[policy]\n" + policies);
    return text;
  };
  struct Case {
    PLMConfigurationEdit edit;
    bool reread;
  };
  for (const Case& c :
       {Case{PLMConfigurationEdit::FilterAdded, false}, Case{PLMConfigurationEdit::RewriteDeleted, false},
        Case{PLMConfigurationEdit::PolicyOrder, true}, Case{PLMConfigurationEdit::Policy, true}}) {
    SCOPED_TRACE(int(c.edit));
    useConfiguration(withPolicies(first));
    auto main = showMain();
    main->selectServerPanel();
    ui_->advance(0.5);
    auto panel = std::dynamic_pointer_cast<PLMServerContentViewController>(main->shownContentController());
    ASSERT_TRUE(panel);
    auto names = [&] {
      std::vector<std::string> out;
      for (const auto& policy : panel->list()->listing().policies) out.push_back(policy.name);
      return out;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"First", "Second"}));
    useConfiguration(withPolicies(swapped));
    hub_->configurationAccess().announce(c.edit);
    ui_->advance(0.5);
    EXPECT_EQ(names(),
              c.reread ? (std::vector<std::string>{"Second", "First"}) : (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(main->shownContentController(), panel) << "the shown panel stays";
  }
}

// When the screen first shows, the icons of the enabled tasks a user starts by hand are
// fetched into the image cache; other tasks' icons are not.
TEST_F(MainScreenTest, TheIconsOfInteractionTasksAreWarmedOnTheFirstAppearance) {
  PLMScripting::install();  // the task lines are the scripting layer's
  const std::string images = PLMFileManager::sharedImagesDirectoryURL();
  for (const char* name : {"hand.png", "off.png", "cron.png"})
    ASSERT_EQ(runCommand("python3 '" + fixturePath("../hub/fixtures/write-png.py") + "' '" + images + "/" + name +
                         "' 108 108"),
              0);
  std::string text = configurationWith(1);
  text.replace(text.find("[mitm]\n"), 7,
               "[task_local]\nevent-interaction hand.js, tag=Hand, img-url=hand.png, enabled=true\n"
               "event-interaction off.js, tag=Off, img-url=off.png, enabled=false\n"
               "0 1 * * * cron.js, tag=Cron, img-url=cron.png, enabled=true\n[mitm]\n");
  useConfiguration(text);
  auto& cache = hub_->images();
  ASSERT_FALSE(cache.imageForTaskImagePath("hand.png"));
  auto main = showMain();
  ASSERT_TRUE(until([&] { return cache.imageForTaskImagePath("hand.png") != nullptr; }));
  ui_->advance(1);
  EXPECT_FALSE(cache.imageForTaskImagePath("off.png")) << "a disabled task's icon";
  EXPECT_FALSE(cache.imageForTaskImagePath("cron.png")) << "a scheduled task's icon";
}

// The quick panel's inspection switch turns on only with a usable root certificate, as
// the menu's switch does: without one it stays off with the alert that says why.
TEST_F(MainScreenTest, TheQuickInspectionSwitchNeedsAUsableRootCertificate) {
  struct Case {
    const char* name;
    std::string mitm;
    const char* message;
  };
  for (const Case& c : {Case{"none", "", "PELLUMO_0249"},
                        Case{"not a PKCS#12", "passphrase = A\np12 = bm90IGEgcDEy\n", "PELLUMO_0250"}}) {
    SCOPED_TRACE(c.name);
    useConfiguration(configurationWith(1) + c.mitm);
    auto main = showMain();
    ui_->advance(0.5);
    main->circleMenu().open();
    ui_->advance(1);
    ASSERT_TRUE(quickSwitch(*main, PLMQuickSwitches::Kind::Inspection));
    ASSERT_TRUE(ui_->tap(quickSwitch(*main, PLMQuickSwitches::Kind::Inspection).get()));
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(ui_->alert()->title(), text("TITLE_ERROR"));
    EXPECT_EQ(ui_->alert()->message(), text(c.message));
    EXPECT_TRUE(ui_->answerAlert(text("ACTION_DONE")));
    EXPECT_FALSE(hub_->switches()->mitmEnabled());
    EXPECT_FALSE(PLMUserDefaults::group()->hasValueForKey(kPLMSettingsMitMEnabled)) << "nothing stored";
    EXPECT_NE(quickSwitchLabel(*main, PLMQuickSwitches::Kind::Inspection)
                  ->attributedText()
                  ->string()
                  .find(text("PELLUMO_0570")),
              std::string::npos);
  }
  // The message of a missing root says where one is made.
  EXPECT_NE(text("PELLUMO_0249").find(text("PELLUMO_0245")), std::string::npos);

  // With a root made, the switch turns inspection on, and off again without a check.
  useConfiguration(configurationWith(1));
  ASSERT_EQ(hub_->rootCertificate()->createRoot("", false), PLMRootCertificate::Creation::Created);
  auto main = showMain();
  ui_->advance(0.5);
  main->circleMenu().open();
  ui_->advance(1);
  ASSERT_TRUE(ui_->tap(quickSwitch(*main, PLMQuickSwitches::Kind::Inspection).get()));
  ui_->advance(1);
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_TRUE(hub_->switches()->mitmEnabled());
  ASSERT_TRUE(ui_->tap(quickSwitch(*main, PLMQuickSwitches::Kind::Inspection).get()));
  ui_->advance(1);
  EXPECT_FALSE(hub_->switches()->mitmEnabled());
}

}  // namespace
}  // namespace plm::test
