#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSnippetFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMRemoteResourceListCell.h"
#include "ui/screens/resources/PLMResourceKindButtons.h"
#include "ui/screens/resources/PLMResourceListRows.h"
#include "ui/screens/resources/PLMResourceSharing.h"

PLMRemoteResourceSelectionViewController::PLMRemoteResourceSelectionViewController(int64_t type, int64_t targetRow,
                                                                                   Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      stores_(std::move(stores)),
      lists_(*stores_.lists),
      controllerType_(type >= 0 && type <= 2 ? type : 0) {
  setTargetRow(targetRow);
  rows_ = lists_.rows(PLMResourceLists::Kind(controllerType_));
}

PLMRemoteResourceSelectionViewController::~PLMRemoteResourceSelectionViewController() {
  PLMLogDebug("[PLMRemoteResourceSelectionViewController] Dealloc.");
}

void PLMRemoteResourceSelectionViewController::sheetDidLoad() {
  container().titleBarButton()->setHidden(true);
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  auto button = [this](PLMListBarSlot slot, const char* image, const char* name, void (Self::*clicked)()) {
    auto made = setBarButton(slot, image, [this, clicked] { (this->*clicked)(); });
    made->setAccessibilityLabel(PLMText(name).resolved());
    PLMRemoteResourceListCell::setButtonImage(*made, image);
    return made;
  };
  button(PLMListBarSlot::kRight, "resource-link-add", "ACCESSIBILITY_ADD_RESOURCE", &Self::addButtonClicked);
  button(PLMListBarSlot::kExtra, "add-file-button", "PELLUMO_0458", &Self::extraButtonClicked);
  searchButton_ = button(PLMListBarSlot::kAlternate, "resource-search", "ACCESSIBILITY_SEARCH_RULES",
                         &Self::searchRulesButtonClicked);
  buildKindBar();
  refreshKindButtons();
  connections_.push_back(stores_.configuration->configurationChanged.connect([this](PLMConfigurationChange c) {
    if (c == PLMConfigurationChange::DidChange || c == PLMConfigurationChange::SameResourceContent ||
        c == PLMConfigurationChange::RuleResourceUpdated)
      refreshList();
  }));
  connections_.push_back(stores_.resources->updatingCountChanged.connect([this](uint64_t) { refreshList(); }));
}

// The three kinds sit in a floating tool bar at the bottom, which leaves the title bar
// its add, new snippet and search buttons.
void PLMRemoteResourceSelectionViewController::buildKindBar() {
  std::vector<PLMSwitchBar::Tab> tabs;
  for (int64_t kind = 0; kind < 3; kind++)
    tabs.push_back({.image = PLMResourceKindButtons::kImages[kind],
                    .name = PLMResourceKindButtons::kNames[kind],
                    .onTap = guarded([this, kind] { switchControllerType(kind); })});
  kindBar_ = std::make_shared<PLMSwitchBar>(std::move(tabs), PLMWireframePanel::switchToolbarWidth());
  kindBar_->place(container());
}

void PLMRemoteResourceSelectionViewController::refreshKindButtons() {
  kindBar_->setCurrent(size_t(controllerType_));
  // Servers have no rule browser.
  searchButton_->setHidden(controllerType_ == 0);
  container().titleBar()->setNeedsLayout();
}

void PLMRemoteResourceSelectionViewController::searchRulesButtonClicked() {
  if (controllerType_ == 1)
    PLMOpen(*this, PLMTo::FilterBrowser{});
  else if (controllerType_ == 2)
    PLMOpen(*this, PLMTo::RewriteBrowser{});
}

void PLMRemoteResourceSelectionViewController::refreshList() {
  rows_ = lists_.rows(PLMResourceLists::Kind(controllerType_));
  reload();
}

void PLMRemoteResourceSelectionViewController::switchControllerType(int64_t type) {
  if (type == controllerType_) return scrollToTop();
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  controllerType_ = type;
  tableView().setEditing(false, false);
  setModalInPresentation(false);
  setBarEnabled(true);
  refreshKindButtons();
  refreshList();
}

std::vector<PLMListSection> PLMRemoteResourceSelectionViewController::sections() {
  PLMResourceListRows rows{.list = *this,
                           .kind = PLMResourceLists::Kind(controllerType_),
                           .edit = [this](const Resource& resource) { editResource(resource); },
                           .toggle = [this](const Resource& resource) { toggleEnable(resource); },
                           .remove = [this](const Resource& resource) { confirmDeletion(resource); },
                           .editFile = [this](const Resource& resource) { editFile(resource); },
                           .share = [this](const Resource& resource) { shareResource(resource, view().get()); },
                           .update =
                               [this](const Resource& resource) {
                                 lists_.update(resource);
                                 refreshList();
                               },
                           .view = [this](const PLMResourceLists::Row& row) { viewContent(row); },
                           .updateAll = [this] { updateAllResourceButtonClicked(); },
                           .beginReorder = guarded([this] { beginReorder(); })};
  if (tableView().isEditing()) rows.move = [this](int64_t from, int64_t to) { moveRow(from, to); };
  return {rows.section(rows_)};
}

bool PLMRemoteResourceSelectionViewController::refusedForLinkedProfile() {
  if (lists_.isConfigurationCanBeChanged()) return false;
  PLMAlert{.title = "TITLE_TIPS",
           .message = "PELLUMO_0603",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
  return true;
}

void PLMRemoteResourceSelectionViewController::addButtonClicked() {
  if (refusedForLinkedProfile()) return;
  PLMOpen(*this, PLMTo::ResourceForm{.kind = PLMResourceFormOf(PLMResourceInput::Kind(controllerType_))});
}

void PLMRemoteResourceSelectionViewController::extraButtonClicked() {
  if (refusedForLinkedProfile()) return;
  PLMOpen(*this, PLMTo::SnippetEditor{.kind = PLMSnippetFiles::Kind(controllerType_)});
}

void PLMRemoteResourceSelectionViewController::editResource(const Resource& resource) {
  PLMOpen(*this, PLMTo::ResourceForm{.kind = PLMResourceFormOf(resource.kind), .resource = resource});
}

void PLMRemoteResourceSelectionViewController::viewContent(const PLMResourceLists::Row& row) {
  const auto& resource = row.resource;
  // A local file that failed to read has nothing to show but why.
  if (!row.remote && !row.error.empty()) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = PLMText::verbatim(row.error),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
    return;
  }
  if (resource.hash.empty()) return;
  if (controllerType_ == 2) {
    PLMOpen(*this, PLMTo::RewriteBrowser{.resourceURL = resource.URLString});
    return;
  }
  if (controllerType_ != 1) return;
  PLMOpen(*this, PLMTo::FilterBrowser{.resourceKey = resource.URLString, .tag = resource.tag});
}

void PLMRemoteResourceSelectionViewController::editFile(const Resource& resource) {
  if (!PLMSnippetFiles::read(resource.URLString)) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = PLMText::verbatim(PLMText("PELLUMO_0371").resolved() + "\n" + resource.URLString),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
    return;
  }
  PLMOpen(*this,
          PLMTo::SnippetEditor{.kind = resource.kind, .URLString = resource.URLString, .title = resource.URLString});
}

void PLMRemoteResourceSelectionViewController::updateAllResourceButtonClicked() {
  if (tableView().isEditing()) return;
  if (lists_.updateAll(PLMResourceLists::Kind(controllerType_))) refreshList();
}

void PLMRemoteResourceSelectionViewController::toggleEnable(const Resource& resource) {
  if (tableView().isEditing() || lists_.isUpdating(resource)) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                     [this, resource] { lists_.setEnabled(resource, !resource.enabled); });
}

void PLMRemoteResourceSelectionViewController::confirmDeletion(const Resource& resource) {
  PLMAlert{.title = "PELLUMO_0632",
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, resource] { deleteResource(resource); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMRemoteResourceSelectionViewController::deleteResource(const Resource& resource) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, resource] { lists_.remove(resource); });
}

void PLMRemoteResourceSelectionViewController::beginReorder() {
  if (tableView().isEditing() || rows_.size() < 2) return;
  for (const auto& row : rows_)
    if (row.updating) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactHeavy).fire();
  tableView().setEditing(true, true);
  setModalInPresentation(true);
  setBarEnabled(false);
  reload();
}

// While rows move, nothing else opens or closes the sheet; the kind buttons stay (a kind
// switch ends the move).
void PLMRemoteResourceSelectionViewController::setBarEnabled(bool enabled) {
  auto& bar = *container().titleBar();
  for (const auto& button : {container().dismissButton(), bar.rightButton(), bar.extraButton(), bar.alternateButton()})
    if (button) button->setEnabled(enabled);
}

void PLMRemoteResourceSelectionViewController::moveRow(int64_t from, int64_t to) {
  tableView().setEditing(false, true);
  setModalInPresentation(false);
  setBarEnabled(true);
  if (from == to || from < 0 || to < 0 || from >= int64_t(rows_.size()) || to >= int64_t(rows_.size())) return reload();
  const auto moved = rows_[size_t(from)].resource, target = rows_[size_t(to)].resource;
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, moved, target] {
    if (!lists_.move(moved, target)) refreshList();
  });
}

void PLMRemoteResourceSelectionViewController::shareResource(const Resource& resource, PLMUIView* source) {
  PLMResourceSharing::offer(*this, lists_.shareLink(resource), resource.URLString, source);
}
