// The TCP stack's flows on a packet table: admission, the first payload and the wait,
// back-pressure both ways, the device's half-close, teardown and reaping.
#include <chrono>
#include <set>
#include <thread>

#include "TCPStackTestSupport.h"

namespace plm::test {
namespace {

const PLMData kRequest = plm_data("GET /file HTTP/1.1\r\nHost: files.example:8080\r\nUser-Agent: t/1\r\n\r\n");

TEST_F(TCPStackTest, AcceptedConnectionBecomesAFlowWithBothKeysAndNagleOff) {
  auto d = device("198.18.0.7", 443, 52100);
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->mapInfo(), "198.19.0.1:52100 - 198.18.0.7:443");
  EXPECT_FALSE(flow->isForwardingPackets());
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->flowForIndex(flow->id()); }), flow);
  ASSERT_NE(flow->pcb, nullptr);
  EXPECT_TRUE(flow->pcb->flags & TF_NODELAY);
  EXPECT_EQ(stateOf(flow), PLMFlowState::kWaitingForFirstPayload);

  auto second = device("198.18.0.7", 443, 52101, "10.0.0.5");
  auto other = connect(second);
  ASSERT_TRUE(other);
  EXPECT_GT(other->id(), flow->id()) << "ids are never handed out twice";
  EXPECT_TRUE(other->isForwardingPackets());
}

TEST_F(TCPStackTest, FirstPayloadGoesToThePathAsPeekDataAndIsWritten) {
  auto d = device("10.0.0.9", 80, 40000, "10.1.1.1");
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  ASSERT_EQ(path_->added.size(), 1u);
  const auto& added = path_->added[0];
  EXPECT_EQ(added.remoteInfo, flow->remoteInfo());
  EXPECT_EQ(added.source, std::optional<std::string>("10.1.1.1"));
  EXPECT_EQ(added.target, "10.0.0.9");
  EXPECT_EQ(added.port, 80);
  EXPECT_EQ(added.peek, std::optional<PLMData>(kRequest));
  EXPECT_FALSE(added.mitm);
  EXPECT_EQ(path_->written(flow->remoteInfo()), kRequest);
  EXPECT_EQ(stateOf(flow), PLMFlowState::kRouting);
  EXPECT_FALSE(flow->waitForPayloadTimer);
}

TEST_F(TCPStackTest, SilentDeviceIsHandedToThePathWithoutPeekDataAfterOneSecond) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  const auto started = std::chrono::steady_clock::now();
  settle();
  EXPECT_TRUE(path_->added.empty());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(path_->mutex_);
    return !path_->added.empty();
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  std::lock_guard lock(path_->mutex_);
  EXPECT_FALSE(path_->added[0].peek);
}

// The engine's first flow, half a minute after its start (a page's download once the
// engine ran idle): a tick that comes between the SYN and the handshake's ACK (a busy
// machine answers late) must not end the half-open connection and reset the request.
TEST_F(TCPStackTest, FirstFlowAfterAnIdleHalfMinuteSurvivesATickBeforeItsHandshakeAck) {
  tick(120);
  auto d = device("10.0.0.9", 8080, 40100);
  Segment syn = d.seg(SYN);
  syn.options = tcpiptest::operator+(tcpiptest::mssOption(1460), tcpiptest::scaleOption(d.scale));
  feed(syn);
  auto out = settle();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].has(SYN | ACK));
  tick();
  for (const auto& s : settle()) EXPECT_FALSE(s.has(RST)) << "reset one tick after the SYN";
  d.sndNxt++;
  d.rcvNxt = out[0].seq + 1;
  send(d, kRequest);
  for (const auto& s : settle()) EXPECT_FALSE(s.has(RST)) << "the request was reset";
  auto flow = flowOf(d);
  ASSERT_TRUE(flow);
  EXPECT_EQ(path_->written(flow->remoteInfo()), kRequest);
}

TEST_F(TCPStackTest, DuplicateConnectionOfALiveFlowIsRefusedWithAReset) {
  auto d = device();
  ASSERT_TRUE(connect(d));
  // The same four values again, as a fresh handshake (the old block is still there).
  stack_->tcpStackQueue()->sync([&] {
    for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next) p->local_port = 81;  // hide the old block from the demux
  });
  Device again = d;
  again.sndNxt = 90000;
  Segment syn = again.seg(SYN);
  syn.options = tcpiptest::mssOption(1460);
  feed(syn);
  auto out = settle();
  ASSERT_EQ(out.size(), 1u);
  again.sndNxt++;
  again.rcvNxt = out[0].seq + 1;
  feed(again.seg(ACK));
  out = settle();
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().has(RST));
  EXPECT_EQ(flowCount(), 1u);
}

// After one refusal reported by the path, 11 SYNs get a reset with window 0 and the
// 12th and later get nothing.
TEST_F(TCPStackTest, RefusedDestinationAnswersResetsThenSilence) {
  struct Case {
    const char* destination;
    bool forced;
    bool remembered;
  };
  const Case cases[] = {{"198.18.0.20", false, true}, {"203.0.113.5", false, false}, {"203.0.113.6", true, true}};
  uint16_t port = 41000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    // A fresh stack: its refusal window starts now.
    stack_.reset();
    makeStack();
    seen_ = delegate_->count();
    auto d = device(c.destination, 443, port++);
    auto flow = connect(d);
    ASSERT_TRUE(flow);
    // The path refuses what it was handed.
    send(d, kRequest);
    settle();
    path_->answer([&](auto& p) { p.outboundPathDidRefuseConnection(flow->remoteInfo(), c.forced); });
    std::vector<int> answers;
    for (int i = 0; i < 13; i++) {
      auto next = device(c.destination, 443, port++);
      Segment syn = next.seg(SYN);
      feed(syn);
      std::vector<Segment> out;
      for (const auto& segment : settle())
        if (segment.dport == next.port) out.push_back(segment);  // not the first flow's late ACK
      answers.push_back(out.empty() ? 0 : out[0].has(RST) ? (out[0].window == 0 ? 2 : 3) : 1);
    }
    std::vector<int> expected(13, 1);
    if (c.remembered) {
      for (int i = 0; i < 11; i++) expected[i] = 2;
      expected[11] = expected[12] = 0;
    }
    EXPECT_EQ(answers, expected);
  }
}

// Device -> server: a flow starts at the floor and its window grows by what the path
// reports written (it doubles per window written), past the connection's first full
// window up to the most its scale shows: a client behind the engine fills a window
// within a turn of the engine's loop, and at 1 MiB it then sat at a closed window
// each turn (a lost window update or last ACK cost its sender a 200 ms time-out). The window
// stays closed by what the path has not written and reopens by each write the path
// reports done, without a question back. The opening leaves in an update of its own
// while the device sees at most half the window open, else on the ACK of the device's
// next data.
TEST_F(TCPStackTest, DeviceWindowReopensAsThePathReportsWrites) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  EXPECT_EQ(windowOf(flow), PLMTCPStack::kTowardServerFloor);
  send(d, kRequest);
  settle();
  reportWrites(flow);
  const uint32_t full = tcpip::kWindowScaledMost;
  std::vector<uint32_t> filled;
  for (uint32_t i = 0; i < 8 && windowOf(flow) < full; i++) {
    filled.push_back(windowOf(flow));
    send(d, tcpiptest::pattern(filled.back(), i));
    settle();
    reportWrites(flow);
  }
  const uint32_t start = PLMTCPStack::kTowardServerFloor + uint32_t(kRequest.size());
  EXPECT_EQ(filled, (std::vector<uint32_t>{start, 2 * start, 4 * start, 8 * start, 16 * start}));
  EXPECT_EQ(windowOf(flow), full);
  const size_t writtenBefore = path_->written(flow->remoteInfo()).size();

  // More than half the window: its partial reopening leaves in an update of its own.
  const PLMData upload = tcpiptest::pattern(3000000);
  send(d, upload);
  auto out = settle();
  ASSERT_FALSE(out.empty());
  const uint32_t closedWindow = uint32_t(out.back().window) << 6;
  EXPECT_LT(closedWindow, full - 2950000u);
  EXPECT_EQ(path_->written(flow->remoteInfo()).size(), writtenBefore + upload.size());

  path_->answer([&](auto& p) { p.outboundPathDidWriteAllData(flow->remoteInfo()); });
  out = settle();
  EXPECT_TRUE(out.empty()) << "no window update before a write is reported done";

  ASSERT_LT(reportWrites(flow, upload.size() / 2), upload.size());
  out = settle();
  ASSERT_FALSE(out.empty());
  const uint32_t partly = uint32_t(out.back().window) << 6;
  EXPECT_GT(partly, closedWindow + 40000u);
  EXPECT_LT(partly, full - 4 * 4024u) << "only what was reported written reopens";
  EXPECT_FALSE(stack_->tcpStackQueue()->syncValue([&] { return flow->windowLengthArray.empty(); }));

  reportWrites(flow);
  out = settle();
  EXPECT_TRUE(out.empty()) << "the device sees more than half the window open: no update of its own";
  EXPECT_TRUE(stack_->tcpStackQueue()->syncValue([&] { return flow->windowLengthArray.empty(); }));
  send(d, tcpiptest::pattern(2920, 5));  // two segments: acknowledged at once
  out = settle();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().ack, d.sndNxt);
  EXPECT_GT(uint32_t(out.back().window) << 6, full - 4 * 4024u) << "the whole opening rides on the ACK";
}

// Device -> server across flows: a flow's credit (its open window plus its bytes not
// yet written) comes from a budget the flows share. A flow grows by what it writes, as
// far as the budget's rest or its share; flows that were given much drift back to the
// budget.
TEST_F(TCPStackTest, DeviceWindowsStayWithinTheCreditTheFlowsShare) {
  remakeStack(PLMTCPStack::kTowardDeviceBudget, 300000);
  auto a = device("198.18.0.7", 80, 40000);
  auto b = device("198.18.0.8", 80, 40001);
  auto flowA = connect(a);
  auto flowB = connect(b);
  ASSERT_TRUE(flowA && flowB);
  const auto credit = [&] {
    return stack_->tcpStackQueue()->syncValue([&] {
      const auto& b = stack_->towardServerBudget();
      return std::make_pair(b.held(), b.holdingFlows());
    });
  };
  const uint32_t floor = PLMTCPStack::kTowardServerFloor, r = uint32_t(kRequest.size());
  EXPECT_EQ(windowOf(flowA), floor);
  EXPECT_EQ(windowOf(flowB), floor);

  send(a, kRequest);
  send(b, kRequest);
  settle();
  reportWrites(flowA);
  reportWrites(flowB);
  EXPECT_EQ(windowOf(flowA), floor + r) << "a few bytes written: only those more";
  EXPECT_EQ(windowOf(flowB), floor + r);

  // Each device fills the window it sees, and the path writes it all.
  send(a, tcpiptest::pattern(floor + r, 1));
  settle();
  reportWrites(flowA);
  EXPECT_EQ(windowOf(flowA), 300000u - (floor + r)) << "a window written: the budget's rest, beyond its share";
  send(b, tcpiptest::pattern(floor + r, 2));
  settle();
  EXPECT_EQ(credit(), std::make_pair(uint64_t(300000), size_t(2)));
  EXPECT_EQ(windowOf(flowB), 0u);
  reportWrites(flowB);
  EXPECT_EQ(windowOf(flowB), 150000u) << "under its share: up to it, though the budget is spent";

  // A, over its share with the budget spent, drifts back to its share as it is
  // written: the budget's whole.
  const uint32_t shownA = windowOf(flowA);
  send(a, tcpiptest::pattern(shownA, 3));
  settle();
  reportWrites(flowA, 1);
  const uint64_t heldA = stack_->tcpStackQueue()->syncValue([&] { return flowA->heldTowardServer; });
  EXPECT_GT(heldA, 0u);
  EXPECT_EQ(windowOf(flowA) + heldA, 150000u) << "over its share with the budget spent: its share, no more";
  reportWrites(flowA);
  EXPECT_EQ(windowOf(flowA), 150000u);
  EXPECT_EQ(credit(), std::make_pair(uint64_t(300000), size_t(2)));
  // The rest of the window is not lost: a close gives it all back (a FIN, no reset).
  path_->answer([&](auto& p) { p.outboundPathDidDisconnect(flowA->remoteInfo(), std::nullopt); });
  bool fin = false;
  auto out = settle();
  for (const auto& s : out) EXPECT_FALSE(s.has(RST));
  receive(a, out, true, &fin);
  EXPECT_TRUE(fin);
  EXPECT_EQ(credit(), std::make_pair(uint64_t(150000), size_t(1)));
}

// Flows opened in a burst, each of whose devices then fills the window it was shown
// while the path writes nothing (an upload test's streams after their first small
// write): each holds its floor and its first bytes, not a full window beside them,
// however much of the budget was left when it opened.
TEST_F(TCPStackTest, FlowsOpenedInABurstHoldTheirFloorsNotAWindowEach) {
  const uint64_t floor = PLMTCPStack::kTowardServerFloor, r = kRequest.size();
  // Budget 1 MiB: a flow's request written grows it by those bytes while the floors
  // leave room in the budget, not once they fill it.
  struct Case {
    size_t flows;
    uint64_t each;
  } cases[] = {{1, floor + r}, {4, floor + r}, {12, floor}};
  for (const auto& k : cases) {
    remakeStack(PLMTCPStack::kTowardDeviceBudget, 1048576);
    std::vector<Device> devices;
    std::vector<PLMTunnelMapPtr> flows;
    for (size_t i = 0; i < k.flows; i++) {
      devices.push_back(device("198.18.0.7", 80, uint16_t(41000 + i)));
      flows.push_back(connect(devices.back()));
      ASSERT_TRUE(flows.back());
    }
    for (size_t i = 0; i < k.flows; i++) {
      send(devices[i], kRequest);
      settle();
      reportWrites(flows[i]);
    }
    uint64_t held = 0;
    for (size_t i = 0; i < k.flows; i++) {
      const uint32_t shown = windowOf(flows[i]);
      send(devices[i], tcpiptest::pattern(shown, uint32_t(i)));
      settle();
      held += stack_->tcpStackQueue()->syncValue([&] { return flows[i]->heldTowardServer; });
      EXPECT_EQ(path_->written(flows[i]->remoteInfo()).size(), kRequest.size() + shown) << "nothing is dropped";
    }
    EXPECT_EQ(held, k.flows * k.each) << k.flows << " flows";
  }
}

// Server -> device: one path read at a time, only when the send buffer took
// everything queued; each acknowledgement writes more.
TEST_F(TCPStackTest, ServerDataWaitsForTheDevicesAcknowledgementsAndReadsOneAtATime) {
  auto d = device();
  d.window = 65535;
  d.scale = 7;  // 8 MiB: the send buffer is the limit
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  const std::string remote = flow->remoteInfo();
  const PLMData body = tcpiptest::pattern(1200000, 3);
  path_->answer([&](auto& p) { p.outboundPathDidReadData(body, remote); });
  auto out = settle();
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return tcp_sndbuf(flow->pcb); }), 0u) << "the send buffer is full";
  EXPECT_EQ(path_->count(path_->reads, remote), 0u) << "no read while bytes wait for the send buffer";
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return flow->pcbPayloadArray.size(); }), 1u);

  EXPECT_EQ(receiveUntil(d, out, body.size()), body);
  EXPECT_EQ(path_->count(path_->reads, remote), 1u) << "one read once everything was taken";
  EXPECT_TRUE(stack_->tcpStackQueue()->syncValue([&] { return flow->pcbPayloadArray.empty(); }));
}

// Server -> device: large full blocks go into the connection by reference, small or
// sparse ones by copy; either way the device gets every byte in order, also when a
// segment is lost and resent from a block the flow has already let go of.
TEST_F(TCPStackTest, ServerBlocksArriveByteExactWhetherLentOrCopiedAndThroughLoss) {
  auto d = device();
  d.window = 65535;
  d.scale = 7;
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  const std::string remote = flow->remoteInfo();
  struct Block {
    size_t size, capacity;
  } blocks[] = {{65536, 65536}, {1000, 1000}, {3000, 65536}, {200000, 200000}, {2047, 2047}, {70001, 70001}};
  PLMData expected;
  uint32_t seed = 20;
  for (const auto& b : blocks) {
    PLMData block;
    block.reserve(b.capacity);
    const PLMData bytes = tcpiptest::pattern(b.size, seed++);
    block.insert(block.end(), bytes.begin(), bytes.end());
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    path_->answer([&](auto& p) { p.outboundPathDidReadData(std::move(block), remote); });
  }
  // The device loses the 10th data segment once and acknowledges each segment on its
  // own, so the duplicates ask for it again.
  PLMData got;
  std::set<uint32_t> seen;
  size_t dataSegments = 0;
  bool lost = false;
  for (int round = 0; round < 2000 && got.size() < expected.size(); round++) {
    auto out = settle();
    if (out.empty()) tick(2);
    for (const auto& s : out) {
      if (s.dport != d.port || s.payload.empty()) continue;
      if (seen.insert(s.seq).second && ++dataSegments == 10) {
        lost = true;
        continue;
      }
      if (s.seq == d.rcvNxt) {
        got.insert(got.end(), s.payload.begin(), s.payload.end());
        d.rcvNxt += uint32_t(s.payload.size());
      }
      feed(d.seg(ACK));
    }
  }
  EXPECT_TRUE(lost);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(stack_->tcpStackQueue()->syncValue([&] { return flow->pcbPayloadArray.empty(); }));
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->towardDeviceBudget().held(); }), 0u);
}

// Two flows past their requests, on a stack whose budget toward the device is 300,000
// bytes: a flow alone may take a whole read beside what it holds, one of two a little less.
class TCPStackTwoFlowsTest : public TCPStackTest {
 protected:
  static constexpr uint64_t kHalf = 150000;
  static_assert(kHalf > PLMTCPStack::kTowardDeviceRead && 80000 + PLMTCPStack::kTowardDeviceRead > kHalf &&
                    80000 + PLMTCPStack::kTowardDeviceRead <= 2 * kHalf,
                "a flow holding 80,000 bytes can read alone but not beside another");
  void SetUp() override {
    TCPStackTest::SetUp();
    remakeStack(2 * kHalf);
    flowA = connect(a);
    flowB = connect(b);
    ASSERT_TRUE(flowA && flowB);
    send(a, kRequest);
    send(b, kRequest);
    settle();
    remoteA = flowA->remoteInfo();
    remoteB = flowB->remoteInfo();
  }
  Device a = device("198.18.0.7", 80, 40000);
  Device b = device("198.18.0.8", 80, 40001);
  PLMTunnelMapPtr flowA, flowB;
  std::string remoteA, remoteB;
};

// Server -> device across flows: the bytes queued toward the device are a budget the
// flows holding any share. A flow alone reads on while a whole read fits beside what it
// holds; a second flow holding as much is under its half, but a read would not fit
// there, so it waits until the device drains it that far.
TEST_F(TCPStackTwoFlowsTest, FlowOverItsShareOfTheBudgetStopsReadingUntilTheDeviceDrains) {
  const auto budget = [&] {
    return stack_->tcpStackQueue()->syncValue([&] {
      const auto& b = stack_->towardDeviceBudget();
      return std::make_pair(b.held(), b.holdingFlows());
    });
  };

  const PLMData answerA = tcpiptest::pattern(80000, 1), answerB = tcpiptest::pattern(80000, 2);
  path_->answer([&](auto& p) { p.outboundPathDidReadData(answerA, remoteA); });
  auto outA = settle();
  EXPECT_EQ(path_->count(path_->reads, remoteA), 1u) << "alone, a read fits beside 80,000 bytes";
  EXPECT_EQ(budget(), std::make_pair(uint64_t(80000), size_t(1)));

  path_->answer([&](auto& p) { p.outboundPathDidReadData(answerB, remoteB); });
  auto out = settle();
  EXPECT_EQ(path_->count(path_->reads, remoteB), 0u) << "two flows: a read beside 80,000 bytes is over a half";
  EXPECT_EQ(budget(), std::make_pair(uint64_t(160000), size_t(2)));

  // The bytes B held when it read (its read on its way counts toward what it holds).
  uint64_t heldAtRead = UINT64_MAX;
  const auto queuedB = [&] { return stack_->tcpStackQueue()->syncValue([&] { return flowB->queuedTowardDevice; }); };
  const PLMData gotB = receiveUntil(b, out, answerB.size(), [&] {
    if (heldAtRead == UINT64_MAX && path_->count(path_->reads, remoteB) > 0) heldAtRead = queuedB();
  });
  // A read at the last acknowledgement comes after the last round.
  if (heldAtRead == UINT64_MAX && path_->count(path_->reads, remoteB) > 0) heldAtRead = queuedB();
  EXPECT_EQ(gotB, answerB);
  EXPECT_EQ(path_->count(path_->reads, remoteB), 1u) << "drained until a read fits: the flow reads again, once";
  EXPECT_LE(heldAtRead, kHalf - PLMTCPStack::kTowardDeviceRead) << "no read before a whole one fits its half";
  const uint64_t read = PLMTCPStack::kTowardDeviceRead;
  EXPECT_EQ(budget(), std::make_pair(80000 + read, size_t(2))) << "B's read on its way counts whole";

  EXPECT_EQ(receiveUntil(a, outA, answerA.size()), answerA);
  EXPECT_EQ(budget(), std::make_pair(read, size_t(1)));
  EXPECT_EQ(path_->count(path_->reads, remoteA), 1u) << "one read at a time";
  tick(2);
  EXPECT_EQ(budget(), std::make_pair(uint64_t(0), size_t(0))) << "a read whose bytes never came, after two ticks";
}

// A flow that asked for a read holding nothing counts a whole read until its bytes come:
// flows whose servers are slow to answer would otherwise leave the flows still holding
// bytes shares as if they had ended. Two ticks without its bytes and it no longer counts.
TEST_F(TCPStackTwoFlowsTest, FlowWaitingForItsServerCountsAWholeReadForTwoTicks) {
  const uint64_t read = PLMTCPStack::kTowardDeviceRead;
  const auto budget = [&] {
    return stack_->tcpStackQueue()->syncValue([&] {
      const auto& b = stack_->towardDeviceBudget();
      return std::make_pair(b.held(), b.holdingFlows());
    });
  };
  // A's bytes are copied into its connection (a block filled under half is not lent), so
  // they free its budget as the device acknowledges them.
  const PLMData answerA = tcpiptest::pattern(200000, 1);
  PLMData sparse = answerA;
  sparse.reserve(500000);
  path_->answer([&](auto& p) { p.outboundPathDidReadData(std::move(sparse), remoteA); });
  auto outA = settle();
  path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(30000, 2), remoteB); });
  ASSERT_EQ(receiveUntil(b, settle(), 30000).size(), 30000u);
  ASSERT_EQ(path_->count(path_->reads, remoteB), 1u) << "drained, B asks its server for more";
  EXPECT_EQ(budget(), std::make_pair(200000 + read, size_t(2))) << "B's read on its way counts whole";

  uint64_t queuedAtRead = UINT64_MAX;
  const auto queuedA = [&] { return stack_->tcpStackQueue()->syncValue([&] { return flowA->queuedTowardDevice; }); };
  EXPECT_EQ(receiveUntil(a, outA, answerA.size(),
                         [&] {
                           if (queuedAtRead == UINT64_MAX && path_->count(path_->reads, remoteA) > 0)
                             queuedAtRead = queuedA();
                         }),
            answerA);
  if (queuedAtRead == UINT64_MAX && path_->count(path_->reads, remoteA) > 0) queuedAtRead = queuedA();
  EXPECT_EQ(path_->count(path_->reads, remoteA), 1u);
  EXPECT_LE(queuedAtRead, kHalf - read) << "A's share stayed a half while B waited for its server";

  tick(2);
  EXPECT_EQ(budget(), std::make_pair(uint64_t(0), size_t(0))) << "reads whose bytes never came, after two ticks";
}

// A flow waiting for room to read is woken by its own acknowledgements: when another
// flow's end has given its share back, the first of them reads, at a hold the half it
// had would not have allowed.
TEST_F(TCPStackTwoFlowsTest, FlowWaitingForRoomReadsOnceAnotherFlowsShareFreesUp) {
  path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(50000, 1), remoteB); });
  auto outB = settle();
  const PLMData answerA = tcpiptest::pattern(90000, 2);
  path_->answer([&](auto& p) { p.outboundPathDidReadData(answerA, remoteA); });
  auto outA = settle();
  ASSERT_EQ(path_->count(path_->reads, remoteA), 0u) << "a read beside 90,000 bytes is over a half";

  // B leaves: A's share is the whole budget, though nothing tells A yet.
  feed(b.seg(RST));
  settle();
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->towardDeviceBudget().holdingFlows(); }), 1u);
  EXPECT_EQ(path_->count(path_->reads, remoteA), 0u);

  uint64_t heldAtRead = UINT64_MAX;
  const PLMData gotA = receiveUntil(a, outA, answerA.size(), [&] {
    const uint64_t held = stack_->tcpStackQueue()->syncValue([&] { return flowA->heldTowardDevice; });
    if (heldAtRead == UINT64_MAX && path_->count(path_->reads, remoteA) > 0) heldAtRead = held;
  });
  EXPECT_EQ(gotA, answerA);
  EXPECT_EQ(path_->count(path_->reads, remoteA), 1u) << "the flow reads again, once";
  EXPECT_GT(heldAtRead, kHalf - PLMTCPStack::kTowardDeviceRead) << "at its first acknowledgement, not at a half's";
}

// A block the connection's buffers lend from is held whole until the device acknowledged
// its last byte: a flow sharing the budget counts the whole buffer, and reads the next
// block only once that one is gone, not beside its unacknowledged tail.
TEST_F(TCPStackTwoFlowsTest, FlowCountsTheWholeBufferItsUnacknowledgedBytesPin) {
  path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(80000, 1), remoteA); });
  settle();
  PLMData answerB = tcpiptest::pattern(100000, 2);
  answerB.reserve(131072);
  const PLMData expected = answerB;
  path_->answer([&](auto& p) { p.outboundPathDidReadData(std::move(answerB), remoteB); });
  auto out = settle();
  const auto heldB = [&] { return stack_->tcpStackQueue()->syncValue([&] { return flowB->heldTowardDevice; }); };
  const auto ackedB = [&] { return stack_->tcpStackQueue()->syncValue([&] { return flowB->totalSentBytes; }); };
  EXPECT_EQ(heldB(), 131072u) << "the whole buffer, not the 100,000 bytes it carries";

  uint64_t ackedAtRead = UINT64_MAX, heldBefore = 0;
  const PLMData gotB = receiveUntil(b, out, expected.size(), [&] {
    if (ackedAtRead == UINT64_MAX && path_->count(path_->reads, remoteB) > 0) ackedAtRead = ackedB();
    if (ackedAtRead == UINT64_MAX) heldBefore = heldB();
  });
  settle();
  if (ackedAtRead == UINT64_MAX && path_->count(path_->reads, remoteB) > 0) ackedAtRead = ackedB();
  EXPECT_EQ(gotB, expected);
  EXPECT_EQ(heldBefore, 131072u) << "held whole while any of its bytes was unacknowledged";
  EXPECT_EQ(ackedAtRead, expected.size()) << "the next read once the block was acknowledged whole";
  EXPECT_EQ(path_->count(path_->reads, remoteB), 1u);
  EXPECT_EQ(heldB(), PLMTCPStack::kTowardDeviceRead) << "the next read on its way counts whole";
}

// A flow alone with its share at the ceiling reads beside a nearly full send buffer: the
// read's rest waits queued and refills the buffer as the device acknowledges, so the
// flow keeps its full window.
TEST_F(TCPStackTest, FlowAloneReadsBesideANearlyFullSendBuffer) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  const std::string remote = flow->remoteInfo();
  const uint64_t nearlyFull = lwip_get_default_snd_buff() - PLMTCPStack::kTowardDeviceRead / 2;
  path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(nearlyFull, 4), remote); });
  settle();
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return flow->heldTowardDevice; }), nearlyFull);
  EXPECT_EQ(path_->count(path_->reads, remote), 1u) << "a whole read is asked beside the send buffer";
}

// A flow that ends gives its part of the budget back.
TEST_F(TCPStackTest, EndedFlowGivesItsBytesTowardTheDeviceBack) {
  auto d = device();
  d.window = 0;  // the device reads nothing: the answer stays queued
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(50000), flow->remoteInfo()); });
  settle();
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->towardDeviceBudget().held(); }), 50000u);
  feed(d.seg(RST));
  settle();
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->towardDeviceBudget().held(); }), 0u);
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->towardDeviceBudget().holdingFlows(); }), 0u);
}

// A busy flow's batch is handed on in blocks of 65,536 bytes and a rest, each made at
// the size it fills (no block reserves more than it carries).
TEST_F(TCPStackTest, PayloadsOfABusyFlowAreCoalescedPerBatch) {
  struct Case {
    size_t bytes;  // one read, in segments of the device's MSS
    std::vector<size_t> blocks;
  } cases[] = {
      {1460 * 3, {4380}},
      {87600, {PLMTCPStack::kCoalesceChunk, 22064}},
      {131000, {PLMTCPStack::kCoalesceChunk, 65464}},
  };
  uint16_t port = 40100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.bytes);
    auto d = device("198.18.0.7", 80, port++);
    auto flow = connect(d);
    ASSERT_TRUE(flow);
    for (int i = 0; i < 8; i++) send(d, plm_data("p" + std::to_string(i)));  // 8 single payloads
    settle();
    const size_t before = path_->writes.size();
    const PLMData bulk = tcpiptest::pattern(uint32_t(k.bytes), 5);
    send(d, bulk);
    settle();
    std::vector<size_t> sizes;
    for (size_t i = before; i < path_->writes.size(); i++) {
      sizes.push_back(path_->writes[i].second.size());
      EXPECT_EQ(path_->writes[i].second.capacity(), path_->writes[i].second.size());
    }
    EXPECT_EQ(sizes, k.blocks);
    PLMData all = path_->written(flow->remoteInfo());
    ASSERT_GE(all.size(), bulk.size());
    EXPECT_TRUE(std::equal(bulk.begin(), bulk.end(), all.end() - long(bulk.size())));
  }
}

TEST_F(TCPStackTest, FirstPayloadsOfAFlowAreHandledOneByOneEvenInOneBatch) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, tcpiptest::pattern(1460 * 20, 2));  // one batch of 20 segments, the flow's first
  settle();
  ASSERT_EQ(path_->writes.size(), 20u);
  for (const auto& [remote, data] : path_->writes) EXPECT_EQ(data.size(), 1460u);
}

// The fault the half-close mends: a device that shuts its sending direction down still
// gets the whole answer.
TEST_F(TCPStackTest, DeviceFinEndsOnlyItsDirectionAndTheAnswerStillArrives) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest, ACK | PSH | FIN);
  auto out = settle();
  const std::string remote = flow->remoteInfo();
  EXPECT_EQ(path_->written(remote), kRequest);
  EXPECT_EQ(path_->count(path_->shutdowns, remote), 1u);
  EXPECT_EQ(path_->count(path_->closes, remote), 0u);
  for (const auto& s : out) EXPECT_FALSE(s.has(FIN) || s.has(RST));
  EXPECT_EQ(stateOf(flow), PLMFlowState::kHalfClosedDeviceSide);

  const PLMData body = tcpiptest::pattern(300000, 9);
  path_->answer([&](auto& p) { p.outboundPathDidReadData(body, remote); });
  path_->answer([&](auto& p) { p.outboundPathDidCloseReadStream(remote); });
  out = settle();
  PLMData got;
  bool fin = false;
  for (int round = 0; round < 300 && !fin; round++) {
    const PLMData piece = receive(d, out, true, &fin);
    got.insert(got.end(), piece.begin(), piece.end());
    out = settle();
  }
  EXPECT_EQ(got.size(), body.size());
  EXPECT_EQ(got, body);
  EXPECT_TRUE(fin) << "the device connection ends after the whole answer";
  EXPECT_EQ(flowCount(), 0u);
  EXPECT_EQ(connectedFlows(), 0u);
  EXPECT_EQ(path_->count(path_->closes, remote), 1u);
}

// A parser holding the device's bytes (a request head not yet whole) hands them on
// when the device ends: they reach the path before its write side is shut.
TEST_F(TCPStackTest, BytesTheParserHoldsLeaveBeforeTheDevicesEnd) {
  inspection_->holdsUntilEnd = true;
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  const PLMData token = plm_data("hello");
  send(d, token);
  settle();
  const std::string remote = flow->remoteInfo();
  EXPECT_TRUE(path_->written(remote).empty());
  send(d, {}, ACK | FIN);
  settle();
  EXPECT_EQ(path_->written(remote), token);
  std::lock_guard lock(path_->mutex_);
  EXPECT_EQ(path_->writtenAtShutdown, std::vector<size_t>{token.size()});
}

TEST_F(TCPStackTest, FinBeforeAnyPayloadAsksThePathAtOnceAndShutsItsWriteDown) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, {}, ACK | FIN);
  settle();
  ASSERT_EQ(path_->added.size(), 1u);
  EXPECT_FALSE(path_->added[0].peek);
  EXPECT_EQ(path_->count(path_->shutdowns, flow->remoteInfo()), 1u);
  EXPECT_EQ(flowCount(), 1u);
}

TEST_F(TCPStackTest, OutboundDisconnectWithQueuedDataClosesOnceItIsOut) {
  auto d = device();
  d.window = 4000;  // at most about 4 KiB in flight (scaled by 2^7 the device still
  d.scale = 0;      // advertises 4000: no scaling offered)
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  const std::string remote = flow->remoteInfo();
  for (int i = 0; i < 3; i++)
    path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(200000, i), remote); });
  path_->answer([&](auto& p) { p.outboundPathDidDisconnect(remote, std::nullopt); });
  auto out = settle();
  EXPECT_TRUE(flow->remoteCloseEventReceived());
  EXPECT_EQ(flowCount(), 1u) << "open until the queued answer is out";
  PLMData got;
  bool fin = false;
  for (int round = 0; round < 400 && !fin; round++) {
    const PLMData piece = receive(d, out, true, &fin);
    got.insert(got.end(), piece.begin(), piece.end());
    out = settle();
  }
  EXPECT_EQ(got.size(), 600000u);
  EXPECT_TRUE(fin);
  EXPECT_EQ(flowCount(), 0u);
}

// The server's bytes fill the device connection's send buffer exactly and all of it is
// in flight when the server ends: the device still gets a FIN after every byte, not a
// reset (a close-framed body would end in curl's (56) though it came whole).
TEST_F(TCPStackTest, ServerEndWithTheWholeSendBufferInFlightClosesWithAFin) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  stack_->tcpStackQueue()->sync([&] { flow->pcb->cwnd = 1 << 22; });
  const std::string remote = flow->remoteInfo();
  const size_t block = lwip_get_default_snd_buff() / 4;
  PLMData sent;
  for (int i = 0; i < 4; i++) {
    const PLMData bytes = tcpiptest::pattern(block, i);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    path_->answer([&](auto& p) { p.outboundPathDidReadData(bytes, remote); });
  }
  auto out = settle();
  ASSERT_EQ(stack_->tcpStackQueue()->syncValue([&] { return flow->pcb ? tcp_sndbuf(flow->pcb) : 1u; }), 0u);
  path_->answer([&](auto& p) { p.outboundPathDidCloseReadStream(remote); });
  const auto closing = settle();
  out.insert(out.end(), closing.begin(), closing.end());
  PLMData got;
  bool fin = false, rst = false;
  for (int round = 0; round < 100 && !fin && !rst; round++) {
    for (const auto& s : out) rst = rst || (s.dport == d.port && s.has(RST));
    const PLMData piece = receive(d, out, true, &fin);
    got.insert(got.end(), piece.begin(), piece.end());
    out = settle();
  }
  EXPECT_FALSE(rst);
  EXPECT_TRUE(fin);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(flowCount(), 0u);
}

// How each outbound ending reaches the device.
TEST_F(TCPStackTest, OutboundEndingsTable) {
  struct Case {
    const char* name;
    std::optional<PLMError> error;
    bool rewriteWaiting;
    bool closes;          // FIN now
    bool resets = false;  // RST now (and no FIN)
  };
  const Case cases[] = {
      {"orderly", std::nullopt, false, true},
      {"network changed", PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorNetworkChangedError, "x"), false, true},
      {"other error", PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorClosedWithReason, "x"), false, true},
      {"broken", PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorBrokenError, "x"), false, false, true},
      {"during a local answer", std::nullopt, true, false},
  };
  uint16_t port = 42000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = device("198.18.0.9", 80, port++);
    auto flow = connect(d);
    ASSERT_TRUE(flow);
    send(d, kRequest);
    settle();
    stack_->tcpStackQueue()->sync([&] { flow->waitingForRewriteBackData = c.rewriteWaiting; });
    path_->answer([&](auto& p) { p.outboundPathDidDisconnect(flow->remoteInfo(), c.error); });
    auto out = settle();
    bool fin = false, rst = false;
    for (const auto& s : out) {
      fin = fin || s.has(FIN);
      rst = rst || s.has(RST);
    }
    EXPECT_EQ(fin, c.closes);
    EXPECT_EQ(rst, c.resets) << "a close never resets, a broken flow always does";
    EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return stack_->flowForMapInfo(flow->mapInfo()) != nullptr; }),
              !c.closes && !c.resets);
  }
}

// A server side that broke with bytes still queued for the device: they all reach it,
// and only once it has acknowledged them does the reset follow, never a FIN.
TEST_F(TCPStackTest, ABrokenServerSideResetsTheDeviceOnceItHasEveryByte) {
  auto d = device();
  d.window = 4000;  // a few KiB in flight at a time, so most of the answer waits
  d.scale = 0;
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  const std::string remote = flow->remoteInfo();
  path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(100000, 3), remote); });
  path_->answer([&](auto& p) {
    p.outboundPathDidDisconnect(remote, PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorBrokenError, "reset"));
  });
  auto out = settle();
  PLMData got;
  bool fin = false, rst = false;
  for (int round = 0; round < 400 && !rst; round++) {
    for (const auto& s : out) {
      if (s.dport != d.port || !s.has(RST)) continue;
      rst = true;
      EXPECT_EQ(got.size(), 100000u) << "the reset came before every byte was acknowledged";
    }
    if (rst) break;
    const PLMData piece = receive(d, out, true, &fin);
    got.insert(got.end(), piece.begin(), piece.end());
    out = settle();
  }
  EXPECT_EQ(got, tcpiptest::pattern(100000, 3));
  EXPECT_TRUE(rst);
  EXPECT_FALSE(fin) << "a FIN would tell the device the stream was whole";
  EXPECT_EQ(flowCount(), 0u);
  EXPECT_EQ(connectedFlows(), 0u);
}

TEST_F(TCPStackTest, DeviceResetEndsTheFlowAndItsOutboundConnection) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, kRequest);
  settle();
  feed(d.seg(RST | ACK));
  settle();
  EXPECT_EQ(flowCount(), 0u);
  EXPECT_EQ(connectedFlows(), 0u);
  EXPECT_EQ(path_->count(path_->closes, flow->remoteInfo()), 1u);
  EXPECT_EQ(flow->pcb, nullptr);
}

// A close put off until the parser is done reaches the flow that asked for it, never a
// later connection of the same addresses.
TEST_F(TCPStackTest, DeferredCloseSparesALaterConnectionOfTheSameAddresses) {
  auto first = device();
  auto flow = connect(first);
  ASSERT_TRUE(flow);
  send(first, kRequest);
  settle();
  stack_->tcpStackQueue()->sync([&] {
    ASSERT_TRUE(flow->parser);
    flow->parser->setStillParsingResponse(true);
  });
  path_->answer([&](auto& p) { p.outboundPathDidDisconnect(flow->remoteInfo(), std::nullopt); });
  settle();
  feed(first.seg(RST | ACK));
  settle();
  ASSERT_EQ(flowCount(), 0u);
  auto again = device();
  ASSERT_TRUE(connect(again));
  std::this_thread::sleep_for(std::chrono::duration<double>(PLMTCPStack::kDelayedCloseAfterDisconnect + 0.5));
  for (const auto& s : settle()) EXPECT_FALSE(s.has(FIN) || s.has(RST));
  EXPECT_EQ(flowCount(), 1u);
}

TEST_F(TCPStackTest, CloseAllConnectionsResetsEveryFlow) {
  std::vector<Device> devices;
  for (uint16_t i = 0; i < 3; i++) {
    devices.push_back(device("198.18.0.7", 80, uint16_t(43000 + i)));
    ASSERT_TRUE(connect(devices.back()));
  }
  stack_->closeAllConnections();
  auto out = settle();
  size_t resets = 0;
  for (const auto& s : out) resets += s.has(RST) ? 1 : 0;
  EXPECT_EQ(resets, 3u);
  EXPECT_EQ(flowCount(), 0u);
  EXPECT_EQ(lightweightConnections(), 0u);
}

// Closing reopens every queued window entry first, so the device gets a FIN, not a
// reset for unread bytes.
TEST_F(TCPStackTest, CloseReopensTheWindowBeforeTheFin) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  send(d, tcpiptest::pattern(50000));
  settle();
  EXPECT_FALSE(stack_->tcpStackQueue()->syncValue([&] { return flow->windowLengthArray.empty(); }));
  path_->answer([&](auto& p) { p.outboundPathDidDisconnect(flow->remoteInfo(), std::nullopt); });
  auto out = settle();
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().has(FIN));
  for (const auto& s : out) EXPECT_FALSE(s.has(RST));
}

// A remotely closed flow whose device stopped reading is reaped after 30 idle
// seconds when the next connection is accepted; a fresh one is not.
TEST_F(TCPStackTest, IdleRemotelyClosedFlowIsReapedAtTheNextAccept) {
  auto d = device();
  d.window = 0;  // the device reads nothing: the answer stays queued
  d.scale = 0;
  auto stuck = connect(d);
  ASSERT_TRUE(stuck);
  send(d, kRequest);
  settle();
  // More than the send buffer takes: the rest waits in the flow's queue.
  path_->answer([&](auto& p) { p.outboundPathDidReadData(tcpiptest::pattern(600000), stuck->remoteInfo()); });
  path_->answer([&](auto& p) { p.outboundPathDidDisconnect(stuck->remoteInfo(), std::nullopt); });
  settle();
  EXPECT_EQ(flowCount(), 1u);

  auto fresh = device("198.18.0.8", 80, 44001);
  ASSERT_TRUE(connect(fresh));
  EXPECT_EQ(flowCount(), 2u) << "not idle long enough";

  stack_->tcpStackQueue()->sync([&] { stuck->recentActiveDateInterval -= 31; });
  tick(4);  // the one-second duties reap nothing while inspection can take more
  EXPECT_EQ(flowCount(), 2u);
  auto third = device("198.18.0.8", 80, 44002);
  ASSERT_TRUE(connect(third));
  EXPECT_EQ(flowCount(), 2u);
  EXPECT_FALSE(flowOf(d));
}

// Every record, control block and parser goes once its flows have ended.
TEST_F(TCPStackTest, CountsReturnToTheStartAfterManyFlows) {
  ASSERT_EQ(inspection_->liveParsers(), 0u);
  for (uint16_t i = 0; i < 40; i++) {
    auto d = device("198.18.0.7", 80, uint16_t(45000 + i));
    auto flow = connect(d);
    ASSERT_TRUE(flow);
    send(d, kRequest, ACK | PSH | FIN);
    settle();
    path_->answer(
        [&](auto& p) { p.outboundPathDidReadData(plm_data("HTTP/1.1 200 OK\r\n\r\nhi"), flow->remoteInfo()); });
    path_->answer([&](auto& p) { p.outboundPathDidCloseReadStream(flow->remoteInfo()); });
    auto out = settle();
    bool fin = false;
    receive(d, out, true, &fin);
    EXPECT_TRUE(fin);
    settle();
  }
  EXPECT_EQ(flowCount(), 0u);
  EXPECT_EQ(connectedFlows(), 0u);
  EXPECT_EQ(lightweightConnections(), 0u) << "LAST-ACK blocks end with the device's acknowledgement";
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return inspection_->liveParsers(); }), 0u);
}

TEST_F(TCPStackTest, OversizedDevicePacketMarksItsFlowRemotelyClosed) {
  auto d = device();
  auto flow = connect(d);
  ASSERT_TRUE(flow);
  // The builder's 16-bit length fields wrap; the stack looks only at the addresses.
  PLMData raw = tcpiptest::build(d.seg(ACK));
  raw.resize(70000);
  stack_->writeIPPackets({raw});
  settle();
  EXPECT_TRUE(flow->remoteCloseEventReceived());
  EXPECT_EQ(stack_->droppedPackets(), 1u);
}

// Each way a flow goes, from the SYN to its end: every state it passes is logged once,
// in order, on a line carrying its id. The path's news is played by hand; what the device
// sees at the end shows the walk's last steps were taken for real.
TEST_F(TCPStackTest, EachWayAFlowGoesIsLoggedStateByStateWithItsId) {
  using S = PLMFlowState;
  // What reaches the device at the end.
  enum class End { kFin, kReset, kNothing };
  const PLMData answer = plm_data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  struct Case {
    const char* name;
    // Plays the device and the path once the handshake is done.
    std::function<void(Device&, const std::string& remote)> play;
    std::vector<S> walk;
    End end;
  };
  auto connecting = [&](Device& d, const std::string& remote) {
    send(d, kRequest);
    settle();
    path_->answer([&](auto& p) { p.connecting(remote); });
  };
  auto connected = [&](Device& d, const std::string& remote) {
    connecting(d, remote);
    path_->answer([&](auto& p) { p.outboundPathDidConnect(remote); });
  };
  auto written = [&](const std::string& remote) {
    path_->answer([&](auto& p) { p.outboundPathDidWriteData(remote); });
  };
  auto served = [&](Device& d, const std::string& remote) {
    path_->answer([&](auto& p) { p.outboundPathDidReadData(answer, remote); });
    EXPECT_EQ(receive(d, settle()), answer);
  };
  auto serverEnds = [&](const std::string& remote) {
    path_->answer([&](auto& p) { p.outboundPathDidCloseReadStream(remote); });
  };
  const std::vector<S> opened = {S::kWaitingForFirstPayload, S::kRouting, S::kConnecting, S::kOpening, S::kRelaying};
  auto then = [&](std::vector<S> tail) {
    std::vector<S> walk = opened;
    walk.insert(walk.end(), tail.begin(), tail.end());
    return walk;
  };
  const Case cases[] = {
      {"the server ends first",
       [&](Device& d, const std::string& remote) {
         connected(d, remote);
         written(remote);
         served(d, remote);
         serverEnds(remote);
       },
       then({S::kHalfClosedServerSide, S::kClosing, S::kClosed}), End::kFin},
      {"the server speaks before any write is out",
       [&](Device& d, const std::string& remote) {
         connected(d, remote);
         served(d, remote);
         written(remote);
         serverEnds(remote);
       },
       then({S::kHalfClosedServerSide, S::kClosing, S::kClosed}), End::kFin},
      {"the device ends first",
       [&](Device& d, const std::string& remote) {
         connected(d, remote);
         written(remote);
         send(d, {}, ACK | FIN);
         settle();
         served(d, remote);
         serverEnds(remote);
       },
       then({S::kHalfClosedDeviceSide, S::kClosing, S::kClosed}), End::kFin},
      {"a FIN before any payload",
       [&](Device& d, const std::string& remote) {
         send(d, {}, ACK | FIN);
         settle();
         serverEnds(remote);
       },
       {S::kWaitingForFirstPayload, S::kRouting, S::kHalfClosedDeviceSide, S::kClosing, S::kClosed},
       End::kFin},
      {"rejected",
       [&](Device& d, const std::string& remote) {
         send(d, kRequest);
         settle();
         path_->answer([&](auto& p) {
           p.outboundPathDidRefuseConnection(remote, true);
           p.outboundPathDidDisconnect(remote,
                                       PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorClosedWithReason, "Rejected"));
         });
       },
       {S::kWaitingForFirstPayload, S::kRouting, S::kHalfClosedServerSide, S::kClosing, S::kClosed},
       End::kFin},
      {"the connect fails",
       [&](Device& d, const std::string& remote) {
         connecting(d, remote);
         path_->answer([&](auto& p) {
           p.outboundPathDidDisconnect(
               remote, PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorClosedWithReason, "Connection refused"));
         });
       },
       {S::kWaitingForFirstPayload, S::kRouting, S::kConnecting, S::kHalfClosedServerSide, S::kClosing, S::kClosed},
       End::kFin},
      {"the server side resets",
       [&](Device& d, const std::string& remote) {
         connected(d, remote);
         written(remote);
         path_->answer([&](auto& p) {
           p.outboundPathDidDisconnect(remote, PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorBrokenError, "reset"));
         });
       },
       then({S::kHalfClosedServerSide, S::kClosed}), End::kReset},
      {"the device resets",
       [&](Device& d, const std::string& remote) {
         connected(d, remote);
         written(remote);
         feed(d.seg(RST | ACK));
       },
       then({S::kClosed}), End::kNothing},
  };
  uint16_t port = 43000;
  int host = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // A destination of its own: a refused one answers later SYNs with resets.
    const std::string destination = "198.18.0." + std::to_string(host++);
    auto d = device(destination.c_str(), 80, port++);
    auto flow = connect(d);
    ASSERT_TRUE(flow);
    c.play(d, flow->remoteInfo());
    const auto out = settle();
    EXPECT_EQ(walkOf(log, flow->id()), namesOf(c.walk));
    EXPECT_EQ(stateOf(flow), S::kClosed);
    EXPECT_EQ(flowCount(), 0u);
    bool fin = false, rst = false;
    for (const auto& s : out) {
      if (s.dport != d.port) continue;
      fin = fin || s.has(FIN);
      rst = rst || s.has(RST);
    }
    EXPECT_EQ(fin, c.end == End::kFin);
    EXPECT_EQ(rst, c.end == End::kReset);
  }
}

}  // namespace
}  // namespace plm::test
