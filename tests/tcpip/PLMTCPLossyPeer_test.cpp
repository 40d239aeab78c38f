// A receiver behind the engine on a lossy link (a forwarded machine on Wi-Fi): the
// device cuts each of our 64 KiB datagrams into the peer's segments, the link loses
// some of them (and some of the peer's ACKs), and the peer acknowledges each datagram
// it took once, with SACK blocks as Linux sends them. A transfer over it must repair
// every loss without waiting for the time-out, resending only what was lost.
#include <algorithm>
#include <map>
#include <set>

#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

constexpr uint32_t kPiece = 1460;
constexpr uint32_t kSegment = (65535 - 40) / kPiece * kPiece;
constexpr uint32_t kPiecesPerSegment = kSegment / kPiece;

// One piece's loss: the piece (counted from the transfer's first byte) and which of
// its transmissions the link loses (1: the first, 2: its first resend, ...).
struct PieceLoss {
  uint32_t piece;
  int transmission;
};

struct Transfer {
  uint32_t longestWaitMs = 0;  // the longest the stack stayed silent with data in flight
  uint32_t resentBytes = 0;    // bytes that left more than once
  bool done = false;
};

class LossyPeer : public StackTest {
 protected:
  static bool fineArmed;
  static uint32_t fineAt;
  static void arm(uint32_t delayMs) {
    fineArmed = true;
    fineAt = nowMs + delayMs;
  }
  void SetUp() override {
    StackTest::SetUp();
    fineArmed = false;
    tcp_set_fine_timer(arm);
    tcp_set_offloads(true, 65535);
  }
  void TearDown() override {
    tcp_set_offloads(false, 0);
    tcp_set_fine_timer(nullptr);
    StackTest::TearDown();
  }

  // The SACK blocks of what the peer holds beyond its ACK: the run holding the latest
  // piece first, then the others in order, three at most (RFC 2018).
  static std::vector<std::pair<uint32_t, uint32_t>> blocks(const std::map<uint32_t, uint32_t>& held, uint32_t latest) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& [left, right] : held)
      if (left <= latest && latest < right) out.push_back({left, right});
    for (const auto& [left, right] : held)
      if (out.size() < 3 && !(left <= latest && latest < right)) out.push_back({left, right});
    return out;
  }

  // Writes `segments` datagrams' worth and carries them to a peer one millisecond
  // away, losing what `pieces` and `acks` (the peer's ACKs by their order, from 1) name.
  Transfer carry(Client& c, Conn* conn, int segments, const std::vector<PieceLoss>& pieces, const std::set<int>& acks) {
    static const std::vector<uint8_t> bytes = pattern(kSegment);
    for (int i = 0; i < segments; i++)
      EXPECT_EQ(tcp_write(conn->pcb, bytes.data(), uint16_t(kSegment), TCP_WRITE_FLAG_COPY), ERR_OK);
    const uint32_t first = conn->pcb->snd_nxt;
    const uint32_t end = first + uint32_t(segments) * kSegment;
    EXPECT_EQ(tcp_output(conn->pcb), ERR_OK);
    std::map<uint32_t, uint32_t> held;  // runs beyond the ACK, left edge to right edge
    std::map<uint32_t, int> seen;       // transmissions of each piece
    int ackCount = 0;
    Transfer t;
    uint32_t lastActive = nowMs;
    const uint32_t start = nowMs;
    while ((c.rcvNxt != end || conn->pcb->unacked != nullptr) && nowMs - start < 10000) {
      auto out = take();
      if (out.empty()) {
        if (fineArmed) {
          if (int32_t(fineAt - nowMs) > 0) nowMs = fineAt;
          fineArmed = false;
          tcp_fine_tmr();
        } else {
          tick();
        }
        continue;
      }
      t.longestWaitMs = std::max(t.longestWaitMs, nowMs - lastActive);
      nowMs += 1;
      for (const Segment& d : out) {
        uint32_t latest = 0;
        bool any = false;
        for (uint32_t at = d.seq; at < d.seq + d.payload.size(); at += kPiece) {
          const uint32_t pieceEnd = std::min<uint32_t>(at + kPiece, d.seq + uint32_t(d.payload.size()));
          const int nth = ++seen[at];
          if (nth > 1) t.resentBytes += pieceEnd - at;
          const uint32_t index = (at - first) / kPiece;
          const bool lost = std::any_of(pieces.begin(), pieces.end(),
                                        [&](const PieceLoss& l) { return l.piece == index && l.transmission == nth; });
          if (lost || int32_t(pieceEnd - c.rcvNxt) <= 0) continue;
          any = true;
          latest = at;
          held[at] = pieceEnd;
        }
        if (d.payload.empty()) continue;
        // Joins the runs and moves the ACK over what is contiguous.
        std::map<uint32_t, uint32_t> joined;
        for (const auto& [left, right] : held) {
          if (!joined.empty() && int32_t(left - std::prev(joined.end())->second) <= 0) {
            auto& last = std::prev(joined.end())->second;
            if (int32_t(right - last) > 0) last = right;
          } else {
            joined[left] = right;
          }
        }
        held.clear();
        for (const auto& [left, right] : joined) {
          if (int32_t(left - c.rcvNxt) <= 0) {
            if (int32_t(right - c.rcvNxt) > 0) c.rcvNxt = right;
          } else {
            held[left] = right;
          }
        }
        if (acks.count(++ackCount)) continue;
        Segment ack = c.seg(ACK);
        if (!held.empty()) ack.options = sackOption(blocks(held, any ? latest : held.begin()->first));
        feed(ack);
      }
      lastActive = nowMs;
    }
    t.done = c.rcvNxt == end;
    return t;
  }
};

bool LossyPeer::fineArmed = false;
uint32_t LossyPeer::fineAt = 0;

TEST_F(LossyPeer, EveryLossIsRepairedWithoutTheTimeOutAndOnlyWhatWasLostGoesAgain) {
  struct Case {
    const char* what;
    int segments;
    std::vector<PieceLoss> pieces;
    std::set<int> acks;
    uint32_t longestWaitMs;  // what the repair may wait for at most
    uint32_t resentBytes;    // what may go again at most
  };
  const uint32_t second = kPiecesPerSegment;  // the first piece of the second datagram
  // What a probe may wait for with the peer a millisecond away.
  constexpr uint32_t kFewRoundTrips = 4;
  const Case cases[] = {
      // One ACK of the peer's holds 43 pieces beyond the hole: that is three duplicates'
      // worth, and only the lost piece goes again (before, the whole datagram, and only
      // on the third ACK).
      {"one piece inside a datagram", 3, {{second + 20, 1}}, {}, 0, kPiece},
      {"the last piece of a datagram", 3, {{second + kPiecesPerSegment - 1, 1}}, {}, 0, kPiece},
      {"pieces of two datagrams", 4, {{second + 3, 1}, {2 * second + 30, 1}}, {}, 0, 2 * kPiece},
      // The ACK that tells of the hole also acknowledges new data, the ACK before it lost.
      {"a piece, the ACK before the news lost", 4, {{2 * second + 5, 1}}, {2}, 0, kPiece},
      // A whole datagram behind which the peer holds more: its resend goes at once
      // whole, not a piece per duplicate as the halved window let it.
      {"a whole datagram",
       6,
       [&] {
         std::vector<PieceLoss> all;
         for (uint32_t i = 0; i < kPiecesPerSegment; i++) all.push_back({second + i, 1});
         return all;
       }(),
       {},
       0,
       kSegment},
      // The resend is lost too: the probe after the recovery's resends (the last
      // datagram again) shows it.
      {"a piece and its resend", 4, {{second + 7, 1}, {second + 7, 2}}, {}, kFewRoundTrips, 2 * kPiece + kSegment},
      {"the last datagram's first piece", 3, {{2 * second, 1}}, {}, 0, kPiece},
      // The flight's last ACK is lost: the probe goes within a few of the link's round
      // trips, not after a floor that is many of them.
      {"the flight's last ACK", 3, {}, {3}, kFewRoundTrips, kSegment},
      // Every ACK after the first datagram's is lost, both probes' too: the time-out
      // resends from the ACK a piece at a time, and each ACK it draws names what the
      // peer holds beyond. Only the hole goes again, not the pieces the ACK or the
      // blocks cover (before, those waited in the unsent queue, where neither cut
      // anything off: the rest of both datagrams went again).
      {"two holes behind lost ACKs, repaired by the time-out",
       3,
       {{second + 3, 1}, {2 * second + 5, 1}},
       {2, 3, 4, 5},
       tcpip::kMinRtoMs,
       2 * kPiece + 2 * kSegment},
  };
  uint16_t port = 43000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c, mssOption(kPiece) + scaleOption(7) + sackPermittedOption(), 1);
    ASSERT_NE(conn, nullptr);
    conn->pcb->cwnd = 1000000;
    const Transfer t = carry(c, conn, k.segments, k.pieces, k.acks);
    EXPECT_TRUE(t.done);
    EXPECT_LE(t.longestWaitMs, k.longestWaitMs);
    if (k.longestWaitMs < tcpip::kMinRtoMs) EXPECT_LT(t.longestWaitMs, tcpip::kMinRtoMs) << "no time-out";
    EXPECT_LE(t.resentBytes, k.resentBytes);
    EXPECT_EQ(conn->pcb->unacked, nullptr);
    tcp_abort(conn->pcb);
    take();
  }
}

// The ACK of the timed datagram is lost and the probe is the next datagram: its ACK
// comes a probe time after the timed one. It is no round trip: timed by it, every such
// loss raised the probe time and the time-out, and the next tail waited longer still.
TEST_F(LossyPeer, AProbeAnsweringALostAckIsNoRoundTrip) {
  Client c = client("203.0.113.9", 8443, 43100);
  Conn* conn = connect(c, mssOption(kPiece) + scaleOption(7) + sackPermittedOption(), 1);
  ASSERT_NE(conn, nullptr);
  conn->pcb->ssthresh = 2 * kPiece;
  uint32_t waits = 0;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; round++) {
    // One datagram goes, the second waits for the window; the first's ACK is lost.
    conn->pcb->cwnd = kSegment;
    const Transfer t = carry(c, conn, 2, {}, {1});
    ASSERT_TRUE(t.done);
    waits += t.longestWaitMs;
  }
  EXPECT_LE(waits, kRounds * tcpip::kMinProbeMs) << "each probe went at the floor";
  EXPECT_LE(conn->pcb->srtt_x8 >> 3, 2) << "the round trip stays the link's";
  tcp_abort(conn->pcb);
  take();
}

// After a recovery the window grows by the bytes each ACK covers (RFC 3465): the peer
// acknowledges each 44-piece datagram once, and a piece's share per ACK took 44 times
// as long to bring the window back.
TEST_F(LossyPeer, TheWindowGrowsByTheBytesEachAckCovers) {
  Client c = client("203.0.113.9", 8443, 43200);
  Conn* conn = connect(c, mssOption(kPiece) + scaleOption(7) + sackPermittedOption(), 1);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  pcb->cwnd = 4 * kSegment;
  pcb->ssthresh = 2 * kSegment;  // congestion avoidance
  const uint32_t before = pcb->cwnd;
  const Transfer t = carry(c, conn, 4, {}, {});
  ASSERT_TRUE(t.done);
  // Four ACKs of a datagram each: about a piece for a window's worth acknowledged.
  EXPECT_GE(pcb->cwnd - before, kPiece - 4 * kPiece / 44);
  EXPECT_LE(pcb->cwnd - before, kPiece + kPiece / 2);
  tcp_abort(pcb);
  take();
}

}  // namespace

namespace {

// Every ACK of a flight is lost and the time-out resends it; of those resends the peer
// lacks one piece and holds the rest. That hole is the time-out's own: taken for a new
// loss, it halved the threshold the time-out had just set (RFC 6582 starts no recovery
// below what was sent before the time-out).
TEST_F(LossyPeer, ATimeOutsResendsStartNoRecovery) {
  Client c = client("203.0.113.9", 8443, 43300);
  Conn* conn = connect(c, mssOption(kPiece) + scaleOption(7) + sackPermittedOption(), 1);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  pcb->cwnd = 1000000;
  static const std::vector<uint8_t> bytes = pattern(kSegment);
  for (int i = 0; i < 4; i++) ASSERT_EQ(tcp_write(pcb, bytes.data(), uint16_t(kSegment), TCP_WRITE_FLAG_COPY), ERR_OK);
  ASSERT_EQ(tcp_output(pcb), ERR_OK);
  auto flight = take();
  ASSERT_EQ(flight.size(), 4u);
  const uint32_t first = flight[0].seq, end = flight[3].seq + kSegment;
  for (int i = 0; i < 40 && !(pcb->nrtx > 0 && !(pcb->flags & TF_INFR)); i++) {
    if (fineArmed) {
      if (int32_t(fineAt - nowMs) > 0) nowMs = fineAt;
      fineArmed = false;
      tcp_fine_tmr();
    } else {
      tick();
    }
  }
  ASSERT_GT(pcb->nrtx, 0) << "no time-out";
  take();
  const uint32_t threshold = pcb->ssthresh;
  // The whole flight goes again at once (a window as large as that), its second piece
  // is lost, the rest held.
  pcb->cwnd = 1000000;
  ASSERT_EQ(tcp_output(pcb), ERR_OK);
  ASSERT_FALSE(take().empty());
  c.rcvNxt = first + kPiece;
  Segment ack = c.seg(ACK);
  ack.options = sackOption({{first + 2 * kPiece, end}});
  feed(ack);
  EXPECT_FALSE(pcb->flags & TF_INFR);
  EXPECT_EQ(pcb->ssthresh, threshold);
  tcp_abort(pcb);
  take();
}

}  // namespace
