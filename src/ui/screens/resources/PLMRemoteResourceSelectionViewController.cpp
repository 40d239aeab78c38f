#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMFilterEntries.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSnippetFiles.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMRemoteResourceListCell.h"
#include "ui/screens/resources/PLMResourceKindButtons.h"

namespace {

constexpr const char* kListTitles[] = {"PELLUMO_0028", "PELLUMO_0026", "PELLUMO_0219"};
constexpr const char* kListDescriptions[] = {"PELLUMO_0029", "PELLUMO_0027", "PELLUMO_0220"};

const PLMListCellKind kResourceCell = PLMListCellKind::of<PLMRemoteResourceListCell>(
    PLMRemoteResourceListCell::kReuseIdentifier,
    [](PLMRemoteResourceListCell& cell, const PLMListRow& row, const PLMListPlace& at) {
      cell.setTopSeparatorHidden(true);
      cell.setBottomSeparatorHidden(!at.last());
      cell.setSeparatorHidden(at.last());
      if (row.configure) row.configure(cell);
      return PLMListControls{};
    });

}  // namespace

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
  auto add = setBarButton(PLMListBarSlot::kRight, "resource-link-add", [this] { addButtonClicked(); });
  add->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_RESOURCE").resolved());
  // The bar makes its buttons from named artwork; the add button's is a symbol.
  add->setImage(PLMRemoteResourceListCell::image("resource-link-add"), PLMUIControlState::Normal);
  add->setImage(PLMRemoteResourceListCell::image("resource-link-add"), PLMUIControlState::Highlighted);
  auto snippet = setBarButton(PLMListBarSlot::kExtra, "add-file-button", [this] { extraButtonClicked(); });
  snippet->setAccessibilityLabel(PLMText("PELLUMO_0458").resolved());
  snippet->setImage(PLMRemoteResourceListCell::image("add-file-button"), PLMUIControlState::Normal);
  snippet->setImage(PLMRemoteResourceListCell::image("add-file-button"), PLMUIControlState::Highlighted);
  searchButton_ = setBarButton(PLMListBarSlot::kAlternate, "resource-search", [this] { searchRulesButtonClicked(); });
  searchButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_SEARCH_RULES").resolved());
  searchButton_->setImage(PLMRemoteResourceListCell::image("resource-search"), PLMUIControlState::Normal);
  searchButton_->setImage(PLMRemoteResourceListCell::image("resource-search"), PLMUIControlState::Highlighted);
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
  bool anyEnabled = false;
  for (const auto& row : rows_) anyEnabled = anyEnabled || row.resource.enabled;
  PLMListSection section{.header = {.kind = &PLMListHeaders::headerWithoutImage,
                                    .title = kListTitles[controllerType_],
                                    .detail = kListDescriptions[controllerType_],
                                    .button = anyEnabled ? PLMText("PELLUMO_0232") : PLMText(),
                                    .onButton = [this] { updateAllResourceButtonClicked(); }},
                         .kind = &kResourceCell};
  for (size_t i = 0; i < rows_.size(); i++) section.rows.push_back(rowFor(rows_[i], i + 1 == rows_.size()));
  if (tableView().isEditing()) section.onMove = [this](int64_t from, int64_t to) { moveRow(from, to); };
  return {std::move(section)};
}

PLMListRow PLMRemoteResourceSelectionViewController::rowFor(const PLMResourceLists::Row& r, bool) {
  const auto resource = r.resource;
  const std::string tag = resource.tag.empty() ? PLMText("PELLUMO_0186").resolved() : resource.tag;
  PLMListRow row{.text = PLMText::verbatim(tag), .enabled = !r.updating};
  row.onSelect = [this, resource] { editResource(resource); };
  row.configure = [this, r](PLMUITableViewCell& plain) {
    auto& cell = static_cast<PLMRemoteResourceListCell&>(plain);
    cell.primaryLabel()->setText(r.resource.tag.empty() ? PLMText("PELLUMO_0186").resolved() : r.resource.tag);
    cell.secondaryLabel()->setText(r.resource.URLString);
    cell.timeLabel()->setText(r.time);
    cell.errorLabel()->setText(r.error);
    cell.setUpdatingResource(r.updating);
    cell.setInsertedResource(r.resource.inserted, r.resource.enabled);
    cell.forcePolicyLabel()->setText(r.badge);
    cell.setForcePolicyType(r.badgeCode);
    cell.checkmarkButton()->setAccessibilityLabel(
        PLMText(r.resource.enabled ? "ACCESSIBILITY_RESOURCE_ON" : "ACCESSIBILITY_RESOURCE_OFF").resolved());
    cell.checkmarkButton()->removeAllTargets();
    onTap(*cell.checkmarkButton(), [this, resource = r.resource] { toggleEnable(resource); });
    cell.longPressGestureRecognizer()->removeAllTargets();
    cell.longPressGestureRecognizer()->addTarget(guarded([this](PLMUIGestureRecognizer& g) {
      if (g.state() == PLMUIGestureRecognizerState::Began) beginReorder();
    }));
  };
  if (r.updating) return row;
  row.fullSwipe = false;
  row.trailing.push_back({.title = "ACTION_DELETE",
                          .style = PLMUIContextualAction::Style::Destructive,
                          .color = PLMColorPanel::deleteColor(),
                          .image = PLMRemoteResourceListCell::image("swipe-delete"),
                          .handler = [this, resource] {
                            PLMAlert{.title = "PELLUMO_0632",
                                     .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                                                  [this, resource] { deleteResource(resource); }},
                                                 {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
                                .present(*this);
                          }});
  // Filters and rewrites can be browsed; a local file can be edited.
  const bool local = !r.remote && PLMSnippetFiles::path(resource.URLString).has_value();
  if (controllerType_ != 0 && (r.remote || local))
    row.trailing.push_back({.title = "PELLUMO_0073",
                            .color = PLMColorPanel::fourthTintColor(),
                            .image = PLMRemoteResourceListCell::image("swipe-search"),
                            .handler = [this, r] { viewContent(r); }});
  if (local)
    row.trailing.push_back({.title = "PELLUMO_0886",
                            .color = PLMColorPanel::thirdTintColor(),
                            .image = PLMRemoteResourceListCell::image("swipe-edit-file"),
                            .handler = [this, resource] { editFile(resource); }});
  row.trailing.push_back({.title = "ACTION_SHARE",
                          .color = PLMColorPanel::shareActionColor(),
                          .image = PLMRemoteResourceListCell::image("swipe-share"),
                          .handler = [this, resource] { shareResource(resource, view().get()); }});
  if (r.remote)
    row.trailing.push_back({.title = "ACTION_UPDATE",
                            .color = PLMColorPanel::primaryTintColor(),
                            .image = PLMRemoteResourceListCell::image("swipe-update"),
                            .handler = [this, resource] {
                              lists_.update(resource);
                              refreshList();
                            }});
  return row;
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

void PLMRemoteResourceSelectionViewController::editResource(const PLMResourceLists::Resource& resource) {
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

void PLMRemoteResourceSelectionViewController::editFile(const PLMResourceLists::Resource& resource) {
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

void PLMRemoteResourceSelectionViewController::toggleEnable(const PLMResourceLists::Resource& resource) {
  if (tableView().isEditing() || lists_.isUpdating(resource)) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                     [this, resource] { lists_.setEnabled(resource, !resource.enabled); });
}

void PLMRemoteResourceSelectionViewController::deleteResource(const PLMResourceLists::Resource& resource) {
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

void PLMRemoteResourceSelectionViewController::shareItem(PLMUIActivityItem item, PLMUIView* source,
                                                         std::string temporaryFile) {
  auto sheet = presentShareSheet({std::move(item)}, source);
  if (temporaryFile.empty()) return;
  // The file goes however the sheet ends, a cancel included.
  sheet->setCompletionWithItemsHandler([temporaryFile](const std::string&, bool) {
    plm_async(PLMDispatchQueue::global(PLMQos::Utility), [temporaryFile] { PLMFiles::removeItem(temporaryFile); });
  });
}

void PLMRemoteResourceSelectionViewController::shareResource(const PLMResourceLists::Resource& resource,
                                                             PLMUIView* source) {
  std::vector<PLMAlert::Action> actions;
  if (auto link = lists_.shareLink(resource)) {
    if (auto image = PLMQRCode::imageOf(*link, PLMQRCode::kResourceLinkScale))
      actions.push_back(
          {"PELLUMO_0146", PLMUIAlertActionStyle::Default, false, [this, image, source] { shareItem(image, source); }});
    actions.push_back({"PELLUMO_0756", PLMUIAlertActionStyle::Default, false, [this, link = *link, source] {
                         if (auto file = PLMResourceLists::exportAppLink(link))
                           shareItem(PLMUIActivityFile::atPath(*file), source, *file);
                       }});
  }
  if (!resource.URLString.empty())
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false,
                       [this, location = resource.URLString, source] { shareItem(location, source); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = "ACTION_SHARE", .style = PLMUIAlertControllerStyle::ActionSheet, .actions = std::move(actions)}
      .present(*this);
}
