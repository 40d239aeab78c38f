#include "ui/screens/resources/PLMResourceListRows.h"

#include "hub/PLMSnippetFiles.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/resources/PLMRemoteResourceListCell.h"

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

std::string tagOf(const PLMResourceLists::Resource& resource) {
  return resource.tag.empty() ? PLMText("PELLUMO_0186").resolved() : resource.tag;
}

}  // namespace

PLMListSection PLMResourceListRows::section(const std::vector<Row>& rows) const {
  bool anyEnabled = false;
  for (const auto& row : rows) anyEnabled = anyEnabled || row.resource.enabled;
  const size_t k = size_t(kind);
  PLMListSection out{.id = "resources",
                     .header = {.kind = &PLMListHeaders::headerWithoutImage,
                                .title = kListTitles[k],
                                .detail = kListDescriptions[k],
                                .button = anyEnabled ? PLMText("PELLUMO_0232") : PLMText(),
                                .onButton = updateAll},
                     .kind = &kResourceCell,
                     .onMove = move};
  std::vector<std::string> locations;
  for (const auto& row : rows) locations.push_back(row.resource.URLString);
  const auto ids = PLMListIdsOf(locations);
  for (size_t i = 0; i < rows.size(); i++) {
    out.rows.push_back(rowOf(rows[i]));
    out.rows.back().id = ids[i];
  }
  return out;
}

PLMListRow PLMResourceListRows::rowOf(const Row& r) const {
  const auto resource = r.resource;
  PLMListRow row{.text = PLMText::verbatim(tagOf(resource)), .enabled = !r.updating};
  row.onSelect = [edit = edit, resource] { edit(resource); };
  row.configure = [&list = list, r, toggle = toggle, begin = beginReorder](PLMRemoteResourceListCell& cell) {
    cell.primaryLabel()->setText(tagOf(r.resource));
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
    list.onTap(*cell.checkmarkButton(), [toggle, resource = r.resource] { toggle(resource); });
    cell.longPressGestureRecognizer()->removeAllTargets();
    cell.longPressGestureRecognizer()->addTarget([begin](PLMUIGestureRecognizer& g) {
      if (g.state() == PLMUIGestureRecognizerState::Began) begin();
    });
  };
  if (r.updating) return row;
  row.fullSwipe = false;
  row.trailing.push_back({.title = "ACTION_DELETE",
                          .style = PLMUIContextualAction::Style::Destructive,
                          .color = PLMColorPanel::deleteColor(),
                          .image = PLMRemoteResourceListCell::image("swipe-delete"),
                          .handler = [remove = remove, resource] { remove(resource); }});
  // Filters and rewrites can be browsed; a local file can be edited.
  const bool local = !r.remote && PLMSnippetFiles::path(resource.URLString).has_value();
  if (kind != PLMResourceLists::Kind::Server && (r.remote || local))
    row.trailing.push_back({.title = "PELLUMO_0073",
                            .color = PLMColorPanel::fourthTintColor(),
                            .image = PLMRemoteResourceListCell::image("swipe-search"),
                            .handler = [view = view, r] { view(r); }});
  if (local)
    row.trailing.push_back({.title = "PELLUMO_0886",
                            .color = PLMColorPanel::thirdTintColor(),
                            .image = PLMRemoteResourceListCell::image("swipe-edit-file"),
                            .handler = [editFile = editFile, resource] { editFile(resource); }});
  row.trailing.push_back({.title = "ACTION_SHARE",
                          .color = PLMColorPanel::shareActionColor(),
                          .image = PLMRemoteResourceListCell::image("swipe-share"),
                          .handler = [share = share, resource] { share(resource); }});
  if (r.remote)
    row.trailing.push_back({.title = "ACTION_UPDATE",
                            .color = PLMColorPanel::primaryTintColor(),
                            .image = PLMRemoteResourceListCell::image("swipe-update"),
                            .handler = [update = update, resource] { update(resource); }});
  return row;
}
