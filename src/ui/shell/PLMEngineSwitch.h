#pragma once
// The engine's switch on the main screen and the engine's state it shows.
//
// Turned on, it asks the engine-control store to start the engine, which runs the
// checks first: a refusal turns the switch back off and shows why; while a large filter
// database is built the loading indicator shows; with the HTTP analyzer at its debug
// level a warning comes with the start. The switch takes touches again two animation
// periods after a start. Turned off, it stops the engine; a failed stop turns it back on
// with the error. The switch, the circle button's turn and the connection text follow
// the engine's status (not the intermediate ones of a start), and the error the engine
// left when it went away is shown once.
//
// Owned by the main screen, which calls `install` when its view loads and
// `presentCurrentState` once it is built. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMEngineControl.h"
#include "platform/PLMSignal.h"

class PLMCircleRotation;
class PLMLoadingIndicatorView;
class PLMMainView;
class PLMStatisticsStore;
class PLMSwitches;
class PLMUIViewController;
struct PLMAlert;

class PLMEngineSwitch : public std::enable_shared_from_this<PLMEngineSwitch> {
 public:
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMStatisticsStore> statistics;
    std::shared_ptr<PLMSwitches> switches;
  };
  struct Hooks {
    // Shows an alert over whatever shows; the alert made.
    std::function<std::shared_ptr<PLMUIViewController>(const PLMAlert&)> present;
    std::function<void(const std::string& titleKey, const std::string& message)> presentError;
    // The engine went down: what counts its traffic starts afresh.
    std::function<void()> engineDown;
  };
  PLMEngineSwitch(Stores stores, std::shared_ptr<PLMMainView> view, std::shared_ptr<PLMCircleRotation> rotation,
                  std::weak_ptr<PLMUIViewController> screen, Hooks hooks);

  // Shows a recorded start at once, takes the switch's changes and follows the status.
  void install();
  // The connection text and the status as they stand.
  void presentCurrentState();

  void switchChanged();
  // The running engine's settings are out of date: it stops.
  void stopRunningEngineIfNeeded();
  void presentStatus(PLMEngineStatus status, bool animated);
  void statusChanged(PLMEngineStatus status);

 private:
  void startProgressed(PLMEngineControl::StartStage stage);
  void startEnded(const std::optional<PLMEngineRefusal>& refusal);
  void refuseStart(const PLMEngineRefusal& refusal);
  void presentAnalyzerWarning();

  Stores stores_;
  std::shared_ptr<PLMMainView> view_;
  std::shared_ptr<PLMCircleRotation> rotation_;
  std::weak_ptr<PLMUIViewController> screen_;
  Hooks hooks_;
  // False while a start passes its intermediate states.
  bool observingStatus_ = true;
  // The loading indicator while a large filter database is built for a start.
  std::shared_ptr<PLMLoadingIndicatorView> databaseIndicator_;
  std::shared_ptr<PLMUIViewController> disconnectAlert_;
  PLMConnections connections_;
};
