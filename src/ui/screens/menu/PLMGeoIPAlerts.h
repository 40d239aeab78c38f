#pragma once
// The GeoIP database's alerts in the settings: the user's source address, the update
// (from that address, else with the licence key the prompt asks for) and the alert that
// says how an update ended (an older database is offered for install).
//
// Contract: main thread only. `from` owns this object; a download's answer is shown only
// while `from` lives.
#include <functional>
#include <memory>
#include <string>

#include "hub/PLMGeoIPUpdater.h"

class PLMUIViewController;

class PLMGeoIPAlerts {
 public:
  // `installed` runs when a database was installed, before the alert shows.
  PLMGeoIPAlerts(PLMUIViewController& from, std::shared_ptr<PLMGeoIPUpdater> updater, std::function<void()> installed)
      : from_(from), updater_(std::move(updater)), installed_(std::move(installed)) {}

  void editSource();
  void update();
  void showReport(const PLMGeoIPUpdater::Report& report);

 private:
  void fetch(const std::string& source);

  PLMUIViewController& from_;
  std::shared_ptr<PLMGeoIPUpdater> updater_;
  std::function<void()> installed_;
};
