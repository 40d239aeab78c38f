// The UDP socket against real peers on loopback: socat echoes, plain sockets as
// foreign senders, and the kernel's own interface binding.
#include "socket/PLMUDPSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <random>
#include <set>

#include "SocketTestSupport.h"

namespace plm::test {
namespace {

struct Fixture {
  std::shared_ptr<UDPRecordingDelegate> delegate = std::make_shared<UDPRecordingDelegate>();
  PLMUDPSocketPtr socket = PLMUDPSocket::create(delegate, delegate->queue());
};

PLMData pattern(size_t n, uint8_t seed) {
  PLMData out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

TEST(PLMUDPSocket, DatagramsRoundTripThroughEchoPeerOnBothFamilies) {
  PLM_REQUIRE_PROGRAM("socat");
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    uint16_t port = freeUDPPort(family);
    auto echo = udpEchoPeer(port, family);
    Fixture f;
    ASSERT_TRUE(f.socket->beginReceiving());
    const std::vector<size_t> sizes = {1, 100, 1400, 4000, 9000};
    const std::string host = family == AF_INET ? "127.0.0.1" : "::1";
    for (size_t i = 0; i < sizes.size(); ++i) {
      f.socket->sendData(pattern(sizes[i], uint8_t(i)), host, port, 5, int64_t(i + 10));
      auto got = f.delegate->waitFor("received", 5s, i + 1);
      ASSERT_TRUE(got) << "echo " << i << " missing";
      EXPECT_EQ(got->data, pattern(sizes[i], uint8_t(i)));
      EXPECT_EQ(got->text, host + ":" + std::to_string(port));
    }
    auto sent = f.delegate->events("sent");
    ASSERT_EQ(sent.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sent[i].tag, int64_t(i + 10));
    EXPECT_EQ(f.delegate->count("notsent"), 0u);
    EXPECT_NE(family == AF_INET ? f.socket->localPortIPv4() : f.socket->localPortIPv6(), 0);
  }
}

TEST(PLMUDPSocket, LiveSocketsNeverShareAPort) {
  // Each socket takes the port the kernel picks on its first send. A port shared with
  // another live socket hands its replies to the wrong flow.
  constexpr size_t kSockets = 600;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 4 * kSockets) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kSockets);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  uint16_t port = freeUDPPort();
  auto delegate = std::make_shared<UDPRecordingDelegate>();
  std::vector<PLMUDPSocketPtr> sockets;
  for (size_t i = 0; i < kSockets; i++) {
    sockets.push_back(PLMUDPSocket::create(delegate, delegate->queue()));
    sockets.back()->sendData(plm_data("x"), "127.0.0.1", port, 5, int64_t(i));
  }
  ASSERT_TRUE(delegate->waitFor("sent", 20s, kSockets));
  std::set<uint16_t> ports;
  for (auto& s : sockets) {
    EXPECT_NE(s->localPortIPv4(), 0);
    ports.insert(s->localPortIPv4());
  }
  EXPECT_EQ(ports.size(), kSockets) << kSockets - ports.size() << " ports held by two live sockets";
  for (auto& s : sockets) s->close();
}

TEST(PLMUDPSocket, HostNameIsResolvedBeforeSending) {
  PLM_REQUIRE_PROGRAM("socat");
  uint16_t port = freeUDPPort();
  auto echo = udpEchoPeer(port);
  Fixture f;
  ASSERT_TRUE(f.socket->beginReceiving());
  f.socket->sendData(plm_data("by name"), "localhost", port, 5, 1);
  auto got = f.delegate->waitFor("received");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, plm_data("by name"));
  EXPECT_EQ(got->text, "127.0.0.1:" + std::to_string(port));
}

// Datagrams from foreign senders reach a socket only while no peer filter is set.
TEST(PLMUDPSocket, PeerFilterDropsDatagramsOfOtherSenders) {
  PLM_REQUIRE_PROGRAM("socat");
  struct Case {
    const char* name;
    bool filter;
    const char* target;  // how the socket names its peer
  };
  const Case cases[] = {
      {"no filter", false, "127.0.0.1"},
      {"filter, peer as literal", true, "127.0.0.1"},
      {"filter, peer by name", true, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainUDPSocket peer("127.0.0.1");
    ASSERT_TRUE(peer.valid());
    PlainUDPSocket otherPort("127.0.0.1");
    PlainUDPSocket otherAddress("127.0.0.2", peer.port());
    ASSERT_TRUE(otherPort.valid() && otherAddress.valid());
    Fixture f;
    if (c.filter) f.socket->receiveOnlyFromPreferredRemoteAddress();
    ASSERT_TRUE(f.socket->beginReceiving());
    f.socket->sendData(plm_data("hello"), c.target, peer.port(), 5, 1);
    ASSERT_TRUE(peer.receive(5s));
    uint16_t local = f.socket->localPortIPv4();
    ASSERT_NE(local, 0);
    if (c.filter) {
      EXPECT_EQ(f.socket->preferredRemoteHost(), "127.0.0.1");
      EXPECT_EQ(f.socket->preferredRemotePort(), peer.port());
      EXPECT_EQ(f.socket->preferredRemoteFamily(), AF_INET);
    }
    ASSERT_TRUE(otherPort.sendTo(plm_data("foreign port"), "127.0.0.1", local));
    ASSERT_TRUE(otherAddress.sendTo(plm_data("foreign address"), "127.0.0.1", local));
    // The peer's answer comes after the foreign datagrams, so once it is in, every
    // foreign datagram has been seen.
    ASSERT_TRUE(peer.sendTo(plm_data("answer"), "127.0.0.1", local));
    std::vector<PLMData> received;
    size_t expected = c.filter ? 1 : 3;
    for (size_t i = 1; i <= expected; ++i) {
      auto got = f.delegate->waitFor("received", 5s, i);
      ASSERT_TRUE(got);
      received.push_back(got->data);
    }
    EXPECT_EQ(received.back(), plm_data("answer"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(f.delegate->count("received"), expected);
  }
}

TEST(PLMUDPSocket, UnknownInterfaceFailsTheSendWithItsError) {
  Fixture f;
  f.socket->bindToInterface("plm-nosuch0");
  f.socket->sendData(plm_data("x"), "127.0.0.1", 9, 5, 7);
  auto failed = f.delegate->waitFor("notsent");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->tag, 7);
  ASSERT_TRUE(failed->error);
  EXPECT_EQ(failed->error->domain, kPLMPOSIXErrorDomain);
  EXPECT_EQ(failed->error->code, ENODEV);
  EXPECT_NE(failed->error->message.find("Error via interface plm-nosuch0, no such interface index for FD("),
            std::string::npos)
      << failed->error->message;
  EXPECT_EQ(f.delegate->count("sent"), 0u);
}

TEST(PLMUDPSocket, BoundToLoopbackInterfaceStillReachesLoopbackPeer) {
  PLM_REQUIRE_PROGRAM("socat");
  uint16_t port = freeUDPPort();
  auto echo = udpEchoPeer(port);
  Fixture f;
  f.socket->bindToInterface("lo");
  ASSERT_TRUE(f.socket->beginReceiving());
  f.socket->sendData(plm_data("via lo"), "127.0.0.1", port, 5, 1);
  auto got = f.delegate->waitFor("received");
  ASSERT_TRUE(got) << (f.delegate->count("notsent") ? f.delegate->events("notsent")[0].error->message : "");
  EXPECT_EQ(got->data, plm_data("via lo"));
  EXPECT_EQ(f.socket->boundInterface(), "lo");
}

TEST(PLMUDPSocket, BurstLargerThanOnePassIsDeliveredCompletely) {
  PlainUDPSocket peer("127.0.0.1");
  ASSERT_TRUE(peer.valid());
  Fixture f;
  ASSERT_TRUE(f.socket->beginReceiving());
  f.socket->sendData(plm_data("open"), "127.0.0.1", peer.port(), 5, 1);
  ASSERT_TRUE(peer.receive(5s));
  uint16_t local = f.socket->localPortIPv4();
  // 300 datagrams in three bursts of 100 keep the kernel's receive buffer from
  // overflowing while still making passes longer than one.
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) {
    PLMData datagram = {uint8_t(i >> 8), uint8_t(i)};
    ASSERT_TRUE(peer.sendTo(datagram, "127.0.0.1", local));
    if (i % 100 == 99) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(f.delegate->waitFor("received", 10s, kCount)) << f.delegate->count("received") << " received";
  auto received = f.delegate->events("received");
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(received[size_t(i)].data, (PLMData{uint8_t(i >> 8), uint8_t(i)})) << "datagram " << i;
  }
}

// An answer that lands before receiving begins (the owner starts receiving once its
// first send is reported) is still handed on.
TEST(PLMUDPSocket, DatagramThatArrivedBeforeReceivingBeganIsDelivered) {
  PlainUDPSocket peer("127.0.0.1");
  ASSERT_TRUE(peer.valid());
  Fixture f;
  f.socket->sendData(plm_data("ask"), "127.0.0.1", peer.port(), 5, 1);
  uint16_t from = 0;
  ASSERT_TRUE(peer.receive(5s, &from));
  ASSERT_TRUE(peer.sendTo(plm_data("early answer"), "127.0.0.1", from));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(f.socket->beginReceiving());
  auto got = f.delegate->waitFor("received", 3s);
  ASSERT_TRUE(got) << "the early answer was never handed on";
  EXPECT_EQ(got->data, plm_data("early answer"));
}

// 300 datagrams waiting at once: the first pass hands on 128, then other work queued
// meanwhile runs before the next pass.
TEST(PLMUDPSocket, OnePassDrainsAtMost128Datagrams) {
  PlainUDPSocket peer("127.0.0.1");
  ASSERT_TRUE(peer.valid());
  auto delegate = std::make_shared<UDPRecordingDelegate>();
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.udp-pass", PLMQos::UserInitiated);
  auto socket = PLMUDPSocket::create(delegate, delegate->queue(), queue);
  std::atomic<int> filtered{0};
  std::atomic<int> seenByMarker{-1};
  socket->setReceiveFilter([&](PLMData&, const PLMData&, std::shared_ptr<void>*) {
    // Queued behind the pass that runs now.
    if (filtered.fetch_add(1) == 0) queue->async([&] { seenByMarker = filtered.load(); });
    return true;
  });
  ASSERT_TRUE(socket->beginReceiving());
  socket->sendData(plm_data("open"), "127.0.0.1", peer.port(), 5, 1);
  ASSERT_TRUE(peer.receive(5s));
  const uint16_t local = socket->localPortIPv4();
  // The socket queue is held while the burst lands in the kernel's buffer.
  std::promise<void> release;
  std::promise<void> holding;
  queue->async([&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(peer.sendTo(PLMData{uint8_t(i >> 8), uint8_t(i)}, "127.0.0.1", local));
  release.set_value();
  ASSERT_TRUE(delegate->waitFor("received", 10s, 300)) << delegate->count("received") << " received";
  EXPECT_EQ(seenByMarker.load(), 128);
  socket->close();
}

// Random lengths around the receive size and random bytes: every datagram arrives
// whole, or cut to the receive size; the sanitizer build watches the buffers.
TEST(PLMUDPSocket, RandomDatagramsAreDeliveredWholeOrCutToTheReceiveSize) {
  PlainUDPSocket peer("127.0.0.1");
  ASSERT_TRUE(peer.valid());
  Fixture f;
  f.socket->setMaxReceiveIPv4BufferSize(4096);
  ASSERT_TRUE(f.socket->beginReceiving());
  f.socket->sendData(plm_data("open"), "127.0.0.1", peer.port(), 5, 1);
  ASSERT_TRUE(peer.receive(5s));
  uint16_t local = f.socket->localPortIPv4();
  std::mt19937 random(20261213);
  std::vector<PLMData> sent;
  for (int i = 0; i < 60; ++i) {
    size_t length = 1 + random() % 6000;
    PLMData datagram(length);
    for (auto& b : datagram) b = uint8_t(random());
    ASSERT_TRUE(peer.sendTo(datagram, "127.0.0.1", local));
    sent.push_back(std::move(datagram));
    if (i % 20 == 19) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(f.delegate->waitFor("received", 10s, sent.size()));
  auto received = f.delegate->events("received");
  for (size_t i = 0; i < sent.size(); ++i) {
    PLMData expected(sent[i].begin(), sent[i].begin() + long(std::min<size_t>(sent[i].size(), 4096)));
    ASSERT_EQ(received[i].data, expected) << "datagram " << i;
  }
}

TEST(PLMUDPSocket, CloseReportsOnceAndRefusesLaterSends) {
  PlainUDPSocket peer("127.0.0.1");
  Fixture f;
  // A socket that never made a descriptor closes silently.
  auto idle = PLMUDPSocket::create(f.delegate, f.delegate->queue());
  idle->close();
  f.socket->sendData(plm_data("open"), "127.0.0.1", peer.port(), 5, 1);
  ASSERT_TRUE(f.delegate->waitFor("sent"));
  f.socket->close();
  f.socket->close();
  f.socket->sendData(plm_data("late"), "127.0.0.1", peer.port(), 5, 2);
  auto refused = f.delegate->waitFor("notsent");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->tag, 2);
  EXPECT_EQ(refused->error->code, PLMUDPSocketClosedError);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(f.delegate->count("closed"), 1u);
  EXPECT_FALSE(f.delegate->events("closed")[0].error);
  EXPECT_TRUE(f.socket->isClosed());
  PLMError error;
  EXPECT_FALSE(f.socket->beginReceiving(&error));
}

TEST(PLMUDPSocket, UnresolvableHostFailsTheSend) {
  Fixture f;
  f.socket->sendData(plm_data("x"), "no-such-host.invalid", 53, 5, 3);
  auto failed = f.delegate->waitFor("notsent", 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->tag, 3);
  EXPECT_EQ(failed->error->domain, kPLMStreamSocketNetDBErrorDomain);
}

}  // namespace
}  // namespace plm::test
