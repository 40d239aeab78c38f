// AnyTLS sessions kept for later flows, and what a thousand flows leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "AnyTLSStreamsServer.h"
#include "DialPeers.h"
#include "PathTestSupport.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMRequestInfo.h"
#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMTCPConnection.h"
#include "platform/PLMProcessInfo.h"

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
