#include "ui/screens/menu/PLMMenuViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMHistories.h"
#include "hub/PLMProfiles.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/menu/PLMMenuTell.h"

namespace {

using Self = PLMMenuViewController;

std::string menuText(const char* key) {
  return PLMLanguageManager::text(key);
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

}  // namespace

PLMMenuViewController::PLMMenuViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      stores_(std::move(stores)),
      certificates_(*this, stores_.profiles, stores_.rootCertificate),
      profileLink_(*this, stores_.profiles, stores_.images) {}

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
  profileLink_.attach(setBarButton(PLMListBarSlot::kRight, "profile-unlink", [] {}));
  connections_.push_back(stores_.configuration->configurationChanged.connect([this](auto) {
    reload();
    profileLink_.refresh();
  }));
  connections_.push_back(stores_.histories->linkedProfileChanged.connect([this] { profileLink_.refresh(); }));
  connections_.push_back(stores_.switches->rewriteChanged.connect([this](bool) { update(); }));
  connections_.push_back(stores_.switches->syncFolderChanged.connect([this](bool) { profileLink_.refresh(); }));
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

void PLMMenuViewController::inspectionSwitched(bool on) {
  if (!on || certificates_.allowsInspection()) {
    stores_.switches->setMitmEnabled(on);
    return;
  }
  // Refused: the switch shows the hub's state again.
  update();
}

// ---- profiles

void PLMMenuViewController::openAnalyzer() {
  PLMOpen(*this, PLMTo::Analyzer{});
}

void PLMMenuViewController::downloadProfile() {
  if (auto refusal = stores_.profiles->refusal(PLMProfiles::Action::Download))
    return PLMMenuTell(*this, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMOpen(*this, PLMTo::ConfigurationDownload{});
}

void PLMMenuViewController::openConfigurationEditor() {
  PLMOpen(*this, PLMTo::ConfigurationEditor{.quickJump = true});
}

void PLMMenuViewController::openServerEditor() {
  PLMOpen(*this, PLMTo::ServerEditor{});
}

void PLMMenuViewController::openServerResources() {
  PLMOpen(*this, PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Server});
}

void PLMMenuViewController::openFilterBrowser() {
  PLMOpen(*this, PLMTo::FilterBrowser{});
}

void PLMMenuViewController::openFilterResources() {
  PLMOpen(*this, PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Filter});
}

void PLMMenuViewController::openRewriteBrowser() {
  PLMOpen(*this, PLMTo::RewriteBrowser{});
}

void PLMMenuViewController::openRewriteResources() {
  PLMOpen(*this, PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Rewrite});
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
    return PLMMenuTell(*this, "TITLE_TIPS", *refusal, "ACTION_OK");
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
  PLMOpen(*this, PLMTo::SampleConfiguration{stores_.profiles->sampleConfiguration()});
}

void PLMMenuViewController::documentPicked(const PLMData& bytes) {
  std::string error;
  auto menuText = stores_.profiles->importedText(bytes, &error);
  if (!menuText && error.empty())
    return PLMMenuTell(*this, "TITLE_ERROR", "ERROR_IMPORTED_CONFIGURATION_EMPTY_CONFIGURATION");
  if (!menuText) return PLMMenuTell(*this, "PELLUMO_0478", PLMText::verbatim(error), "ACTION_OK");
  // The text is reviewed in the editor; its save replaces the configuration.
  PLMOpen(*this, PLMTo::ConfigurationEditor{.imported = *menuText});
}

void PLMMenuViewController::exportProfile() {
  std::string error;
  auto path = stores_.profiles->exportCopy(&error);
  if (!path) return PLMMenuTell(*this, "TITLE_ERROR", PLMText::verbatim(error));
  auto sheet = presentShareSheet({PLMUIActivityFile::atPath(*path)}, nullptr);
  sheet->setCompletionWithItemsHandler([path = *path](const std::string&, bool) {
    PLMDispatchQueue::global(PLMQos::Utility)->async([path] { PLMFiles::removeItem(path); });
  });
}

void PLMMenuViewController::restoreProfile() {
  if (auto refusal = stores_.profiles->refusal(PLMProfiles::Action::Restore))
    return PLMMenuTell(*this, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMAlert{.title = "TITLE_WARNING",
           .message = "PELLUMO_0224",
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true},
                       {"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          if (!stores_.profiles->restoreSample())
                            return PLMMenuTell(*this, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
                          PLMMenuTell(*this, "TITLE_SUCCESS", {});
                        }}}}
      .present(*this);
}
