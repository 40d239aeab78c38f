#include "ui/shell/PLMStatusButtons.h"

#include <algorithm>

#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMMDB.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMFailedUpdates.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMStatisticsStore.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/shell/PLMMainScreenDestinations.h"
#include "ui/shell/PLMMainView.h"

namespace {
constexpr const char* kAnalyzerPulseKey = "kPLMMainViewControllerWarningAnimationKey";
// The star before a district that is not where the traffic entered.
constexpr double kExitStarFontSize = 15;

// The analyzer button's pulse: three beats when the analyzer comes on, then the mark
// holds still. A pulse for as long as the analyzer stays on would have the browser draw
// every frame of an idle page (a tenth of a core, a whole one with the blur behind it).
constexpr double kAnalyzerPulses = 3;
PLMUIBasicAnimation analyzerPulse() {
  PLMUIBasicAnimation a;
  a.keyPath = "transform.scale";
  a.fromValue = 1.0;
  a.toValue = static_cast<float>(1.3);
  a.duration = static_cast<float>(0.42);
  a.repeatCount = kAnalyzerPulses;
  a.autoreverses = true;
  a.timingFunction = "easeIn";
  return a;
}
// How long the beats take: each goes out and back.
double analyzerPulseLength() {
  const PLMUIBasicAnimation a = analyzerPulse();
  return a.duration * 2 * a.repeatCount;
}

// A count in a format text's "%@".
std::string countInFormat(const char* key, uint64_t count) {
  return PLMLanguageManager::counted(count, key);
}

bool noText(const std::optional<std::string>& text) {
  return !text || text->empty();
}
}  // namespace

PLMStatusButtons::PLMStatusButtons(Stores stores, std::shared_ptr<PLMMainView> view,
                                   std::weak_ptr<PLMUIViewController> screen)
    : stores_(std::move(stores)), view_(std::move(view)), screen_(std::move(screen)) {}

PLMStatusButtons::~PLMStatusButtons() {
  for (uint64_t token : observers_) PLMNotificationCenter::defaultCenter().removeObserver(token);
}

void PLMStatusButtons::install() {
  applyUpdatingCountLook();
  applyAnalyzerButtonLook();
  std::weak_ptr<PLMStatusButtons> weak = shared_from_this();
  auto tap = [&](const std::shared_ptr<PLMUIButton>& button, void (PLMStatusButtons::*action)()) {
    button->addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto s = weak.lock()) (s.get()->*action)();
    });
  };
  tap(view_->updatingCountButton(), &PLMStatusButtons::updatingCountButtonClicked);
  tap(view_->activeEngineCountButton(), &PLMStatusButtons::activeEngineCountButtonClicked);
  tap(view_->HTTPAnalyzerButton(), &PLMStatusButtons::HTTPAnalyzerButtonClicked);

  // The stores' slots run on the main queue, as this does.
  auto& c = connections_;
  c.push_back(stores_.switches->analyzerChanged.connect([this](bool) { applyAnalyzerButtonLook(); }));
  c.push_back(stores_.resources->updatingCountChanged.connect([this](uint64_t) { applyUpdatingCountLook(true); }));
  // The count of running script engines comes with each statistics reply.
  c.push_back(stores_.statistics->statisticsChanged.connect([this](auto&) { applyActiveEngineCountLook(); }));
  if (stores_.locations)
    c.push_back(stores_.locations->changed.connect([this](PLMExitLocations::State state) {
      if (state == PLMExitLocations::State::Known)
        serverLocationInfoDidChanged();
      else
        serverLocationCleared();
    }));
  // A screen built again (a new width) shows the location known so far.
  if (stores_.locations && stores_.locations->serverLocation()) serverLocationInfoDidChanged();
}

// ---- looks

void PLMStatusButtons::applyUpdatingCountLook(bool scriptsAndData) {
  auto& resources = *stores_.resources;
  const uint64_t n = resources.updatingCount();
  size_t failed = resources.serverResourceErrorMutableDictionary().size() +
                  resources.filterResourceErrorMutableDictionary().size() +
                  resources.rewriteResourceErrorMutableDictionary().size();
  if (scriptsAndData)
    failed +=
        resources.scriptResourceErrorMutableDictionary().size() + resources.dataResourceErrorMutableDictionary().size();
  auto button = view_->updatingCountButton();
  const bool shown = n != 0 || failed != 0;
  view_->switchPanel()->setCountButtonShown(*button, shown);
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(), [button, n, failed, shown] {
    button->setAlpha(shown ? 1 : 0);
    // A button fading out keeps what it said.
    if (!shown) return;
    const bool showsFailures = n == 0;
    // The mark in the title's size and weight.
    auto image =
        showsFailures
            ? PLMUIImage::named("update-error")
                  ->withConfiguration({.pointSize = 13, .weight = PLMUIImageSymbolConfiguration::Weight::Semibold})
            : nullptr;
    button->setBackgroundColor(showsFailures ? PLMColorPanel::rejectColor() : PLMColorPanel::secondaryTintColor());
    button->setTitle(showsFailures ? std::to_string(failed) : countInFormat("PELLUMO_0822", n));
    button->setImage(image, PLMUIControlState::Normal);
    button->setImage(image, PLMUIControlState::Highlighted);
    // A small gap between the mark and the count, the pill's size unchanged.
    const double gap = showsFailures ? 2 : 0;
    button->setImageEdgeInsets({0, 0, 0, gap});
    button->setTitleEdgeInsets({0, gap, 0, 0});
  });
}

void PLMStatusButtons::applyActiveEngineCountLook() {
  const auto count = static_cast<uint32_t>(stores_.statistics->numberOfActiveEngineIdentifiers());
  if (count == shownActiveEngines_) return;
  shownActiveEngines_ = count;
  auto button = view_->activeEngineCountButton();
  view_->switchPanel()->setCountButtonShown(*button, count != 0);
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(), [button, count] {
    // A button fading out keeps its last count.
    if (count != 0) button->setTitle(countInFormat("PELLUMO_0848", count));
    button->setAlpha(count != 0 ? 1 : 0);
  });
}

void PLMStatusButtons::applyAnalyzerButtonLook() {
  auto button = view_->HTTPAnalyzerButton();
  const bool on = stores_.switches->HTTPAnalyzerLevel() != 0;
  button->setHidden(!on);
  auto& layer = button->imageView()->layer();
  if (on && !layer.animationForKey(kAnalyzerPulseKey)) {
    layer.addAnimation(analyzerPulse(), kAnalyzerPulseKey);
    // Taken off once it has beaten, as the platform takes a finished animation off.
    PLMUIClock::shared().after(analyzerPulseLength(), [image = button->imageView()->weak_from_this()] {
      if (auto v = image.lock()) v->layer().removeAnimation(kAnalyzerPulseKey);
    });
  }
  if (!on && layer.animationForKey(kAnalyzerPulseKey)) layer.removeAnimation(kAnalyzerPulseKey);
}

// ---- taps

void PLMStatusButtons::HTTPAnalyzerButtonClicked() {
  auto screen = screen_.lock();
  if (!screen) return;
  PLMUIApplication::shared().recordHaptic("impact.light");
  PLMAlert{.title = "TITLE_WARNING",
           .message = "PELLUMO_0429",
           .actions = {{"PELLUMO_0431"},
                       {"PELLUMO_0430", PLMUIAlertActionStyle::Default, true,
                        [switches = stores_.switches] { switches->updateHTTPAnalyzerLevel(0); }}}}
      .present(*screen);
}

std::string PLMStatusButtons::activeEnginesMessage(const PLMTunnelStatistics::EngineRows& engines, double now) {
  auto sorted = engines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a->createdTimestamp < b->createdTimestamp; });
  static const PLMDateFormatter formatter("MM/dd HH:mm:ss", "en_GB");
  std::string message;
  const auto seconds = int64_t(now);
  for (const auto& engine : sorted)
    message += "\n" + formatter.stringFromDate(PLMDate::fromUnix(double(engine->createdTimestamp))) + " (" +
               std::to_string(seconds - engine->createdTimestamp) + "s) " + engine->engineSourcePath.value_or("") +
               "\n";
  return message;
}

void PLMStatusButtons::activeEngineCountButtonClicked() {
  auto screen = screen_.lock();
  const auto engines = stores_.statistics->activeEngineInfos();
  if (!screen || engines.empty()) return;
  auto stop = [engine = stores_.engine, engines] {
    auto hud = PLMLoadingIndicatorView::initWithTop();
    hud->showHud();
    // The completions arrive on the main queue and share the count.
    auto remaining = std::make_shared<size_t>(engines.size());
    for (const auto& info : engines)
      engine->terminateActiveEngine(info->engineIdentifier.value_or(""), [hud, remaining](bool) {
        if (--*remaining != 0) return;
        PLMUIClock::shared().after(PLMTimingPanel::animationInterval(), [hud] { hud->removeHud(); });
      });
  };
  PLMAlert{.title = "PELLUMO_0849",
           .message = PLMText::verbatim(activeEnginesMessage(engines, PLMDate::now().unixSeconds())),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true},
                       {"ACTION_STOP", PLMUIAlertActionStyle::Destructive, false, stop}}}
      .present(*screen);
}

void PLMStatusButtons::updatingCountButtonClicked() {
  auto screen = screen_.lock();
  if (!screen) return;
  const PLMFailedUpdate failure = stores_.failedUpdates->next();
  if (failure.target == PLMFailedUpdate::Target::ScriptRetry) {
    PLMAlert{.title = "TITLE_FAIL",
             .message = PLMText::verbatim(failure.message),
             .actions = {{"ACTION_CANCEL"},
                         {"ACTION_RETRY", PLMUIAlertActionStyle::Default, true,
                          [failed = stores_.failedUpdates, failure] { failed->retry(failure); }}}}
        .present(*screen);
    return;
  }
  if (auto to = PLMMainScreenDestinations::forFailure(failure)) PLMOpen(*screen, std::move(*to));
}

// ---- exit location

void PLMStatusButtons::serverLocationInfoDidChanged() {
  auto& v = *view_;
  const auto location = stores_.locations ? stores_.locations->serverLocation() : nullptr;
  auto country = [](const std::optional<std::string>& ip) {
    return PLMMMDB::sharedDB().countryNameFromIPString(ip).value_or("");
  };
  if (location && !noText(location->backendEndIP)) {
    v.connectionStateLabel()->setHidden(true);
    v.regionLabel()->setText(!noText(location->country) ? *location->country : country(location->backendEndIP));
    if (noText(location->district)) {
      v.ispLabel()->setText("");
    } else if (location->frontEndIP == location->backendEndIP) {
      v.ispLabel()->setText(*location->district);
    } else {
      // The star says the traffic leaves elsewhere than where it entered.
      PLMUIAttributedString text("★ ", {.font = PLMUIFont::systemFont(kExitStarFontSize),
                                        .foregroundColor = PLMColorPanel::secondaryTintColor()});
      text.append(*location->district);
      v.ispLabel()->setAttributedText(text);
    }
    return;
  }
  if (location && !noText(location->frontEndIP)) {
    v.connectionStateLabel()->setHidden(true);
    v.regionLabel()->setText(country(location->frontEndIP));
    v.ispLabel()->setText("");
    return;
  }
  serverLocationCleared();
}

void PLMStatusButtons::serverLocationCleared() {
  view_->regionLabel()->setText("");
  view_->ispLabel()->setText("");
  view_->connectionStateLabel()->setHidden(false);
}
