// Large device segments read into byte blocks of their own go to the path as those
// blocks, without a copy; every other segment is copied as before, and each block is
// released once, whichever way it went.
#include <gtest/gtest.h>

#include "TCPStackTestSupport.h"
#include "tunnel/PLMDevicePayload.h"

using namespace plm::test;

namespace {

struct DeviceSegment {
  Segment segment;
  size_t blockCapacity = 0;  // 0: the whole datagram in one stack buffer
};

class DevicePayloadTest : public TCPStackTest {
 protected:
  // Feeds the datagrams in one read as the device makes them: headers in a buffer of
  // their own, then the payload in a block of `blockCapacity`. Answers the blocks' starts.
  std::vector<const uint8_t*> feedAsDevice(const std::vector<DeviceSegment>& segments) {
    std::vector<const uint8_t*> starts;
    stack_->tcpStackQueue()->sync([&] {
      stack_->beginInputBatch();
      for (const auto& [segment, capacity] : segments) {
        const PLMData datagram = tcpiptest::build(segment);
        pbuf* p = nullptr;
        if (capacity == 0) {
          p = pbuf_alloc(PBUF_RAW, uint16_t(datagram.size()), PBUF_RAM);
          std::memcpy(p->payload, datagram.data(), datagram.size());
        } else {
          constexpr size_t kHead = 40;
          PLMData block;
          block.reserve(capacity);
          block.assign(datagram.begin() + kHead, datagram.end());
          starts.push_back(block.data());
          p = pbuf_alloc(PBUF_RAW, uint16_t(kHead), PBUF_RAM);
          std::memcpy(p->payload, datagram.data(), kHead);
          pbuf_cat(p, PLMDevicePayload::make(std::move(block), uint16_t(datagram.size() - kHead)));
        }
        stack_->inputDatagram(p);
      }
      stack_->endInputBatch();
    });
    settle();
    return starts;
  }
  uint64_t blocksAlive() {
    return stack_->tcpStackQueue()->syncValue([] { return PLMDevicePayload::aliveOnThisThread(); });
  }
  // A busy flow: its first payloads (handled one by one) are behind it.
  PLMTunnelMapPtr busyFlow(Device& d) {
    auto flow = connect(d);
    if (!flow) return nullptr;
    for (int i = 0; i < 8; i++) send(d, plm_data("p" + std::to_string(i)));
    settle();
    reportWrites(flow);
    settle();
    return flow;
  }
  DeviceSegment next(Device& d, const PLMData& bytes, size_t capacity) {
    DeviceSegment s{d.seg(ACK | PSH, bytes), capacity};
    d.sndNxt += uint32_t(bytes.size());
    return s;
  }
};

TEST_F(DevicePayloadTest, BlocksGoToThePathAsTheyAreAndTheRestIsCopiedByteExact) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> segments;  // payload bytes, block capacity (0: stack buffer)
    std::vector<bool> takenAsIs;                      // per block
  } cases[] = {
      {"three full blocks", {{30000, 32768}, {30000, 32768}, {20000, 32768}}, {true, true, true}},
      {"a copied segment between", {{30000, 32768}, {1200, 0}, {1300, 0}, {30000, 32768}}, {true, true}},
      {"a block less than half filled", {{10000, 32768}, {30000, 32768}}, {false, true}},
  };
  uint16_t port = 41000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto d = device("198.18.0.7", 80, port++);
    auto flow = busyFlow(d);
    ASSERT_TRUE(flow);
    const size_t before = path_->writes.size();
    PLMData sent;
    std::vector<DeviceSegment> segments;
    uint8_t seed = 1;
    for (const auto& [bytes, capacity] : k.segments) {
      const PLMData piece = tcpiptest::pattern(uint32_t(bytes), seed++);
      sent.insert(sent.end(), piece.begin(), piece.end());
      segments.push_back(next(d, piece, capacity));
    }
    const auto starts = feedAsDevice(segments);
    PLMData got;
    std::vector<const uint8_t*> written;
    {
      std::lock_guard lock(path_->mutex_);
      for (size_t i = before; i < path_->writes.size(); i++) {
        const PLMData& w = path_->writes[i].second;
        got.insert(got.end(), w.begin(), w.end());
        written.push_back(w.data());
      }
    }
    EXPECT_EQ(got, sent);
    for (size_t i = 0; i < starts.size(); i++) {
      const bool asIs = std::find(written.begin(), written.end(), starts[i]) != written.end();
      EXPECT_EQ(asIs, k.takenAsIs[i]) << "block " << i;
    }
    // What no flow took went back when the read ended; the taken ones live in the path's writes.
    EXPECT_EQ(blocksAlive(), 0u);
  }
}

// A taken block is the flow's until the path wrote it: the window reopens by it only
// with the path's report.
TEST_F(DevicePayloadTest, TakenBlockHoldsTheWindowUntilThePathReportsItsWrite) {
  auto d = device();
  auto flow = busyFlow(d);
  ASSERT_TRUE(flow);
  const uint32_t open = windowOf(flow);
  const PLMData bytes = tcpiptest::pattern(40000, 3);
  feedAsDevice({next(d, bytes, 65536)});
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return flow->heldTowardServer; }), bytes.size());
  EXPECT_LE(windowOf(flow), open - bytes.size());
  EXPECT_EQ(reportWrites(flow), bytes.size());
  settle();
  EXPECT_EQ(stack_->tcpStackQueue()->syncValue([&] { return flow->heldTowardServer; }), 0u);
  EXPECT_GE(windowOf(flow), open);
}

// Blocks the stack must not hand on whole: a flow's first payloads (the sniffer's), a
// segment repeating bytes already taken (cut in front), one beyond a hole (queued out
// of order, then joined). Each comes through byte-exact and every block is released
// once, also when the flow is reset with blocks still queued out of order.
TEST_F(DevicePayloadTest, BlocksTheFlowCannotTakeAreCopiedAndReleasedOnce) {
  {
    SCOPED_TRACE("first payload");
    auto d = device("198.18.0.7", 80, 42000);
    auto flow = connect(d);
    ASSERT_TRUE(flow);
    const PLMData bytes = tcpiptest::pattern(30000, 4);
    const auto starts = feedAsDevice({next(d, bytes, 32768)});
    ASSERT_EQ(path_->writes.size(), 1u);
    EXPECT_EQ(path_->writes[0].second, bytes);
    EXPECT_NE(path_->writes[0].second.data(), starts[0]);
    EXPECT_EQ(blocksAlive(), 0u);
  }
  {
    SCOPED_TRACE("repeated front, then a hole");
    auto d = device("198.18.0.7", 80, 42001);
    auto flow = busyFlow(d);
    ASSERT_TRUE(flow);
    const size_t before = path_->writes.size();
    const PLMData first = tcpiptest::pattern(30000, 5), second = tcpiptest::pattern(30000, 6),
                  third = tcpiptest::pattern(30000, 7);
    feedAsDevice({next(d, first, 32768)});
    // 1000 bytes again, then new ones: the segment is cut in front.
    d.sndNxt -= 1000;
    PLMData overlap(first.end() - 1000, first.end());
    overlap.insert(overlap.end(), second.begin(), second.end());
    feedAsDevice({next(d, overlap, 32768)});
    // The third arrives before its gap is filled (the gap: 2000 bytes).
    const PLMData gap = tcpiptest::pattern(2000, 8);
    Device late = d;
    d.sndNxt += uint32_t(gap.size());
    feedAsDevice({next(d, third, 32768)});
    EXPECT_EQ(blocksAlive(), 1u);  // held out of order
    feedAsDevice({next(late, gap, 0)});
    PLMData got;
    for (size_t i = before; i < path_->writes.size(); i++)
      got.insert(got.end(), path_->writes[i].second.begin(), path_->writes[i].second.end());
    PLMData sent = first;
    for (const PLMData* part : {&second, &gap, &third}) sent.insert(sent.end(), part->begin(), part->end());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(blocksAlive(), 0u);
  }
  {
    SCOPED_TRACE("reset with a block out of order");
    auto d = device("198.18.0.7", 80, 42002);
    auto flow = busyFlow(d);
    ASSERT_TRUE(flow);
    const Device atHole = d;
    d.sndNxt += 500;
    feedAsDevice({next(d, tcpiptest::pattern(30000, 9), 32768)});
    EXPECT_EQ(blocksAlive(), 1u);
    feed(atHole.seg(RST | ACK));
    settle();
    EXPECT_EQ(blocksAlive(), 0u);
  }
}

}  // namespace
