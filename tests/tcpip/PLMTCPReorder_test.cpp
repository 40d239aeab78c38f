// A path that reorders brings three duplicate ACKs with nothing lost: the fast resend
// the peer then reports as received twice gives back the window it halved; a resend
// that repaired a loss keeps the reduction.
#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

class Reorder : public StackTest {
 protected:
  Conn* open(Client& c) {
    Conn* conn = connect(c, mssOption(1460) + scaleOption(7) + sackPermittedOption());
    if (conn != nullptr) conn->pcb->cwnd = 40 * 1460;
    return conn;
  }
  std::vector<Segment> writeSegments(Conn* conn, int segments) {
    static const std::vector<uint8_t> bytes = pattern(1460);
    for (int i = 0; i < segments; i++) EXPECT_EQ(tcp_write(conn->pcb, bytes.data(), 1460, TCP_WRITE_FLAG_COPY), ERR_OK);
    EXPECT_EQ(tcp_output(conn->pcb), ERR_OK);
    return take();
  }
  static uint32_t endOf(const Segment& s) { return s.seq + uint32_t(s.payload.size()); }
  void ackWith(Client& c, uint32_t ack, const std::vector<std::pair<uint32_t, uint32_t>>& blocks = {}) {
    c.rcvNxt = ack;
    Segment s = c.seg(ACK);
    if (!blocks.empty()) s.options = sackOption(blocks);
    feed(s);
  }
};

TEST_F(Reorder, AResendReportedAsReceivedTwiceGivesTheWindowBack) {
  struct Case {
    const char* what;
    std::vector<int> holes;  // segments the peer lacks when the duplicates come
    int reportedTwice;       // of the resends, so many (from the first) reported received twice
    bool windowBack;
  };
  const Case cases[] = {
      {"one segment overtaken", {2}, 1, true},
      {"one segment lost", {2}, 0, false},
      {"two holes, the first overtaken, the second lost", {2, 4}, 1, false},
      {"two holes, both overtaken", {2, 4}, 2, true},
  };
  uint16_t port = 40000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client = this->client("203.0.113.9", 8443, port++);
    Conn* conn = open(client);
    ASSERT_NE(conn, nullptr);
    auto flight = writeSegments(conn, 10);
    ASSERT_EQ(flight.size(), 10u);
    const uint32_t before = conn->pcb->cwnd;
    const int first = c.holes.front();
    // The ACK up to the first hole, then three duplicates, each holding one more segment past it.
    ackWith(client, flight[first].seq);
    for (int k = 1; k <= 3; k++) {
      std::vector<std::pair<uint32_t, uint32_t>> blocks;
      uint32_t left = flight[first + 1].seq;
      for (size_t h = 1; h < c.holes.size(); h++) {
        blocks.push_back({left, flight[c.holes[h]].seq});
        left = endOf(flight[c.holes[h]]);
      }
      blocks.push_back({left, endOf(flight[first + k + (c.holes.size() > 1 ? 3 : 0)])});
      ackWith(client, flight[first].seq, blocks);
    }
    auto resent = take();
    ASSERT_EQ(resent.size(), c.holes.size());
    EXPECT_EQ(resent[0].seq, flight[first].seq);
    EXPECT_LT(conn->pcb->cwnd, before);
    // Everything arrives; with the report, the resend came twice.
    ackWith(client, endOf(flight[9]));
    for (int r = 0; r < c.reportedTwice; r++)
      ackWith(client, endOf(flight[9]), {{flight[c.holes[r]].seq, endOf(flight[c.holes[r]])}});
    if (c.windowBack)
      EXPECT_GE(conn->pcb->cwnd, before);
    else
      EXPECT_LT(conn->pcb->cwnd, before);
    EXPECT_EQ(conn->pcb->unacked, nullptr);
    take();
  }
}

// With the device's offloads on, as in the engine, one segment carries many of the
// peer's: only the piece the peer lacks goes again, and only a report of that piece
// received twice gives the window back.
TEST_F(Reorder, AJoinedSegmentResendsOnlyItsMissingPieceAndGivesTheWindowBackWhenItCameTwice) {
  constexpr uint32_t kPiece = 1460;
  constexpr uint32_t kSegment = (65535 - 40) / kPiece * kPiece;
  constexpr uint32_t kAll = kSegment / kPiece;
  struct Case {
    const char* what;
    uint32_t missing;  // the piece of the second segment the peer lacks when the duplicate comes
    bool overtaken;    // it came after all: the peer reports the resend received twice
  };
  const Case cases[] = {
      {"its first piece overtaken", 0, true},
      {"a middle piece overtaken", 20, true},
      {"a middle piece lost", 20, false},
      {"its last piece lost", kAll - 1, false},
  };
  tcp_set_offloads(true, 65535);
  uint16_t port = 41000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client = this->client("203.0.113.9", 8443, port++);
    Conn* conn = connect(client, mssOption(kPiece) + scaleOption(7) + sackPermittedOption());
    ASSERT_NE(conn, nullptr);
    conn->pcb->cwnd = 1000000;
    static const std::vector<uint8_t> bytes = pattern(kSegment);
    for (int i = 0; i < 6; i++)
      ASSERT_EQ(tcp_write(conn->pcb, bytes.data(), uint16_t(kSegment), TCP_WRITE_FLAG_COPY), ERR_OK);
    ASSERT_EQ(tcp_output(conn->pcb), ERR_OK);
    auto flight = take();
    ASSERT_EQ(flight.size(), 6u);
    ASSERT_EQ(flight[1].payload.size(), kSegment);
    const uint32_t before = conn->pcb->cwnd;
    const uint32_t hole = flight[1].seq + c.missing * kPiece;
    ackWith(client, hole);
    // One ACK of the device's per datagram: the first duplicate already holds more
    // than three of the peer's segments beyond the hole.
    ackWith(client, hole, {{hole + kPiece, endOf(flight[2])}});
    auto resent = take();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].seq, hole);
    EXPECT_EQ(resent[0].payload.size(), kPiece);
    ASSERT_LT(conn->pcb->cwnd, before);
    for (int k = 2; k <= 3; k++) ackWith(client, hole, {{hole + kPiece, endOf(flight[1 + k])}});
    EXPECT_TRUE(take().empty()) << "the later duplicates resend nothing more";
    ackWith(client, endOf(flight[5]));
    if (c.overtaken) ackWith(client, endOf(flight[5]), {{hole, hole + kPiece}});
    if (c.overtaken)
      EXPECT_GE(conn->pcb->cwnd, before);
    else
      EXPECT_LT(conn->pcb->cwnd, before);
    EXPECT_EQ(conn->pcb->unacked, nullptr);
    take();
  }
  tcp_set_offloads(false, 0);
}

}  // namespace
