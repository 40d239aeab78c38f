// The tail-loss probe and the fine timer that drives it: a loss at the end of a flight,
// which brings no duplicate ACK, is repaired in a few milliseconds instead of a
// retransmission time-out; nothing is asked of the timer while nothing is in flight.
#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

// What the stack asked of its owner's one-shot timer.
struct FineTimer {
  bool armed = false;
  uint32_t at = 0;
  int asks = 0;
};

struct Sent {
  uint32_t at;  // ms after the loss
  Segment segment;
};

class Probe : public StackTest {
 protected:
  static FineTimer fine;
  // With the device's offloads on, as in the engine: one segment per 64 KiB datagram.
  static constexpr uint32_t kSegment = (65535 - 40) / 1460 * 1460;
  // Long enough for the first probe at the floor, too short for the second.
  static constexpr uint32_t kFirstProbeOnly = tcpip::kMinProbeMs + tcpip::kMinProbeMs / 2;

  static void arm(uint32_t delayMs) {
    fine.armed = true;
    fine.at = nowMs + delayMs;
    fine.asks++;
  }
  void SetUp() override {
    StackTest::SetUp();
    fine = FineTimer{};
    tcp_set_fine_timer(arm);
    tcp_set_offloads(true, 65535);
  }

  // A connection that offered SACK, with a congestion window that lets a flight go.
  Conn* open(Client& c) {
    Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
    if (conn != nullptr) conn->pcb->cwnd = 1000000;
    return conn;
  }
  // Queues `segments` whole segments and sends what the windows let go.
  std::vector<Segment> writeSegments(Conn* conn, int segments) {
    static const std::vector<uint8_t> bytes = pattern(kSegment);
    for (int i = 0; i < segments; i++)
      EXPECT_EQ(tcp_write(conn->pcb, bytes.data(), uint16_t(kSegment), TCP_WRITE_FLAG_COPY), ERR_OK);
    EXPECT_EQ(tcp_output(conn->pcb), ERR_OK);
    return take();
  }
  // Runs the fine timer at each time it asked for, up to `until` ms after `from`.
  std::vector<Sent> runFineTimer(uint32_t from, uint32_t until) {
    std::vector<Sent> out;
    while (fine.armed && int32_t(fine.at - (from + until)) <= 0) {
      if (int32_t(fine.at - nowMs) > 0) nowMs = fine.at;
      fine.armed = false;
      tcp_fine_tmr();
      for (auto& s : take()) out.push_back({nowMs - from, s});
    }
    return out;
  }
  static uint32_t endOf(const Segment& s) { return s.seq + uint32_t(s.payload.size()); }
  // The device's ACK up to `ack` naming the held `blocks`.
  void ackWith(Client& c, uint32_t ack, const std::vector<std::pair<uint32_t, uint32_t>>& blocks = {}) {
    c.rcvNxt = ack;
    Segment s = c.seg(ACK);
    if (!blocks.empty()) s.options = sackOption(blocks);
    feed(s);
  }
};

FineTimer Probe::fine;

// The last datagram of a flight is lost: the probe, at the floor (twice a round trip
// of nearly nothing is less), draws the ACK that shows it, where before the
// time-out (200 ms at the least) was the only way on.
TEST_F(Probe, ATailLossIsRepairedByTheProbeBeforeAnyTimeOut) {
  struct Case {
    const char* what;
    bool newData;  // a segment waits that the congestion window holds back
  };
  const Case cases[] = {
      {"nothing more to send: the last segment again", false},
      {"new data waits: it goes as the probe, its SACK shows the hole", true},
  };
  uint16_t port = 40000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = open(c);
    ASSERT_NE(conn, nullptr);
    auto flight = writeSegments(conn, 3);
    ASSERT_EQ(flight.size(), 3u);
    ASSERT_EQ(flight[2].payload.size(), kSegment);
    const uint32_t t0 = nowMs;
    ackWith(c, flight[2].seq);  // the third is lost
    ASSERT_TRUE(take().empty());
    uint32_t end = endOf(flight[2]);
    if (k.newData) {
      conn->pcb->cwnd = kSegment;
      auto held = writeSegments(conn, 1);
      ASSERT_TRUE(held.empty()) << "the congestion window holds it back";
      end += kSegment;
    }

    auto probe = runFineTimer(t0, kFirstProbeOnly);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].at, tcpip::kMinProbeMs);
    const Segment& p = probe[0].segment;
    if (k.newData) {
      EXPECT_EQ(p.seq, endOf(flight[2]));
      EXPECT_EQ(p.payload.size(), kSegment);
      // The device holds the probe beyond the hole: the hole goes at once (in pieces
      // as the halved window lets them, each ACK of one bringing the next).
      ackWith(c, flight[2].seq, {{p.seq, endOf(p)}});
      uint32_t repaired = flight[2].seq;
      for (int i = 0; i < 64 && repaired != endOf(flight[2]); i++) {
        auto repair = take();
        ASSERT_FALSE(repair.empty()) << "repaired up to " << repaired - flight[2].seq;
        for (const auto& r : repair) {
          EXPECT_EQ(r.seq, repaired);
          repaired = endOf(r);
        }
        if (repaired != endOf(flight[2])) ackWith(c, repaired, {{p.seq, endOf(p)}});
      }
      EXPECT_EQ(repaired, endOf(flight[2]));
    } else {
      EXPECT_EQ(p.seq, flight[2].seq);
      EXPECT_EQ(p.payload, flight[2].payload);
    }
    ackWith(c, end);
    EXPECT_EQ(conn->pcb->unacked, nullptr);
    EXPECT_EQ(conn->pcb->unsent, nullptr);
    EXPECT_LT(nowMs - t0, 200u) << "repaired before the time-out's floor";
    EXPECT_TRUE(runFineTimer(t0, 5000).empty());
    tcp_abort(conn->pcb);
    take();
  }
}

// An idle stack costs no wake-ups: once everything is acknowledged the stack asks the
// timer for nothing more, and a call it asked for before finds nothing to do.
TEST_F(Probe, NothingIsAskedOfTheFineTimerWhileNothingIsInFlight) {
  Client c = client();
  Conn* conn = open(c);
  ASSERT_NE(conn, nullptr);
  // A handshake done: whatever the SYN-ACK asked for sends nothing.
  EXPECT_TRUE(runFineTimer(nowMs, 10000).empty());
  const int afterHandshake = fine.asks;
  tick(40);
  EXPECT_EQ(fine.asks, afterHandshake);
  EXPECT_FALSE(fine.armed);

  auto flight = writeSegments(conn, 2);
  ASSERT_EQ(flight.size(), 2u);
  EXPECT_GT(fine.asks, afterHandshake) << "data in flight wants the timer";
  ackWith(c, endOf(flight[1]));
  const int afterAck = fine.asks;
  EXPECT_TRUE(runFineTimer(nowMs, 10000).empty());
  tick(40);  // ten seconds of the 250 ms tick
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(fine.asks, afterAck);
  EXPECT_FALSE(fine.armed);
}

// The probe is lost too: a second one (the device's queue drops either way, and a lost
// probe or answer cost the time-out), then the time-out counted from the first,
// doubling each time as before.
TEST_F(Probe, ProbesLostTooLeaveTheRestToTheTimeOutWhichBacksOff) {
  Client c = client();
  Conn* conn = open(c);
  ASSERT_NE(conn, nullptr);
  auto flight = writeSegments(conn, 3);
  ASSERT_EQ(flight.size(), 3u);
  const uint32_t t0 = nowMs;
  ackWith(c, flight[2].seq);
  auto sent = runFineTimer(t0, 3000);
  std::vector<uint32_t> at;
  for (const auto& s : sent) {
    EXPECT_EQ(s.segment.seq, flight[2].seq);
    at.push_back(s.at);
  }
  // Probes at the floor and twice it; then 200, 400 and 800 ms of time-out counted from
  // the first, on time.
  const uint32_t p = tcpip::kMinProbeMs;
  EXPECT_EQ(at, (std::vector<uint32_t>{p, 2 * p, p + 200, p + 600, p + 1400}));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].segment.payload, flight[2].payload);
}

// A resend of a recovery is lost too: no duplicate comes after it. A probe goes once
// the duplicates stop, and since it left after the resend, a hole its answer still shows
// lost the resend as well: it goes again at once, not at the time-out.
TEST_F(Probe, AResendLostInARecoveryGoesAgainOnTheProbesAnswer) {
  Client c = client();
  c.window = 60000;
  Conn* conn = open(c);
  ASSERT_NE(conn, nullptr);
  auto flight = writeSegments(conn, 4);
  ASSERT_EQ(flight.size(), 4u);
  const uint32_t t0 = nowMs;
  ackWith(c, flight[1].seq);  // the second is lost
  ackWith(c, flight[1].seq, {{flight[2].seq, endOf(flight[2])}});
  ackWith(c, flight[1].seq, {{flight[2].seq, endOf(flight[3])}});
  auto resend = take();
  ASSERT_EQ(resend.size(), 1u);
  EXPECT_EQ(resend[0].seq, flight[1].seq);
  // That resend is lost.
  auto probe = runFineTimer(t0, kFirstProbeOnly);
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_EQ(probe[0].at, tcpip::kMinProbeMs);
  EXPECT_EQ(probe[0].segment.seq, flight[3].seq);
  // It reports nothing new but the probe received twice, and the device's reader has
  // opened its window meanwhile.
  c.window = 65000;
  ackWith(c, flight[1].seq, {{flight[3].seq, endOf(flight[3])}, {flight[2].seq, endOf(flight[3])}});
  auto again = take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].seq, flight[1].seq);
  EXPECT_EQ(again[0].payload, flight[1].payload);
  ackWith(c, endOf(flight[3]));
  EXPECT_EQ(conn->pcb->unacked, nullptr);
  EXPECT_LT(nowMs - t0, 200u);
  EXPECT_TRUE(runFineTimer(t0, 5000).empty());
  // That probe was needed: the next tail loss is probed as soon as ever.
  auto next = writeSegments(conn, 3);
  ASSERT_EQ(next.size(), 3u);
  const uint32_t t1 = nowMs;
  ackWith(c, next[2].seq);
  auto again2 = runFineTimer(t1, kFirstProbeOnly);
  ASSERT_EQ(again2.size(), 1u);
  EXPECT_EQ(again2[0].at, tcpip::kMinProbeMs);
}

// A probe that was not needed (the engine was slow to read the device's ACK): the
// original's ACK ends the episode, then the probe's duplicate report comes. Neither is
// a loss, and the window stays (each such probe halved it, and a loss-free transfer of
// a busy engine crawled).
TEST_F(Probe, ANeedlessProbeLeavesTheWindow) {
  Client c = client();
  Conn* conn = open(c);
  ASSERT_NE(conn, nullptr);
  auto flight = writeSegments(conn, 3);
  ASSERT_EQ(flight.size(), 3u);
  const uint32_t t0 = nowMs;
  ackWith(c, flight[2].seq);
  const uint32_t before = conn->pcb->cwnd;
  auto probe = runFineTimer(t0, kFirstProbeOnly);
  ASSERT_EQ(probe.size(), 1u);
  ASSERT_EQ(probe[0].segment.seq, flight[2].seq);
  ackWith(c, endOf(flight[2]));
  ackWith(c, endOf(flight[2]), {{flight[2].seq, endOf(flight[2])}});
  EXPECT_GE(conn->pcb->cwnd, before);
  EXPECT_EQ(conn->pcb->unacked, nullptr);
}

// The engine read the device's ACKs late, again and again: each probe the device
// reports as received twice doubles the connection's probe time (up to 64 ms, still
// before the time-out), and a probe that repaired a loss brings it back to the floor.
TEST_F(Probe, ProbesReportedAsReceivedTwiceWaitLongerUntilOneIsNeeded) {
  Client c = client();
  Conn* conn = open(c);
  ASSERT_NE(conn, nullptr);
  struct Round {
    bool needless;  // the original arrived: its ACK, then the report of the probe
    uint32_t probeAt;
  };
  const uint32_t floor = tcpip::kMinProbeMs, most = tcpip::kMinProbeMs << tcpip::kMostProbeFloorSteps;
  EXPECT_LT(most, tcpip::kMinRtoMs);
  const Round rounds[] = {{true, floor}, {true, 2 * floor}, {true, 4 * floor}, {true, 8 * floor}, {true, 16 * floor},
                          {true, most},  {true, most},      {false, most},     {true, floor}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(testing::Message() << "probe expected at " << r.probeAt << " ms");
    auto flight = writeSegments(conn, 3);
    ASSERT_EQ(flight.size(), 3u);
    const uint32_t t0 = nowMs;
    ackWith(c, flight[2].seq);
    auto probe = runFineTimer(t0, 150);
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe[0].at, r.probeAt);
    EXPECT_EQ(probe[0].segment.seq, flight[2].seq);
    ackWith(c, endOf(flight[2]));
    if (r.needless) {
      ackWith(c, endOf(flight[2]), {{flight[2].seq, endOf(flight[2])}});
    } else {
      // The next ACK (of the next flight) reports nothing twice.
      auto next = writeSegments(conn, 1);
      ASSERT_EQ(next.size(), 1u);
      ackWith(c, endOf(next[0]));
    }
    ASSERT_EQ(conn->pcb->unacked, nullptr);
    ASSERT_TRUE(take().empty());
  }
}

// A needless probe while the device's window was full: the late ACK opens the window,
// new data goes, then the report of the probe received twice comes as a duplicate. It
// shows nothing missing: no resend, and the window stays (with two segments in flight a
// single duplicate resends, and halved the window of a loss-free transfer).
TEST_F(Probe, TheReportOfANeedlessProbeIsNoDuplicate) {
  Client c = client();
  c.window = 1024;  // scaled: two segments
  Conn* conn = open(c);
  ASSERT_NE(conn, nullptr);
  auto flight = writeSegments(conn, 4);
  ASSERT_GE(flight.size(), 2u);
  const Segment& last = flight.back();
  const uint32_t t0 = nowMs;
  auto probe = runFineTimer(t0, kFirstProbeOnly);
  ASSERT_EQ(probe.size(), 1u);
  ASSERT_EQ(probe[0].segment.seq, last.seq) << "the window takes nothing new";
  ackWith(c, endOf(last));
  auto rest = take();
  ASSERT_FALSE(rest.empty());
  const uint32_t cwnd = conn->pcb->cwnd;
  ackWith(c, endOf(last), {{last.seq, endOf(last)}});
  EXPECT_TRUE(take().empty()) << "nothing was lost";
  EXPECT_GE(conn->pcb->cwnd, cwnd);
  ackWith(c, endOf(rest.back()));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(conn->pcb->unacked, nullptr);
}

// The probe waits for the round trip's spread, not only twice its mean: an engine
// whose ACKs come at uneven times under a busy host would probe at data on its way.
TEST_F(Probe, AnUnevenRoundTripWaitsForItsVariation) {
  struct Case {
    const char* what;
    std::vector<uint32_t> samples;  // ms
    uint32_t probeAt;
  };
  std::vector<uint32_t> steady8(30, 8), steady2ThenLate(30, 2);
  steady2ThenLate.push_back(30);
  const Case cases[] = {
      {"a steady 8 ms: twice the round trip", steady8, 16},
      {"a steady 2 ms, then 30 ms: the round trip and four times its variation", steady2ThenLate, 36},
  };
  uint16_t port = 41000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = open(c);
    ASSERT_NE(conn, nullptr);
    for (uint32_t sample : k.samples) {
      auto one = writeSegments(conn, 1);
      ASSERT_EQ(one.size(), 1u);
      nowMs += sample;
      ackWith(c, endOf(one[0]));
    }
    auto flight = writeSegments(conn, 3);
    ASSERT_EQ(flight.size(), 3u);
    const uint32_t t0 = nowMs;
    ackWith(c, flight[2].seq);
    auto probe = runFineTimer(t0, 100);
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe[0].at, k.probeAt);
    tcp_abort(conn->pcb);
    take();
  }
}

}  // namespace
