#include "ui/shell/PLMMainViewController.h"

#include <cmath>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfigurationNotifications.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMTunnelProviderManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/shell/PLMMainView.h"

namespace {
constexpr const char* kRotateKey = "kPLMMainViewControllerCircleButtonRotateAnimationKey";
constexpr const char* kWarningKey = "kPLMMainViewControllerWarningAnimationKey";

struct PanelKind {
  const char* titleKey;
  int64_t backgroundType;
  bool primaryBackground;  // else the raw background
};
constexpr PanelKind kPanels[] = {
    {"PELLUMO_0025", 0, false}, {"PELLUMO_0071", 3, false}, {"PELLUMO_0304", 4, false},
    {"PELLUMO_0101", 5, true},  {"PELLUMO_0104", 9, true},
};

bool statusIsUp(int64_t s) {
  return s >= 2 && s <= 5;
}

PLMUIBasicAnimation rotation(double from, double duration) {
  PLMUIBasicAnimation a;
  a.keyPath = "transform.rotation.z";
  a.fromValue = from;
  a.toValue = static_cast<float>(from + 2 * M_PI);
  a.duration = duration;
  a.repeatCount = PLMUIBasicAnimation::kForever;
  return a;
}

PLMUIBasicAnimation warningAnimation() {
  PLMUIBasicAnimation a;
  a.keyPath = "transform.scale";
  a.fromValue = 1.0;
  a.toValue = static_cast<float>(1.3);
  a.duration = static_cast<float>(0.42);
  a.repeatCount = PLMUIBasicAnimation::kForever;
  a.autoreverses = true;
  a.timingFunction = "easeIn";
  return a;
}

// The panel's image by the state it shows.
std::string panelImageName(int64_t kind, const PLMDashboardManager& hub) {
  const uint64_t mode = PLMConfigurationManager::sharedManager().outboundMode();
  switch (kind) {
    case 0:
      return mode == 0 ? "proxy-disable" : "proxy-default";
    case 1:
      return mode == 2 ? "filter" : "filter-disable";
    case 2:
      return hub.rewriteEnabled() ? "rewrite" : "rewrite-disable";
    case 3:
      return PLMUserDefaults::group()->boolForKey(kPLMVPNNetworkActivityIsOn) ? "request" : "request-disable";
    default:
      return "log";
  }
}
}  // namespace

PLMUIImagePtr PLMMainViewController::modeImage(uint64_t mode) {
  if (mode == 0) return PLMUIImage::named("traffic-mode-direct");
  if (mode == 1) return PLMUIImage::named("traffic-mode-proxy");
  if (mode == 2) return PLMUIImage::named("traffic-mode-filter");
  return nullptr;
}

PLMMainViewController::PLMMainViewController(std::shared_ptr<PLMDashboardManager> hub, bool showLogo)
    : hub_(hub ? std::move(hub) : PLMDashboardManager::sharedManager()), showLogo_(showLogo) {
  updatePanelOrder();
}

PLMMainViewController::~PLMMainViewController() {
  if (statisticsTimer_) statisticsTimer_->invalidate();
  for (uint64_t token : observers_) PLMNotificationCenter::defaultCenter().removeObserver(token);
  PLMLogDebug("[{}] Dealloc.", className());
}

std::shared_ptr<PLMMainViewController> PLMMainViewController::self() {
  return std::static_pointer_cast<PLMMainViewController>(shared_from_this());
}

PLMMainView& PLMMainViewController::mainView() const {
  return static_cast<PLMMainView&>(*const_cast<PLMMainViewController*>(this)->view());
}

void PLMMainViewController::loadView() {
  // A reloaded view never shows the start logo again.
  setView(std::make_shared<PLMMainView>(showLogo_));
  showLogo_ = false;
}

void PLMMainViewController::updatePanelOrder() {
  positions_ = {0, 1, 2, 3, 4};
  const auto& names = hub_->panelNames();
  if (names.size() != 5) return;
  for (int64_t kind = 0; kind < 5; kind++) {
    auto it = std::find(names.begin(), names.end(), kind);
    positions_[size_t(kind)] = it == names.end() ? -1 : int64_t(it - names.begin());
  }
}

int64_t PLMMainViewController::kindAtPosition(int64_t item) const {
  for (int64_t kind = 0; kind < 5; kind++)
    if (positions_[size_t(kind)] == item) return kind;
  return -1;
}

int64_t PLMMainViewController::positionOfKind(int64_t kind) const {
  return kind >= 0 && kind < 5 ? positions_[size_t(kind)] : -1;
}

void PLMMainViewController::viewDidLoad() {
  auto& v = mainView();
  applyUpdatingCountLook();
  applyAnalyzerButtonLook();
  v.updateTitleBarHeightConstraintLevel(hub_->currentInterfaceSize(), false, {});
  if (auto image = modeImage(PLMConfigurationManager::sharedManager().outboundMode())) trafficModeImage_ = image;
  firstLoading_ = true;
  if (PLMUserDefaults::group()->hasValueForKey(kPLMVPNStartDate)) {
    v.vpnSwitch()->setOn(true, false);
    keepRotating();
  }
  observe();
  initTimer();
  selectedPanelIndexPath_ = {0, 0};
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Normal);
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Highlighted);
  const auto& names = hub_->panelNames();
  installContentController(names.empty() ? 0 : names.front());
  auto strip = v.dataPanelCollectionView();
  strip->setDataSource(std::weak_ptr<PLMUICollectionViewDataSource>(self()));
  strip->setCollectionDelegate(std::weak_ptr<PLMUICollectionViewDelegate>(self()));
  strip->registerCellClass<PLMDataPanelCollectionViewCell>(kPLMDataPanelCollectionViewCellReuseIdentifier);
  std::weak_ptr<PLMMainViewController> weak = self();
  v.circleButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->circleButtonClicked();
  });
  circleMenuInteraction_ =
      std::make_shared<PLMUIContextMenuInteraction>(std::weak_ptr<PLMUIContextMenuInteractionDelegate>(self()));
  v.circleButton()->addInteraction(circleMenuInteraction_);
  v.vpnSwitch()->addTarget(PLMUIControlEvent::ValueChanged, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->vpnSwitchHandler();
  });
  for (auto& tap : {v.labelTapGestureRecognizer(), v.alternateLabelTapGestureRecognizer()})
    tap->addTarget([weak](PLMUIGestureRecognizer&) {
      auto s = weak.lock();
      if (!s || !s->mainView().topBarContainerView()->transform().isIdentity()) return;
      if (auto child = s->shownContentController()) child->scrollToSelectedContent();
    });
  for (auto direction : {PLMUISwipeGestureRecognizerDirection::Left, PLMUISwipeGestureRecognizerDirection::Right}) {
    auto swipe = std::make_shared<PLMUISwipeGestureRecognizer>();
    swipe->setDirection(direction);
    swipe->addTarget([weak, direction](PLMUIGestureRecognizer&) {
      auto s = weak.lock();
      if (!s) return;
      if (direction == PLMUISwipeGestureRecognizerDirection::Left)
        s->dataContentContainerViewSwipeGestureSwipedLeft();
      else
        s->dataContentContainerViewSwipeGestureSwipedRight();
    });
    v.dataContentContainerView()->addGestureRecognizer(swipe);
  }
  // The session is known at once here; the engine's state is shown as it stands.
  auto manager = hub_->providerManager();
  v.connectionStateLabel()->setText(manager->descriptionOfConnectionState());
  presentTunnelStatus(hub_->tunnelStatus(), false);
}

void PLMMainViewController::viewWillAppear(bool) {
  if (PLMUserDefaults::group()->hasValueForKey(kPLMVPNStartDate)) keepRotating();
}

void PLMMainViewController::viewDidAppear(bool) {
  if (mainView().logoView()) mainView().dismissLogoViewCompletion({});
  if (!firstLoading_) return;
  firstLoading_ = false;
  mainView().dataPanelCollectionView()->selectItem(selectedPanelIndexPath_, false);
}

void PLMMainViewController::observe() {
  std::weak_ptr<PLMMainViewController> weak = self();
  auto& center = PLMNotificationCenter::defaultCenter();
  auto on = [&](const char* name, std::function<void(PLMMainViewController&, const PLMValue&)> handler) {
    observers_.push_back(
        center.addObserver(name, PLMDispatchQueue::main(), [weak, handler](const std::string&, const PLMValue& info) {
          if (auto s = weak.lock()) handler(*s, info);
        }));
  };
  on(PLMDashboardManagerNotificationTunnelStatusDidChange, [](PLMMainViewController& s, const PLMValue& info) {
    if (!s.observingStatus_) return;
    s.VPNStatusChangedNotificationHandler(info["status"].integerValue());
  });
  on(PLMDashboardManagerNotificationConfigurationDidChanged, [](PLMMainViewController& s, const PLMValue&) {
    s.selectedPanelIndexPath_ = {0, s.positionOfKind(0)};
    s.installContentController(0);
    s.applyUpdatingCountLook();
    auto strip = s.mainView().dataPanelCollectionView();
    strip->reloadData();
    strip->selectItem(s.selectedPanelIndexPath_, false);
  });
  // Posted for a change by any process, this one's mode buttons included: the open menu
  // offers the old modes, so it closes.
  on(PLMDashboardManagerNotificationOutboundModeChanged, [](PLMMainViewController& s, const PLMValue& info) {
    s.mainView().dataPanelCollectionView()->reloadData();
    if (s.menu_.dimBackgroundView) s.closeMenu();
    if (auto image = modeImage(uint64_t(info[PLMDashboardManagerNotificationOutboundModeKey].integerValue()))) {
      s.trafficModeImage_ = image;
      s.mainView().circleButton()->setImage(image, PLMUIControlState::Normal);
      s.mainView().circleButton()->setImage(image, PLMUIControlState::Highlighted);
    }
  });
  on(PLMDashboardManagerNotificationHTTPAnalyzerStateChanged,
     [](PLMMainViewController& s, const PLMValue&) { s.applyAnalyzerButtonLook(); });
  on(PLMDashboardManagerNotificationUpdatingCountChanged,
     [](PLMMainViewController& s, const PLMValue&) { s.applyUpdatingCountLook(); });
  // The count of running script engines comes with each statistics reply.
  on(PLMDashboardManagerNotificationStatisticsDidChange,
     [](PLMMainViewController& s, const PLMValue&) { s.applyActiveEngineCountLook(); });
  auto reloadStrip = [](PLMMainViewController& s, const PLMValue&) {
    s.mainView().dataPanelCollectionView()->reloadData();
  };
  on(PLMDashboardManagerNotificationRewriteStateChanged, reloadStrip);
  on(PLMDashboardManagerNotificationNetworkActivityStateChanged, reloadStrip);
  on(PLMDashboardManagerNotificationPanelOrderDidChanged, [](PLMMainViewController& s, const PLMValue&) {
    s.updatePanelOrder();
    auto strip = s.mainView().dataPanelCollectionView();
    strip->reloadData();
    s.handlerForCollectionView(*strip, s.selectedPanelIndexPath_, false, true);
  });
  on(PLMDashboardManagerNotificationPanelStyleDidChanged, [weak](PLMMainViewController& s, const PLMValue&) {
    s.mainView().updateTitleBarHeightConstraintLevel(s.hub_->currentInterfaceSize(), true, [weak](bool) {
      auto again = weak.lock();
      if (!again) return;
      again->updatePanelOrder();
      again->mainView().dataPanelCollectionView()->reloadData();
    });
  });
  on(PLMDashboardManagerNotificationPanelToolbarItemDidChanged, [](PLMMainViewController& s, const PLMValue&) {
    if (auto child = s.shownContentController()) child->updateToolbarItems();
  });
  on(kPLMUIApplicationWillEnterForegroundNotification, [](PLMMainViewController& s, const PLMValue&) {
    if (auto child = s.shownContentController()) child->adjustContentOffset();
    s.initTimer();
  });
  on(kPLMUIApplicationDidBecomeActiveNotification, [](PLMMainViewController& s, const PLMValue&) {
    if (PLMUserDefaults::group()->hasValueForKey(kPLMVPNStartDate)) s.keepRotating();
    s.applyAnalyzerButtonLook();
  });
  on(kPLMUIApplicationDidEnterBackgroundNotification, [](PLMMainViewController& s, const PLMValue&) {
    if (s.statisticsTimer_) s.statisticsTimer_->invalidate();
    s.statisticsTimer_.reset();
  });
}

// ---- panels

std::shared_ptr<PLMDataContentViewController> PLMMainViewController::makeContentController(int64_t kind) {
  auto controller = std::make_shared<PLMPanelContentViewController>(kind, mainView().legacyToolBar(), hub_);
  controller->delegate = std::weak_ptr<PLMDataContentViewControllerDelegate>(self());
  return controller;
}

std::shared_ptr<PLMDataContentViewController> PLMMainViewController::shownContentController() const {
  const auto& children = childViewControllers();
  if (children.empty()) return nullptr;
  return std::dynamic_pointer_cast<PLMDataContentViewController>(children.back());
}

void PLMMainViewController::installContentController(int64_t kind) {
  if (kind < 0 || kind > 4) kind = 0;
  auto& v = mainView();
  v.setBackgroundColor(kPanels[kind].primaryBackground ? PLMColorPanel::primaryBackgroundColor()
                                                       : PLMColorPanel::rawBackgroundColor());
  auto old = childViewControllers();
  auto next = makeContentController(kind);
  addChildViewController(next);
  auto content = next->view();
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto container = v.dataContentContainerView();
  container->addSubview(content);
  PLMUILayoutConstraint::activate({
      content->leftAnchor().constraintEqualTo(container->leftAnchor()),
      content->rightAnchor().constraintEqualTo(container->rightAnchor()),
      content->topAnchor().constraintEqualTo(container->topAnchor()),
      content->bottomAnchor().constraintEqualTo(container->bottomAnchor()),
  });
  next->didMoveToParentViewController(this);
  for (auto& o : old) {
    o->willMoveToParentViewController(nullptr);
    o->view()->removeFromSuperview();
    o->removeFromParentViewController();
  }
}

int64_t PLMMainViewController::numberOfItemsInSection(PLMUICollectionView&, int64_t) {
  return 5;
}

PLMUICollectionViewCellPtr PLMMainViewController::cellForItemAtIndexPath(PLMUICollectionView& view,
                                                                         const PLMIndexPath& ip) {
  auto cell = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(
      view.dequeueReusableCell(kPLMDataPanelCollectionViewCellReuseIdentifier, ip));
  cell->setLockMarkHidden(true);
  const int64_t kind = kindAtPosition(ip.row);
  if (kind >= 0) {
    cell->setBackgroundType(kPanels[kind].backgroundType);
    cell->panelCellImageView()->setImage(PLMUIImage::named(panelImageName(kind, *hub_)));
    cell->panelCellTitleLabel()->setText(PLMLanguageManager::text(kPanels[kind].titleKey));
    cell->setLongPressMarkHidden(false);
  }
  cell->setBottomIndicatoreHidden(ip != selectedPanelIndexPath_);
  return cell;
}

bool PLMMainViewController::shouldHighlightItemAtIndexPath(PLMUICollectionView&, const PLMIndexPath&) {
  return mainView().topBarContainerView()->transform().isIdentity();
}

void PLMMainViewController::didSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) {
  handlerForCollectionView(view, ip, false, false);
}

void PLMMainViewController::willDisplayCell(PLMUICollectionView&, PLMUICollectionViewCell& cell,
                                            const PLMIndexPath& ip) {
  static_cast<PLMDataPanelCollectionViewCell&>(cell).setBottomIndicatoreHidden(ip != selectedPanelIndexPath_);
}

void PLMMainViewController::handlerForCollectionView(PLMUICollectionView& view, const PLMIndexPath& ip, bool animate,
                                                     bool forced) {
  if (!forced && ip == selectedPanelIndexPath_) {
    view.scrollToItem(ip, true);
    if (auto child = shownContentController()) child->currentMenuClicked();
    return;
  }
  const bool forward = selectedPanelIndexPath_.row < ip.row;
  if (auto old = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(
          view.cellForItemAtIndexPath(selectedPanelIndexPath_)))
    old->setBottomIndicatoreHidden(true);
  selectedPanelIndexPath_ = ip;
  if (auto cell = std::static_pointer_cast<PLMDataPanelCollectionViewCell>(view.cellForItemAtIndexPath(ip)))
    cell->setBottomIndicatoreHidden(false, true);
  auto strip = std::static_pointer_cast<PLMUICollectionView>(view.shared_from_this());
  PLMUIClock::shared().after(0.23, [strip, ip] { strip->scrollToItem(ip, true); });
  const int64_t kind = kindAtPosition(ip.row);
  if (kind < 0) return;
  auto& v = mainView();
  v.setBackgroundColor(kPanels[kind].primaryBackground ? PLMColorPanel::primaryBackgroundColor()
                                                       : PLMColorPanel::rawBackgroundColor());
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Normal);
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Highlighted);
  auto old = std::dynamic_pointer_cast<PLMPanelContentViewController>(shownContentController());
  if (old && old->kind() == kind) return;
  if (!animate || !old) return installContentController(kind);
  // A swipe slides the new panel in from the side it lies on.
  auto oldView = old->view();
  const PLMRect oldFrame = oldView->frame();
  installContentController(kind);
  auto next = shownContentController();
  // The outgoing view keeps its place by its frame while it slides out.
  oldView->setTranslatesAutoresizingMaskIntoConstraints(true);
  oldView->setFrame(oldFrame);
  v.dataContentContainerView()->addSubview(oldView);
  const double w = v.dataContentContainerView()->bounds().width();
  next->view()->setTransform(PLMAffineTransform::translation(forward ? w : -w, 0));
  PLMUIView::animate(
      PLMTimingPanel::shortControllerAnimationTransitionDuration(), 0, PLMUIViewAnimationOptions::CurveEaseOut,
      [next, oldView, forward, w] {
        next->view()->setTransform(PLMAffineTransform::identity());
        oldView->setTransform(PLMAffineTransform::translation(forward ? -w : w, 0));
      },
      [oldView](bool) { oldView->removeFromSuperview(); });
}

void PLMMainViewController::selectPanelOfKind(int64_t kind) {
  const int64_t item = positionOfKind(kind);
  if (item < 0) return;
  auto strip = mainView().dataPanelCollectionView();
  strip->selectItem(PLMIndexPath{0, item}, false);
  didSelectItemAtIndexPath(*strip, {0, item});
}

void PLMMainViewController::dataContentContainerViewSwipeGestureSwipedLeft() {
  if (!mainView().topBarContainerView()->transform().isIdentity() || selectedPanelIndexPath_.row >= 4) return;
  PLMIndexPath next{0, selectedPanelIndexPath_.row + 1};
  auto strip = mainView().dataPanelCollectionView();
  strip->selectItem(next, false);
  handlerForCollectionView(*strip, next, true, false);
}

void PLMMainViewController::dataContentContainerViewSwipeGestureSwipedRight() {
  if (!mainView().topBarContainerView()->transform().isIdentity() || selectedPanelIndexPath_.row <= 0) return;
  PLMIndexPath next{0, selectedPanelIndexPath_.row - 1};
  auto strip = mainView().dataPanelCollectionView();
  strip->selectItem(next, false);
  handlerForCollectionView(*strip, next, true, false);
}

void PLMMainViewController::dataContentViewControllerDidBouncesVertical(double distance) {
  mainView().translateVerticalDistance(distance);
}

void PLMMainViewController::circleButtonClicked() {
  auto button = mainView().circleButton();
  if (!button->isUserInteractionEnabled()) return;
  if (menu_.dimBackgroundView) {
    closeMenu();
    return;
  }
  if (auto child = shownContentController()) child->circleButtonClicked(*button);
}

void PLMMainViewController::closeMenu() {
  mainView().circleButton()->setUserInteractionEnabled(false);
  animateToHideAllExtraButtons();
  mainView().pinToBottom(false);
}

// ---- status buttons

void PLMMainViewController::applyUpdatingCountLook() {
  auto& resources = hub_->resources();
  const uint64_t n = resources.updatingCount();
  const size_t failed = resources.serverResourceErrorMutableDictionary().size() +
                        resources.filterResourceErrorMutableDictionary().size() +
                        resources.rewriteResourceErrorMutableDictionary().size();
  auto button = mainView().updatingCountButton();
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(), [button, n, failed] {
    if (n == 0 && failed != 0) {
      button->setBackgroundColor(PLMColorPanel::rejectColor());
      button->setTitle(std::to_string(failed));
      button->setImage(PLMUIImage::named("update-error"), PLMUIControlState::Normal);
      button->setImage(PLMUIImage::named("update-error"), PLMUIControlState::Highlighted);
      button->setAlpha(1);
      return;
    }
    button->setBackgroundColor(PLMColorPanel::secondaryTintColor());
    std::string format = PLMLanguageManager::text("PELLUMO_0822");
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, std::to_string(n));
    button->setTitle(format);
    button->setImage(nullptr, PLMUIControlState::Normal);
    button->setImage(nullptr, PLMUIControlState::Highlighted);
    button->setAlpha(n != 0 ? 1 : 0);
  });
}

void PLMMainViewController::applyActiveEngineCountLook() {
  const auto count = static_cast<uint32_t>(hub_->numberOfActiveEngineIdentifiers());
  if (count == shownActiveEngines_) return;
  shownActiveEngines_ = count;
  auto button = mainView().activeEngineCountButton();
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(), [button, count] {
    std::string format = PLMLanguageManager::text("PELLUMO_0848");
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, std::to_string(count));
    button->setTitle(format);
    button->setAlpha(count != 0 ? 1 : 0);
  });
}

void PLMMainViewController::applyAnalyzerButtonLook() {
  auto button = mainView().HTTPAnalyzerButton();
  const bool on = hub_->HTTPAnalyzerLevel() != 0;
  button->setHidden(!on);
  auto& layer = button->imageView()->layer();
  if (on && !layer.animationForKey(kWarningKey)) layer.addAnimation(warningAnimation(), kWarningKey);
  if (!on && layer.animationForKey(kWarningKey)) layer.removeAnimation(kWarningKey);
}

// ---- rotation of the circle button

bool PLMMainViewController::isCircleButtonRotating() const {
  auto& layer = mainView().circleButton()->imageView()->layer();
  return layer.animationForKey(kRotateKey) && layer.speed() != 0;
}

double PLMMainViewController::circleButtonRotationDuration() const {
  const auto* a = mainView().circleButton()->imageView()->layer().animationForKey(kRotateKey);
  return a ? a->duration : 0;
}

void PLMMainViewController::pauseRotation() {
  auto& layer = mainView().circleButton()->imageView()->layer();
  if (!layer.animationForKey(kRotateKey)) return;
  const double t = layer.convertTime(PLMUIClock::shared().now());
  layer.setSpeed(0);
  layer.setTimeOffset(t);
}

PLMUIBasicAnimation PLMMainViewController::circleRotation() const {
  return rotation(0, static_cast<float>(4.8));
}

void PLMMainViewController::keepRotating() {
  auto& layer = mainView().circleButton()->imageView()->layer();
  if (!layer.animationForKey(kRotateKey)) {
    layer.addAnimation(circleRotation(), kRotateKey);
    return;
  }
  if (layer.speed() != 0) return;
  // Resumes at the angle where it paused.
  const double paused = layer.timeOffset();
  layer.setSpeed(1);
  layer.setTimeOffset(0);
  layer.setBeginTime(0);
  layer.setBeginTime(layer.convertTime(PLMUIClock::shared().now()) - paused);
}

void PLMMainViewController::presentTunnelStatus(int64_t status, bool animated) {
  auto& v = mainView();
  if (statusIsUp(status)) {
    v.vpnSwitch()->setOn(true, animated);
    keepRotating();
  } else if (status == 0 || status == 1) {
    v.vpnSwitch()->setOn(false, animated);
    pauseRotation();
  }
}

void PLMMainViewController::VPNStatusChangedNotificationHandler(int64_t status) {
  mainView().connectionStateLabel()->setText(hub_->providerManager()->descriptionOfConnectionState());
  presentTunnelStatus(status, true);
  if (status == 0 || status == 1) {
    hub_->setPathStatusUnsatisfied(true);
    hub_->setTrafficInfoArray(std::nullopt);
    startDate_.reset();
    applyActiveEngineCountLook();
  }
  if (status != 1) return;
  auto group = PLMUserDefaults::group();
  auto text = group->stringForKey(kPLMTunnelProviderSessionLastDisconnectError);
  if (!text) return;
  // Reported at most once.
  group->removeObjectForKey(kPLMTunnelProviderSessionLastDisconnectError);
  if (tunnelProviderSessionAlert_) return;
  auto alert =
      PLMUIAlertController::make(PLMLanguageManager::text("TITLE_APP_NAME"), *text, PLMUIAlertControllerStyle::Alert);
  std::weak_ptr<PLMMainViewController> weak = self();
  auto done = PLMUIAlertAction::make(PLMLanguageManager::text("ACTION_DONE"), PLMUIAlertActionStyle::Default,
                                     [weak](PLMUIAlertAction&) {
                                       if (auto s = weak.lock()) s->tunnelProviderSessionAlert_.reset();
                                     });
  alert->addAction(done);
  alert->setPreferredAction(done);
  tunnelProviderSessionAlert_ = alert;
  PLMUIViewController* top = this;
  while (top->presentedViewController()) top = top->presentedViewController().get();
  top->presentViewController(alert, true);
}
