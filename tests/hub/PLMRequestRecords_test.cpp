// The request records store over runs of the engine's request log: counts and rows by
// page read on the store's queue (never the main one), the newest database followed,
// lists a page at a time, engines found, older runs removed with their announcement,
// and the engine's live byte counts merged into what it hands out.
#include "hub/PLMRequestRecords.h"

#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "RequestLogTestSupport.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMArchiver.h"

namespace plm::test {
namespace request_records {

using Records = PLMRequestRecords;

class RequestRecordsTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    makeHub();
    store_ = hub_->requestRecords();
  }
  void TearDown() override {
    store_.reset();
    HubTest::TearDown();
  }
  Records::State refreshed() {
    std::optional<Records::State> state;
    store_->refresh([&](const Records::State& s) { state = s; });
    EXPECT_TRUE(eventually([&] { return state.has_value(); }));
    return state.value_or(Records::State{});
  }
  // The record once its page came in.
  Records::Record recordOf(const std::string& database, PLMRecordKind kind, int64_t id) {
    Records::Record record;
    EXPECT_TRUE(eventually([&] { return (record = store_->record(database, kind, id)) != nullptr; })) << id;
    return record;
  }
  std::vector<Records::Page> listed(PLMRecordKind kind, int64_t limit) {
    std::vector<Records::Page> pages;
    auto listing = store_->listNewest(kind, limit, [&](const Records::Page& p) { pages.push_back(p); });
    EXPECT_TRUE(eventually([&] { return !pages.empty() && pages.back().last; }));
    return pages;
  }
  std::shared_ptr<PLMRequestRecords> store_;
};

// The counts are the newest run's; a row is read with its page (one range query), kept,
// and read again once a refresh came after it; a newer run is followed. Nothing of it
// runs on the main thread.
TEST_F(RequestRecordsTest, CountsAndRowsByPageOfTheNewestRun) {
  QueryRecord queries;
  EngineRun older;
  for (uint64_t i = 1; i <= 120; i++) older.addTCP(i);
  older.addUDP(1);
  older.addUDP(2);
  older.log().waitForQueuedWrites();

  Records::State state = refreshed();
  EXPECT_EQ(state.database, older.path());
  EXPECT_TRUE(state.hasDatabases);
  EXPECT_EQ(state.counts, (Records::Counts{.engine = 0, .stack = 0, .tcp = 120, .udp = 2}));

  std::vector<std::tuple<int64_t, int64_t>> announced;
  PLMConnection reads =
      store_->rowsRead.connect([&](const std::string&, PLMRecordKind kind, int64_t first, int64_t last) {
        if (kind == PLMRecordKind::TCP) announced.emplace_back(first, last);
      });
  EXPECT_EQ(store_->record(older.path(), PLMRecordKind::TCP, 120), nullptr) << "not read yet";
  EXPECT_EQ(recordOf(older.path(), PLMRecordKind::TCP, 120)->targetAddress, "host120.test");
  EXPECT_EQ(queries.ranges(), 1u);
  // The rest of its page is there; the page below is one more query.
  for (int64_t id : {101, 110, 119}) EXPECT_EQ(store_->record(older.path(), PLMRecordKind::TCP, id)->index, id);
  EXPECT_EQ(recordOf(older.path(), PLMRecordKind::TCP, 100)->index, 100);
  EXPECT_EQ(queries.ranges(), 2u);
  ASSERT_TRUE(eventually([&] { return announced.size() == 2; }));
  EXPECT_EQ(announced[0], std::make_tuple(int64_t(101), int64_t(120))) << "ids above the table's end are not rows";
  EXPECT_EQ(announced[1], std::make_tuple(int64_t(51), int64_t(100)));

  // A row the log lost reads as the empty record; a refresh makes the kept page stale:
  // handed out as it was, then read again.
  older.exec("UPDATE request_log_database_table_tcp SET target_address = 'moved.test' WHERE id = 110");
  EXPECT_EQ(store_->record(older.path(), PLMRecordKind::TCP, 110)->targetAddress, "host110.test");
  refreshed();
  EXPECT_EQ(store_->record(older.path(), PLMRecordKind::TCP, 110)->targetAddress, "host110.test");
  ASSERT_TRUE(
      eventually([&] { return store_->record(older.path(), PLMRecordKind::TCP, 110)->targetAddress == "moved.test"; }));
  older.exec("DELETE FROM request_log_database_table_tcp WHERE id = 105");
  store_->reread(older.path(), PLMRecordKind::TCP, 105, 105);
  ASSERT_TRUE(eventually([&] { return !store_->record(older.path(), PLMRecordKind::TCP, 105)->targetAddress; }));

  // The engine started again: the newer run is read.
  older.age();
  EngineRun newer;
  newer.addTCP(1);
  newer.log().waitForQueuedWrites();
  state = refreshed();
  EXPECT_EQ(state.database, newer.path());
  EXPECT_EQ(state.counts.tcp, 1);
  EXPECT_EQ(recordOf(newer.path(), PLMRecordKind::TCP, 1)->targetAddress, "host1.test");
  EXPECT_GT(queries.queries(), 0u);
  EXPECT_EQ(queries.onMainThread(), 0u);
}

// A list is the newest records of a kind, newest first, a page per query; counts not
// written yet are 0 there; no database gives one empty last page.
TEST_F(RequestRecordsTest, ListsTheNewestAPageAtATime) {
  EXPECT_EQ(listed(PLMRecordKind::TCP, 3600).size(), 1u);
  EXPECT_EQ(listed(PLMRecordKind::TCP, 3600)[0].count, 0);

  QueryRecord queries;
  EngineRun run;
  for (uint64_t i = 1; i <= 130; i++) run.addTCP(i, -1);
  run.log().waitForQueuedWrites();
  struct Case {
    int64_t limit;
    std::vector<size_t> pages;
    int64_t newest, oldest;
  };
  const Case cases[] = {{120, {50, 50, 20}, 130, 11}, {3600, {50, 50, 30}, 130, 1}, {7, {7}, 130, 124}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const size_t before = queries.ranges();
    const auto pages = listed(PLMRecordKind::TCP, c.limit);
    std::vector<size_t> sizes;
    for (const auto& p : pages) {
      sizes.push_back(p.records.size());
      EXPECT_EQ(p.count, 130);
      EXPECT_EQ(p.database, run.path());
      EXPECT_EQ(p.last, &p == &pages.back());
    }
    EXPECT_EQ(sizes, c.pages);
    EXPECT_EQ(queries.ranges() - before, c.pages.size());
    EXPECT_EQ(pages.front().records.front()->index, c.newest);
    EXPECT_EQ(pages.back().records.back()->index, c.oldest);
    EXPECT_EQ(pages.front().records.front()->receivedBytes, 0);
    EXPECT_EQ(pages.front().records.front()->sentBytes, 0);
  }
  EXPECT_EQ(queries.onMainThread(), 0u);
}

// Engines are found by the caller's test, newest first, and their rows kept for the
// list; the requests of a fetching engine come with their URLs.
TEST_F(RequestRecordsTest, FindsEnginesAndTheirRequests) {
  EngineRun run;
  for (uint64_t i = 1; i <= 3; i++)
    ASSERT_TRUE(run.log().addJSEngineRecord(i, int32_t(i % 2), 1700000000, "engine-" + std::to_string(i),
                                            "tag" + std::to_string(i), "d"));
  run.addTCP(1);
  ASSERT_TRUE(run.log().updateTCPRecordMethodString(1, "GET", "https://a.test/x", std::nullopt, std::nullopt,
                                                    std::nullopt, true, "engine-3"));
  run.log().waitForQueuedWrites();
  std::optional<std::vector<int64_t>> ids;
  store_->findEngines(
      run.path(), [](const PLMJSEngineInfo& e) { return e.engineType == 1; },
      [&](std::vector<int64_t> found) { ids = std::move(found); });
  ASSERT_TRUE(eventually([&] { return ids.has_value(); }));
  EXPECT_EQ(*ids, (std::vector<int64_t>{3, 1}));
  auto engine = store_->engineRecord(run.path(), 3);
  ASSERT_NE(engine, nullptr) << "kept from the search";
  EXPECT_EQ(engine->engineTag, "tag3");

  std::optional<std::optional<std::vector<Records::Record>>> requests;
  store_->engineRequests(run.path(), "engine-3", [&](auto found) { requests = std::move(found); });
  ASSERT_TRUE(eventually([&] { return requests.has_value(); }));
  ASSERT_TRUE(*requests);
  ASSERT_EQ((*requests)->size(), 1u);
  EXPECT_EQ((**requests)[0]->absoluteURLs, std::vector<std::string>{"https://a.test/x"});
}

// Removing the runs older than the newest announces it and leaves the newest alone.
TEST_F(RequestRecordsTest, RemovingOlderRunsIsAnnounced) {
  EngineRun first;
  first.age(1500000000);
  EngineRun second;
  second.age(1500000100);
  EngineRun newest;
  int signalled = 0;
  PLMConnection cleared = store_->recordsWillBeCleared.connect([&] { signalled++; });
  ASSERT_EQ(store_->databases(), (std::vector<std::string>{newest.path(), second.path(), first.path()}));
  bool done = false;
  store_->removeDatabasesOlderThan(newest.path(), [&] { done = true; });
  ASSERT_TRUE(eventually([&] { return done && signalled == 1; }));
  EXPECT_EQ(store_->databases(), std::vector<std::string>{newest.path()});
}

// Counts the engine has not written are the live ones of its last statistics, for the
// connection it lists; the rows and the lists hand them out so.
TEST_F(RequestRecordsTest, LiveByteCountsStandInForUnwrittenOnes) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  auto live = std::make_shared<PLMRequestInfo>(1);
  live->index = 7;
  live->receivedBytes = 777;
  live->sentBytes = 5;
  const PLMDictionary reply{{kPLMGroupSuiteMessageKeyTCPActiveConnectionInfo,
                             PLMDictionary{{"7", PLMValue(std::shared_ptr<const PLMRequestInfo>(live))}}}};
  TestEngineFiles::setBehaviour(
      {{"replies", PLMDictionary{{"4", PLMFoundation::archivedDataWithRootObject(
                                           PLMValue(std::make_shared<PLMGroupSuiteMessage>(5, reply)))}}}});
  Awaited<bool> answered;
  hub_->statistics()->retrieveTunnelStatisticsWithCompletionHandler([&](bool ok) { answered.set(ok); });
  ASSERT_EQ(answered.wait(), true);
  EXPECT_TRUE(store_->isLive(PLMRecordKind::TCP, 7));
  EXPECT_FALSE(store_->isLive(PLMRecordKind::UDP, 7));

  struct Case {
    const char* name;
    int64_t index, received, sent;
    int64_t shownReceived, shownSent;
    bool same;
  };
  const Case cases[] = {
      {"neither written", 7, -1, -1, 777, 5, false},
      {"received not written takes both", 7, -1, 9, 777, 5, false},
      {"sent alone not written", 7, 3, -1, 3, 5, false},
      {"both written", 7, 3, 9, 3, 9, true},
      {"a connection the engine no longer lists", 8, -1, -1, -1, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<PLMRequestInfo>(1);
    record->index = c.index;
    record->receivedBytes = c.received;
    record->sentBytes = c.sent;
    auto shown = store_->withLiveByteCounts(PLMRecordKind::TCP, record);
    EXPECT_EQ(shown->receivedBytes, c.shownReceived);
    EXPECT_EQ(shown->sentBytes, c.shownSent);
    EXPECT_EQ(shown == record, c.same);
    EXPECT_EQ(record->receivedBytes, c.received) << "the store's record is not changed";
  }

  EngineRun run;
  run.addTCP(7, -1);
  run.addTCP(8, -1);
  run.log().waitForQueuedWrites();
  const auto row = recordOf(run.path(), PLMRecordKind::TCP, 1);
  EXPECT_EQ(row->receivedBytes, 777);
  const auto pages = listed(PLMRecordKind::TCP, 10);
  ASSERT_EQ(pages.front().records.size(), 2u);
  EXPECT_EQ(pages.front().records[0]->receivedBytes, 0) << "connection 8: not listed, 0";
  EXPECT_EQ(pages.front().records[1]->receivedBytes, 777);
  EXPECT_EQ(pages.front().records[1]->sentBytes, 5);
}

}  // namespace request_records
}  // namespace plm::test
