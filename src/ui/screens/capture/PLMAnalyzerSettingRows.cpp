#include "ui/screens/capture/PLMAnalyzerSettingRows.h"

#include "hub/PLMRequestRecords.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenText.h"
#include "ui/screens/capture/PLMCaptureImages.h"

namespace PLMAnalyzerSettingRows {

namespace {

using W = PLMWireframePanel;

PLMListSwipeAction deleteAction(std::function<void()> handler) {
  return {.title = "ACTION_DELETE",
          .style = PLMUIContextualAction::Style::Destructive,
          .color = PLMColorPanel::deleteColor(),
          .image = plm_captureImage("swipe-delete"),
          .handler = std::move(handler)};
}

PLMListRow folderRow(const std::string& folder, bool newest, const FolderActions& actions) {
  PLMListRow row{.id = folderId(folder),
                 .text = PLMText::verbatim(PLMFiles::lastPathComponent(folder)),
                 .detail = PLMText::verbatim(std::to_string(PLMRequestRecords::entryCount(folder)) + " " +
                                             PLMText("PELLUMO_0200").resolved()),
                 .image = plm_captureImage("folder"),
                 .onSelect = [open = actions.open, folder] { open(folder); },
                 .fullSwipe = false};
  // The folder the engine writes into is never deleted here.
  if (!newest) row.trailing.push_back(deleteAction([remove = actions.remove, folder] { remove(folder); }));
  row.trailing.push_back({.title = "ACTION_SHARE",
                          .color = PLMColorPanel::shareActionColor(),
                          .image = plm_captureImage("swipe-share"),
                          .handler = [share = actions.share, folder] { share(folder); }});
  row.trailing.push_back({.title = "PELLUMO_0887",
                          .color = PLMColorPanel::activityColor(),
                          .image = plm_captureImage("swipe-har"),
                          .handler = [har = actions.exportHAR, folder] { har(folder); }});
  row.trailing.push_back({.title = "PELLUMO_0172",
                          .color = PLMColorPanel::primaryTintColor(),
                          .image = plm_captureImage("swipe-detail"),
                          .handler = [details = actions.details, folder] { details(folder); }});
  return row;
}

}  // namespace

std::string folderId(const std::string& folder) {
  return PLMFiles::lastPathComponent(folder);
}

PLMListSection folders(const std::vector<std::string>& folders, const std::optional<std::string>& latest,
                       const FolderActions& actions) {
  PLMListSection section{.id = kFoldersId,
                         .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0171"},
                         .footer = {.kind = &PLMListHeaders::simpleFooter, .title = "PELLUMO_0168"},
                         .kind = &PLMListCells::subtitle,
                         .rowHeight = W::cellHeightNormal()};
  for (const auto& folder : folders) section.rows.push_back(folderRow(folder, folder == latest, actions));
  return section;
}

PLMListSection hostnames(const std::vector<std::string>& hostnames, const HostnameActions& actions) {
  const bool reordering = bool(actions.drop);
  PLMListSection section{
      .id = kHostnamesId,
      .header = {.kind = &PLMListHeaders::headerWithoutImage,
                 .title = "PELLUMO_0507",
                 .button =
                     reordering ? PLMText() : PLMText::verbatim(plm_asciiUppercased(PLMText("ACTION_ADD").resolved())),
                 .onButton = actions.add},
      .footer = {.kind = &PLMListHeaders::simpleFooter,
                 .title =
                     PLMText::verbatim(PLMText("PELLUMO_0508").resolved() + "\n" + PLMText("PELLUMO_0426").resolved())},
      .kind = &PLMListCells::rightDetailDefault,
      .rowHeight = W::cellHeightLevel0(),
      .onMove = actions.move,
      .onDrop = actions.drop};
  const auto ids = PLMListIdsOf(hostnames);
  for (int64_t i = 0; i < int64_t(hostnames.size()); i++) {
    PLMListRow row{.id = ids[size_t(i)],
                   .text = PLMText::verbatim(hostnames[size_t(i)]),
                   .onSelect = [edit = actions.edit, i] { edit(i); },
                   .fullSwipe = false,
                   .configure = actions.cell};
    row.trailing.push_back(deleteAction([remove = actions.remove, i] { remove(i); }));
    section.rows.push_back(std::move(row));
  }
  return section;
}

}  // namespace PLMAnalyzerSettingRows
