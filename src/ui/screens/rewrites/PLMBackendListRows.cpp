#include "ui/screens/rewrites/PLMBackendListRows.h"

#include "hub/PLMResourceUpdater.h"
#include "hub/PLMScriptFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceStatusText.h"
#include "ui/screens/rewrites/PLMBackendListViewCell.h"
#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

bool PLMBackendListRows::updating(const PLMBackendRecord& backend) const {
  return resources->updatingScriptResourceURLMutableSet().contains(backend.scriptLocation);
}

PLMListSection PLMBackendListRows::section(const std::vector<PLMBackendRecord>& backends, bool lifted) const {
  bool anyEnabled = false;
  for (const auto& b : backends) anyEnabled = anyEnabled || b.enabled;
  PLMListSection out{.id = "backends",
                     .header = {.kind = &PLMListHeaders::headerWithoutImage,
                                .title = "PELLUMO_0518",
                                .button = anyEnabled ? PLMText("PELLUMO_0232") : PLMText(),
                                .onButton = updateAll},
                     .footer = {.kind = &PLMListHeaders::simpleFooter,
                                .title = PLMText::verbatim(PLMText("PELLUMO_0519").resolved() + "\n" +
                                                           PLMText("PELLUMO_0516").resolved())},
                     .kind = &PLMBackendListViewCell::kind(),
                     .rowHeight = PLMUITableView::kCellDimension,
                     .onMove = move,
                     .onDrop = lifted ? drop : nullptr};
  std::vector<std::string> lines;
  for (const auto& backend : backends) lines.push_back(backend.line);
  const auto ids = PLMListIdsOf(lines);
  for (size_t i = 0; i < backends.size(); i++) {
    const auto& backend = backends[i];
    const auto status = resources->scriptStatus(backend.scriptLocation);
    PLMListRow row{.id = ids[i],
                   .text = backend.tag.empty() ? PLMText("PELLUMO_0186") : PLMText::verbatim(backend.tag),
                   .detail = PLMText::verbatim(backend.scriptLocation),
                   .onSelect = [edit = edit, backend] { edit(backend); },
                   // The check mark switches the backend, not while its script is on its way.
                   .onButton =
                       [this, backend] {
                         if (!updating(backend)) toggle(backend);
                       },
                   .trailing = swipeActions(backend),
                   .fullSwipe = false};
    row.configure = [state = PLMBackendListViewCell::State{.enabled = backend.enabled,
                                                           .updating = status.updating,
                                                           .time = plm_resourceTimeText(status),
                                                           .error = status.error},
                     dress = dress](PLMBackendListViewCell& cell) {
      cell.show(state);
      if (dress) dress(cell);
    };
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::vector<PLMListSwipeAction> PLMBackendListRows::swipeActions(const PLMBackendRecord& backend) const {
  if (updating(backend)) return {};
  using Style = PLMUIContextualAction::Style;
  std::vector<PLMListSwipeAction> out;
  out.push_back({.title = "ACTION_DELETE", .style = Style::Destructive, .handler = [this, backend] {
                   PLMAlert{.title = "PELLUMO_0632",
                            .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                                         [remove = remove, backend] { remove(backend); }},
                                        {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
                       .present(list);
                 }});
  const std::string location = backend.scriptLocation;
  const bool local = PLMHTTPBackendStore::isLocal(location);
  if (!local)
    out.push_back({.title = "PELLUMO_0465", .handler = [this, location] { viewFile(location); }});
  else
    out.push_back({.title = "PELLUMO_0466", .handler = [this, location] { editFile(location); }});
  out.push_back({.title = "ACTION_SHARE", .handler = [&list = list, line = backend.line] {
                   list.presentShareSheet({line}, list.view().get());
                 }});
  if (!local)
    out.push_back({.title = "ACTION_UPDATE", .handler = [&list = list, resources = resources, location] {
                     if (resources->updatingScriptResourceURLMutableSet().contains(location)) return;
                     resources->updateScriptResources({location}, PLMResourceUpdater::kBackendScript);
                     list.reload();
                   }});
  return out;
}

void PLMBackendListRows::viewFile(const std::string& location) const {
  if (auto text = scripts->cached(location)) {
    PLMOpen(list, PLMTo::ScriptEditor{.script = *text, .saveDisabled = true});
    return;
  }
  PLMAlert{.title = "TITLE_TIPS",
           .message = "PELLUMO_0208",
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(list);
}

void PLMBackendListRows::editFile(const std::string& location) const {
  PLMRewriteRuleSheet::editLocalScript(list, *scripts, location, PLMUIAlertActionStyle::Default);
}
