#include "ui/screens/rewrites/PLMHTTPBackendListViewController.h"

#include "foundation/PLMFileManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMResourceUpdater.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceStatusText.h"

namespace {
using W = PLMWireframePanel;

constexpr double kSwitchPause = 0.86;

void backendHaptic(PLMUIFeedbackGenerator::Kind kind) {
  PLMUIFeedbackGenerator generator(kind);
  generator.prepare();
  generator.fire();
}

}  // namespace

PLMHTTPBackendListViewController::PLMHTTPBackendListViewController(int64_t targetRow, Stores stores)
    : PLMListSheetViewController(
          {.style = PLMUITableViewStyle::Grouped, .fullBarButton = true, .dismissal = PLMListDismissal::kEdge}),
      stores_(std::move(stores)),
      rows_{.list = *this,
            .resources = stores_.resources,
            .scripts = stores_.scripts,
            .edit = [this](const PLMBackendRecord& backend) { editBackend(backend); },
            .toggle = [this](const PLMBackendRecord& backend) { toggleBackend(backend); },
            .remove = [this](const PLMBackendRecord& backend) { deleteBackend(backend); },
            .updateAll = [this] { updateAllScriptButtonClicked(); },
            // Past the check mark's zone a long press starts reordering.
            .dress =
                [this](PLMUITableViewCell& cell) {
                  reorderOnLongPress(cell, W::marginLeft() + W::iconWidth(), [this] { beginReorder(); });
                },
            .move = [this](int64_t from, int64_t to) { moveBackend(from, to); },
            .drop = [this] { endReorder(); }} {
  setTargetRow(targetRow);
  backends_ = stores_.backends->backends();
}

void PLMHTTPBackendListViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0517");
  setBarButton(PLMListBarSlot::kRight, "add-button", [this] {
    addButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_BACKEND").resolved());
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  switchButton_ = setBarButton(PLMListBarSlot::kExtra, "http-backend-off", [this] { functionSwitchButtonClicked(); });
  showSwitchImage();
  setBarButton(PLMListBarSlot::kAlternate, "config", [this] {
    backendSettingButtonClicked();
  })->setAccessibilityLabel(PLMText("PELLUMO_0511").resolved());
  connections_.push_back(stores_.backends->changed.connect([this] { reloadBackends(); }));
  // The file edited outside this list, and the resources read again.
  connections_.push_back(stores_.configuration->configurationChanged.connect([this](PLMConfigurationChange c) {
    if (c == PLMConfigurationChange::DidChange || c == PLMConfigurationChange::RuleResourceUpdated) reloadBackends();
  }));
  connections_.push_back(stores_.resources->updatingCountChanged.connect([this](uint64_t) { reload(); }));
}

void PLMHTTPBackendListViewController::showSwitchImage() {
  if (!switchButton_) return;
  auto image = PLMTitleBar::imageButton(stores_.backends->isOn() ? "http-backend-on" : "http-backend-off");
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
    switchButton_->setImage(image->imageForState(PLMUIControlState::Normal), state);
  switchButton_->setAccessibilityLabel(PLMText(stores_.backends->isOn() ? "PELLUMO_0515" : "PELLUMO_0514").resolved());
}

void PLMHTTPBackendListViewController::reloadBackends() {
  backends_ = stores_.backends->backends();
  reload();
}

std::string PLMHTTPBackendListViewController::scriptStatus(const PLMBackendRecord& backend) const {
  return plm_resourceTimeText(stores_.resources->scriptStatus(backend.scriptLocation));
}

std::vector<PLMListSection> PLMHTTPBackendListViewController::sections() {
  return {rows_.section(backends_, reordering_)};
}

void PLMHTTPBackendListViewController::addButtonClicked() {
  PLMOpen(*this, PLMTo::BackendEditor{});
}

void PLMHTTPBackendListViewController::editBackend(const PLMBackendRecord& backend) {
  PLMOpen(*this, PLMTo::BackendEditor{backend});
}

void PLMHTTPBackendListViewController::functionSwitchButtonClicked() {
  PLMAlert{.style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{stores_.backends->isOn() ? "PELLUMO_0515" : "PELLUMO_0514", PLMUIAlertActionStyle::Default,
                        false, [this] { switchFunction(); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMHTTPBackendListViewController::switchFunction() {
  stores_.backends->setOn(!stores_.backends->isOn());
  withLoadingOverlay(kSwitchPause, [this] {
    showSwitchImage();
    backendHaptic(PLMUIFeedbackGenerator::Kind::Success);
    restartTip();
  });
}

void PLMHTTPBackendListViewController::restartTip() {
  // The engine reads the switch, address and port only when it starts.
  if (!plm_engineIsUp(stores_.engine->tunnelStatus())) return;
  PLMAlert{.title = "TITLE_TIPS",
           .message = "MESSAGE_BACKEND_RESTART_TIP",
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMHTTPBackendListViewController::backendSettingButtonClicked() {
  PLMAlert{
      .title = "PELLUMO_0511",
      .message = "PELLUMO_0528",
      .fields = {{.placeholder = PLMText::verbatim("127.0.0.1"), .text = stores_.backends->address(), .verbatim = true},
                 {.placeholder = PLMText::verbatim("9999"),
                  .text = std::to_string(stores_.backends->port()),
                  .keyboard = PLMUIKeyboardType::NumberPad,
                  .verbatim = true}},
      .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                   [this](const PLMAlert::Handler::Texts& texts) {
                     storeSettings(texts.size() > 0 ? texts[0] : "", texts.size() > 1 ? texts[1] : "");
                   }},
                  {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMHTTPBackendListViewController::storeSettings(const std::string& address, const std::string& port) {
  if (auto refusal = stores_.backends->storeAddressAndPort(address, port)) {
    PLMAlert{.title = *refusal == "PELLUMO_0512" ? "TITLE_ERROR" : "TITLE_TIPS",
             .message = PLMText::key(*refusal),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
    return;
  }
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this] { restartTip(); });
}

void PLMHTTPBackendListViewController::updateAllScriptButtonClicked() {
  const auto running = stores_.resources->updatingScriptResourceURLMutableSet();
  std::vector<std::string> locations;
  for (const auto& b : backends_)
    if (b.enabled && !running.contains(b.scriptLocation)) locations.push_back(b.scriptLocation);
  if (locations.empty()) return;
  stores_.resources->updateScriptResources(locations, PLMResourceUpdater::kBackendScript);
  reload();
}

void PLMHTTPBackendListViewController::toggleBackend(const PLMBackendRecord& backend) {
  backendHaptic(PLMUIFeedbackGenerator::Kind::ImpactLight);
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, backend] {
    // A refused switch shows the file's state again.
    if (!stores_.backends->toggle(backend)) reloadBackends();
  });
}

void PLMHTTPBackendListViewController::deleteBackend(const PLMBackendRecord& backend) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, backend] { stores_.backends->remove(backend); });
}

bool PLMHTTPBackendListViewController::beginReorder() {
  if (reordering_ || tableView().isEditing() || backends_.size() < 2) return false;
  backendHaptic(PLMUIFeedbackGenerator::Kind::ImpactHeavy);
  reordering_ = true;
  tableView().setEditing(true, true);
  setModalInPresentation(true);
  reload();
  return true;
}

void PLMHTTPBackendListViewController::endReorder() {
  reordering_ = false;
  tableView().setEditing(false, true);
  setModalInPresentation(false);
}

void PLMHTTPBackendListViewController::moveBackend(int64_t from, int64_t to) {
  if (from == to || from < 0 || to < 0 || size_t(from) >= backends_.size() || size_t(to) >= backends_.size()) return;
  const PLMBackendRecord moved = backends_[size_t(from)], target = backends_[size_t(to)];
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                     [this, moved, target] { stores_.backends->move(moved, target); });
}
