#pragma once
// What the hub's tests share: a provider manager that starts the test engine
// (hub-test-engine) of a fresh home, its behaviour and record files, waiting for
// completions that arrive on other queues, and a recorder of status changes.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMTunnelProviderManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMPlistFileStore.h"
#include "platform/PLMProcessInfo.h"
#include "routing/PLMFilterDatabaseBuilder.h"

namespace plm::test {

using namespace std::chrono_literals;

// One value handed over from another queue.
template <class T>
class Awaited {
 public:
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
    condition_.notify_all();
  }
  // Drives the main queue while waiting, so completions that hop there arrive.
  std::optional<T> wait(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::unique_lock lock(mutex_);
        if (condition_.wait_for(lock, 5ms, [this] { return value_.has_value(); })) return value_;
      }
      PLMMainLoop::runReady();
    }
    std::lock_guard guard(mutex_);
    return value_;
  }
  bool has() {
    std::lock_guard guard(mutex_);
    return value_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::optional<T> value_;
};

// Waits for a condition checked on the test's thread, driving the main queue meanwhile.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  return PLMMainLoop::runUntil(condition, limit);
}

// Counts the emits of a store's signal while it lives; the slots run on the main queue,
// so the count follows once the main queue ran (eventually, Awaited::wait, a UI test's
// advance).
template <class... Args>
class SignalCounter {
 public:
  explicit SignalCounter(const PLMSignal<Args...>& signal)
      : connection_(signal.connect([this](const Args&...) { count_++; })) {}
  int count() const { return count_; }

 private:
  std::atomic<int> count_{0};
  PLMConnection connection_;
};

// Counts the configuration edits of one kind (all of them: none) the stores announced
// to the hub; reading the count first runs what the main queue holds, as the hub hears
// the edits there.
class EditCounter {
 public:
  explicit EditCounter(const PLMConfigurationEvents& events, std::optional<PLMConfigurationEdit> kind = std::nullopt)
      : kind_(kind), connection_(events.edited.connect([this](PLMConfigurationEdit edit) {
          if (!kind_ || edit == *kind_) count_++;
        })) {}
  EditCounter(const std::shared_ptr<PLMDashboardManager>& hub, std::optional<PLMConfigurationEdit> kind = std::nullopt)
      : EditCounter(*hub->configurationEvents(), kind) {}
  int count() const {
    // The store's announcement, then the hub's signal: each a turn of the main queue.
    for (int turn = 0; turn < 3; turn++) PLMMainLoop::runReady();
    return count_;
  }

 private:
  std::optional<PLMConfigurationEdit> kind_;
  std::atomic<int> count_{0};
  PLMConnection connection_;
};

// The configuration edits the stores announced to the hub, in order, while it lives;
// reading them first runs what the main queue holds.
class EditLog {
 public:
  explicit EditLog(const std::shared_ptr<PLMDashboardManager>& hub)
      : connection_(hub->configurationEvents()->edited.connect([this](PLMConfigurationEdit edit) {
          std::lock_guard guard(mutex_);
          edits_.push_back(edit);
        })) {}
  std::vector<PLMConfigurationEdit> edits() {
    for (int turn = 0; turn < 3; turn++) PLMMainLoop::runReady();
    std::lock_guard guard(mutex_);
    return edits_;
  }
  void clear() {
    edits();
    std::lock_guard guard(mutex_);
    edits_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<PLMConfigurationEdit> edits_;
  PLMConnection connection_;
};

// Counts the notifications of one name while it lives.
class NotificationCounter {
 public:
  explicit NotificationCounter(const char* name) {
    token_ = PLMNotificationCenter::defaultCenter().addObserver(
        name, nullptr, [this](const std::string&, const PLMValue&) { count_++; });
  }
  ~NotificationCounter() { PLMNotificationCenter::defaultCenter().removeObserver(token_); }
  int count() const { return count_; }

 private:
  uint64_t token_;
  std::atomic<int> count_{0};
};

// Every status the engine supervisor went through, in order.
class StatusRecorder {
 public:
  explicit StatusRecorder(std::shared_ptr<PLMTunnelEngineSupervisor> engine) : engine_(std::move(engine)) {
    token_ = engine_->addStatusObserver(PLMDispatchQueue::serial("com.ambrelio.pellumo.test.status"),
                                        [this](int64_t status) {
                                          std::lock_guard guard(mutex_);
                                          statuses_.push_back(status);
                                        });
  }
  ~StatusRecorder() { engine_->removeStatusObserver(token_); }
  std::vector<int64_t> statuses() {
    std::lock_guard guard(mutex_);
    return statuses_;
  }
  bool waitFor(int64_t status, std::chrono::milliseconds limit = 20s) {
    return eventually(
        [&] {
          auto seen = statuses();
          return std::find(seen.begin(), seen.end(), status) != seen.end();
        },
        limit);
  }

 private:
  std::shared_ptr<PLMTunnelEngineSupervisor> engine_;
  uint64_t token_ = 0;
  std::mutex mutex_;
  std::vector<int64_t> statuses_;
};

// Ends whatever engine the manager follows and waits until it is seen gone.
inline void killFollowedEngine(const std::shared_ptr<PLMTunnelProviderManager>& manager) {
  const pid_t pid = manager->engine()->processIdentifier();
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  eventually([&] { return manager->engine()->processIdentifier() == 0; }, 10s);
}

// A check service whose checks report only when the test says, and the servers they
// went through, in order.
class HeldChecks : public PLMServerCheckService {
 public:
  void checkURL(const std::string&, const std::shared_ptr<const PLMServer>& server,
                std::function<void(const Report&)> completion) override {
    pending.push_back(std::move(completion));
    servers.push_back(server);
  }
  void shutdownAllCheckers() override { shutdowns++; }
  std::vector<std::function<void(const Report&)>> pending;
  std::vector<std::shared_ptr<const PLMServer>> servers;
  int shutdowns = 0;
};

// The filter databases in filter_pool.
inline std::vector<std::string> filterDatabases() {
  std::vector<std::string> out;
  for (const auto& name :
       PLMFiles::listDirectory(PLMFileManager::filterPoolDatabaseURL()).value_or(std::vector<std::string>{}))
    if (PLMFilterDatabaseBuilder::isDatabaseFileName(name)) out.push_back(name);
  return out;
}

// Writes the configuration file of the current home and loads it.
inline void useConfiguration(const std::string& text) {
  auto path = *PLMFileManager::configurationFileURLForName("default.conf");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(path, text));
  auto& manager = PLMConfigurationManager::sharedManager();
  manager.discardHeldValues();
  PLMError error;
  ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
}

// The test engine's files in the current home.
struct TestEngineFiles {
  static std::string folder() { return PLMFiles::joinPath(PLMProcessInfo::homeDirectory(), "test-engine"); }
  static void setBehaviour(const PLMDictionary& behaviour) {
    PLMPlistFileStore store(PLMFiles::joinPath(folder(), "behaviour.plist"));
    store.update([&](PLMDictionary& root) { root = behaviour; });
  }
  static PLMDictionary record() {
    PLMPlistFileStore store(PLMFiles::joinPath(folder(), "record.plist"));
    return store.snapshot();
  }
  static PLMArray messages() {
    auto r = record();
    return r["messages"].array() ? *r["messages"].array() : PLMArray{};
  }
  static PLMArray starts() {
    auto r = record();
    return r["starts"].array() ? *r["starts"].array() : PLMArray{};
  }
  static bool waitForMessages(size_t count, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return messages().size() >= count; }, limit);
  }
};

// A fresh home with a provider manager whose configurations name the test engine.
class ProviderManagerTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMFiles::createDirectories(TestEngineFiles::folder(), 0700);
    manager_ = makeManager();
  }
  void TearDown() override {
    if (manager_) killFollowedEngine(manager_);
    manager_.reset();
    HomeTest::TearDown();
  }
  virtual std::string engineExecutable() const { return binaryPath("hub-test-engine"); }
  std::shared_ptr<PLMTunnelProviderManager> makeManager(bool probe = true) {
    PLMTunnelProviderManager::Options options;
    options.engineExecutable = engineExecutable();
    options.engine.restartDelay = 50ms;
    options.engine.stopTimeLimit = 10s;
    options.probe = probe;
    return PLMTunnelProviderManager::create(options);
  }
  // Starts and waits for the completion; answers the error, if any.
  std::optional<PLMError> start(double date = 1234.5) {
    Awaited<std::optional<PLMError>> done;
    manager_->startWithDatabaseDate(date, [&](std::optional<PLMError> error, auto) { done.set(error); });
    auto result = done.wait();
    if (!result) return PLMError("test", -1, "the start never completed");
    return *result;
  }
  // Sends and waits: (success, reply).
  std::pair<bool, std::optional<PLMValue>> send(uint64_t type, PLMDictionary message = {}) {
    Awaited<std::pair<bool, std::optional<PLMValue>>> done;
    manager_->sendMessage(PLMGroupSuiteMessage(type, std::move(message)),
                          [&](bool success, std::optional<PLMValue> reply) {
                            done.set({success, reply});
                          });
    auto result = done.wait(40s);
    return result.value_or(std::pair<bool, std::optional<PLMValue>>{false, PLMValue("never completed")});
  }

  std::shared_ptr<PLMTunnelProviderManager> manager_;
};

// A provider manager with the test engine and a state hub on it; the configuration
// manager forgets what it held before and after.
class HubTest : public ProviderManagerTest {
 protected:
  void SetUp() override {
    ProviderManagerTest::SetUp();
    PLMConfigurationManager::sharedManager().discardHeldValues();
  }
  void TearDown() override {
    // A reload round in its pause finishes later: in the next test, or at the program's
    // exit while the configuration manager is being destroyed.
    if (hub_)
      EXPECT_TRUE(eventually([&] { return hub_->engine()->reloadRoundsIdle(); }, 30s))
          << "a reload round was still running after the test";
    hub_.reset();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    ProviderManagerTest::TearDown();
  }
  void makeHub(PLMDuration pause = 2s, bool observeSystem = false) {
    PLMDashboardManager::Options options;
    options.providerManager = manager_;
    options.reloadPause = pause;
    options.observeSystem = observeSystem;
    hub_ = PLMDashboardManager::create(options);
  }
  std::shared_ptr<PLMDashboardManager> hub_;
};

}  // namespace plm::test
