#include "ui/screens/capture/PLMHTTPFavoriteViewController.h"

#include <algorithm>
#include <cctype>

#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/screens/capture/PLMCaptureImages.h"
#include "ui/screens/capture/PLMHARExport.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"

namespace {

std::string favoriteLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A folder of its own in the temporary directory for one dump.
std::string temporaryFolder(const std::string& stem) {
  return PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(),
                            stem + "-" + std::to_string(int64_t(PLMDate::now().unixSeconds() * 1000)));
}

}  // namespace

PLMHTTPFavoriteViewController::PLMHTTPFavoriteViewController()
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}) {}

PLMHTTPFavoriteViewController::~PLMHTTPFavoriteViewController() {
  PLMLogDebug("[PLMHTTPFavoriteViewController] Dealloc.");
}

void PLMHTTPFavoriteViewController::sheetDidLoad() {
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  auto clear = setBarButton(PLMListBarSlot::kExtra, "delete", [this] { favoriteClearButtonClicked(); });
  auto image = plm_captureImage("delete");
  clear->setImage(image, PLMUIControlState::Normal);
  clear->setImage(image, PLMUIControlState::Highlighted);
  clear->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_CLEAR_FAVORITES").resolved());
  reloadReplayHTTPRecord();
}

bool PLMHTTPFavoriteViewController::matches(const PLMReplayHTTPRecord& record, const std::string& text) {
  const std::string needle = favoriteLower(text);
  return (record.requestMethod && favoriteLower(*record.requestMethod) == needle) ||
         favoriteLower(record.tag).find(needle) != std::string::npos ||
         (record.absoluteURLString && favoriteLower(*record.absoluteURLString).find(needle) != std::string::npos);
}

void PLMHTTPFavoriteViewController::filter() {
  if (searchText_.empty()) {
    searchResultRecords_ = records_;
    return;
  }
  searchResultRecords_.clear();
  for (const auto& r : records_)
    if (matches(r, searchText_)) searchResultRecords_.push_back(r);
}

void PLMHTTPFavoriteViewController::reloadReplayHTTPRecord() {
  records_ = PLMFavoriteRecords::load();
  filter();
  if (isViewLoaded()) reload();
}

void PLMHTTPFavoriteViewController::searchTextDidChange(const std::string& text) {
  searchText_ = text;
  filter();
  reload();
}

void PLMHTTPFavoriteViewController::openRecord(const PLMReplayHTTPRecord& record) {
  // The detail reads an exchange folder: the favourite is written out for it and the
  // folder goes with the screen.
  const std::string folder = temporaryFolder("favorite");
  if (!record.dumpToDirectoryOfURL(folder)) return;
  const std::string directory =
      PLMFiles::joinPath(folder, PLMFavoriteRecords::isAcceptableName(record.tag) ? record.tag : "0");
  auto captured = PLMRequestLogManager::sharedManager().getFullHTTPRecordOfSessionDirectory(directory);
  presentViewController(std::make_shared<PLMHTTPSessionDetailViewController>(
                            std::move(captured), record.absoluteURLString.value_or(""), folder),
                        true);
}

void PLMHTTPFavoriteViewController::deleteRecord(const std::string& name) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, name] {
    if (PLMFavoriteRecords::remove(name)) reloadReplayHTTPRecord();
  });
}

void PLMHTTPFavoriteViewController::favoriteClearButtonClicked() {
  if (records_.empty()) return;
  PLMAlert{.title = "PELLUMO_0614",
           .message = "PELLUMO_0737",
           .actions = {{"ACTION_CLEAR", PLMUIAlertActionStyle::Destructive, false,
                        [this] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this] {
                            if (PLMFavoriteRecords::removeAll()) reloadReplayHTTPRecord();
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMHTTPFavoriteViewController::exportReplayRecordToHAR(const PLMReplayHTTPRecord& record) {
  withLoadingOverlay(0, [this, record] {
    PLMHARExport::Exchange e{.absoluteURL = record.absoluteURLString,
                             .requestHeaders = record.requestHeader,
                             .requestBody = record.requestBody,
                             .responseHeaders = record.responseHeader,
                             .responseBody = record.responseBody,
                             .responseBodySize = int64_t(record.responseBody ? record.responseBody->size() : 0)};
    const std::string document = PLMHARExport::documentOf({e}, PLMHARExport::Decoding::Display);
    const std::string file = PLMHTTPRecord().defaultURLForExportHar();
    if (!PLMFiles::writeFileAtomically(file, std::string_view(document))) return;
    auto sheet = presentShareSheet({PLMUIActivityFile::atPath(file)}, nullptr);
    sheet->setCompletionWithItemsHandler([file](const std::string&, bool) { PLMFiles::removeItem(file); });
  });
}

void PLMHTTPFavoriteViewController::shareRecord(const PLMReplayHTTPRecord& record) {
  const std::string folder = PLMHTTPRecord().defaultURLForDump();
  record.dumpToDirectoryOfURL(folder);
  auto sheet = presentShareSheet({PLMUIActivityFile::atPath(folder)}, nullptr);
  sheet->setCompletionWithItemsHandler([folder](const std::string&, bool) { PLMFiles::removeItem(folder); });
}

std::vector<PLMListSection> PLMHTTPFavoriteViewController::sections() {
  PLMListSection section{.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0428"},
                         .kind = &PLMListCells::subtitle};
  for (const auto& record : searchResultRecords_) {
    const std::string mark = PLMRequestInfo::markStringFromHTTPMethod(record.requestMethod.value_or("")).value_or("");
    PLMListRow row{.text = PLMText::verbatim(record.tag),
                   .detail = PLMText::verbatim(mark + " " + record.absoluteURLString.value_or("")),
                   .onSelect = [this, record] { openRecord(record); },
                   .fullSwipe = false};
    row.trailing = {
        {.title = "ACTION_DELETE",
         .style = PLMUIContextualAction::Style::Destructive,
         .color = PLMColorPanel::deleteColor(),
         .image = plm_captureImage("swipe-delete"),
         .handler =
             [this, name = record.tag] {
               PLMAlert{.title = "PELLUMO_0632",
                        .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                                     [this, name] { deleteRecord(name); }},
                                    {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
                   .present(*this);
             }},
        {.title = "ACTION_SHARE",
         .color = PLMColorPanel::shareActionColor(),
         .image = plm_captureImage("swipe-share"),
         .handler = [this, record] { shareRecord(record); }},
        {.title = "PELLUMO_0887",
         .color = PLMColorPanel::activityColor(),
         .image = plm_captureImage("swipe-har"),
         .handler = [this, record] { exportReplayRecordToHAR(record); }},
    };
    section.rows.push_back(std::move(row));
  }
  return {std::move(section)};
}
