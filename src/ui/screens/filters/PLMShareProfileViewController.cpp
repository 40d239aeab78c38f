#include "ui/screens/filters/PLMShareProfileViewController.h"

#include <algorithm>

#include "hub/PLMProfileFiles.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenText.h"

namespace {
constexpr auto kContinuationDelay = std::chrono::milliseconds(100);
}  // namespace

PLMShareProfileViewController::PLMShareProfileViewController(std::shared_ptr<PLMProfileFiles> files)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      files_(std::move(files)),
      folder_(files_->sharingFolder()) {}

template <class F>
auto PLMShareProfileViewController::continuation(F then) {
  busy_++;
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  std::weak_ptr<PLMUIViewController> alive = weak_from_this();
  return [alive, overlay, then = std::move(then)](auto... answer) mutable {
    PLMDispatchQueue::main()->after(kContinuationDelay, [alive, overlay, then, answer...]() mutable {
      overlay->removeHud();
      auto screen = std::static_pointer_cast<PLMShareProfileViewController>(alive.lock());
      if (!screen) return;
      screen->busy_--;
      then(*screen, answer...);
    });
  };
}

void PLMShareProfileViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0857");
  syncButton_ = setBarButton(PLMListBarSlot::kRight, "arrow.clockwise.icloud", [this] { syncButtonClicked(); });
  syncButton_->setAccessibilityLabel(PLMText("PELLUMO_0858").resolved());
  syncButton_->setEnabled(false);
  auto copy = setBarButton(PLMListBarSlot::kExtra, "plus.square.on.square", [this] { copyButtonClicked(); });
  copy->setAccessibilityLabel(PLMText("PELLUMO_0450").resolved());
}

void PLMShareProfileViewController::viewDidAppear(bool animated) {
  PLMListSheetViewController::viewDidAppear(animated);
  if (appeared_) return;
  appeared_ = true;
  load();
}

std::vector<PLMListSection> PLMShareProfileViewController::sections() {
  PLMListSection section{.footer = {.kind = &PLMListHeaders::simpleFooter, .title = "PELLUMO_0861"},
                         .kind = &PLMListCells::subtitle,
                         .rowHeight = PLMWireframePanel::cellHeightNormal()};
  for (const auto& name : fileNames_) {
    const std::string path = folder_ ? PLMFiles::joinPath(*folder_, name) : std::string();
    const bool exists = folder_ && PLMFiles::isRegularFile(path);
    section.rows.push_back(
        {.text = PLMText::verbatim(name),
         .detail = PLMText::verbatim(exists ? files_->detailText(path) : "-"),
         .accessory = plm_holdsName(selectedFileNames_, name) ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
         .onSelect = [this, name] { toggle(name); }});
  }
  return {std::move(section)};
}

void PLMShareProfileViewController::fail(const std::optional<PLMError>& error, bool closes) {
  PLMAlert{.title = "TITLE_ERROR",
           .message = PLMText::verbatim(error ? error->message : PLMText("MESSAGE_UNKNOWN_ERROR_MESSAGE").resolved()),
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this, closes] {
                          if (closes) dismissNonInteractively();
                        }}}}
      .present(*this);
}

void PLMShareProfileViewController::load() {
  if (!folder_) {
    // Nothing to share with until the user chooses a sync folder.
    PLMAlert{.title = "TITLE_TIPS",
             .message = "PELLUMO_0350",
             .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true, [this] { dismissNonInteractively(); }}}}
        .present(*this);
    return;
  }
  PLMFileManagerCKFetchAllProfileRecordsWithCompletionHandler(
      continuation([](PLMShareProfileViewController& s, std::optional<std::vector<PLMCKRecord>> records,
                      std::optional<PLMError> error) {
        if (!records) return s.fail(error, true);
        s.recordArray_ = std::move(*records);
        s.selectedFileNames_.clear();
        for (const auto& r : s.recordArray_)
          if (auto n = r.stringField(kPLMCKRecordFileNameKey)) s.selectedFileNames_.push_back(*n);
        s.fileNames_ = s.files_->sharingRows(*s.folder_, s.selectedFileNames_);
        s.loaded_ = true;
        if (s.syncButton_) s.syncButton_->setEnabled(!s.fileNames_.empty());
        s.reload();
      }));
}

void PLMShareProfileViewController::toggle(const std::string& name) {
  if (!folder_ || isBeingDismissed()) return;
  const bool shared = plm_holdsName(selectedFileNames_, name);
  auto bytes = PLMFiles::readFile(PLMFiles::joinPath(*folder_, name));
  if (!bytes && !shared) return;
  PLMUIFeedbackGenerator haptic(PLMUIFeedbackGenerator::Kind::ImpactLight);
  haptic.fire();
  auto record = std::find_if(recordArray_.begin(), recordArray_.end(),
                             [&](const PLMCKRecord& r) { return r.stringField(kPLMCKRecordFileNameKey) == name; });
  if (!shared) {
    auto made = PLMFileManagerCKCreateProfileRecordWithProfileName(name, *bytes);
    if (!made) return reload();
    PLMFileManagerCKSaveProfileRecords(
        std::vector<PLMCKRecord>{*made}, std::nullopt,
        continuation([](PLMShareProfileViewController& s, std::optional<std::vector<PLMCKRecord>> saved,
                        std::optional<std::vector<PLMCKRecordID>>, std::optional<PLMError> error) {
          if (error || !saved) {
            s.reload();
            return s.fail(error, false);
          }
          for (auto& r : *saved) {
            if (r.assetFileURL) PLMFiles::removeItem(*r.assetFileURL);
            s.recordArray_.push_back(r);
          }
          s.selectedFileNames_.clear();
          for (const auto& r : s.recordArray_)
            if (auto n = r.stringField(kPLMCKRecordFileNameKey)) s.selectedFileNames_.push_back(*n);
          s.reload();
        }));
    return;
  }
  if (record == recordArray_.end()) return reload();
  PLMFileManagerCKSaveProfileRecords(
      std::nullopt, std::vector<PLMCKRecordID>{record->recordID},
      continuation([name](PLMShareProfileViewController& s, std::optional<std::vector<PLMCKRecord>>,
                          std::optional<std::vector<PLMCKRecordID>>, std::optional<PLMError> error) {
        if (error) {
          s.reload();
          return s.fail(error, false);
        }
        std::erase_if(s.recordArray_,
                      [&](const PLMCKRecord& r) { return r.stringField(kPLMCKRecordFileNameKey) == name; });
        std::erase(s.selectedFileNames_, name);
        s.reload();
      }));
}

std::vector<std::string> PLMShareProfileViewController::missingShared() const {
  std::vector<std::string> out;
  for (const auto& name : selectedFileNames_)
    if (!folder_ || !PLMFiles::isRegularFile(PLMFiles::joinPath(*folder_, name))) out.push_back(name);
  return out;
}

void PLMShareProfileViewController::syncButtonClicked() {
  if (fileNames_.empty()) return;
  PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(
      continuation([](PLMShareProfileViewController& s, std::optional<std::vector<PLMCKRecord>> updated,
                      std::optional<PLMError> error) {
        if (error) return s.fail(error, false);
        std::vector<std::string> names;
        for (const auto& r : updated.value_or(std::vector<PLMCKRecord>{})) {
          if (r.assetFileURL) PLMFiles::removeItem(*r.assetFileURL);
          if (auto n = r.stringField(kPLMCKRecordFileNameKey)) names.push_back(*n);
        }
        const bool closes = !names.empty();
        PLMAlert{.title = "TITLE_SUCCESS",
                 .message = PLMText::verbatim(PLMProfileFiles::syncMessage(names, s.missingShared())),
                 .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                              [&s, closes] {
                                if (closes) s.dismissNonInteractively();
                              }}}}
            .present(s);
      }));
}

void PLMShareProfileViewController::copyButtonClicked() {
  if (!folder_) return;
  PLMAlert{.title = "PELLUMO_0450",
           .message = "PELLUMO_0708",
           .fields = {{.text = PLMProfileFiles::proposedCopyName(), .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const std::vector<std::string>& fields) {
                          copyConfiguration(fields.empty() ? "" : fields[0]);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, false}}}
      .present(*this);
}

bool PLMShareProfileViewController::copyConfiguration(const std::string& typed) {
  if (!folder_) return false;
  // A name of blanks only does nothing: the prompt closes.
  if (PLMProfileFiles::copyName(typed).refusal == PLMTypedName::Refusal::Empty) return false;
  auto written = files_->copyConfiguration(*folder_, typed, fileNames_);
  if (!written.path) {
    PLMAlert{.title = "TITLE_ERROR", .message = written.refusal, .actions = {{"ACTION_DONE"}}}.present(*this);
    return false;
  }
  fileNames_.insert(fileNames_.begin(), PLMFiles::lastPathComponent(*written.path));
  if (syncButton_) syncButton_->setEnabled(true);
  reload();
  scrollToTop();
  return true;
}
