#include "ui/screens/capture/PLMAnalyzerSettingViewController.h"

#include <algorithm>
#include <cctype>

#include "foundation/PLMFileManager.h"
#include "hub/PLMFolderWatch.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMByteText.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/PLMScreenText.h"
#include "ui/screens/capture/PLMCaptureImages.h"
#include "ui/screens/capture/PLMCaptureShare.h"
#include "ui/screens/capture/PLMHARExport.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace {

using W = PLMWireframePanel;
// The engine's reply is not awaited; the overlay stays this long so the change is seen.
constexpr double kCaptureSwitchPause = 0.86;

void setButtonImage(PLMUIButton& button, const char* name) {
  auto image = plm_captureImage(name);
  button.setImage(image, PLMUIControlState::Normal);
  button.setImage(image, PLMUIControlState::Highlighted);
}

}  // namespace

PLMAnalyzerSettingViewController::PLMAnalyzerSettingViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      stores_(std::move(stores)) {
  hostnames_ = parseHostnames(stores_.switches->extraMitMHostnames());
}

PLMAnalyzerSettingViewController::~PLMAnalyzerSettingViewController() {
  PLMLogDebug("[PLMAnalyzerSettingViewController] Dealloc.");
}

void PLMAnalyzerSettingViewController::sheetDidLoad() {
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  favoritesButton_ =
      setBarButton(PLMListBarSlot::kRight, "favorite-folder-button", [this] { PLMOpen(*this, PLMTo::Favorites{}); });
  setButtonImage(*favoritesButton_, "favorite-folder-button");
  favoritesButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_FAVORITES").resolved());
  captureButton_ = setBarButton(PLMListBarSlot::kExtra, "http-capture-off", [this] { httpCaptureButtonClicked(); });
  captureButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SWITCH").resolved());
  refreshCaptureButton();
  deleteAllButton_ = setBarButton(PLMListBarSlot::kAlternate, "delete", [this] { deleteAllButtonClicked(); });
  setButtonImage(*deleteAllButton_, "delete");
  deleteAllButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_DELETE_ALL").resolved());
  deleteAllButton_->setHidden(true);
  // The main screen's warning can switch the capture off while this screen is open.
  connections_.push_back(stores_.switches->analyzerChanged.connect([this](bool) { refreshCaptureButton(); }));
  reloadHTTPRecord();
  shownCounts_ = folderCounts();
  watchRecords();
  refreshDeleteAllButton();
}

void PLMAnalyzerSettingViewController::refreshCaptureButton() {
  if (captureButton_)
    setButtonImage(*captureButton_,
                   stores_.switches->HTTPAnalyzerLevel() != 0 ? "http-capture-on" : "http-capture-off");
}

void PLMAnalyzerSettingViewController::refreshDeleteAllButton() {
  if (!deleteAllButton_) return;
  deleteAllButton_->setHidden(recordFileURLs_.size() < 2);
  container().titleBar()->setNeedsLayout();
}

// ---- folders

void PLMAnalyzerSettingViewController::reloadHTTPRecord() {
  auto scan = stores_.records->captureFolders();
  latestRecordFileURL_ = std::move(scan.latest);
  recordFileURLs_ = std::move(scan.folders);
}

std::vector<std::pair<std::string, int64_t>> PLMAnalyzerSettingViewController::folderCounts() const {
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const auto& folder : recordFileURLs_) counts.emplace_back(folder, PLMRequestRecords::entryCount(folder));
  return counts;
}

void PLMAnalyzerSettingViewController::watchRecords() {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto changed = [weak] {
    if (auto s = std::static_pointer_cast<PLMAnalyzerSettingViewController>(weak.lock())) s->recordsChanged();
  };
  if (!recordsWatch_)
    recordsWatch_ = PLMFolderWatch::watch(PLMFileManager::HTTPRecordDirectoryURL(), PLMDispatchQueue::main(), changed);
  if (newestWatch_ && (!latestRecordFileURL_ || newestWatch_->folder() != *latestRecordFileURL_)) newestWatch_.reset();
  if (!newestWatch_ && latestRecordFileURL_)
    newestWatch_ = PLMFolderWatch::watch(*latestRecordFileURL_, PLMDispatchQueue::main(), changed);
}

void PLMAnalyzerSettingViewController::recordsChanged() {
  if (refreshPending_) return;
  refreshPending_ = true;
  PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), guarded([this] {
                               refreshPending_ = false;
                               refreshFolders();
                             }));
}

void PLMAnalyzerSettingViewController::refreshFolders() {
  reloadHTTPRecord();
  watchRecords();
  auto counts = folderCounts();
  if (counts == shownCounts_) return;
  shownCounts_ = std::move(counts);
  update();
  refreshDeleteAllButton();
}

void PLMAnalyzerSettingViewController::openFolder(const std::string& folder) {
  const std::string name = PLMFiles::lastPathComponent(folder);
  PLMOpen(*this, PLMTo::CapturedSessions{.folder = folder, .imported = !name.empty() && name[0] == 'O'});
}

void PLMAnalyzerSettingViewController::showFolderDetails(const std::string& folder) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, folder] {
    const int64_t size = PLMRequestRecords::folderSize(folder);
    const int64_t count = PLMRequestRecords::entryCount(folder);
    const std::string message = PLMText("PELLUMO_0174").resolved() + ": " + std::to_string(count) + "\n" +
                                PLMText("PELLUMO_0173").resolved() + ": " +
                                plm_byteText(uint64_t(size), PLMByteTextStyle::Folder);
    PLMAlert{.title = "PELLUMO_0172",
             .message = PLMText::verbatim(message),
             .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    update();
  });
}

void PLMAnalyzerSettingViewController::shareFolder(const std::string& folder, PLMUIView* source) {
  presentShareSheet({PLMUIActivityFile::atPath(folder)}, source);
}

void PLMAnalyzerSettingViewController::exportSessionToHAR(const std::string& folder, PLMUIView* source) {
  withLoadingOverlay(0, [this, folder, source] {
    const std::string document = PLMHARExport::documentOf(PLMHARExport::exchangesOfFolder(folder, *stores_.records),
                                                          PLMHARExport::Decoding::Folder);
    PLMCaptureShare::text(*this, PLMHARExport::fileForFolder(folder), document, source);
  });
}

void PLMAnalyzerSettingViewController::deleteFolder(const std::string& folder) {
  if (folder == latestRecordFileURL_) return;
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, folder] {
    if (!PLMFiles::removeItem(folder)) return;
    reloadHTTPRecord();
    update();
  });
}

void PLMAnalyzerSettingViewController::deleteAllButtonClicked() {
  PLMAlert{.title = "PELLUMO_0380",
           .message = "PELLUMO_0381",
           .actions = {{"ACTION_CLEAR", PLMUIAlertActionStyle::Destructive, false,
                        [this] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this] {
                            std::vector<std::string> kept;
                            for (const auto& folder : recordFileURLs_)
                              if (folder == latestRecordFileURL_) {
                                kept.push_back(folder);
                              } else {
                                PLMFiles::removeItem(folder);
                              }
                            recordFileURLs_ = std::move(kept);
                            if (deleteAllButton_) deleteAllButton_->setHidden(true);
                            container().titleBar()->setNeedsLayout();
                            update();
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMAnalyzerSettingViewController::confirmDelete(std::function<void()> action) {
  PLMAlert{.title = "PELLUMO_0632",
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false, std::move(action)},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

// ---- the capture switch

void PLMAnalyzerSettingViewController::httpCaptureButtonClicked() {
  const bool on = stores_.switches->HTTPAnalyzerLevel() != 0;
  auto change = [this, on] {
    stores_.switches->updateHTTPAnalyzerLevel(on ? 0 : 1);
    withLoadingOverlay(kCaptureSwitchPause, [this] {
      refreshCaptureButton();
      PLMUIApplication::shared().recordHaptic("notification.success");
    });
  };
  PLMAlert sheet{.style = PLMUIAlertControllerStyle::ActionSheet};
  if (on) {
    sheet.title = "TITLE_TIPS";
    sheet.message = "PELLUMO_0391";
    sheet.actions.push_back({"PELLUMO_0626", PLMUIAlertActionStyle::Destructive, false, change});
  } else {
    sheet.actions.push_back({"PELLUMO_0627", PLMUIAlertActionStyle::Default, false, change});
  }
  sheet.actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  sheet.present(*this);
}

// ---- host names

std::vector<std::string> PLMAnalyzerSettingViewController::parseHostnames(const std::string& stored) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = stored.find(',', from);
    std::string piece = PLMHTTPContent::trimmed(
        std::string_view(stored).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

std::string PLMAnalyzerSettingViewController::joinHostnames(const std::vector<std::string>& hostnames) {
  std::string out;
  for (const auto& h : hostnames) out += (out.empty() ? "" : ",") + h;
  return out;
}

// Exclusions ("-host") never count: a list of many exclusions stays editable.
bool PLMAnalyzerSettingViewController::overLimit(const std::vector<std::string>& hostnames) {
  return std::count_if(hostnames.begin(), hostnames.end(),
                       [](const std::string& h) { return h.empty() || h[0] != '-'; }) > kHostnameLimit;
}

bool PLMAnalyzerSettingViewController::commit(std::vector<std::string> changed) {
  auto parsed = parseHostnames(joinHostnames(changed));
  if (overLimit(parsed)) {
    PLMAlert{.title = "TITLE_TIPS",
             .message = "PELLUMO_0509",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    return false;
  }
  stores_.switches->setExtraMitMHostnames(joinHostnames(parsed));
  hostnames_ = std::move(parsed);
  if (isViewLoaded()) update();
  return true;
}

bool PLMAnalyzerSettingViewController::addHostnames(const std::string& typed) {
  const std::string text = PLMHTTPContent::trimmed(typed);
  if (text.empty()) return false;
  auto changed = hostnames_;
  changed.push_back(text);
  return commit(std::move(changed));
}

bool PLMAnalyzerSettingViewController::editHostname(int64_t row, const std::string& typed) {
  if (row < 0 || row >= int64_t(hostnames_.size())) return false;
  const std::string text = PLMHTTPContent::trimmed(typed);
  if (text.empty() || text == hostnames_[size_t(row)]) return false;
  auto changed = hostnames_;
  changed[size_t(row)] = text;
  return commit(std::move(changed));
}

void PLMAnalyzerSettingViewController::deleteHostname(int64_t row) {
  if (row < 0 || row >= int64_t(hostnames_.size())) return;
  auto changed = hostnames_;
  changed.erase(changed.begin() + row);
  commit(std::move(changed));
}

void PLMAnalyzerSettingViewController::moveHostname(int64_t from, int64_t to) {
  if (from == to) return;
  auto changed = hostnames_;
  PLMListMove(changed, from, to);
  commit(std::move(changed));
}

bool PLMAnalyzerSettingViewController::beginReorder() {
  if (reordering_ || tableView().isEditing()) return false;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactHeavy).fire();
  reordering_ = true;
  tableView().setEditing(true, true);
  setBarButtonsEnabled(false);
  setModalInPresentation(true);
  reload();
  return true;
}

void PLMAnalyzerSettingViewController::endReorder() {
  reordering_ = false;
  tableView().setEditing(false, true);
  setBarButtonsEnabled(true);
  setModalInPresentation(false);
}

void PLMAnalyzerSettingViewController::setBarButtonsEnabled(bool enabled) {
  for (const auto& button : {container().dismissButton(), favoritesButton_, captureButton_, deleteAllButton_})
    if (button) button->setEnabled(enabled);
  // The edge swipe still dismisses; the drag over the list would fight the row's drag.
  if (auto drag = container().dragDismissPanGestureRecognizer()) drag->setEnabled(enabled);
}

void PLMAnalyzerSettingViewController::addButtonClicked() {
  PLMAlert{.title = "PELLUMO_0507",
           .message = "PELLUMO_0426",
           .fields = {{.placeholder = "PELLUMO_0427", .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const PLMAlert::Handler::Texts& texts) {
                          if (!texts.empty()) addHostnames(texts[0]);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMAnalyzerSettingViewController::editHostnamePrompt(int64_t row) {
  if (row < 0 || row >= int64_t(hostnames_.size())) return;
  PLMAlert{.title = "PELLUMO_0507",
           .message = "PELLUMO_0426",
           .fields = {{.placeholder = "PELLUMO_0427", .text = hostnames_[size_t(row)], .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this, row](const PLMAlert::Handler::Texts& texts) {
                          if (!texts.empty()) editHostname(row, texts[0]);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

// ---- rows

PLMListRow PLMAnalyzerSettingViewController::folderRow(const std::string& folder) {
  PLMListRow row{.text = PLMText::verbatim(PLMFiles::lastPathComponent(folder)),
                 .detail = PLMText::verbatim(std::to_string(PLMRequestRecords::entryCount(folder)) + " " +
                                             PLMText("PELLUMO_0200").resolved()),
                 .image = plm_captureImage("folder"),
                 .onSelect = [this, folder] { openFolder(folder); },
                 .fullSwipe = false};
  auto* cellHolder = this;
  auto anchor = [cellHolder, folder]() -> PLMUIView* {
    const auto& rows = cellHolder->recordFileURLs();
    auto it = std::find(rows.begin(), rows.end(), folder);
    if (it == rows.end()) return nullptr;
    return cellHolder->tableView().cellForRowAtIndexPath({0, int64_t(it - rows.begin())}).get();
  };
  if (folder != latestRecordFileURL_)
    row.trailing.push_back({.title = "ACTION_DELETE",
                            .style = PLMUIContextualAction::Style::Destructive,
                            .color = PLMColorPanel::deleteColor(),
                            .image = plm_captureImage("swipe-delete"),
                            .handler = [this, folder] { confirmDelete([this, folder] { deleteFolder(folder); }); }});
  row.trailing.push_back({.title = "ACTION_SHARE",
                          .color = PLMColorPanel::shareActionColor(),
                          .image = plm_captureImage("swipe-share"),
                          .handler = [this, folder, anchor] { shareFolder(folder, anchor()); }});
  row.trailing.push_back({.title = "PELLUMO_0887",
                          .color = PLMColorPanel::activityColor(),
                          .image = plm_captureImage("swipe-har"),
                          .handler = [this, folder, anchor] { exportSessionToHAR(folder, anchor()); }});
  row.trailing.push_back({.title = "PELLUMO_0172",
                          .color = PLMColorPanel::primaryTintColor(),
                          .image = plm_captureImage("swipe-detail"),
                          .handler = [this, folder] { showFolderDetails(folder); }});
  return row;
}

PLMListRow PLMAnalyzerSettingViewController::hostnameRow(int64_t index) {
  PLMListRow row{.text = PLMText::verbatim(hostnames_[size_t(index)]),
                 .onSelect = [this, index] { editHostnamePrompt(index); },
                 .fullSwipe = false};
  row.trailing.push_back({.title = "ACTION_DELETE",
                          .style = PLMUIContextualAction::Style::Destructive,
                          .color = PLMColorPanel::deleteColor(),
                          .image = plm_captureImage("swipe-delete"),
                          .handler = [this, index] { confirmDelete([this, index] { deleteHostname(index); }); }});
  row.configure = [this](PLMUITableViewCell& cell) {
    reorderOnLongPress(cell, W::marginLeft(), [this] { beginReorder(); });
  };
  return row;
}

std::vector<PLMListSection> PLMAnalyzerSettingViewController::sections() {
  PLMListSection folders{.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0171"},
                         .footer = {.kind = &PLMListHeaders::simpleFooter, .title = "PELLUMO_0168"},
                         .kind = &PLMListCells::subtitle,
                         .rowHeight = W::cellHeightNormal()};
  for (const auto& folder : recordFileURLs_) folders.rows.push_back(folderRow(folder));
  PLMListSection hosts{
      .header = {.kind = &PLMListHeaders::headerWithoutImage,
                 .title = "PELLUMO_0507",
                 .button =
                     reordering_ ? PLMText() : PLMText::verbatim(plm_asciiUppercased(PLMText("ACTION_ADD").resolved())),
                 .onButton = [this] { addButtonClicked(); }},
      .footer = {.kind = &PLMListHeaders::simpleFooter,
                 .title =
                     PLMText::verbatim(PLMText("PELLUMO_0508").resolved() + "\n" + PLMText("PELLUMO_0426").resolved())},
      .kind = &PLMListCells::rightDetailDefault,
      .rowHeight = W::cellHeightLevel0(),
      .onMove = [this](int64_t from, int64_t to) { moveHostname(from, to); }};
  if (reordering_) hosts.onDrop = [this] { endReorder(); };
  for (int64_t i = 0; i < int64_t(hostnames_.size()); i++) hosts.rows.push_back(hostnameRow(i));
  return {std::move(folders), std::move(hosts)};
}
