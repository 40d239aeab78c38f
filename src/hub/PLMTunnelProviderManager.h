#pragma once
// The application's only door to the traffic engine: it installs the tunnel
// configuration (PLMTunnelProviderPreferences), starts the engine with the options
// that name the filter database, stops it, removes the configuration, switches the
// always-on rule, finds the session and carries every message to the engine.
//
// Contract
// --------
// * Every operation may be called from any thread and returns at once. The
//   configuration work runs in call order on the manager's serial callback queue, and
//   completions run there too, except the removal's, which runs on the main queue.
// * sendMessage completes exactly once: (true, the unarchived reply or none) when the
//   engine answered with bytes (a command's one-byte acknowledgement gives none);
//   (false, none) at once when the cached session is not connected, and when the
//   engine answers with nothing, goes away, or does not answer within the time limit.
// * The cached session is replaced whole and read under a lock; readers keep their
//   own reference.
// * While the last saved configuration has on-demand on, an engine that ends without
//   a stop request is started again with the options of its last start (unless it
//   stored a last error code).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hub/PLMTunnelEngineSupervisor.h"
#include "hub/PLMTunnelProviderConfiguration.h"
#include "hub/PLMTunnelProviderSession.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMGroupSuiteMessage;

class PLMTunnelProviderManager : public std::enable_shared_from_this<PLMTunnelProviderManager> {
 public:
  using SessionPtr = std::shared_ptr<PLMTunnelProviderSession>;
  using SessionCompletion = std::function<void(std::optional<PLMError> error, SessionPtr session)>;
  using MessageCompletion = std::function<void(bool success, std::optional<PLMValue> reply)>;

  struct Options {
    // Empty: the app group's file.
    std::string preferencesPath;
    // The engine the configurations name; empty: pellumo-tunnel beside this program.
    std::string engineExecutable;
    PLMTunnelEngineSupervisor::Options engine;
    // Look for an engine that runs without us at creation.
    bool probe = true;
  };

  // The process's manager, made on first use with the default options (and the engine
  // named by setDefaultEngineExecutable).
  static const std::shared_ptr<PLMTunnelProviderManager>& sharedManager();
  static std::shared_ptr<PLMTunnelProviderManager> create(Options options);
  // The engine for the shared manager (pellumo --engine); call before its first use.
  static void setDefaultEngineExecutable(const std::string& path);

  void startWithDatabaseDate(double databaseDate, SessionCompletion completion);
  void stopWithCompletionHandler(SessionCompletion completion);
  void removeConfigurationWithcompletionHandler(
      std::function<void(std::optional<PLMError> error, bool removed)> completion);
  void enableTunnelAlwaysOn(bool on, std::function<void(SessionPtr session)> completion);
  // Completes at once with the cached session and returns it; without one returns none
  // and completes after loading the configurations.
  SessionPtr getTunnelProviderSessionWithCompletionHandler(std::function<void(SessionPtr session)> completion);
  SessionPtr currentTunnelProviderSession() const;
  void sendMessage(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  // The localized text of the engine's status (also of one found running at launch,
  // before any session is cached).
  std::string descriptionOfConnectionState() const;

  const std::shared_ptr<PLMTunnelEngineSupervisor>& engine() const { return engine_; }
  const PLMDispatchQueuePtr& callbackQueue() const { return queue_; }
  const std::string& engineExecutable() const { return options_.engineExecutable; }
  PLMTunnelProviderPreferences& preferences() { return *preferences_; }

 private:
  explicit PLMTunnelProviderManager(Options options);
  // On the callback queue.
  SessionPtr cache(const PLMTunnelProviderConfiguration& configuration);
  void send(const SessionPtr& session, const PLMGroupSuiteMessage& message, MessageCompletion completion);
  PLMTunnelProviderConfiguration newConfiguration() const;
  bool onDemandRestartWanted();

  Options options_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMTunnelEngineSupervisor> engine_;
  std::unique_ptr<PLMTunnelProviderPreferences> preferences_;
  mutable std::mutex lock_;
  SessionPtr cached_;
};
