#include "ui/screens/menu/PLMProfileLinkMenu.h"

#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMProfiles.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/menu/PLMMenuTell.h"

namespace {

// A profile's picture as a round image `points` wide.
PLMUIImagePtr profilePicture(const PLMImageCache::Image& icon, double points) {
  if (!icon) return nullptr;
  if (!icon->symbolName.empty()) return PLMUIImage::systemImage(icon->symbolName);
  auto image = plm_imageFromIconImage(*icon);
  if (!image || image->pixelWidth() <= 0) return nullptr;
  image = PLMUIImage::bitmap(image->pixelWidth(), image->pixelHeight(), image->pixelWidth() / points, image->pixels());
  return PLMImage::circleImageWithImage(image);
}

}  // namespace

PLMProfileLinkMenu::PLMProfileLinkMenu(PLMListSheetViewController& sheet, std::shared_ptr<PLMProfiles> profiles,
                                       std::shared_ptr<PLMImageCache> images)
    : sheet_(sheet), profiles_(std::move(profiles)), images_(std::move(images)) {}

void PLMProfileLinkMenu::attach(std::shared_ptr<PLMUIButton> button) {
  button_ = std::move(button);
  button_->setShowsMenuAsPrimaryAction(true);
  // Named after the menu it opens: its image only says whether a profile is linked.
  button_->setAccessibilityLabel(PLMLanguageManager::text("PELLUMO_0432"));
  refresh();
}

void PLMProfileLinkMenu::refresh() {
  if (!button_) return;
  const std::string linked = profiles_->linkedSource();
  PLMUIImagePtr image;
  // The placeholder is drawn in the profile's colour, not the button's.
  PLMUIColorPtr tint;
  if (linked.empty()) {
    image = PLMUIImage::named("profile-unlink");
  } else {
    const std::string value = profiles_->configurationImageValue();
    profiles_->rememberImageValue(linked, value);
    const double side = PLMWireframePanel::iconWidth();
    if (auto held = value.empty() ? nullptr : profilePicture(images_->imageForProfileImage(value), side)) {
      image = held;
    } else {
      image = PLMUIImage::named("profile-link");
      // Every profile without an image shares the colour of the empty value's hash.
      tint = PLMColorPanel::profileColorWithHash(value.empty() ? 0 : PLMProfiles::colorHash(linked));
      if (!value.empty()) {
        images_->getProfileImage(value, [this, alive = sheet_.weak_from_this()](PLMImageCache::Image fetched) {
          if (!alive.lock() || !fetched || !profiles_->isLinked()) return;
          const std::string now = profiles_->configurationImageValue();
          if (!now.empty() && images_->imageForProfileImage(now)) refresh();
        });
      }
    }
  }
  if (tint && image) image = image->withRenderingMode(PLMUIImage::RenderingMode::AlwaysTemplate);
  button_->setTintColor(tint);
  button_->setImage(image, PLMUIControlState::Normal);
  button_->setImage(image, PLMUIControlState::Highlighted);
  button_->setBackgroundColor(PLMUIColor::clearColor());
  button_->setMenu(menu());
}

std::shared_ptr<PLMUIMenu> PLMProfileLinkMenu::menu() {
  const std::string linked = profiles_->linkedSource();
  const bool isLinked = !linked.empty();
  // The menu may outlive its sheet: an item picked after the sheet went does nothing.
  auto act = [alive = sheet_.weak_from_this()](std::function<void()> action) {
    return [alive, action = std::move(action)](PLMUIAction&) {
      if (alive.lock()) action();
    };
  };
  auto text = [](const char* key) { return PLMLanguageManager::text(key); };
  std::vector<PLMUIMenuElementPtr> history;
  for (const auto& entry : profiles_->history()) {
    const bool remote = PLMProfiles::resolve(entry).value_or(PLMProfiles::Location{}).remote || entry.empty();
    // The profile's own picture once held; until then its kind's symbol, and the picture
    // is fetched for the next time the menu is built.
    PLMUIImagePtr picture;
    if (const std::string value = profiles_->imageValueOf(entry); !value.empty()) {
      picture = profilePicture(images_->imageForProfileImage(value), PLMWireframePanel::defaultIconWidth());
      if (!picture) images_->getProfileImage(value, [](PLMImageCache::Image) {});
    }
    if (!picture) picture = PLMUIImage::systemImage(remote ? "link" : "doc.text");
    auto item = PLMUIAction::make(entry, picture, act([this, entry, linked] {
                                    if (entry != linked) apply(entry, int(PLMProfiles::Steps::Entry), false);
                                  }));
    if (entry == linked) item->setState(PLMUIMenuElementState::On);
    history.push_back(item);
  }
  auto disabledUnless = [](bool enabled) { return enabled ? 0u : PLMUIMenuElementAttributes::Disabled; };
  auto update = PLMUIAction::make(text("PELLUMO_0435"), PLMUIImage::systemImage("arrow.2.circlepath"),
                                  act([this, linked] { apply(linked, int(PLMProfiles::Steps::Update), false); }),
                                  disabledUnless(isLinked));
  const bool cloud = PLMSystemInfo::isiCloudFolderEnabled();
  return PLMUIMenu::make(
      text("PELLUMO_0432"),
      {PLMUIMenu::make("", history, PLMUIMenuOptions::DisplayInline),
       PLMUIMenu::make(
           "",
           {PLMUIAction::make(text("PELLUMO_0120"), PLMUIImage::systemImage("square.and.pencil"),
                              act([this] { PLMOpen(sheet_, PLMTo::ConfigurationEditor{.quickJump = true}); })),
            PLMUIAction::make(text("PELLUMO_0721"), PLMUIImage::systemImage("plus.square.on.square"),
                              act([this] { askDuplicate(); })),
            update},
           PLMUIMenuOptions::DisplayInline),
       PLMUIAction::make(text("PELLUMO_0709"), PLMUIImage::systemImage("link.badge.plus"), act([this] { askLink(); })),
       PLMUIAction::make(text("PELLUMO_0710"), PLMUIImage::systemImage("minus.circle"), act([this] { unlink(); }),
                         disabledUnless(isLinked)),
       PLMUIAction::make(text(cloud ? "PELLUMO_0755" : "PELLUMO_0754"),
                         PLMUIImage::systemImage(cloud ? "icloud" : "folder"), act([this] { browse(); })),
       PLMUIAction::make(text("PELLUMO_0857"), PLMUIImage::systemImage("icloud.and.arrow.up"),
                         act([this] { PLMOpen(sheet_, PLMTo::ShareProfiles{}); })),
       PLMUIAction::make(text("PELLUMO_0774"), PLMUIImage::systemImage("trash"), act([this] { askClearHistory(); }),
                         PLMUIMenuElementAttributes::Destructive | disabledUnless(profiles_->canClearHistory()))});
}

void PLMProfileLinkMenu::askClearHistory() {
  PLMAlert{.title = "PELLUMO_0707",
           .message = "PELLUMO_0775",
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Destructive, true,
                        [this] {
                          profiles_->removeAllHistory();
                          refresh();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(sheet_);
}

void PLMProfileLinkMenu::askLink() {
  if (auto refusal = profiles_->refusal(PLMProfiles::Action::Download))
    return PLMMenuTell(sheet_, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMAlert{.title = "PELLUMO_0432",
           .message = "PELLUMO_0433",
           .fields = {{.placeholder = PLMText::verbatim("https://example.com/profile.conf"), .verbatim = true}},
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, false,
                        [this](const std::vector<std::string>& fields) {
                          const std::string source = PLMProfiles::trimmedSource(fields.empty() ? "" : fields[0]);
                          if (!source.empty()) apply(source, int(PLMProfiles::Steps::Add), true);
                        }},
                       {"ACTION_BROWSE", PLMUIAlertActionStyle::Default, false, [this] { browse(); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(sheet_);
}

void PLMProfileLinkMenu::browse() {
  std::vector<std::string> paths;
  for (const auto& name : PLMProfiles::profileFileNames())
    paths.push_back(PLMFiles::joinPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), name));
  PLMOpen(sheet_, PLMTo::FilePicker{.paths = std::move(paths),
                                    .picker =
                                        [this, alive = sheet_.weak_from_this()](const std::string& name) {
                                          if (alive.lock()) apply(name, int(PLMProfiles::Steps::Add), false);
                                        },
                                    .profiles = true});
}

void PLMProfileLinkMenu::apply(const std::string& source, int steps, bool successAlert) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  profiles_->apply(source, PLMProfiles::Steps(steps),
                   [this, alive = sheet_.weak_from_this(), overlay, successAlert](const PLMProfiles::Outcome& outcome) {
                     if (!alive.lock()) return;
                     overlay->removeHud();
                     sheet_.reload();
                     refresh();
                     if (outcome.kind == PLMProfiles::Outcome::Applied) {
                       if (successAlert) return PLMMenuTell(sheet_, "TITLE_SUCCESS", {});
                       PLMUIApplication::shared().recordHaptic("notification.success");
                       return;
                     }
                     PLMMenuTell(sheet_, "TITLE_ERROR", PLMText::verbatim(outcome.message));
                   });
}

void PLMProfileLinkMenu::writeDuplicate(const std::string& typed, bool replace) {
  switch (profiles_->duplicate(typed, replace)) {
    case PLMProfiles::Duplicate::Written:
      PLMUIApplication::shared().recordHaptic("notification.success");
      return;
    case PLMProfiles::Duplicate::InvalidName:
      return PLMMenuTell(sheet_, "TITLE_ERROR", PLMProfiles::duplicateFileName(typed).messageKey());
    case PLMProfiles::Duplicate::Failed:
      return;
    case PLMProfiles::Duplicate::Exists:
      PLMAlert{.title = "TITLE_WARNING",
               .message = "MESSAGE_PROFILE_FILE_EXISTS",
               .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true},
                           {"ACTION_OK", PLMUIAlertActionStyle::Destructive, false,
                            [this, typed] { writeDuplicate(typed, true); }}}}
          .present(sheet_);
  }
}

void PLMProfileLinkMenu::askDuplicate() {
  PLMAlert{.title = "PELLUMO_0450",
           .message = "PELLUMO_0708",
           .fields = {{.text = PLMProfiles::proposedDuplicateName(PLMSystemInfo::model()), .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const std::vector<std::string>& fields) {
                          if (!fields.empty() && !plm_trimBlanks(fields[0]).empty()) writeDuplicate(fields[0], false);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(sheet_);
}

void PLMProfileLinkMenu::unlink() {
  profiles_->unlink();
  sheet_.reload();
  refresh();
  PLMUIApplication::shared().recordHaptic("notification.success");
}
