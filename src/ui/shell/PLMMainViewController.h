#pragma once
// The application's root screen: the engine's switch and circle button, the connection
// texts, the status buttons and the dashboard (the strip of five panels over the shown
// panel's content), with the circle button's long-press menu of outbound modes and
// quick switches.
//
// It stands on the hub's stores, taken at construction: the switch starts and stops the
// engine through the engine-control store (which runs the checks and answers a refusal
// this screen shows), a one-second timer asks the statistics store while the engine
// runs and hands the answer to the shown panel, and the screen follows the stores'
// signals for as long as it lives. Main thread only.
#include <memory>
#include <optional>
#include <vector>

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardKinds.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMTunnelStatistics.h"
#include "platform/PLMError.h"
#include "platform/PLMSignal.h"
#include "ui/platform/PLMUICollectionView.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUILayer.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIViewController.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/panels/PLMDataContentViewController.h"

class PLMDashboardManager;
class PLMStatisticsStore;
class PLMSwitches;
class PLMDashboardLook;
class PLMResourceUpdater;
class PLMConfigurationEvents;
class PLMPolicySelections;
class PLMLatencyTests;
class PLMExitLocations;
class PLMImageCache;
class PLMDataPanelCollectionViewCell;
class PLMMainView;
class PLMUITimer;
class PLMLoadingIndicatorView;
class PLMAlertViewController;
struct PLMAlert;
class PLMVisualEffectButton;
class PLMUIVisualEffectView;
class PLMUILabel;
class PLMUIButton;
class PLMUITapGestureRecognizer;

class PLMMainViewController : public PLMUIViewController,
                              public PLMUICollectionViewDataSource,
                              public PLMUICollectionViewDelegate,
                              public PLMDataContentViewControllerDelegate,
                              public PLMUIContextMenuInteractionDelegate {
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

  // The screens opened from the panels and the failed-updates button.

  // ---- the panel strip
  int64_t numberOfItemsInSection(PLMUICollectionView& view, int64_t section) override;
  PLMUICollectionViewCellPtr cellForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  bool shouldHighlightItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  void didSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  void willDisplayCell(PLMUICollectionView& view, PLMUICollectionViewCell& cell, const PLMIndexPath& ip) override;
  void handlerForCollectionView(PLMUICollectionView& view, const PLMIndexPath& ip, bool animate, bool forced);
  // Takes the look store's order for the strip.
  void updatePanelOrder();
  // The kind shown at a position of the strip; the position of a kind, or -1.
  std::optional<PLMPanelKind> kindAtPosition(int64_t item) const;
  int64_t positionOfKind(PLMPanelKind kind) const;
  const PLMIndexPath& selectedPanelIndexPath() const { return selectedPanelIndexPath_; }
  std::shared_ptr<PLMDataContentViewController> shownContentController() const;

  // ---- actions
  void vpnSwitchHandler();
  void stopRunningVPNIfNeeded();
  void circleButtonClicked();
  // A tap on the circle button: closes the quick menu when open, else opens the menu.
  void circleButtonTapped();
  void dataContentContainerViewSwipeGestureSwipedLeft();
  void dataContentContainerViewSwipeGestureSwipedRight();
  void selectServerPanel() { selectPanelOfKind(PLMPanelKind::Server); }
  void selectNetworkActivity() { selectPanelOfKind(PLMPanelKind::Activity); }
  void selectLog() { selectPanelOfKind(PLMPanelKind::Log); }
  void selectDNS() {}

  // ---- the circle button's long-press menu (all empty while it is closed)
  struct MenuViews {
    std::shared_ptr<PLMUIView> dimBackgroundView;
    std::weak_ptr<PLMUIVisualEffectView> dimBackgroundEffectView;
    std::shared_ptr<PLMUIView> blurShadowView;
    std::shared_ptr<PLMUIVisualEffectView> blurView;
    std::shared_ptr<PLMUIView> settingSwitchPanel;
    std::shared_ptr<PLMUIButton> blurViewDescriptionButton;
    std::shared_ptr<PLMUILabel> descriptionLabel;
    std::shared_ptr<PLMUIButton> debugSwitchButton, mitmSwitchButton, rewriteSwitchButton;
    std::shared_ptr<PLMUILabel> debugSwitchLabel, mitmSwitchLabel, rewriteSwitchLabel;
    std::shared_ptr<PLMVisualEffectButton> topButton, middleButton, bottomButton, resourceUpdateButton;
    std::shared_ptr<PLMUIView> topContainer, middleContainer, bottomContainer, resourceUpdateContainer;
    std::shared_ptr<PLMUITapGestureRecognizer> dimTapGestureRecognizer;
  };
  const MenuViews& menu() const { return menu_; }
  std::shared_ptr<PLMUIContextMenuConfiguration> configurationForMenu(PLMUIContextMenuInteraction& interaction,
                                                                      PLMPoint location) override;
  void circleButtonLongPressGestureRecognizerHandler();
  void dimTapGestureRecognizerHandler(PLMUIGestureRecognizer& tap);
  void runningModeDescriptionButtonClicked();
  void animateToHideAllExtraButtons();
  void proxyModeButtonClicked() { changeOutboundMode(PLMOutboundMode::Proxy); }
  void directModeButtonClicked() { changeOutboundMode(PLMOutboundMode::Direct); }
  void filterModeButtonClicked() { changeOutboundMode(PLMOutboundMode::Filter); }
  void debugSwitchButtonClicked();
  // Turning inspection on is refused, with its alert, while the configuration has no
  // usable root certificate.
  void mitmSwitchButtonClicked();
  void rewriteSwitchButtonClicked();
  void resourceUpdateButton();
  // The banner of the last mode change while it shows.
  std::shared_ptr<PLMAlertViewController> modeAlert() const { return modeAlert_.lock(); }
  const std::shared_ptr<PLMUIWindow>& modeBannerWindow() const { return modeBannerWindow_; }
  // The mode's image; none for a stored number that names no mode.
  static PLMUIImagePtr modeImage(std::optional<PLMOutboundMode> mode);

  // ---- status buttons
  // Warns that the analyzer runs; its turn-off stores level 0.
  void HTTPAnalyzerButtonClicked();
  // Lists the running script engines, oldest first, with a stop of them all.
  void activeEngineCountButtonClicked();
  // Opens the list of the first failed download, or offers the scripts' retry.
  void updatingCountButtonClicked();
  // The running engines' lines: creation time, age in seconds at `now`, source path.
  static std::string activeEnginesMessage(const PLMTunnelStatistics::EngineRows& engines, double now);

  // ---- exit location
  void serverLocationInfoDidChanged();
  // A lookup began, or ended without a location.
  void serverLocationCleared();

  // A long press on the panel at a position of the strip.
  void panelLongPressed(PLMDataPanelCollectionViewCell& cell, int64_t item);

  // ---- tunnel state
  void presentTunnelStatus(PLMEngineStatus status, bool animated);
  void VPNStatusChangedNotificationHandler(PLMEngineStatus status);
  bool isCircleButtonRotating() const;
  // One turn of the circle button's rotation, in seconds (0 without one).
  double circleButtonRotationDuration() const;
  // The angle the circle button's image shows now, in radians from 0 to 2π.
  double circleButtonRotationAngle() const;

  // ---- statistics timer
  void initTimer();
  void handleStatisticsAnswer(double tickTime);

  void dataContentViewControllerDidBouncesVertical(double distance) override;

  // Rotation speed of the circle button for a total speed in bytes per second.
  static double rotationDurationForSpeed(uint64_t bytesPerSecond);
  // The next turn time: faster at once, slower by one band per tick.
  static double nextRotationDuration(double current, double target);

  // One quick switch of the menu (rows in the menu's source).
  struct QuickSwitch;
  // Shows why inspection cannot be turned on; false when the root certificate is usable.
  bool refuseInspection();

 private:
  void selectPanelOfKind(PLMPanelKind kind);
  void installContentController(PLMPanelKind kind);
  std::shared_ptr<PLMDataContentViewController> makeContentController(PLMPanelKind kind);
  void refuseStart(const PLMEngineRefusal& refusal);
  void presentError(const std::string& title, const std::string& message);
  // Presents from the screen that shows on top of this one; its handlers run while this
  // screen lives.
  std::shared_ptr<PLMUIViewController> presentOnTop(const PLMAlert& alert);
  void startProgressed(PLMEngineControl::StartStage stage);
  void startEnded(const std::optional<PLMEngineRefusal>& refusal);
  void presentAnalyzerWarning();
  void pauseRotation();
  void keepRotating();
  void applyUpdatingCountLook(bool scriptsAndData = false);
  void applyAnalyzerButtonLook();
  void applyActiveEngineCountLook();
  void applyModeImage(std::optional<PLMOutboundMode> mode);
  void observe();
  // A configuration change: the general one brings back the server panel, a policy
  // change redraws the server cell, and the shown panel whose list changed reads it again.
  void configurationChangeHandler(PLMConfigurationChange change);
  void configurationChanged();
  void outboundModeChanged(std::optional<PLMOutboundMode> mode);
  void changeOutboundMode(PLMOutboundMode mode);
  void toggleQuickSwitch(const QuickSwitch& row);
  void modeBannerGone();
  // Closes the open long-press menu; the circle button waits until the menu has gone.
  void closeMenu();
  void applyMenuShadow(double width);
  // The steps of opening the long-press menu; each adds the constraints of what it builds.
  void buildMenuBackdrop(std::vector<PLMUILayoutConstraintPtr>& k);
  void buildMenuModeDescription(std::vector<PLMUILayoutConstraintPtr>& k, std::optional<PLMOutboundMode> mode);
  void buildMenuQuickSwitches(std::vector<PLMUILayoutConstraintPtr>& k);
  void buildMenuResourceUpdateButton(std::vector<PLMUILayoutConstraintPtr>& k);
  void buildMenuModeButtons(std::vector<PLMUILayoutConstraintPtr>& k, std::optional<PLMOutboundMode> mode);
  void animateMenuIn();
  // The steps of closing it.
  PLMUIViewPtr snapshotMenuSheet();
  void removeMenuSheet();
  void animateMenuSheetOut(const PLMUIViewPtr& snapshot);
  void animateMenuButtonsBack();
  PLMUIBasicAnimation circleRotation() const;
  std::shared_ptr<PLMMainViewController> self();

  Stores stores_;
  // The hub the menu is opened on (none: the shared one).
  std::shared_ptr<PLMDashboardManager> hub_;
  bool showLogo_ = false;
  bool firstLoading_ = false;
  PLMIndexPath selectedPanelIndexPath_{0, 0};
  // The strip's order as last taken from the look store.
  std::vector<PLMPanelKind> panelOrder_;
  PLMUIImagePtr trafficModeImage_;
  std::shared_ptr<PLMUITimer> statisticsTimer_;
  std::optional<double> startDate_;
  bool observingStatus_ = true;
  // The loading indicator while a large filter database is built for a start.
  std::shared_ptr<PLMLoadingIndicatorView> databaseIndicator_;
  PLMConnections connections_;
  std::vector<uint64_t> applicationObservers_;
  uint32_t shownActiveEngines_ = 0;
  std::shared_ptr<PLMUIViewController> tunnelProviderSessionAlert_;
  MenuViews menu_;
  std::weak_ptr<PLMAlertViewController> modeAlert_;
  // The banner's own window while it shows.
  std::shared_ptr<PLMUIWindow> modeBannerWindow_;
  std::shared_ptr<PLMUIContextMenuInteraction> circleMenuInteraction_;
};
