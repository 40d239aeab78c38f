// Outbound UDP sessions: numbering, live count, per-server traffic and speeds, and
// datagrams through real peers (a socat echo, and a Shadowsocks UDP relay served by
// ss-server in front of that echo).
#include "outbound/PLMUDPSession.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "OutboundTestSupport.h"
#include "SocketTestSupport.h"
#include "crypto/PLMEncryptor.h"
#include "foundation/PLMSmallRecords.h"
#include "outbound/PLMOutboundConnection.h"

namespace plm::test {
namespace {

std::shared_ptr<PLMUDPSession> makeSession(const std::shared_ptr<UDPRecordingDelegate>& delegate,
                                           const std::string& address = "127.0.0.1", uint16_t port = 53) {
  return PLMUDPSession::initWithDelegate(delegate, delegate->queue(), address, port, "flow-key");
}

uint64_t fetchIndex() {
  std::promise<uint64_t> done;
  PLMUDPSession::fetchSessionIndexWithCompletionHandler([&](uint64_t index) { done.set_value(index); });
  return done.get_future().get();
}

// A copy of the record of a name, or nullptr.
std::shared_ptr<PLMTrafficInfo> udpTrafficOf(const std::string& name) {
  std::promise<std::shared_ptr<PLMTrafficInfo>> done;
  PLMUDPSession::getTrafficWithCompletionHandler([&](bool ok, std::vector<std::shared_ptr<PLMTrafficInfo>> records) {
    std::shared_ptr<PLMTrafficInfo> found;
    for (auto& r : records)
      if (ok && r->trafficName == name) found = r;
    done.set_value(found);
  });
  return done.get_future().get();
}

uint64_t uploadOf(const std::string& name) {
  auto r = udpTrafficOf(name);
  return r ? r->upload : 0;
}

TEST(PLMUDPSession, SessionsAndFetchedIndexesShareOneCounter) {
  auto delegate = std::make_shared<UDPRecordingDelegate>();
  auto first = makeSession(delegate);
  uint64_t between = fetchIndex();
  auto second = makeSession(delegate);
  uint64_t a = first->outboundConnection()->connectionIndex();
  uint64_t b = second->outboundConnection()->connectionIndex();
  EXPECT_EQ(between, a + 1);
  EXPECT_EQ(b, a + 2);
  EXPECT_EQ(first->outboundConnection()->transportType(), kPLMTransportTypeUDP);
  EXPECT_EQ(first->outboundConnection()->targetAddress(), "127.0.0.1");
  EXPECT_EQ(first->outboundConnection()->connectionInfo(), "flow-key");
  EXPECT_GT(first->book().birthDate, 0);
  EXPECT_EQ(first->socketQueue(), PLMOutboundConnection::UDPSessionQueue());
  EXPECT_EQ(first->maxReceiveIPv4BufferSize(), kPLMUDPSessionMaxReceiveSize);
  EXPECT_EQ(first->maxReceiveIPv6BufferSize(), kPLMUDPSessionMaxReceiveSize);
}

TEST(PLMUDPSession, ActiveCountFollowsLiveSessions) {
  auto delegate = std::make_shared<UDPRecordingDelegate>();
  ASSERT_TRUE(waitUntil([] { return PLMUDPSession::activeSessionCount() == 0; }, 5s));
  {
    std::vector<std::shared_ptr<PLMUDPSession>> sessions;
    for (int i = 0; i < 3; ++i) sessions.push_back(makeSession(delegate));
    EXPECT_EQ(PLMUDPSession::activeSessionCount(), 3u);
    sessions.pop_back();
    EXPECT_EQ(PLMUDPSession::activeSessionCount(), 2u);
  }
  EXPECT_EQ(PLMUDPSession::activeSessionCount(), 0u);
}

TEST(PLMUDPSession, SentDatagramsCountForTheServerOrDirect) {
  PLM_REQUIRE_PROGRAM("socat");
  const std::vector<size_t> sizes = {10, 300, 1200};
  size_t total = 0;
  for (size_t s : sizes) total += s;

  struct Case {
    const char* name;
    std::shared_ptr<PLMServer> server;
    std::string record;
  };
  auto tagged = ssServer(PLMCipherMethod::kAES256GCM, "pw");
  tagged->setTag("udp-count-A");
  const Case cases[] = {{"through server A", tagged, "udp-count-A"}, {"direct", nullptr, "direct"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The echo answers only the first peer it hears from.
    uint16_t port = freeUDPPort();
    auto echo = udpEchoPeer(port);
    auto delegate = std::make_shared<UDPRecordingDelegate>();
    auto session = makeSession(delegate, "127.0.0.1", port);
    if (c.server) session->outboundConnection()->setServer(c.server);
    ASSERT_TRUE(session->beginReceiving());
    uint64_t before = uploadOf(c.record);
    for (size_t i = 0; i < sizes.size(); ++i) {
      session->sendData(PLMData(sizes[i], uint8_t(i)), "127.0.0.1", port, 5, 1);
      auto got = delegate->waitFor("received", 5s, i + 1);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->data, PLMData(sizes[i], uint8_t(i)));
    }
    EXPECT_EQ(uploadOf(c.record) - before, total);
    EXPECT_EQ(session->book().sentBytes, total);
  }
}

TEST(PLMUDPSession, ReceivedBytesCountAsDownloadOfTheName) {
  // The records live for the whole process: a fresh name per run.
  const std::string name = "udp-download-" + std::to_string(fetchIndex());
  PLMUDPSession::receiveDataWithLength(700, name);
  PLMUDPSession::receiveDataWithLength(300, name);
  auto record = udpTrafficOf(name);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->download, 1000u);
  EXPECT_EQ(record->upload, 0u);
  EXPECT_EQ(record->type, 1u);
}

TEST(PLMUDPSession, SpeedsChangeAtMostTwiceASecond) {
  const std::string name = "udp-speed-" + std::to_string(fetchIndex());
  PLMUDPSession::writeDataWithLength(4000, name);
  PLMUDPSession::receiveDataWithLength(8000, name);
  std::this_thread::sleep_for(600ms);
  PLMUDPSession::calculateSpeed();
  auto first = udpTrafficOf(name);
  ASSERT_TRUE(first);
  // 4000 bytes over about 0.6 s. The record starts when the book's queue takes the
  // first write, which a busy machine delays; the book never measures under 0.5 s.
  EXPECT_GT(first->uploadSpeed, 2000u);
  EXPECT_LE(first->uploadSpeed, 8000u);
  EXPECT_GT(first->downloadSpeed, first->uploadSpeed);
  EXPECT_EQ(first->maxUploadSpeed, first->uploadSpeed);

  PLMUDPSession::writeDataWithLength(100000, name);
  std::this_thread::sleep_for(200ms);
  PLMUDPSession::calculateSpeed();
  auto second = udpTrafficOf(name);
  EXPECT_EQ(second->uploadSpeed, first->uploadSpeed);
  EXPECT_EQ(second->lastCheckDateReference, first->lastCheckDateReference);
  EXPECT_EQ(second->upload, 104000u);

  std::this_thread::sleep_for(400ms);
  PLMUDPSession::calculateSpeed();
  auto third = udpTrafficOf(name);
  EXPECT_GT(third->uploadSpeed, first->uploadSpeed);
  EXPECT_EQ(third->maxUploadSpeed, third->uploadSpeed);
  EXPECT_EQ(third->downloadSpeed, 0u);
  EXPECT_EQ(third->maxDownloadSpeed, first->downloadSpeed);
}

// A datagram for the Shadowsocks UDP relay with an AEAD cipher: salt, then the
// sealed address header and payload under the salt's subkey with a zero nonce.
PLMData relayPacket(PLMOutboundConnection& codec, PLMCipherMethod method, const PLMData& payload, uint16_t port) {
  size_t saltLength = PLMEncryptor::saltLengthOfMethod(method);
  PLMData salt = *PLMEncryptor::randomDataOfLength(saltLength);
  PLMData plain;
  plain.reserve(7 + payload.size());
  for (uint8_t b : {uint8_t(0x01), uint8_t(127), uint8_t(0), uint8_t(0), uint8_t(1), uint8_t(port >> 8), uint8_t(port)})
    plain.push_back(b);
  plain.insert(plain.end(), payload.begin(), payload.end());
  PLMData subkey = PLMEncryptor::subKeyOfKey(*codec.encryptKey(), salt);
  auto sealed = PLMEncryptor::encryptDataOnce(plain, {}, subkey, method);
  EXPECT_TRUE(sealed);
  PLMData packet = salt;
  packet.insert(packet.end(), sealed->begin(), sealed->end());
  return packet;
}

// The payload of a relay answer, with the sender's port; nullopt when it does not open.
std::optional<PLMData> openRelayPacket(PLMOutboundConnection& codec, PLMCipherMethod method, const PLMData& packet,
                                       uint16_t* fromPort) {
  size_t saltLength = PLMEncryptor::saltLengthOfMethod(method);
  if (packet.size() <= saltLength) return std::nullopt;
  PLMData salt(packet.begin(), packet.begin() + long(saltLength));
  PLMData subkey = PLMEncryptor::subKeyOfKey(*codec.encryptKey(), salt);
  auto plain =
      PLMEncryptor::decryptDataOnce(PLMData(packet.begin() + long(saltLength), packet.end()), {}, subkey, method);
  if (!plain || plain->size() < 7 || (*plain)[0] != 0x01) return std::nullopt;
  *fromPort = uint16_t((*plain)[5] << 8 | (*plain)[6]);
  return PLMData(plain->begin() + 7, plain->end());
}

TEST(PLMUDPSession, ShadowsocksRelayExchangeThroughShadowsocksLibev) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("socat");
  for (const char* methodName : {"aes-256-gcm", "chacha20-ietf-poly1305"}) {
    SCOPED_TRACE(methodName);
    uint16_t echoPort = freeUDPPort();
    auto echo = udpEchoPeer(echoPort);
    const PLMCipherMethod method = PLMServer::methodFromString(methodName);
    uint16_t serverPort = freePort();
    Peer server(std::vector<std::string>{"ss-server", "-u", "-s", "127.0.0.1", "-p", std::to_string(serverPort), "-k",
                                         "udp-password", "-m", methodName,
                                         // its default packet size (about 1400) would cut the larger datagrams
                                         "--mtu", "9000"});
    ASSERT_TRUE(waitForUDPListener(serverPort)) << "ss-server did not start its UDP relay";

    auto delegate = std::make_shared<UDPRecordingDelegate>();
    auto session = makeSession(delegate, "127.0.0.1", echoPort);
    auto server_ = ssServer(method, "udp-password");
    server_->setTag("udp-relay-test");
    session->outboundConnection()->setServer(server_);
    session->receiveOnlyFromPreferredRemoteAddress();
    ASSERT_TRUE(session->beginReceiving());
    auto& codec = *session->outboundConnection();

    const std::vector<PLMData> payloads = {plm_data("first datagram"), patternData(1500, 9), patternData(3000, 4)};
    uint64_t before = uploadOf("udp-relay-test");
    uint64_t wire = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
      PLMData packet = relayPacket(codec, method, payloads[i], echoPort);
      wire += packet.size();
      session->sendData(packet, "127.0.0.1", serverPort, 5, 1);
      auto answer = delegate->waitFor("received", 5s, i + 1);
      ASSERT_TRUE(answer) << "no relay answer " << i;
      EXPECT_EQ(answer->text, "127.0.0.1:" + std::to_string(serverPort));
      uint16_t fromPort = 0;
      auto opened = openRelayPacket(codec, method, answer->data, &fromPort);
      ASSERT_TRUE(opened) << "answer " << i << " did not open";
      EXPECT_EQ(*opened, payloads[i]);
      EXPECT_EQ(fromPort, echoPort);
    }
    EXPECT_EQ(session->preferredRemotePort(), serverPort);
    EXPECT_EQ(uploadOf("udp-relay-test") - before, wire);
  }
}

}  // namespace
}  // namespace plm::test
