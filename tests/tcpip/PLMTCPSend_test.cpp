// The sending side: segments, windows, the congestion window, retransmission (time-out,
// fast), zero-window probes and the sent hook.
#include <algorithm>
#include <set>

#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

class Send : public StackTest {
 protected:
  // Writes and sends `data` on the connection.
  void write(Conn* conn, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += 65535) {
      const size_t n = std::min<size_t>(65535, data.size() - at);
      ASSERT_EQ(tcp_write(conn->pcb, data.data() + at, uint16_t(n), TCP_WRITE_FLAG_COPY), ERR_OK);
    }
    ASSERT_EQ(tcp_output(conn->pcb), ERR_OK);
  }
  // Round trips of a bulk download whose device acknowledges every second segment, as
  // Linux does: each round takes the flight, waits `rttMs` and acknowledges it in pairs,
  // then tops the send buffer up. Answers each round's flight in bytes.
  std::vector<size_t> bulkRounds(Client& c, Conn* conn, int rounds, uint32_t rttMs) {
    std::vector<size_t> flights;
    const auto data = pattern(65535);
    auto topUp = [&] {
      while (tcp_sndbuf(conn->pcb) > 0) {
        const uint16_t n = uint16_t(std::min<uint32_t>(65535, tcp_sndbuf(conn->pcb)));
        if (tcp_write(conn->pcb, data.data(), n, TCP_WRITE_FLAG_COPY) != ERR_OK) break;
      }
      tcp_output(conn->pcb);
    };
    topUp();
    for (int r = 0; r < rounds; r++) {
      auto out = take();
      size_t bytes = 0;
      for (const auto& s : out) bytes += s.payload.size();
      flights.push_back(bytes);
      nowMs += rttMs;
      for (size_t i = 1; i <= out.size(); i += 2) {
        const auto& s = out[std::min(i, out.size() - 1)];
        c.rcvNxt = s.seq + uint32_t(s.payload.size());
        feed(c.seg(ACK));
      }
      topUp();
    }
    return flights;
  }
  static std::vector<uint8_t> joined(const std::vector<Segment>& segs) {
    std::vector<uint8_t> all;
    for (const auto& s : segs) all.insert(all.end(), s.payload.begin(), s.payload.end());
    return all;
  }
};

TEST_F(Send, FirstFlightFollowsTheInitialCongestionWindow) {
  struct Case {
    uint16_t mss;
    size_t segments;  // initial window min(10 MSS, max(2 MSS, 14600)) in whole segments
  } cases[] = {{1460, 10}, {536, 10}, {4024, 3}};
  uint16_t port = 41000;
  for (const auto& k : cases) {
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c, mssOption(k.mss) + scaleOption(7));
    ASSERT_NE(conn, nullptr);
    write(conn, pattern(100000));
    auto out = take();
    ASSERT_EQ(out.size(), k.segments) << k.mss;
    for (const auto& s : out) {
      EXPECT_EQ(s.payload.size(), k.mss);
      EXPECT_EQ(s.ack, c.sndNxt);
      EXPECT_TRUE(s.checksumsOK);
    }
    EXPECT_TRUE(out.back().has(ACK));
    // Slow start: an ACK of the flight lets more go.
    ackAll(c, out);
    EXPECT_GT(take().size(), k.segments - 1);
  }
}

// Slow start doubles the flight per round trip though each ACK covers two segments
// (at one segment per ACK it grew by half: a long path took three times as long).
TEST_F(Send, SlowStartDoublesTheFlightWhenEverySecondSegmentIsAcknowledged) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  const auto flights = bulkRounds(c, conn, 5, 50);
  ASSERT_EQ(flights[0], 10u * 1460);
  for (size_t r = 1; r < flights.size(); r++) EXPECT_EQ(flights[r], 2 * flights[r - 1]) << "round " << r;
}

// The send buffer bounds the flight. It follows the congestion window up to its most,
// so the flight passes 512 KiB, on a long round trip and on the machine's own alike:
// a stolen processor stretches the latter to a millisecond and more.
TEST_F(Send, TheSendBufferFollowsTheCongestionWindowOnAnyRoundTrip) {
  uint16_t port = 42000;
  for (const uint32_t rttMs : {0u, 5u, 10u, 100u}) {
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c, mssOption(1460) + scaleOption(7), rttMs);
    ASSERT_NE(conn, nullptr);
    const auto flights = bulkRounds(c, conn, 14, rttMs);
    const size_t most = *std::max_element(flights.begin(), flights.end());
    EXPECT_GT(most, size_t(tcpip::kSendBuffer)) << rttMs;
    EXPECT_EQ(tcp_sndbuf_size(conn->pcb), tcpip::kSendBufferMost) << rttMs;
    EXPECT_LE(most, size_t(tcpip::kSendBufferMost)) << rttMs;
    tcp_abort(conn->pcb);
    take();
  }
}

TEST_F(Send, WholeTransferArrivesIntactAndTheSentHookCountsIt) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  const auto data = pattern(300000);
  std::vector<uint8_t> got;
  size_t written = 0;
  for (int round = 0; round < 1000 && got.size() < data.size(); round++) {
    while (written < data.size() && tcp_sndbuf(conn->pcb) > 0) {
      const size_t n = std::min<size_t>({65535, data.size() - written, tcp_sndbuf(conn->pcb)});
      ASSERT_EQ(tcp_write(conn->pcb, data.data() + written, uint16_t(n), TCP_WRITE_FLAG_COPY), ERR_OK);
      written += n;
    }
    tcp_output(conn->pcb);
    auto out = take();
    for (const auto& s : out) {
      if (s.seq == c.rcvNxt) {
        got.insert(got.end(), s.payload.begin(), s.payload.end());
        c.rcvNxt += uint32_t(s.payload.size());
      }
    }
    feed(c.seg(ACK));
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(conn->acked, data.size());
  EXPECT_EQ(tcp_sndbuf(conn->pcb), lwip_get_default_snd_buff());
  EXPECT_EQ(conn->pcb->snd_queuelen, 0);
}

TEST_F(Send, OneAcknowledgementOfMoreThan64KiBIsReportedInPieces) {
  Client c = client();
  Conn* conn = connectWide(c, 1000000);
  ASSERT_NE(conn, nullptr);
  write(conn, pattern(200000));
  auto out = take();
  EXPECT_EQ(joined(out).size(), 200000u);
  std::vector<uint16_t> pieces;
  conn->onSent = [&](Conn&, uint16_t len) {
    pieces.push_back(len);
    return err_t(ERR_OK);
  };
  ackAll(c, out);
  EXPECT_EQ(pieces, (std::vector<uint16_t>{65535, 65535, 65535, 3395}));
}

TEST_F(Send, WriteLimits) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  EXPECT_EQ(tcp_write(pcb, "", 0, TCP_WRITE_FLAG_COPY), ERR_OK);
  const auto big = pattern(65535);
  for (int i = 0; i < 8; i++) ASSERT_EQ(tcp_write(pcb, big.data(), 65535, TCP_WRITE_FLAG_COPY), ERR_OK);
  EXPECT_EQ(tcp_sndbuf(pcb), 524288u - 8 * 65535u);
  const uint32_t queued = pcb->snd_lbb;
  const uint16_t queuelen = pcb->snd_queuelen;
  EXPECT_EQ(tcp_write(pcb, big.data(), 100, TCP_WRITE_FLAG_COPY), ERR_MEM);  // 8 bytes left
  EXPECT_EQ(pcb->snd_lbb, queued);
  EXPECT_EQ(pcb->snd_queuelen, queuelen);
  EXPECT_EQ(tcp_write(pcb, big.data(), 8, TCP_WRITE_FLAG_COPY), ERR_OK);
  EXPECT_EQ(tcp_sndbuf(pcb), 0u);
  // After the close no writing.
  Client d = client("203.0.113.9", 8443, 41001);
  Conn* other = connect(d);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(tcp_close(other->pcb), ERR_OK);
  EXPECT_EQ(tcp_write(other->pcb, "x", 1, TCP_WRITE_FLAG_COPY), ERR_CONN);
}

TEST_F(Send, WriteOutOfMemoryQueuesNothing) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  const auto data = pattern(10000);  // several segments: fails half-way
  allocationsLeft = 3;
  EXPECT_EQ(tcp_write(conn->pcb, data.data(), 10000, TCP_WRITE_FLAG_COPY), ERR_MEM);
  allocationsLeft = -1;
  EXPECT_EQ(conn->pcb->unsent, nullptr);
  EXPECT_EQ(conn->pcb->snd_queuelen, 0);
  EXPECT_EQ(tcp_sndbuf(conn->pcb), 524288u);
  EXPECT_TRUE(conn->pcb->flags & TF_NAGLEMEMERR);
}

TEST_F(Send, ReferencedWriteSendsTheCallersBytes) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  static const std::string kText(3000, 'r');
  ASSERT_EQ(tcp_write(conn->pcb, kText.data(), uint16_t(kText.size()), 0), ERR_OK);
  tcp_output(conn->pcb);
  EXPECT_EQ(joined(take()), bytes(kText));
}

TEST_F(Send, ThreeDuplicateAcksTriggerOneFastRetransmit) {
  Client c = client();
  Conn* conn = connectWide(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  write(conn, pattern(8 * 1460));
  auto flight = take();
  ASSERT_EQ(flight.size(), 8u);
  c.rcvNxt = flight[1].seq;  // the first arrived, the second was lost
  feed(c.seg(ACK));
  const uint32_t cwndBefore = pcb->cwnd;
  feed(c.seg(ACK));
  feed(c.seg(ACK));
  EXPECT_TRUE(take().empty());
  feed(c.seg(ACK));  // the third duplicate
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, flight[1].seq);
  EXPECT_EQ(out[0].payload, flight[1].payload);
  EXPECT_TRUE(pcb->flags & TF_INFR);
  const uint32_t ssthresh = std::max<uint32_t>(std::min(cwndBefore, pcb->snd_wnd) / 2, 2 * 1460);
  EXPECT_EQ(pcb->ssthresh, ssthresh);
  EXPECT_EQ(pcb->cwnd, ssthresh + 3 * 1460);
  for (int i = 1; i <= 3; i++) {
    feed(c.seg(ACK));  // fourth and later: one MSS each
    EXPECT_EQ(pcb->cwnd, ssthresh + uint32_t(3 + i) * 1460);
  }
  EXPECT_TRUE(take().empty()) << "only one retransmission";
  // A new acknowledgement ends the recovery.
  ackAll(c, flight);
  EXPECT_FALSE(pcb->flags & TF_INFR);
  // Back to the threshold, then congestion avoidance for the bytes this ACK covers.
  EXPECT_EQ(pcb->cwnd, ssthresh + 1460 * (7 * 1460) / ssthresh);
  EXPECT_EQ(pcb->nrtx, 0);
  EXPECT_EQ(pcb->unacked, nullptr);
}

// Two segments lost in one flight, no SACK: the ACK that the first resend brings stops
// at the second hole, and that one goes at once (the window was full: no third
// duplicate would ever have come, only the time-out).
TEST_F(Send, AnAcknowledgementShortOfTheRecoverysEndResendsTheNextHole) {
  Client c = client();
  Conn* conn = connectWide(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  write(conn, pattern(10 * 1460));
  auto flight = take();
  ASSERT_EQ(flight.size(), 10u);
  c.rcvNxt = flight[1].seq;  // the second and the sixth were lost
  for (int i = 0; i < 4; i++) feed(c.seg(ACK));
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, flight[1].seq);
  const uint32_t ssthresh = pcb->ssthresh;
  c.rcvNxt = flight[5].seq;
  feed(c.seg(ACK));
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, flight[5].seq);
  EXPECT_EQ(out[0].payload, flight[5].payload);
  EXPECT_TRUE(pcb->flags & TF_INFR) << "still recovering";
  ackAll(c, flight);
  EXPECT_FALSE(pcb->flags & TF_INFR);
  EXPECT_EQ(pcb->unacked, nullptr);
  EXPECT_GE(pcb->cwnd, ssthresh);
  EXPECT_TRUE(take().empty());
}

// The device's SACK blocks name what it holds, as Linux sends them: the third duplicate
// resends every hole below the held data, a later block shows one more, and no held
// segment is ever sent twice.
TEST_F(Send, SackBlocksResendTheHolesAndNothingTheDeviceHolds) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
  ASSERT_NE(conn, nullptr);
  conn->pcb->cwnd = 100000;
  write(conn, pattern(12 * 1460));
  auto flight = take();
  ASSERT_EQ(flight.size(), 12u);
  const std::set<size_t> lost = {1, 4, 5, 8};
  auto end = [&](size_t i) { return flight[i].seq + uint32_t(flight[i].payload.size()); };
  // The device's held runs after its cumulative ACK, the latest one first.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  std::vector<uint32_t> resent;
  c.rcvNxt = flight[0].seq;
  for (size_t i = 0; i < flight.size(); i++) {
    if (lost.count(i)) continue;
    Segment ack = c.seg(ACK);
    if (flight[i].seq == c.rcvNxt) {
      c.rcvNxt = end(i);
    } else {
      if (!runs.empty() && runs.front().second == flight[i].seq)
        runs.front().second = end(i);
      else
        runs.insert(runs.begin(), {flight[i].seq, end(i)});
      ack.ack = c.rcvNxt;
      ack.options = sackOption({runs.begin(), runs.begin() + long(std::min<size_t>(runs.size(), 3))});
    }
    feed(ack);
    for (const auto& s : take()) resent.push_back(s.seq);
  }
  const std::vector<uint32_t> holes = {flight[1].seq, flight[4].seq, flight[5].seq, flight[8].seq};
  EXPECT_EQ(resent, holes);
  ackAll(c, flight);
  EXPECT_EQ(conn->pcb->unacked, nullptr);
  EXPECT_TRUE(take().empty());
}

// A time-out resends from one segment of window on, skipping what the device said it
// held; a device that let go of a block it reported (it may) gets that segment again.
TEST_F(Send, ATimeOutResendsOnlyWhatTheDeviceDoesNotHold) {
  struct Case {
    const char* what;
    bool renege;  // the device drops the third segment after reporting it
    std::vector<size_t> resent;
  };
  const Case cases[] = {
      {"holds its blocks", false, {1, 3, 5}},
      {"lets go of one", true, {1, 2, 3, 5}},
  };
  uint16_t port = 40000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
    ASSERT_NE(conn, nullptr);
    conn->pcb->cwnd = 100000;
    write(conn, pattern(6 * 1460));
    auto flight = take();
    ASSERT_EQ(flight.size(), 6u);
    auto end = [&](size_t i) { return flight[i].seq + uint32_t(flight[i].payload.size()); };
    // The first, third and fifth arrived.
    c.rcvNxt = end(0);
    feed(c.seg(ACK));
    Segment dup = c.seg(ACK);
    dup.options = sackOption({{flight[4].seq, end(4)}, {flight[2].seq, end(2)}});
    feed(dup);
    ASSERT_TRUE(take().empty()) << "one duplicate is no loss yet";
    std::set<uint32_t> held = {flight[2].seq, flight[4].seq};
    if (k.renege) held.erase(flight[2].seq);
    std::vector<size_t> resent;
    for (int t = 0; t < 200 && c.rcvNxt != end(5); t++) {
      tick();
      // The device answers each segment at once.
      for (auto out = take(); !out.empty(); out = take()) {
        for (const auto& s : out) {
          for (size_t i = 0; i < flight.size(); i++)
            if (flight[i].seq == s.seq && !s.payload.empty()) resent.push_back(i);
          if (s.seq == c.rcvNxt) {
            c.rcvNxt = s.seq + uint32_t(s.payload.size());
            while (held.count(c.rcvNxt)) c.rcvNxt += 1460;
            feed(c.seg(ACK));
          }
        }
      }
    }
    EXPECT_EQ(c.rcvNxt, end(5));
    EXPECT_EQ(resent, k.resent);
    EXPECT_EQ(conn->pcb->unacked, nullptr);
    tcp_abort(conn->pcb);
    take();
  }
}

// After a time-out the unsent queue may end with a resend of a hole below data the
// device holds: bytes written then, and the FIN of a close, go at their own sequence
// numbers, never onto that resend.
TEST_F(Send, WhatIsWrittenBehindAResendGoesAtItsOwnSequenceNumbers) {
  for (const bool closeAfter : {false, true}) {
    SCOPED_TRACE(closeAfter ? "then a close" : "then more bytes");
    Client c = client("203.0.113.9", 8443, closeAfter ? 40001 : 40000);
    Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
    ASSERT_NE(conn, nullptr);
    conn->pcb->cwnd = 100000;
    // Two full segments and a short one, then a full one.
    const auto data = pattern(3 * 1460 + 500 + 300);
    write(conn, std::vector<uint8_t>(data.begin(), data.begin() + 2 * 1460 + 500));
    write(conn, std::vector<uint8_t>(data.begin() + 2 * 1460 + 500, data.begin() + 3 * 1460 + 500));
    auto flight = take();
    ASSERT_EQ(flight.size(), 4u);
    ASSERT_EQ(flight[2].payload.size(), 500u);
    const uint32_t start = flight[0].seq;
    // The second and the short third were lost, the fourth is held.
    c.rcvNxt = flight[1].seq;
    Segment ack = c.seg(ACK);
    ack.options = sackOption({{flight[3].seq, flight[3].seq + 1460}});
    feed(ack);
    std::vector<Segment> pending;
    for (int t = 0; t < 4 && pending.empty(); t++) {
      tick();
      pending = take();  // the time-out's first resend
    }
    ASSERT_EQ(pending.size(), 1u);
    write(conn, std::vector<uint8_t>(data.begin() + 3 * 1460 + 500, data.end()));
    if (closeAfter) ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
    const uint32_t held = flight[3].seq;
    bool fin = false;
    // The device answers each segment at once; every byte sent must be the stream's
    // byte at that sequence number.
    for (int t = 0; t < 40 && c.rcvNxt != start + data.size(); t++) {
      for (; !pending.empty(); pending = take()) {
        for (const auto& seg : pending) {
          ASSERT_LE(seg.seq - start + seg.payload.size(), data.size());
          EXPECT_TRUE(std::equal(seg.payload.begin(), seg.payload.end(), data.begin() + long(seg.seq - start)))
              << "bytes sent at the wrong place, from " << seg.seq - start;
          if (seg.has(FIN)) {
            EXPECT_EQ(seg.seq + seg.payload.size(), start + data.size()) << "the FIN follows the last byte";
            fin = true;
          }
          if (seg.seq == c.rcvNxt && !seg.payload.empty()) {
            c.rcvNxt = seg.seq + uint32_t(seg.payload.size());
            if (c.rcvNxt == held) c.rcvNxt += 1460;
            feed(c.seg(ACK));
          }
        }
      }
      tick();
      pending = take();
    }
    EXPECT_EQ(c.rcvNxt, start + data.size());
    EXPECT_EQ(fin, closeAfter);
  }
}

// With Nagle on, a small segment the device lost behind data it holds still goes after
// the time-out: nothing in flight could be acknowledged before it.
TEST_F(Send, AResentSmallSegmentDoesNotWaitForNagle) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  pcb->cwnd = 100000;
  write(conn, pattern(1960));  // a full segment and a small one
  write(conn, pattern(1460, 3));
  auto flight = take();
  ASSERT_EQ(flight.size(), 3u);
  ASSERT_EQ(flight[1].payload.size(), 500u);
  pcb->flags = uint16_t(pcb->flags & ~TF_NODELAY);
  c.rcvNxt = flight[1].seq;  // the small one was lost, the last one is held
  Segment ack = c.seg(ACK);
  ack.options = sackOption({{flight[2].seq, flight[2].seq + 1460}});
  feed(ack);
  std::vector<Segment> out;
  for (int t = 0; t < 4 && out.empty(); t++) {
    tick();
    out = take();
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, flight[1].seq);
  EXPECT_EQ(out[0].payload, flight[1].payload);
}

// Fewer than four segments in flight and nothing new the windows let go: three
// duplicates can never come, so fewer retransmit (the device's small receive window
// made a loss wait for the time-out).
TEST_F(Send, FewSegmentsInFlightRetransmitOnFewerDuplicates) {
  struct Case {
    size_t segments;
    uint16_t window;  // the device's, unscaled
    int duplicates;
  };
  const Case cases[] = {
      {2, 65535, 1},     // all sent, nothing waits
      {3, 65535, 2},     // all sent, nothing waits
      {4, 2 * 1460, 1},  // two in flight fill the window, two wait
  };
  uint16_t port = 40000;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.segments) + " segments, window " + std::to_string(k.window));
    Client c = client("203.0.113.9", 8443, port++);
    c.window = k.window;
    Conn* conn = connect(c, mssOption(1460));
    ASSERT_NE(conn, nullptr);
    conn->pcb->cwnd = 100000;
    write(conn, pattern(k.segments * 1460));
    auto flight = take();
    ASSERT_GE(flight.size(), 2u);
    c.rcvNxt = flight[0].seq;  // the first was lost
    for (int i = 1; i < k.duplicates; i++) {
      feed(c.seg(ACK));
      EXPECT_TRUE(take().empty()) << "duplicate " << i;
    }
    feed(c.seg(ACK));
    auto out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].seq, flight[0].seq);
    EXPECT_EQ(out[0].payload, flight[0].payload);
    tcp_abort(conn->pcb);
    take();  // its reset
  }
}

// The device's window grows as its reader drains, so its duplicate ACKs often carry a
// new window: one whose SACK blocks show more data held still counts (with two in
// flight, the first one retransmits); a bare window update does not.
TEST_F(Send, ADuplicateWithNewSackBlocksCountsWhateverItsWindowSays) {
  struct Case {
    const char* what;
    bool sack;
    uint16_t window;  // the duplicate's, unscaled (30000 before)
    bool resent;
  };
  const Case cases[] = {
      {"SACK, same window", true, 30000, true},
      {"SACK, a window grown by the reader", true, 30100, true},
      {"no SACK, a window grown: an update, not a duplicate", false, 30100, false},
  };
  uint16_t port = 40000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c = client("203.0.113.9", 8443, port++);
    c.window = 30000;
    Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
    ASSERT_NE(conn, nullptr);
    conn->pcb->cwnd = 100000;
    write(conn, pattern(2 * 1460));
    auto flight = take();
    ASSERT_EQ(flight.size(), 2u);
    c.rcvNxt = flight[0].seq;  // the first was lost
    c.window = k.window;
    Segment dup = c.seg(ACK);
    if (k.sack) dup.options = sackOption({{flight[1].seq, flight[1].seq + 1460}});
    feed(dup);
    auto out = take();
    if (k.resent) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].seq, flight[0].seq);
    } else {
      EXPECT_TRUE(out.empty());
    }
    tcp_abort(conn->pcb);
    take();
  }
}

// New data sent in a recovery is timed; held beyond a hole still open, it is SACKed a
// round trip after it left, but its cumulative ACK comes only once the hole is
// repaired. The sample is the SACK's: timed by the ACK, a 300 ms repair became a round
// trip and lifted the time-out (and the probe's time) above its floor.
TEST_F(Send, TheRoundTripOfASegmentBehindAHoleIsTimedByItsSack) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
  ASSERT_NE(conn, nullptr);
  conn->pcb->cwnd = 100000;
  write(conn, pattern(4 * 1460));
  auto flight = take();
  ASSERT_EQ(flight.size(), 4u);
  c.rcvNxt = flight[0].seq;  // the first is lost
  for (size_t i = 1; i < 4; i++) {
    Segment dup = c.seg(ACK);
    dup.options = sackOption({{flight[1].seq, flight[i].seq + 1460}});
    feed(dup);
  }
  auto repair = take();
  ASSERT_EQ(repair.size(), 1u);
  EXPECT_EQ(repair[0].seq, flight[0].seq);
  write(conn, pattern(1460));
  auto timed = take();
  ASSERT_EQ(timed.size(), 1u);
  nowMs += 2;
  Segment dup = c.seg(ACK);
  dup.options = sackOption({{flight[1].seq, timed[0].seq + 1460}});
  feed(dup);
  nowMs += 300;
  c.rcvNxt = timed[0].seq + 1460;
  feed(c.seg(ACK));
  EXPECT_EQ(conn->pcb->unacked, nullptr);
  EXPECT_LT(conn->pcb->srtt_x8 >> 3, 5);
  EXPECT_EQ(conn->pcb->rto, 200u);
}

// The sent queue keeps its tail at hand; a retransmission goes back into the queue by
// its sequence number, and what is sent after it still joins the end.
TEST_F(Send, SegmentsSentAfterRetransmissionsJoinTheSentQueueInOrder) {
  Client c = client();
  Conn* conn = connectWide(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  auto expectInOrder = [&](const char* when) {
    const tcp_seg* last = nullptr;
    for (const tcp_seg* s = pcb->unacked; s; s = s->next) {
      if (last) EXPECT_TRUE(tcp_seq_lt(tcp_seg_seqno(last), tcp_seg_seqno(s))) << when;
      last = s;
    }
    EXPECT_EQ(pcb->unacked_last, last) << when;
  };
  const auto data = pattern(20 * 1460);
  std::vector<Segment> all;
  auto sendSome = [&](size_t from, size_t n) {
    write(conn, std::vector<uint8_t>(data.begin() + long(from), data.begin() + long(from + n)));
    for (auto& s : take()) all.push_back(s);
  };
  sendSome(0, 8 * 1460);
  expectInOrder("first flight");
  c.rcvNxt = all[1].seq;  // the second segment was lost
  for (int i = 0; i < 3; i++) feed(c.seg(ACK));
  for (auto& s : take()) all.push_back(s);  // its fast retransmission
  expectInOrder("after the fast retransmission");
  sendSome(8 * 1460, 4 * 1460);
  expectInOrder("new data behind the retransmission");
  c.rcvNxt = all[5].seq;  // part of the queue acknowledged
  feed(c.seg(ACK));
  expectInOrder("partly acknowledged");
  tick(12);  // a time-out: the whole queue goes back to be sent again
  for (auto& s : take()) all.push_back(s);
  expectInOrder("after the time-out");
  sendSome(12 * 1460, 8 * 1460);
  expectInOrder("new data after the time-out");
  // The window opens again one acknowledgement at a time.
  for (int round = 0; round < 100 && (pcb->unacked || pcb->unsent); round++) {
    ackAll(c, all);
    for (auto& s : take()) all.push_back(s);
    expectInOrder("acknowledged again");
  }
  EXPECT_EQ(pcb->unacked, nullptr);
  EXPECT_EQ(pcb->unacked_last, nullptr);
  // Every byte went out at least once, each transmission carrying the bytes at its place.
  std::vector<uint8_t> seen(data.size());
  const uint32_t start = all.front().seq;
  for (const auto& s : all) {
    ASSERT_LE(s.seq - start + s.payload.size(), data.size());
    EXPECT_TRUE(std::equal(s.payload.begin(), s.payload.end(), data.begin() + long(s.seq - start)));
    std::fill_n(seen.begin() + long(s.seq - start), s.payload.size(), 1);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), long(data.size()));
}

// The device answered the handshake at once: the time-out starts at its 200 ms floor,
// doubles with each retransmission up to 120 s, and the connection ends once the
// twelfth retransmission's time-out has passed as well.
TEST_F(Send, RetransmissionTimeoutBacksOffFromItsFloorAndGivesUpAfterTwelve) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  write(conn, pattern(1000));
  auto first = take();
  ASSERT_EQ(first.size(), 1u);
  const uint32_t start = nowMs;
  std::vector<uint32_t> at;  // ms after the first transmission
  for (int t = 1; t <= 20000 && conn->errorCalls == 0; t++) {
    tick();
    for (const auto& s : take()) {
      if (!s.has(RST)) {
        EXPECT_EQ(s.seq, first[0].seq);
        EXPECT_EQ(s.payload, first[0].payload);
        at.push_back(nowMs - start);
      }
    }
  }
  ASSERT_EQ(at.size(), 12u);
  uint32_t rto = 200, last = 0;
  for (size_t i = 0; i < at.size(); i++) {
    // The timer is looked at on each 250 ms tick: never early, at most a tick late.
    EXPECT_GE(at[i] - last, rto) << i;
    EXPECT_LT(at[i] - last, rto + 250) << i;
    last = at[i];
    rto = std::min<uint32_t>(2 * rto, 120000);
  }
  // The end comes on a slow tick (500 ms) once the last one's 120 s passed.
  EXPECT_GE(nowMs - start - last, 120000u);
  EXPECT_LT(nowMs - start - last, 120000u + 500);
  EXPECT_EQ(conn->errorCalls, 1);
  EXPECT_EQ(conn->lastError, ERR_ABRT);
  EXPECT_EQ(activeCount(), 0u);
}

// The time-out follows the device's round trips (SRTT + 4 RTTVAR, the first sample
// setting SRTT and half of it RTTVAR), within its floor and ceiling.
TEST_F(Send, RetransmissionTimeoutFollowsTheMeasuredRoundTrip) {
  struct Case {
    const char* what;
    uint32_t handshakeMs;            // before the device's ACK of our SYN-ACK
    std::vector<uint32_t> answerMs;  // before its ACK of each segment after it
    uint32_t rto;
  };
  const Case cases[] = {
      {"at once: the floor", 0, {}, 200},
      {"first sample", 400, {}, 400 + 4 * 200},
      {"then 800 ms", 0, {800}, 100 + 4 * 200},
      {"800 ms twice", 0, {800, 800}, 187 + 4 * 325},
      {"a steady 400 ms: the variation fades", 400, {400, 400, 400, 400, 400, 400, 400, 400}, 400 + 81},
      {"the ceiling", 0, {200000}, 120000},
  };
  uint16_t port = 40000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c = client("203.0.113.9", 8443, port++);
    Segment syn = c.seg(SYN);
    syn.options = mssOption(1460);
    feed(syn);
    auto synAck = take();
    ASSERT_EQ(synAck.size(), 1u);
    c.sndNxt = c.iss + 1;
    c.rcvNxt = synAck[0].seq + 1;
    nowMs += k.handshakeMs;  // the timer does not run meanwhile: a late ACK
    const size_t before = conns.size();
    feed(c.seg(ACK));
    ASSERT_EQ(conns.size(), before + 1);
    Conn* conn = conns.back().get();
    for (uint32_t ms : k.answerMs) {
      write(conn, pattern(100));
      auto out = take();
      ASSERT_EQ(out.size(), 1u);
      nowMs += ms;
      ackAll(c, out);
    }
    write(conn, pattern(100));
    ASSERT_EQ(take().size(), 1u);
    const uint32_t sent = nowMs;
    uint32_t resent = 0;
    for (int t = 0; t < 1000 && resent == 0; t++) {
      tick();
      if (!take().empty()) resent = nowMs - sent;
    }
    EXPECT_GE(resent, k.rto);
    EXPECT_LT(resent, k.rto + 250);
    tcp_abort(conn->pcb);
    take();
  }
}

TEST_F(Send, AcknowledgementOfTheFirstTransmissionAfterATimeoutReleasesTheQueue) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  write(conn, pattern(3000));
  auto flight = take();
  ASSERT_FALSE(flight.empty());
  tick(12);  // time-out: the segments go back into the unsent queue
  EXPECT_FALSE(take().empty());
  ackAll(c, flight);
  EXPECT_EQ(conn->pcb->unacked, nullptr);
  EXPECT_EQ(conn->acked, 3000u);
}

TEST_F(Send, ZeroWindowProbesBackOff) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  write(conn, pattern(100));
  auto out = take();
  c.window = 0;
  ackAll(c, out);  // everything acknowledged, window shut
  EXPECT_EQ(conn->pcb->snd_wnd, 0u);
  EXPECT_EQ(conn->pcb->persist_backoff, 1);
  write(conn, pattern(500, 2));
  EXPECT_TRUE(take().empty());
  std::vector<int> probeTicks;
  for (int t = 1; t <= 2 * (3 + 6 + 12 + 24 + 48 + 96 + 120 + 120) + 2; t++) {
    tick();
    for (const auto& s : take()) {
      EXPECT_EQ(s.payload.size(), 1u);
      EXPECT_EQ(s.seq, c.rcvNxt);
      probeTicks.push_back(t);
    }
  }
  ASSERT_EQ(probeTicks.size(), 8u);
  const int gaps[] = {3, 6, 12, 24, 48, 96, 120, 120};  // slow ticks
  for (size_t i = 1; i < probeTicks.size(); i++) EXPECT_EQ(probeTicks[i] - probeTicks[i - 1], 2 * gaps[i]) << i;
  // The window opens: the probing stops and the data flows.
  c.window = 65535;
  feed(c.seg(ACK));
  EXPECT_EQ(conn->pcb->persist_backoff, 0);
  tick();
  const auto flowed = take();
  ASSERT_FALSE(flowed.empty());
  EXPECT_EQ(flowed[0].payload, pattern(500, 2));
}

TEST_F(Send, OurSequenceNumbersWrapAround) {
  tcp_ticks = 0xFFFFFFFFu - 6510u - 2000u;  // the next initial sequence number is near 2^32
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  EXPECT_GT(conn->pcb->snd_nxt, 0xFFFFF000u);
  conn->pcb->cwnd = 100000;
  const auto data = pattern(6000);
  write(conn, data);
  auto out = take();
  EXPECT_EQ(joined(out), data);
  // Acknowledge the part up to just past the wrap, then the rest.
  c.rcvNxt = out[0].seq + 3000;
  EXPECT_LT(c.rcvNxt, 0x1000u);
  feed(c.seg(ACK));
  EXPECT_EQ(conn->acked, 3000u);
  ackAll(c, out);
  EXPECT_EQ(conn->acked, 6000u);
  EXPECT_EQ(conn->pcb->unacked, nullptr);
}

TEST_F(Send, AcknowledgementBeyondWhatWasSentIsAnsweredAndIgnored) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  write(conn, pattern(100));
  auto out = take();
  c.rcvNxt = out[0].seq + 5000;
  feed(c.seg(ACK));
  auto answer = take();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].seq, out[0].seq + 100);
  EXPECT_EQ(conn->acked, 0u);
  EXPECT_NE(conn->pcb->unacked, nullptr);
}

}  // namespace
