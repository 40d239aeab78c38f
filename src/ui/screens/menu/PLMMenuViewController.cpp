#include "ui/screens/menu/PLMMenuViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMHistories.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMProfiles.h"
#include "hub/PLMRootCertificate.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

using Self = PLMMenuViewController;

std::string menuText(const char* key) {
  return PLMLanguageManager::text(key);
}

PLMAlert::Action menuDone(const char* title = "ACTION_DONE") {
  return {title, PLMUIAlertActionStyle::Default, true};
}

void menuTell(PLMUIViewController& from, PLMText title, PLMText message, const char* action = "ACTION_DONE") {
  PLMAlert{.title = std::move(title), .message = std::move(message), .actions = {menuDone(action)}}.present(from);
}

// One tile: its picture (a symbol), its text and what it does.
struct MenuTile {
  const char* symbol;
  const char* title;
  void (Self::*action)();
};

struct MenuSectionRow {
  const char* title;
  const char* detail;
  const char* background;  // the section's gradient
  std::vector<MenuTile> tiles;
};

const std::vector<MenuSectionRow>& menuSectionTable() {
  static const std::vector<MenuSectionRow> sections{
      {"PELLUMO_0111",
       "PELLUMO_0108",
       "gradient-diagonal-blue",
       {{"server.rack", "PELLUMO_0114", &Self::openServerEditor},
        {"link", "PELLUMO_0217", &Self::openServerResources}}},
      {"PELLUMO_0112",
       "PELLUMO_0109",
       "gradient-diagonal-violet",
       {{"list.triangle", "PELLUMO_0071", &Self::openFilterBrowser},
        {"link", "PELLUMO_0115", &Self::openFilterResources}}},
      {"PELLUMO_0191",
       "PELLUMO_0190",
       "gradient-diagonal-pink2",
       {{"arrow.uturn.right", "PELLUMO_0304", &Self::openRewriteBrowser},
        {"link", "PELLUMO_0115", &Self::openRewriteResources}}},
      {"PELLUMO_0244",
       "PELLUMO_0243",
       "gradient-diagonal-green",
       {{"globe", "PELLUMO_0594", &Self::openHostnameSearch},
        {"key", "PELLUMO_0245", &Self::createRootCertificate},
        {"shield", "PELLUMO_0246", &Self::installRootCertificate}}},
      {"PELLUMO_0356",
       "PELLUMO_0357",
       "gradient-diagonal-orange",
       {{"terminal", "PELLUMO_0362", &Self::openTaskList},
        {"waveform.path.ecg", "PELLUMO_0358", &Self::openAnalyzer},
        {"server.rack", "PELLUMO_0517", &Self::openBackendList}}},
      {"PELLUMO_0113",
       "PELLUMO_0110",
       "gradient-diagonal-gray",
       {{"doc", "PELLUMO_0458", &Self::createSnippet},
        {"square.and.pencil", "PELLUMO_0120", &Self::openConfigurationEditor},
        {"square.and.arrow.down", "PELLUMO_0776", &Self::importProfile},
        {"square.and.arrow.up", "PELLUMO_0777", &Self::exportProfile},
        {"arrow.clockwise.icloud", "PELLUMO_0311", &Self::downloadProfile},
        {"doc.text", "PELLUMO_0123", &Self::viewSampleProfile},
        {"arrow.2.circlepath", "PELLUMO_0119", &Self::restoreProfile}}},
  };
  return sections;
}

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

PLMMenuViewController::PLMMenuViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      stores_(std::move(stores)),
      rootCertificate_(PLMRootCertificate::create()) {}

PLMMenuViewController::~PLMMenuViewController() {
  PLMLogDebug("[PLMMenuViewController] Dealloc.");
}

std::string PLMMenuViewController::titleWithCount(const std::string& title, size_t count) {
  if (count == 0) return title;
  if (count < 1000) return title + "  " + std::to_string(count);
  return title + "  " + menuText("PELLUMO_0732");
}

void PLMMenuViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0678");
  linkButton_ = setBarButton(PLMListBarSlot::kRight, "profile-unlink", [] {});
  linkButton_->setShowsMenuAsPrimaryAction(true);
  // Named after the menu it opens: its image only says whether a profile is linked.
  linkButton_->setAccessibilityLabel(menuText("PELLUMO_0432"));
  refreshLinkButton();
  connections_.push_back(stores_.configuration->configurationChanged.connect([this](auto) {
    reload();
    refreshLinkButton();
  }));
  connections_.push_back(stores_.histories->linkedProfileChanged.connect([this] { refreshLinkButton(); }));
  connections_.push_back(stores_.switches->rewriteChanged.connect([this](bool) { reloadSection(2); }));
  connections_.push_back(stores_.switches->syncFolderChanged.connect([this](bool) { refreshLinkButton(); }));
}

void PLMMenuViewController::refreshLinkButton() {
  if (!linkButton_) return;
  auto& profiles = *stores_.profiles;
  const std::string linked = profiles.linkedSource();
  PLMUIImagePtr image;
  // The placeholder is drawn in the profile's colour, not the button's.
  PLMUIColorPtr tint;
  if (linked.empty()) {
    image = PLMUIImage::named("profile-unlink");
  } else {
    const std::string value = PLMProfiles::configurationImageValue();
    profiles.rememberImageValue(linked, value);
    const double side = PLMWireframePanel::iconWidth();
    if (auto held = value.empty() ? nullptr : profilePicture(stores_.images->imageForProfileImage(value), side)) {
      image = held;
    } else {
      image = PLMUIImage::named("profile-link");
      // Every profile without an image shares the colour of the empty value's hash.
      tint = PLMColorPanel::profileColorWithHash(value.empty() ? 0 : PLMProfiles::colorHash(linked));
      if (!value.empty()) {
        std::weak_ptr<PLMUIViewController> weak = weak_from_this();
        stores_.images->getProfileImage(value, [weak](PLMImageCache::Image fetched) {
          auto self = std::dynamic_pointer_cast<Self>(weak.lock());
          if (!self || !fetched || !self->stores_.profiles->isLinked()) return;
          const std::string now = PLMProfiles::configurationImageValue();
          if (!now.empty() && self->stores_.images->imageForProfileImage(now)) self->refreshLinkButton();
        });
      }
    }
  }
  if (tint && image) image = image->withRenderingMode(PLMUIImage::RenderingMode::AlwaysTemplate);
  linkButton_->setTintColor(tint);
  linkButton_->setImage(image, PLMUIControlState::Normal);
  linkButton_->setImage(image, PLMUIControlState::Highlighted);
  linkButton_->setBackgroundColor(PLMUIColor::clearColor());
  linkButton_->setMenu(linkMenu());
}

std::vector<PLMListSection> PLMMenuViewController::sections() {
  const auto counts = stores_.profiles->configurationCounts();
  const size_t sectionCounts[] = {counts.servers, counts.filters, counts.rewrites, counts.mitmHostNames, 0, 0};
  std::vector<PLMListSection> out;
  const auto& table = menuSectionTable();
  for (size_t i = 0; i < table.size(); i++) {
    const MenuSectionRow& section = table[i];
    std::string title = titleWithCount(menuText(section.title), sectionCounts[i]);
    if (i == 5)
      if (auto synced = stores_.profiles->linkedSyncText()) title += "  " + *synced;
    PLMListSection shown{.header = {.kind = &PLMListHeaders::headerWithoutImage,
                                    .title = PLMText::verbatim(title),
                                    .detail = section.detail,
                                    .clear = true}};
    // The two feature switches lead their sections.
    if (i == 2)
      shown.rows.push_back({.kind = &PLMListCells::settingsSwitch,
                            .text = "PELLUMO_0191",
                            .toggle = PLMListSwitch{stores_.switches->rewriteEnabled(), true,
                                                    [this](bool on) { rewriteSwitched(on); }}});
    if (i == 3)
      shown.rows.push_back({.kind = &PLMListCells::settingsSwitch,
                            .text = "PELLUMO_0244",
                            .toggle = PLMListSwitch{stores_.switches->mitmEnabled(), true,
                                                    [this](bool on) { inspectionSwitched(on); }}});
    PLMListTileGrid grid{.style = PLMListTileStyle::kMenu};
    for (const MenuTile& tile : section.tiles) {
      PLMListTile shownTile{.text = tile.title,
                            .image = PLMUIImage::systemImage(tile.symbol, {22, {}}),
                            .background = section.background,
                            .onSelect = [this, action = tile.action] { (this->*action)(); }};
      grid.tiles.push_back(std::move(shownTile));
    }
    shown.rows.push_back({.grid = std::move(grid)});
    out.push_back(std::move(shown));
  }
  out.push_back({.kind = &PLMListCells::rightDetailPop,
                 .rows = {{.text = "PELLUMO_0387", .onSelect = [this] { PLMOpen(*this, PLMTo::Settings{}); }},
                          {.text = "PELLUMO_0835", .onSelect = [this] { PLMOpen(*this, PLMTo::PanelSettings{}); }}}});
  return out;
}

// ---- switches

void PLMMenuViewController::rewriteSwitched(bool on) {
  stores_.switches->setRewriteEnabled(on);
}

void PLMMenuViewController::expiredRootAlert(const std::string& commonName) {
  // An expired root cannot inspect anything: renewing it is offered.
  PLMAlert{.title = "TITLE_TIPS",
           .message = PLMText::verbatim(menuText("PELLUMO_0711") + "\n" + commonName),
           .actions = {menuDone(),
                       {"ACTION_RENEW", PLMUIAlertActionStyle::Destructive, false,
                        [this] {
                          if (PLMRootCertificate::createRoot(stores_.profiles->linkedSource(), true) ==
                              PLMRootCertificate::Creation::Created)
                            menuTell(*this, "TITLE_SUCCESS", "PELLUMO_0248");
                        }}}}
      .present(*this);
}

void PLMMenuViewController::inspectionSwitched(bool on) {
  if (!on) {
    stores_.switches->setMitmEnabled(false);
    return;
  }
  const auto status = PLMRootCertificate::status();
  switch (status.state) {
    case PLMRootCertificate::State::Missing:
      menuTell(*this, "TITLE_ERROR", "PELLUMO_0249");
      break;
    case PLMRootCertificate::State::Unusable:
      menuTell(*this, "TITLE_ERROR", "PELLUMO_0250");
      break;
    case PLMRootCertificate::State::Expired:
      expiredRootAlert(status.commonName);
      break;
    case PLMRootCertificate::State::Usable:
      stores_.switches->setMitmEnabled(true);
      return;
  }
  // Refused: the switch shows the hub's state again.
  reloadSection(3);
}

// ---- root certificate

void PLMMenuViewController::createRootCertificate() {
  std::string name;
  switch (PLMRootCertificate::createRoot(stores_.profiles->linkedSource(), false, &name)) {
    case PLMRootCertificate::Creation::Expired:
      return expiredRootAlert(name);
    case PLMRootCertificate::Creation::Exists:
      PLMAlert{.message = PLMText::verbatim(name + "\n\n" + menuText("PELLUMO_0253")),
               .style = PLMUIAlertControllerStyle::ActionSheet,
               .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
          .present(*this);
      return;
    case PLMRootCertificate::Creation::LinkedProfile:
      return menuTell(*this, "TITLE_TIPS", "PELLUMO_0603", "ACTION_OK");
    case PLMRootCertificate::Creation::Failed:
      return menuTell(*this, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
    case PLMRootCertificate::Creation::Created:
      return menuTell(*this, "TITLE_SUCCESS", "PELLUMO_0248");
  }
}

void PLMMenuViewController::installRootCertificate() {
  std::string name;
  switch (PLMRootCertificate::installation(&name)) {
    case PLMRootCertificate::Installation::Missing:
      return menuTell(*this, "TITLE_ERROR", "PELLUMO_0249");
    case PLMRootCertificate::Installation::Unusable:
      return menuTell(*this, "TITLE_ERROR", "PELLUMO_0250");
    case PLMRootCertificate::Installation::Expired:
      return expiredRootAlert(name);
    case PLMRootCertificate::Installation::InstalledNotTrusted:
      return menuTell(*this, "TITLE_TIPS", PLMText::verbatim(menuText("PELLUMO_0251") + "\n" + name));
    case PLMRootCertificate::Installation::NotInstalled:
      return serveRootCertificate();
    case PLMRootCertificate::Installation::Trusted:
      break;
  }
  PLMAlert{.message = PLMText::verbatim(name + "\n" + menuText("PELLUMO_0254")),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"PELLUMO_0608", PLMUIAlertActionStyle::Default, false, [this] { serveRootCertificate(); }},
                       {"PELLUMO_0609", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          auto file = PLMRootCertificate::exportFile();
                          if (!file) return menuTell(*this, "TITLE_ERROR", "MESSAGE_ROOT_CERTIFICATE_UNREADABLE");
                          auto sheet = presentShareSheet({PLMUIActivityFile::atPath(*file)}, nullptr);
                          sheet->setCompletionWithItemsHandler([path = *file](const std::string&, bool) {
                            PLMDispatchQueue::global(PLMQos::Utility)->async([path] { PLMFiles::removeItem(path); });
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMMenuViewController::serveRootCertificate() {
  PLMAlert{.title = "TITLE_TIPS",
           .message = "PELLUMO_0687",
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          if (auto error = rootCertificate_->serve()) {
                            // Nothing is served rather than an empty answer.
                            return menuTell(*this, "TITLE_ERROR",
                                            PLMText::verbatim(menuText("MESSAGE_ROOT_CERTIFICATE_UNREADABLE") + "\n" +
                                                              error->message));
                          }
                          PLMUIApplication::shared().openURL(PLMRootCertificate::kServerURL);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

// ---- profiles

void PLMMenuViewController::openAnalyzer() {
  PLMOpen(*this, PLMTo::Analyzer{});
}

void PLMMenuViewController::downloadProfile() {
  if (auto refusal = stores_.profiles->refusal(PLMProfiles::Action::Download))
    return menuTell(*this, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMOpen(*this, PLMTo::ConfigurationDownload{});
}

void PLMMenuViewController::openConfigurationEditor() {
  PLMOpen(*this, PLMTo::ConfigurationEditor{.quickJump = true});
}

void PLMMenuViewController::openServerEditor() {
  PLMOpen(*this, PLMTo::ServerEditor{});
}

void PLMMenuViewController::openServerResources() {
  PLMOpen(*this, PLMTo::RemoteResources{.type = 0});
}

void PLMMenuViewController::openFilterBrowser() {
  PLMOpen(*this, PLMTo::FilterBrowser{});
}

void PLMMenuViewController::openFilterResources() {
  PLMOpen(*this, PLMTo::RemoteResources{.type = 1});
}

void PLMMenuViewController::openRewriteBrowser() {
  PLMOpen(*this, PLMTo::RewriteBrowser{});
}

void PLMMenuViewController::openRewriteResources() {
  PLMOpen(*this, PLMTo::RemoteResources{.type = 2});
}

void PLMMenuViewController::openHostnameSearch() {
  PLMOpen(*this, PLMTo::HostnameSearch{});
}

void PLMMenuViewController::openBackendList() {
  PLMOpen(*this, PLMTo::BackendList{});
}

void PLMMenuViewController::createSnippet() {
  using Kind = PLMSnippetFiles::Kind;
  auto open = [this](Kind kind) { return [this, kind] { PLMOpen(*this, PLMTo::SnippetEditor{.kind = kind}); }; };
  PLMAlert{.message = "PELLUMO_0461",
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"PELLUMO_0111", PLMUIAlertActionStyle::Default, false, open(Kind::Server)},
                       {"PELLUMO_0112", PLMUIAlertActionStyle::Default, false, open(Kind::Filter)},
                       {"PELLUMO_0160", PLMUIAlertActionStyle::Default, false, open(Kind::Rewrite)},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMMenuViewController::openTaskList() {
  PLMOpen(*this, PLMTo::TaskList{});
}

void PLMMenuViewController::importProfile() {
  if (auto refusal = stores_.profiles->refusal(PLMProfiles::Action::Import))
    return menuTell(*this, "TITLE_TIPS", *refusal, "ACTION_OK");
  auto picker = std::make_shared<PLMUIDocumentPickerViewController>(
      std::vector<std::string>{"com.ambrelio.pellumo.conf", "public.content", "public.item", "public.data"},
      PLMUIDocumentPickerMode::Import);
  picker->setDelegate(std::dynamic_pointer_cast<PLMUIDocumentPickerDelegate>(shared_from_this()));
  presentViewController(picker, true);
}

// Only the first file counts; the uploaded copy goes once it is read.
void PLMMenuViewController::documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController&,
                                                                 const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const auto bytes = PLMFiles::readFile(urls.front());
  for (const auto& url : urls) PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(url));
  documentPicked(bytes.value_or(PLMData()));
}

void PLMMenuViewController::viewSampleProfile() {
  PLMOpen(*this, PLMTo::SampleConfiguration{PLMProfiles::sampleConfiguration()});
}

void PLMMenuViewController::documentPicked(const PLMData& bytes) {
  std::string error;
  auto menuText = PLMProfiles::importedText(bytes, &error);
  if (!menuText && error.empty())
    return menuTell(*this, "TITLE_ERROR", "ERROR_IMPORTED_CONFIGURATION_EMPTY_CONFIGURATION");
  if (!menuText) return menuTell(*this, "PELLUMO_0478", PLMText::verbatim(error), "ACTION_OK");
  // The text is reviewed in the editor; its save replaces the configuration.
  PLMOpen(*this, PLMTo::ConfigurationEditor{.imported = *menuText});
}

void PLMMenuViewController::exportProfile() {
  std::string error;
  auto path = PLMProfiles::exportCopy(&error);
  if (!path) return menuTell(*this, "TITLE_ERROR", PLMText::verbatim(error));
  auto sheet = presentShareSheet({PLMUIActivityFile::atPath(*path)}, nullptr);
  sheet->setCompletionWithItemsHandler([path = *path](const std::string&, bool) {
    PLMDispatchQueue::global(PLMQos::Utility)->async([path] { PLMFiles::removeItem(path); });
  });
}

void PLMMenuViewController::restoreProfile() {
  if (auto refusal = stores_.profiles->refusal(PLMProfiles::Action::Restore))
    return menuTell(*this, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMAlert{.title = "TITLE_WARNING",
           .message = "PELLUMO_0224",
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true},
                       {"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          if (!PLMProfiles::restoreSample())
                            return menuTell(*this, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
                          menuTell(*this, "TITLE_SUCCESS", {});
                        }}}}
      .present(*this);
}

void PLMMenuViewController::addProfilePrompt() {
  if (auto refusal = stores_.profiles->refusal(PLMProfiles::Action::Download))
    return menuTell(*this, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMAlert{.title = "PELLUMO_0432",
           .message = "PELLUMO_0433",
           .fields = {{.placeholder = PLMText::verbatim("https://example.com/profile.conf"), .verbatim = true}},
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, false,
                        [this](const std::vector<std::string>& fields) {
                          const std::string source = PLMProfiles::trimmedSource(fields.empty() ? "" : fields[0]);
                          if (!source.empty()) applyProfile(source, int(PLMProfiles::Steps::Add), true);
                        }},
                       {"ACTION_BROWSE", PLMUIAlertActionStyle::Default, false, [this] { browseProfiles(); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMMenuViewController::browseProfiles() {
  std::vector<std::string> paths;
  for (const auto& name : PLMProfiles::profileFileNames())
    paths.push_back(PLMFiles::joinPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), name));
  PLMOpen(*this, PLMTo::FilePicker{.paths = std::move(paths),
                                   .picker = guarded([this](const std::string& name) {
                                     applyProfile(name, int(PLMProfiles::Steps::Add), false);
                                   }),
                                   .profiles = true});
}

void PLMMenuViewController::shareProfiles() {
  PLMOpen(*this, PLMTo::ShareProfiles{});
}

void PLMMenuViewController::applyProfile(const std::string& source, int steps, bool successAlert) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  stores_.profiles->apply(source, PLMProfiles::Steps(steps),
                          guarded([this, overlay, successAlert](const PLMProfiles::Outcome& outcome) {
                            overlay->removeHud();
                            reload();
                            refreshLinkButton();
                            if (outcome.kind == PLMProfiles::Outcome::Applied) {
                              if (successAlert) return menuTell(*this, "TITLE_SUCCESS", {});
                              PLMUIApplication::shared().recordHaptic("notification.success");
                              return;
                            }
                            menuTell(*this, "TITLE_ERROR", PLMText::verbatim(outcome.message));
                          }));
}

void PLMMenuViewController::writeDuplicate(const std::string& typed, bool replace) {
  switch (stores_.profiles->duplicate(typed, replace)) {
    case PLMProfiles::Duplicate::Written:
      PLMUIApplication::shared().recordHaptic("notification.success");
      return;
    case PLMProfiles::Duplicate::InvalidName:
      return menuTell(*this, "TITLE_ERROR", PLMProfiles::duplicateFileName(typed).messageKey());
    case PLMProfiles::Duplicate::Failed:
      return;
    case PLMProfiles::Duplicate::Exists:
      PLMAlert{.title = "TITLE_WARNING",
               .message = "MESSAGE_PROFILE_FILE_EXISTS",
               .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true},
                           {"ACTION_OK", PLMUIAlertActionStyle::Destructive, false,
                            [this, typed] { writeDuplicate(typed, true); }}}}
          .present(*this);
  }
}

void PLMMenuViewController::duplicateProfile() {
  PLMAlert{.title = "PELLUMO_0450",
           .message = "PELLUMO_0708",
           .fields = {{.text = PLMProfiles::proposedDuplicateName(PLMSystemInfo::model()), .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const std::vector<std::string>& fields) {
                          if (!fields.empty() && !plm_trimBlanks(fields[0]).empty()) writeDuplicate(fields[0], false);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMMenuViewController::unlinkProfile() {
  stores_.profiles->unlink();
  reload();
  refreshLinkButton();
  PLMUIApplication::shared().recordHaptic("notification.success");
}

std::shared_ptr<PLMUIMenu> PLMMenuViewController::linkMenu() {
  auto& profiles = *stores_.profiles;
  const std::string linked = profiles.linkedSource();
  const bool isLinked = !linked.empty();
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto act = [weak](void (Self::*action)()) {
    return [weak, action](PLMUIAction&) {
      if (auto self = std::dynamic_pointer_cast<Self>(weak.lock())) ((*self).*action)();
    };
  };
  std::vector<PLMUIMenuElementPtr> history;
  for (const auto& entry : profiles.history()) {
    const bool remote = PLMProfiles::resolve(entry).value_or(PLMProfiles::Location{}).remote || entry.empty();
    // The profile's own picture once held; until then its kind's symbol, and the picture
    // is fetched for the next time the menu is built.
    PLMUIImagePtr picture;
    if (const std::string value = profiles.imageValueOf(entry); !value.empty()) {
      picture = profilePicture(stores_.images->imageForProfileImage(value), PLMWireframePanel::defaultIconWidth());
      if (!picture) stores_.images->getProfileImage(value, [](PLMImageCache::Image) {});
    }
    if (!picture) picture = PLMUIImage::systemImage(remote ? "link" : "doc.text");
    auto item = PLMUIAction::make(entry, picture, [weak, entry, linked](PLMUIAction&) {
      auto self = std::dynamic_pointer_cast<Self>(weak.lock());
      if (self && entry != linked) self->applyProfile(entry, int(PLMProfiles::Steps::Entry), false);
    });
    if (entry == linked) item->setState(PLMUIMenuElementState::On);
    history.push_back(item);
  }
  auto disabledUnless = [](bool enabled) { return enabled ? 0u : PLMUIMenuElementAttributes::Disabled; };
  auto update = PLMUIAction::make(
      menuText("PELLUMO_0435"), PLMUIImage::systemImage("arrow.2.circlepath"),
      [weak, linked](PLMUIAction&) {
        if (auto self = std::dynamic_pointer_cast<Self>(weak.lock()))
          self->applyProfile(linked, int(PLMProfiles::Steps::Update), false);
      },
      disabledUnless(isLinked));
  const bool cloud = PLMSystemInfo::isiCloudFolderEnabled();
  return PLMUIMenu::make(
      menuText("PELLUMO_0432"),
      {PLMUIMenu::make("", history, PLMUIMenuOptions::DisplayInline),
       PLMUIMenu::make("",
                       {PLMUIAction::make(menuText("PELLUMO_0120"), PLMUIImage::systemImage("square.and.pencil"),
                                          act(&Self::openConfigurationEditor)),
                        PLMUIAction::make(menuText("PELLUMO_0721"), PLMUIImage::systemImage("plus.square.on.square"),
                                          act(&Self::duplicateProfile)),
                        update},
                       PLMUIMenuOptions::DisplayInline),
       PLMUIAction::make(menuText("PELLUMO_0709"), PLMUIImage::systemImage("link.badge.plus"),
                         act(&Self::addProfilePrompt)),
       PLMUIAction::make(menuText("PELLUMO_0710"), PLMUIImage::systemImage("minus.circle"), act(&Self::unlinkProfile),
                         disabledUnless(isLinked)),
       PLMUIAction::make(menuText(cloud ? "PELLUMO_0755" : "PELLUMO_0754"),
                         PLMUIImage::systemImage(cloud ? "icloud" : "folder"), act(&Self::browseProfiles)),
       PLMUIAction::make(menuText("PELLUMO_0857"), PLMUIImage::systemImage("icloud.and.arrow.up"),
                         act(&Self::shareProfiles)),
       PLMUIAction::make(
           menuText("PELLUMO_0774"), PLMUIImage::systemImage("trash"),
           [weak](PLMUIAction&) {
             auto self = std::dynamic_pointer_cast<Self>(weak.lock());
             if (!self) return;
             PLMAlert{.title = "PELLUMO_0707",
                      .message = "PELLUMO_0775",
                      .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Destructive, true,
                                   [raw = self.get()] {
                                     raw->stores_.profiles->removeAllHistory();
                                     raw->refreshLinkButton();
                                   }},
                                  {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
                 .present(*self);
           },
           PLMUIMenuElementAttributes::Destructive | disabledUnless(profiles.canClearHistory()))});
}
