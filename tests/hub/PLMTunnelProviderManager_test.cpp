// The provider manager against the test engine on the control socket: installing the
// configuration, the start options, the status machine, messages at each status, an
// engine that dies while a message waits, on-demand starts and finding an engine after
// an application restart.
#include <gtest/gtest.h>
#include <signal.h>

#include "HubTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMProviderMessageChannel.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

using Status = PLMTunnelEngineSupervisor::Status;

PLMTunnelProviderConfiguration olderConfiguration(const std::string& identifier) {
  PLMTunnelProviderConfiguration c;
  c.identifier = identifier;
  c.providerBundleIdentifier = kPLMTunnelProviderBundleIdentifier;
  c.executablePath = "/nonexistent/pellumo-tunnel";
  c.serverAddress = "10.0.0.1";
  c.enabled = false;
  return c;
}

class PLMTunnelProviderManagerTest : public ProviderManagerTest {};

TEST_F(PLMTunnelProviderManagerTest, StartLeavesExactlyTheNewConfigurationAndPassesTheStartOptions) {
  auto& prefs = manager_->preferences();
  ASSERT_TRUE(prefs.save(olderConfiguration("OLD-1")));
  ASSERT_TRUE(prefs.save(olderConfiguration("OLD-2")));
  auto group = PLMUserDefaults::group();
  group->setObject(kPLMTunnelProviderSessionLastDisconnectError, "an old failure");
  group->setBool(kPLMVPNAlwaysOn, true);

  ASSERT_EQ(start(1712345678.25), std::nullopt);

  auto saved = prefs.loadAll();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  const auto& c = saved->front();
  EXPECT_NE(c.identifier, "OLD-1");
  EXPECT_NE(c.identifier, "OLD-2");
  EXPECT_EQ(c.providerBundleIdentifier, "com.ambrelio.pellumo.pellumo-tunnel");
  EXPECT_EQ(c.serverAddress, "127.0.0.1");
  EXPECT_FALSE(c.disconnectOnSleep);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.localizedDescription, PLMLanguageManager::text("TITLE_APP_NAME"));
  EXPECT_EQ(c.executablePath, engineExecutable());
  EXPECT_TRUE(c.onDemandEnabled);
  EXPECT_EQ(c.onDemandRules, (std::vector<PLMOnDemandRule>{{PLMOnDemandRule::kConnect, PLMOnDemandRule::kAny}}));
  EXPECT_FALSE(group->hasValueForKey(kPLMTunnelProviderSessionLastDisconnectError));
  EXPECT_TRUE(group->hasValueForKey(kPLMTunnelProviderActiveSessionBuildNumber));
  ASSERT_TRUE(manager_->currentTunnelProviderSession());
  EXPECT_EQ(manager_->currentTunnelProviderSession()->configuration().identifier, c.identifier);

  ASSERT_TRUE(eventually([] { return TestEngineFiles::starts().size() == 1; }));
  const PLMArray argv = *TestEngineFiles::starts()[0].array();
  std::vector<std::string> arguments;
  for (const auto& a : argv) arguments.push_back(a.stringValue());
  EXPECT_EQ(arguments, (std::vector<std::string>{engineExecutable(), "--started-from-app", "--database-date",
                                                 "1712345678.250000", "--ready-fd", "3"}));
}

TEST_F(PLMTunnelProviderManagerTest, WithoutAlwaysOnTheConfigurationHasNoOnDemandRule) {
  ASSERT_EQ(start(), std::nullopt);
  auto saved = manager_->preferences().loadAll();
  ASSERT_TRUE(saved && saved->size() == 1);
  EXPECT_FALSE(saved->front().onDemandEnabled);
  EXPECT_TRUE(saved->front().onDemandRules.empty());
}

TEST_F(PLMTunnelProviderManagerTest, StatusIsConnectedOnlyOnceTheEngineReportsItsStart) {
  TestEngineFiles::setBehaviour({{"ready", "signal"}});
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(recorder.waitFor(Status::kConnecting));
  // The engine listens, but nothing is sent before it reported its start.
  ASSERT_TRUE(eventually([] { return PLMFiles::exists(PLMProviderMessageServer::defaultSocketPath()); }));
  auto [success, reply] = send(PLMGroupSuiteMessageTypeUpdateRewriteState, {{kPLMSettingsRewriteEnabled, 1}});
  EXPECT_FALSE(success);
  EXPECT_FALSE(reply);
  EXPECT_EQ(manager_->descriptionOfConnectionState(), PLMLanguageManager::text("VPN_STATUS_STARTING"));

  kill(manager_->engine()->processIdentifier(), SIGUSR1);
  ASSERT_TRUE(recorder.waitFor(Status::kConnected));
  EXPECT_TRUE(TestEngineFiles::messages().empty());

  // A command is acknowledged without a reply object; a query gets its reply type.
  std::tie(success, reply) = send(PLMGroupSuiteMessageTypeUpdateRewriteState, {{kPLMSettingsRewriteEnabled, 1}});
  EXPECT_TRUE(success);
  EXPECT_FALSE(reply);
  std::tie(success, reply) = send(PLMGroupSuiteMessageTypeRetrieveStatistics, {{"tunnel-info", "1"}});
  ASSERT_TRUE(success);
  ASSERT_TRUE(reply);
  auto message = reply->objectAs<PLMGroupSuiteMessage>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type(), 5u);

  Awaited<bool> stopped;
  manager_->stopWithCompletionHandler([&](std::optional<PLMError> error, auto) { stopped.set(!error); });
  ASSERT_TRUE(stopped.wait().value_or(false));
  ASSERT_TRUE(recorder.waitFor(Status::kDisconnected));
  EXPECT_EQ(recorder.statuses(), (std::vector<int64_t>{Status::kConnecting, Status::kConnected, Status::kDisconnecting,
                                                       Status::kDisconnected}));
}

TEST_F(PLMTunnelProviderManagerTest, AnEmptyReplyCompletesWithFailure) {
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"12", "none"}}}});
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(recorder.waitFor(Status::kConnected));
  auto [success, reply] = send(PLMGroupSuiteMessageTypeUpdateHTTPAnalyzerState, {{kPLMSettingsHTTPAnalyzerLevel, 1}});
  EXPECT_FALSE(success);
  EXPECT_FALSE(reply);
  EXPECT_EQ(TestEngineFiles::messages().size(), 1u);
}

TEST_F(PLMTunnelProviderManagerTest, AnEngineKilledWhileAMessageWaitsCompletesItWithFailure) {
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"4", "hang"}}}});
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(recorder.waitFor(Status::kConnected));
  Awaited<std::pair<bool, bool>> done;
  manager_->sendMessage(PLMGroupSuiteMessage(PLMGroupSuiteMessageTypeRetrieveStatistics, PLMDictionary{}),
                        [&](bool success, std::optional<PLMValue> reply) {
                          done.set({success, reply.has_value()});
                        });
  ASSERT_TRUE(TestEngineFiles::waitForMessages(1));
  EXPECT_FALSE(done.has());
  kill(manager_->engine()->processIdentifier(), SIGKILL);
  auto result = done.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::make_pair(false, false));
  ASSERT_TRUE(recorder.waitFor(Status::kDisconnected));
  // Nobody asked it to stop: no disconnecting on the way.
  EXPECT_EQ(recorder.statuses(),
            (std::vector<int64_t>{Status::kConnecting, Status::kConnected, Status::kDisconnected}));
}

// A message the engine answers only once a script ended (a task or a script run with its
// log followed, an interaction task) waits past the ordinary time limit; other messages,
// a task run without a log among them, give up at the ordinary one.
TEST_F(PLMTunnelProviderManagerTest, ScriptRunsWaitForTheirAnswerLongerThanOtherMessages) {
  PLMTunnelProviderManager::Options options;
  options.engineExecutable = engineExecutable();
  options.engine.stopTimeLimit = 10s;
  options.engine.messageTimeLimit = 300ms;
  options.engine.scriptMessageTimeLimit = 6s;
  manager_ = PLMTunnelProviderManager::create(options);
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"12", "hang"}, {"22", "hang"}, {"24", "hang"}}}});
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(recorder.waitFor(Status::kConnected));
  struct Case {
    const char* name;
    uint64_t type;
    PLMDictionary message;
    bool waitsForScript;
  };
  const Case cases[] = {
      {"script run",
       PLMGroupSuiteMessageTypeEvaluateScript,
       {{kPLMGroupSuiteMessageKeyEvaluateScript, "x"}, {kPLMGroupSuiteMessageKeyLogLocation, "/tmp/l"}},
       true},
      {"task with its log",
       PLMGroupSuiteMessageTypeTestTask,
       {{kPLMGroupSuiteMessageKeyTask, "0 8 * * * a.js"}, {kPLMGroupSuiteMessageKeyLogLocation, "/tmp/l"}},
       true},
      {"interaction task",
       PLMGroupSuiteMessageTypeTestTask,
       {{kPLMGroupSuiteMessageKeyTask, "event-interaction a.js"}, {kPLMGroupSuiteMessageKeyParams, "{}"}},
       true},
      {"task without a log",
       PLMGroupSuiteMessageTypeTestTask,
       {{kPLMGroupSuiteMessageKeyTask, "0 8 * * * a.js"}},
       false},
      {"command", PLMGroupSuiteMessageTypeUpdateHTTPAnalyzerState, {{kPLMSettingsHTTPAnalyzerLevel, 1}}, false},
  };
  std::vector<std::unique_ptr<Awaited<bool>>> done;
  for (const auto& c : cases) {
    done.push_back(std::make_unique<Awaited<bool>>());
    manager_->sendMessage(PLMGroupSuiteMessage(c.type, c.message),
                          [d = done.back().get()](bool success, std::optional<PLMValue>) { d->set(success); });
  }
  // Well past the ordinary limit, well before the script's.
  for (size_t i = 0; i < std::size(cases); i++)
    if (!cases[i].waitsForScript) EXPECT_EQ(done[i]->wait(3s), std::optional<bool>(false)) << cases[i].name;
  for (size_t i = 0; i < std::size(cases); i++)
    if (cases[i].waitsForScript) EXPECT_FALSE(done[i]->has()) << cases[i].name;
  // Unanswered, they too give up in the end.
  for (size_t i = 0; i < std::size(cases); i++)
    if (cases[i].waitsForScript) EXPECT_EQ(done[i]->wait(20s), std::optional<bool>(false)) << cases[i].name;
}

TEST_F(PLMTunnelProviderManagerTest, AnEngineThatEndsBeforeItsStartCompletedSaysWhy) {
  TestEngineFiles::setBehaviour({{"ready", "fail"}});
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(recorder.waitFor(Status::kDisconnected));
  EXPECT_EQ(recorder.statuses(), (std::vector<int64_t>{Status::kConnecting, Status::kDisconnected}));
  EXPECT_EQ(manager_->engine()->lastFailureText().value_or(""), "the test engine refuses to start");
}

TEST_F(PLMTunnelProviderManagerTest, AStartWhileTheEngineRunsIsRefused) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnected; }));
  auto error = start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("connected already"), std::string::npos) << error->message;
  EXPECT_EQ(TestEngineFiles::starts().size(), 1u);
}

TEST_F(PLMTunnelProviderManagerTest, AnEngineThatCannotBeStartedReportsIt) {
  manager_.reset();
  PLMTunnelProviderManager::Options options;
  options.engineExecutable = home_->path() + "/no-such-engine";
  manager_ = PLMTunnelProviderManager::create(options);
  auto error = start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("cannot be started"), std::string::npos) << error->message;
  EXPECT_EQ(manager_->engine()->status(), Status::kDisconnected);
}

TEST_F(PLMTunnelProviderManagerTest, MessagesBeforeAnyLookupLoadTheConfigurations) {
  // Nothing saved: no provider.
  auto [success, reply] = send(PLMGroupSuiteMessageTypeRetrieveStatistics);
  EXPECT_FALSE(success);
  EXPECT_EQ(manager_->descriptionOfConnectionState(), PLMLanguageManager::text("VPN_STATUS_STOPPED"));
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnected; }));

  // A second manager (the next launch) finds the configuration and the running engine.
  auto other = makeManager();
  ASSERT_TRUE(eventually([&] { return other->engine()->status() == Status::kConnected; }));
  EXPECT_FALSE(other->currentTunnelProviderSession());
  EXPECT_EQ(other->descriptionOfConnectionState(), PLMLanguageManager::text("VPN_STATUS_RUNNING"))
      << "the screen's title names the engine found";
  Awaited<std::pair<bool, bool>> done;
  other->sendMessage(PLMGroupSuiteMessage(PLMGroupSuiteMessageTypeRetrieveStatistics, PLMDictionary{}),
                     [&](bool success, std::optional<PLMValue> reply) {
                       done.set({success, reply.has_value()});
                     });
  EXPECT_EQ(done.wait(), std::make_pair(true, true));
  EXPECT_TRUE(other->currentTunnelProviderSession());
  EXPECT_EQ(other->engine()->processIdentifier(), manager_->engine()->processIdentifier());

  // It can stop the engine it found.
  StatusRecorder recorder(other->engine());
  Awaited<bool> stopped;
  other->stopWithCompletionHandler([&](std::optional<PLMError> error, auto) { stopped.set(!error); });
  ASSERT_TRUE(stopped.wait().value_or(false));
  ASSERT_TRUE(recorder.waitFor(Status::kDisconnected));
  EXPECT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kDisconnected; }));
}

TEST_F(PLMTunnelProviderManagerTest, WithoutAnEngineTheNextLaunchStaysDisconnected) {
  auto other = makeManager(false);
  Awaited<bool> probed;
  other->engine()->probe([&] { probed.set(true); });
  EXPECT_TRUE(probed.wait().value_or(false));
  EXPECT_EQ(other->engine()->status(), Status::kDisconnected);
}

TEST_F(PLMTunnelProviderManagerTest, ConfigurationOperationsWithoutAnyConfiguration) {
  Awaited<std::pair<bool, bool>> stopped;
  manager_->stopWithCompletionHandler([&](std::optional<PLMError> error, auto session) {
    stopped.set({error.has_value(), session != nullptr});
  });
  EXPECT_EQ(stopped.wait(), std::make_pair(false, false));

  Awaited<std::pair<bool, bool>> removed;
  manager_->removeConfigurationWithcompletionHandler([&](std::optional<PLMError> error, bool ok) {
    removed.set({error.has_value(), ok});
  });
  EXPECT_EQ(removed.wait(), std::make_pair(false, true));

  Awaited<bool> always;
  manager_->enableTunnelAlwaysOn(true, [&](auto session) { always.set(session == nullptr); });
  EXPECT_EQ(always.wait(), true);

  Awaited<bool> looked;
  EXPECT_FALSE(manager_->getTunnelProviderSessionWithCompletionHandler([&](auto s) { looked.set(s == nullptr); }));
  EXPECT_EQ(looked.wait(), true);
}

TEST_F(PLMTunnelProviderManagerTest, StopOfAnEnabledDisconnectedConfigurationRemovesIt) {
  TestEngineFiles::setBehaviour({{"ready", "fail"}});
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kDisconnected; }));
  ASSERT_EQ(manager_->preferences().loadAll()->size(), 1u);
  Awaited<bool> stopped;
  manager_->stopWithCompletionHandler([&](std::optional<PLMError> error, auto) { stopped.set(!error); });
  EXPECT_TRUE(stopped.wait().value_or(false));
  EXPECT_TRUE(manager_->preferences().loadAll()->empty());
}

TEST_F(PLMTunnelProviderManagerTest, AlwaysOnChangesTheSavedRuleOnlyWhileConnected) {
  TestEngineFiles::setBehaviour({{"ready", "signal"}});
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnecting; }));
  // Signals are taken once it listens.
  ASSERT_TRUE(eventually([] { return PLMFiles::exists(PLMProviderMessageServer::defaultSocketPath()); }));
  Awaited<bool> first;
  manager_->enableTunnelAlwaysOn(true, [&](auto session) { first.set(session != nullptr); });
  ASSERT_TRUE(first.wait().value_or(false));
  EXPECT_FALSE(manager_->preferences().loadAll()->front().onDemandEnabled);

  kill(manager_->engine()->processIdentifier(), SIGUSR1);
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnected; }));
  Awaited<bool> second;
  manager_->enableTunnelAlwaysOn(true, [&](auto session) { second.set(session != nullptr); });
  ASSERT_TRUE(second.wait().value_or(false));
  auto saved = manager_->preferences().loadAll()->front();
  EXPECT_TRUE(saved.onDemandEnabled);
  EXPECT_EQ(saved.onDemandRules.size(), 1u);

  Awaited<bool> off;
  manager_->enableTunnelAlwaysOn(false, [&](auto) { off.set(true); });
  ASSERT_TRUE(off.wait().value_or(false));
  saved = manager_->preferences().loadAll()->front();
  EXPECT_FALSE(saved.onDemandEnabled);
  EXPECT_TRUE(saved.onDemandRules.empty());
}

TEST_F(PLMTunnelProviderManagerTest, OnDemandStartsAnEngineAgainThatEndedWithoutAStopRequest) {
  PLMUserDefaults::group()->setBool(kPLMVPNAlwaysOn, true);
  StatusRecorder recorder(manager_->engine());
  ASSERT_EQ(start(99.5), std::nullopt);
  ASSERT_TRUE(recorder.waitFor(Status::kConnected));
  kill(manager_->engine()->processIdentifier(), SIGKILL);
  ASSERT_TRUE(eventually([] { return TestEngineFiles::starts().size() == 2; }));
  EXPECT_EQ(TestEngineFiles::starts()[0], TestEngineFiles::starts()[1]) << "the options of the last start";
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnected; }));

  // An engine that stored a last error is not started again; nor is one stopped on request.
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 1);
  kill(manager_->engine()->processIdentifier(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kDisconnected; }));
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 0);
  ASSERT_EQ(start(99.5), std::nullopt);
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnected; }));
  Awaited<bool> stopped;
  manager_->stopWithCompletionHandler([&](std::optional<PLMError>, auto) { stopped.set(true); });
  ASSERT_TRUE(stopped.wait().value_or(false));
  ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kDisconnected; }));
  // Once more than the restart pause has passed, still three starts.
  Awaited<bool> later;
  PLMDispatchQueue::global()->after(300ms, [&] { later.set(true); });
  later.wait();
  EXPECT_EQ(TestEngineFiles::starts().size(), 3u);
}

TEST(PLMTunnelProviderPreferencesTest, ADamagedFileIsMovedAsideAndNothingElseIsLost) {
  TemporaryHome home;
  PLMTunnelProviderPreferences prefs;
  ASSERT_TRUE(prefs.save(olderConfiguration("A")));
  ASSERT_TRUE(prefs.save(olderConfiguration("B")));
  auto b = olderConfiguration("B");
  b.enabled = true;
  ASSERT_TRUE(prefs.save(b));
  auto all = prefs.loadAll();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1], b);
  ASSERT_TRUE(prefs.remove("A"));
  ASSERT_TRUE(prefs.remove("missing"));
  EXPECT_EQ(prefs.loadAll()->size(), 1u);

  ASSERT_TRUE(PLMFiles::writeFileAtomically(prefs.path(), std::string_view("not a property list")));
  PLMError error;
  all = prefs.loadAll(&error);
  ASSERT_TRUE(all) << error.message;
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(PLMFiles::readText(prefs.path() + ".unreadable").value_or(""), "not a property list");
}

}  // namespace
}  // namespace plm::test
