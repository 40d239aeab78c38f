#pragma once
// The application's root screen: the engine's switch and the connection texts, the
// dashboard (the strip of five panels over the shown panel's content) and the circle
// button with its long-press menu.
//
// It stands on the hub's stores, taken at construction, and follows their signals for
// as long as it lives. It wires its parts, each with its own contract: the panel strip,
// the host of the shown panel's content, the engine's switch, the circle menu, the
// status buttons with the exit-location labels, and the statistics timer with the
// circle button's rotation. The parts exist from the view's loading on. Main thread
// only.
#include <memory>
#include <optional>
#include <vector>

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardKinds.h"
#include "platform/PLMSignal.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIViewController.h"

class PLMAppIcon;
class PLMDashboardManager;
class PLMDataContentViewController;
class PLMEngineControl;
class PLMStatisticsStore;
class PLMSwitches;
class PLMDashboardLook;
class PLMResourceUpdater;
class PLMPolicySelections;
class PLMLatencyTests;
class PLMExitLocations;
class PLMFailedUpdates;
class PLMRootCertificate;
class PLMImageCache;
class PLMRequestRecords;
class PLMTaskStore;
class PLMFilterEntries;
class PLMPolicyEntries;
class PLMServerEntries;
class PLMRewriteStore;
class PLMScriptFiles;
class PLMMainView;
class PLMCircleMenu;
class PLMCircleRotation;
class PLMEngineSwitch;
class PLMPanelContentHost;
class PLMPanelStrip;
class PLMStatisticsTimer;
class PLMStatusButtons;

class PLMMainViewController : public PLMUIViewController {
 public:
  // The stores this screen reads and changes.
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMStatisticsStore> statistics;
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMDashboardLook> look;
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMConfigurationEvents> configuration;
    std::shared_ptr<PLMPolicySelections> selections;
    std::shared_ptr<PLMLatencyTests> latency;
    // The exit location shown under the switch (none: the labels stay empty).
    std::shared_ptr<PLMExitLocations> locations;
    // The icons the screen warms up when it first shows (none: nothing is fetched).
    std::shared_ptr<PLMImageCache> images;
    // The request log the activity panel reads.
    std::shared_ptr<PLMRequestRecords> records;
    // The tasks whose icons are warmed up.
    std::shared_ptr<PLMTaskStore> tasks;
    // The routing rules the filter panel lists and edits.
    std::shared_ptr<PLMFilterEntries> filters;
    // The policies the server panel edits.
    std::shared_ptr<PLMPolicyEntries> policies;
    std::shared_ptr<PLMServerEntries> servers;
    // The rewrites the rewrite panel lists and edits.
    std::shared_ptr<PLMRewriteStore> rewrites;
    std::shared_ptr<PLMScriptFiles> scripts;
    // Where the failed-updates button leads.
    std::shared_ptr<PLMFailedUpdates> failedUpdates;
    // The icon whose glow the start logo shows (none: the primary icon's).
    std::shared_ptr<PLMAppIcon> appIcon;
    // The inspection root the quick switch checks first.
    std::shared_ptr<PLMRootCertificate> rootCertificate;
    static Stores of(const PLMDashboardManager& hub);
  };
  PLMMainViewController(Stores stores, bool showLogo);
  // The stores of the hub (none: the shared one).
  explicit PLMMainViewController(const std::shared_ptr<PLMDashboardManager>& hub = nullptr, bool showLogo = false);
  ~PLMMainViewController() override;
  std::string className() const override { return "PLMMainViewController"; }
  PLMMainView& mainView() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  // On a big screen a width of 468 or less is the tiny strip, a wider one the full strip.
  void viewWillTransitionToSize(PLMSize size) override;

  PLMPanelStrip& strip() const { return *strip_; }
  PLMEngineSwitch& engineSwitch() const { return *switch_; }
  PLMCircleMenu& circleMenu() const { return *menu_; }
  PLMStatusButtons& statusButtons() const { return *status_; }
  PLMStatisticsTimer& statisticsTimer() const { return *timer_; }
  PLMCircleRotation& rotation() const { return *rotation_; }

  std::shared_ptr<PLMDataContentViewController> shownContentController() const;
  void selectPanelOfKind(PLMPanelKind kind);
  void selectServerPanel() { selectPanelOfKind(PLMPanelKind::Server); }
  void selectNetworkActivity() { selectPanelOfKind(PLMPanelKind::Activity); }
  void selectLog() { selectPanelOfKind(PLMPanelKind::Log); }
  void selectDNS() {}
  // The circle button's own action: closes the open menu, else tells the shown panel.
  void circleButtonClicked();
  // A tap on the circle button: closes the open menu, else opens the menu screen.
  void circleButtonTapped();

 private:
  void dismissLogoOnceSeen();
  void buildParts();
  void wireControls();
  void observe();
  void observeApplication();
  // The strip's selected panel: its background, and its content in place of the shown
  // one (sliding in from the side it lies on when `slide`).
  void showPanel(PLMPanelKind kind, bool slide, bool forward);
  void presentError(const std::string& title, const std::string& message);
  void applyModeImage(std::optional<PLMOutboundMode> mode);
  // The circle button shows the outbound mode's image.
  void drawModeImage();
  // A configuration change: the general one brings back the server panel, a policy
  // change redraws the server cell, and the shown panel whose list changed reads it again.
  void configurationChangeHandler(PLMConfigurationChange change);
  void configurationChanged();
  void outboundModeChanged(std::optional<PLMOutboundMode> mode);
  // The shown panel, and the traffic sheet over it, take a statistics answer.
  void statisticsAnswered();
  std::shared_ptr<PLMMainViewController> self();

  Stores stores_;
  bool showLogo_ = false;
  bool firstLoading_ = false;
  PLMUIImagePtr trafficModeImage_;
  PLMConnections connections_;
  std::vector<uint64_t> applicationObservers_;
  std::shared_ptr<PLMPanelContentHost> content_;
  std::shared_ptr<PLMCircleRotation> rotation_;
  std::shared_ptr<PLMStatisticsTimer> timer_;
  std::shared_ptr<PLMStatusButtons> status_;
  std::shared_ptr<PLMCircleMenu> menu_;
  std::shared_ptr<PLMPanelStrip> strip_;
  std::shared_ptr<PLMEngineSwitch> switch_;
};
