// The state hub against the test engine: setters store and then send their message,
// the panel order, reload rounds with the engine stopped and running, the statistics
// reply and its poll, and what the hub does when the engine stops with an error.
#include "hub/PLMDashboardManager.h"

#include <gtest/gtest.h>

#include <atomic>

#include "HubTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMJSEngineInfo.h"
#include "hub/PLMServerCheckResults.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMFilterDatabaseBuilder.h"

namespace plm::test {
namespace {

using Status = PLMTunnelEngineSupervisor::Status;

std::string configuration(const std::string& filters, const std::string& policies = "") {
  return "[general]\n[dns]\n[policy]\n" + policies +
         "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = p, tag = A\n"
         "shadowsocks = 192.0.2.2:8388, method = aes-128-gcm, password = p, tag = B\n"
         "[filter_local]\n" +
         filters + "final, direct\n[rewrite_local]\n[mitm]\n";
}

// `count` records of running script engines, as the reply carries them.
PLMArray engines(int count) {
  PLMArray records;
  for (int i = 0; i < count; i++) {
    auto engine = std::make_shared<PLMJSEngineInfo>();
    engine->engineIdentifier = "engine-" + std::to_string(i);
    records.emplace_back(std::shared_ptr<const PLMJSEngineInfo>(engine));
  }
  return records;
}

PLMData statisticsReply(PLMDictionary dictionary) {
  return PLMFoundation::archivedDataWithRootObject(
      PLMValue(std::make_shared<PLMGroupSuiteMessage>(5, std::move(dictionary))));
}

class PLMDashboardManagerTest : public HubTest {
 protected:
  void startConnected() {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnected; }));
  }
  // The message recorded at `index` once it arrived.
  PLMDictionary message(size_t index) {
    EXPECT_TRUE(TestEngineFiles::waitForMessages(index + 1));
    auto messages = TestEngineFiles::messages();
    return index < messages.size() && messages[index].dictionary() ? *messages[index].dictionary() : PLMDictionary{};
  }
};

TEST_F(PLMDashboardManagerTest, SettersStoreThenSendTheirMessage) {
  makeHub();
  startConnected();
  auto group = PLMUserDefaults::group();

  auto& switches = *hub_->switches();
  auto& selections = *hub_->selections();
  switches.setTaskEnabled(true);
  EXPECT_TRUE(switches.taskEnabled());
  EXPECT_TRUE(group->boolForKey(kPLMSettingsTaskEnabled));
  EXPECT_EQ(message(0), (PLMDictionary{{"type", 14}, {"message", PLMDictionary{{kPLMSettingsTaskEnabled, 1}}}}));
  switches.setTaskEnabled(true);   // unchanged: nothing is sent
  switches.setMitmEnabled(false);  // always sent
  EXPECT_EQ(message(1), (PLMDictionary{{"type", 18}, {"message", PLMDictionary{{kPLMSettingsMitMEnabled, 0}}}}));

  SignalCounter rewrite(switches.rewriteChanged);
  switches.setRewriteEnabled(true);
  EXPECT_EQ(message(2), (PLMDictionary{{"type", 16}, {"message", PLMDictionary{{kPLMSettingsRewriteEnabled, 1}}}}));
  switches.setRewriteEnabled(true);
  PLMMainLoop::runReady();
  EXPECT_EQ(rewrite.count(), 1);

  switches.updateHTTPAnalyzerLevel(2);
  EXPECT_EQ(group->integerForKey(kPLMSettingsHTTPAnalyzerLevel), 2);
  EXPECT_EQ(switches.HTTPAnalyzerLevel(), 1);
  EXPECT_EQ(message(3), (PLMDictionary{{"type", 12}, {"message", PLMDictionary{{kPLMSettingsHTTPAnalyzerLevel, 2}}}}));

  switches.setExtraMitMHostnames(std::string());
  EXPECT_EQ(group->stringForKey(kPLMExtraMitMHostnames), "");
  EXPECT_EQ(message(4), (PLMDictionary{{"type", 20}, {"message", PLMDictionary{}}}));

  selections.selectTarget("B", "Group");
  // Each message has a connection of its own: one at a time keeps their order.
  EXPECT_EQ(message(5), (PLMDictionary{{"type", 0}, {"message", PLMDictionary{{"Group", "B"}}}}));
  selections.selectTarget("A", "proxy");
  EXPECT_EQ(group->dictionaryForKey(kPLMPolicyMap), (PLMDictionary{{"Group", "B"}, {"proxy", "A"}}));
  EXPECT_EQ(message(6), (PLMDictionary{{"type", 0}, {"message", PLMDictionary{{"Group", "B"}, {"proxy", "A"}}}}));
  EXPECT_EQ(selections.selectedTargetForProxy(), "A");

  group->setInteger(kPLMSSProxyPort, 65536 + 8388);
  group->setBool(kPLMSSProxyIsOn, true);
  switches.updateSSProxyParams();
  EXPECT_EQ(message(7),
            (PLMDictionary{
                {"type", 31},
                {"message", PLMDictionary{{kPLMSSProxyIsOn, 1}, {kPLMSSProxyPort, 8388}, {kPLMSSProxyPassword, ""}}}}));
}

std::vector<int64_t> numbers(const PLMDashboardLook::PanelOrder& order) {
  std::vector<int64_t> out;
  for (PLMPanelKind kind : order) out.push_back(int64_t(kind));
  return out;
}

TEST_F(PLMDashboardManagerTest, PanelOrderKeepsOnlyAPermutationOfTheFivePanels) {
  makeHub();
  auto& look = *hub_->look();
  EXPECT_EQ(numbers(look.panelNames()), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  const std::vector<std::pair<PLMArray, std::vector<int64_t>>> cases = {
      {{4, 3, 2, 1, 0}, {4, 3, 2, 1, 0}}, {{0, 0, 1, 2, 3}, {0, 1, 2, 3, 4}},   {{0, 1, 2, 3}, {0, 1, 2, 3, 4}},
      {{0, 1, 2, 3, 5}, {0, 1, 2, 3, 4}}, {{1, 0, "2", 3, 4}, {0, 1, 2, 3, 4}}, {{2, 0, 1, 4, 3}, {2, 0, 1, 4, 3}},
  };
  std::vector<std::vector<int64_t>> announced;
  const PLMConnection connection =
      look.panelOrderChanged.connect([&](const PLMDashboardLook::PanelOrder& o) { announced.push_back(numbers(o)); });
  std::vector<std::vector<int64_t>> kept;
  for (const auto& [given, stored] : cases) {
    EXPECT_EQ(numbers(look.updatePanelOrder(given)), stored) << PLMValue(given).description();
    EXPECT_EQ(numbers(look.panelNames()), stored);
    EXPECT_EQ(PLMUserDefaults::standard()->arrayForKey(kPLMPanelOrder), PLMArray(stored.begin(), stored.end()));
    kept.push_back(stored);
  }
  EXPECT_EQ(numbers(look.updatePanelOrder(std::nullopt)), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  kept.push_back({0, 1, 2, 3, 4});
  // Each order kept is announced, in order.
  EXPECT_TRUE(eventually([&] { return announced.size() == kept.size(); }));
  EXPECT_EQ(announced, kept);
}

// The server list's folds are read from the two dictionaries of flags stored before
// (integers or switches, non-zero: folded; a stored value that is no dictionary holds
// none) and written back in that form, integer flags, each in its own defaults.
TEST_F(PLMDashboardManagerTest, ServerListFoldsKeepTheirStoredFlags) {
  struct Case {
    const char* name;
    std::optional<PLMValue> groups, policies;  // stored before the look is made; none: nothing
    PLMServerListFolds read;
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, {}},
      {"integer flags",
       PLMValue(PLMDictionary{{"local", int64_t(1)}, {"proxy", int64_t(0)}, {"abc", int64_t(2)}}),
       PLMValue(PLMDictionary{{"Media", int64_t(0)}, {"Auto", int64_t(1)}}),
       {.groups = {.folded = {"local", "abc"}, .unfolded = {"proxy"}},
        .policies = {.folded = {"Auto"}, .unfolded = {"Media"}}}},
      {"switches",
       PLMValue(PLMDictionary{{"abc", true}, {"def", false}}),
       std::nullopt,
       {.groups = {.folded = {"abc"}, .unfolded = {"def"}}}},
      {"no dictionary", PLMValue("folded"), PLMValue(PLMArray{"Media"}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto group = PLMUserDefaults::group();
    auto own = PLMUserDefaults::standard();
    group->removeObjectForKey(kPLMServerListFoldingStatus);
    own->removeObjectForKey(kPLMPolicyListFoldingStatus);
    if (c.groups) group->setObject(kPLMServerListFoldingStatus, *c.groups);
    if (c.policies) own->setObject(kPLMPolicyListFoldingStatus, *c.policies);
    PLMDashboardLook look(false);
    EXPECT_EQ(look.serverListFolds(), c.read);
    look.saveServerListFolds();
    EXPECT_EQ(group->hasValueForKey(kPLMServerListFoldingStatus), c.groups.has_value())
        << "nothing known, nothing stored";
    PLMServerListFolds folds = c.read;
    folds.groups.set("new", true);
    folds.groups.set("local", false);
    look.setServerListFolds(folds);
    PLMDictionary groupFlags{{"new", int64_t(1)}, {"local", int64_t(0)}};
    for (const auto& key : c.read.groups.folded)
      if (key != "local") groupFlags[key] = int64_t(1);
    for (const auto& key : c.read.groups.unfolded) groupFlags[key] = int64_t(0);
    PLMDictionary policyFlags;
    for (const auto& key : c.read.policies.folded) policyFlags[key] = int64_t(1);
    for (const auto& key : c.read.policies.unfolded) policyFlags[key] = int64_t(0);
    EXPECT_EQ(group->objectForKey(kPLMServerListFoldingStatus), PLMValue(groupFlags));
    EXPECT_EQ(own->objectForKey(kPLMPolicyListFoldingStatus), PLMValue(policyFlags));
    EXPECT_EQ(PLMDashboardLook(false).serverListFolds(), folds) << "read back as set";
  }
}

TEST_F(PLMDashboardManagerTest, ReloadRequestsWithTheEngineStoppedAreMergedIntoTwoRounds) {
  useConfiguration(configuration("host, a.test, A\n"));
  makeHub();
  const auto before = filterDatabases().size();
  std::vector<std::pair<int, double>> answers;  // requester, seconds after the first request
  std::vector<bool> flags;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; i++) {
    hub_->engine()->reloadTunnelConfigurationWithCompletionHandler([&, i](bool answered) {
      EXPECT_TRUE(PLMMainLoop::isMainThread());
      answers.push_back({i, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()});
      flags.push_back(answered);
    });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 100ms);
  ASSERT_TRUE(eventually([&] { return answers.size() == 3; }, 30s));
  EXPECT_EQ(flags, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(answers[0].first, 0);
  EXPECT_GE(answers[0].second, 1.95);
  EXPECT_EQ(answers[1].first, 1);
  EXPECT_EQ(answers[2].first, 2);
  // The other two are served together by the second round, 2 seconds after the first.
  EXPECT_GE(answers[1].second - answers[0].second, 1.95);
  EXPECT_LT(answers[2].second - answers[1].second, 0.5);
  EXPECT_EQ(filterDatabases().size(), before + 2);
  EXPECT_TRUE(TestEngineFiles::messages().empty());
}

TEST_F(PLMDashboardManagerTest, AReloadRoundWithTheEngineRunningSendsTheNewDatabase) {
  // One duplicate: the second host rule for a.test.
  useConfiguration(configuration("host, a.test, A\nhost, a.test, B\nhost-suffix, b.test, B\n"));
  makeHub(10ms);
  startConnected();
  Awaited<bool> answered;
  hub_->engine()->reloadTunnelConfigurationWithCompletionHandler([&](bool ok) { answered.set(ok); });
  EXPECT_EQ(answered.wait(30s), true);
  auto request = message(0);
  EXPECT_EQ(request["type"].integerValue(), 2);
  const PLMValue& body = request["message"];
  EXPECT_EQ(body["reload"], PLMValue("1"));
  EXPECT_EQ(body["duplicated-filter"], PLMValue(1));
  auto newest = PLMFilterDatabaseBuilder::creationDateOfLatestFilterDatabase();
  ASSERT_TRUE(newest);
  EXPECT_DOUBLE_EQ(body["database-date"].doubleValue(), newest->unixSeconds());
}

TEST_F(PLMDashboardManagerTest, ConfigurationEditsAskForRoundsAsTheirRuleSays) {
  makeHub(10ms);
  std::vector<PLMConfigurationChange> changes;
  const PLMConnection connection = hub_->configurationEvents()->configurationChanged.connect(
      [&](PLMConfigurationChange c) { changes.push_back(c); });
  const auto before = filterDatabases().size();
  const auto& access = hub_->configurationAccess();
  // A policy reorder and a change the engine does not care about: announced, no round.
  access.announce(PLMConfigurationEdit::PolicyReordered);
  access.announce(PLMConfigurationEdit::BesideEngine);
  ASSERT_TRUE(eventually([&] { return changes.size() == 2; }));
  EXPECT_EQ(changes, (std::vector{PLMConfigurationChange::DidChange, PLMConfigurationChange::DidChange}));
  access.announce(PLMConfigurationEdit::FilterAdded);
  ASSERT_TRUE(eventually([&] { return changes.size() == 3 && filterDatabases().size() == before + 1; }));
  EXPECT_EQ(changes.back(), PLMConfigurationChange::FilterAdded);
  access.announce(PLMConfigurationEdit::Saved);
  ASSERT_TRUE(eventually([&] { return changes.size() == 4 && filterDatabases().size() == before + 2; }));
  EXPECT_EQ(changes.back(), PLMConfigurationChange::DidChange);
}

TEST_F(PLMDashboardManagerTest, AStatisticsReplyReplacesTheSnapshot) {
  makeHub();
  startConnected();
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"4", statisticsReply({
                                                                     {"traffic-info", PLMArray{}},
                                                                     {"dns-cache-name", "cache-1"},
                                                                     {"active-engine-info", engines(3)},
                                                                     {"policy-status", PLMDictionary{}},
                                                                 })}}}});
  Awaited<bool> first;
  auto& statistics = *hub_->statistics();
  statistics.retrieveTunnelStatisticsWithCompletionHandler([&](bool ok) { first.set(ok); });
  ASSERT_EQ(first.wait(), true);
  EXPECT_TRUE(statistics.pathStatusUnsatisfied()) << "no path status counts as unsatisfied";
  EXPECT_EQ(statistics.DNSCacheName(), "cache-1");
  EXPECT_EQ(statistics.numberOfActiveEngineIdentifiers(), 3u);
  EXPECT_TRUE(statistics.trafficInfoArray());
  EXPECT_FALSE(statistics.DNS4Cache());
  EXPECT_EQ(message(0)["message"], PLMValue(PLMDictionary{{"tunnel-info", "1"}}));

  // The one-second poll: each tick comes after the snapshot was replaced, on the main queue.
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"4", statisticsReply({{"path-status", 1}})}}}});
  std::atomic<int> ticks{0};
  bool onMain = true;
  statistics.startStatisticsPolling([&](bool ok) {
    onMain &= PLMMainLoop::isMainThread();
    if (ok) ticks++;
  });
  ASSERT_TRUE(eventually([&] { return ticks >= 1; }, 10s));
  statistics.stopStatisticsPolling();
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(statistics.pathStatusUnsatisfied());
  EXPECT_FALSE(statistics.DNSCacheName()) << "a reply without the name clears it";
  EXPECT_EQ(statistics.numberOfActiveEngineIdentifiers(), 0u);
}

TEST_F(PLMDashboardManagerTest, TheEnginesBenchmarkClearIsIgnoredWhileACheckRuns) {
  useConfiguration(configuration(""));
  makeHub();
  startConnected();
  auto checks = std::make_shared<HeldChecks>();
  hub_->checkResults().setService(checks);
  auto servers = PLMConfigurationManager::sharedManager().entries().servers();
  ASSERT_TRUE(servers && servers->size() == 2);
  Awaited<bool> checked;
  hub_->checkResults().checkServer((*servers)[0], [&](bool, const std::string&) { checked.set(true); });
  ASSERT_EQ(hub_->checkResults().checkingInQueue(), 1u);

  TestEngineFiles::setBehaviour(
      {{"replies", PLMDictionary{{"4", statisticsReply(
                                           {{"policy-status", PLMDictionary{}}, {"policy-clear-benchmark", true}})}}}});
  SignalCounter cleared(hub_->statistics()->policyBenchmarkCleared);
  Awaited<bool> first;
  hub_->statistics()->retrieveTunnelStatisticsWithCompletionHandler([&](bool ok) { first.set(ok); });
  ASSERT_EQ(first.wait(), true);
  PLMMainLoop::runReady();
  EXPECT_EQ(cleared.count(), 0);
  EXPECT_EQ(hub_->checkResults().serverStatusResults().size(), 1u);

  PLMServerCheckService::Report report;
  report.writeTime = 1, report.readTime = 1.2;
  checks->pending[0](report);
  ASSERT_EQ(checked.wait(), true);
  Awaited<bool> second;
  hub_->statistics()->retrieveTunnelStatisticsWithCompletionHandler([&](bool ok) { second.set(ok); });
  ASSERT_EQ(second.wait(), true);
  EXPECT_TRUE(eventually([&] { return cleared.count() == 1; }));
  EXPECT_TRUE(hub_->checkResults().serverStatusResults().empty());
  ASSERT_EQ(hub_->checkResults().cachedServerStatusResults().size(), 1u);
  EXPECT_DOUBLE_EQ(hub_->checkResults().cachedServerStatusResults()[0][0]->readTime(), 1.2);
}

TEST_F(PLMDashboardManagerTest, AnEngineThatStopsWithAnErrorIsSeenAndItsAlwaysOnRuleGoes) {
  PLMUserDefaults::group()->setBool(kPLMVPNAlwaysOn, true);
  makeHub();
  startConnected();
  ASSERT_TRUE(manager_->preferences().loadAll()->front().onDemandEnabled);
  std::vector<PLMEngineStatus> announced;
  const PLMConnection status =
      hub_->engine()->statusChanged.connect([&](PLMEngineStatus s) { announced.push_back(s); });
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 1);
  kill(manager_->engine()->processIdentifier(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return PLMUserDefaults::group()->integerForKey(kPLMVPNLastErrorCode) == 0; }));
  ASSERT_TRUE(eventually([&] { return !manager_->preferences().loadAll()->front().onDemandEnabled; }));
  EXPECT_TRUE(PLMUserDefaults::group()->boolForKey(kPLMVPNAlwaysOn)) << "the user's switch stays";
  EXPECT_TRUE(eventually([&] {
    const auto& routes = hub_->statistics()->policyRoutes();
    return routes && routes->empty() && !announced.empty();
  }));
  EXPECT_EQ(announced.back(), PLMEngineStatus::Disconnected);
  EXPECT_EQ(TestEngineFiles::starts().size(), 1u);
}

// The suite's watch reports this process's writes as well as others': a mode stored here
// is announced with its value each time (the screens close what shows the old one),
// while the hub's own switch and policy setters, which announce for themselves or not
// at all, are not announced a second time.
TEST_F(PLMDashboardManagerTest, ModeWritesOfThisProcessAreAnnouncedAndOwnSettersNotTwice) {
  makeHub();
  std::vector<std::optional<PLMOutboundMode>> typedModes;
  int rewrites = 0, mapsFromAPI = 0;
  PLMConnections connections;
  connections.push_back(hub_->switches()->outboundModeChanged.connect(
      [&](std::optional<PLMOutboundMode> mode) { typedModes.push_back(mode); }));
  connections.push_back(hub_->switches()->rewriteChanged.connect([&](bool) { rewrites++; }));
  connections.push_back(hub_->selections()->policyMapChangedFromAPI.connect([&] { mapsFromAPI++; }));
  hub_->switches()->setRewriteEnabled(!hub_->switches()->rewriteEnabled());
  hub_->selections()->selectTarget("B", "proxy");
  for (uint64_t mode : {2u, 0u, 1u, 7u}) {
    const size_t before = typedModes.size();
    PLMConfigurationManager::sharedManager().setOutboundMode(mode);
    EXPECT_TRUE(eventually([&] { return typedModes.size() == before + 1; })) << mode;
  }
  // The watch has reported the two earlier writes by the time it reported the modes.
  EXPECT_EQ(typedModes, (std::vector<std::optional<PLMOutboundMode>>{PLMOutboundMode::Filter, PLMOutboundMode::Direct,
                                                                     PLMOutboundMode::Proxy, std::nullopt}))
      << "a stored number that names no mode is announced as none";
  EXPECT_EQ(rewrites, 1);
  EXPECT_EQ(mapsFromAPI, 0);
}

// The settings store through the stores, which announce what they stored; a write that
// changes nothing, or a switch nobody follows, announces nothing.
TEST_F(PLMDashboardManagerTest, TheSettingsStoresAnnounceWhatTheyStore) {
  makeHub();
  const auto& look = hub_->look();
  const auto& switches = hub_->switches();
  int items = 0, recording = 0;
  std::vector<bool> syncFolder;
  PLMConnections connections;
  connections.push_back(look->toolbarItemsChanged.connect([&] { items++; }));
  connections.push_back(look->networkActivityChanged.connect([&] { recording++; }));
  connections.push_back(switches->syncFolderChanged.connect([&](bool on) { syncFolder.push_back(on); }));

  const int64_t slot2 = look->toolbarItem(kPLMPanelToolbarItem2PreferAlternateAction);
  look->storeToolbarItems({{kPLMPanelToolbarItem2PreferAlternateAction, slot2}});
  PLMMainLoop::runReady();
  EXPECT_EQ(items, 0) << "nothing changed";
  look->storeToolbarItems(
      {{kPLMPanelToolbarItem2PreferAlternateAction, slot2}, {kPLMPanelToolbarItem5PreferAlternateAction, 3}});
  EXPECT_EQ(look->toolbarItem(kPLMPanelToolbarItem5PreferAlternateAction), 3);

  switches->storeSwitch(kPLMPreferiCloudDrive, true);
  switches->storeSwitch(kPLMVPNNetworkActivityIsOn, false);
  switches->storeSwitch(kPLMDNSHijack, true);
  EXPECT_TRUE(switches->storedSwitch(kPLMPreferiCloudDrive));
  EXPECT_FALSE(switches->networkActivityIsOn());
  // The signals' slots run on the main queue; the look relays the recording switch.
  ASSERT_TRUE(eventually([&] { return items == 1 && recording == 1 && !syncFolder.empty(); }));
  PLMMainLoop::runReady();
  EXPECT_EQ(items, 1);
  EXPECT_EQ(recording, 1);
  EXPECT_EQ(syncFolder, std::vector<bool>{true});
}

TEST_F(PLMDashboardManagerTest, StartCleansSelectionsOfAutomaticPoliciesOnly) {
  useConfiguration(configuration("", "available = auto, A, B\nstatic = fixed, A, B\n"));
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMDictionary{{"auto", "A"}, {"fixed", "B"}, {"gone", "A"}});
  makeHub();
  EXPECT_EQ(hub_->selections()->policyMap(), (PLMDictionary{{"fixed", "B"}, {"gone", "A"}}));
  EXPECT_EQ(PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap), hub_->selections()->policyMap());
  // Defaults written on the first start are read back unchanged.
  EXPECT_EQ(PLMUserDefaults::group()->stringForKey(kPLMExtraMitMHostnames),
            std::string(PLMSwitches::kDefaultExtraMitMHostnames));
  PLMUserDefaults::group()->setObject(kPLMProfileLinkedURL, "https://example.test/linked.conf");
  hub_.reset();
  makeHub();
  EXPECT_EQ(hub_->switches()->extraMitMHostnames(), PLMSwitches::kDefaultExtraMitMHostnames);
  EXPECT_EQ(hub_->histories()->profileURLHistory(), (PLMArray{"https://example.test/linked.conf"}));
}

}  // namespace
}  // namespace plm::test
