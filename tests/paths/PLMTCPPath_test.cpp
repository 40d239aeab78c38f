// The TCP path fed flows by a harness: direct flows, held writes, the callbacks each
// flow gets, closing, half-close and the path's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <tuple>

#include "PathTestSupport.h"
#include "foundation/PLMRequestInfo.h"
#include "paths/PLMOutboundPath.h"
#include "platform/PLMLog.h"

namespace plm::test {
namespace {

// Writes `data` in blocks, each after the previous one was acknowledged, then waits
// for `expect` bytes back.
void pump(PLMTCPPath& path, RecordingClient& client, const std::string& info, const PLMData& data, size_t expect,
          size_t block = 65536) {
  uint64_t written = 0;
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    path.writeData(flowNamed(info), PLMData(data.begin() + long(at), data.begin() + long(at + n)));
    written++;
    // Keep a few writes in flight, as a client with a window would.
    if (written > 4) {
      ASSERT_TRUE(client.waitFor(info, [&](const FlowLog& f) { return f.writesDone + 4 >= written; }))
          << "writes stalled at " << client.log(info).writesDone << " of " << written;
    }
  }
  ASSERT_TRUE(client.waitFor(
      info, [&](const FlowLog& f) { return f.received.size() >= expect || f.disconnects; }, 60s))
      << client.log(info).received.size() << " of " << expect << " bytes came back";
  EXPECT_EQ(client.log(info).writesDone, written);
}

class TCPPathTest : public PathTest {};

TEST_F(TCPPathTest, TheBaseRefusesToBeMadeAndTheTCPPathIsAlwaysTypeZero) {
  auto client = std::make_shared<RecordingClient>();
  EXPECT_EQ(PLMOutboundPath::initWithPathType(0, client, client->queue), nullptr);
  route("final, direct\n");
  auto path = tcpPath(client);  // asked for type 1
  EXPECT_EQ(path->pathType(), kPLMOutboundPathTypeTCP);
}

TEST_F(TCPPathTest, DirectFlowCarriesTenMebibytesBothWaysAndEndsOnce) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  const std::string info = "10.0.0.2:40000 - 127.0.0.1:" + std::to_string(echo.port);
  testFlows()[info] = path->addOutboundConnection("10.0.0.2:40000", info, "127.0.0.1", echo.port);
  const PLMData data = patternData(10 * 1024 * 1024, 3);
  pump(*path, *client, info, data, data.size());
  FlowLog f = client->log(info);
  EXPECT_EQ(f.connects, 1);
  EXPECT_EQ(f.received.size(), data.size());
  EXPECT_EQ(sha256Hex(f.received), sha256Hex(data));
  path->close(flowNamed(info));
  ASSERT_TRUE(client->waitForDisconnect(info));
  std::this_thread::sleep_for(200ms);
  f = client->log(info);
  EXPECT_EQ(f.disconnects, 1);
  EXPECT_FALSE(f.error);
  EXPECT_EQ(path->numberOfFlows(), 0u);
}

TEST_F(TCPPathTest, WritesMadeBeforeTheRouteIsKnownLeaveInOrderAndAreEachAcknowledged) {
  EchoServer echo;
  // The name resolves only after a while, so every write below is held.
  resolver->add("slow.test", "127.0.0.1");
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  const std::string info = "held";
  testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "slow.test", echo.port);
  PLMData expected;
  for (const std::string chunk : {"first ", "second ", "third"}) {
    path->writeData(flowNamed(info), plm_data(chunk));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  ASSERT_TRUE(client->waitFor(info, [&](const FlowLog& f) { return f.received.size() >= expected.size(); }));
  const FlowLog f = client->log(info);
  EXPECT_EQ(std::string(f.received.begin(), f.received.end()), "first second third");
  EXPECT_EQ(f.writesDone, 3u);
  path->close(flowNamed(info));
  ASSERT_TRUE(client->waitForDisconnect(info));
}

TEST_F(TCPPathTest, AFirstPayloadHoldsTheLookupUntilTheClientWritesIt) {
  EchoServer echo;
  route("user-agent, probe*, reject\nfinal, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  const std::string request = "GET / HTTP/1.1\r\nHost: example.test\r\nUser-Agent: probe/1\r\n\r\n";
  testFlows()["ua"] =
      path->addOutboundConnection(std::nullopt, "ua", "127.0.0.1", echo.port, plm_data(request), false, std::nullopt);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(client->log("ua").disconnects, 0) << "the lookup ran before the first write";
  path->writeData(flowNamed("ua"), plm_data(request));
  ASSERT_TRUE(client->waitForDisconnect("ua"));
  const FlowLog f = client->log("ua");
  const PLMData notFound = PLMTCPPath::HTTPRejectedResponseRejectNormal();
  EXPECT_EQ(f.replies, notFound);
  EXPECT_FALSE(f.error);
}

TEST_F(TCPPathTest, UnknownFlowsAreIgnoredAndAnswerNoForTheirWrites) {
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  // A handle never handed out, and the zero one.
  for (PLMFlowId nobody : {PLMFlowId::next(), PLMFlowId{}}) {
    path->writeData(nobody, plm_data("x"));
    path->readData(nobody);
    path->shutdownWrite(nobody);
    path->closeAfterWriting(nobody);
    path->close(nobody);
    std::promise<bool> answer;
    path->hasCompleteAllWrite(nobody, [&](bool done) { answer.set_value(done); });
    EXPECT_FALSE(answer.get_future().get());
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client->totalDisconnects(), 0);
}

// A flow's handle names it in every operation and comes back with each piece of its
// news. A client that hands in its record gets the record's id; a late operation by an
// ended flow's handle does not reach a newer flow under the same text.
TEST_F(TCPPathTest, AFlowsHandleNamesItBothWaysAndOutlivesNoFlow) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  auto record = std::make_shared<PLMFlow>();
  const PLMFlowId mine = path->addOutboundConnection(std::nullopt, PLMFlowRef("mine", record), "127.0.0.1", echo.port);
  const PLMFlowId drawn = path->addOutboundConnection(std::nullopt, "drawn", "127.0.0.1", echo.port);
  EXPECT_EQ(mine, record->id());
  EXPECT_NE(drawn.value, 0u);
  EXPECT_NE(drawn, mine);
  path->writeData(mine, plm_data("to mine"));
  path->writeData(drawn, plm_data("to drawn"));
  for (const std::string info : {"mine", "drawn"}) {
    ASSERT_TRUE(client->waitFor(info, [&](const FlowLog& f) { return f.received.size() == 3 + info.size(); }));
    const FlowLog f = client->log(info);
    EXPECT_EQ(std::string(f.received.begin(), f.received.end()), "to " + info);
  }
  EXPECT_EQ(client->log("mine").handles, std::set<uint64_t>{mine.value});
  EXPECT_EQ(client->log("mine").records, std::set<const PLMFlow*>{record.get()});
  EXPECT_EQ(client->log("drawn").handles, std::set<uint64_t>{drawn.value});
  EXPECT_TRUE(client->log("drawn").records.empty());

  path->close(mine);
  ASSERT_TRUE(client->waitForDisconnect("mine"));
  const PLMFlowId again = path->addOutboundConnection(std::nullopt, "mine", "127.0.0.1", echo.port);
  EXPECT_NE(again, mine);
  path->close(mine);
  path->shutdownWrite(mine);
  path->writeData(again, plm_data("again"));
  ASSERT_TRUE(client->waitFor("mine", [](const FlowLog& f) { return f.received.size() == 7 + 5; }));
  EXPECT_EQ(client->log("mine").disconnects, 1);
  EXPECT_EQ(path->numberOfFlows(), 2u);
  path->closeAfterWriting(again);
  path->close(drawn);
  ASSERT_TRUE(client->waitFor("mine", [](const FlowLog& f) { return f.disconnects == 2; }));
  ASSERT_TRUE(client->waitForDisconnect("drawn"));
  EXPECT_EQ(path->numberOfFlows(), 0u);
}

// A local port calls from the path's own queue, and its operations run there and then;
// one it makes while an operation of the flow still waits in the queue goes behind it,
// so the write below is never dropped for coming before the flow's add.
TEST_F(TCPPathTest, APortsWriteOnThePathsQueueNeverOvertakesTheAddStillWaitingThere) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  // No read of the client's comes to the queue behind the test's blocks.
  client->autoRead = false;
  auto path = tcpPath(client);
  const auto queue = path->socketDelegateQueue();
  PLMFlowId id;
  std::promise<void> added;
  size_t flowsAtWrite = 99;
  // Holds the queue until the add (from this thread) is queued behind the block.
  const std::shared_future<void> addedNow = added.get_future().share();
  queue->async([&, addedNow] {
    addedNow.wait();
    flowsAtWrite = path->numberOfFlows();
    path->writeData(id, plm_data("behind its add"));
  });
  id = path->addOutboundConnectionForSOCKS5ProxyService(std::nullopt, "late", "127.0.0.1", echo.port, std::nullopt);
  added.set_value();
  ASSERT_TRUE(client->waitFor("late", [](const FlowLog& f) { return f.received.size() == 14 || f.disconnects; }));
  EXPECT_EQ(flowsAtWrite, 0u);
  const FlowLog f = client->log("late");
  EXPECT_EQ(std::string(f.received.begin(), f.received.end()), "behind its add");
  EXPECT_EQ(f.writesDone, 1u);

  // With nothing waiting, an add made on the queue is in the table once the call returns.
  PLMFlowId now;
  queue->sync([&] {
    now = path->addOutboundConnectionForSOCKS5ProxyService(std::nullopt, "now", "127.0.0.1", echo.port, std::nullopt);
    flowsAtWrite = path->numberOfFlows();
    path->close(now);
  });
  EXPECT_EQ(flowsAtWrite, 2u);
  ASSERT_TRUE(client->waitForDisconnect("now"));
  path->close(id);
  ASSERT_TRUE(client->waitForDisconnect("late"));
}

// An operation a port makes while another runs (here from the route lookup that the
// flow's first write starts) waits until that one is done: run inside it, the second
// write would reach the destination before the first.
TEST_F(TCPPathTest, AnOperationMadeInsideAnotherWaitsForItsEnd) {
  EchoServer echo;
  route("final, direct\n");
  PLMFlowId id;
  std::shared_ptr<PLMTCPPath> path;
  std::atomic<int> lookups{0};
  auto with = services();
  with.filterLookup = [&, lookup = with.filterLookup](const std::string& target, const std::optional<std::string>& host,
                                                      const std::optional<std::string>& userAgent,
                                                      PLMPathServices::FilterPtr specific,
                                                      PLMFilterManager::LookupCompletion completion) {
    if (lookups++ == 0) path->writeData(id, plm_data(" second"));
    lookup(target, host, userAgent, specific, completion);
  };
  with.filterLookupNow = nullptr;  // every lookup through the one above
  auto client = std::make_shared<RecordingClient>();
  path = tcpPath(client, with);
  // A first payload holds the lookup until the client writes it.
  id = path->addOutboundConnectionForSOCKS5ProxyService(std::nullopt, "nested", "127.0.0.1", echo.port,
                                                        plm_data("first"));
  path->socketDelegateQueue()->sync([&] { path->writeData(id, plm_data("first")); });
  ASSERT_TRUE(client->waitFor("nested", [](const FlowLog& f) { return f.received.size() == 12 || f.disconnects; }));
  const FlowLog f = client->log("nested");
  EXPECT_EQ(std::string(f.received.begin(), f.received.end()), "first second");
  EXPECT_EQ(f.writesDone, 2u);
  EXPECT_EQ(lookups.load(), 1);
  path->close(id);
  ASSERT_TRUE(client->waitForDisconnect("nested"));
}

// "Every byte is out" goes to the packet stack, of its own flows only: a flow of another
// client (a local port's here) is not the stack's, whatever record it carries.
TEST_F(TCPPathTest, OnlyThePacketStacksFlowsTellItEveryByteIsOut) {
  EchoServer echo;
  route("final, direct\n");
  auto stack = std::make_shared<RecordingClient>();
  auto port = std::make_shared<RecordingClient>();
  auto path = tcpPath(stack);
  path->setDelegateForLocalSource(kPLMLocalSourceSOCKS5Proxy, port, port->queue);
  const PLMFlowId own = path->addOutboundConnection(std::nullopt, "own", "127.0.0.1", echo.port);
  const PLMFlowId ported =
      path->addOutboundConnectionForSOCKS5ProxyService(std::nullopt, "ported", "127.0.0.1", echo.port, std::nullopt);
  for (const auto& [id, client, info] : {std::tuple{own, stack, "own"}, std::tuple{ported, port, "ported"}}) {
    path->writeData(id, plm_data("bytes"));
    ASSERT_TRUE(client->waitFor(info, [](const FlowLog& f) { return f.received.size() == 5; })) << info;
  }
  path->close(own);
  path->close(ported);
  ASSERT_TRUE(stack->waitForDisconnect("own"));
  ASSERT_TRUE(port->waitForDisconnect("ported"));
  EXPECT_GE(stack->log("own").writtenAll, 1);
  EXPECT_EQ(stack->log("ported").writtenAll, 0);
  EXPECT_EQ(port->log("ported").writtenAll, 0);
}

// A client's queued news runs in a later turn of the client's queue, never inside the
// call that gave it, even one made on that very queue (a local port's listener shares
// its shard's queue with the path), in the order given; a client gone by then hears
// nothing.
TEST_F(TCPPathTest, NewsRunInALaterTurnOfTheClientsQueueInOrderAndNotForAGoneClient) {
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  std::vector<int> seen;
  bool giving = false, ranWhileGiving = false;
  client->queue->sync([&] {
    giving = true;
    for (int i = 0; i < 3; i++) {
      plm_postPathNews(std::weak_ptr<PLMOutboundPathDelegate>(client), client->queue, *path,
                       [&, i](PLMOutboundPathDelegate&, PLMOutboundPath& p) {
                         ranWhileGiving |= giving;
                         EXPECT_EQ(&p, path.get());
                         seen.push_back(i);
                       });
    }
    giving = false;
  });
  client->queue->sync([] {});
  EXPECT_FALSE(ranWhileGiving);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));

  std::weak_ptr<PLMOutboundPathDelegate> gone;
  {
    auto brief = std::make_shared<RecordingClient>();
    gone = brief;
  }
  bool ran = false;
  plm_postPathNews(gone, client->queue, *path, [&](PLMOutboundPathDelegate&, PLMOutboundPath&) { ran = true; });
  client->queue->sync([] {});
  EXPECT_FALSE(ran);
}

// The path's lines of a flow carry the flow's id, as the client's do.
TEST_F(TCPPathTest, ThePathsLinesOfAFlowCarryItsId) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  LogCapture logs;
  auto record = std::make_shared<PLMFlow>();
  const PLMFlowId flow = testFlows()[PLMFlowRef("logged", record)] =
      path->addOutboundConnection(std::nullopt, PLMFlowRef("logged", record), "127.0.0.1", echo.port);
  path->writeData(flow, plm_data("hello"));
  ASSERT_TRUE(client->waitFor("logged", [](const FlowLog& f) { return f.received.size() == 5; }));
  path->close(flow);
  ASSERT_TRUE(client->waitForDisconnect("logged"));
  const std::string id = fmt::format("{}", flow);
  size_t named = 0;
  for (const auto& line : logs.lines()) {
    if (line.find("[PLMTCPPath]") == std::string::npos || line.find("connection-") == std::string::npos) continue;
    EXPECT_NE(line.find("[PLMTCPPath] " + id + " "), std::string::npos) << line;
    named++;
  }
  // New, the filter's look-up and answer, the route, the connect, the close and the removal.
  EXPECT_GE(named, 6u);
}

// The states a line of `tag` logs for one flow, in order: "[<tag>] [C12] a -> b: why".
std::vector<std::string> walkOf(const LogCapture& logs, const std::string& tag, PLMFlowId flow) {
  const std::string prefix = "[" + tag + "] " + fmt::format("{}", flow) + " ";
  std::vector<std::string> walk;
  for (const auto& line : logs.lines()) {
    const size_t at = line.find(prefix);
    const size_t arrow = line.find(" -> ", at);
    if (at == std::string::npos || arrow == std::string::npos) continue;
    const size_t colon = line.find(": ", arrow);
    walk.push_back(line.substr(arrow + 4, colon == std::string::npos ? std::string::npos : colon - arrow - 4));
  }
  return walk;
}

// Each way a flow goes through the path: the path moves its own view of the flow and
// logs each move with the flow's id; connecting, which only the path sees, reaches the
// client's record too, on the client's queue. A flow the path ends itself (a reject)
// is closing while its end is under way; one whose socket failed is removed at once. A
// flow the path ends before a socket is assigned never tells the record it connects.
TEST_F(TCPPathTest, ThePathMovesAFlowStateByStateAndTellsTheClientsRecordItConnects) {
  EchoServer echo;
  const uint16_t closed = freePort();
  route("host, reject.test, reject\nhost, down.test, DOWN\nfinal, direct\n", "",
        "shadowsocks = " + at(closed) + ", method = aes-128-gcm, password = pw, tag = DOWN\n");
  const PLMData request = plm_data("GET / HTTP/1.1\r\nHost: example.test\r\n\r\n");
  struct Case {
    const char* name;
    std::string target;
    uint16_t port;
    // A first payload the client writes after adding the flow.
    bool peeked;
    // The client ends its direction after its write, and waits for the destination's end.
    bool halfClose;
    std::vector<std::string> walk;
    // The client's record after the flow ended: told it connects, or left where it was.
    PLMFlowState record;
  };
  const std::vector<Case> cases = {
      {"direct",
       "127.0.0.1",
       echo.port,
       false,
       false,
       {"routing", "connecting", "opening", "closed"},
       PLMFlowState::kConnecting},
      {"the first payload starts the route",
       "127.0.0.1",
       echo.port,
       true,
       false,
       {"waiting for the first payload", "routing", "connecting", "opening", "closed"},
       PLMFlowState::kConnecting},
      {"half-closed by the client",
       "127.0.0.1",
       echo.port,
       false,
       true,
       {"routing", "connecting", "opening", "closed"},
       PLMFlowState::kConnecting},
      {"rejected", "reject.test", 80, false, false, {"routing", "closing", "closed"}, PLMFlowState::kAccepted},
      {"the destination refuses",
       "127.0.0.1",
       closed,
       false,
       false,
       {"routing", "connecting", "closed"},
       PLMFlowState::kConnecting},
      {"the server is down",
       "down.test",
       80,
       false,
       false,
       {"routing", "connecting", "closed"},
       PLMFlowState::kConnecting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<RecordingClient>(c.halfClose);
    auto path = tcpPath(client);
    LogCapture logs;
    auto record = std::make_shared<PLMFlow>();
    const PLMFlowRef ref(c.name, record);
    const PLMFlowId flow = testFlows()[ref] = path->addOutboundConnection(
        std::nullopt, ref, c.target, c.port, c.peeked ? std::optional(request) : std::nullopt, false, std::nullopt);
    ASSERT_EQ(flow, record->id());
    const bool reached = c.port == echo.port;
    if (reached || c.peeked) path->writeData(flow, request);
    if (c.halfClose) path->shutdownWrite(flow);
    if (reached) {
      ASSERT_TRUE(client->waitFor(c.name, [&](const FlowLog& f) { return f.received.size() == request.size(); }));
      if (!c.halfClose) path->close(flow);
    }
    ASSERT_TRUE(client->waitForDisconnect(c.name));
    EXPECT_EQ(walkOf(logs, "PLMTCPPath", flow), c.walk);
    // The client's record is moved on the client's queue: after the news it came before.
    EXPECT_EQ(record->state(), c.record);
    const std::vector<std::string> told =
        c.record == PLMFlowState::kConnecting ? std::vector<std::string>{"connecting"} : std::vector<std::string>{};
    EXPECT_EQ(walkOf(logs, "PLMFlow", flow), told);
  }
}

// A local port on the path's own queue: a flow it adds is routed within its call when
// the rules in memory answer (its record is connecting as the call returns), and the
// news that call gives come in a later turn, never inside it (a connect refused at
// once ends the flow within the call).
TEST_F(TCPPathTest, APortOnThePathsQueueHasItsFlowRoutedInItsCallAndHearsNoNewsInsideIt) {
  EchoServer echo;
  route("final, direct\n");
  struct Case {
    const char* name;
    std::string target;
    uint16_t port;
    bool reached;
  };
  const std::vector<Case> cases = {
      {"reached", "127.0.0.1", echo.port, true},
      {"refused at once", "0.0.0.0", echo.port, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<RecordingClient>();
    PLMPathServices with = services();
    with.queue = client->queue;
    auto path = tcpPath(client, with);
    auto record = std::make_shared<PLMFlow>();
    const PLMFlowRef ref(c.name, record);
    PLMFlowId flow;
    PLMFlowState atReturn = PLMFlowState::kAccepted;
    size_t newsInside = 0;
    client->queue->sync([&] {
      flow = path->addOutboundConnectionForSOCKS5ProxyService(std::nullopt, ref, c.target, c.port, std::nullopt);
      atReturn = record->state();
      newsInside = client->all().count(c.name);
    });
    EXPECT_EQ(atReturn, PLMFlowState::kConnecting);
    EXPECT_EQ(newsInside, 0u);
    if (c.reached) {
      path->writeData(flow, plm_data("ping"));
      ASSERT_TRUE(client->waitFor(c.name, [](const FlowLog& f) { return f.received.size() == 4; }));
      path->close(flow);
    }
    ASSERT_TRUE(client->waitForDisconnect(c.name));
    const FlowLog f = client->log(c.name);
    EXPECT_EQ(f.disconnects, 1);
    EXPECT_EQ(f.error.has_value(), !c.reached);
    if (c.reached) {
      EXPECT_EQ(f.writesDone, 1u);
    }
  }
}

TEST_F(TCPPathTest, ASecondRegistrationUnderALiveKeyLeavesTheFlowAlone) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["twice"] = path->addOutboundConnection(std::nullopt, "twice", "127.0.0.1", echo.port);
  EXPECT_NE(path->addOutboundConnection(std::nullopt, "twice", "127.0.0.1", echo.port), flowNamed("twice"));
  ASSERT_TRUE(client->waitFor("twice", [](const FlowLog& f) { return f.connects > 0; }));
  EXPECT_EQ(path->numberOfFlows(), 1u);
  path->close(flowNamed("twice"));
  ASSERT_TRUE(client->waitForDisconnect("twice"));
}

// A client that sends its request and ends its direction still gets the whole answer.
TEST_F(TCPPathTest, AClientHalfCloseKeepsTheAnswerComing) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>(/*halfClose=*/true);
  auto path = tcpPath(client);
  const PLMFlowId flow = path->addOutboundConnection(std::nullopt, "half", "127.0.0.1", echo.port);
  const PLMData data = patternData(3 * 1024 * 1024, 9);
  path->writeData(flow, data);
  path->shutdownWrite(flow);
  // The echo ends its side once ours has ended and it has sent everything back.
  ASSERT_TRUE(client->waitForDisconnect("half", 60s));
  const FlowLog f = client->log("half");
  EXPECT_EQ(f.received.size(), data.size());
  EXPECT_EQ(sha256Hex(f.received), sha256Hex(data));
  EXPECT_FALSE(f.error);
  EXPECT_EQ(f.disconnects, 1);
}

// The destination ends its direction: a half-close client hears of it and may still
// send; the flow ends once the client has ended too.
TEST_F(TCPPathTest, TheDestinationsEndReachesAHalfCloseClientWhichMayGoOnWriting) {
  uint16_t port = 0;
  const int listener = listenLoopback(&port);
  ASSERT_GE(listener, 0);
  std::string collected;
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    ::send(fd, "bye", 3, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) collected.append(buffer, size_t(n));
    close(fd);
  });
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>(/*halfClose=*/true);
  auto path = tcpPath(client);
  const PLMFlowId flow = path->addOutboundConnection(std::nullopt, "late", "127.0.0.1", port);
  ASSERT_TRUE(client->waitFor("late", [](const FlowLog& f) { return f.readClosed; }));
  EXPECT_EQ(client->log("late").disconnects, 0);
  path->writeData(flow, plm_data("still here"));
  ASSERT_TRUE(client->waitFor("late", [](const FlowLog& f) { return f.writesDone == 1; }));
  path->shutdownWrite(flow);
  ASSERT_TRUE(client->waitForDisconnect("late"));
  server.join();
  close(listener);
  const FlowLog f = client->log("late");
  EXPECT_EQ(std::string(f.received.begin(), f.received.end()), "bye");
  EXPECT_EQ(collected, "still here");
  EXPECT_EQ(f.disconnects, 1);
}

// A client that cannot half-close sees the flow end with the destination's end.
TEST_F(TCPPathTest, WithoutHalfCloseTheDestinationsEndEndsTheFlowAfterItsData) {
  uint16_t port = 0;
  const int listener = listenLoopback(&port);
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    ::send(fd, "all of it", 9, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buffer[64];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
  });
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["end"] = path->addOutboundConnection(std::nullopt, "end", "127.0.0.1", port);
  ASSERT_TRUE(client->waitForDisconnect("end"));
  server.join();
  close(listener);
  const FlowLog f = client->log("end");
  EXPECT_EQ(std::string(f.received.begin(), f.received.end()), "all of it");
  EXPECT_FALSE(f.error);
}

TEST_F(TCPPathTest, ARefusedDestinationEndsWithItsReasonAndTheRefusal) {
  const uint16_t closed = freePort();
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["refused"] = path->addOutboundConnection(std::nullopt, "refused", "127.0.0.1", closed);
  ASSERT_TRUE(client->waitForDisconnect("refused"));
  std::this_thread::sleep_for(100ms);
  const FlowLog f = client->log("refused");
  ASSERT_TRUE(f.error);
  EXPECT_EQ(f.error->domain, PLMTCPPathErrorDomain);
  EXPECT_EQ(f.error->code, PLMTCPPathErrorClosedWithReason);
  EXPECT_EQ(f.error->message, "Connection refused");
  EXPECT_EQ(f.refusals, 1);
  EXPECT_EQ(f.disconnects, 1);
}

TEST_F(TCPPathTest, FailuresOnTheWayEndTheFlowWithTheirReasons) {
  const uint16_t closed = freePort();
  route("host, nowhere.test, direct\nhost, down.test, DOWN\nfinal, direct\n", "",
        "shadowsocks = " + at(closed) + ", method = aes-128-gcm, password = pw, tag = DOWN\n");
  struct Case {
    std::string target;
    std::string reason;
    int refusals;
  };
  const std::vector<Case> cases = {
      // The name resolves to nothing: the destination is refused.
      {"nowhere.test", "No DNS results", 1},
      // The server is down: a failure of the server, not of the destination.
      {"down.test", "Connection refused", 0},
  };
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  for (const auto& c : cases) {
    testFlows()[c.target] = path->addOutboundConnection(std::nullopt, c.target, c.target, 80);
    ASSERT_TRUE(client->waitForDisconnect(c.target)) << c.target;
    std::this_thread::sleep_for(50ms);
    const FlowLog f = client->log(c.target);
    ASSERT_TRUE(f.error) << c.target;
    EXPECT_EQ(f.error->message, c.reason) << c.target;
    EXPECT_EQ(f.refusals, c.refusals) << c.target;
    EXPECT_EQ(f.disconnects, 1) << c.target;
  }
}

TEST_F(TCPPathTest, AFlowClosedWhileItsRouteIsLookedUpGetsOneDisconnectAndNoConnect) {
  EchoServer echo;
  route("final, direct\n");
  // Every lookup is held until the flows are closed, so each close surely lands while
  // its lookup is outstanding (unheld, a slow test thread lets flows connect first).
  std::mutex heldMutex;
  std::vector<std::function<void()>> held;
  auto with = services();
  with.filterLookup = [&, lookup = with.filterLookup](const std::string& target, const std::optional<std::string>& host,
                                                      const std::optional<std::string>& userAgent,
                                                      PLMPathServices::FilterPtr specific,
                                                      PLMFilterManager::LookupCompletion completion) {
    std::lock_guard<std::mutex> lock(heldMutex);
    held.push_back([=] { lookup(target, host, userAgent, specific, completion); });
  };
  with.filterLookupNow = nullptr;
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client, with);
  for (int i = 0; i < 50; i++) {
    const std::string info = "race-" + std::to_string(i);
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
    if (i % 2) path->writeData(flowNamed(info), plm_data("x"));
    path->close(flowNamed(info));
  }
  for (int i = 0; i < 50; i++) ASSERT_TRUE(client->waitForDisconnect("race-" + std::to_string(i)));
  EXPECT_EQ(path->numberOfFlows(), 0u);
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    EXPECT_EQ(held.size(), 50u);
    for (auto& lookup : held) lookup();
  }
  std::this_thread::sleep_for(300ms);
  for (const auto& [info, f] : client->all()) {
    EXPECT_EQ(f.disconnects, 1) << info;
    EXPECT_EQ(f.connects, 0) << info;
  }
  EXPECT_EQ(path->numberOfFlows(), 0u);
}

TEST_F(TCPPathTest, RequestSnapshotShowsTheOpenFlows) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["snap"] = path->addOutboundConnection(std::nullopt, "snap", "127.0.0.1", echo.port);
  path->writeData(flowNamed("snap"), plm_data("ping"));
  ASSERT_TRUE(client->waitFor("snap", [](const FlowLog& f) { return f.received.size() == 4; }));
  std::promise<std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>>> done;
  path->getRequestInfoWithCompletionHandler([&](bool ok, auto entries) { done.set_value(std::move(entries)); });
  auto entries = done.get_future().get();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second->type, 1u);
  EXPECT_EQ(entries[0].second->sentBytes, 4);
  EXPECT_EQ(entries[0].second->boundInterface, std::optional<std::string>("lo"));
  path->close(flowNamed("snap"));
  ASSERT_TRUE(client->waitForDisconnect("snap"));
}

TEST_F(TCPPathTest, AMoveToOrFromCellularClosesTheFlowsBoundToTheOtherKindWithCodeTwo) {
  EchoServer echo;
  route("final, direct\n");
  // The loopback stands for the cellular interface here.
  isCellular = [](const std::string& name) { return name == "lo"; };
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["cell"] = path->addOutboundConnection(std::nullopt, "cell", "127.0.0.1", echo.port);
  ASSERT_TRUE(client->waitFor("cell", [](const FlowLog& f) { return f.connects > 0; }));
  path->closeAllOutboundConnectionsForNetworkChangedToCellular(true);  // still fits
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client->log("cell").disconnects, 0);
  path->closeAllOutboundConnectionsForNetworkChangedToCellular(false);
  ASSERT_TRUE(client->waitForDisconnect("cell"));
  const FlowLog f = client->log("cell");
  ASSERT_TRUE(f.error);
  EXPECT_EQ(f.error->domain, PLMTCPPathErrorDomain);
  EXPECT_EQ(f.error->code, PLMTCPPathErrorNetworkChangedError);
}

TEST_F(TCPPathTest, CloseAllEndsEveryFlow) {
  EchoServer echo;
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  for (int i = 0; i < 5; i++)
    testFlows()["all-" + std::to_string(i)] =
        path->addOutboundConnection(std::nullopt, "all-" + std::to_string(i), "127.0.0.1", echo.port);
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(client->waitFor("all-" + std::to_string(i), [](const FlowLog& f) { return f.connects > 0; }));
  }
  path->closeAllOutboundConnections();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(client->waitForDisconnect("all-" + std::to_string(i)));
  EXPECT_EQ(path->numberOfFlows(), 0u);
}

TEST_F(TCPPathTest, SettingsAnswerAndTakeEffect) {
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  std::promise<bool> bound, reloaded;
  path->boundInterface(kPLMFilterBoundMultiInterface, [&](bool ok) { bound.set_value(ok); });
  path->reloadWithCompletionHandler([&](bool ok) { reloaded.set_value(ok); });
  EXPECT_TRUE(bound.get_future().get());
  EXPECT_TRUE(reloaded.get_future().get());
  EXPECT_EQ(path->boundInterfaceChoice(), kPLMFilterBoundMultiInterface);
}

}  // namespace
}  // namespace plm::test
