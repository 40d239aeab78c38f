// TCP stacks on loops of their own, as the engine's shards run them: each owns its
// TCP/IP stack, its flows and its path, and flows fed to every shard at once stay on
// the shard that took them.
#include <arpa/inet.h>

#include <future>
#include <mutex>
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

// A reload reads the inspection root again and checks it off the loops: while the root
// is read (held here until the test has seen every loop run), each shard's loop goes on
// with its flows; once the root is read, every shard takes the new settings. A root
// read on a loop stopped that loop's flows for half a second per reload.
TEST_F(TCPStackShards, AReloadReadsTheRootOffEveryLoopAndEachLoopTakesTheResult) {
  writeConfiguration(engineConfiguration("", "final, direct\n", "", "hostname = reloaded.example\n"));
  std::mutex mutex;
  std::vector<std::string> onALoop;  // root work that ran on a shard's loop
  std::promise<void> reading, letGo;
  std::shared_future<void> released = letGo.get_future().share();
  bool first = true;
  inspection_->onRootWork = [&](const std::string& what) {
    bool hold = false;
    {
      std::lock_guard lock(mutex);
      for (auto& shard : shards_)
        if (shard.queue->isCurrent()) onALoop.push_back(what);
      hold = what == "reload" && std::exchange(first, false);
    }
    if (!hold) return;
    reading.set_value();
    released.wait_for(std::chrono::seconds(20));
  };
  shards_[0].stack->setShards({shards_[1].stack, shards_[2].stack, shards_[3].stack});
  std::promise<bool> done;
  shards_[0].stack->reloadTCPStackWithCompletionHandler(
      [&](bool installed, bool loadable, bool trusted, bool) { done.set_value(installed && loadable && trusted); });
  ASSERT_EQ(reading.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<std::future<void>> turns;
  for (size_t i = 0; i < kShards; i++)
    turns.push_back(std::async(std::launch::async, [&, i] { shards_[i].queue->sync([] {}); }));
  for (size_t i = 0; i < kShards; i++)
    EXPECT_EQ(turns[i].wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "shard " << i << "'s loop waited for the root";
  letGo.set_value();
  turns.clear();
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(onALoop.empty()) << "on a loop: " << ::testing::PrintToString(onALoop);
  }
  for (size_t i = 0; i < kShards; i++) {
    const auto domains = shards_[i].queue->syncValue([&] { return shards_[i].stack->combinedDomains(); });
    EXPECT_EQ(domains, std::vector<std::string>{"reloaded.example"}) << "shard " << i;
    EXPECT_TRUE(shards_[i].queue->syncValue([&] { return shards_[i].stack->isCertValid(); })) << "shard " << i;
  }
}

// At the engine's start the switch is checked on the starting thread: a block any loop
// runs after the call returns (the device's first read comes later still) already sees
// inspection on, so the first flows are inspected. A switch later is checked off the
// loops and may land after such a block.
TEST_F(TCPStackShards, TheStartsInspectionSwitchIsOnEveryLoopBeforeItsFirstPacket) {
  writeConfiguration(engineConfiguration("", "final, direct\n", "", "hostname = start.example\n"));
  shards_[0].stack->setShards({shards_[1].stack, shards_[2].stack, shards_[3].stack});
  std::promise<void> done;
  shards_[0].stack->enableMitM(
      true, [&](bool, bool) { done.set_value(); }, /*beforeTraffic=*/true);
  for (size_t i = 0; i < kShards; i++)
    EXPECT_TRUE(shards_[i].queue->syncValue([&] { return shards_[i].stack->isMitMEnabled(); })) << "shard " << i;
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace plm::test
