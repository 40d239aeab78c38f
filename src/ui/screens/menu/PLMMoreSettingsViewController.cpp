#include "ui/screens/menu/PLMMoreSettingsViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMAppIcon.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/menu/PLMAboutSection.h"
#include "ui/screens/menu/PLMLanguageChooser.h"
#include "ui/screens/menu/PLMSettingsRows.h"

namespace {

using W = PLMWireframePanel;
using Kind = PLMLocalProxyPorts::Kind;

}  // namespace

PLMMoreSettingsViewController::PLMMoreSettingsViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped,
                                  .fullBarButton = true,
                                  .rowHeight = W::iOS26CellHeightSettings()}),
      stores_(std::move(stores)),
      geoIPAlerts_(*this, stores_.geoIP, [this] { update(); }),
      proxyAlerts_(*this, stores_.proxyPorts, [this] {
        // A new port or password takes effect at once on a running sharing port.
        if (stores_.switches->storedSwitch(kPLMSSProxyIsOn)) stores_.switches->updateSSProxyParams();
      }) {}

PLMMoreSettingsViewController::~PLMMoreSettingsViewController() {
  PLMLogDebug("[PLMMoreSettingsViewController] Dealloc.");
}

bool PLMMoreSettingsViewController::tunnelStopped() const {
  const auto status = stores_.engine->tunnelStatus();
  return status == PLMEngineStatus::Disconnected || status == PLMEngineStatus::Invalid;
}

void PLMMoreSettingsViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0387");
  auto language = setBarButton(PLMListBarSlot::kRight, "language", [this] { languageButtonClicked(); });
  language->setEnabled(PLMLanguageManager::pendingAppLanguage() == 0);
  connections_.push_back(stores_.switches->outboundModeChanged.connect([this](auto) { update(); }));
  connections_.push_back(stores_.appIcon->changed.connect([this](const auto&) { reload(); }));
}

PLMListRow PLMMoreSettingsViewController::switchRow(const SettingsSwitch& setting, std::function<void(bool)> effect) {
  const bool stored = stores_.switches->storedSwitch(setting.key);
  PLMListRow row{.kind = &PLMListCells::settingsSwitch,
                 .text = setting.title,
                 .accessory = setting.tip ? PLMListAccessory::kInfo : PLMListAccessory::kNone,
                 .toggle = PLMListSwitch{setting.inverted ? !stored : stored, !setting.onlyStopped || tunnelStopped(),
                                         [this, setting, effect](bool on) {
                                           // The key is written before any further effect.
                                           stores_.switches->storeSwitch(setting.key, setting.inverted ? !on : on);
                                           if (effect) effect(on);
                                         }}};
  if (setting.tip)
    row.onSelect = [this, setting] {
      PLMAlert{.title = setting.tipTitle,
               .message = setting.tip,
               .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
          .present(*this);
    };
  return row;
}

void PLMMoreSettingsViewController::syncFolderSwitched(bool on) {
  if (on && !PLMSystemInfo::isiCloudEnabled()) {
    PLMAlert{.title = "TITLE_TIPS",
             .message = "PELLUMO_0350",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    update();
    return;
  }
  stores_.switches->storeSwitch(kPLMPreferiCloudDrive, on);
}

void PLMMoreSettingsViewController::networkActivitySwitched(bool on) {
  if (on) return;
  const auto databases = stores_.records->databases();
  if (databases.empty()) return;
  // The store announces the clearing before it removes them.
  withLoadingOverlay(PLMTimingPanel::animationInterval(), [records = stores_.records, newest = databases.front()] {
    records->removeDatabasesOlderThan(newest);
  });
}

void PLMMoreSettingsViewController::sharingSwitched(bool on) {
  if (!on) return stores_.switches->setSSProxyEnabled(false);
  // A first start asks for the port and the password the other machines give.
  proxyAlerts_.setUpSharing(
      [this] {
        stores_.switches->setSSProxyEnabled(true);
        update();
      },
      [this] { update(); });
}

void PLMMoreSettingsViewController::openToOtherDevicesSwitched(bool on) {
  stores_.switches->setLocalProxyOpenToOtherDevices(on);
  if (on) proxyAlerts_.warnOpenToOtherDevices();
}

void PLMMoreSettingsViewController::chooseOutboundMode(int64_t mode) {
  if (stores_.switches->outboundMode() == PLMOutboundMode(mode)) return;
  PLMUIApplication::shared().recordHaptic("selection");
  stores_.switches->setOutboundMode(PLMOutboundMode(mode));
  update();
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [] {});
}

void PLMMoreSettingsViewController::languageButtonClicked() {
  PLMChooseLanguage(*this, [this] {
    languageChosen_ = true;
    if (auto button = container().rightButton()) button->setEnabled(false);
  });
}

void PLMMoreSettingsViewController::applyAppearance(int64_t style) {
  if (PLMColorPanel::interfaceStyleSetting() == style) return;
  PLMUserDefaults::standard()->setInteger(kPLMAppInterfaceStyle, style);
  if (auto* window = PLMUIApplication::shared().keyWindow())
    window->setOverrideUserInterfaceStyle(PLMUIUserInterfaceStyle(style));
  update();
}

void PLMMoreSettingsViewController::confirmPurgeTempImages() {
  PLMAlert{.title = "PELLUMO_0823",
           .message = "PELLUMO_0824",
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, true,
                        [this] {
                          const int64_t removed = PLMFileManager::purgeTempImages();
                          PLMAlert{.title = "TITLE_SUCCESS",
                                   .message = PLMText::verbatim(
                                       PLMLanguageManager::counted(uint64_t(removed), "PELLUMO_0825")),
                                   .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
                              .present(*this);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

std::vector<PLMListSection> PLMMoreSettingsViewController::sections() {
  const int64_t interface = stores_.switches->boundInterface();
  const int64_t updateInterval = stores_.resources->automaticUpdateInterval();
  const bool syncFolder = stores_.switches->storedSwitch(kPLMPreferiCloudDrive) && PLMSystemInfo::isiCloudEnabled();
  auto section = [](const char* header, const char* footer, std::vector<PLMListRow> rows) {
    return PLMListSection{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = header, .clear = true},
                          .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = footer},
                          .rows = std::move(rows)};
  };
  // The local proxies' switches: the info button shows the address to reach them at.
  auto proxySwitch = [this](const char* title, const char* key, Kind kind, std::function<void(bool)> effect) {
    PLMListRow row = switchRow({title, key, false, false, nullptr, ""}, std::move(effect));
    row.onSelect = [this, kind] { proxyAlerts_.showAddress(kind); };
    return row;
  };
  auto& switches = *stores_.switches;
  // The sharing port: its switch asks for what it lacks before it stores anything.
  PLMListRow sharingRow = proxySwitch("TITLE_PROXY_SHARING", kPLMSSProxyIsOn, Kind::Shadowsocks, {});
  sharingRow.toggle->onChange = [this](bool on) { sharingSwitched(on); };
  return {
      PLMSettingsRows::outbound(
          switches.outboundMode(), interface, [this](PLMOutboundMode m) { chooseOutboundMode(int64_t(m)); },
          [this, interface](int64_t chosen) {
            if (chosen == interface) return;
            stores_.switches->setBoundInterface(chosen);
            update();
          }),
      section("PELLUMO_0347", "PELLUMO_0348",
              {{.kind = &PLMListCells::settingsSwitch,
                .text = "PELLUMO_0349",
                .toggle = PLMListSwitch{syncFolder, true, [this](bool on) { syncFolderSwitched(on); }}},
               PLMSettingsRows::interval("PELLUMO_0642", updateInterval, {-1, 172800, 604800, 2592000},
                                         [this](int64_t chosen) {
                                           stores_.resources->setAutomaticUpdateInterval(chosen);
                                           reload();
                                         }),
               {.kind = &PLMListCells::rightDetailPop,
                .text = "PELLUMO_0823",
                .onSelect = [this] { confirmPurgeTempImages(); }}}),
      section("PELLUMO_0279", "PELLUMO_0282",
              {switchRow({"PELLUMO_0280", kPLMNotificationIdentifierPolicy}),
               switchRow({"PELLUMO_0281", kPLMNotificationIdentifierNetwork}),
               switchRow({"PELLUMO_0283", kPLMNotificationIdentifierJavaScript}),
               switchRow({"PELLUMO_0298", kPLMNotificationIdentifierServerRemoteResourceDataFlow})}),
      section("PELLUMO_0291", "PELLUMO_0292",
              {{.kind = &PLMListCells::rightDetailPop,
                .text = "PELLUMO_0018",
                .onSelect = [this] { PLMOpen(*this, PLMTo::Interfaces{PLMLanguageManager::text("PELLUMO_0018")}); }},
               switchRow({"PELLUMO_0758", kPLMEnhancedCompatibility, false, true, "TITLE_TIPS", "PELLUMO_0759"}),
               switchRow({"PELLUMO_0688", kPLMVPNNetworkActivityIsOn, false, true, "TITLE_TIPS", "PELLUMO_0689"},
                         [this](bool on) { networkActivitySwitched(on); }),
               switchRow({"PELLUMO_0723", kPLMFilterMatchOptimization, false, true, "TITLE_TIPS", "PELLUMO_0724"}),
               switchRow({"PELLUMO_0289", kPLMDNSHijack, false, false, "TITLE_TIPS", "PELLUMO_0452"}),
               switchRow({"PELLUMO_0321", kPLMVPNAlwaysOn, false, false, "TITLE_TIPS", "PELLUMO_0624"},
                         [this](bool on) { stores_.engine->enableTunnelAlwaysOn(on); }),
               switchRow(
                   {"PELLUMO_0480", kPLMSettingsPolicyInterruptionEnabled, true, false, "TITLE_TIPS", "PELLUMO_0481"}),
               proxySwitch("PELLUMO_0523", kPLMHTTPProxyIsOn, Kind::HTTP,
                           [&switches](bool on) { switches.setHTTPProxyEnabled(on); }),
               proxySwitch("PELLUMO_0529", kPLMSOCKS5ProxyIsOn, Kind::SOCKS5,
                           [&switches](bool on) { switches.setSOCKS5ProxyEnabled(on); }),
               switchRow({"TITLE_PROXY_OTHER_DEVICES", kPLMLocalProxyOpenToOtherDevices, false, false, "TITLE_TIPS",
                          "MESSAGE_PROXY_OTHER_DEVICES_TIP"},
                         [this](bool on) { openToOtherDevicesSwitched(on); }),
               sharingRow}),
      PLMSettingsRows::geoIP(
          stores_.geoIP->updateInterval(),
          [this](int64_t chosen) {
            stores_.geoIP->setUpdateInterval(chosen);
            reload();
          },
          [this] { geoIPAlerts_.editSource(); }, [this] { geoIPAlerts_.update(); }),
      PLMAboutSection::make(*this, *stores_.appIcon, [this](int64_t chosen) { applyAppearance(chosen); }),
  };
}
