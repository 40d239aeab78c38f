#include "ui/screens/rewrites/PLMHTTPBackendListViewController.h"

#include "foundation/PLMFileManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMScriptFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceStatusText.h"
#include "ui/screens/rewrites/PLMBackendListViewCell.h"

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
      stores_(std::move(stores)) {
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

bool PLMHTTPBackendListViewController::updating(const PLMBackendRecord& backend) const {
  return stores_.resources->updatingScriptResourceURLMutableSet().contains(backend.scriptLocation);
}

std::string PLMHTTPBackendListViewController::scriptStatus(const PLMBackendRecord& backend) const {
  return plm_resourceTimeText(stores_.resources->scriptStatus(backend.scriptLocation));
}

std::vector<PLMListSection> PLMHTTPBackendListViewController::sections() {
  bool anyEnabled = false;
  for (const auto& b : backends_) anyEnabled = anyEnabled || b.enabled;
  PLMListSection section{.header = {.kind = &PLMListHeaders::headerWithoutImage,
                                    .title = "PELLUMO_0518",
                                    .button = anyEnabled ? PLMText("PELLUMO_0232") : PLMText(),
                                    .onButton = [this] { updateAllScriptButtonClicked(); }},
                         .footer = {.kind = &PLMListHeaders::simpleFooter,
                                    .title = PLMText::verbatim(PLMText("PELLUMO_0519").resolved() + "\n" +
                                                               PLMText("PELLUMO_0516").resolved())},
                         .kind = &PLMBackendListViewCell::kind(),
                         .rowHeight = PLMUITableView::kCellDimension,
                         .onMove = [this](int64_t from, int64_t to) { moveBackend(from, to); }};
  if (reordering_) section.onDrop = [this] { endReorder(); };
  for (const auto& backend : backends_) {
    const auto status = stores_.resources->scriptStatus(backend.scriptLocation);
    PLMListRow row{.text = backend.tag.empty() ? PLMText("PELLUMO_0186") : PLMText::verbatim(backend.tag),
                   .detail = PLMText::verbatim(backend.scriptLocation),
                   .onSelect = [this, backend] { editBackend(backend); },
                   // The check mark switches the backend, not while its script is on its way.
                   .onButton =
                       [this, backend] {
                         if (!updating(backend)) toggleBackend(backend);
                       },
                   .trailing = swipeActions(backend),
                   .fullSwipe = false};
    row.configure = [state = PLMBackendListViewCell::State{.enabled = backend.enabled,
                                                           .updating = status.updating,
                                                           .time = plm_resourceTimeText(status),
                                                           .error = status.error}](PLMUITableViewCell& cell) {
      if (auto* row = dynamic_cast<PLMBackendListViewCell*>(&cell)) row->show(state);
    };
    row.configure = [this, show = std::move(row.configure)](PLMUITableViewCell& cell) {
      show(cell);
      // Past the check mark's zone a long press starts reordering.
      reorderOnLongPress(cell, W::marginLeft() + W::iconWidth(), [this] { beginReorder(); });
    };
    section.rows.push_back(std::move(row));
  }
  return {std::move(section)};
}

std::vector<PLMListSwipeAction> PLMHTTPBackendListViewController::swipeActions(const PLMBackendRecord& backend) {
  if (updating(backend)) return {};
  using Style = PLMUIContextualAction::Style;
  std::vector<PLMListSwipeAction> out;
  out.push_back({.title = "ACTION_DELETE", .style = Style::Destructive, .handler = [this, backend] {
                   PLMAlert{.title = "PELLUMO_0632",
                            .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                                         [this, backend] { deleteBackend(backend); }},
                                        {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
                       .present(*this);
                 }});
  const std::string location = backend.scriptLocation;
  if (!PLMHTTPBackendStore::isLocal(location)) {
    out.push_back({.title = "PELLUMO_0465", .handler = [this, location] {
                     if (auto text = stores_.scripts->cached(location)) {
                       PLMOpen(*this, PLMTo::ScriptEditor{.script = *text, .saveDisabled = true});
                       return;
                     }
                     PLMAlert{.title = "TITLE_TIPS",
                              .message = "PELLUMO_0208",
                              .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
                         .present(*this);
                   }});
  } else {
    out.push_back({.title = "PELLUMO_0466", .handler = [this, location] {
                     auto local = stores_.scripts->openLocal(location);
                     if (!local) {
                       PLMAlert{.title = "TITLE_ERROR",
                                .message = PLMText::verbatim(PLMText("PELLUMO_0371").resolved() + "\n" + location),
                                .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
                           .present(*this);
                       return;
                     }
                     PLMOpen(*this, PLMTo::ScriptEditor{.path = local->path, .cachedMD5 = local->cacheName});
                   }});
  }
  out.push_back(
      {.title = "ACTION_SHARE", .handler = [this, line = backend.line] { presentShareSheet({line}, view().get()); }});
  if (!PLMHTTPBackendStore::isLocal(location))
    out.push_back({.title = "ACTION_UPDATE", .handler = [this, location] {
                     if (stores_.resources->updatingScriptResourceURLMutableSet().contains(location)) return;
                     stores_.resources->updateScriptResources({location}, PLMResourceUpdater::kBackendScript);
                     reload();
                   }});
  return out;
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
