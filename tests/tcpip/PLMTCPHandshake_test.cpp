// Admission and handshake: the one listener takes every destination, the admission
// hook decides before anything is allocated, the SYN-ACK carries our options, and a
// half-open connection sends its SYN-ACK again before it goes after 20 seconds.
#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

class Handshake : public StackTest {};

TEST_F(Handshake, TunnelAddressesGetNoAnswerButDNSOverTCP) {
  const std::pair<const char*, uint16_t> silent[] = {
      {"198.19.0.3", 80}, {"198.19.0.3", 853}, {"198.19.0.1", 53}, {"198.19.0.1", 80}};
  for (const auto& [address, port] : silent) {
    Client c = client(address, port);
    feed(c.seg(SYN));
    feed(c.seg(ACK));  // not even a reset for a stray ACK
    EXPECT_TRUE(take().empty()) << address << ":" << port;
  }
  EXPECT_TRUE(admissions.empty());
  EXPECT_EQ(activeCount(), 0u);
  // The engine serves DNS over TCP at its DNS address.
  Client dns = client("198.19.0.3", 53);
  Conn* conn = connect(dns);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(admissions.size(), 1u);
  EXPECT_EQ(conn->pcb->local_port, 53);
}

TEST_F(Handshake, AnyDestinationReachesTheAdmissionHookAndTheAcceptHook) {
  struct Case {
    const char* address;
    uint16_t port;
  } cases[] = {{"203.0.113.9", 8443}, {"198.18.0.7", 1}, {"8.8.8.8", 65535}, {"198.19.0.2", 443}};
  for (const auto& k : cases) {
    Client c = client(k.address, k.port, uint16_t(41000 + admissions.size()));
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr) << k.address;
    const auto& a = admissions.back();
    EXPECT_EQ(a.src, ipv4("198.19.0.1"));
    EXPECT_EQ(a.dst, ipv4(k.address));
    EXPECT_EQ(a.sport, c.port);
    EXPECT_EQ(a.dport, k.port);
    EXPECT_EQ(conn->pcb->local_ip.addr, ipv4(k.address));
    EXPECT_EQ(conn->pcb->local_port, k.port);
    EXPECT_EQ(conn->pcb->remote_ip.addr, ipv4("198.19.0.1"));
    EXPECT_EQ(conn->pcb->remote_port, c.port);
    EXPECT_EQ(conn->pcb->state, tcp_state::ESTABLISHED);
  }
}

TEST_F(Handshake, AdmissionResults) {
  struct Case {
    err_t result;
    bool reset;
  } cases[] = {{ERR_RST, true}, {ERR_CLSD, false}, {ERR_MEM, false}, {ERR_ABRT, false}};
  for (const auto& k : cases) {
    admissionResult = k.result;
    Client c = client();
    Segment syn = c.seg(SYN);
    syn.ack = 0x12345678;  // a SYN's ACK field is echoed as the reset's sequence number
    feed(syn);
    auto out = take();
    if (k.reset) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_TRUE(out[0].has(RST | ACK));
      EXPECT_EQ(out[0].window, 0);
      EXPECT_EQ(out[0].seq, 0x12345678u);
      EXPECT_EQ(out[0].ack, c.iss + 1);
      EXPECT_EQ(out[0].src, c.dstIp);
      EXPECT_EQ(out[0].sport, c.dstPort);
      EXPECT_EQ(out[0].ttl, 255);
      EXPECT_TRUE(out[0].checksumsOK);
    } else {
      EXPECT_TRUE(out.empty()) << int(k.result);
    }
    EXPECT_EQ(activeCount(), 0u);
  }
  EXPECT_EQ(admissions.size(), 4u);
}

TEST_F(Handshake, SynAckOptionsAndWindow) {
  struct Case {
    std::vector<uint8_t> options;
    int expectScale;   // -1: no window-scale option in the SYN-ACK
    uint16_t sendMss;  // what the stack takes from the peer
    uint8_t peerScale;
    uint32_t receiveWindow;
    bool sackPermitted = false;  // offered in the SYN, so answered in the SYN-ACK
  } cases[] = {
      {mssOption(1460) + scaleOption(8), 6, 1460, 8, 1048576},
      {mssOption(1460) + sackPermittedOption() + scaleOption(7), 6, 1460, 7, 1048576, true},
      {sackPermittedOption(), -1, 536, 0, 65535, true},
      {mssOption(1460), -1, 1460, 0, 65535},
      {mssOption(0) + scaleOption(2), 6, 4024, 2, 1048576},
      {mssOption(9000), -1, 4024, 0, 65535},
      {scaleOption(15), 6, 536, 14, 1048576},  // beyond 14: capped
      {{}, -1, 536, 0, 65535},
  };
  uint16_t port = 42000;
  for (const auto& k : cases) {
    Client c = client("203.0.113.9", 8443, port++);
    Segment syn = c.seg(SYN);
    syn.options = k.options;
    feed(syn);
    auto out = take();
    ASSERT_EQ(out.size(), 1u);
    const Segment& sa = out[0];
    EXPECT_TRUE(sa.has(SYN | ACK));
    EXPECT_TRUE(sa.checksumsOK);
    EXPECT_EQ(sa.ack, c.iss + 1);
    EXPECT_EQ(sa.mss, 4024);
    EXPECT_EQ(sa.wscale, k.expectScale);
    EXPECT_EQ(sa.sackPermitted, k.sackPermitted);
    EXPECT_EQ(sa.options.size(), 4u + (k.expectScale >= 0 ? 4u : 0u) + (k.sackPermitted ? 4u : 0u));
    EXPECT_EQ(sa.window, 65535);  // never scaled in a SYN
    EXPECT_EQ(sa.ttl, 255);
    EXPECT_EQ(sa.tos, 0);
    EXPECT_EQ(sa.ipFlagsOffset, 0);  // don't-fragment not set
    tcp_pcb* pcb = tcp_active_pcbs;
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(pcb->state, tcp_state::SYN_RCVD);
    EXPECT_EQ(pcb->mss, k.sendMss);
    EXPECT_EQ(pcb->snd_scale, k.peerScale);
    EXPECT_EQ(pcb->rcv_wnd, k.receiveWindow);
    c.sndNxt = c.iss + 1;
    c.rcvNxt = sa.seq + 1;
    feed(c.seg(ACK));
    ASSERT_FALSE(conns.empty());
    // The first window after the handshake is the full one, scaled by 6 when agreed.
    ASSERT_EQ(tcp_write(conns.back()->pcb, "x", 1, TCP_WRITE_FLAG_COPY), ERR_OK);
    tcp_output(conns.back()->pcb);
    out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].window, k.expectScale == 6 ? 1048576 >> 6 : 65535);
  }
}

// A connection may start with less than the full window, but never less than the
// 65,535 bytes its SYN-ACK showed, and never more than the full window.
TEST_F(Handshake, StartWindowStaysWithinWhatTheSynAckShowedAndTheFullWindow) {
  struct Case {
    std::vector<uint8_t> options;
    uint32_t start;
    uint32_t window;
  } cases[] = {
      {mssOption(1460) + scaleOption(7), 200000, 200000},
      {mssOption(1460) + scaleOption(7), 1000, 65535},
      {mssOption(1460) + scaleOption(7), 2000000, 1048576},
      {mssOption(1460), 20000, 65535},
  };
  uint16_t port = 43000;
  for (const auto& k : cases) {
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c, k.options);
    ASSERT_NE(conn, nullptr);
    tcp_start_window(conn->pcb, k.start);
    EXPECT_EQ(conn->pcb->rcv_wnd, k.window) << k.start;
    // The peer may fill exactly that window and no more.
    conn->consume = false;
    const auto bytes = pattern(k.window + 3000);
    for (size_t at = 0; at < bytes.size(); at += 1460)
      send(c, std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(std::min(at + 1460, bytes.size()))));
    EXPECT_EQ(conn->received.size(), k.window) << k.start;
    EXPECT_EQ(conn->pcb->rcv_wnd, 0u) << k.start;
    take();
  }
}

TEST_F(Handshake, WindowScaleLaterIsIgnoredAndMssIsTaken) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460));
  ASSERT_NE(conn, nullptr);
  Segment s = c.seg(ACK);
  s.options = scaleOption(5) + mssOption(1200);
  feed(s);
  EXPECT_FALSE(conn->pcb->flags & TF_WND_SCALE);
  EXPECT_EQ(conn->pcb->snd_scale, 0);
  EXPECT_EQ(conn->pcb->mss, 1200);
}

TEST_F(Handshake, RepeatedSynRetransmitsTheSynAck) {
  Client c = client();
  feed(c.seg(SYN));
  auto first = take();
  ASSERT_EQ(first.size(), 1u);
  feed(c.seg(SYN));
  auto again = take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].has(SYN | ACK));
  EXPECT_EQ(again[0].seq, first[0].seq);
  EXPECT_EQ(activeCount(), 1u);
  EXPECT_EQ(admissions.size(), 1u);  // the block exists: no second admission
}

TEST_F(Handshake, WrongAckInSynReceivedGetsAReset) {
  Client c = client();
  feed(c.seg(SYN));
  auto sa = take();
  c.sndNxt = c.iss + 1;
  c.rcvNxt = sa[0].seq + 77;  // acknowledges what was never sent
  feed(c.seg(ACK));
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(RST));
  EXPECT_EQ(out[0].seq, sa[0].seq + 77);
  EXPECT_TRUE(conns.empty());
}

TEST_F(Handshake, HalfOpenConnectionSendsItsSynAckAgainThenGoesWithoutReset) {
  Client c = client();
  feed(c.seg(SYN));
  auto first = take();
  ASSERT_EQ(first.size(), 1u);
  // The SYN arrives between two timer ticks; count ticks from here.
  int ticks = 0;
  std::vector<int> resentAt;
  while (activeCount() == 1 && ticks < 400) {
    tick();
    ticks++;
    for (const auto& s : take()) {
      EXPECT_TRUE(s.has(SYN | ACK)) << "only the SYN-ACK again, never a reset";
      EXPECT_EQ(s.seq, first[0].seq);
      resentAt.push_back(ticks);
    }
  }
  EXPECT_EQ(activeCount(), 0u);
  // More than 40 and at most 41 slow ticks (slow tick = 2 timer ticks).
  EXPECT_GT(ticks, 80);
  EXPECT_LE(ticks, 82);
  // Sent again after 3 s, then 6 s later.
  ASSERT_EQ(resentAt.size(), 2u);
  EXPECT_NEAR(resentAt[0], 12, 2);
  EXPECT_NEAR(resentAt[1] - resentAt[0], 24, 2);
  EXPECT_EQ(synTimeoutCalls, 1);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(conns.empty());
}

// A busy engine may read the handshake's ACK seconds late, or the ACK may be lost and
// the client answer the SYN-ACK sent again: either way the ACK comes after 2 seconds
// (when the connection used to be gone and the client got a reset for its request).
TEST_F(Handshake, LateHandshakeAckStillOpensTheConnection) {
  Client c = client("203.0.113.9", 443);
  feed(c.seg(SYN));
  auto sa = take();
  ASSERT_EQ(sa.size(), 1u);
  tick(16);  // 4 s: past the first resend, well before the limit
  auto resent = take();
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_TRUE(resent[0].has(SYN | ACK));
  EXPECT_EQ(resent[0].seq, sa[0].seq);
  c.sndNxt = c.iss + 1;
  c.rcvNxt = sa[0].seq + 1;
  feed(c.seg(ACK, {'G', 'E', 'T'}));
  for (const auto& s : take()) EXPECT_FALSE(s.has(RST));
  ASSERT_EQ(conns.size(), 1u);
  ASSERT_NE(conns[0]->pcb, nullptr);
  EXPECT_EQ(conns[0]->pcb->state, tcp_state::ESTABLISHED);
  EXPECT_EQ(std::string(conns[0]->received.begin(), conns[0]->received.end()), "GET");
  EXPECT_EQ(synTimeoutCalls, 0);
}

// A stack that had no connection for a while (the engine's first flow, a minute after
// its start) counts its first connection's time from the SYN: the tick that comes
// before the handshake's ACK must not run the idle minute's ticks on the new connection.
TEST_F(Handshake, FirstConnectionAfterAnIdleStackKeepsItsTimeFromTheSyn) {
  for (int idleSeconds : {5, 30, 120}) {
    SCOPED_TRACE(idleSeconds);
    tick(idleSeconds * 4);
    Client c = client("203.0.113.9", 8080, uint16_t(40000 + idleSeconds));
    feed(c.seg(SYN));
    auto sa = take();
    ASSERT_EQ(sa.size(), 1u);
    ASSERT_TRUE(sa[0].has(SYN | ACK));
    tick();
    EXPECT_TRUE(take().empty()) << "no SYN-ACK again and no reset one tick after the SYN";
    c.sndNxt = c.iss + 1;
    c.rcvNxt = sa[0].seq + 1;
    feed(c.seg(ACK, {'G', 'E', 'T'}));
    for (const auto& s : take()) EXPECT_FALSE(s.has(RST));
    ASSERT_FALSE(conns.empty());
    ASSERT_NE(conns.back()->pcb, nullptr);
    EXPECT_EQ(conns.back()->pcb->state, tcp_state::ESTABLISHED);
    EXPECT_EQ(std::string(conns.back()->received.begin(), conns.back()->received.end()), "GET");
    EXPECT_EQ(synTimeoutCalls, 0);
    tcp_abort(conns.back()->pcb);
    take();
  }
}

TEST_F(Handshake, AcceptHookRefusalAbortsWithReset) {
  for (err_t verdict : {ERR_RST, ERR_MEM}) {
    onAccept = [verdict](tcp_pcb*) { return verdict; };
    Client c = client("203.0.113.9", 8443, uint16_t(43000 + verdict * -1));
    feed(c.seg(SYN));
    auto sa = take();
    c.sndNxt = c.iss + 1;
    c.rcvNxt = sa[0].seq + 1;
    feed(c.seg(ACK));
    auto out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].has(RST | ACK));
    EXPECT_EQ(out[0].window, 16384);
    EXPECT_EQ(activeCount(), 0u);
  }
}

TEST_F(Handshake, NoListenerMeansResetForEverythingButResets) {
  tcp_close(listener);
  listener = nullptr;
  Client c = client();
  Segment ack = c.seg(ACK);
  ack.ack = 0xABCDEF01;
  feed(ack);
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(RST | ACK));
  EXPECT_EQ(out[0].seq, 0xABCDEF01u);
  EXPECT_EQ(out[0].ack, c.iss);
  EXPECT_EQ(out[0].window, 16384);
  feed(c.seg(RST | ACK));
  EXPECT_TRUE(take().empty());
  Segment syn = c.seg(SYN, bytes("hello"));
  feed(syn);
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, c.iss + 6);  // SYN + 5 bytes
}

TEST_F(Handshake, StrayAckAtTheListenerGetsAResetAndStrayResetNothing) {
  Client c = client();
  Segment ack = c.seg(ACK, bytes("abc"));
  ack.ack = 777;
  feed(ack);
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(RST));
  EXPECT_EQ(out[0].seq, 777u);
  EXPECT_EQ(out[0].ack, c.iss + 3);
  feed(c.seg(RST));
  feed(c.seg(0));  // no flags at all
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(admissions.empty());
}

}  // namespace
