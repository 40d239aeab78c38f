// Writes that lend their bytes (tcp_write_owned): the segments refer to the caller's
// block and hold it until the device acknowledged them or the connection went away;
// segment chains stay short, and joined datagrams carry the right bytes and sums.
#include <map>

#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

// A caller's block: its bytes are freed the moment the stack lets go of it, so a buffer
// that still refers to them afterwards reads freed memory (AddressSanitizer) or sends
// the wrong bytes.
struct Block {
  pbuf_owner owner{1, &Block::released};
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  int releases = 0;

  explicit Block(const std::vector<uint8_t>& data) : bytes(new uint8_t[data.size()]), size(data.size()) {
    std::memcpy(bytes.get(), data.data(), data.size());
  }
  static void released(pbuf_owner* owner) {
    Block* block = reinterpret_cast<Block*>(owner);
    block->releases++;
    block->bytes.reset();
  }
  const uint8_t* at(size_t offset) const { return bytes.get() + offset; }
};

// What the device saw of the stream: bytes by sequence number, however often resent.
struct Stream {
  uint32_t base = 0;
  std::map<uint32_t, std::vector<uint8_t>> pieces;

  void add(const std::vector<Segment>& segs) {
    // A retransmission may carry less than the first trip from the same start.
    for (const auto& s : segs) {
      std::vector<uint8_t>& piece = pieces[s.seq - base];
      if (s.payload.size() > piece.size()) piece = s.payload;
    }
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> all;
    for (const auto& [offset, payload] : pieces) {
      if (offset > all.size()) break;
      const size_t skip = all.size() - offset;
      if (skip < payload.size()) all.insert(all.end(), payload.begin() + long(skip), payload.end());
    }
    return all;
  }
};

class LentWrite : public StackTest {
 protected:
  // Writes the whole block by reference in steps of `step`, then drops the caller's own
  // reference: from here on only the stack's buffers hold it.
  void lend(Conn* conn, Block& block, size_t step = 65535) {
    for (size_t at = 0; at < block.size; at += step) {
      const size_t n = std::min(step, block.size - at);
      ASSERT_EQ(tcp_write_owned(conn->pcb, block.at(at), uint16_t(n), 0, &block.owner), ERR_OK);
    }
    pbuf_owner_unref(&block.owner);
  }
  static size_t longestChain(const tcp_seg* seg) {
    size_t longest = 0;
    for (; seg != nullptr; seg = seg->next) longest = std::max<size_t>(longest, pbuf_clen(seg->p));
    return longest;
  }
};

TEST_F(LentWrite, BytesArriveIntactThroughPartialAcksAndRetransmission) {
  Client c = client();
  Conn* conn = connectWide(c);
  ASSERT_NE(conn, nullptr);
  tcp_pcb* pcb = conn->pcb;
  const auto data = pattern(20000, 7);
  Block block(data);
  lend(conn, block, 6000);
  ASSERT_EQ(tcp_output(pcb), ERR_OK);
  auto flight = take();
  ASSERT_EQ(flight.size(), 14u);
  Stream seen{flight[0].seq, {}};
  seen.add({flight[0], flight[1]});  // the third is lost, the rest arrive out of order

  // Half of the first segment acknowledged: nothing of the block may go yet.
  c.rcvNxt = flight[0].seq + 700;
  feed(c.seg(ACK));
  EXPECT_EQ(conn->acked, 700u);
  EXPECT_EQ(block.releases, 0);
  // Then up to the hole; the time-out resends from there.
  c.rcvNxt = flight[2].seq;
  feed(c.seg(ACK));
  EXPECT_EQ(block.releases, 0);
  std::vector<Segment> resent;
  for (int t = 0; t < 40 && resent.empty(); t++) {
    tick();
    resent = take();
  }
  ASSERT_FALSE(resent.empty());
  EXPECT_EQ(resent[0].seq, flight[2].seq);
  EXPECT_EQ(resent[0].payload, flight[2].payload);
  seen.add(resent);
  seen.add(std::vector<Segment>(flight.begin() + 3, flight.end()));
  EXPECT_EQ(seen.bytes(), data);
  EXPECT_EQ(block.releases, 0);

  ackAll(c, flight);
  EXPECT_EQ(conn->acked, data.size());
  EXPECT_EQ(block.releases, 1);
  EXPECT_EQ(pcb->snd_queuelen, 0);
  EXPECT_EQ(tcp_sndbuf(pcb), lwip_get_default_snd_buff());
}

TEST_F(LentWrite, BlockIsReleasedOnceWhenItsLastBufferGoes) {
  enum class End { kAckedInTwoSteps, kAborted, kResetByThePeer, kClosedThenAcked };
  const End ends[] = {End::kAckedInTwoSteps, End::kAborted, End::kResetByThePeer, End::kClosedThenAcked};
  uint16_t port = 42000;
  for (End end : ends) {
    SCOPED_TRACE(int(end));
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connectWide(c);
    ASSERT_NE(conn, nullptr);
    tcp_pcb* pcb = conn->pcb;
    Block block(pattern(9000, port));
    lend(conn, block, 4500);
    ASSERT_EQ(tcp_output(pcb), ERR_OK);
    auto flight = take();
    ASSERT_FALSE(flight.empty());
    EXPECT_EQ(block.releases, 0);
    switch (end) {
      case End::kAckedInTwoSteps:
        c.rcvNxt = flight[flight.size() / 2].seq;
        feed(c.seg(ACK));
        EXPECT_EQ(block.releases, 0);
        ackAll(c, flight);
        break;
      case End::kAborted:
        tcp_abort(pcb);
        break;
      case End::kResetByThePeer:
        feed(c.seg(RST | ACK));
        EXPECT_EQ(conn->lastError, ERR_RST);
        break;
      case End::kClosedThenAcked: {
        ASSERT_EQ(tcp_close(pcb), ERR_OK);
        auto fin = take();
        EXPECT_EQ(block.releases, 0) << "the close still owes the data";
        flight.insert(flight.end(), fin.begin(), fin.end());
        ackAll(c, flight);
        break;
      }
    }
    EXPECT_EQ(block.releases, 1);
    take();
  }
}

TEST_F(LentWrite, SmallWritesJoinedOntoASegmentKeepItsChainShort) {
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent" : "copied");
    Client c = client("203.0.113.9", 8443, lent ? 42101 : 42100);
    Conn* conn = connect(c);
    ASSERT_NE(conn, nullptr);
    // 100 writes of 10 bytes, all for the first segment's room.
    const auto data = pattern(1000, 3);
    Block block(data);
    for (size_t at = 0; at < data.size(); at += 10) {
      const err_t written = lent ? tcp_write_owned(conn->pcb, block.at(at), 10, 0, &block.owner)
                                 : tcp_write(conn->pcb, data.data() + at, 10, TCP_WRITE_FLAG_COPY);
      ASSERT_EQ(written, ERR_OK);
    }
    pbuf_owner_unref(&block.owner);
    EXPECT_LE(longestChain(conn->pcb->unsent), 32u);
    ASSERT_EQ(tcp_output(conn->pcb), ERR_OK);
    auto out = take();
    Stream seen{out.at(0).seq, {}};
    seen.add(out);
    EXPECT_EQ(seen.bytes(), data);
    EXPECT_EQ(block.releases, lent ? 0 : 1);
    ackAll(c, out);
    EXPECT_EQ(block.releases, 1);
    EXPECT_EQ(conn->pcb->snd_queuelen, 0);
  }
}

// The device's side of offloads: the datagram as it left the stack, and what the
// device cuts it at.
struct OffloadedDatagram {
  std::vector<uint8_t> bytes;
  uint16_t gsoSize = 0;
  bool partial = false;
};
std::vector<OffloadedDatagram> gOffloaded;

err_t offloadOutput(netif*, pbuf* p, const ip_addr_t*) {
  OffloadedDatagram d;
  d.bytes.resize(p->tot_len);
  pbuf_copy_partial(p, d.bytes.data(), p->tot_len, 0);
  d.gsoSize = p->gso_size;
  d.partial = p->flags & PBUF_FLAG_CSUM_PARTIAL;
  gOffloaded.push_back(std::move(d));
  return ERR_OK;
}

// Completes a partial checksum as the device does: the field holds the pseudo-header
// sum, the segment's sum goes over it.
std::optional<Segment> completed(std::vector<uint8_t> d) {
  const size_t ihl = size_t(d[0] & 0x0F) * 4;
  const auto tcp = std::span<const uint8_t>(d).subspan(ihl);
  put16(d, ihl + 16, foldComplement(sumBigEndian(tcp)));
  return parse(d);
}

TEST_F(LentWrite, JoinedDatagramsOfManyBufferSegmentsCarryTheirBytesAndSums) {
  // Small segments of three buffers each (copied writes joined onto the last unsent
  // one), or of a copied buffer between lent ones: 64 of them would fit one datagram
  // by size, but not by the buffers the device takes.
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "lent and copied" : "copied");
    gOffloaded.clear();
    Client c = client("203.0.113.9", 8443, mixed ? 42201 : 42200);
    Conn* conn = connect(c, mssOption(536) + scaleOption(7));
    ASSERT_NE(conn, nullptr);
    tcp_set_offloads(true, 65535);
    netif_list->output = offloadOutput;
    tcp_pcb* pcb = conn->pcb;
    pcb->cwnd = 1000000;
    const auto data = pattern(64 * 536, 11);
    Block block(data);
    for (size_t at = 0; at < data.size(); at += 536) {
      const uint16_t cuts[][2] = {{0, 100}, {100, 200}, {200, 536}};
      for (int i = 0; i < 3; i++) {
        const uint8_t* bytes = data.data() + at + cuts[i][0];
        const uint16_t n = uint16_t(cuts[i][1] - cuts[i][0]);
        const err_t written = mixed && i != 1 ? tcp_write_owned(pcb, block.at(at + cuts[i][0]), n, 0, &block.owner)
                                              : tcp_write(pcb, bytes, n, TCP_WRITE_FLAG_COPY);
        ASSERT_EQ(written, ERR_OK);
      }
    }
    pbuf_owner_unref(&block.owner);
    ASSERT_EQ(tcp_output(pcb), ERR_OK);
    std::vector<Segment> segs;
    for (const auto& d : gOffloaded) {
      EXPECT_TRUE(d.partial);
      auto s = completed(d.bytes);
      ASSERT_TRUE(s.has_value());
      EXPECT_TRUE(s->checksumsOK);
      if (s->payload.size() > 536) EXPECT_EQ(d.gsoSize, 536);
      segs.push_back(*s);
    }
    EXPECT_GT(segs.size(), 1u) << "one datagram would hold more buffers than the device takes";
    Stream seen{segs.at(0).seq, {}};
    seen.add(segs);
    EXPECT_EQ(seen.bytes(), data);
    netif_list->output = StackTest::output;
    tcp_set_offloads(false, 0);
    EXPECT_EQ(block.releases, mixed ? 0 : 1);
    ackAll(c, segs);
    EXPECT_EQ(block.releases, 1);
    tcp_abort(pcb);
    take();
  }
}

// With offloads a segment holds as many of the peer's segments as a datagram carries;
// a window that takes only part of one cuts it after the whole segments that fit
// (inside a lent buffer, inside copied bytes, or between buffers), and a time-out's
// one-segment window cuts a sent one again, partly acknowledged or not.
TEST_F(LentWrite, LargeSegmentsAreCutToTheWindowAndCarryEveryByteOnce) {
  enum class Kind { Lent, Copied, Pieces };
  struct Case {
    const char* name;
    Kind kind;
    bool fin;
    uint32_t ackedBeforeTimeout;  // 0: no time-out
  };
  const Case cases[] = {
      {"one lent write", Kind::Lent, false, 0},
      {"one copied write", Kind::Copied, false, 0},
      {"lent pieces of one segment each", Kind::Pieces, false, 0},
      {"lent, with FIN", Kind::Lent, true, 0},
      {"copied, with FIN, time-out after a partial ACK", Kind::Copied, true, 1500},
      {"lent, time-out after a partial ACK", Kind::Lent, false, 1500},
      {"pieces, time-out with nothing acknowledged", Kind::Pieces, false, 1},
  };
  constexpr uint16_t kPeerMss = 1000;
  constexpr size_t kSize = 40000;
  uint16_t port = 42300;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gOffloaded.clear();
    Client c = client("203.0.113.9", 8443, port++);
    Conn* conn = connect(c, mssOption(kPeerMss) + scaleOption(7));
    ASSERT_NE(conn, nullptr);
    tcp_set_offloads(true, 65535);
    netif_list->output = offloadOutput;
    tcp_pcb* pcb = conn->pcb;
    pcb->cwnd = 3500;
    const auto data = pattern(kSize, 13);
    Block block(data);
    if (k.kind == Kind::Copied) {
      ASSERT_EQ(tcp_write(pcb, data.data(), uint16_t(kSize), TCP_WRITE_FLAG_COPY), ERR_OK);
    } else {
      lend(conn, block, k.kind == Kind::Pieces ? kPeerMss : 65535);
    }
    size_t queued = 0;
    for (const tcp_seg* s = pcb->unsent; s != nullptr; s = s->next) queued++;
    EXPECT_EQ(queued, k.kind == Kind::Pieces ? 2u : 1u) << "segments of a datagram's size";
    if (k.fin) ASSERT_EQ(tcp_close(pcb), ERR_OK);
    ASSERT_EQ(tcp_output(pcb), ERR_OK);

    std::vector<Segment> all;
    auto collect = [&] {
      std::vector<Segment> segs;
      for (const auto& d : gOffloaded) {
        auto s = completed(d.bytes);
        if (!s.has_value()) {
          ADD_FAILURE() << "a datagram that does not parse";
          continue;
        }
        EXPECT_TRUE(s->checksumsOK);
        EXPECT_EQ(d.gsoSize, s->payload.size() > kPeerMss ? kPeerMss : 0) << "at " << s->seq - segs.size();
        segs.push_back(*s);
      }
      gOffloaded.clear();
      all.insert(all.end(), segs.begin(), segs.end());
      return segs;
    };
    auto first = collect();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].payload.size(), 3000u) << "the whole segments the window takes";
    const uint32_t base = first[0].seq;
    if (k.ackedBeforeTimeout > 0) {
      if (k.ackedBeforeTimeout > 1) {
        c.rcvNxt = base + k.ackedBeforeTimeout;
        feed(c.seg(ACK));
        collect();
      }
      for (int i = 0; i < 40 && gOffloaded.empty(); i++) tick();
      auto resent = collect();
      ASSERT_FALSE(resent.empty()) << "no retransmission";
      // From the first byte not acknowledged, one segment's window.
      EXPECT_EQ(resent[0].seq, k.ackedBeforeTimeout > 1 ? base + k.ackedBeforeTimeout : base);
      EXPECT_EQ(resent[0].payload.size(), 1000u);
      EXPECT_LE(resent.size(), 1u);
    }
    for (int round = 0; round < 200 && c.rcvNxt != pcb->snd_nxt; round++) {
      ackAll(c, all);
      collect();
    }
    EXPECT_EQ(c.rcvNxt, pcb->snd_nxt) << "the stream did not drain";
    Stream seen{base, {}};
    seen.add(all);
    EXPECT_EQ(seen.bytes(), data);
    for (const auto& s : all) {
      const uint32_t end = s.seq - base + uint32_t(s.payload.size());
      EXPECT_EQ(s.has(FIN), k.fin && end == kSize) << "FIN only after the last byte";
      if (s.has(PSH) && k.kind != Kind::Pieces) EXPECT_EQ(end, kSize) << "PSH only on the write's end";
    }
    if (k.kind != Kind::Copied) EXPECT_EQ(block.releases, 1);
    EXPECT_EQ(pcb->unsent, nullptr);
    EXPECT_EQ(pcb->unacked, nullptr);
    EXPECT_EQ(pcb->snd_queuelen, 0);
    netif_list->output = StackTest::output;
    tcp_set_offloads(false, 0);
    tcp_abort(pcb);
    take();
  }
}

}  // namespace
