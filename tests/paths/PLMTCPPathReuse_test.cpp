// AnyTLS sessions kept for later flows, and what a thousand flows leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>

#include "AnyTLSStreamsServer.h"
#include "DialPeers.h"
#include "PathTestSupport.h"
#include "SharedRequestLog.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMTCPConnection.h"
#include "paths/PLMPolicyRouteArchive.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

// The suite's process allocates as the engine does: from the memory pools, set up
// before the TLS library allocates anything.
const bool gPoolReady = [] {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMMEMHelperInit();
  return PLMMEMHelper::isMemoryPoolAvailable();
}();

class TCPPathReuseTest : public PathTest {};

TEST_F(TCPPathReuseTest, TheReuseRuleTable) {
  struct Case {
    uint8_t state;
    uint32_t streams;
    bool answered;
    double idle;
    bool reusable;
  };
  const Case cases[] = {
      {PLMAnyTLSSession::kStateStreamOpen, 1, true, 1, true},
      {PLMAnyTLSSession::kStateStreamClosed, 1, true, 1, true},
      {PLMAnyTLSSession::kStateStreamOpen, 1, false, 1, false},    // the server never answered
      {PLMAnyTLSSession::kStateStreamOpen, 1, true, 60, false},    // idle for a minute
      {PLMAnyTLSSession::kStateStreamOpen, 1023, true, 1, true},   // the last stream it may carry
      {PLMAnyTLSSession::kStateStreamOpen, 1024, true, 1, false},  // carried its 1024 streams
      {PLMAnyTLSSession::kStateFailed, 1, true, 1, false},
      {PLMAnyTLSSession::kStateAuthenticated, 1, true, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PLMTCPPath::isReusableAnyTLSSession(c.state, c.streams, c.answered, c.idle), c.reusable)
        << int(c.state) << " " << c.streams << " " << c.answered << " " << c.idle;
  }
}

TEST_F(TCPPathReuseTest, AnyTLSFlowsToOneServerShareOneSession) {
  EchoServer echo;
  AnyTLSStreamsServer server("any-pw");
  route("final, A\n", "", server.line("any-pw") + "\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  int64_t firstIndex = 0;
  std::optional<std::string> firstBound;
  for (int i = 0; i < 4; i++) {
    const std::string info = "stream-" + std::to_string(i);
    const std::string text = "hello number " + std::to_string(i);
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
    path->writeData(flowNamed(info), plm_data(text));
    ASSERT_TRUE(
        client->waitFor(info, [&](const FlowLog& f) { return f.received.size() >= text.size() || f.disconnects; }));
    const FlowLog f = client->log(info);
    ASSERT_EQ(f.disconnects, 0) << (f.error ? f.error->message : "");
    EXPECT_EQ(std::string(f.received.begin(), f.received.end()), text);
    EXPECT_EQ(f.connects, 1);
    // A flow on the reused session has its own number; the connection's first number
    // and where it is bound come from the session's socket.
    std::promise<std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>>> snapshot;
    path->getRequestInfoWithCompletionHandler([&](bool, auto entries) { snapshot.set_value(std::move(entries)); });
    const auto entries = snapshot.get_future().get();
    ASSERT_EQ(entries.size(), 1u);
    const PLMRequestInfo& request = *entries[0].second;
    if (i == 0) {
      firstIndex = request.index;
      firstBound = request.boundAddress;
      EXPECT_EQ(request.originalIndex, request.index);
      EXPECT_TRUE(firstBound.has_value());
    } else {
      EXPECT_GT(request.index, firstIndex);
      EXPECT_EQ(request.originalIndex, firstIndex);
      EXPECT_EQ(request.boundAddress, firstBound);
    }
    EXPECT_GT(request.receivedBytes, 0);
    path->close(flowNamed(info));
    ASSERT_TRUE(client->waitForDisconnect(info));
    EXPECT_EQ(client->log(info).disconnects, 1);
    ASSERT_TRUE(waitUntil([&] { return path->numberOfReusableConnections() == 1; }, 5s));
  }
  EXPECT_EQ(server.sessions(), 1);
  // Closing everything drops the idle session too.
  path->closeAllOutboundConnections();
  ASSERT_TRUE(waitUntil([&] { return path->numberOfReusableConnections() == 0; }, 5s));
}

// The request log of flows that follow one another on one AnyTLS session, in the
// engine's mode and with each write made at once: each flow's row is its own (its
// index, the session's first index, its rule, policy and server, the session's
// connecting time and TLS, its own bytes), and each row left for the next flow names
// that flow's number.
class TCPPathReuseLogTest : public TCPPathReuseTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }
  void SetUp() override {
    TCPPathReuseTest::SetUp();
    PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  }
  void TearDown() override {
    PLMRequestLogManager::sharedManager().waitForQueuedWrites();
    PLMRequestLogManager::sharedManager().setWritesQueued(false);
    TCPPathReuseTest::TearDown();
  }
};

TEST_F(TCPPathReuseLogTest, EachFlowOnAnIdleSessionWritesItsOwnRow) {
  const std::vector<std::string> columns = {
      "connection_index", "original_connection_index", "filter",   "hex(policy)", "relay_address",
      "relay_port",       "connecting_date",           "tls_info", "rx",          "tx",
      "close_reason"};
  const std::string hexPolicy = plm_hexEncode(PLMPolicyRouteArchive::archivedRoute({"A"}).value_or(PLMData{}), true);
  for (const bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "the engine's mode" : "each write at once");
    auto& log = PLMRequestLogManager::sharedManager();
    log.setWritesQueued(queued);
    ASSERT_TRUE(log.setupRequestDatabase());
    EchoServer echo;
    AnyTLSStreamsServer server("any-pw");
    route("final, A\n", "", server.line("any-pw") + "\n");
    auto client = std::make_shared<RecordingClient>();
    auto path = tcpPath(client);
    // Each flow's bytes have a length of their own, a thousand bytes apart, so a row with
    // another flow's totals shows past the session's framing (TLS records, the first
    // packets' padding; the first flow's totals hold the handshake too).
    std::vector<std::string> texts;
    std::vector<uint64_t> indexes;
    for (int i = 0; i < 3; i++) {
      const std::string info = "logged-" + std::to_string(queued) + "-" + std::to_string(i);
      texts.push_back(std::string(1000 * (i + 1), char('a' + i)));
      testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
      path->writeData(flowNamed(info), plm_data(texts.back()));
      ASSERT_TRUE(client->waitFor(
          info, [&](const FlowLog& f) { return f.received.size() >= texts.back().size() || f.disconnects; }));
      std::promise<uint64_t> index;
      path->getRequestInfoWithCompletionHandler(
          [&](bool, auto entries) { index.set_value(entries.size() == 1 ? entries[0].second->index : 0); });
      indexes.push_back(index.get_future().get());
      ASSERT_NE(indexes.back(), 0u);
      path->close(flowNamed(info));
      ASSERT_TRUE(client->waitForDisconnect(info));
      ASSERT_TRUE(waitUntil([&] { return path->numberOfReusableConnections() == 1; }, 5s));
    }
    EXPECT_EQ(server.sessions(), 1);
    path->closeAllOutboundConnections();
    ASSERT_TRUE(waitUntil([&] { return path->numberOfReusableConnections() == 0; }, 5s));
    log.waitForQueuedWrites();

    std::string selected;
    for (const auto& column : columns) selected += (selected.empty() ? "" : ", ") + column;
    std::vector<std::map<std::string, std::string>> rows;
    std::string all;
    querySharedRequestLog("SELECT " + selected + " FROM request_log_database_table_tcp ORDER BY id",
                          [&](sqlite3_stmt* statement) {
                            auto& row = rows.emplace_back();
                            for (size_t c = 0; c < columns.size(); c++) {
                              auto* text = sqlite3_column_text(statement, int(c));
                              row[columns[c]] = text ? reinterpret_cast<const char*>(text) : "<null>";
                              all += row[columns[c]] + (c + 1 < columns.size() ? "|" : "\n");
                            }
                          });
    ASSERT_EQ(rows.size(), indexes.size()) << all;
    auto& first = rows[0];
    EXPECT_GT(std::stod(first["connecting_date"] == "<null>" ? "0" : first["connecting_date"]), 0) << all;
    EXPECT_NE(first["tls_info"], "<null>") << all;
    for (size_t i = 0; i < rows.size(); i++) {
      SCOPED_TRACE("flow " + std::to_string(i));
      auto& row = rows[i];
      EXPECT_EQ(row["connection_index"], std::to_string(indexes[i])) << all;
      EXPECT_EQ(row["original_connection_index"], std::to_string(indexes[0])) << all;
      EXPECT_EQ(row["filter"], "final, A") << all;
      EXPECT_EQ(row["hex(policy)"], hexPolicy) << all;
      EXPECT_EQ(row["relay_address"], "127.0.0.1") << all;
      EXPECT_EQ(row["relay_port"], std::to_string(server.port)) << all;
      // The session's connecting time and TLS, written into this flow's own row.
      EXPECT_EQ(row["connecting_date"], first["connecting_date"]) << all;
      EXPECT_EQ(row["tls_info"], first["tls_info"]) << all;
      const auto rx = std::stoull(row["rx"] == "<null>" ? "0" : row["rx"]);
      const auto tx = std::stoull(row["tx"] == "<null>" ? "0" : row["tx"]);
      EXPECT_GE(rx, texts[i].size()) << all;
      EXPECT_GE(tx, texts[i].size()) << all;
      if (i > 0) EXPECT_LT(rx, texts[i].size() + 500) << all;
      if (i + 1 < rows.size()) {
        EXPECT_EQ(row["close_reason"],
                  PLMLanguageManager::text("PELLUMO_0645") + " " + std::to_string(indexes[i + 1]) + " (AnyTLS)")
            << all;
      } else {
        EXPECT_EQ(row["close_reason"].find(PLMLanguageManager::text("PELLUMO_0645")), std::string::npos) << all;
      }
    }
  }
}

// A session whose connection the server ended while a stream was open cannot carry
// another one: the flow broke, and the next flow to the server opens a session of its
// own instead of failing on the dead one.
TEST_F(TCPPathReuseTest, ASessionWhoseConnectionEndedIsNotKeptForTheNextFlow) {
  EchoServer echo;
  AnyTLSStreamsServer server("any-pw", "cut:1");
  route("final, A\n", "", server.line("any-pw") + "\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["cut"] = path->addOutboundConnection(std::nullopt, "cut", "127.0.0.1", echo.port);
  path->writeData(flowNamed("cut"), plm_data("first flow"));
  ASSERT_TRUE(client->waitForDisconnect("cut"));
  const FlowLog cut = client->log("cut");
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(cut.error->code, PLMTCPPathErrorBrokenError) << cut.error->message;
  EXPECT_EQ(path->numberOfReusableConnections(), 0u);

  const std::string text = "second flow";
  testFlows()["next"] = path->addOutboundConnection(std::nullopt, "next", "127.0.0.1", echo.port);
  path->writeData(flowNamed("next"), plm_data(text));
  ASSERT_TRUE(
      client->waitFor("next", [&](const FlowLog& f) { return f.received.size() >= text.size() || f.disconnects; }));
  // Its answer came (this server cuts that session too, once the answer is out).
  const FlowLog next = client->log("next");
  EXPECT_EQ(std::string(next.received.begin(), next.received.end()), text)
      << (next.error ? next.error->message : "no error");
  EXPECT_EQ(server.sessions(), 2);
  path->closeAllOutboundConnections();
}

// Both roads a path runs on: the pool's queue, and a loop queue of its own as the
// engine's shards run it (its relays' sockets on the same loop). Either way the filters
// are looked up from the published rules on the asking thread, as the engine does.
class TCPPathThousandFlowsTest : public PathTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TCPPathThousandFlowsTest, AThousandConcurrentFlowsLeaveNothingBehind) {
  PLM_REQUIRE_PROGRAM("ss-server");
  EchoServer echo;
  ShadowsocksLibev ss("aes-128-gcm", "leak-pw");
  route("final, P\n", "", "shadowsocks = " + ss.at() + ", method = aes-128-gcm, password = leak-pw, tag = P\n");
  ASSERT_TRUE(gPoolReady);
  auto client = std::make_shared<RecordingClient>();
  PLMPathServices with = services();
  if (GetParam()) with.queue = PLMDispatchQueue::loop("thousand-flows-path");
  auto path = tcpPath(client, std::move(with));
  // The flows open in waves and all stay open together: a single-threaded ss-server
  // on a loaded machine lets a burst of a thousand SYNs overflow its accept queue, and
  // the retried ones miss the four-second connect time-out.
  constexpr int kWave = 200;
  auto runFlows = [&](int count, const std::string& prefix) {
    for (int wave = 0; wave < count; wave += kWave) {
      const int end = std::min(count, wave + kWave);
      for (int i = wave; i < end; i++) {
        const std::string info = prefix + std::to_string(i);
        testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
        path->writeData(flowNamed(info), plm_data("flow " + std::to_string(i)));
      }
      for (int i = wave; i < end; i++) {
        const std::string info = prefix + std::to_string(i);
        const size_t length = ("flow " + std::to_string(i)).size();
        ASSERT_TRUE(client->waitFor(
            info, [&](const FlowLog& f) { return f.received.size() >= length || f.disconnects; }, 60s))
            << info;
        const FlowLog f = client->log(info);
        ASSERT_EQ(f.disconnects, 0) << info << ": " << (f.error ? f.error->message : "no error");
      }
    }
    EXPECT_EQ(path->numberOfFlows(), size_t(count));
    for (int i = 0; i < count; i++) path->close(flowNamed(prefix + std::to_string(i)));
    for (int i = 0; i < count; i++) ASSERT_TRUE(client->waitForDisconnect(prefix + std::to_string(i)));
  };
  // What a thousand flows leave is released on the path's queues: a loaded machine takes
  // seconds for it, and an idle one ends each wait at once.
  constexpr auto kSettle = 60s;
  // A first round of the same size warms up what lives for the process (traffic books,
  // cipher tables, and the workers and caches the dispatch layer keeps after a burst), so
  // only what the second round leaves behind counts.
  runFlows(1000, "warm-");
  ASSERT_TRUE(waitUntil([&] { return PLMTCPConnection::activeConnectionCount() == 0; }, kSettle));
  const size_t descriptors = openDescriptorCount();
  const size_t blocks = PLMMEMHelper::blocksInUse();

  runFlows(1000, "flow-");
  EXPECT_EQ(path->numberOfFlows(), 0u);
  EXPECT_TRUE(waitUntil([&] { return PLMTCPConnection::activeConnectionCount() == 0; }, kSettle))
      << PLMTCPConnection::activeConnectionCount() << " sockets still live";
  EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= descriptors; }, kSettle))
      << openDescriptorCount() << " descriptors open, " << descriptors << " before";
  // A few blocks of bounded caches may still settle; a leak per flow would leave a thousand.
  EXPECT_TRUE(waitUntil([&] { return PLMMEMHelper::blocksInUse() <= blocks + 64; }, kSettle))
      << PLMMEMHelper::blocksInUse() << " pool blocks in use, " << blocks << " before";
  for (const auto& [info, f] : client->all()) EXPECT_EQ(f.disconnects, 1) << info;
}

INSTANTIATE_TEST_SUITE_P(Roads, TCPPathThousandFlowsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Loop" : "Pool"; });

}  // namespace
}  // namespace plm::test
