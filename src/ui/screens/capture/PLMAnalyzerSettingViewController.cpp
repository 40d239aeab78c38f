#include "ui/screens/capture/PLMAnalyzerSettingViewController.h"

#include "hub/PLMRequestRecords.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMByteText.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/capture/PLMAnalyzerSettingRows.h"
#include "ui/screens/capture/PLMCaptureFolderList.h"
#include "ui/screens/capture/PLMCaptureImages.h"
#include "ui/screens/capture/PLMCaptureShare.h"
#include "ui/screens/capture/PLMHARExport.h"
#include "ui/screens/capture/PLMMitMHostnames.h"

namespace {

// The engine's reply is not awaited; the overlay stays this long so the change is seen.
constexpr double kCaptureSwitchPause = 0.86;

}  // namespace

PLMAnalyzerSettingViewController::PLMAnalyzerSettingViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      stores_(std::move(stores)),
      folders_(std::make_shared<PLMCaptureFolderList>(stores_.records)) {
  hostnames_ = PLMMitMHostnames::parse(stores_.switches->extraMitMHostnames());
}

PLMAnalyzerSettingViewController::~PLMAnalyzerSettingViewController() {
  PLMLogDebug("[PLMAnalyzerSettingViewController] Dealloc.");
}

void PLMAnalyzerSettingViewController::sheetDidLoad() {
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  favoritesButton_ =
      setBarButton(PLMListBarSlot::kRight, "favorite-folder-button", [this] { PLMOpen(*this, PLMTo::Favorites{}); });
  plm_setCaptureImage(*favoritesButton_, "favorite-folder-button");
  favoritesButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_FAVORITES").resolved());
  captureButton_ = setBarButton(PLMListBarSlot::kExtra, "http-capture-off", [this] { httpCaptureButtonClicked(); });
  captureButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SWITCH").resolved());
  refreshCaptureButton();
  deleteAllButton_ = setBarButton(PLMListBarSlot::kAlternate, "delete", [this] { deleteAllButtonClicked(); });
  plm_setCaptureImage(*deleteAllButton_, "delete");
  deleteAllButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_DELETE_ALL").resolved());
  deleteAllButton_->setHidden(true);
  // The main screen's warning can switch the capture off while this screen is open.
  connections_.push_back(stores_.switches->analyzerChanged.connect([this](bool) { refreshCaptureButton(); }));
  folders_->scan();
  folders_->follow([this] {
    update();
    refreshDeleteAllButton();
  });
  refreshDeleteAllButton();
}

void PLMAnalyzerSettingViewController::refreshCaptureButton() {
  if (captureButton_)
    plm_setCaptureImage(*captureButton_,
                        stores_.switches->HTTPAnalyzerLevel() != 0 ? "http-capture-on" : "http-capture-off");
}

void PLMAnalyzerSettingViewController::refreshDeleteAllButton() {
  if (!deleteAllButton_) return;
  deleteAllButton_->setHidden(folders_->folders().size() < 2);
  container().titleBar()->setNeedsLayout();
}

// ---- folders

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
  if (folder == folders_->latest()) return;
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, folder] {
    if (folders_->remove(folder)) update();
  });
}

void PLMAnalyzerSettingViewController::deleteAllButtonClicked() {
  PLMAlert{.title = "PELLUMO_0380",
           .message = "PELLUMO_0381",
           .actions = {{"ACTION_CLEAR", PLMUIAlertActionStyle::Destructive, false,
                        [this] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this] {
                            folders_->removeAllButNewest();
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

bool PLMAnalyzerSettingViewController::commit(std::optional<std::vector<std::string>> changed) {
  if (!changed) return false;
  if (PLMMitMHostnames::overLimit(*changed)) {
    PLMAlert{.title = "TITLE_TIPS",
             .message = "PELLUMO_0509",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    return false;
  }
  stores_.switches->setExtraMitMHostnames(PLMMitMHostnames::join(*changed));
  hostnames_ = std::move(*changed);
  if (isViewLoaded()) update();
  return true;
}

bool PLMAnalyzerSettingViewController::addHostnames(const std::string& typed) {
  return commit(PLMMitMHostnames::added(hostnames_, typed));
}

bool PLMAnalyzerSettingViewController::editHostname(int64_t row, const std::string& typed) {
  return commit(PLMMitMHostnames::edited(hostnames_, row, typed));
}

void PLMAnalyzerSettingViewController::deleteHostname(int64_t row) {
  commit(PLMMitMHostnames::deleted(hostnames_, row));
}

void PLMAnalyzerSettingViewController::moveHostname(int64_t from, int64_t to) {
  commit(PLMMitMHostnames::moved(hostnames_, from, to));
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
  hostnamePrompt("", [this](const std::string& typed) { addHostnames(typed); });
}

void PLMAnalyzerSettingViewController::editHostnamePrompt(int64_t row) {
  if (row < 0 || row >= int64_t(hostnames_.size())) return;
  hostnamePrompt(hostnames_[size_t(row)], [this, row](const std::string& typed) { editHostname(row, typed); });
}

void PLMAnalyzerSettingViewController::hostnamePrompt(const std::string& text,
                                                      std::function<void(const std::string&)> typed) {
  PLMAlert{.title = "PELLUMO_0507",
           .message = "PELLUMO_0426",
           .fields = {{.placeholder = "PELLUMO_0427", .text = text, .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [typed = std::move(typed)](const PLMAlert::Handler::Texts& texts) {
                          if (!texts.empty()) typed(texts[0]);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

// ---- rows

PLMUIView* PLMAnalyzerSettingViewController::folderCell(const std::string& folder) {
  const auto at = rowWithId(PLMAnalyzerSettingRows::kFoldersId, PLMAnalyzerSettingRows::folderId(folder));
  return at ? tableView().cellForRowAtIndexPath(*at).get() : nullptr;
}

std::vector<PLMListSection> PLMAnalyzerSettingViewController::sections() {
  PLMAnalyzerSettingRows::FolderActions folders{
      .open = [this](const std::string& folder) { openFolder(folder); },
      .remove = [this](const std::string& folder) { confirmDelete([this, folder] { deleteFolder(folder); }); },
      .share = [this](const std::string& folder) { shareFolder(folder, folderCell(folder)); },
      .exportHAR = [this](const std::string& folder) { exportSessionToHAR(folder, folderCell(folder)); },
      .details = [this](const std::string& folder) { showFolderDetails(folder); }};
  PLMAnalyzerSettingRows::HostnameActions hosts{
      .edit = [this](int64_t row) { editHostnamePrompt(row); },
      .remove = [this](int64_t row) { confirmDelete([this, row] { deleteHostname(row); }); },
      .move = [this](int64_t from, int64_t to) { moveHostname(from, to); },
      .add = [this] { addButtonClicked(); },
      .cell =
          [this](PLMUITableViewCell& cell) {
            reorderOnLongPress(cell, PLMWireframePanel::marginLeft(), [this] { beginReorder(); });
          }};
  if (reordering_) hosts.drop = [this] { endReorder(); };
  return {PLMAnalyzerSettingRows::folders(folders_->folders(), folders_->latest(), folders),
          PLMAnalyzerSettingRows::hostnames(hostnames_, hosts)};
}
