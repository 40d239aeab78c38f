#pragma once
// The settings the menu opens: the outbound mode and interface; the sync folder,
// resource updates and temporary images; notification switches; the engine's switches
// and the local HTTP and SOCKS5 ports; the GeoIP database; facts about the application
// with the licences, privacy, appearance and app icon. Every row reads its store when it
// is built; a choice or switch writes it at once and tells the engine through the hub.
#include <functional>
#include <memory>
#include <string>

#include "hub/PLMGeoIPUpdater.h"
#include "hub/PLMLocalProxyPorts.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMEngineControl;
class PLMSwitches;
class PLMAppIcon;

class PLMMoreSettingsViewController : public PLMListSheetViewController {
 public:
  // The stores the settings read and change.
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMGeoIPUpdater> geoIP;
    std::shared_ptr<PLMAppIcon> appIcon;
    std::shared_ptr<PLMLocalProxyPorts> proxyPorts;
  };
  explicit PLMMoreSettingsViewController(Stores stores);
  ~PLMMoreSettingsViewController() override;
  std::string className() const override { return "PLMMoreSettingsViewController"; }

  // "n <unit>" of an update interval: never at or below 0, then seconds, minutes, hours
  // and days, each with the remainder dropped.
  static std::string updateIntervalText(int64_t seconds);
  // The feedback row's mail link.
  static std::string feedbackMailURL();

  // The address alert's port editors (the port shown in the alert).
  void modifyProxyPort(PLMLocalProxyPorts::Kind kind);
  // The GeoIP update row: the source address, else the licence key prompt.
  void updateGeoIPDatabase();
  void geoIPSourceButtonClicked();
  // The alert that says how an update ended (an older database offered for install).
  void showGeoIPReport(const PLMGeoIPUpdater::Report& report);
  void languageButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  bool tunnelStopped() const;
  PLMListRow switchRow(const char* title, const char* key, bool inverted, bool onlyStopped, const char* tipTitle,
                       const char* tip, void (PLMMoreSettingsViewController::*effect)(bool));
  void switchChanged(const char* key, bool inverted, bool on, void (PLMMoreSettingsViewController::*effect)(bool));
  void syncFolderSwitched(bool on);
  void networkActivitySwitched(bool on);
  void iconHiddenSwitched(bool on);
  void alwaysOnSwitched(bool on);
  void HTTPProxySwitched(bool on);
  void SOCKS5ProxySwitched(bool on);
  void chooseOutboundMode(int64_t mode);
  void showProxyAddress(PLMLocalProxyPorts::Kind kind);
  void fetchGeoIP(const std::string& source);
  void applyAppearance(int64_t style);
  PLMListSection aboutSection();

  Stores stores_;
  PLMConnections connections_;
  bool languageChosen_ = false;
};
