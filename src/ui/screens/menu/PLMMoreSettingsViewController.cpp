#include "ui/screens/menu/PLMMoreSettingsViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMAppIcon.h"
#include "hub/PLMDashboardNotifications.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/menu/PLMAppIconViewController.h"

namespace {

using W = PLMWireframePanel;
using Kind = PLMLocalProxyPorts::Kind;

std::string settingText(const char* key) {
  return PLMLanguageManager::text(key);
}

// The first "%@" of a text filled in.
std::string settingFilled(std::string text, const std::string& argument) {
  const auto at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

std::string settingFormat(const char* key, const std::string& argument) {
  return settingFilled(settingText(key), argument);
}

constexpr const char* kSettingsFeedbackAddress = "support@pellumo.app";

}  // namespace

// A mail link to the support address; the subject names the device, the system and the
// application's version so that a report says where it comes from.
std::string PLMMoreSettingsViewController::feedbackMailURL() {
  const std::string subject = "Feedback (" + PLMSystemInfo::model() + ", " + PLMSystemInfo::systemName() + " " +
                              PLMSystemInfo::systemVersion() + ", version " + PLMSystemInfo::shortVersionString() +
                              ", build " + PLMSystemInfo::bundleVersion() + ", " +
                              plm_lowercase(PLMSystemInfo::shortDeviceID()) + ")";
  return std::string("mailto:") + kSettingsFeedbackAddress +
         "?subject=" + plm_percentEncode(subject, PLMPercentSet::URIComponent) + "&body=Hello%3A";
}

namespace {

// The outbound mode rows in table order.
struct SettingsModeRow {
  const char* title;
  const char* image;
  PLMOutboundMode mode;
};
constexpr SettingsModeRow kSettingsModeRows[] = {
    {"PELLUMO_0307", "traffic-mode-proxy-small", PLMOutboundMode::Proxy},
    {"PELLUMO_0306", "traffic-mode-direct-small", PLMOutboundMode::Direct},
    {"PELLUMO_0308", "traffic-mode-filter-small", PLMOutboundMode::Filter},
};

const std::vector<PLMListOption>& settingsInterfaceOptions() {
  static const std::vector<PLMListOption> options{
      {"PELLUMO_0682", 0}, {"PELLUMO_0683", 1}, {"PELLUMO_0684", 2}, {"PELLUMO_0700", 4}};
  return options;
}

PLMListOption settingsIntervalOption(int64_t seconds) {
  if (seconds <= 0) return {"PELLUMO_0170", seconds};
  return {PLMText::verbatim(PLMMoreSettingsViewController::updateIntervalText(seconds)), seconds};
}

struct SettingsProxyRow {
  const char* editorTitle;
  const char* addressText;
  const char* changeAction;
};
constexpr SettingsProxyRow kSettingsProxyRows[] = {
    {"PELLUMO_0870", "PELLUMO_0524", "PELLUMO_0526"},
    {"PELLUMO_0533", "PELLUMO_0530", "PELLUMO_0532"},
};

}  // namespace

PLMMoreSettingsViewController::PLMMoreSettingsViewController(Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped,
                                  .fullBarButton = true,
                                  .rowHeight = W::iOS26CellHeightSettings()}),
      stores_(std::move(stores)) {}

PLMMoreSettingsViewController::~PLMMoreSettingsViewController() {
  PLMLogDebug("[PLMMoreSettingsViewController] Dealloc.");
}

std::string PLMMoreSettingsViewController::updateIntervalText(int64_t n) {
  struct Unit {
    int64_t above, per;
    const char* key;
  };
  static constexpr Unit kUnits[] = {
      {172800, 86400, "PELLUMO_0641"}, {3600, 3600, "PELLUMO_0640"}, {60, 60, "PELLUMO_0639"}, {0, 1, "PELLUMO_0638"}};
  if (n <= 0) return settingText("PELLUMO_0170");
  for (const auto& unit : kUnits)
    if (n > unit.above) return std::to_string(n / unit.per) + " " + settingText(unit.key);
  return {};
}

bool PLMMoreSettingsViewController::tunnelStopped() const {
  const auto status = stores_.engine->tunnelStatus();
  return status == PLMEngineStatus::Disconnected || status == PLMEngineStatus::Invalid;
}

void PLMMoreSettingsViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0387");
  auto language = setBarButton(PLMListBarSlot::kRight, "language", [this] { languageButtonClicked(); });
  language->setEnabled(PLMLanguageManager::pendingAppLanguage() == 0);
  connections_.push_back(stores_.switches->outboundModeChanged.connect([this](auto) { reloadSection(0); }));
  connections_.push_back(stores_.appIcon->changed.connect([this](const auto&) { reload(); }));
}

PLMListRow PLMMoreSettingsViewController::switchRow(const char* title, const char* key, bool inverted, bool onlyStopped,
                                                    const char* tipTitle, const char* tip,
                                                    void (PLMMoreSettingsViewController::*effect)(bool)) {
  const bool stored = PLMUserDefaults::group()->boolForKey(key);
  PLMListRow row{
      .kind = &PLMListCells::settingsSwitch,
      .text = title,
      .accessory = tip ? PLMListAccessory::kInfo : PLMListAccessory::kNone,
      .toggle = PLMListSwitch{inverted ? !stored : stored, !onlyStopped || tunnelStopped(),
                              [this, key, inverted, effect](bool on) { switchChanged(key, inverted, on, effect); }}};
  if (tip)
    row.onSelect = [this, tipTitle, tip] {
      PLMAlert{.title = tipTitle, .message = tip, .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
          .present(*this);
    };
  return row;
}

void PLMMoreSettingsViewController::switchChanged(const char* key, bool inverted, bool on,
                                                  void (PLMMoreSettingsViewController::*effect)(bool)) {
  // The key is written before any further effect.
  if (key != std::string(kPLMPreferiCloudDrive)) PLMUserDefaults::group()->setBool(key, inverted ? !on : on);
  if (effect) (this->*effect)(on);
}

void PLMMoreSettingsViewController::syncFolderSwitched(bool on) {
  if (on && !PLMSystemInfo::isiCloudEnabled()) {
    PLMAlert{.title = "TITLE_TIPS",
             .message = "PELLUMO_0350",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    reloadSection(1);
    return;
  }
  PLMUserDefaults::group()->setBool(kPLMPreferiCloudDrive, on);
  PLMNotificationCenter::defaultCenter().post(PLMDashboardManagerNotificationiCloudDriveSettingsDidChanged);
}

void PLMMoreSettingsViewController::networkActivitySwitched(bool on) {
  PLMNotificationCenter::defaultCenter().post(PLMDashboardManagerNotificationNetworkActivityStateChanged);
  if (on) return;
  const auto databases = PLMRequestLogManager::sharedManager().URLsOfAllDatabases();
  if (databases.empty()) return;
  PLMNotificationCenter::defaultCenter().post(PLMEventViewControllerNotificationRecordWillBeCleared);
  const std::string newest = databases.front();
  withLoadingOverlay(PLMTimingPanel::animationInterval(),
                     [newest] { PLMRequestLogManager::sharedManager().removeAllDatabasesEarlierThanDatabase(newest); });
}

void PLMMoreSettingsViewController::iconHiddenSwitched(bool on) {
  if (!on) return;
  PLMAlert{.title = "TITLE_WARNING_TEXT",
           .message = "PELLUMO_0623",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMMoreSettingsViewController::alwaysOnSwitched(bool on) {
  stores_.engine->enableTunnelAlwaysOn(on);
}

void PLMMoreSettingsViewController::HTTPProxySwitched(bool on) {
  stores_.switches->setHTTPProxyEnabled(on);
}

void PLMMoreSettingsViewController::SOCKS5ProxySwitched(bool on) {
  stores_.switches->setSOCKS5ProxyEnabled(on);
}

void PLMMoreSettingsViewController::chooseOutboundMode(int64_t mode) {
  if (stores_.switches->outboundMode() == PLMOutboundMode(mode)) return;
  PLMUIApplication::shared().recordHaptic("selection");
  stores_.switches->setOutboundMode(PLMOutboundMode(mode));
  reloadSection(0);
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [] {});
}

void PLMMoreSettingsViewController::showProxyAddress(Kind kind) {
  const SettingsProxyRow& row = kSettingsProxyRows[size_t(kind)];
  std::string address;
  auto& interfaces = PLMInterfaceManager::sharedManager();
  const auto primary = interfaces.currentDefaultInterfaceName();
  for (const auto& each : PLMInterfaceManager::allInterfaces()) {
    if (!primary || each.name != *primary) continue;
    for (const auto& ip : each.IPAddresses)
      if (ip.find(':') == std::string::npos) {
        address = ip;
        break;
      }
  }
  // The bridge or hotspot side is where other machines reach us first.
  if (auto bridge = interfaces.currentBridgeIPv4Address(); bridge && !bridge->empty()) address = *bridge;
  const std::string message =
      settingText(row.addressText) + "\n\n" + address + ":" + std::to_string(stores_.proxyPorts->port(kind));
  PLMAlert{
      .title = "TITLE_TIPS",
      .message = PLMText::verbatim(message),
      .actions = {{row.changeAction, PLMUIAlertActionStyle::Default, false, [this, kind] { modifyProxyPort(kind); }},
                  {"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMMoreSettingsViewController::modifyProxyPort(Kind kind) {
  const SettingsProxyRow& row = kSettingsProxyRows[size_t(kind)];
  PLMAlert{
      .title = row.editorTitle,
      .message = "PELLUMO_0528",
      .fields = {{.text = std::to_string(stores_.proxyPorts->port(kind)),
                  .keyboard = PLMUIKeyboardType::NumberPad,
                  .verbatim = true}},
      .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                   [this, kind](const std::vector<std::string>& fields) {
                     const auto entry = stores_.proxyPorts->store(kind, fields.empty() ? "" : fields[0]);
                     if (entry == PLMLocalProxyPorts::Entry::NotAPort || entry == PLMLocalProxyPorts::Entry::InUse) {
                       const std::string message = entry == PLMLocalProxyPorts::Entry::InUse
                                                       ? settingFormat("MESSAGE_PORT_IN_USE", plm_trimBlanks(fields[0]))
                                                       : settingText("MESSAGE_PORT_INVALID");
                       PLMAlert{.title = "TITLE_ERROR",
                                .message = PLMText::verbatim(message),
                                .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
                           .present(*this);
                     }
                   }},
                  {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMMoreSettingsViewController::geoIPSourceButtonClicked() {
  const std::string stored = PLMUserDefaults::standard()->stringForKey(kPLMMMDBSourceURL).value_or("");
  PLMAlert{.title = "PELLUMO_0574",
           .message = "PELLUMO_0575",
           .fields = {{.placeholder = PLMText::verbatim("https://"), .text = stored, .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [](const std::vector<std::string>& fields) {
                          const std::string value = fields.empty() ? "" : plm_trimBlanks(fields[0]);
                          if (value.empty())
                            PLMUserDefaults::standard()->removeObjectForKey(kPLMMMDBSourceURL);
                          else
                            PLMUserDefaults::standard()->setObject(kPLMMMDBSourceURL, value);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMMoreSettingsViewController::updateGeoIPDatabase() {
  const std::string source = plm_trimBlanks(PLMUserDefaults::standard()->stringForKey(kPLMMMDBSourceURL).value_or(""));
  if (!source.empty()) return fetchGeoIP(source);
  PLMAlert{.title = "PELLUMO_0378",
           .message = "PELLUMO_0379",
           .fields = {{.placeholder = "PELLUMO_0383",
                       .text = PLMSystemInfo::mmdbLicenseKey().value_or(""),
                       .secure = true,
                       .verbatim = true}},
           .actions = {{"ACTION_UPDATE", PLMUIAlertActionStyle::Default, true,
                        [this](const std::vector<std::string>& fields) {
                          const std::string key = fields.empty() ? "" : plm_trimBlanks(fields[0]);
                          // The key lives in the keychain file store, never in the defaults.
                          if (key.empty()) return PLMSystemInfo::setMMDBLicenseKey(std::nullopt);
                          PLMSystemInfo::setMMDBLicenseKey(key);
                          fetchGeoIP(PLMGeoIPUpdater::vendorURL(key));
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMMoreSettingsViewController::fetchGeoIP(const std::string& source) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  stores_.geoIP->updateNow(source, guarded([this, overlay](PLMGeoIPUpdater::Report report) {
                             overlay->removeHud();
                             showGeoIPReport(report);
                           }));
}

void PLMMoreSettingsViewController::showGeoIPReport(const PLMGeoIPUpdater::Report& report) {
  using R = PLMGeoIPUpdater::Report;
  PLMText title = "TITLE_ERROR";
  PLMText message;
  std::vector<PLMAlert::Action> actions{{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}};
  switch (report.kind) {
    case R::TransportFailed:
    case R::WriteFailed:
      message = PLMText::verbatim(report.message);
      break;
    case R::BadStatus:
      message = PLMText::verbatim("Response Status Code " + std::to_string(report.status) + ".");
      break;
    case R::NoDatabase:
      message = "PELLUMO_0377";
      break;
    case R::NotADatabase:
      message = "PELLUMO_0070";
      break;
    case R::NotACountryDatabase:
      message = "PELLUMO_0771";
      break;
    case R::InstallFailed:
      message = "MESSAGE_GEOIP_INSTALL_FAILED";
      break;
    case R::SameDate:
      title = PLMText::verbatim(report.openType);
      message = "PELLUMO_0068";
      break;
    case R::Installed:
      title = "TITLE_SUCCESS";
      message = PLMText::verbatim(settingText("PELLUMO_0069") + " " + report.description);
      reloadSection(4);
      break;
    case R::Older: {
      title = PLMText::verbatim(report.type);
      // Both places in one pass: a "%@" inside the downloaded database's own text stays text.
      message =
          PLMText::verbatim(plm_fillObjects(settingText("PELLUMO_0704"), {report.description, report.openDescription}));
      actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true},
                 {"PELLUMO_0705", PLMUIAlertActionStyle::Destructive, false, [this, report] {
                    R installed = report;
                    installed.kind = PLMGeoIPUpdater::installOlder(report.database) ? R::Installed : R::InstallFailed;
                    if (installed.kind == R::Installed) installed.description = report.description;
                    showGeoIPReport(installed);
                  }}};
      break;
    }
  }
  PLMAlert{.title = title, .message = message, .actions = actions}.present(*this);
}

void PLMMoreSettingsViewController::languageButtonClicked() {
  // The in-app chooser: the new language applies at the next start.
  const int64_t current = PLMLanguageManager::appLanguage();
  const std::string name = current == 2 ? "简体中文" : "ENGLISH";
  auto choose = [this, current](int64_t language) {
    if (language == current) return;
    PLMLanguageManager::setPendingAppLanguage(language);
    languageChosen_ = true;
    if (auto button = container().rightButton()) button->setEnabled(false);
    PLMAlert{.title = "TITLE_SUCCESS",
             .message = "PELLUMO_0075",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
  };
  PLMAlert{.message = PLMText::verbatim(settingText("PELLUMO_0074") + " - " + name),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{PLMText::verbatim("English"), PLMUIAlertActionStyle::Default, false, [choose] { choose(1); }},
                       {PLMText::verbatim("简体中文"), PLMUIAlertActionStyle::Default, false, [choose] { choose(2); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMMoreSettingsViewController::applyAppearance(int64_t style) {
  if (PLMUserDefaults::standard()->integerForKey(kPLMAppInterfaceStyle) == style) return;
  PLMUserDefaults::standard()->setInteger(kPLMAppInterfaceStyle, style);
  if (auto* window = PLMUIApplication::shared().keyWindow())
    window->setOverrideUserInterfaceStyle(PLMUIUserInterfaceStyle(style));
  reloadSection(5);
}

PLMListSection PLMMoreSettingsViewController::aboutSection() {
  const std::string system = PLMSystemInfo::systemName() + " " + PLMSystemInfo::systemVersion() + " (" +
                             PLMSystemInfo::systemVersionBuild().value_or("") + ")";
  auto fact = [](const char* title, std::string value) {
    return PLMListRow{.kind = &PLMListCells::rightDetailDefault,
                      .text = title,
                      .detail = PLMText::verbatim(value),
                      .menu = {{.title = "ACTION_COPY", .symbol = "doc.on.doc", .handler = [value] {
                                  PLMUIPasteboard::general().setString(value);
                                }}}};
  };
  const int64_t style = PLMUserDefaults::standard()->integerForKey(kPLMAppInterfaceStyle);
  return {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0337", .clear = true},
          .footer = {.kind = &PLMListHeaders::footer,
                     .title = PLMText::verbatim("pellumo " + PLMSystemInfo::shortVersionString() + "-" +
                                                PLMSystemInfo::bundleVersion())},
          .rows = {fact("PELLUMO_0843", system),
                   fact("PELLUMO_0331", PLMSystemInfo::shortDeviceID()),
                   {.text = "PELLUMO_0338",
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [this] { PLMOpen(*this, PLMTo::Licenses{}); }},
                   {.text = "PELLUMO_0339",
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [this] { PLMOpen(*this, PLMTo::Privacy{}); }},
                   {.text = "PELLUMO_0714",
                    .accessory = PLMListAccessory::kDisclosure,
                    .choice = PLMListChoice{"PELLUMO_0714",
                                            {{"PELLUMO_0715", 0}, {"PELLUMO_0716", 1}, {"PELLUMO_0717", 2}},
                                            style,
                                            [this](int64_t chosen) { applyAppearance(chosen); }}},
                   {.text = "PELLUMO_0690",
                    .detail = PLMAppIconViewController::currentIconLabel(*stores_.appIcon),
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [this] { PLMOpen(*this, PLMTo::AppIcons{}); }},
                   {.text = "PELLUMO_0668",
                    .detail = PLMText::verbatim(kSettingsFeedbackAddress),
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [] { PLMUIApplication::shared().openURL(feedbackMailURL()); }}}};
}

std::vector<PLMListSection> PLMMoreSettingsViewController::sections() {
  using Self = PLMMoreSettingsViewController;
  auto defaults = PLMUserDefaults::group();
  const auto mode = stores_.switches->outboundMode();

  std::vector<PLMListRow> outbound;
  for (const auto& row : kSettingsModeRows)
    outbound.push_back({.kind = &PLMListCells::checkMark,
                        .text = row.title,
                        .image = PLMImage::imageNamed(row.image),
                        .accessory = mode == row.mode ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                        .onSelect = [this, m = row.mode] { chooseOutboundMode(int64_t(m)); }});
  const int64_t interface = defaults->integerForKey(kPLMBoundInterface);
  outbound.push_back({.text = "PELLUMO_0680",
                      .accessory = PLMListAccessory::kDisclosure,
                      .choice = PLMListChoice{"PELLUMO_0680", settingsInterfaceOptions(),
                                              interface == 1 || interface == 2 || interface == 4 ? interface : 0,
                                              [this, interface](int64_t chosen) {
                                                if (chosen == interface) return;
                                                PLMUserDefaults::group()->setInteger(kPLMBoundInterface, chosen);
                                                stores_.switches->updateBoundInterface(uint64_t(chosen));
                                                reloadSection(0);
                                              }}});

  const int64_t updateInterval = PLMUserDefaults::standard()->objectForKey(kPLMUpdateInterval).isNull()
                                     ? -1
                                     : PLMUserDefaults::standard()->integerForKey(kPLMUpdateInterval);
  const int64_t geoIPInterval = PLMUserDefaults::standard()->objectForKey(kPLMMMDBUpdateInterval).isNull()
                                    ? -1
                                    : PLMUserDefaults::standard()->integerForKey(kPLMMMDBUpdateInterval);
  auto intervalRow = [this](const char* key, int64_t value, std::vector<int64_t> choices, const char* sheet) {
    std::vector<PLMListOption> options;
    for (int64_t seconds : choices) options.push_back(settingsIntervalOption(seconds));
    if (std::none_of(choices.begin(), choices.end(), [&](int64_t s) { return s == value; }))
      options.push_back(settingsIntervalOption(value));
    return PLMListRow{.text = "PELLUMO_0576",
                      .accessory = PLMListAccessory::kDisclosure,
                      .choice = PLMListChoice{sheet, options, value, [this, key](int64_t chosen) {
                                                PLMUserDefaults::standard()->setInteger(key, chosen);
                                                reload();
                                              }}};
  };
  const bool syncFolder = defaults->boolForKey(kPLMPreferiCloudDrive) && PLMSystemInfo::isiCloudEnabled();

  std::vector<PLMListRow> engine;
  engine.push_back({.kind = &PLMListCells::rightDetailPop, .text = "PELLUMO_0018", .onSelect = [this] {
                      PLMOpen(*this, PLMTo::Interfaces{PLMLanguageManager::text("PELLUMO_0018")});
                    }});
  engine.push_back(
      switchRow("PELLUMO_0758", kPLMEnhancedCompatibility, false, true, "TITLE_TIPS", "PELLUMO_0759", nullptr));
  engine.push_back(switchRow("PELLUMO_0688", kPLMVPNNetworkActivityIsOn, false, true, "TITLE_TIPS", "PELLUMO_0689",
                             &Self::networkActivitySwitched));
  engine.push_back(switchRow("PELLUMO_0293", kPLMVPNIconHidden, false, true, "TITLE_WARNING_TEXT", "PELLUMO_0623",
                             &Self::iconHiddenSwitched));
  engine.push_back(
      switchRow("PELLUMO_0723", kPLMFilterMatchOptimization, false, true, "TITLE_TIPS", "PELLUMO_0724", nullptr));
  engine.push_back(switchRow("PELLUMO_0289", kPLMDNSHijack, false, false, "TITLE_TIPS", "PELLUMO_0452", nullptr));
  engine.push_back(
      switchRow("PELLUMO_0321", kPLMVPNAlwaysOn, false, false, "TITLE_TIPS", "PELLUMO_0624", &Self::alwaysOnSwitched));
  engine.push_back(switchRow("PELLUMO_0480", kPLMSettingsPolicyInterruptionEnabled, true, false, "TITLE_TIPS",
                             "PELLUMO_0481", nullptr));
  for (auto [title, key, kind, effect] :
       {std::tuple{"PELLUMO_0523", kPLMHTTPProxyIsOn, Kind::HTTP, &Self::HTTPProxySwitched},
        std::tuple{"PELLUMO_0529", kPLMSOCKS5ProxyIsOn, Kind::SOCKS5, &Self::SOCKS5ProxySwitched}}) {
    PLMListRow row = switchRow(title, key, false, false, nullptr, "", effect);
    row.accessory = PLMListAccessory::kInfo;
    row.onSelect = [this, kind = kind] { showProxyAddress(kind); };
    engine.push_back(std::move(row));
  }

  return {
      {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0305", .clear = true},
       .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "PELLUMO_0309"},
       .rows = std::move(outbound)},
      {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0347", .clear = true},
       .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "PELLUMO_0348"},
       .rows = {{.kind = &PLMListCells::settingsSwitch,
                 .text = "PELLUMO_0349",
                 .toggle = PLMListSwitch{syncFolder, true, [this](bool on) { syncFolderSwitched(on); }}},
                intervalRow(kPLMUpdateInterval, updateInterval, {-1, 172800, 604800, 2592000}, "PELLUMO_0642"),
                {.kind = &PLMListCells::rightDetailPop,
                 .text = "PELLUMO_0823",
                 .onSelect =
                     [this] {
                       PLMAlert{.title = "PELLUMO_0823",
                                .message = "PELLUMO_0824",
                                .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, true,
                                             [this] {
                                               const int64_t removed = PLMFileManager::purgeTempImages();
                                               PLMAlert{
                                                   .title = "TITLE_SUCCESS",
                                                   .message = PLMText::verbatim(
                                                       settingFormat("PELLUMO_0825", std::to_string(removed))),
                                                   .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
                                                   .present(*this);
                                             }},
                                            {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
                           .present(*this);
                     }}}},
      {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0279", .clear = true},
       .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "PELLUMO_0282"},
       .rows = {switchRow("PELLUMO_0280", kPLMNotificationIdentifierPolicy, false, false, nullptr, nullptr, nullptr),
                switchRow("PELLUMO_0281", kPLMNotificationIdentifierNetwork, false, false, nullptr, nullptr, nullptr),
                switchRow("PELLUMO_0283", kPLMNotificationIdentifierJavaScript, false, false, nullptr, nullptr,
                          nullptr),
                switchRow("PELLUMO_0298", kPLMNotificationIdentifierServerRemoteResourceDataFlow, false, false, nullptr,
                          nullptr, nullptr)}},
      {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0291", .clear = true},
       .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "PELLUMO_0292"},
       .rows = std::move(engine)},
      {.header = {.kind = &PLMListHeaders::headerInsetGroup,
                  .title = "PELLUMO_0340",
                  .button = "PELLUMO_0573",
                  .onButton = [this] { geoIPSourceButtonClicked(); },
                  .clear = true},
       .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup,
                  .title = PLMText::verbatim(settingText("PELLUMO_0342") + PLMGeoIPUpdater::openDescription())},
       .rows = {intervalRow(kPLMMMDBUpdateInterval, geoIPInterval, {-1, 604800, 2592000}, "PELLUMO_0577"),
                {.kind = &PLMListCells::rightDetailPop,
                 .text = "PELLUMO_0341",
                 .onSelect = [this] { updateGeoIPDatabase(); }}}},
      aboutSection(),
  };
}
