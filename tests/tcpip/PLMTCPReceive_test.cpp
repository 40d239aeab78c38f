// The receiving side: in-order data, acknowledgements (delayed and immediate), the
// receive window, refused data and sequence numbers that wrap. Segments beyond a hole:
// PLMTCPReassembly_test.cpp.
#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

class Receive : public StackTest {};

TEST_F(Receive, InOrderDataWithDelayedAcknowledgement) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  send(c, bytes("hello "));
  EXPECT_EQ(conn->received, bytes("hello "));
  EXPECT_TRUE(take().empty()) << "the first segment's ACK is delayed";
  tick();
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, c.sndNxt);
  EXPECT_TRUE(out[0].payload.empty());
  // Two segments in a row: the second is acknowledged at once.
  send(c, bytes("wor"));
  send(c, bytes("ld"));
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, c.sndNxt);
  EXPECT_EQ(conn->received, bytes("hello world"));
}

// The end of a device read sends what each connection still holds back, once: a
// connection's last segment of a burst must not wait for the timer.
TEST_F(Receive, DelayedAcknowledgementsLeaveWhenTheReadEnds) {
  struct Case {
    const char* name;
    int segments;       // segments the connection received in the read
    size_t acksDuring;  // acknowledgements sent while they came in (every second one)
    size_t acksAtEnd;   // sent by the end of the read
  };
  const Case cases[] = {{"one segment", 1, 0, 1}, {"two segments", 2, 1, 0}, {"three segments", 3, 1, 1}};
  std::vector<Client> clients;
  std::vector<Conn*> conns;
  for (size_t i = 0; i < std::size(cases); i++) {
    clients.push_back(client("203.0.113.9", 8443, uint16_t(40000 + i)));
    conns.push_back(connect(clients.back()));
    ASSERT_NE(conns.back(), nullptr);
  }
  take();
  for (size_t i = 0; i < std::size(cases); i++) {
    for (int n = 0; n < cases[i].segments; n++) send(clients[i], bytes("ab"));
    const auto during = take();
    EXPECT_EQ(during.size(), cases[i].acksDuring) << cases[i].name;
  }
  tcp_flush_delayed_acks();
  auto out = take();
  for (size_t i = 0; i < std::size(cases); i++) {
    size_t acks = 0;
    for (const auto& s : out)
      if (s.dport == clients[i].port && s.ack == clients[i].sndNxt && s.payload.empty()) acks++;
    EXPECT_EQ(acks, cases[i].acksAtEnd) << cases[i].name;
  }
  // Nothing is held back any more: a second flush and the timer send nothing.
  tcp_flush_delayed_acks();
  tick();
  EXPECT_TRUE(take().empty());
}

TEST_F(Receive, RetransmissionOverlappingReceivedDataDeliversOnlyNewBytes) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  // One segment spread over two pool buffers (4078 bytes each), with an overlap that
  // reaches into the second buffer.
  const auto data = pattern(7000);
  const uint32_t start = c.sndNxt;
  send(c, std::vector<uint8_t>(data.begin(), data.begin() + 4500));
  c.sndNxt = start;
  send(c, data);
  EXPECT_EQ(conn->received, data);
  // Wholly old: acknowledged at once, nothing delivered.
  take();
  c.sndNxt = start + 100;
  feed(c.seg(ACK, std::vector<uint8_t>(data.begin() + 100, data.begin() + 200)));
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, start + 7000);
  EXPECT_EQ(conn->received.size(), 7000u);
}

// A user whose path takes more may open a scaled window beyond the full one, up to
// the most the scale shows (an unscaled one stops at 65,535). The grown window is then
// the one with nothing unread: a close once every byte was given back ends with a FIN,
// one with bytes unread with a reset.
TEST_F(Receive, RecvedOpensAScaledWindowUpToTheMostItsScaleShows) {
  struct Case {
    const char* what;
    std::vector<uint8_t> options;
    uint32_t full, grown, most;  // first, after 60,000 more, after all there is
    bool unread;                 // closed with 3,000 bytes not given back
  } cases[] = {
      {"unscaled", mssOption(1460), 65535, 65535, 65535, false},
      {"scaled", mssOption(1460) + scaleOption(7), 1048576, 1108576, 4194240, false},
      {"scaled, bytes unread", mssOption(1460) + scaleOption(7), 1048576, 1108576, 4194240, true},
  };
  uint16_t port = 41000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const uint16_t own = port++;
    // The earlier cases' connections still send their FINs again.
    const auto takeOwn = [&] {
      std::vector<Segment> out;
      for (auto& s : take())
        if (s.dport == own) out.push_back(s);
      return out;
    };
    Client c = client("203.0.113.9", 8443, own);
    Conn* conn = connect(c, k.options);
    ASSERT_NE(conn, nullptr);
    conn->consume = false;
    send(c, pattern(3000));
    EXPECT_EQ(conn->pcb->rcv_wnd, k.full - 3000);
    tcp_recved(conn->pcb, 3000);
    EXPECT_EQ(conn->pcb->rcv_wnd, k.full);
    tcp_recved(conn->pcb, 60000);
    EXPECT_EQ(conn->pcb->rcv_wnd, k.grown);
    tcp_recved(conn->pcb, UINT32_MAX);
    EXPECT_EQ(conn->pcb->rcv_wnd, k.most);
    take();
    send(c, pattern(3000, 1));
    tick();
    auto out = takeOwn();
    ASSERT_FALSE(out.empty());
    const uint32_t shift = k.full > 65535 ? 6 : 0;
    EXPECT_EQ(uint32_t(out.back().window) << shift, (k.most - 3000) >> shift << shift);
    if (!k.unread) tcp_recved(conn->pcb, 3000);
    take();
    ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
    out = takeOwn();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(bool(out.back().flags & RST), k.unread);
    EXPECT_EQ(bool(out.back().flags & FIN), !k.unread);
  }
}

// A reopened window leaves in an ACK of its own only once the peer sees at most half
// the window open and the growth reaches four segments (16,096 bytes); before that
// it rides on the ACK of the peer's next data.
TEST_F(Receive, WindowUpdateOnceThePeerSeesHalfTheWindowAndTheGrowthReachesFourSegments) {
  struct Case {
    int segments;  // of 4,000 bytes, held unread
    bool announcedAlone;
  } cases[] = {{10, false}, {140, true}};
  uint16_t port = 42000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.segments);
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c);  // window scale 7 offered: our windows are scaled by 6
    ASSERT_NE(conn, nullptr);
    conn->consume = false;
    for (int i = 0; i < k.segments; i++) send(c, pattern(4000, uint32_t(i)));
    tick();
    auto out = take();
    ASSERT_FALSE(out.empty());
    const uint32_t held = uint32_t(k.segments) * 4000;
    EXPECT_EQ(uint32_t(out.back().window) << 6, (1048576 - held) & ~63u);
    tcp_recved(conn->pcb, 16000);  // below 16,096: no update yet
    EXPECT_TRUE(take().empty());
    tcp_recved(conn->pcb, 100);
    out = take();
    if (k.announcedAlone) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].ack, c.sndNxt);
      EXPECT_EQ(uint32_t(out[0].window) << 6, (1048576 - held + 16100) & ~63u);
      continue;
    }
    EXPECT_TRUE(out.empty());
    // Two more segments: their ACK carries the opening.
    send(c, pattern(4000, 98));
    send(c, pattern(4000, 99));
    out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ack, c.sndNxt);
    EXPECT_EQ(uint32_t(out[0].window) << 6, (1048576 - held - 8000 + 16100) & ~63u);
  }
}

int gFlushesAsked = 0;
void askForFlush() {
  gFlushesAsked++;
}

// With a scheduler (the engine's loop), what one turn leaves (the read's delayed ACK,
// then a window the user reopened far enough for an update of its own) goes out as one
// ACK carrying both when the scheduler flushes, asked for once; without one, each
// leaves at once.
TEST_F(Receive, AScheduledFlushSendsTheTurnsAcknowledgementAndWindowUpdateAsOne) {
  struct Case {
    bool scheduled;
    size_t sentBeforeFlush;
    size_t sentAtFlush;
  } cases[] = {{false, 2, 0}, {true, 0, 1}};
  uint16_t port = 43000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.scheduled);
    tcp_set_ack_scheduler(k.scheduled ? askForFlush : nullptr);
    gFlushesAsked = 0;
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr);
    conn->consume = false;
    // 560,000 bytes held: the peer sees less than half the window open.
    for (int i = 0; i < 140; i++) send(c, pattern(4000, uint32_t(i)));
    tick();
    take();
    send(c, pattern(4000, 140));  // its ACK is held back
    tcp_flush_delayed_acks_soon();
    tcp_recved(conn->pcb, 20000);
    const auto before = take();
    EXPECT_EQ(before.size(), k.sentBeforeFlush);
    EXPECT_EQ(gFlushesAsked, k.scheduled ? 1 : 0);
    tcp_flush_delayed_acks();
    const auto atFlush = take();
    ASSERT_EQ(atFlush.size(), k.sentAtFlush);
    const Segment& last = atFlush.empty() ? before.back() : atFlush.back();
    EXPECT_EQ(last.ack, c.sndNxt);
    EXPECT_TRUE(last.payload.empty());
    EXPECT_EQ(uint32_t(last.window) << 6, (1048576 - 141 * 4000 + 20000) & ~63u);
    tick();
    EXPECT_TRUE(take().empty()) << "nothing held back any more";
  }
  tcp_set_ack_scheduler(nullptr);
}

TEST_F(Receive, FullWindowDropsDataAndAcknowledgesIt) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460));  // 65,535 without scaling
  ASSERT_NE(conn, nullptr);
  conn->consume = false;
  for (int i = 0; i < 16; i++) send(c, pattern(4000, uint32_t(i)));
  send(c, pattern(4000, 99));  // 65,535 - 64,000 = 1,535 fit
  EXPECT_EQ(conn->received.size(), 65535u);
  EXPECT_EQ(conn->pcb->rcv_wnd, 0u);
  take();
  const uint32_t expected = c.sndNxt - 4000 + 1535;
  feed(c.seg(ACK | PSH, bytes("x")));  // a probe into the shut window
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, expected);
  EXPECT_EQ(out[0].window, 0);
  EXPECT_EQ(conn->received.size(), 65535u);
}

TEST_F(Receive, RefusedDataIsOfferedAgainOnEveryFastTick) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  int refusals = 3;  // the first arrival, the second arrival, the first tick
  conn->onRecv = [&](Conn& self, pbuf* p) -> err_t {
    if (p == nullptr) {
      self.eof = true;
      return ERR_OK;
    }
    if (refusals-- > 0) return ERR_MEM;
    self.received.resize(p->tot_len);
    pbuf_copy_partial(p, self.received.data(), p->tot_len, 0);
    tcp_recved(self.pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
  };
  send(c, bytes("first"));
  EXPECT_NE(conn->pcb->refused_data, nullptr);
  // More data while the first is refused: dropped, not acknowledged.
  const uint32_t afterFirst = c.sndNxt;
  send(c, bytes("second"));
  // And the FIN: it is reported after the refused data.
  c.sndNxt = afterFirst;
  tick();  // refused again
  EXPECT_TRUE(conn->received.empty());
  tick();  // taken
  EXPECT_EQ(conn->received, bytes("first"));
  EXPECT_EQ(conn->pcb->refused_data, nullptr);
  send(c, bytes("!"), ACK | FIN);
  EXPECT_TRUE(conn->eof);
  EXPECT_EQ(conn->pcb->state, tcp_state::CLOSE_WAIT);
}

TEST_F(Receive, FinOnRefusedDataIsReportedAfterTheData) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  bool refuse = true;
  std::vector<std::string> events;
  conn->onRecv = [&](Conn& self, pbuf* p) -> err_t {
    if (p == nullptr) {
      events.push_back("eof");
      return ERR_OK;
    }
    if (refuse) return ERR_MEM;
    events.push_back("data " + std::to_string(p->tot_len));
    tcp_recved(self.pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
  };
  send(c, bytes("last words"), ACK | FIN);
  EXPECT_TRUE(events.empty());
  refuse = false;
  tick();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "data 10");
  EXPECT_EQ(events[1], "eof");
  EXPECT_EQ(conn->pcb->rcv_wnd, tcp_wnd_max(conn->pcb));
}

TEST_F(Receive, SequenceNumbersWrapAround) {
  Client c = client();
  c.iss = 0xFFFFFE00;
  c.sndNxt = c.iss;
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 4; i++) {
    auto piece = pattern(300, uint32_t(i));
    // The third piece crosses 2^32; before it, one out-of-order copy of the fourth.
    if (i == 2) {
      const uint32_t at = c.sndNxt;
      c.sndNxt = at + 300;
      feed(c.seg(ACK, pattern(300, 3)));
      c.sndNxt = at;
    }
    send(c, piece);
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(conn->received, expected);
  EXPECT_EQ(conn->pcb->rcv_nxt, uint32_t(0xFFFFFE01u + 1200u));
  tick();
  auto out = take();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().ack, c.sndNxt);
}

TEST_F(Receive, ResetOutsideTheWindowIsIgnoredInsideItEndsTheConnection) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  const uint32_t next = c.sndNxt;
  c.sndNxt = next + 1200000;
  feed(c.seg(RST));
  c.sndNxt = next - 1;
  feed(c.seg(RST));
  EXPECT_NE(conn->pcb, nullptr);
  EXPECT_EQ(conn->errorCalls, 0);
  EXPECT_TRUE(take().empty()) << "no challenge ACK";
  c.sndNxt = next + 1000;  // inside the window: accepted
  feed(c.seg(RST));
  EXPECT_EQ(conn->errorCalls, 1);
  EXPECT_EQ(conn->lastError, ERR_RST);
  EXPECT_EQ(activeCount(), 0u);
  EXPECT_TRUE(take().empty());
}

TEST_F(Receive, SynOnAnEstablishedConnectionIsAcknowledgedAndIgnored) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  Segment syn = c.seg(SYN | ACK, bytes("zz"));
  feed(syn);
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, c.sndNxt);
  EXPECT_TRUE(conn->received.empty());
  EXPECT_EQ(conn->pcb->state, tcp_state::ESTABLISHED);
}

}  // namespace
