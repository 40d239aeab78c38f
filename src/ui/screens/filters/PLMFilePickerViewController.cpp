#include "ui/screens/filters/PLMFilePickerViewController.h"

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMProfileFiles.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

PLMUIImagePtr fileImage(const std::string& name) {
  if (auto named = PLMImage::imageNamed(name)) return named;
  if (auto bundled = PLMUIImage::named(name)) return bundled;
  return PLMUIImage::systemImage("doc");
}

}  // namespace

PLMFilePickerViewController::PLMFilePickerViewController(std::string title, std::vector<std::string> paths,
                                                         Picker picker, std::shared_ptr<PLMProfileFiles> files)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      title_(std::move(title)),
      paths_(std::move(paths)),
      picker_(std::move(picker)),
      files_(std::move(files)) {}

std::shared_ptr<PLMFilePickerViewController> PLMFilePickerViewController::forProfiles(
    std::vector<std::string> paths, Picker picker, std::shared_ptr<PLMProfileFiles> files) {
  auto screen = std::make_shared<PLMFilePickerViewController>(
      std::string(PLMSystemInfo::isiCloudFolderEnabled() ? "Synced " : "Local ") + "Profiles", std::move(paths),
      std::move(picker), std::move(files));
  screen->profileMode_ = true;
  return screen;
}

void PLMFilePickerViewController::sheetDidLoad() {
  setSheetTitle(PLMText::verbatim(title_));
  if (!profileMode_) return;
  auto copy = setBarButton(PLMListBarSlot::kRight, "file-copy", [this] { copyButtonClicked(); });
  // No picture of that name is bundled: the symbol the menu's duplicate item shows.
  auto image = PLMUIImage::systemImage("plus.square.on.square");
  copy->setImage(image, PLMUIControlState::Normal);
  copy->setImage(image, PLMUIControlState::Highlighted);
  copy->setAccessibilityLabel(PLMText("PELLUMO_0450").resolved());
}

std::vector<PLMListSection> PLMFilePickerViewController::sections() {
  // An empty folder says so, and where files go.
  std::string empty;
  if (paths_.empty()) {
    empty = PLMText("MESSAGE_NO_PROFILE_FILES").resolved();
    if (const size_t at = empty.find("%@"); at != std::string::npos)
      empty.replace(at, 2, PLMFileManager::sharedConfigurationProfilesDirectoryURL());
  }
  PLMListSection section{.footer = {.kind = &PLMListHeaders::simpleFooter, .title = PLMText::verbatim(empty)},
                         .kind = &PLMListCells::subtitle,
                         .rowHeight = PLMWireframePanel::cellHeightNormal()};
  for (const auto& path : paths_)
    section.rows.push_back({.text = PLMText::verbatim(PLMFiles::lastPathComponent(path)),
                            .detail = PLMText::verbatim(files_->detailText(path)),
                            .image = fileImage(PLMProfileFiles::iconName(path)),
                            .onSelect = [this, path] { pick(path); },
                            .trailing = swipeActions(path),
                            .fullSwipe = false});
  return {std::move(section)};
}

void PLMFilePickerViewController::pick(const std::string& path) {
  const std::string name = PLMFiles::lastPathComponent(path);
  auto hand = [this, name] {
    if (picker_) picker_(name);
    dismissNonInteractively();
  };
  if (!profileMode_) return hand();
  PLMAlert{.title = PLMText::verbatim(PLMText("PELLUMO_0432").resolved() + " \"" + name + "\""),
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true, hand},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, false}}}
      .present(*this);
}

void PLMFilePickerViewController::copyButtonClicked() {
  if (!profileMode_) return;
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

bool PLMFilePickerViewController::copyConfiguration(const std::string& typed) {
  // A name of blanks only does nothing: the prompt closes.
  if (PLMProfileFiles::copyName(typed).refusal == PLMTypedName::Refusal::Empty) return false;
  auto written = files_->copyConfiguration(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), typed, paths_);
  if (!written.path) {
    PLMAlert{.title = "TITLE_ERROR", .message = written.refusal, .actions = {{"ACTION_DONE"}}}.present(*this);
    return false;
  }
  paths_.insert(paths_.begin(), *written.path);
  reload();
  scrollToTop();
  return true;
}

void PLMFilePickerViewController::deleteFile(const std::string& path) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, path] {
    if (!files_->remove(path)) return;
    std::erase(paths_, path);
    reload();
  });
}

std::vector<PLMListSwipeAction> PLMFilePickerViewController::swipeActions(const std::string& path) {
  std::vector<PLMListSwipeAction> actions;
  actions.push_back({.title = "ACTION_DELETE",
                     .color = PLMColorPanel::deleteColor(),
                     .image = PLMUIImage::systemImage("trash"),
                     .handler = [this, path] {
                       PLMAlert{.title = "PELLUMO_0632",
                                .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                                             [this, path] { deleteFile(path); }},
                                            {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
                           .present(*this);
                     }});
  auto text = PLMFiles::readText(path);
  if (text && plm_isValidUTF8(*text))
    actions.push_back(
        {.title = "PELLUMO_0073",
         .color = PLMColorPanel::thirdTintColor(),
         .image = PLMUIImage::systemImage("doc.plaintext"),
         .handler = [this, path] {
           auto shown = PLMFiles::readText(path);
           if (!shown) return;
           const std::string ext = plm_lowercase(path.substr(path.rfind('.') + 1));
           if (ext == "conf" || ext == "snippet") {
             PLMOpen(*this, PLMTo::SampleConfiguration{.text = *shown, .title = PLMFiles::lastPathComponent(path)});
           } else {
             PLMOpen(*this, PLMTo::ScriptEditor{.script = *shown, .saveDisabled = true});
           }
         }});
  actions.push_back({.title = "ACTION_SHARE",
                     .color = PLMColorPanel::shareActionColor(),
                     .image = PLMUIImage::systemImage("square.and.arrow.up"),
                     .handler = [this, path] { presentShareSheet({PLMUIActivityFile::atPath(path)}, view().get()); }});
  return actions;
}
