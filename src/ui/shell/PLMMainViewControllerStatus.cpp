// The main screen's status buttons (analyzer warning, running script engines, failed
// updates), its exit-location labels, a panel's long press and the screen's width.
#include <algorithm>

#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMMDB.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMFailedUpdates.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMStatisticsStore.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/shell/PLMAnimationViewFireworks.h"
#include "ui/shell/PLMDataPanel.h"
#include "ui/shell/PLMMainScreenDestinations.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"

namespace {
bool empty(const std::optional<std::string>& text) {
  return !text || text->empty();
}
}  // namespace

// ---- the analyzer warning

void PLMMainViewController::HTTPAnalyzerButtonClicked() {
  PLMUIApplication::shared().recordHaptic("impact.light");
  PLMAlert{.title = "TITLE_WARNING",
           .message = "PELLUMO_0429",
           .actions = {{"PELLUMO_0431"},
                       {"PELLUMO_0430", PLMUIAlertActionStyle::Default, true,
                        [this] { stores_.switches->updateHTTPAnalyzerLevel(0); }}}}
      .present(*this);
}

// ---- running script engines

std::string PLMMainViewController::activeEnginesMessage(const PLMTunnelStatistics::EngineRows& engines, double now) {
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

void PLMMainViewController::activeEngineCountButtonClicked() {
  const auto engines = stores_.statistics->activeEngineInfos();
  if (engines.empty()) return;
  PLMAlert{.title = "PELLUMO_0849",
           .message = PLMText::verbatim(activeEnginesMessage(engines, PLMDate::now().unixSeconds())),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true},
                       {"ACTION_STOP", PLMUIAlertActionStyle::Destructive, false,
                        [this, engines] {
                          auto hud = PLMLoadingIndicatorView::initWithTop();
                          hud->showHud();
                          // The completions arrive on the main queue and share the count.
                          auto remaining = std::make_shared<size_t>(engines.size());
                          for (const auto& engine : engines)
                            stores_.engine->terminateActiveEngine(
                                engine->engineIdentifier.value_or(""), [hud, remaining](bool) {
                                  if (--*remaining != 0) return;
                                  PLMUIClock::shared().after(PLMTimingPanel::animationInterval(),
                                                             [hud] { hud->removeHud(); });
                                });
                        }}}}
      .present(*this);
}

// ---- failed updates

void PLMMainViewController::updatingCountButtonClicked() {
  const PLMFailedUpdate failure = PLMFailedUpdates::next(*stores_.resources);
  if (failure.target == PLMFailedUpdate::Target::ScriptRetry) {
    PLMAlert{.title = "TITLE_FAIL",
             .message = PLMText::verbatim(failure.message),
             .actions = {{"ACTION_CANCEL"},
                         {"ACTION_RETRY", PLMUIAlertActionStyle::Default, true,
                          [this, failure] { PLMFailedUpdates::retry(*stores_.resources, failure); }}}}
        .present(*this);
    return;
  }
  if (auto to = PLMMainScreenDestinations::forFailure(failure)) PLMOpen(*this, std::move(*to));
}

// ---- exit location

void PLMMainViewController::serverLocationInfoDidChanged() {
  auto& v = mainView();
  const auto location = stores_.locations ? stores_.locations->serverLocation() : nullptr;
  auto country = [](const std::optional<std::string>& ip) {
    return PLMMMDB::sharedDB().countryNameFromIPString(ip).value_or("");
  };
  if (location && !empty(location->backendEndIP)) {
    v.connectionStateLabel()->setHidden(true);
    v.regionLabel()->setText(!empty(location->country) ? *location->country : country(location->backendEndIP));
    if (empty(location->district)) {
      v.ispLabel()->setText("");
    } else if (location->frontEndIP == location->backendEndIP) {
      v.ispLabel()->setText(*location->district);
    } else {
      // The star says the traffic leaves elsewhere than where it entered.
      PLMUIAttributedString text(
          "★ ", {.font = PLMUIFont::systemFont(15), .foregroundColor = PLMColorPanel::secondaryTintColor()});
      text.append(*location->district);
      v.ispLabel()->setAttributedText(text);
    }
    return;
  }
  if (location && !empty(location->frontEndIP)) {
    v.connectionStateLabel()->setHidden(true);
    v.regionLabel()->setText(country(location->frontEndIP));
    v.ispLabel()->setText("");
    return;
  }
  serverLocationCleared();
}

void PLMMainViewController::serverLocationCleared() {
  auto& v = mainView();
  v.regionLabel()->setText("");
  v.ispLabel()->setText("");
  v.connectionStateLabel()->setHidden(false);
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

// ---- the screen's width

void PLMMainViewController::viewWillTransitionToSize(PLMSize size) {
  if (!PLMSystemInfo::hasBigScreen()) return;
  const bool narrow = size.width <= 468;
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
  if (menu_.blurShadowView) applyMenuShadow(size.width);
  std::weak_ptr<PLMMainViewController> weak = self();
  PLMUIClock::shared().after(0.1, [weak] {
    if (auto s = weak.lock())
      if (auto child = s->shownContentController()) child->updateToolbarItems();
  });
}
