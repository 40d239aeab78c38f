#include "ui/screens/menu/PLMMenuViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMHistories.h"
#include "hub/PLMProfiles.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMLog.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

using Self = PLMMenuViewController;
using Counts = PLMProfiles::Counts;

std::string menuText(const char* key) {
  return PLMLanguageManager::text(key);
}

// One tile: its picture (a symbol), its text and what it does.
struct MenuTile {
  const char* symbol;
  const char* title;
  std::function<void(Self&)> action;
};

template <class To>
std::function<void(Self&)> opens(To to) {
  return [to](Self& menu) { PLMOpen(menu, to); };
}
std::function<void(Self&)> profile(void (PLMProfileActions::*action)()) {
  return [action](Self& menu) { (menu.profile().*action)(); };
}

enum class MenuSwitch : uint8_t { kNone, kRewrite, kInspection };

struct MenuSectionRow {
  const char* id;
  const char* title;
  const char* detail;
  const char* background;  // the section's gradient
  size_t Counts::*count;   // the count beside the title; none: no count
  MenuSwitch leads;        // the feature switch that leads the section
  std::vector<MenuTile> tiles;
};

const std::vector<MenuSectionRow>& menuSectionTable() {
  using R = PLMResourceInput::Kind;
  static const auto& sections = *new std::vector<MenuSectionRow>{
      {"servers",
       "PELLUMO_0111",
       "PELLUMO_0108",
       "gradient-diagonal-blue",
       &Counts::servers,
       MenuSwitch::kNone,
       {{"server.rack", "PELLUMO_0114", opens(PLMTo::ServerEditor{})},
        {"link", "PELLUMO_0217", opens(PLMTo::RemoteResources{.kind = R::Server})}}},
      {"filters",
       "PELLUMO_0112",
       "PELLUMO_0109",
       "gradient-diagonal-violet",
       &Counts::filters,
       MenuSwitch::kNone,
       {{"list.triangle", "PELLUMO_0071", opens(PLMTo::FilterBrowser{})},
        {"link", "PELLUMO_0115", opens(PLMTo::RemoteResources{.kind = R::Filter})}}},
      {"rewrites",
       "PELLUMO_0191",
       "PELLUMO_0190",
       "gradient-diagonal-pink2",
       &Counts::rewrites,
       MenuSwitch::kRewrite,
       {{"arrow.uturn.right", "PELLUMO_0304", opens(PLMTo::RewriteBrowser{})},
        {"link", "PELLUMO_0115", opens(PLMTo::RemoteResources{.kind = R::Rewrite})}}},
      {"inspection",
       "PELLUMO_0244",
       "PELLUMO_0243",
       "gradient-diagonal-green",
       &Counts::mitmHostNames,
       MenuSwitch::kInspection,
       {{"globe", "PELLUMO_0594", opens(PLMTo::HostnameSearch{})},
        {"key", "PELLUMO_0245", [](Self& menu) { menu.createRootCertificate(); }},
        {"shield", "PELLUMO_0246", [](Self& menu) { menu.installRootCertificate(); }}}},
      {"tools",
       "PELLUMO_0356",
       "PELLUMO_0357",
       "gradient-diagonal-orange",
       nullptr,
       MenuSwitch::kNone,
       {{"terminal", "PELLUMO_0362", opens(PLMTo::TaskList{})},
        {"waveform.path.ecg", "PELLUMO_0358", opens(PLMTo::Analyzer{})},
        {"server.rack", "PELLUMO_0517", opens(PLMTo::BackendList{})}}},
      {"profile",
       "PELLUMO_0113",
       "PELLUMO_0110",
       "gradient-diagonal-gray",
       nullptr,
       MenuSwitch::kNone,
       {{"doc", "PELLUMO_0458", profile(&PLMProfileActions::createSnippet)},
        {"square.and.pencil", "PELLUMO_0120", opens(PLMTo::ConfigurationEditor{.quickJump = true})},
        {"square.and.arrow.down", "PELLUMO_0776", profile(&PLMProfileActions::importProfile)},
        {"square.and.arrow.up", "PELLUMO_0777", profile(&PLMProfileActions::exportProfile)},
        {"arrow.clockwise.icloud", "PELLUMO_0311", profile(&PLMProfileActions::downloadProfile)},
        {"doc.text", "PELLUMO_0123", profile(&PLMProfileActions::viewSampleProfile)},
        {"arrow.2.circlepath", "PELLUMO_0119", profile(&PLMProfileActions::restoreProfile)}}},
  };
  return sections;
}

}  // namespace

PLMMenuViewController::PLMMenuViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      stores_(std::move(stores)),
      certificates_(*this, stores_.profiles, stores_.rootCertificate),
      profileLink_(*this, stores_.profiles, stores_.images),
      profile_(std::make_shared<PLMProfileActions>(*this, stores_.profiles)) {}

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
  std::vector<PLMListSection> out;
  for (const MenuSectionRow& section : menuSectionTable()) {
    std::string title = titleWithCount(menuText(section.title), section.count ? counts.*section.count : 0);
    // The profile's title tells when the linked profile was last synced.
    if (section.id == std::string_view("profile"))
      if (auto synced = stores_.profiles->linkedSyncText()) title += "  " + *synced;
    PLMListSection shown{.id = section.id,
                         .header = {.kind = &PLMListHeaders::headerWithoutImage,
                                    .title = PLMText::verbatim(title),
                                    .detail = section.detail,
                                    .clear = true}};
    if (section.leads != MenuSwitch::kNone) {
      const bool rewrite = section.leads == MenuSwitch::kRewrite;
      shown.rows.push_back({.id = "switch",
                            .kind = &PLMListCells::settingsSwitch,
                            .text = section.title,
                            .toggle = PLMListSwitch{
                                rewrite ? stores_.switches->rewriteEnabled() : stores_.switches->mitmEnabled(), true,
                                [this, rewrite](bool on) { rewrite ? rewriteSwitched(on) : inspectionSwitched(on); }}});
    }
    PLMListTileGrid grid{.style = PLMListTileStyle::kMenu};
    for (const MenuTile& tile : section.tiles)
      grid.tiles.push_back({.text = tile.title,
                            .image = PLMUIImage::systemImage(tile.symbol, {22, {}}),
                            .background = section.background,
                            .onSelect = [this, action = tile.action] { action(*this); }});
    shown.rows.push_back({.id = "tiles", .grid = std::move(grid)});
    out.push_back(std::move(shown));
  }
  out.push_back(
      {.id = "settings",
       .kind = &PLMListCells::rightDetailPop,
       .rows = {
           {.id = "settings", .text = "PELLUMO_0387", .onSelect = [this] { PLMOpen(*this, PLMTo::Settings{}); }},
           {.id = "panels", .text = "PELLUMO_0835", .onSelect = [this] { PLMOpen(*this, PLMTo::PanelSettings{}); }}}});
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
