#include "ui/screens/capture/PLMHTTPFavoriteViewController.h"

#include <algorithm>
#include <cctype>

#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIFolderArchive.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/capture/PLMCaptureImages.h"
#include "ui/screens/capture/PLMCaptureShare.h"
#include "ui/screens/capture/PLMHARExport.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace {

std::string favoriteLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

PLMHTTPFavoriteViewController::PLMHTTPFavoriteViewController(std::shared_ptr<PLMFavoriteRecords> favorites)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}),
      favorites_(std::move(favorites)) {}

PLMHTTPFavoriteViewController::~PLMHTTPFavoriteViewController() {
  PLMLogDebug("[PLMHTTPFavoriteViewController] Dealloc.");
}

void PLMHTTPFavoriteViewController::sheetDidLoad() {
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  auto exportButton = setBarButton(PLMListBarSlot::kRight, "export-button", [this] { exportButtonClicked(); });
  exportButton->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_EXPORT_FAVORITES").resolved());
  clearButton_ = setBarButton(PLMListBarSlot::kExtra, "delete", [this] { favoriteClearButtonClicked(); });
  plm_setCaptureImage(*clearButton_, "delete");
  clearButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_CLEAR_FAVORITES").resolved());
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
  records_ = favorites_->load();
  filter();
  if (clearButton_) clearButton_->setEnabled(!records_.empty());
  if (isViewLoaded()) reload();
}

void PLMHTTPFavoriteViewController::searchTextDidChange(const std::string& text) {
  searchText_ = text;
  filter();
  reload();
}

void PLMHTTPFavoriteViewController::openRecord(const PLMReplayHTTPRecord& record) {
  PLMOpen(*this, PLMTo::FavoriteExchange{record});
}

std::optional<std::string> PLMHTTPFavoriteViewController::requestText(const PLMReplayHTTPRecord& record) {
  if (!record.requestHeader) return std::nullopt;
  std::string head(record.requestHeader->begin(), record.requestHeader->end());
  if (!plm_isValidUTF8(head)) return std::nullopt;
  return PLMHTTPContent::requestScript(record.absoluteURLString.value_or(""), head, record.requestBody);
}

void PLMHTTPFavoriteViewController::openRequestText(const PLMReplayHTTPRecord& record) {
  if (auto text = requestText(record)) PLMOpen(*this, PLMTo::ScriptEditor{.script = *text});
}

void PLMHTTPFavoriteViewController::exportButtonClicked() {
  PLMAlert{.style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true},
                       {"PELLUMO_0887", PLMUIAlertActionStyle::Default, false, [this] { shareHarButtonClicked(); }},
                       {"PELLUMO_0159", PLMUIAlertActionStyle::Default, false, [this] { shareButtonClicked(); }},
                       {"PELLUMO_0776", PLMUIAlertActionStyle::Default, false, [this] { importButtonClicked(); }}}}
      .present(*this);
}

// Every favourite, also those the search hides; none that gives an entry: nothing.
void PLMHTTPFavoriteViewController::shareHarButtonClicked() {
  if (records_.empty()) return;
  withLoadingOverlay(0, [this] {
    std::vector<PLMHARExport::Exchange> exchanges;
    for (const auto& record : records_) exchanges.push_back(PLMHARExport::exchangeOfFavorite(record));
    const std::string document = PLMHARExport::documentOf(exchanges, PLMHARExport::Decoding::Display);
    PLMCaptureShare::text(*this, PLMHARExport::fileForFavorites(), document,
                          container().titleBar()->rightButton().get());
  });
}

void PLMHTTPFavoriteViewController::shareButtonClicked() {
  PLMAlert{.title = "PELLUMO_0729",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this] {
                            const std::string folder = PLMHTTPRecord().defaultURLForDump();
                            if (!favorites_->dumpRecords(records_, folder)) return;
                            PLMCaptureShare::item(*this, folder, container().titleBar()->rightButton().get());
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMHTTPFavoriteViewController::importButtonClicked() {
  auto picker = std::make_shared<PLMUIDocumentPickerViewController>(std::vector<std::string>{"public.tar-archive"},
                                                                    PLMUIDocumentPickerMode::Import);
  picker->setDelegate(std::dynamic_pointer_cast<PLMUIDocumentPickerDelegate>(shared_from_this()));
  presentViewController(picker, true);
}

void PLMHTTPFavoriteViewController::documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController&,
                                                                         const std::vector<std::string>& urls) {
  if (!urls.empty()) importArchive(urls.front());
}

void PLMHTTPFavoriteViewController::importArchive(const std::string& path) {
  // Read, unpacked and written on a worker queue: an archive of the page's largest
  // upload holds a hundred thousand exchanges, and the screen goes on drawing.
  std::weak_ptr<PLMHTTPFavoriteViewController> weak =
      std::static_pointer_cast<PLMHTTPFavoriteViewController>(shared_from_this());
  PLMDispatchQueue::global(PLMQos::UserInitiated)->async([weak, path, favorites = favorites_] {
    const auto bytes = PLMFiles::readFile(path);
    // The upload lies in a folder of its own.
    PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(path));
    auto files = bytes ? PLMUIFolderArchive::filesOfArchive(plm_bytes(*bytes)) : std::nullopt;
    std::optional<size_t> added;
    if (files) {
      std::vector<PLMFavoriteRecords::ArchivedFile> archived;
      for (auto& file : *files) archived.push_back({std::move(file.path), std::move(file.bytes)});
      added = favorites->importFromArchive(archived);
    }
    PLMDispatchQueue::main()->async([weak, added] {
      if (auto self = weak.lock()) self->archiveImported(added);
    });
  });
}

void PLMHTTPFavoriteViewController::archiveImported(std::optional<size_t> added) {
  if (!added || *added == 0) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = "PELLUMO_0484",
             .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    return;
  }
  reloadReplayHTTPRecord();
  PLMAlert{.title = "TITLE_SUCCESS", .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}.present(*this);
}

void PLMHTTPFavoriteViewController::deleteRecord(const std::string& name) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, name] {
    if (favorites_->remove(name)) reloadReplayHTTPRecord();
  });
}

void PLMHTTPFavoriteViewController::favoriteClearButtonClicked() {
  if (records_.empty()) return;
  PLMAlert{.title = "PELLUMO_0614",
           .message = "PELLUMO_0737",
           .actions = {{"ACTION_CLEAR", PLMUIAlertActionStyle::Destructive, false,
                        [this] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this] {
                            if (favorites_->removeAll()) reloadReplayHTTPRecord();
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMHTTPFavoriteViewController::exportReplayRecordToHAR(const PLMReplayHTTPRecord& record) {
  withLoadingOverlay(0, [this, record] {
    const std::string document =
        PLMHARExport::documentOf({PLMHARExport::exchangeOfFavorite(record)}, PLMHARExport::Decoding::Display);
    PLMCaptureShare::text(*this, PLMHTTPRecord().defaultURLForExportHar(), document, nullptr);
  });
}

void PLMHTTPFavoriteViewController::shareRecord(const PLMReplayHTTPRecord& record) {
  const std::string folder = PLMHTTPRecord().defaultURLForDump();
  record.dumpToDirectoryOfURL(folder);
  PLMCaptureShare::item(*this, folder, nullptr);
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
    // Only a request that makes a script offers it.
    if (requestText(record))
      row.trailing.insert(row.trailing.begin() + 1, {.title = "CAPTURE_REQUEST_SCRIPT",
                                                     .color = PLMColorPanel::thirdTintColor(),
                                                     .image = plm_captureImage("swipe-script"),
                                                     .handler = [this, record] { openRequestText(record); }});
    section.rows.push_back(std::move(row));
  }
  return {std::move(section)};
}
