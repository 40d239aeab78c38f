#include "ui/shell/PLMMainViewController.h"

#include "foundation/PLMSystemInfo.h"
#include "hub/PLMAppIcon.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMRootCertificate.h"
#include "hub/PLMStatisticsStore.h"
#include "hub/PLMSwitches.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMAlert.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/panels/PLMTrafficContentViewController.h"
#include "ui/shell/PLMCircleMenu.h"
#include "ui/shell/PLMCircleRotation.h"
#include "ui/shell/PLMEngineSwitch.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMOutboundModeRows.h"
#include "ui/shell/PLMPanelContentHost.h"
#include "ui/shell/PLMPanelStrip.h"
#include "ui/shell/PLMStatisticsTimer.h"
#include "ui/shell/PLMStatusButtons.h"

namespace {
// A task of this type runs when the user starts it from a list.
constexpr uint32_t kInteractionTask = 2;
}  // namespace

PLMMainViewController::Stores PLMMainViewController::Stores::of(const PLMDashboardManager& hub) {
  return {hub.engine(),       hub.statistics(),      hub.switches(),
          hub.look(),         hub.sharedResources(), hub.configurationEvents(),
          hub.selections(),   hub.latencyTests(),    hub.sharedExitLocations(),
          hub.sharedImages(), hub.requestRecords(),  hub.tasks(),
          hub.filters(),      hub.policies(),        hub.servers(),
          hub.rewrites(),     hub.scripts(),         hub.failedUpdates(),
          hub.appIcon(),      hub.rootCertificate()};
}

PLMMainViewController::PLMMainViewController(Stores stores, bool showLogo)
    : stores_(std::move(stores)), showLogo_(showLogo) {}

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
  setView(std::make_shared<PLMMainView>(
      showLogo_, showLogo_ && stores_.appIcon ? stores_.appIcon->alternateIconName() : std::nullopt));
  showLogo_ = false;
}

void PLMMainViewController::viewDidLoad() {
  auto& v = mainView();
  buildParts();
  v.updateTitleBarHeightConstraintLevel(uint64_t(stores_.look->currentInterfaceSize()), false, {});
  if (auto image = PLMOutboundModeRow::imageOf(stores_.switches->outboundMode())) trafficModeImage_ = image;
  firstLoading_ = true;
  switch_->install();
  observe();
  observeApplication();
  timer_->start();
  drawModeImage();
  content_->install(strip_->firstKind());
  strip_->install();
  wireControls();
  // The session is known at once here; the engine's state is shown as it stands.
  switch_->presentCurrentState();
  if (stores_.selections) stores_.selections->refreshServerLocation();
}

// The parts hold the view, and reach this screen weakly.
void PLMMainViewController::buildParts() {
  auto view = std::static_pointer_cast<PLMMainView>(this->view());
  std::weak_ptr<PLMMainViewController> weak = self();
  auto call = [weak](auto action) {
    return [weak, action](auto&&... args) {
      if (auto s = weak.lock()) ((*s).*action)(std::forward<decltype(args)>(args)...);
    };
  };
  content_ = std::make_shared<PLMPanelContentHost>(
      PLMPanelContentHost::Stores{stores_.engine, stores_.statistics, stores_.look, stores_.resources,
                                  stores_.configuration, stores_.selections, stores_.latency, stores_.records,
                                  stores_.filters, stores_.policies, stores_.servers, stores_.rewrites, stores_.scripts,
                                  stores_.images, stores_.tasks, stores_.locations, stores_.switches},
      view, *this);
  rotation_ = std::make_shared<PLMCircleRotation>(view->circleButton());
  timer_ = std::make_shared<PLMStatisticsTimer>(PLMStatisticsTimer::Stores{stores_.engine, stores_.statistics}, view,
                                                rotation_, call(&PLMMainViewController::statisticsAnswered));
  status_ = std::make_shared<PLMStatusButtons>(
      PLMStatusButtons::Stores{stores_.engine, stores_.statistics, stores_.switches, stores_.resources,
                               stores_.locations, stores_.failedUpdates},
      view, weak);
  status_->install();
  auto modeChosen = [weak](PLMOutboundMode mode) {
    if (auto s = weak.lock()) {
      s->strip_->reload();
      s->applyModeImage(mode);
    }
  };
  auto presentOnTop = [weak](const PLMAlert& alert) {
    auto s = weak.lock();
    return s ? alert.presentOver(*s) : nullptr;
  };
  menu_ = std::make_shared<PLMCircleMenu>(
      PLMCircleMenu::Stores{stores_.engine, stores_.switches, stores_.resources, stores_.rootCertificate}, view,
      PLMCircleMenu::Hooks{modeChosen, presentOnTop});
  menu_->install();
  rotation_->setMenuImageLayer([weak]() -> PLMUILayer* {
    auto s = weak.lock();
    if (!s || !s->menu_->isOpen()) return nullptr;
    const auto& image = s->menu_->sheet().views().blurViewDescriptionButton;
    return image ? &image->imageView()->layer() : nullptr;
  });
  auto reselected = [weak] {
    if (auto s = weak.lock())
      if (auto child = s->shownContentController()) child->currentMenuClicked();
  };
  strip_ = std::make_shared<PLMPanelStrip>(PLMPanelStrip::Stores{stores_.switches, stores_.look}, view, weak,
                                           PLMPanelStrip::Hooks{call(&PLMMainViewController::showPanel), reselected});
  auto engineDown = [weak] {
    if (auto s = weak.lock()) {
      s->timer_->engineStopped();
      s->status_->applyActiveEngineCountLook();
    }
  };
  switch_ = std::make_shared<PLMEngineSwitch>(
      PLMEngineSwitch::Stores{stores_.engine, stores_.statistics, stores_.switches}, view, rotation_, weak,
      PLMEngineSwitch::Hooks{presentOnTop, call(&PLMMainViewController::presentError), engineDown});
}

void PLMMainViewController::wireControls() {
  auto& v = mainView();
  std::weak_ptr<PLMMainViewController> weak = self();
  v.circleButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->circleButtonTapped();
  });
  for (auto& tap : {v.labelTapGestureRecognizer(), v.alternateLabelTapGestureRecognizer()})
    tap->addTarget([weak](PLMUIGestureRecognizer&) {
      auto s = weak.lock();
      if (!s || !s->mainView().topBarContainerView()->transform().isIdentity()) return;
      if (auto child = s->shownContentController()) child->scrollToSelectedContent();
    });
}

void PLMMainViewController::viewWillAppear(bool) {
  if (stores_.engine->startDate()) rotation_->keepRotating();
}

// The logo leaves while someone looks: at once with a page connected, else when the
// first page connects (the screen is built before any page is there to show it).
void PLMMainViewController::dismissLogoOnceSeen() {
  if (PLMUIApplication::shared().applicationState() == PLMUIApplicationState::Active)
    return mainView().dismissLogoViewCompletion({});
  auto token = std::make_shared<uint64_t>(0);
  std::weak_ptr<PLMMainViewController> weak = self();
  *token = PLMNotificationCenter::defaultCenter().addObserver(
      kPLMUIApplicationDidBecomeActiveNotification, PLMDispatchQueue::main(),
      [weak, token](const std::string&, const PLMValue&) {
        PLMNotificationCenter::defaultCenter().removeObserver(*token);
        auto s = weak.lock();
        if (s && s->isViewLoaded() && s->mainView().logoView()) s->mainView().dismissLogoViewCompletion({});
      });
}

void PLMMainViewController::viewDidAppear(bool animated) {
  // The shown panel appears with the screen that holds it (the log panel reads its file then).
  if (auto child = shownContentController()) child->viewDidAppear(animated);
  if (mainView().logoView()) dismissLogoOnceSeen();
  if (!firstLoading_) return;
  firstLoading_ = false;
  strip_->drawSelection();
  // The icons of the tasks a user starts by hand are fetched now, so the lists that
  // offer them show them at once.
  if (stores_.images && stores_.tasks)
    for (const auto& task : stores_.tasks->tasks())
      if (task.type == kInteractionTask && task.enabled && !task.imageLocation.empty())
        stores_.images->getTaskImage(task.imageLocation, [](PLMImageCache::Image) {});
}

// The stores' signals, released with this screen (their slots run on the main queue,
// as this screen does).
void PLMMainViewController::observe() {
  auto& c = connections_;
  c.push_back(stores_.configuration->configurationChanged.connect(
      [this](PLMConfigurationChange change) { configurationChangeHandler(change); }));
  // Posted from any queue by the configuration manager and the persistent storage; the
  // hub hands them over on the main queue.
  c.push_back(stores_.configuration->runningEngineOutdated.connect([this] { switch_->stopRunningEngineIfNeeded(); }));
  c.push_back(stores_.configuration->editRefused.connect(
      [this](const PLMError& error) { presentError("TITLE_ERROR", error.localizedDescription()); }));
  c.push_back(stores_.switches->outboundModeChanged.connect(
      [this](std::optional<PLMOutboundMode> mode) { outboundModeChanged(mode); }));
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
  // The server cell's image follows the mode, which the strip's reload reads again.
  if (change == PLMConfigurationChange::Policy) strip_->reloadKind(PLMPanelKind::Server);
  content_->configurationChanged(change);
}

void PLMMainViewController::configurationChanged() {
  strip_->setSelectedIndexPath({0, strip_->positionOfKind(PLMPanelKind::Server)});
  // A server panel already shown stays: it reads the configuration again itself, and a
  // sheet it presents (an editor that has just saved) keeps the screen it returns to.
  if (auto shown = shownContentController(); !shown || shown->panelKind() != PLMPanelKind::Server)
    content_->install(PLMPanelKind::Server);
  status_->applyUpdatingCountLook();
  strip_->reload();
  strip_->drawSelection();
  if (stores_.selections) stores_.selections->refreshServerLocation();
}

// Announced for a change by any process, this one's mode buttons included: the open
// menu offers the old modes, so it closes.
void PLMMainViewController::outboundModeChanged(std::optional<PLMOutboundMode> mode) {
  strip_->reload();
  if (menu_->isOpen()) menu_->close();
  if (mode) applyModeImage(mode);
}

void PLMMainViewController::applyModeImage(std::optional<PLMOutboundMode> mode) {
  trafficModeImage_ = PLMOutboundModeRow::imageOf(mode);
  drawModeImage();
}

void PLMMainViewController::drawModeImage() {
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
    mainView().circleButton()->setImage(trafficModeImage_, state);
}

void PLMMainViewController::statisticsAnswered() {
  if (auto child = shownContentController()) child->refreshInfo();
  if (auto sheet = PLMTrafficContentViewController::sheetOf(presentedViewController())) sheet->refreshInfo();
}

void PLMMainViewController::viewWillTransitionToSize(PLMSize size) {
  if (!PLMSystemInfo::hasBigScreen()) return;
  view();  // the parts come with the view
  strip_->fitWidth(size.width);
  menu_->setWidth(size.width);
  content_->widthChanged();
}

// ---- the shown panel

void PLMMainViewController::selectPanelOfKind(PLMPanelKind kind) {
  strip_->selectKind(kind);
}

void PLMMainViewController::showPanel(PLMPanelKind kind, bool slide, bool forward) {
  auto& v = mainView();
  v.setBackgroundColor(PLMPanelStrip::contentBackground(kind));
  drawModeImage();
  content_->show(kind, slide, forward);
}

std::shared_ptr<PLMDataContentViewController> PLMMainViewController::shownContentController() const {
  return content_ ? content_->shown() : nullptr;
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

void PLMMainViewController::presentError(const std::string& title, const std::string& message) {
  PLMAlert{.title = PLMText::key(title),
           .message = PLMText::verbatim(message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
      .presentOver(*this);
}
