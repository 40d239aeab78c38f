// TCP stacks on loops of their own, as the engine's shards run them: each owns its
// TCP/IP stack, its flows and its path, and flows fed to every shard at once stay on
// the shard that took them.
#include <arpa/inet.h>

#include <thread>

#include "TCPStackTestSupport.h"

namespace plm::test {
namespace {

constexpr size_t kShards = 4;
constexpr size_t kFlowsPerShard = 250;

struct Shard {
  PLMDispatchQueuePtr queue, delegateQueue;
  std::shared_ptr<CollectingDelegate> delegate = std::make_shared<CollectingDelegate>();
  std::shared_ptr<FakeTCPPath> path;
  std::shared_ptr<PLMTCPStack> stack;
  std::vector<Device> devices;
};

class TCPStackShards : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    inspection_ = std::make_shared<TestInspection>();
    for (size_t i = 0; i < kShards; i++) {
      auto& shard = shards_[i];
      shard.queue = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.shard-" + std::to_string(i));
      shard.delegateQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.shard-delegate");
      PLMTCPStack::Services s;
      s.pathFactory = FakeTCPPath::factory(&shard.path);
      s.inspection = inspection_;
      s.domainForTunnelIP = [](const std::string&) { return std::nullopt; };
      s.startTimer = false;
      s.queue = shard.queue;
      shard.stack = PLMTCPStack::stackWithDelegate(shard.delegate, shard.delegateQueue, s);
    }
  }
  void TearDown() override {
    for (auto& shard : shards_) {
      shard.stack.reset();
      shard.delegateQueue->sync([] {});
      shard.queue->sync([] {});
      shard.path.reset();
    }
    EngineTest::TearDown();
  }

  static void feed(Shard& shard, const std::vector<tcpiptest::Segment>& segments) {
    std::vector<PLMData> packets;
    for (const auto& s : segments) packets.push_back(tcpiptest::build(s));
    shard.stack->writeIPPackets(std::move(packets));
  }

  // The handshakes and one request per flow, all of a shard's flows at once; answers
  // what went wrong, or nothing.
  static std::string driveShard(Shard& shard, size_t index) {
    std::vector<tcpiptest::Segment> syns;
    for (size_t k = 0; k < kFlowsPerShard; k++) {
      Device d;
      d.ip = tcpiptest::ipv4(("10.1." + std::to_string(index) + ".1").c_str());
      d.dstIp = tcpiptest::ipv4("198.18.0.7");
      d.port = uint16_t(20000 + k);
      d.dstPort = 80;
      d.sndNxt = 1000;
      auto syn = d.seg(SYN);
      syn.options = tcpiptest::operator+(tcpiptest::mssOption(1460), tcpiptest::scaleOption(d.scale));
      syns.push_back(syn);
      shard.devices.push_back(d);
    }
    feed(shard, syns);
    auto packets = shard.delegate->waitForPackets(kFlowsPerShard);
    std::vector<tcpiptest::Segment> answers;
    for (auto& d : shard.devices) {
      bool found = false;
      for (const auto& raw : packets) {
        auto s = tcpiptest::parse(raw);
        if (!s || s->dport != d.port || s->dst != d.ip || !s->has(SYN | ACK)) continue;
        d.sndNxt++;
        d.rcvNxt = s->seq + 1;
        found = true;
      }
      if (!found) return "no SYN-ACK for port " + std::to_string(d.port);
      answers.push_back(d.seg(ACK));
      const std::string request = "GET /" + std::to_string(index) + "/" + std::to_string(d.port) + " HTTP/1.1\r\n\r\n";
      answers.push_back(d.seg(ACK | PSH, plm_data(request)));
      d.sndNxt += uint32_t(request.size());
    }
    feed(shard, answers);
    return {};
  }

  std::shared_ptr<TestInspection> inspection_;
  Shard shards_[kShards];
};

TEST_F(TCPStackShards, FlowsFedToFourShardsAtOnceStayOnTheShardThatTookThem) {
  std::string failures[kShards];
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kShards; i++)
    threads.emplace_back([this, i, &failures] { failures[i] = driveShard(shards_[i], i); });
  for (auto& t : threads) t.join();

  for (size_t i = 0; i < kShards; i++) {
    SCOPED_TRACE("shard " + std::to_string(i));
    ASSERT_EQ(failures[i], "");
    auto& shard = shards_[i];
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(shard.path->mutex_);
      return shard.path->writes.size() >= kFlowsPerShard;
    }));
    EXPECT_EQ(shard.queue->syncValue([&] { return shard.stack->connectedFlowCount(); }), kFlowsPerShard);
    // Every request reached this shard's path under its own flow, and no other flow did.
    const std::string source = "10.1." + std::to_string(i) + ".1";
    for (const auto& d : shard.devices) {
      const std::string key = PLMTunnelMap::TCPMapInfoFromSourceIP(source, d.port, "198.18.0.7", 80);
      auto flow = shard.queue->syncValue([&] { return shard.stack->flowForMapInfo(key); });
      ASSERT_TRUE(flow) << key;
      const std::string request = "GET /" + std::to_string(i) + "/" + std::to_string(d.port) + " HTTP/1.1\r\n\r\n";
      EXPECT_EQ(shard.path->written(flow->remoteInfo()), plm_data(request)) << key;
    }
    std::lock_guard lock(shard.path->mutex_);
    for (const auto& added : shard.path->added) EXPECT_EQ(added.source, std::optional<std::string>(source));
  }
  // Each TCP/IP stack holds its own shard's connections and nothing else.
  for (auto& shard : shards_) {
    const size_t blocks = shard.queue->syncValue([] {
      size_t n = 0;
      for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next) n++;
      return n;
    });
    EXPECT_EQ(blocks, kFlowsPerShard);
  }
}

}  // namespace
}  // namespace plm::test
