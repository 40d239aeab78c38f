#pragma once
// The settings the menu opens: the outbound mode and interface; the sync folder,
// resource updates and temporary images; notification switches; the engine's switches,
// the local HTTP and SOCKS5 ports (and whether they serve other devices) and the
// Shadowsocks sharing port; the GeoIP database; facts about the application
// with the licences, privacy, appearance and app icon. Every row reads its store when it
// is built; a choice or switch writes it at once and tells the engine through the hub.
#include <functional>
#include <memory>
#include <string>

#include "hub/PLMGeoIPUpdater.h"
#include "hub/PLMLocalProxyPorts.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/menu/PLMGeoIPAlerts.h"
#include "ui/screens/menu/PLMLocalProxyAlerts.h"

class PLMEngineControl;
class PLMResourceUpdater;
class PLMSwitches;
class PLMAppIcon;
class PLMRequestRecords;

class PLMMoreSettingsViewController : public PLMListSheetViewController {
 public:
  // The stores the settings read and change.
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMGeoIPUpdater> geoIP;
    std::shared_ptr<PLMAppIcon> appIcon;
    std::shared_ptr<PLMLocalProxyPorts> proxyPorts;
    // The older request logs, cleared when the network activity is switched off.
    std::shared_ptr<PLMRequestRecords> records;
    // Keeps the interval of the automatic updates.
    std::shared_ptr<PLMResourceUpdater> resources;
  };
  explicit PLMMoreSettingsViewController(Stores stores);
  ~PLMMoreSettingsViewController() override;
  std::string className() const override { return "PLMMoreSettingsViewController"; }

  // The address alert's port editors (the port shown in the alert).
  void modifyProxyPort(PLMLocalProxyPorts::Kind kind) { proxyAlerts_.editPort(kind); }
  // The GeoIP update row: the source address, else the licence key prompt.
  void updateGeoIPDatabase() { geoIPAlerts_.update(); }
  // The alert that says how an update ended (an older database offered for install).
  void showGeoIPReport(const PLMGeoIPUpdater::Report& report) { geoIPAlerts_.showReport(report); }
  void languageButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // A switch of the shared defaults: shown inverted, changeable only while the engine is
  // stopped, with a tip behind its info button.
  struct SettingsSwitch {
    const char* title;
    const char* key;
    bool inverted = false, onlyStopped = false;
    const char* tipTitle = nullptr;
    const char* tip = nullptr;
  };
  bool tunnelStopped() const;
  // `effect` runs after the key is written.
  PLMListRow switchRow(const SettingsSwitch& setting, std::function<void(bool)> effect = {});
  void syncFolderSwitched(bool on);
  void sharingSwitched(bool on);
  void openToOtherDevicesSwitched(bool on);
  void networkActivitySwitched(bool on);
  void confirmPurgeTempImages();
  void chooseOutboundMode(int64_t mode);
  void applyAppearance(int64_t style);

  Stores stores_;
  PLMGeoIPAlerts geoIPAlerts_;
  PLMLocalProxyAlerts proxyAlerts_;
  PLMConnections connections_;
  bool languageChosen_ = false;
};
