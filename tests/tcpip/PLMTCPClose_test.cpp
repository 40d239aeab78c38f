// Ending connections: orderly closes from either side, the reset for unread data,
// the FIN-WAIT-2, LAST-ACK and TIME-WAIT time-outs, keep-alive, and reclaiming blocks
// when memory runs out.
#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

class Close : public StackTest {
 protected:
  // Ticks until the condition holds; answers the ticks it took (-1: never).
  int ticksUntil(const std::function<bool()>& done, int limit) {
    for (int t = 1; t <= limit; t++) {
      tick();
      if (done()) return t;
    }
    return -1;
  }
};

TEST_F(Close, UserClosesFirstThenTimeWaitEnds) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  ASSERT_EQ(tcp_write(conn->pcb, "bye", 3, TCP_WRITE_FLAG_COPY), ERR_OK);
  tcp_pcb* pcb = conn->pcb;
  ASSERT_EQ(tcp_close(pcb), ERR_OK);
  EXPECT_EQ(pcb->state, tcp_state::FIN_WAIT_1);
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(FIN | ACK)) << "the FIN rides on the data";
  EXPECT_EQ(out[0].payload, bytes("bye"));
  ackAll(c, out);
  EXPECT_EQ(pcb->state, tcp_state::FIN_WAIT_2);
  send(c, {}, ACK | FIN);
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, c.sndNxt);
  EXPECT_EQ(timeWaitCount(), 1u);
  EXPECT_EQ(activeCount(), 0u);
  // The peer's FIN again restarts the wait and is acknowledged.
  tick(200);
  c.sndNxt -= 1;
  send(c, {}, ACK | FIN);
  EXPECT_EQ(take().size(), 1u);
  const int ticks = ticksUntil([&] { return timeWaitCount() == 0; }, 2000);
  EXPECT_GT(ticks, 2 * 240);
  EXPECT_LE(ticks, 2 * 242);
  EXPECT_EQ(conn->errorCalls, 0) << "TIME-WAIT ends without a hook";
}

TEST_F(Close, SimultaneousCloseGoesThroughClosing) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  ASSERT_EQ(tcp_close(pcb), ERR_OK);
  auto fin = take();
  send(c, {}, ACK | FIN);  // crosses our FIN: does not acknowledge it
  EXPECT_EQ(pcb->state, tcp_state::CLOSING);
  ackAll(c, fin);
  EXPECT_EQ(timeWaitCount(), 1u);
}

TEST_F(Close, PeerClosesFirstThenLastAck) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  send(c, bytes("done"), ACK | FIN);
  EXPECT_TRUE(conn->eof);
  tcp_pcb* pcb = conn->pcb;
  EXPECT_EQ(pcb->state, tcp_state::CLOSE_WAIT);
  auto out = take();
  ASSERT_EQ(out.size(), 1u) << "the FIN is acknowledged at once";
  EXPECT_EQ(out[0].ack, c.sndNxt);
  ASSERT_EQ(tcp_write(pcb, "answer", 6, TCP_WRITE_FLAG_COPY), ERR_OK);
  ASSERT_EQ(tcp_close(pcb), ERR_OK);
  EXPECT_EQ(pcb->state, tcp_state::LAST_ACK);
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(FIN));
  ackAll(c, out);
  EXPECT_EQ(activeCount(), 0u);
  EXPECT_EQ(timeWaitCount(), 0u);
  EXPECT_EQ(conn->errorCalls, 0);
}

TEST_F(Close, LastAckWithoutTheFinalAckEndsAfterTwoSegmentLifetimes) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  send(c, {}, ACK | FIN);
  tcp_pcb* pcb = conn->pcb;
  tcp_err(pcb, nullptr);
  ASSERT_EQ(tcp_close(pcb), ERR_OK);
  auto out = take();
  // Keep acknowledging nothing: the FIN is retransmitted until the time-out.
  const int ticks = ticksUntil([&] { return activeCount() == 0; }, 4000);
  EXPECT_GT(ticks, 0);
  EXPECT_LE(ticks, 2 * 242);
}

TEST_F(Close, UnreadDataMakesTheCloseAReset) {
  struct Case {
    bool peerClosed;  // CLOSE-WAIT instead of ESTABLISHED
  } cases[] = {{false}, {true}};
  uint16_t port = 41000;
  for (const auto& k : cases) {
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr);
    conn->consume = false;
    send(c, bytes("unread"), k.peerClosed ? ACK | FIN : ACK | PSH);
    take();
    tcp_pcb* pcb = conn->pcb;
    const uint32_t sndNxt = pcb->snd_nxt;
    const size_t timeWaitBefore = timeWaitCount();
    ASSERT_EQ(tcp_close(pcb), ERR_OK);
    auto out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].has(RST | ACK));
    EXPECT_EQ(out[0].seq, sndNxt);
    EXPECT_EQ(out[0].ack, c.sndNxt);
    EXPECT_EQ(conn->errorCalls, 0);
    EXPECT_EQ(activeCount(), 0u);
    EXPECT_EQ(timeWaitCount() - timeWaitBefore, k.peerClosed ? 0u : 1u);
  }
}

TEST_F(Close, FinWaitTwoEndsAfterTwoSecondsWhenThePeerNeverCloses) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
  ackAll(c, take());
  EXPECT_EQ(conn->pcb->state, tcp_state::FIN_WAIT_2);
  const int ticks = ticksUntil([&] { return activeCount() == 0; }, 100);
  EXPECT_GT(ticks, 8);
  EXPECT_LE(ticks, 10);
  EXPECT_EQ(conn->errorCalls, 1);
  EXPECT_EQ(conn->lastError, ERR_ABRT);
}

TEST_F(Close, CloseThatCannotQueueItsFinLeavesTheStateAlone) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  allocationsLeft = 0;
  EXPECT_EQ(tcp_close(pcb), ERR_MEM);
  EXPECT_EQ(pcb->state, tcp_state::ESTABLISHED);
  allocationsLeft = -1;
  EXPECT_EQ(tcp_close(pcb), ERR_OK);
  EXPECT_EQ(pcb->state, tcp_state::FIN_WAIT_1);
}

// The send buffer full and all of it out, unacknowledged: the FIN takes no room and
// still goes (a close refused here became the engine's reset after a whole download).
TEST_F(Close, CloseWithTheWholeSendBufferInFlightStillSendsItsFin) {
  Client c = client();
  Conn* conn = connectWide(c, 1 << 22);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  const std::vector<uint8_t> block = pattern(60000, 3);
  size_t written = 0;
  while (tcp_sndbuf(pcb) > 0) {
    const uint16_t n = uint16_t(std::min<size_t>(block.size(), tcp_sndbuf(pcb)));
    ASSERT_EQ(tcp_write(pcb, block.data(), n, TCP_WRITE_FLAG_COPY), ERR_OK);
    written += n;
  }
  ASSERT_EQ(tcp_output(pcb), ERR_OK);
  ASSERT_EQ(pcb->unsent, nullptr) << "the window took everything";
  EXPECT_EQ(written, size_t(tcpip::kSendBuffer));
  auto data = take();
  ASSERT_EQ(tcp_close(pcb), ERR_OK);
  EXPECT_EQ(pcb->state, tcp_state::FIN_WAIT_1);
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(FIN));
  EXPECT_FALSE(out[0].has(RST));
  data.insert(data.end(), out.begin(), out.end());
  ackAll(c, data);
  EXPECT_EQ(pcb->state, tcp_state::FIN_WAIT_2);
  EXPECT_EQ(tcp_sndbuf(pcb), tcp_sndbuf_size(pcb));
}

TEST_F(Close, DataAfterCloseWithTheHooksClearedAbortsWithReset) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  ASSERT_EQ(tcp_close(pcb), ERR_OK);
  take();
  send(c, bytes("late"));
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(RST));
  EXPECT_EQ(activeCount(), 0u);
}

TEST_F(Close, DataAfterCloseStillReachesAReceiveHook) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
  take();
  send(c, bytes("late"));
  EXPECT_EQ(conn->received, bytes("late"));
  EXPECT_EQ(activeCount(), 1u);
}

// A SYN at receive next is an error, an older one a stray of the old connection; a
// later one is the device reusing its port and opens a new connection at once.
TEST_F(Close, TimeWaitResetsASynAtReceiveNextAcknowledgesAnOldOneAndOpensForALaterOne) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  ASSERT_EQ(tcp_write(conn->pcb, "bye", 3, TCP_WRITE_FLAG_COPY), ERR_OK);
  ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
  ackAll(c, take());
  send(c, {}, ACK | FIN);
  take();
  ASSERT_EQ(timeWaitCount(), 1u);
  const uint32_t oldSent = tcp_tw_pcbs->snd_nxt;
  feed(c.seg(SYN));  // at receive next: inside the window
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(RST));
  c.sndNxt -= 10000000;  // behind: acknowledged instead
  feed(c.seg(SYN));
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].has(RST));
  EXPECT_FALSE(out[0].has(SYN));
  EXPECT_EQ(timeWaitCount(), 1u);
  EXPECT_EQ(admissions.size(), 1u) << "the listener never saw them";

  c.sndNxt += 20000000;
  feed(c.seg(SYN));
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(SYN | ACK));
  EXPECT_EQ(out[0].ack, c.sndNxt + 1);
  EXPECT_GE(int32_t(out[0].seq - oldSent), 0xFFFF) << "numbered past all the old connection sent";
  EXPECT_EQ(timeWaitCount(), 0u);
  EXPECT_EQ(admissions.size(), 2u);
}

// A device that sent more on a port than its clock moved since numbers the next SYN
// there behind the old connection's end: we acknowledge it as a stray, and its kernel
// answers that with a reset. The reset ends the wait (as the device's own TIME-WAIT
// would), so its next SYN connects instead of failing the whole connect.
TEST_F(Close, TimeWaitEndsOnTheResetOfTheDevicesReusedPort) {
  struct Case {
    const char* name;
    int32_t resetFromAck;  // the reset's number against the ACK we answered with
    bool ends;
  };
  const Case cases[] = {
      {"at the acknowledged number", 0, true},
      {"outside the window", -100000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c = client("203.0.113.9", 8443, 40001 + uint16_t(&k - cases));
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
    ackAll(c, take());
    send(c, {}, ACK | FIN);
    take();
    ASSERT_EQ(timeWaitCount(), 1u);
    const size_t admitted = admissions.size();
    c.sndNxt -= 10000000;  // the new SYN, behind what the old connection sent
    const uint32_t synSeq = c.sndNxt;
    feed(c.seg(SYN));
    auto out = take();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].has(SYN));
    c.sndNxt = out[0].ack + uint32_t(k.resetFromAck);
    feed(c.seg(RST));
    EXPECT_TRUE(take().empty()) << "a reset is never answered";
    EXPECT_EQ(timeWaitCount(), k.ends ? 0u : 1u);
    c.sndNxt = synSeq;  // the SYN sent again
    feed(c.seg(SYN));
    out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].has(SYN | ACK), k.ends);
    if (k.ends) EXPECT_EQ(out[0].ack, synSeq + 1);
    EXPECT_EQ(admissions.size(), admitted + (k.ends ? 1u : 0u));
    // Leave no connection for the next case.
    while (tcp_tw_pcbs != nullptr) tcp_abort(tcp_tw_pcbs);
    while (tcp_active_pcbs != nullptr) tcp_abort(tcp_active_pcbs);
    take();
  }
}

TEST_F(Close, KeepAliveProbesThenGivesUpWithReset) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  pcb->so_options |= SOF_KEEPALIVE;
  pcb->keep_idle = 2000;
  const uint32_t sndNxt = pcb->snd_nxt;
  int probes = 0;
  const int ticks = ticksUntil(
      [&] {
        for (const auto& s : take()) {
          if (s.has(RST)) return true;
          EXPECT_EQ(s.seq, sndNxt - 1);
          probes++;
        }
        return false;
      },
      5000);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(probes, 9);
  EXPECT_EQ(conn->lastError, ERR_ABRT);
  EXPECT_EQ(activeCount(), 0u);
}

TEST_F(Close, ExhaustedMemoryReclaimsTimeWaitFirstThenTheOldestActive) {
  // Two TIME-WAIT connections (the older first), then two idle active ones.
  std::vector<Client> clients;
  for (uint16_t i = 0; i < 4; i++) clients.push_back(client("203.0.113.9", 8443, uint16_t(41000 + i)));
  for (int i = 0; i < 2; i++) {
    Conn* conn = connect(clients[size_t(i)]);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
    ackAll(clients[size_t(i)], take());
    send(clients[size_t(i)], {}, ACK | FIN);
    tick(4);
    take();
  }
  ASSERT_EQ(timeWaitCount(), 2u);
  const uint16_t olderTimeWait = tcp_tw_pcbs->next->remote_port;
  for (int i = 2; i < 4; i++) {
    ASSERT_NE(connect(clients[size_t(i)]), nullptr);
    tick(4);
  }
  take();
  Client fresh = client("203.0.113.9", 8443, 42000);
  failDuringInput = 1;  // the first try fails: one TIME-WAIT block goes
  feed(fresh.seg(SYN));
  EXPECT_EQ(timeWaitCount(), 1u);
  EXPECT_NE(tcp_tw_pcbs->remote_port, olderTimeWait);
  EXPECT_EQ(activeCount(), 3u);
  Client another = client("203.0.113.9", 8443, 42001);
  failDuringInput = 2;  // TIME-WAIT first, then the active connection idle longest
  feed(another.seg(SYN));
  EXPECT_EQ(timeWaitCount(), 0u);
  EXPECT_EQ(activeCount(), 3u);
  EXPECT_EQ(conns[2]->errorCalls, 1) << "the older of the two idle connections";
  EXPECT_EQ(conns[3]->errorCalls, 0);
  bool resetToVictim = false;
  for (const auto& s : take()) resetToVictim |= s.has(RST) && s.dport == 41002;
  EXPECT_TRUE(resetToVictim);
}

}  // namespace

namespace {

// A close while the peer's window still holds back queued data: an ACK of what was
// sent so far does not acknowledge the FIN queued behind that data, so the connection
// stays until every byte and the FIN have gone out (either side closing first).
TEST_F(Close, CloseWithDataTheWindowHoldsBackDeliversEverythingBeforeEnding) {
  for (const bool peerFirst : {false, true}) {
    SCOPED_TRACE(peerFirst ? "peer's FIN first (LAST-ACK)" : "our close first (FIN-WAIT-1)");
    Client c = client("203.0.113.9", 8443, uint16_t(peerFirst ? 41001 : 41000));
    c.window = 2000;
    Conn* conn = connect(c, mssOption(1460));  // no window scaling: the window is 2000 bytes
    ASSERT_NE(conn, nullptr);
    tcp_pcb* pcb = conn->pcb;
    if (peerFirst) {
      send(c, {}, ACK | FIN);
      take();
    }
    const std::vector<uint8_t> data = pattern(10000, 4);
    ASSERT_EQ(tcp_write(pcb, data.data(), uint16_t(data.size()), TCP_WRITE_FLAG_COPY), ERR_OK);
    ASSERT_EQ(tcp_close(pcb), ERR_OK);
    std::vector<uint8_t> got;
    bool fin = false;
    for (int round = 0; round < 50 && !fin; round++) {
      auto out = take();
      uint32_t next = c.rcvNxt;
      for (const auto& s : out) {
        if (s.seq != next) continue;
        got.insert(got.end(), s.payload.begin(), s.payload.end());
        next += uint32_t(s.payload.size());
        fin = fin || s.has(FIN);
      }
      ackAll(c, out);
    }
    EXPECT_EQ(got, data);
    EXPECT_TRUE(fin);
    EXPECT_EQ(conn->errorCalls, 0);
    if (!peerFirst) {
      send(c, {}, ACK | FIN);
      take();
    }
    EXPECT_EQ(activeCount(), 0u);
  }
}

}  // namespace
