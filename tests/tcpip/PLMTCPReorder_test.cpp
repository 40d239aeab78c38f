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

}  // namespace
