#pragma once
// The switch panel's status buttons and exit-location labels on the main screen.
//
// The failed-updates button counts the downloads in progress, or the failed ones once
// none runs (its tap opens the list of the first failure, or offers the scripts'
// retry); the engines button counts the running script engines (its tap lists them,
// oldest first, with a stop of them all); the analyzer button shows, pulsing, while the
// HTTP analyzer is on (its tap warns, and its turn-off stores level 0). The region and
// ISP labels show the exit location the hub announces, in place of the connection
// state.
//
// Owned by the main screen, which builds it when its view loads and calls `install`;
// from then on it follows its stores' signals and the location announcements for as
// long as it lives. Alerts and screens open from `screen`. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMTunnelStatistics.h"
#include "platform/PLMSignal.h"

class PLMEngineControl;
class PLMExitLocations;
class PLMFailedUpdates;
class PLMMainView;
class PLMResourceUpdater;
class PLMStatisticsStore;
class PLMSwitches;
class PLMUIViewController;

class PLMStatusButtons : public std::enable_shared_from_this<PLMStatusButtons> {
 public:
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMStatisticsStore> statistics;
    std::shared_ptr<PLMSwitches> switches;
    std::shared_ptr<PLMResourceUpdater> resources;
    // None: the labels stay empty.
    std::shared_ptr<PLMExitLocations> locations;
    // Where the failed-updates button leads.
    std::shared_ptr<PLMFailedUpdates> failedUpdates;
  };
  PLMStatusButtons(Stores stores, std::shared_ptr<PLMMainView> view, std::weak_ptr<PLMUIViewController> screen);
  ~PLMStatusButtons();

  // Shows the counts and the analyzer as they stand, wires the taps and starts following.
  void install();

  // The failed-updates count; `scriptsAndData` also counts failed scripts and bodies.
  void applyUpdatingCountLook(bool scriptsAndData = false);
  void applyActiveEngineCountLook();
  void applyAnalyzerButtonLook();

  void HTTPAnalyzerButtonClicked();
  void activeEngineCountButtonClicked();
  void updatingCountButtonClicked();
  // The running engines' lines: creation time, age in seconds at `now`, source path.
  static std::string activeEnginesMessage(const PLMTunnelStatistics::EngineRows& engines, double now);

  // The exit location as the store holds it.
  void serverLocationInfoDidChanged();
  // A lookup began, or ended without a location.
  void serverLocationCleared();

 private:
  Stores stores_;
  std::shared_ptr<PLMMainView> view_;
  std::weak_ptr<PLMUIViewController> screen_;
  uint32_t shownActiveEngines_ = 0;
  PLMConnections connections_;
  std::vector<uint64_t> observers_;
};
