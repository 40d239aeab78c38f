#include "ui/shell/PLMMainViewController.h"

#include <array>
#include <cmath>

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMStatisticsStore.h"
#include "hub/PLMSwitches.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/panels/PLMFilterContentViewController.h"
#include "ui/screens/panels/PLMRequestContentViewController.h"
#include "ui/screens/rewrites/PLMRewriteContentViewController.h"
#include "ui/screens/servers/PLMServerContentViewController.h"
#include "ui/screens/viewers/PLMLogContentViewController.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMOutboundModeRows.h"

namespace {
constexpr const char* kRotateKey = "kPLMMainViewControllerCircleButtonRotateAnimationKey";
constexpr const char* kWarningKey = "kPLMMainViewControllerWarningAnimationKey";
// A task of this type runs when the user starts it from a list.
constexpr uint32_t kInteractionTask = 2;

// The panels of the strip, one row per kind in the kinds' order: the title, the cell's
// background, the content's background, and the image by whether what it shows is on.
struct PanelRow {
  PLMPanelKind kind;
  const char* titleKey;
  int64_t backgroundType;
  bool primaryBackground;  // else the raw background
  const char* imageOn;
  const char* imageOff;
  bool (*isOn)(const PLMSwitches& switches);
};
constexpr std::array kPanels{
    PanelRow{PLMPanelKind::Server, "PELLUMO_0025", 0, false, "proxy-default", "proxy-disable",
             [](const PLMSwitches& s) { return s.outboundMode() != PLMOutboundMode::Direct; }},
    PanelRow{PLMPanelKind::Filter, "PELLUMO_0071", 3, false, "filter", "filter-disable",
             [](const PLMSwitches& s) { return s.outboundMode() == PLMOutboundMode::Filter; }},
    PanelRow{PLMPanelKind::Rewrite, "PELLUMO_0304", 4, false, "rewrite", "rewrite-disable",
             [](const PLMSwitches& s) { return s.rewriteEnabled(); }},
    PanelRow{PLMPanelKind::Activity, "PELLUMO_0101", 5, true, "request", "request-disable",
             [](const PLMSwitches& s) { return s.networkActivityIsOn(); }},
    PanelRow{PLMPanelKind::Log, "PELLUMO_0104", 9, true, "log", "log", [](const PLMSwitches&) { return true; }},
};
static_assert([] {
  for (size_t i = 0; i < kPanels.size(); i++)
    if (kPanels[i].kind != kPLMPanelKinds[i]) return false;
  return true;
}());

const PanelRow& panelRow(PLMPanelKind kind) {
  return kPanels[size_t(kind)];
}

// What a configuration change other than the general one redraws: the server panel's
// cell (a policy changed), and the panel that re-reads its list when it shows.
struct ChangeRow {
  PLMConfigurationChange change;
  bool serverCell;
  PLMPanelKind panel;
};
constexpr ChangeRow kChanges[] = {
    {PLMConfigurationChange::PolicyOrder, false, PLMPanelKind::Server},
    {PLMConfigurationChange::Policy, true, PLMPanelKind::Server},
    {PLMConfigurationChange::RewriteAdded, false, PLMPanelKind::Rewrite},
    {PLMConfigurationChange::RewriteDeleted, false, PLMPanelKind::Rewrite},
    {PLMConfigurationChange::FilterAdded, false, PLMPanelKind::Filter},
    {PLMConfigurationChange::FilterDeleted, false, PLMPanelKind::Filter},
};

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

// A count in a format text's "%@".
std::string formatCount(const char* key, uint64_t count) {
  std::string format = PLMLanguageManager::text(key);
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, std::to_string(count));
  return format;
}
}  // namespace

PLMUIImagePtr PLMMainViewController::modeImage(std::optional<PLMOutboundMode> mode) {
  const char* name = PLMOutboundModeRow::of(mode).image;
  return name ? PLMUIImage::named(name) : nullptr;
}

PLMMainViewController::Stores PLMMainViewController::Stores::of(const PLMDashboardManager& hub) {
  return {hub.engine(),      hub.statistics(),      hub.switches(),
          hub.look(),        hub.sharedResources(), hub.configurationEvents(),
          hub.selections(),  hub.latencyTests(),    hub.sharedExitLocations(),
          hub.sharedImages()};
}

PLMMainViewController::PLMMainViewController(Stores stores, bool showLogo)
    : stores_(std::move(stores)), showLogo_(showLogo) {
  updatePanelOrder();
}

PLMMainViewController::PLMMainViewController(const std::shared_ptr<PLMDashboardManager>& hub, bool showLogo)
    : PLMMainViewController(Stores::of(hub ? *hub : *PLMDashboardManager::sharedManager()), showLogo) {
  hub_ = hub;
}

PLMMainViewController::~PLMMainViewController() {
  if (statisticsTimer_) statisticsTimer_->invalidate();
  for (uint64_t token : applicationObservers_) PLMNotificationCenter::defaultCenter().removeObserver(token);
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
  panelOrder_ = stores_.look->panelNames();
}

std::optional<PLMPanelKind> PLMMainViewController::kindAtPosition(int64_t item) const {
  if (item < 0 || uint64_t(item) >= panelOrder_.size()) return std::nullopt;
  return panelOrder_[size_t(item)];
}

int64_t PLMMainViewController::positionOfKind(PLMPanelKind kind) const {
  auto it = std::find(panelOrder_.begin(), panelOrder_.end(), kind);
  return it == panelOrder_.end() ? -1 : int64_t(it - panelOrder_.begin());
}

void PLMMainViewController::viewDidLoad() {
  auto& v = mainView();
  applyUpdatingCountLook();
  applyAnalyzerButtonLook();
  v.updateTitleBarHeightConstraintLevel(uint64_t(stores_.look->currentInterfaceSize()), false, {});
  if (auto image = modeImage(stores_.switches->outboundMode())) trafficModeImage_ = image;
  firstLoading_ = true;
  if (stores_.engine->startDate()) {
    v.vpnSwitch()->setOn(true, false);
    keepRotating();
  }
  observe();
  initTimer();
  selectedPanelIndexPath_ = {0, 0};
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Normal);
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Highlighted);
  installContentController(panelOrder_.empty() ? PLMPanelKind::Server : panelOrder_.front());
  auto strip = v.dataPanelCollectionView();
  strip->setDataSource(std::weak_ptr<PLMUICollectionViewDataSource>(self()));
  strip->setCollectionDelegate(std::weak_ptr<PLMUICollectionViewDelegate>(self()));
  strip->registerCellClass<PLMDataPanelCollectionViewCell>(kPLMDataPanelCollectionViewCellReuseIdentifier);
  std::weak_ptr<PLMMainViewController> weak = self();
  v.circleButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->circleButtonTapped();
  });
  circleMenuInteraction_ =
      std::make_shared<PLMUIContextMenuInteraction>(std::weak_ptr<PLMUIContextMenuInteractionDelegate>(self()));
  v.circleButton()->addInteraction(circleMenuInteraction_);
  v.updatingCountButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->updatingCountButtonClicked();
  });
  v.activeEngineCountButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->activeEngineCountButtonClicked();
  });
  v.HTTPAnalyzerButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->HTTPAnalyzerButtonClicked();
  });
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
  v.connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  presentTunnelStatus(stores_.engine->tunnelStatus(), false);
  // A screen built again (a new width) shows the location known so far until the
  // lookup asked here answers.
  if (stores_.locations && stores_.locations->serverLocation()) serverLocationInfoDidChanged();
  if (stores_.selections) stores_.selections->refreshServerLocation();
}

void PLMMainViewController::viewWillAppear(bool) {
  if (stores_.engine->startDate()) keepRotating();
}

void PLMMainViewController::viewDidAppear(bool animated) {
  // The shown panel appears with the screen that holds it (the log panel reads its file then).
  if (auto child = shownContentController()) child->viewDidAppear(animated);
  if (mainView().logoView()) mainView().dismissLogoViewCompletion({});
  if (!firstLoading_) return;
  firstLoading_ = false;
  mainView().dataPanelCollectionView()->selectItem(selectedPanelIndexPath_, false);
  // The icons of the tasks a user starts by hand are fetched now, so the lists that
  // offer them show them at once.
  if (stores_.images)
    for (const auto& task : PLMTaskStore::tasks())
      if (task.type == kInteractionTask && task.enabled && !task.imageLocation.empty())
        stores_.images->getTaskImage(task.imageLocation, [](PLMImageCache::Image) {});
}

// The stores' signals, released with this screen (their slots run on the main queue,
// as this screen does), and the application's own life-cycle notifications.
void PLMMainViewController::observe() {
  auto reloadStrip = [this] { mainView().dataPanelCollectionView()->reloadData(); };
  auto& c = connections_;
  c.push_back(stores_.engine->statusChanged.connect([this](PLMEngineStatus status) {
    if (observingStatus_) VPNStatusChangedNotificationHandler(status);
  }));
  c.push_back(stores_.configuration->configurationChanged.connect(
      [this](PLMConfigurationChange change) { configurationChangeHandler(change); }));
  // Posted from any queue by the configuration manager and the persistent storage; the
  // hub hands them over on the main queue.
  c.push_back(stores_.configuration->runningEngineOutdated.connect([this] { stopRunningVPNIfNeeded(); }));
  c.push_back(stores_.configuration->editRefused.connect(
      [this](const PLMError& error) { presentError("TITLE_ERROR", error.localizedDescription()); }));
  c.push_back(stores_.switches->outboundModeChanged.connect(
      [this](std::optional<PLMOutboundMode> mode) { outboundModeChanged(mode); }));
  c.push_back(stores_.switches->analyzerChanged.connect([this](bool) { applyAnalyzerButtonLook(); }));
  c.push_back(stores_.switches->rewriteChanged.connect([reloadStrip](bool) { reloadStrip(); }));
  c.push_back(stores_.resources->updatingCountChanged.connect([this](uint64_t) { applyUpdatingCountLook(true); }));
  // The count of running script engines comes with each statistics reply.
  c.push_back(stores_.statistics->statisticsChanged.connect([this](auto&) { applyActiveEngineCountLook(); }));
  c.push_back(stores_.look->networkActivityChanged.connect(reloadStrip));
  c.push_back(stores_.look->panelOrderChanged.connect([this](auto&) {
    updatePanelOrder();
    auto strip = mainView().dataPanelCollectionView();
    strip->reloadData();
    handlerForCollectionView(*strip, selectedPanelIndexPath_, false, true);
  }));
  c.push_back(stores_.look->interfaceSizeChanged.connect([this](PLMInterfaceSize size) {
    std::weak_ptr<PLMMainViewController> weak = self();
    mainView().updateTitleBarHeightConstraintLevel(uint64_t(size), true, [weak](bool) {
      auto again = weak.lock();
      if (!again) return;
      again->updatePanelOrder();
      again->mainView().dataPanelCollectionView()->reloadData();
    });
  }));
  c.push_back(stores_.look->toolbarItemsChanged.connect([this] {
    if (auto child = shownContentController()) child->updateToolbarItems();
  }));
  c.push_back(stores_.look->toolbarStateChanged.connect([this] {
    if (auto child = shownContentController()) child->updateToolbarState();
  }));

  std::weak_ptr<PLMMainViewController> weak = self();
  auto on = [&](const char* name, void (*handler)(PLMMainViewController&)) {
    applicationObservers_.push_back(PLMNotificationCenter::defaultCenter().addObserver(
        name, PLMDispatchQueue::main(), [weak, handler](const std::string&, const PLMValue&) {
          if (auto s = weak.lock()) handler(*s);
        }));
  };
  on(PLMDashboardManagerNotificationServerLocationInfoDidChanged,
     [](PLMMainViewController& s) { s.serverLocationInfoDidChanged(); });
  on(PLMDashboardManagerNotificationServerLocationInfoInChecking,
     [](PLMMainViewController& s) { s.serverLocationCleared(); });
  on(PLMDashboardManagerNotificationServerLocationInfoUnknown,
     [](PLMMainViewController& s) { s.serverLocationCleared(); });
  on(kPLMUIApplicationWillEnterForegroundNotification, [](PLMMainViewController& s) {
    if (auto child = s.shownContentController()) child->adjustContentOffset();
    s.initTimer();
  });
  on(kPLMUIApplicationDidBecomeActiveNotification, [](PLMMainViewController& s) {
    if (s.stores_.engine->startDate()) s.keepRotating();
    s.applyAnalyzerButtonLook();
  });
  on(kPLMUIApplicationDidEnterBackgroundNotification, [](PLMMainViewController& s) {
    if (s.statisticsTimer_) s.statisticsTimer_->invalidate();
    s.statisticsTimer_.reset();
  });
}

void PLMMainViewController::configurationChangeHandler(PLMConfigurationChange change) {
  if (change == PLMConfigurationChange::DidChange) return configurationChanged();
  for (const ChangeRow& row : kChanges) {
    if (row.change != change) continue;
    // The server cell's image follows the mode, which the strip's reload reads again.
    if (row.serverCell) mainView().dataPanelCollectionView()->reloadItems({{0, positionOfKind(PLMPanelKind::Server)}});
    if (auto child = shownContentController(); child && child->panelKind() == row.panel) child->refreshUI();
    return;
  }
}

void PLMMainViewController::configurationChanged() {
  selectedPanelIndexPath_ = {0, positionOfKind(PLMPanelKind::Server)};
  // A server panel already shown stays: it reads the configuration again itself, and a
  // sheet it presents (an editor that has just saved) keeps the screen it returns to.
  if (auto shown = shownContentController(); !shown || shown->panelKind() != PLMPanelKind::Server)
    installContentController(PLMPanelKind::Server);
  applyUpdatingCountLook();
  auto strip = mainView().dataPanelCollectionView();
  strip->reloadData();
  strip->selectItem(selectedPanelIndexPath_, false);
  if (stores_.selections) stores_.selections->refreshServerLocation();
}

// Announced for a change by any process, this one's mode buttons included: the open
// menu offers the old modes, so it closes.
void PLMMainViewController::outboundModeChanged(std::optional<PLMOutboundMode> mode) {
  mainView().dataPanelCollectionView()->reloadData();
  if (menu_.dimBackgroundView) closeMenu();
  if (mode) applyModeImage(mode);
}

void PLMMainViewController::applyModeImage(std::optional<PLMOutboundMode> mode) {
  trafficModeImage_ = modeImage(mode);
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
    mainView().circleButton()->setImage(trafficModeImage_, state);
}

// ---- panels

std::shared_ptr<PLMDataContentViewController> PLMMainViewController::makeContentController(PLMPanelKind kind) {
  std::shared_ptr<PLMDataContentViewController> controller;
  if (kind == PLMPanelKind::Activity)
    controller = std::make_shared<PLMRequestContentViewController>(mainView().legacyToolBar(), stores_.statistics,
                                                                   stores_.engine);
  else if (kind == PLMPanelKind::Server && stores_.selections && stores_.latency)
    controller = std::make_shared<PLMServerContentViewController>(mainView().legacyToolBar(), stores_.statistics,
                                                                  stores_.selections, stores_.latency,
                                                                  stores_.configuration, stores_.look);
  else if (kind == PLMPanelKind::Filter)
    controller = std::make_shared<PLMFilterContentViewController>(
        mainView().legacyToolBar(), stores_.statistics, stores_.engine, stores_.configuration, stores_.resources);
  else if (kind == PLMPanelKind::Rewrite && stores_.configuration)
    controller = std::make_shared<PLMRewriteContentViewController>(mainView().legacyToolBar(), stores_.statistics,
                                                                   stores_.configuration, stores_.resources);
  else if (kind == PLMPanelKind::Log)
    controller =
        std::make_shared<PLMLogContentViewController>(mainView().legacyToolBar(), stores_.engine, stores_.statistics);
  else
    controller = std::make_shared<PLMPanelContentViewController>(kind, mainView().legacyToolBar(), stores_.statistics);
  controller->delegate = std::weak_ptr<PLMDataContentViewControllerDelegate>(self());
  return controller;
}

std::shared_ptr<PLMDataContentViewController> PLMMainViewController::shownContentController() const {
  const auto& children = childViewControllers();
  if (children.empty()) return nullptr;
  return std::dynamic_pointer_cast<PLMDataContentViewController>(children.back());
}

void PLMMainViewController::installContentController(PLMPanelKind kind) {
  auto& v = mainView();
  v.setBackgroundColor(panelRow(kind).primaryBackground ? PLMColorPanel::primaryBackgroundColor()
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
  // A panel chosen while the screen shows appears at once.
  if (view()->window()) {
    next->viewWillAppear(false);
    next->viewDidAppear(false);
  }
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
  if (const auto kind = kindAtPosition(ip.row)) {
    const PanelRow& row = panelRow(*kind);
    cell->setBackgroundType(row.backgroundType);
    cell->panelCellImageView()->setImage(PLMUIImage::named(row.isOn(*stores_.switches) ? row.imageOn : row.imageOff));
    cell->panelCellTitleLabel()->setText(PLMLanguageManager::text(row.titleKey));
    cell->setLongPressMarkHidden(false);
    auto press = cell->longPressGestureRecognizer();
    press->removeAllTargets();
    std::weak_ptr<PLMMainViewController> weak = self();
    const int64_t item = ip.row;
    press->addTarget([weak, item](PLMUIGestureRecognizer& r) {
      auto s = weak.lock();
      if (!s || r.state() != PLMUIGestureRecognizerState::Began) return;
      if (auto cell = std::dynamic_pointer_cast<PLMDataPanelCollectionViewCell>(r.view()->shared_from_this()))
        s->panelLongPressed(*cell, item);
    });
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
  const auto found = kindAtPosition(ip.row);
  if (!found) return;
  const PLMPanelKind kind = *found;
  auto& v = mainView();
  v.setBackgroundColor(panelRow(kind).primaryBackground ? PLMColorPanel::primaryBackgroundColor()
                                                        : PLMColorPanel::rawBackgroundColor());
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Normal);
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Highlighted);
  auto old = shownContentController();
  if (old && old->panelKind() == kind) return;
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

void PLMMainViewController::selectPanelOfKind(PLMPanelKind kind) {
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

void PLMMainViewController::circleButtonTapped() {
  // An open quick menu closes first; otherwise the tap opens the menu.
  const bool quickMenuOpen = menu_.dimBackgroundView != nullptr;
  circleButtonClicked();
  if (!quickMenuOpen && mainView().circleButton()->isUserInteractionEnabled()) PLMOpen(*this, PLMTo::Menu{});
}

void PLMMainViewController::closeMenu() {
  mainView().circleButton()->setUserInteractionEnabled(false);
  animateToHideAllExtraButtons();
  mainView().pinToBottom(false);
}

// ---- status buttons

void PLMMainViewController::applyUpdatingCountLook(bool scriptsAndData) {
  auto& resources = *stores_.resources;
  const uint64_t n = resources.updatingCount();
  size_t failed = resources.serverResourceErrorMutableDictionary().size() +
                  resources.filterResourceErrorMutableDictionary().size() +
                  resources.rewriteResourceErrorMutableDictionary().size();
  // A change of the count also counts the scripts and bodies that failed.
  if (scriptsAndData)
    failed +=
        resources.scriptResourceErrorMutableDictionary().size() + resources.dataResourceErrorMutableDictionary().size();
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
    button->setTitle(formatCount("PELLUMO_0822", n));
    button->setImage(nullptr, PLMUIControlState::Normal);
    button->setImage(nullptr, PLMUIControlState::Highlighted);
    button->setAlpha(n != 0 ? 1 : 0);
  });
}

void PLMMainViewController::applyActiveEngineCountLook() {
  const auto count = static_cast<uint32_t>(stores_.statistics->numberOfActiveEngineIdentifiers());
  if (count == shownActiveEngines_) return;
  shownActiveEngines_ = count;
  auto button = mainView().activeEngineCountButton();
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(), [button, count] {
    button->setTitle(formatCount("PELLUMO_0848", count));
    button->setAlpha(count != 0 ? 1 : 0);
  });
}

void PLMMainViewController::applyAnalyzerButtonLook() {
  auto button = mainView().HTTPAnalyzerButton();
  const bool on = stores_.switches->HTTPAnalyzerLevel() != 0;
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
  // Paused already: setting it again would redraw the page for nothing.
  if (!layer.animationForKey(kRotateKey) || layer.speed() == 0) return;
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

void PLMMainViewController::presentTunnelStatus(PLMEngineStatus status, bool animated) {
  auto& v = mainView();
  if (plm_engineIsUp(status)) {
    v.vpnSwitch()->setOn(true, animated);
    keepRotating();
  } else {
    v.vpnSwitch()->setOn(false, animated);
    pauseRotation();
  }
}

void PLMMainViewController::VPNStatusChangedNotificationHandler(PLMEngineStatus status) {
  mainView().connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  presentTunnelStatus(status, true);
  if (!plm_engineIsUp(status)) {
    stores_.statistics->setPathStatusUnsatisfied(true);
    stores_.statistics->setTrafficInfoArray(std::nullopt);
    startDate_.reset();
    applyActiveEngineCountLook();
  }
  if (status != PLMEngineStatus::Disconnected) return;
  // Reported at most once.
  auto text = stores_.engine->takeLastDisconnectError();
  if (!text || tunnelProviderSessionAlert_) return;
  tunnelProviderSessionAlert_ = presentOnTop({.title = "TITLE_APP_NAME",
                                              .message = PLMText::verbatim(*text),
                                              .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true,
                                                           [this] { tunnelProviderSessionAlert_.reset(); }}}});
}
