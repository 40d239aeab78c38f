#pragma once
// The application's root screen: the engine's switch and circle button, the connection
// texts, the status buttons and the dashboard (the strip of five panels over the shown
// panel's content). It talks to the engine only through the state hub: the switch runs
// the checks and starts or stops the engine, a one-second timer asks for statistics
// while the engine runs and hands them to the shown panel. Main thread only.
#include <memory>
#include <optional>
#include <vector>

#include "platform/PLMError.h"
#include "ui/platform/PLMUICollectionView.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUILayer.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIViewController.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/shell/PLMDataContentViewController.h"

class PLMDashboardManager;
class PLMMainView;
class PLMUITimer;
class PLMLoadingIndicatorView;
class PLMAlertViewController;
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
  explicit PLMMainViewController(std::shared_ptr<PLMDashboardManager> hub = nullptr, bool showLogo = false);
  ~PLMMainViewController() override;
  std::string className() const override { return "PLMMainViewController"; }
  PLMMainView& mainView() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  // ---- the panel strip
  int64_t numberOfItemsInSection(PLMUICollectionView& view, int64_t section) override;
  PLMUICollectionViewCellPtr cellForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  bool shouldHighlightItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  void didSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  void willDisplayCell(PLMUICollectionView& view, PLMUICollectionViewCell& cell, const PLMIndexPath& ip) override;
  void handlerForCollectionView(PLMUICollectionView& view, const PLMIndexPath& ip, bool animate, bool forced);
  void updatePanelOrder();
  // The kind shown at a position of the strip, or -1.
  int64_t kindAtPosition(int64_t item) const;
  int64_t positionOfKind(int64_t kind) const;
  const PLMIndexPath& selectedPanelIndexPath() const { return selectedPanelIndexPath_; }
  std::shared_ptr<PLMDataContentViewController> shownContentController() const;

  // ---- actions
  void vpnSwitchHandler();
  void stopRunningVPNIfNeeded();
  void circleButtonClicked();
  void dataContentContainerViewSwipeGestureSwipedLeft();
  void dataContentContainerViewSwipeGestureSwipedRight();
  void selectServerPanel() { selectPanelOfKind(0); }
  void selectNetworkActivity() { selectPanelOfKind(3); }
  void selectLog() { selectPanelOfKind(4); }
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
  void proxyModeButtonClicked() { changeOutboundMode(1); }
  void directModeButtonClicked() { changeOutboundMode(0); }
  void filterModeButtonClicked() { changeOutboundMode(2); }
  void debugSwitchButtonClicked();
  void mitmSwitchButtonClicked();
  void rewriteSwitchButtonClicked();
  void resourceUpdateButton();
  // The banner of the last mode change while it shows.
  std::shared_ptr<PLMAlertViewController> modeAlert() const { return modeAlert_.lock(); }
  const std::shared_ptr<PLMUIWindow>& modeBannerWindow() const { return modeBannerWindow_; }
  static PLMUIImagePtr modeImage(uint64_t mode);

  // ---- tunnel state
  void presentTunnelStatus(int64_t status, bool animated);
  void VPNStatusChangedNotificationHandler(int64_t status);
  bool isCircleButtonRotating() const;
  // One turn of the circle button's rotation, in seconds (0 without one).
  double circleButtonRotationDuration() const;

  // ---- statistics timer
  void initTimer();
  void handleStatisticsAnswer(double tickTime);

  void dataContentViewControllerDidBouncesVertical(double distance) override;

  // Rotation speed of the circle button for a total speed in bytes per second.
  static double rotationDurationForSpeed(uint64_t bytesPerSecond);
  // The next turn time: faster at once, slower by one band per tick.
  static double nextRotationDuration(double current, double target);

 private:
  void selectPanelOfKind(int64_t kind);
  void installContentController(int64_t kind);
  std::shared_ptr<PLMDataContentViewController> makeContentController(int64_t kind);
  void refuseStart(const std::string& title, const std::string& message);
  void presentError(const std::string& title, const std::string& message);
  void continueStartWithDatabase(int64_t result, double timeStamp);
  void pauseRotation();
  void keepRotating();
  void applyUpdatingCountLook();
  void applyAnalyzerButtonLook();
  void applyActiveEngineCountLook();
  void observe();
  void changeOutboundMode(uint64_t mode);
  void modeBannerGone();
  // Closes the open long-press menu; the circle button waits until the menu has gone.
  void closeMenu();
  void applyMenuShadow(double width);
  // The steps of opening the long-press menu; each adds the constraints of what it builds.
  void buildMenuBackdrop(std::vector<PLMUILayoutConstraintPtr>& k);
  void buildMenuModeDescription(std::vector<PLMUILayoutConstraintPtr>& k, uint64_t mode);
  void buildMenuQuickSwitches(std::vector<PLMUILayoutConstraintPtr>& k);
  void buildMenuResourceUpdateButton(std::vector<PLMUILayoutConstraintPtr>& k);
  void buildMenuModeButtons(std::vector<PLMUILayoutConstraintPtr>& k, uint64_t mode);
  void animateMenuIn();
  // The steps of closing it.
  PLMUIViewPtr snapshotMenuSheet();
  void removeMenuSheet();
  void animateMenuSheetOut(const PLMUIViewPtr& snapshot);
  void animateMenuButtonsBack();
  PLMUIBasicAnimation circleRotation() const;
  std::shared_ptr<PLMMainViewController> self();

  std::shared_ptr<PLMDashboardManager> hub_;
  bool showLogo_ = false;
  bool firstLoading_ = false;
  PLMIndexPath selectedPanelIndexPath_{0, 0};
  std::vector<int64_t> positions_{0, 1, 2, 3, 4};
  PLMUIImagePtr trafficModeImage_;
  std::shared_ptr<PLMUITimer> statisticsTimer_;
  std::optional<double> startDate_;
  bool observingStatus_ = true;
  std::vector<uint64_t> observers_;
  uint32_t shownActiveEngines_ = 0;
  std::shared_ptr<PLMUIViewController> tunnelProviderSessionAlert_;
  MenuViews menu_;
  std::weak_ptr<PLMAlertViewController> modeAlert_;
  // The banner's own window while it shows.
  std::shared_ptr<PLMUIWindow> modeBannerWindow_;
  std::shared_ptr<PLMUIContextMenuInteraction> circleMenuInteraction_;
};
