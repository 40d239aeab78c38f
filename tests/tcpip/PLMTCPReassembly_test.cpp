// Segments beyond a hole: kept inside the receive window until the hole is filled,
// named in SACK blocks when the peer offered SACK, and handed on in order.
#include <algorithm>
#include <optional>
#include <set>

#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

class Reassembly : public StackTest {
 protected:
  // The bytes the device sent and which of them the stack holds: the expected
  // acknowledgement and SACK blocks after each segment.
  struct Model {
    std::vector<bool> have;
    size_t prefix() const { return size_t(std::find(have.begin(), have.end(), false) - have.begin()); }
    // Runs held beyond the prefix, as offsets.
    std::vector<std::pair<size_t, size_t>> runs() const {
      std::vector<std::pair<size_t, size_t>> out;
      for (size_t i = prefix(); i < have.size(); i++) {
        if (!have[i]) continue;
        if (!out.empty() && out.back().second == i)
          out.back().second = i + 1;
        else
          out.emplace_back(i, i + 1);
      }
      return out;
    }
  };
  struct Piece {
    size_t offset, length;
  };
  struct Case {
    const char* name;
    uint32_t iss;
    size_t total;
    std::vector<Piece> pieces;
  };

  // Plays the pieces in order and checks, after each, the bytes delivered, the
  // acknowledgement and (with SACK) the blocks: the first run of the piece's bytes that
  // were held already, then the held runs.
  void play(const Case& k, bool sack, uint16_t port) {
    SCOPED_TRACE(std::string(k.name) + (sack ? " with SACK" : " without SACK"));
    Client c = client("203.0.113.9", 8443, port);
    c.iss = k.iss;
    c.sndNxt = c.iss;
    Conn* conn = connect(c, mssOption(1460) + (sack ? sackPermittedOption() : std::vector<uint8_t>{}) + scaleOption(7));
    ASSERT_NE(conn, nullptr);
    const uint32_t start = c.sndNxt;
    const auto data = pattern(k.total, k.iss);
    Model model{std::vector<bool>(k.total, false)};
    for (const auto& piece : k.pieces) {
      SCOPED_TRACE("piece at " + std::to_string(piece.offset));
      const size_t before = model.prefix();
      const auto runsBefore = model.runs();
      std::optional<std::pair<size_t, size_t>> copied;
      for (size_t i = piece.offset; i < piece.offset + piece.length; i++) {
        if (!model.have[i]) {
          if (copied) break;
          continue;
        }
        if (copied)
          copied->second = i + 1;
        else
          copied.emplace(i, i + 1);
      }
      for (size_t i = piece.offset; i < piece.offset + piece.length; i++) model.have[i] = true;
      const bool addedBeyondHole = model.runs() != runsBefore && piece.offset > before;
      c.sndNxt = start + uint32_t(piece.offset);
      feed(c.seg(ACK, std::vector<uint8_t>(data.begin() + long(piece.offset),
                                           data.begin() + long(piece.offset + piece.length))));
      const size_t prefix = model.prefix();
      EXPECT_EQ(conn->received, std::vector<uint8_t>(data.begin(), data.begin() + long(prefix)));
      EXPECT_EQ(conn->pcb->rcv_nxt, start + uint32_t(prefix));
      auto out = take();
      const bool hole = !model.runs().empty() || !runsBefore.empty() || piece.offset > before;
      if (hole || (sack && copied)) {
        ASSERT_EQ(out.size(), 1u) << "a segment beyond a hole, one that fills it, or a copy is acknowledged at once";
      }
      if (out.empty()) continue;
      EXPECT_EQ(out.back().ack, start + uint32_t(prefix));
      const auto runs = model.runs();
      if (!sack) {
        EXPECT_TRUE(out.back().options.empty());
        continue;
      }
      auto blocks = out.back().sack;
      ASSERT_EQ(blocks.size(), std::min<size_t>(runs.size() + (copied ? 1 : 0), 4));
      if (copied) {
        EXPECT_EQ(blocks[0], std::make_pair(start + uint32_t(copied->first), start + uint32_t(copied->second)))
            << "the copy is named first";
        if (copied->first >= prefix) {
          ASSERT_GE(blocks.size(), 2u);
          EXPECT_TRUE(int32_t(blocks[0].first - blocks[1].first) >= 0 &&
                      int32_t(blocks[1].second - blocks[0].second) >= 0)
              << "the run holding a copy beyond the ACK comes second";
        }
        blocks.erase(blocks.begin());
      }
      std::set<std::pair<uint32_t, uint32_t>> expected;
      for (const auto& [from, to] : runs) expected.emplace(start + uint32_t(from), start + uint32_t(to));
      for (const auto& block : blocks) EXPECT_TRUE(expected.count(block)) << block.first << "-" << block.second;
      if (addedBeyondHole && !blocks.empty()) {
        const uint32_t at = start + uint32_t(piece.offset);
        EXPECT_TRUE(int32_t(at - blocks[0].first) >= 0 && int32_t(blocks[0].second - at) > 0)
            << "the first block holds the latest segment";
      }
    }
    EXPECT_EQ(conn->received, data);
    EXPECT_EQ(conn->pcb->ooseq, nullptr);
  }
};

TEST_F(Reassembly, SegmentsBeyondHolesAreKeptAndDeliveredInOrder) {
  std::vector<Piece> twenty;  // 80,000 bytes: more than one chain holds once joined
  for (size_t i = 1; i < 20; i++) twenty.push_back({i * 4000, 4000});
  twenty.push_back({0, 4000});
  const Case cases[] = {
      {"reversed", 1000, 5000, {{4000, 1000}, {3000, 1000}, {2000, 1000}, {1000, 1000}, {0, 1000}}},
      {"one hole", 1000, 5000, {{1000, 1000}, {2000, 1000}, {3000, 1000}, {0, 1000}, {4000, 1000}}},
      {"a retransmission over two queued runs",
       1000,
       5000,
       {{2000, 1000}, {4000, 1000}, {1500, 3000}, {0, 1600}, {4500, 500}}},
      {"overlaps at both ends", 1000, 7000, {{3000, 2000}, {6000, 1000}, {4000, 2500}, {0, 3000}}},
      {"copies of queued bytes", 1000, 3000, {{2000, 1000}, {2000, 1000}, {2500, 200}, {1900, 300}, {0, 2000}}},
      {"copies below the acknowledgement", 1000, 3000, {{0, 2000}, {500, 1000}, {1500, 1000}, {2500, 500}}},
      {"a segment at the acknowledgement over a queued run", 1000, 3500, {{2000, 1000}, {0, 2500}, {2500, 1000}}},
      {"a copy of the older of two queued runs",
       1000,
       5000,
       {{2000, 1000}, {4000, 1000}, {2000, 1000}, {0, 2000}, {3000, 1000}}},
      {"a copy across two queued segments", 1000, 3000, {{1000, 1000}, {2000, 500}, {1500, 1500}, {0, 1000}}},
      {"a resend over two queued runs names the first",
       1000,
       5500,
       {{2000, 500}, {2500, 500}, {4000, 1000}, {0, 1000}, {1500, 4000}, {1000, 500}}},
      {"sequence numbers wrap inside the queue",
       0xFFFFF000,
       8000,
       {{6000, 2000}, {2000, 2000}, {4000, 2000}, {0, 2000}}},
      {"more runs than four blocks",
       1000,
       13000,
       {{1000, 1000},
        {3000, 1000},
        {5000, 1000},
        {7000, 1000},
        {9000, 1000},
        {11000, 1000},
        {0, 1000},
        {2000, 1000},
        {4000, 1000},
        {6000, 1000},
        {8000, 1000},
        {10000, 1000},
        {12000, 1000}}},
      {"more than one chain holds the joined runs", 1000, 80000, twenty},
  };
  uint16_t port = 43000;
  for (bool sack : {true, false})
    for (const auto& k : cases) play(k, sack, port++);
}

// Data segments carry no SACK blocks: a copy's report must not be lost to the data
// that answers the same segment, nor wait for a later ACK.
TEST_F(Reassembly, ACopyIsReportedOnAnAckOfItsOwnAheadOfTheDataThatAnswersIt) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460) + sackPermittedOption() + scaleOption(7));
  ASSERT_NE(conn, nullptr);
  conn->onRecv = [](Conn& k, pbuf* p) -> err_t {
    if (p == nullptr) return ERR_OK;
    const uint16_t n = p->tot_len;
    pbuf_free(p);
    tcp_recved(k.pcb, n);
    const auto reply = bytes("ok");
    return tcp_write(k.pcb, reply.data(), uint16_t(reply.size()), TCP_WRITE_FLAG_COPY);
  };
  const uint32_t start = c.sndNxt;
  feed(c.seg(ACK, pattern(1000)));
  take();
  c.sndNxt = start + 500;
  feed(c.seg(ACK, pattern(1000, 500)));
  auto out = take();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].payload.empty());
  EXPECT_EQ(out[0].ack, start + 1500);
  EXPECT_EQ(out[0].sack, (std::vector<std::pair<uint32_t, uint32_t>>{{start + 500, start + 1000}}));
  EXPECT_EQ(out[1].payload, bytes("ok"));
  EXPECT_TRUE(out[1].sack.empty());
  // The next segment brings nothing twice: its ACK names nothing.
  c.sndNxt = start + 1500;
  feed(c.seg(ACK, pattern(1000, 1500)));
  out = take();
  ASSERT_FALSE(out.empty());
  for (const auto& s : out) EXPECT_TRUE(s.sack.empty());
}

// A copy that comes after the stream ended (a copy of the last segment, which carried
// the FIN, or of an earlier one) is data received twice like any other: its ACK names
// it, with our side still open and once it has closed too.
TEST_F(Reassembly, ACopyAfterTheEndOfTheStreamIsReported) {
  struct Copy {
    const char* name;
    uint32_t from, length;
    uint8_t flags;
  };
  const Copy copies[] = {{"the last segment, with the FIN", 1000, 1000, ACK | FIN}, {"an earlier one", 0, 1000, ACK}};
  uint16_t port = 7100;
  for (bool sack : {true, false}) {
    for (bool weClosed : {false, true}) {
      for (const auto& copy : copies) {
        SCOPED_TRACE(std::string(copy.name) + (weClosed ? ", our side closed" : ", our side open") +
                     (sack ? ", with SACK" : ", without SACK"));
        Client c = client("203.0.113.9", 8443, port++);
        Conn* conn =
            connect(c, mssOption(1460) + (sack ? sackPermittedOption() : std::vector<uint8_t>{}) + scaleOption(7));
        ASSERT_NE(conn, nullptr);
        const uint32_t start = c.sndNxt;
        feed(c.seg(ACK, pattern(1000)));
        c.sndNxt = start + 1000;
        feed(c.seg(ACK | FIN, pattern(1000, 1000)));
        ASSERT_TRUE(conn->eof);
        ASSERT_EQ(conn->pcb->state, tcp_state::CLOSE_WAIT);
        if (weClosed) {
          ASSERT_EQ(tcp_close(conn->pcb), ERR_OK);
          ASSERT_EQ(conn->pcb->state, tcp_state::LAST_ACK);
        }
        take();
        c.sndNxt = start + copy.from;
        feed(c.seg(copy.flags, pattern(copy.length, copy.from)));
        const auto out = take();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(out[0].payload.empty());
        EXPECT_EQ(out[0].ack, start + 2001) << "the data and the FIN";
        const uint32_t left = start + copy.from;
        std::vector<std::pair<uint32_t, uint32_t>> named;
        if (sack) named.emplace_back(left, left + copy.length);
        EXPECT_EQ(out[0].sack, named);
      }
    }
  }
}

TEST_F(Reassembly, FinBeyondAHoleEndsTheStreamOnceTheHoleIsFilled) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  const uint32_t start = c.sndNxt;
  c.sndNxt = start + 5;
  send(c, bytes("world"), ACK | FIN);
  EXPECT_FALSE(conn->eof);
  EXPECT_EQ(conn->pcb->state, tcp_state::ESTABLISHED);
  c.sndNxt = start;
  send(c, bytes("hello"));
  EXPECT_EQ(conn->received, bytes("helloworld"));
  EXPECT_TRUE(conn->eof);
  EXPECT_EQ(conn->pcb->state, tcp_state::CLOSE_WAIT);
  auto out = take();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().ack, start + 11) << "the FIN is acknowledged";
}

TEST_F(Reassembly, TheReceiveWindowBoundsWhatIsKept) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460) + sackPermittedOption());  // 65,535 without scaling
  ASSERT_NE(conn, nullptr);
  const uint32_t start = c.sndNxt;
  const auto data = pattern(70000);
  auto piece = [&](size_t from, size_t to) {
    c.sndNxt = start + uint32_t(from);
    feed(c.seg(ACK, std::vector<uint8_t>(data.begin() + long(from), data.begin() + long(to))));
  };
  piece(65535, 66000);  // wholly beyond the window
  EXPECT_EQ(conn->pcb->ooseq, nullptr);
  piece(62000, 66000);  // across its right edge: cut there
  auto out = take();
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out.back().sack.size(), 1u);
  EXPECT_EQ(out.back().sack[0], std::make_pair(start + 62000, start + 65535));
  conn->consume = false;
  piece(0, 4000);
  piece(4000, 62000);
  EXPECT_EQ(conn->received, std::vector<uint8_t>(data.begin(), data.begin() + 65535));
  EXPECT_EQ(conn->pcb->rcv_wnd, 0u);
  // A shut window keeps nothing.
  take();
  piece(66000, 67000);
  EXPECT_EQ(conn->pcb->ooseq, nullptr);
  out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, start + 65535);
  EXPECT_EQ(out[0].window, 0);
}

// A full queue drops nothing it announced: a peer told a block is held resends it only
// after its time-out, and then its whole flight.
TEST_F(Reassembly, AFullQueueKeepsWhatItAnnounced) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460) + sackPermittedOption() + scaleOption(7));
  ASSERT_NE(conn, nullptr);
  const uint32_t start = c.sndNxt;
  // More one-byte segments than the queue takes, each behind a hole of its own, last
  // one first.
  const int full = tcpip::kOutOfOrderMaxSegments, count = full + 72, firstKept = count - full + 1;
  for (int i = count; i >= 1; i--) {
    c.sndNxt = start + uint32_t(2 * i);
    feed(c.seg(ACK, {uint8_t(i)}));
  }
  EXPECT_EQ(conn->pcb->ooseq_count, full);
  EXPECT_EQ(conn->pcb->ooseq->seqno, start + 2 * firstKept) << "the nearer ones that came later were refused";
  // Every segment was answered at once; the refused ones name only what is held.
  auto out = take();
  ASSERT_EQ(out.size(), size_t(count));
  const auto& last = out.back().sack;
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last[0], std::make_pair(start + 2 * firstKept, start + 2 * firstKept + 1));
  // Beyond the others, a segment is not taken while the queue is full either.
  c.sndNxt = start + uint32_t(4 * count);
  feed(c.seg(ACK, {1}));
  EXPECT_EQ(conn->pcb->ooseq_count, full);
  // The holes filled in order hand on everything that was kept.
  const uint32_t end = uint32_t(2 * count + 1);
  for (uint32_t at = 0; at < end; at++) {
    if (at % 2 == 0 && at >= uint32_t(2 * firstKept)) continue;  // kept
    c.sndNxt = start + at;
    feed(c.seg(ACK, {uint8_t(at % 2 == 0 ? at / 2 : 0)}));
  }
  std::vector<uint8_t> expected;
  for (uint32_t at = 0; at < end; at++) expected.push_back(uint8_t(at % 2 == 0 ? at / 2 : 0));
  EXPECT_EQ(conn->received, expected);
  EXPECT_EQ(conn->pcb->ooseq, nullptr);
}

// A sender whose hole's resend comes behind its whole flight (a loaded host reads the
// device late) loses nothing it sent: a full window of the largest segments is kept.
TEST_F(Reassembly, AWholeWindowOfFullSegmentsWaitsBehindAHole) {
  Client c = client();
  Conn* conn = connect(c, mssOption(tcpip::kMss) + sackPermittedOption() + scaleOption(7));
  ASSERT_NE(conn, nullptr);
  const uint32_t start = c.sndNxt;
  const uint32_t window = conn->pcb->rcv_wnd;
  ASSERT_EQ(window, tcpip::kWindowScaled);
  const auto data = pattern(window);
  size_t segments = 0;
  for (uint32_t at = tcpip::kMss; at < window; at += tcpip::kMss, segments++) {
    const uint32_t length = std::min<uint32_t>(tcpip::kMss, window - at);
    c.sndNxt = start + at;
    feed(c.seg(ACK, std::vector<uint8_t>(data.begin() + at, data.begin() + at + length)));
  }
  EXPECT_EQ(conn->pcb->ooseq_count, segments);
  auto out = take();
  ASSERT_FALSE(out.empty());
  ASSERT_FALSE(out.back().sack.empty());
  EXPECT_EQ(out.back().sack[0], std::make_pair(start + tcpip::kMss, start + window));
  c.sndNxt = start;
  feed(c.seg(ACK, std::vector<uint8_t>(data.begin(), data.begin() + tcpip::kMss)));
  EXPECT_EQ(conn->received, data);
}

// A segment that would replace queued runs, arriving when memory runs out, is
// refused whole: the runs it covers were announced and stay held.
TEST_F(Reassembly, AFailedAllocationDropsNothingHeld) {
  Client c = client();
  Conn* conn = connect(c, mssOption(1460) + sackPermittedOption() + scaleOption(7));
  ASSERT_NE(conn, nullptr);
  const uint32_t start = c.sndNxt;
  const auto data = pattern(4000);
  auto piece = [&](uint32_t from, uint32_t to) {
    c.sndNxt = start + from;
    feed(c.seg(ACK, std::vector<uint8_t>(data.begin() + from, data.begin() + to)));
  };
  piece(2000, 2500);
  piece(3000, 3500);
  take();
  failDuringInput = 1;
  piece(1500, 4000);
  EXPECT_EQ(conn->pcb->ooseq_count, 2u);
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  using Blocks = std::set<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Blocks(out[0].sack.begin(), out[0].sack.end()),
            (Blocks{{start + 2000, start + 2500}, {start + 3000, start + 3500}}));
  // The resend is taken once memory is there again.
  piece(1500, 4000);
  piece(0, 1500);
  EXPECT_EQ(conn->received, data);
}

TEST_F(Reassembly, RefusedDataKeepsTheJoinedRunsBehindIt) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  std::vector<std::string> events;
  int calls = 0;
  conn->onRecv = [&](Conn& k, pbuf* p) -> err_t {
    if (p == nullptr) {
      events.push_back("eof");
      return ERR_OK;
    }
    // The first offer of each chain is refused.
    if (calls++ % 2 == 0) return ERR_MEM;
    events.push_back("data " + std::to_string(p->tot_len));
    tcp_recved(k.pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
  };
  const uint32_t start = c.sndNxt;
  // 70,000 bytes beyond a hole of 4,000, then the FIN: two chains and the end.
  for (uint32_t at = 4000; at < 74000; at += 10000) {
    c.sndNxt = start + at;
    feed(c.seg(ACK, pattern(10000, at)));
  }
  c.sndNxt = start + 74000;
  feed(c.seg(ACK | FIN));
  c.sndNxt = start;
  feed(c.seg(ACK, pattern(4000)));
  EXPECT_TRUE(events.empty()) << "the first chain was refused";
  EXPECT_EQ(conn->pcb->rcv_nxt, start + 74001) << "everything held is acknowledged";
  // The chains as one holds them (64,000 bytes, then 10,000), each refused once, and
  // the end of the stream only after the last.
  tick();
  EXPECT_EQ(events, (std::vector<std::string>{"data 64000"}));
  tick();
  EXPECT_EQ(events, (std::vector<std::string>{"data 64000", "data 10000", "eof"}));
}

TEST_F(Reassembly, EndingAConnectionReleasesWhatItsQueueHolds) {
  const std::function<void(Conn&, Client&)> ends[] = {
      [](Conn& k, Client&) { tcp_abort(k.pcb); },
      [this](Conn&, Client& c) { feed(c.seg(RST)); },
  };
  uint16_t port = 44000;
  for (const auto& end : ends) {
    take();
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr);
    const long connected = liveBlocks;
    const uint32_t start = c.sndNxt;
    for (uint32_t at : {1000u, 3000u, 5000u}) {
      c.sndNxt = start + at;
      feed(c.seg(ACK, pattern(1000, at)));
    }
    EXPECT_EQ(conn->pcb->ooseq_count, 3u);
    c.sndNxt = start;
    end(*conn, c);
    EXPECT_EQ(conn->pcb, nullptr);
    EXPECT_EQ(liveBlocks, connected - 1) << "the queue's segments are released with the connection's block";
  }
}

}  // namespace
