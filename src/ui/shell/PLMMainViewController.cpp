#include "ui/shell/PLMMainViewController.h"

#include <array>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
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
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/panels/PLMFilterContentViewController.h"
#include "ui/screens/panels/PLMRequestContentViewController.h"
#include "ui/screens/panels/PLMTrafficContentViewController.h"
#include "ui/screens/rewrites/PLMRewriteContentViewController.h"
#include "ui/screens/servers/PLMServerContentViewController.h"
#include "ui/screens/viewers/PLMLogContentViewController.h"
#include "ui/shell/PLMAnimationViewFireworks.h"
#include "ui/shell/PLMCircleMenu.h"
#include "ui/shell/PLMCircleRotation.h"
#include "ui/shell/PLMMainScreenDestinations.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMOutboundModeRows.h"
#include "ui/shell/PLMStatisticsTimer.h"
#include "ui/shell/PLMStatusButtons.h"

namespace {
// A task of this type runs when the user starts it from a list.
constexpr uint32_t kInteractionTask = 2;
// The strip holds one panel of each kind.
constexpr int64_t kStripPanels = 5;
// A tapped panel is scrolled to the strip's centre once its indicator has moved.
constexpr double kScrollToTappedPanelAfter = 0.23;
// On a big screen a width up to this shows the tiny strip.
constexpr double kTinyStripMaxWidth = 468;
// The tool bar is built again once the new width has been laid out.
constexpr double kToolbarAfterWidthChange = 0.1;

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
static_assert(kPanels.size() == kStripPanels);

const PanelRow& panelRow(PLMPanelKind kind) {
  return kPanels[size_t(kind)];
}

PLMUIColorPtr panelBackground(PLMPanelKind kind) {
  return panelRow(kind).primaryBackground ? PLMColorPanel::primaryBackgroundColor()
                                          : PLMColorPanel::rawBackgroundColor();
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
}  // namespace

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
    : PLMMainViewController(Stores::of(hub ? *hub : *PLMDashboardManager::sharedManager()), showLogo) {}

PLMMainViewController::~PLMMainViewController() {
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

// ---- life cycle and wiring

void PLMMainViewController::viewDidLoad() {
  auto& v = mainView();
  buildParts();
  v.updateTitleBarHeightConstraintLevel(uint64_t(stores_.look->currentInterfaceSize()), false, {});
  if (auto image = PLMOutboundModeRow::imageOf(stores_.switches->outboundMode())) trafficModeImage_ = image;
  firstLoading_ = true;
  if (stores_.engine->startDate()) {
    v.vpnSwitch()->setOn(true, false);
    rotation_->keepRotating();
  }
  observe();
  observeApplication();
  timer_->start();
  selectedPanelIndexPath_ = {0, 0};
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Normal);
  v.circleButton()->setImage(trafficModeImage_, PLMUIControlState::Highlighted);
  installContentController(panelOrder_.empty() ? PLMPanelKind::Server : panelOrder_.front());
  auto strip = v.dataPanelCollectionView();
  strip->setDataSource(std::weak_ptr<PLMUICollectionViewDataSource>(self()));
  strip->setCollectionDelegate(std::weak_ptr<PLMUICollectionViewDelegate>(self()));
  strip->registerCellClass<PLMDataPanelCollectionViewCell>(kPLMDataPanelCollectionViewCellReuseIdentifier);
  wireControls();
  // The session is known at once here; the engine's state is shown as it stands.
  v.connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  presentTunnelStatus(stores_.engine->tunnelStatus(), false);
  if (stores_.selections) stores_.selections->refreshServerLocation();
}

// The parts hold the view and call back through this screen held weakly.
void PLMMainViewController::buildParts() {
  auto view = std::static_pointer_cast<PLMMainView>(this->view());
  std::weak_ptr<PLMMainViewController> weak = self();
  rotation_ = std::make_shared<PLMCircleRotation>(view->circleButton());
  timer_ = std::make_shared<PLMStatisticsTimer>(PLMStatisticsTimer::Stores{stores_.engine, stores_.statistics}, view,
                                                rotation_, [weak] {
                                                  if (auto s = weak.lock()) s->statisticsAnswered();
                                                });
  status_ =
      std::make_shared<PLMStatusButtons>(PLMStatusButtons::Stores{stores_.engine, stores_.statistics, stores_.switches,
                                                                  stores_.resources, stores_.locations},
                                         view, weak);
  status_->install();
  menu_ =
      std::make_shared<PLMCircleMenu>(PLMCircleMenu::Stores{stores_.engine, stores_.switches, stores_.resources}, view,
                                      PLMCircleMenu::Hooks{[weak](PLMOutboundMode mode) {
                                                             auto s = weak.lock();
                                                             if (!s) return;
                                                             s->mainView().dataPanelCollectionView()->reloadData();
                                                             s->applyModeImage(mode);
                                                           },
                                                           [weak](const PLMAlert& alert) {
                                                             if (auto s = weak.lock()) s->presentOnTop(alert);
                                                           }});
  menu_->install();
}

void PLMMainViewController::wireControls() {
  auto& v = mainView();
  std::weak_ptr<PLMMainViewController> weak = self();
  v.circleButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->circleButtonTapped();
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
}

void PLMMainViewController::viewWillAppear(bool) {
  if (stores_.engine->startDate()) rotation_->keepRotating();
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
// as this screen does).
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
  c.push_back(stores_.switches->rewriteChanged.connect([reloadStrip](bool) { reloadStrip(); }));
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
}

// The application's own life-cycle notifications.
void PLMMainViewController::observeApplication() {
  std::weak_ptr<PLMMainViewController> weak = self();
  auto on = [&](const char* name, void (*handler)(PLMMainViewController&)) {
    applicationObservers_.push_back(PLMNotificationCenter::defaultCenter().addObserver(
        name, PLMDispatchQueue::main(), [weak, handler](const std::string&, const PLMValue&) {
          if (auto s = weak.lock()) handler(*s);
        }));
  };
  on(kPLMUIApplicationWillEnterForegroundNotification, [](PLMMainViewController& s) {
    if (auto child = s.shownContentController()) child->adjustContentOffset();
    s.timer_->start();
  });
  on(kPLMUIApplicationDidBecomeActiveNotification, [](PLMMainViewController& s) {
    if (s.stores_.engine->startDate()) s.rotation_->keepRotating();
    s.status_->applyAnalyzerButtonLook();
  });
  on(kPLMUIApplicationDidEnterBackgroundNotification, [](PLMMainViewController& s) { s.timer_->stop(); });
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
  status_->applyUpdatingCountLook();
  auto strip = mainView().dataPanelCollectionView();
  strip->reloadData();
  strip->selectItem(selectedPanelIndexPath_, false);
  if (stores_.selections) stores_.selections->refreshServerLocation();
}

// Announced for a change by any process, this one's mode buttons included: the open
// menu offers the old modes, so it closes.
void PLMMainViewController::outboundModeChanged(std::optional<PLMOutboundMode> mode) {
  mainView().dataPanelCollectionView()->reloadData();
  if (menu_->isOpen()) menu_->close();
  if (mode) applyModeImage(mode);
}

void PLMMainViewController::applyModeImage(std::optional<PLMOutboundMode> mode) {
  trafficModeImage_ = PLMOutboundModeRow::imageOf(mode);
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
    mainView().circleButton()->setImage(trafficModeImage_, state);
}

void PLMMainViewController::statisticsAnswered() {
  if (auto child = shownContentController()) child->refreshInfo();
  if (auto sheet = PLMTrafficContentViewController::sheetOf(presentedViewController())) sheet->refreshInfo();
}

void PLMMainViewController::viewWillTransitionToSize(PLMSize size) {
  if (!PLMSystemInfo::hasBigScreen()) return;
  const bool narrow = size.width <= kTinyStripMaxWidth;
  const double previous = PLMWireframePanel::compactPanelWidth();
  if (narrow) PLMWireframePanel::setCompactPanelWidth(size.width);
  const PLMInterfaceSize wanted = narrow ? PLMInterfaceSize::Tiny : PLMInterfaceSize::Full;
  if (stores_.look->currentInterfaceSize() != wanted) {
    stores_.look->updateInterfaceSize(wanted);
    std::weak_ptr<PLMMainViewController> weak = self();
    mainView().updateTitleBarHeightConstraintLevel(uint64_t(wanted), false, [weak](bool) {
      auto s = weak.lock();
      if (!s) return;
      s->updatePanelOrder();
      s->mainView().dataPanelCollectionView()->reloadData();
      s->selectServerPanel();
    });
  } else if (narrow && size.width != previous) {
    mainView().updatePanelCollectionViewTinyFlowLayout();
  }
  if (menu_) menu_->setWidth(size.width);
  std::weak_ptr<PLMMainViewController> weak = self();
  PLMUIClock::shared().after(kToolbarAfterWidthChange, [weak] {
    if (auto s = weak.lock())
      if (auto child = s->shownContentController()) child->updateToolbarItems();
  });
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
  v.setBackgroundColor(panelBackground(kind));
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
  return kStripPanels;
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
  PLMUIClock::shared().after(kScrollToTappedPanelAfter, [strip, ip] { strip->scrollToItem(ip, true); });
  const auto found = kindAtPosition(ip.row);
  if (!found) return;
  const PLMPanelKind kind = *found;
  auto& v = mainView();
  v.setBackgroundColor(panelBackground(kind));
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
  if (!mainView().topBarContainerView()->transform().isIdentity() || selectedPanelIndexPath_.row >= kStripPanels - 1)
    return;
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
  if (menu_->isOpen()) {
    menu_->close();
    return;
  }
  if (auto child = shownContentController()) child->circleButtonClicked(*button);
}

void PLMMainViewController::circleButtonTapped() {
  // An open quick menu closes first; otherwise the tap opens the menu.
  const bool quickMenuOpen = menu_->isOpen();
  circleButtonClicked();
  if (!quickMenuOpen && mainView().circleButton()->isUserInteractionEnabled()) PLMOpen(*this, PLMTo::Menu{});
}

// ---- a panel's long press

void PLMMainViewController::panelLongPressed(PLMDataPanelCollectionViewCell& cell, int64_t item) {
  const auto kind = kindAtPosition(item);
  if (auto to = kind ? PLMMainScreenDestinations::forPanel(*kind) : std::nullopt)
    if (PLMOpen(*this, std::move(*to))) return;
  // No screen behind the panel: the press still shows that it was taken.
  const PLMRect b = cell.bounds();
  auto firework = std::make_shared<PLMAnimationViewFireworks>(PLMPoint{b.width() / 2, b.height() / 2}, cell);
  firework->animateOnceWithCompletionHandler({});
}

// ---- the switch

void PLMMainViewController::presentError(const std::string& title, const std::string& message) {
  presentOnTop({.title = PLMText::key(title),
                .message = PLMText::verbatim(message),
                .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}});
}

std::shared_ptr<PLMUIViewController> PLMMainViewController::presentOnTop(const PLMAlert& alert) {
  PLMUIViewController* top = this;
  while (top->presentedViewController()) top = top->presentedViewController().get();
  auto made = alert.make(this);
  top->presentViewController(made, true);
  return made;
}

void PLMMainViewController::refuseStart(const PLMEngineRefusal& refusal) {
  auto vpnSwitch = mainView().vpnSwitch();
  vpnSwitch->setOn(false, true);
  vpnSwitch->setUserInteractionEnabled(true);
  rotation_->pause();
  presentError(PLMEngineRefusal::kTitleKey, refusal.message());
}

void PLMMainViewController::vpnSwitchHandler() {
  auto vpnSwitch = mainView().vpnSwitch();
  if (!vpnSwitch->isOn()) {
    std::weak_ptr<PLMMainViewController> weak = self();
    stores_.engine->stopTunnelWithCompletionHandler([weak](std::optional<PLMError> error) {
      auto s = weak.lock();
      if (!s || !error) return;
      s->mainView().vpnSwitch()->setOn(true, true);
      s->rotation_->keepRotating();
      s->presentError("TITLE_ERROR", error->localizedDescription());
    });
    return;
  }
  vpnSwitch->setUserInteractionEnabled(false);
  std::weak_ptr<PLMMainViewController> weak = self();
  auto progress = [weak](PLMEngineControl::StartStage stage) {
    if (auto s = weak.lock()) s->startProgressed(stage);
  };
  stores_.engine->startTunnelWithCompletionHandler(progress, [weak](std::optional<PLMEngineRefusal> refusal) {
    if (auto s = weak.lock()) s->startEnded(refusal);
  });
}

void PLMMainViewController::startProgressed(PLMEngineControl::StartStage stage) {
  using Stage = PLMEngineControl::StartStage;
  // The intermediate states of the start do not move the circle button.
  if (stage == Stage::ChecksPassed) observingStatus_ = false;
  if (stage == Stage::DatabaseBuildBegins) {
    databaseIndicator_ = PLMLoadingIndicatorView::initWithTop();
    databaseIndicator_->showHud();
  }
  if (stage == Stage::DatabaseBuildEnds && databaseIndicator_) std::exchange(databaseIndicator_, nullptr)->removeHud();
  if (stage == Stage::StartRequested && stores_.switches->HTTPAnalyzerLevel() == 1) presentAnalyzerWarning();
}

void PLMMainViewController::presentAnalyzerWarning() {
  std::string message = PLMLanguageManager::text("PELLUMO_0429");
  if (!stores_.switches->extraMitMHostnames().empty())
    message += "\n\n" + PLMLanguageManager::text("PELLUMO_0507") + ": " + stores_.switches->extraMitMHostnames();
  PLMAlert{.title = "TITLE_WARNING", .message = PLMText::verbatim(message), .actions = {{"ACTION_OK"}}}.present(*this);
}

void PLMMainViewController::startEnded(const std::optional<PLMEngineRefusal>& refusal) {
  observingStatus_ = true;
  if (refusal) return refuseStart(*refusal);
  auto vpnSwitch = mainView().vpnSwitch();
  presentTunnelStatus(stores_.engine->tunnelStatus(), true);
  mainView().connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor()->withAlphaComponent(0.3));
  const double wait = PLMTimingPanel::switchButtonAnimationDuration();
  PLMUIClock::shared().after(wait, [vpnSwitch, wait] {
    vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor());
    PLMUIClock::shared().after(wait, [vpnSwitch] { vpnSwitch->setUserInteractionEnabled(true); });
  });
}

void PLMMainViewController::stopRunningVPNIfNeeded() {
  if (mainView().vpnSwitch()->isOn()) stores_.engine->stopRunningTunnelIfNeeded();
}

void PLMMainViewController::presentTunnelStatus(PLMEngineStatus status, bool animated) {
  auto& v = mainView();
  if (plm_engineIsUp(status)) {
    v.vpnSwitch()->setOn(true, animated);
    rotation_->keepRotating();
  } else {
    v.vpnSwitch()->setOn(false, animated);
    rotation_->pause();
  }
}

void PLMMainViewController::VPNStatusChangedNotificationHandler(PLMEngineStatus status) {
  mainView().connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  presentTunnelStatus(status, true);
  if (!plm_engineIsUp(status)) {
    stores_.statistics->setPathStatusUnsatisfied(true);
    stores_.statistics->setTrafficInfoArray(std::nullopt);
    timer_->engineStopped();
    status_->applyActiveEngineCountLook();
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
