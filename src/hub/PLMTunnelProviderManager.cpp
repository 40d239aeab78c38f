#include "hub/PLMTunnelProviderManager.h"

#include <cerrno>
#include <cstdlib>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

namespace {

std::mutex gDefaultExecutableLock;
std::string gDefaultExecutable;

std::string defaultEngineExecutable() {
  std::lock_guard guard(gDefaultExecutableLock);
  if (!gDefaultExecutable.empty()) return gDefaultExecutable;
  return PLMFiles::joinPath(PLMProcessInfo::executableDirectory(), "pellumo-tunnel");
}

std::optional<PLMTunnelProviderConfiguration> lastOf(
    const std::optional<std::vector<PLMTunnelProviderConfiguration>>& list) {
  if (!list || list->empty()) return std::nullopt;
  return list->back();
}

}  // namespace

const std::shared_ptr<PLMTunnelProviderManager>& PLMTunnelProviderManager::sharedManager() {
  static auto* manager = new std::shared_ptr<PLMTunnelProviderManager>(create(Options{}));
  return *manager;
}

void PLMTunnelProviderManager::setDefaultEngineExecutable(const std::string& path) {
  std::lock_guard guard(gDefaultExecutableLock);
  gDefaultExecutable = path;
}

std::shared_ptr<PLMTunnelProviderManager> PLMTunnelProviderManager::create(Options options) {
  auto manager = std::shared_ptr<PLMTunnelProviderManager>(new PLMTunnelProviderManager(std::move(options)));
  std::weak_ptr<PLMTunnelProviderManager> weak = manager;
  manager->engine_->setRestartPolicy([weak] {
    auto self = weak.lock();
    return self && self->onDemandRestartWanted();
  });
  if (manager->options_.probe) manager->engine_->probe();
  return manager;
}

PLMTunnelProviderManager::PLMTunnelProviderManager(Options options)
    : options_(std::move(options)),
      queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.tunnel-provider-manager.callback-queue")),
      engine_(PLMTunnelEngineSupervisor::create(options_.engine)) {
  if (options_.engineExecutable.empty()) options_.engineExecutable = defaultEngineExecutable();
  preferences_ = options_.preferencesPath.empty()
                     ? std::make_unique<PLMTunnelProviderPreferences>()
                     : std::make_unique<PLMTunnelProviderPreferences>(options_.preferencesPath);
}

bool PLMTunnelProviderManager::onDemandRestartWanted() {
  auto list = preferences_->loadAll();
  const auto last = lastOf(list);
  if (!last || !last->enabled || !last->onDemandEnabled) return false;
  // An engine that stopped itself with an error is not started again until the error
  // has been seen.
  return PLMUserDefaults::group()->integerForKey(kPLMVPNLastErrorCode) == 0;
}

PLMTunnelProviderManager::SessionPtr PLMTunnelProviderManager::cache(
    const PLMTunnelProviderConfiguration& configuration) {
  auto session = std::make_shared<PLMTunnelProviderSession>(engine_, configuration);
  std::lock_guard guard(lock_);
  cached_ = session;
  return session;
}

PLMTunnelProviderManager::SessionPtr PLMTunnelProviderManager::currentTunnelProviderSession() const {
  std::lock_guard guard(lock_);
  return cached_;
}

PLMTunnelProviderConfiguration PLMTunnelProviderManager::newConfiguration() const {
  PLMTunnelProviderConfiguration c;
  c.identifier = PLMSystemInfo::UUIDString();
  c.providerBundleIdentifier = kPLMTunnelProviderBundleIdentifier;
  c.executablePath = options_.engineExecutable;
  c.serverAddress = "127.0.0.1";
  c.disconnectOnSleep = false;
  c.localizedDescription = PLMLanguageManager::text("TITLE_APP_NAME");
  c.enabled = true;
  if (PLMUserDefaults::group()->boolForKey(kPLMVPNAlwaysOn)) {
    c.onDemandEnabled = true;
    c.onDemandRules = {PLMOnDemandRule{}};
  }
  return c;
}

void PLMTunnelProviderManager::startWithDatabaseDate(double databaseDate, SessionCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, databaseDate, completion = std::move(completion)] {
    auto defaults = PLMUserDefaults::group();
    defaults->removeObjectForKey(kPLMTunnelProviderSessionLastDisconnectError);
    PLMError error;
    auto older = self->preferences_->loadAll(&error);
    if (!older) {
      PLMLogError("[PLMTunnelProviderManager], Failed to load from preferences, {}", error.message);
      return completion(error, self->currentTunnelProviderSession());
    }
    const PLMTunnelProviderConfiguration configuration = self->newConfiguration();
    if (!self->preferences_->save(configuration, &error)) {
      PLMLogError("[PLMTunnelProviderManager], Failed to save preferences, {}", error.message);
      return completion(error, self->currentTunnelProviderSession());
    }
    // The older configurations go only once the new one is saved; their results are
    // not looked at.
    for (const auto& old : *older) self->preferences_->remove(old.identifier);
    self->cache(configuration);
    auto reloaded = self->preferences_->loadAll(&error);
    const PLMTunnelProviderConfiguration* saved = nullptr;
    if (reloaded)
      for (const auto& c : *reloaded)
        if (c.identifier == configuration.identifier) saved = &c;
    if (!saved) {
      if (reloaded) error = PLMError(kPLMPOSIXErrorDomain, ENOENT, "the saved tunnel configuration is gone");
      PLMLogError("[PLMTunnelProviderManager], Failed to load preferences, {}", error.message);
      return completion(error, self->currentTunnelProviderSession());
    }
    auto session = self->cache(*saved);
    defaults->setInteger(kPLMTunnelProviderActiveSessionBuildNumber,
                         std::strtoll(PLMSystemInfo::bundleVersion().c_str(), nullptr, 10));
    const PLMDictionary options{{kPLMTunnelProviderStartedFromContainerApp, 1},
                                {kPLMGroupSuiteMessageKeyDatabaseDate, databaseDate}};
    if (!session->startTunnelWithOptions(options, &error)) {
      PLMLogError("[PLMTunnelProviderManager], Failed to start, {}", error.message);
      return completion(error, session);
    }
    completion(std::nullopt, session);
    PLMLogInfo("[PLMTunnelProviderManager], Tunnel started successfully.");
  });
}

void PLMTunnelProviderManager::stopWithCompletionHandler(SessionCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)] {
    PLMError error;
    auto list = self->preferences_->loadAll(&error);
    if (!list) {
      PLMLogError("[PLMTunnelProviderManager], Failed to load from preferences, {}", error.message);
      return completion(error, self->currentTunnelProviderSession());
    }
    if (list->empty()) return completion(std::nullopt, self->currentTunnelProviderSession());
    PLMTunnelProviderConfiguration configuration = list->back();
    auto session = self->cache(configuration);
    configuration.onDemandEnabled = false;
    configuration.onDemandRules.clear();
    if (configuration.enabled && session->status() == PLMTunnelEngineSupervisor::kDisconnected) {
      self->removeConfigurationWithcompletionHandler([self, completion](std::optional<PLMError>, bool) {
        completion(std::nullopt, self->currentTunnelProviderSession());
      });
      return;
    }
    self->preferences_->save(configuration);  // its result is not looked at
    session = self->cache(configuration);
    if (configuration.enabled && session->status() != PLMTunnelEngineSupervisor::kDisconnected) session->stopTunnel();
    completion(std::nullopt, session);
  });
}

void PLMTunnelProviderManager::removeConfigurationWithcompletionHandler(
    std::function<void(std::optional<PLMError> error, bool removed)> completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)] {
    PLMError error;
    auto list = self->preferences_->loadAll(&error);
    if (!list) {
      PLMLogError("[PLMTunnelProviderManager], Failed to remove preferences, {}", error.message);
      return completion(error, false);
    }
    if (list->empty()) return completion(std::nullopt, true);
    const bool removed = self->preferences_->remove(list->back().identifier, &error);
    PLMDispatchQueue::main()->async([completion, removed, error] {
      if (removed)
        completion(std::nullopt, true);
      else
        completion(error, false);
    });
  });
}

void PLMTunnelProviderManager::enableTunnelAlwaysOn(bool on, std::function<void(SessionPtr session)> completion) {
  auto self = shared_from_this();
  queue_->async([self, on, completion = std::move(completion)] {
    PLMError error;
    auto list = self->preferences_->loadAll(&error);
    if (!list) {
      PLMLogError("[PLMTunnelProviderManager], Failed to load from preferences, {}", error.message);
      return completion(self->currentTunnelProviderSession());
    }
    if (list->empty()) return completion(self->currentTunnelProviderSession());
    PLMTunnelProviderConfiguration configuration = list->back();
    auto session = self->cache(configuration);
    if (on) {
      if (session->status() != PLMTunnelEngineSupervisor::kConnected) return completion(session);
      configuration.onDemandEnabled = true;
      configuration.onDemandRules = {PLMOnDemandRule{}};
    } else {
      configuration.onDemandEnabled = false;
      configuration.onDemandRules.clear();
    }
    self->preferences_->save(configuration);  // its result is not looked at
    completion(self->cache(configuration));
  });
}

PLMTunnelProviderManager::SessionPtr PLMTunnelProviderManager::getTunnelProviderSessionWithCompletionHandler(
    std::function<void(SessionPtr session)> completion) {
  if (auto session = currentTunnelProviderSession()) {
    completion(session);
    return session;
  }
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)] {
    auto list = self->preferences_->loadAll();
    const auto last = lastOf(list);
    completion(last ? self->cache(*last) : nullptr);
  });
  return nullptr;
}

void PLMTunnelProviderManager::sendMessage(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  if (auto session = currentTunnelProviderSession()) return send(session, message, std::move(completion));
  auto self = shared_from_this();
  queue_->async([self, message, completion = std::move(completion)] {
    PLMError error;
    auto list = self->preferences_->loadAll(&error);
    if (!list) {
      PLMLogError("[PLMTunnelProviderManager] Send message to packet tunnel provider failed with error {}",
                  error.message);
      return completion(false, std::nullopt);
    }
    if (list->empty()) {
      PLMLogError(
          "[PLMTunnelProviderManager] Send message to packet tunnel provider failed, no valid packet tunnel "
          "provider");
      return completion(false, std::nullopt);
    }
    auto session = self->cache(list->back());
    if (session->status() != PLMTunnelEngineSupervisor::kConnected) {
      PLMLogError(
          "[PLMTunnelProviderManager] Send message to packet tunnel provider failed, packet tunnel is not connected");
      return completion(false, std::nullopt);
    }
    self->send(session, message, completion);
  });
}

void PLMTunnelProviderManager::send(const SessionPtr& session, const PLMGroupSuiteMessage& message,
                                    MessageCompletion completion) {
  // Nothing is sent unless the engine is connected; the caller hears at once.
  if (session->status() != PLMTunnelEngineSupervisor::kConnected) return completion(false, std::nullopt);
  const PLMData bytes = PLMFoundation::archivedDataWithRootObject(
      PLMValue(std::make_shared<PLMGroupSuiteMessage>(message.type(), message.message())));
  // A script run the engine answers only once it ended may outlast the ordinary limit:
  // its sender would hear "not connected" while the script still runs.
  const auto& body = message.message();
  const bool waitsForScript =
      message.type() == PLMGroupSuiteMessageTypeEvaluateScript ||
      (message.type() == PLMGroupSuiteMessageTypeTestTask && body &&
       (body->count(kPLMGroupSuiteMessageKeyLogLocation) || body->count(kPLMGroupSuiteMessageKeyParams)));
  session->sendProviderMessage(
      bytes, queue_,
      [completion = std::move(completion)](std::optional<PLMData> answer, const PLMError& error) {
        if (!answer) {
          PLMLogError("[PLMTunnelProviderManager] Send message to packet tunnel provider failed with error {}",
                      error.message);
          return completion(false, std::nullopt);
        }
        if (answer->empty()) {
          PLMLogError("[PLMTunnelProviderManager] Send message to packet tunnel provider failed with no error.");
          return completion(false, std::nullopt);
        }
        // The one-byte acknowledgement is no archive: success without a reply object.
        completion(true, PLMFoundation::unarchiveObjectWithData(*answer));
      },
      waitsForScript);
}

std::string PLMTunnelProviderManager::descriptionOfConnectionState() const {
  // An engine found running at launch has no session until the configurations are
  // looked up: its own status counts.
  const char* key = "VPN_STATUS_STOPPED";
  switch (engine_->status()) {
    case PLMTunnelEngineSupervisor::kConnecting:
      key = "VPN_STATUS_STARTING";
      break;
    case PLMTunnelEngineSupervisor::kConnected:
      key = "VPN_STATUS_RUNNING";
      break;
    case PLMTunnelEngineSupervisor::kReasserting:
      key = "VPN_STATUS_SUSPENDED";
      break;
    case PLMTunnelEngineSupervisor::kDisconnecting:
      key = "VPN_STATUS_STOPPING";
      break;
    default:
      break;
  }
  return PLMLanguageManager::text(key);
}
