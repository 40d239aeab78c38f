#pragma once
// The traffic engine as the screens drive it: its status, the one road that starts it
// (the checks before a start, the local scripts, the filter database, the start), its
// stop, the reload rounds that bring configuration changes into it, and the messages
// that run scripts and tasks in it.
//
// Contract
// --------
// * Main queue only; every completion runs on the main queue, once.
// * A start runs, in order: the checks of kStartChecks (a failed one answers its
//   refusal), the preparation of local scripts, then on the dashboard queue the reuse or
//   the build of the filter database (reported to `progress` when it is large enough to
//   wait for), then the start with that database's time stamp. `progress` hears each
//   stage on the main queue, before the completion.
// * The status is announced once per change, after the hub has dealt with an engine that
//   stopped with an error (its always-on rule goes).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMDashboardKinds.h"
#include "hub/PLMEngineRefusal.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMTunnelProviderManager;
class PLMTunnelCommands;
class PLMReloadRounds;
class PLMResourceUpdater;
class PLMSwitches;

class PLMEngineControl : public std::enable_shared_from_this<PLMEngineControl> {
 public:
  // From this many filters on, the start skips the extra reload and reports the build of
  // the filter database, which takes long enough to show that it runs.
  static constexpr size_t kLargeFilterCount = 10000;

  enum class StartStage {
    ChecksPassed,         // the start goes on; the status's intermediate steps follow
    DatabaseBuildBegins,  // a large filter database is being built
    DatabaseBuildEnds,
    StartRequested,  // the engine was asked to start
  };
  using StartProgress = std::function<void(StartStage stage)>;
  using StartCompletion = std::function<void(std::optional<PLMEngineRefusal> refusal)>;
  using BoolCompletion = std::function<void(bool success)>;

  struct Parts {
    // The configuration the start checks and the filter database read.
    PLMConfigurationManager* configuration = nullptr;
    std::shared_ptr<PLMTunnelProviderManager> providerManager;
    std::shared_ptr<PLMTunnelCommands> commands;
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMSwitches> switches;
    // Where reload rounds and database builds run.
    PLMDispatchQueuePtr dashboardQueue;
    // The pause after a reload round's answer before its requesters hear.
    PLMDuration reloadPause = std::chrono::seconds(2);
  };
  static std::shared_ptr<PLMEngineControl> create(Parts parts);
  ~PLMEngineControl();

  // ---- status
  PLMEngineStatus tunnelStatus() const;
  // The localized text of the status, as the main screen shows it.
  std::string descriptionOfConnectionState() const;
  // Why the engine ended before its start completed, when it did.
  std::optional<std::string> lastFailureText() const;
  // When the running engine started (kPLMVPNStartDate); none while none runs.
  std::optional<PLMDate> startDate() const;
  // The failure text the engine left when it stopped itself, taken away: it is shown
  // once.
  std::optional<std::string> takeLastDisconnectError();

  // ---- start and stop
  void startTunnelWithCompletionHandler(StartProgress progress, StartCompletion completion);
  void stopTunnelWithCompletionHandler(std::function<void(std::optional<PLMError> error)> completion);
  // Stops the engine unless it is disconnected; the result is not waited for.
  void stopRunningTunnelIfNeeded();
  // The engine is started again when it ends without being stopped (on-demand); the
  // saved configuration keeps it for the next start.
  void enableTunnelAlwaysOn(bool on);

  // ---- reload rounds and the filter database (see PLMReloadRounds)
  void reloadTunnelConfigurationWithCompletionHandler(std::function<void(bool answered)> handler);
  bool reloadRoundsIdle() const;
  // The builder of the rounds and of the start (dashboard queue): the duplicate count, or
  // -1 when no database was built (the time stamp untouched).
  int64_t setupFilterDatabaseWithTimeStamp(double* timeStamp);
  bool reusableLatestDatabaseWithTimestamp(double* timeStamp) const;

  // ---- messages that run scripts and tasks in the engine
  void testTask(const std::string& taskLine, const std::optional<std::string>& logLocation, BoolCompletion completion);
  void handleUserInteractionTask(const std::string& taskLine, const PLMValue& params,
                                 std::function<void(PLMValue result)> completion);
  void evaluateScript(const std::string& script, const std::string& logLocation, BoolCompletion completion);
  // A new log file for a run in the engine: the group's temporary folder, a new UUID as
  // its name, holding the header line (PLMTaskStore::logHeaderLine) without a line
  // break; none when it cannot be written.
  std::optional<std::string> newLogFile() const;
  void terminateActiveEngine(const std::string& identifier, BoolCompletion completion);

  PLMSignal<PLMEngineStatus> statusChanged;

 private:
  explicit PLMEngineControl(Parts parts);
  void observeStatus();
  void statusDidChange(int64_t status);
  void startWithDatabase(double timeStamp, const StartProgress& progress, StartCompletion completion);

  Parts parts_;
  std::shared_ptr<PLMReloadRounds> reloadRounds_;
  uint64_t statusObserver_ = 0;
};
