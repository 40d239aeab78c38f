// The state hub and the provider manager with the real engine: pellumo-tunnel runs in a
// network namespace the test makes (the wrapper the manager starts enters it), the
// application's side runs here. Nothing is installed in the machine's own namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "EngineNamespaces.h"
#include "HubTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "hub/PLMDashboardManager.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMFilterDatabaseBuilder.h"

namespace plm::test {
namespace {

using Status = PLMTunnelEngineSupervisor::Status;

constexpr const char* kConfiguration =
    "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
    "[filter_local]\nhost-suffix, blocked.test, reject\nhost-suffix, blocked.test, direct\nfinal, direct\n"
    "[rewrite_local]\n[mitm]\n";

class TunnelControlNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isRoot()) << "these tests run the engine in a network namespace and must run as root";
    for (const char* program : {"ip", "dig", "dnsmasq"}) PLM_REQUIRE_PROGRAM(program);
    std::string reason;
    ASSERT_TRUE(ns_.build({}, "", &reason)) << reason;
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
    ns_.writeConfiguration(kConfiguration);
    PLMConfigurationManager::sharedManager().discardHeldValues();
    // The engine the configuration names: pellumo-tunnel inside the namespace.
    wrapper_ = ns_.home() + "/engine.sh";
    std::ofstream(wrapper_) << "#!/bin/sh\nexec " << ns_.in(binaryPath("pellumo-tunnel")) << " \"$@\"\n";
    chmod(wrapper_.c_str(), 0755);
    PLMTunnelProviderManager::Options options;
    options.engineExecutable = wrapper_;
    options.engine.stopTimeLimit = 20s;
    options.engine.messageTimeLimit = 30s;
    manager_ = PLMTunnelProviderManager::create(options);
    PLMDashboardManager::Options hubOptions;
    hubOptions.providerManager = manager_;
    hubOptions.observeSystem = false;
    hub_ = PLMDashboardManager::create(hubOptions);
  }
  void TearDown() override {
    hub_.reset();
    if (manager_) killFollowedEngine(manager_);
    manager_.reset();
    PLMConfigurationManager::sharedManager().discardHeldValues();
  }
  std::string output() const {
    return PLMFiles::readText(PLMFiles::joinPath(PLMProcessInfo::libraryDirectory(), "pellumo-tunnel.out"))
        .value_or("");
  }
  // The switch's road; answers the refusal's text, if any.
  std::optional<std::string> switchOn() {
    Awaited<std::optional<std::string>> done;
    hub_->engine()->startTunnelWithCompletionHandler({}, [&](std::optional<PLMEngineRefusal> refusal) {
      done.set(refusal ? std::optional(refusal->message()) : std::nullopt);
    });
    return done.wait(60s).value_or("the switch never completed");
  }
  std::pair<bool, std::optional<PLMValue>> send(uint64_t type, PLMDictionary message = {}) {
    Awaited<std::pair<bool, std::optional<PLMValue>>> done;
    manager_->sendMessage(PLMGroupSuiteMessage(type, std::move(message)),
                          [&](bool success, std::optional<PLMValue> reply) {
                            done.set({success, reply});
                          });
    return done.wait(60s).value_or(std::pair<bool, std::optional<PLMValue>>{false, PLMValue("never completed")});
  }

  EngineNamespaces ns_;
  std::string wrapper_;
  std::shared_ptr<PLMTunnelProviderManager> manager_;
  std::shared_ptr<PLMDashboardManager> hub_;
};

TEST_F(TunnelControlNamespaceTest, TheApplicationStartsCommandsReloadsAndStopsTheEngine) {
  for (const char* old : {"OLD-1", "OLD-2"}) {
    PLMTunnelProviderConfiguration c;
    c.identifier = old;
    c.executablePath = "/nonexistent";
    ASSERT_TRUE(manager_->preferences().save(c));
  }
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(switchOn(), std::nullopt) << output();
  const auto newest = PLMFilterDatabaseBuilder::creationDateOfLatestFilterDatabase();
  ASSERT_TRUE(newest);

  // While the engine is connecting nothing is sent: it is held still to be sure.
  ASSERT_TRUE(recorder.waitFor(Status::kConnecting));
  const pid_t pid = manager_->engine()->processIdentifier();
  ASSERT_GT(pid, 0);
  kill(pid, SIGSTOP);
  if (manager_->engine()->status() == Status::kConnecting) {
    const auto begin = std::chrono::steady_clock::now();
    auto [success, reply] = send(PLMGroupSuiteMessageTypeRetrieveStatistics);
    EXPECT_FALSE(success);
    EXPECT_FALSE(reply);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "answered at once, not at a time limit";
  }
  kill(pid, SIGCONT);
  ASSERT_TRUE(recorder.waitFor(Status::kConnected, 60s)) << output();
  auto seen = recorder.statuses();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(std::vector<int64_t>(seen.begin(), seen.begin() + 2),
            (std::vector<int64_t>{Status::kConnecting, Status::kConnected}));

  auto saved = manager_->preferences().loadAll();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().serverAddress, "127.0.0.1");
  EXPECT_EQ(saved->front().executablePath, wrapper_);
  EXPECT_TRUE(saved->front().enabled);
  char expected[128];
  std::snprintf(expected, sizeof expected, "started by the application with the filter database of %.6f",
                newest->unixSeconds());
  EXPECT_NE(output().find(expected), std::string::npos) << output();

  auto [success, reply] = send(PLMGroupSuiteMessageTypeUpdateRewriteState, {{kPLMSettingsRewriteEnabled, 1}});
  EXPECT_TRUE(success);
  EXPECT_FALSE(reply) << "the acknowledgement is no reply object";
  std::tie(success, reply) = send(PLMGroupSuiteMessageTypeRetrieveStatistics, {{"tunnel-info", "1"}});
  ASSERT_TRUE(success);
  ASSERT_TRUE(reply && reply->objectAs<PLMGroupSuiteMessage>());
  EXPECT_EQ(reply->objectAs<PLMGroupSuiteMessage>()->type(), 5u);

  // A reload round: a new database, the engine reloads onto it and answers.
  Awaited<bool> reloaded;
  hub_->engine()->reloadTunnelConfigurationWithCompletionHandler([&](bool answered) { reloaded.set(answered); });
  EXPECT_EQ(reloaded.wait(60s), true) << output();
  const auto rebuilt = PLMFilterDatabaseBuilder::creationDateOfLatestFilterDatabase();
  ASSERT_TRUE(rebuilt);
  EXPECT_GT(*rebuilt, *newest);
  // The engine opened the database named by the message and let the older one go.
  EXPECT_TRUE(eventually([] { return filterDatabases().size() == 1; }, 10s)) << filterDatabases().size();
  Awaited<bool> statistics;
  hub_->statistics()->retrieveTunnelStatisticsWithCompletionHandler([&](bool ok) { statistics.set(ok); });
  ASSERT_EQ(statistics.wait(), true);
  ASSERT_TRUE(hub_->statistics()->configurationReloadEvents());
  EXPECT_EQ(hub_->statistics()->configurationReloadEvents()->size(), 1u);
  EXPECT_EQ(PLMUserDefaults::group()->integerForKey(kPLMVPNLastErrorCode), 0) << "the reload was taken";
  EXPECT_EQ(manager_->engine()->status(), Status::kConnected);

  Awaited<bool> stopped;
  hub_->engine()->stopTunnelWithCompletionHandler([&](std::optional<PLMError> error) { stopped.set(!error); });
  ASSERT_EQ(stopped.wait(), true);
  ASSERT_TRUE(recorder.waitFor(Status::kDisconnected, 30s)) << output();
  seen = recorder.statuses();
  EXPECT_EQ(std::vector<int64_t>(seen.end() - 2, seen.end()),
            (std::vector<int64_t>{Status::kDisconnecting, Status::kDisconnected}));
}

TEST_F(TunnelControlNamespaceTest, AnEngineKilledWhileAMessageWaitsCompletesItWithFailure) {
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(switchOn(), std::nullopt) << output();
  ASSERT_TRUE(recorder.waitFor(Status::kConnected, 60s)) << output();
  const pid_t pid = manager_->engine()->processIdentifier();
  // Held still, the engine takes the message into its socket but cannot answer.
  kill(pid, SIGSTOP);
  Awaited<std::pair<bool, bool>> done;
  manager_->sendMessage(PLMGroupSuiteMessage(PLMGroupSuiteMessageTypeRetrieveStatistics, PLMDictionary{}),
                        [&](bool success, std::optional<PLMValue> reply) {
                          done.set({success, reply.has_value()});
                        });
  EXPECT_FALSE(done.wait(300ms)) << "answered by a stopped engine";
  kill(pid, SIGKILL);
  EXPECT_EQ(done.wait(), std::make_pair(false, false));
  ASSERT_TRUE(recorder.waitFor(Status::kDisconnected));
  EXPECT_EQ(recorder.statuses().back(), Status::kDisconnected);
}

// A member chosen while the engine runs routes the next connections at once: the hub's
// choice (message 0) reaches the engine, whose routes then name the new member.
TEST_F(TunnelControlNamespaceTest, AMemberChosenWhileTheEngineRunsIsTakenWithoutAReload) {
  ns_.writeConfiguration(
      "[general]\n[dns]\n[policy]\nstatic=Sel, ss-one, ss-two\n[server_remote]\n[filter_remote]\n"
      "[rewrite_remote]\n[server_local]\n"
      "shadowsocks=192.0.2.1:8381, method=aes-128-gcm, password=pw, tag=ss-one\n"
      "shadowsocks=192.0.2.2:8382, method=aes-128-gcm, password=pw, tag=ss-two\n"
      "[filter_local]\nfinal, Sel\n[rewrite_local]\n[mitm]\n");
  PLMConfigurationManager::sharedManager().discardHeldValues();
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(switchOn(), std::nullopt) << output();
  ASSERT_TRUE(recorder.waitFor(Status::kConnected, 60s)) << output();
  // The route of Sel as the engine answers it: its members from the policy to the server.
  auto route = [&]() -> std::string {
    auto [success, reply] = send(43);  // the policy routes
    auto* message = reply ? reply->objectAs<PLMGroupSuiteMessage>().get() : nullptr;
    if (!success || !message || !message->message()) return "(no answer)";
    const PLMValue status = plm_value(*message->message(), kPLMGroupSuiteMessageKeyPolicyStatusInfo);
    const PLMValue names = status.dictionary() ? plm_value(*status.dictionary(), "Sel") : PLMValue();
    std::string joined;
    if (names.array())
      for (const auto& name : *names.array())
        joined += (joined.empty() ? "" : " > ") + (name.string() ? *name.string() : "?");
    return joined;
  };
  ASSERT_EQ(route(), "Sel > ss-one");

  hub_->selections()->selectTarget("ss-two", "Sel");
  std::string seen;
  EXPECT_TRUE(eventually([&] { return (seen = route()) == "Sel > ss-two"; }, 20s)) << seen << "\n" << output();
  EXPECT_EQ(manager_->engine()->status(), Status::kConnected);
}

}  // namespace
}  // namespace plm::test
