// The outbound TCP socket: numbering and the live count, reuse, the per-server
// traffic records and speeds, the VLESS vision passthrough switches, and piece writes
// as seen by a real TLS server (one record per piece with merging off).
#include "outbound/PLMTCPConnection.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "OutboundTestSupport.h"
#include "SocketTestSupport.h"
#include "foundation/PLMSmallRecords.h"
#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMTrafficBook.h"
#include "platform/PLMLog.h"
#include "tls/PLMSSLObject.h"

namespace plm::test {
namespace {

std::shared_ptr<PLMTCPConnection> makeConnection(const std::shared_ptr<RecordingDelegate>& delegate,
                                                 const std::string& address = "example.org", uint16_t port = 443) {
  return PLMTCPConnection::initWithDelegate(delegate, delegate->queue(), address, port, "flow");
}

std::shared_ptr<PLMTrafficInfo> trafficOf(const std::string& name) {
  std::promise<std::shared_ptr<PLMTrafficInfo>> done;
  PLMTCPConnection::getTrafficWithCompletionHandler([&](bool ok, std::vector<std::shared_ptr<PLMTrafficInfo>> all) {
    std::shared_ptr<PLMTrafficInfo> found;
    for (auto& r : all)
      if (ok && r->trafficName == name) found = r;
    done.set_value(found);
  });
  return done.get_future().get();
}

std::shared_ptr<PLMServer> visionServer(PLMVLESSFlow flow = kPLMVLESSFlowVision,
                                        PLMServerProtocol protocol = kPLMServerProtocolVLESS) {
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(protocol);
  server->setMethod(PLMCipherMethod::kNone);
  server->setPlugin(kPLMServerPluginOverTLS);
  server->setAddress("127.0.0.1");
  server->setPassword("b831381d-6324-4d53-ad4f-8cda48b30811");
  server->setTag("vision");
  server->setVlessFlow(flow);
  return server;
}

// Captures the debug lines of the connection class.
struct LogCapture {
  std::mutex lock;
  std::vector<std::string> lines;
  int previous = plm::log::level();
  LogCapture() {
    plm::log::setLevel(plm::log::kLevelVerbose);
    plm::log::addSink([this](int, std::string_view message) {
      if (message.rfind("[PLMTCPConnection]", 0) != 0) return;
      std::lock_guard<std::mutex> l(lock);
      lines.emplace_back(message);
    });
  }
  ~LogCapture() {
    plm::log::removeAllSinks();
    plm::log::setLevel(previous);
  }
  bool contains(const std::string& text) {
    std::lock_guard<std::mutex> l(lock);
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(PLMTCPConnection, ConnectionsAndFetchedIndexesShareOneCounter) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto first = makeConnection(delegate);
  const uint64_t between = PLMTCPConnection::fetchIndex();
  auto second = makeConnection(delegate);
  const auto& a = first->book();
  const uint64_t aIndex = first->outboundConnection()->connectionIndex();
  const uint64_t bIndex = second->outboundConnection()->connectionIndex();
  EXPECT_EQ(between, aIndex + 1);
  EXPECT_EQ(bIndex, aIndex + 2);
  EXPECT_EQ(a.originalConnectionIndex, aIndex);
  EXPECT_GT(a.birthDate, 0);
  EXPECT_GT(a.recentActiveDateInterval, 0);
  EXPECT_FALSE(a.hasSentPayload);
  EXPECT_EQ(first->outboundConnection()->transportType(), kPLMTransportTypeTCP);
  EXPECT_EQ(first->outboundConnection()->targetAddress(), "example.org");
  EXPECT_EQ(first->outboundConnection()->connectionInfo(), "flow");
  EXPECT_EQ(first->socketQueue(), PLMOutboundConnection::TCPConnectionQueue());
}

TEST(PLMTCPConnection, ActiveCountFollowsLiveConnections) {
  auto delegate = std::make_shared<RecordingDelegate>();
  ASSERT_TRUE(waitUntil([] { return PLMTCPConnection::activeConnectionCount() == 0; }, 5s));
  {
    std::vector<std::shared_ptr<PLMTCPConnection>> connections;
    for (int i = 0; i < 3; ++i) connections.push_back(makeConnection(delegate));
    EXPECT_EQ(PLMTCPConnection::activeConnectionCount(), 3u);
    connections.pop_back();
    EXPECT_EQ(PLMTCPConnection::activeConnectionCount(), 2u);
  }
  EXPECT_EQ(PLMTCPConnection::activeConnectionCount(), 0u);
}

TEST(PLMTCPConnection, ReuseTakesANewNumberAndKeepsTheOriginal) {
  LogCapture log;
  auto delegate = std::make_shared<RecordingDelegate>();
  uint64_t original = 0, reused = 0;
  {
    auto connection = makeConnection(delegate);
    auto& book = connection->book();
    original = connection->outboundConnection()->connectionIndex();
    book.sentBytes = 10;
    book.receivedBytes = 20;
    book.httpRequestIndex = 3;
    connection->reuseConnection();
    reused = connection->outboundConnection()->connectionIndex();
    EXPECT_GT(reused, original);
    EXPECT_EQ(book.originalConnectionIndex, original);
    EXPECT_EQ(book.sentBytes, 0u);
    EXPECT_EQ(book.receivedBytes, 0u);
    EXPECT_EQ(book.httpRequestIndex, 0u);
  }
  EXPECT_TRUE(
      log.contains("connection-" + std::to_string(original) + "(example.org:443) will be reused, tx 10, rx 20"));
  EXPECT_TRUE(log.contains("connection-" + std::to_string(reused) +
                           "(example.org:443) reused from original connection-" + std::to_string(original)));
  EXPECT_TRUE(log.contains("but not even established"));
}

TEST(PLMTCPConnection, NewOutboundConnectionCarriesTheConnectionFacts) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto connection = makeConnection(delegate);
  auto server = ssServer(PLMCipherMethod::kAES128GCM, "pw");
  auto& old = *connection->outboundConnection();
  old.setServer(server);
  auto& book = connection->book();
  book.connectingTimestamp = 1.5;
  book.connectedTimestamp = 2.5;
  book.fastOpenSuccess = true;
  book.boundAddress = "10.0.0.2";
  book.boundInterface = "eth0";
  book.relayAddress = "192.0.2.1";
  book.relayPort = 8388;
  book.sentBytes = 900;
  old.setTLSNegotiatedVersion("TLSv1.3");
  old.setTLSNegotiatedCipher("TLS_AES_128_GCM_SHA256");
  auto session = std::make_shared<PLMAnyTLSSession>("pw", "any");
  old.setAnytlsSession(session);
  const uint64_t original = book.originalConnectionIndex;

  // The new flow's own facts, as its path wrote them before the handover.
  auto next = PLMOutboundConnection::initWithTargetAddress("other.test", 80, "flow-2", kPLMTransportTypeTCP);
  next->setConnectionIndex(original + 100);
  auto nextBook = std::make_shared<PLMFlowBook>();
  nextBook->birthDate = 42;
  nextBook->sentBytes = 7;
  nextBook->matchedPolicyRoute = {"AUTO", "S"};
  nextBook->evaluationConnectionTargetAddress = "other.test";
  nextBook->MitMSession = true;
  connection->updateWithOutboundConnection(next, nextBook);
  const auto& now = *connection->outboundConnection();
  ASSERT_EQ(&now, next.get());
  ASSERT_EQ(connection->sharedBook(), nextBook);
  const auto& carried = connection->book();
  EXPECT_EQ(now.server(), server);
  EXPECT_EQ(carried.originalConnectionIndex, original);
  EXPECT_EQ(carried.connectingTimestamp, 1.5);
  EXPECT_EQ(carried.connectedTimestamp, 2.5);
  EXPECT_TRUE(carried.fastOpenSuccess);
  EXPECT_EQ(carried.boundAddress, "10.0.0.2");
  EXPECT_EQ(carried.boundInterface, "eth0");
  EXPECT_EQ(carried.relayAddress, "192.0.2.1");
  EXPECT_EQ(carried.relayPort, 8388);
  EXPECT_EQ(now.TLSNegotiatedVersion(), "TLSv1.3");
  EXPECT_EQ(now.TLSNegotiatedCipher(), "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(now.anytlsSession(), session);
  EXPECT_EQ(now.targetAddress(), "other.test");
  // What stays the new flow's: its number, its birth, its traffic and its routing.
  EXPECT_EQ(now.connectionIndex(), original + 100);
  EXPECT_EQ(carried.birthDate, 42);
  EXPECT_EQ(carried.sentBytes, 7u);
  EXPECT_EQ(carried.matchedPolicyRoute, (std::vector<std::string>{"AUTO", "S"}));
  EXPECT_EQ(carried.evaluationConnectionTargetAddress, "other.test");
  EXPECT_TRUE(carried.MitMSession);
}

TEST(PLMTCPConnection, TrafficAddsUpPerNameAndSpeedsChangeAtMostTwiceASecond) {
  const std::string name = "traffic-test-" + std::to_string(PLMTCPConnection::fetchIndex());
  PLMTCPConnection::writeDataWithLength(1000, name);
  PLMTCPConnection::writeDataWithLength(500, name);
  PLMTCPConnection::receiveDataWithLength(7, name);
  auto record = trafficOf(name);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->upload, 1500u);
  EXPECT_EQ(record->download, 7u);
  EXPECT_EQ(record->type, 0u);

  PLMTCPConnection::calculateSpeed();
  const double checked = trafficOf(name)->lastCheckDateReference;
  PLMTCPConnection::writeDataWithLength(50000, name);
  PLMTCPConnection::calculateSpeed();  // within half a second: nothing changes
  record = trafficOf(name);
  EXPECT_EQ(record->lastCheckDateReference, checked);
  EXPECT_EQ(record->uploadSpeed, 0u);
  std::this_thread::sleep_for(600ms);
  PLMTCPConnection::calculateSpeed();
  record = trafficOf(name);
  EXPECT_GT(record->lastCheckDateReference, checked);
  EXPECT_GT(record->uploadSpeed, 30000u);
  EXPECT_LT(record->uploadSpeed, 50000u / 0.5);
  EXPECT_EQ(record->maxUploadSpeed, record->uploadSpeed);
}

// Sockets on many threads tally at once; nothing is lost or counted twice, a name
// seen only with empty blocks still gets its record, and the live count never wraps.
TEST(PLMTCPConnection, TrafficFromManyThreadsAddsUpExactly) {
  const std::string name = "traffic-threads-" + std::to_string(PLMTCPConnection::fetchIndex());
  const std::string quiet = name + "-quiet";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        PLMTCPConnection::writeDataWithLength(3, name);
        PLMTCPConnection::receiveDataWithLength(5, name);
        // Reads of the records interleave with the tallies.
        if (i % 500 == 0) PLMTCPConnection::calculateSpeed();
      }
    });
  }
  PLMTCPConnection::writeDataWithLength(0, quiet);
  for (auto& t : threads) t.join();
  auto record = trafficOf(name);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->upload, 8u * 2000 * 3);
  EXPECT_EQ(record->download, 8u * 2000 * 5);
  auto silent = trafficOf(quiet);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->upload, 0u);

  PLMTrafficBook book("com.ambrelio.pellumo.test.traffic-book", 1);
  EXPECT_EQ(book.closeSocket(), 0u);
  const uint64_t first = book.openSocket();
  EXPECT_EQ(book.openSocket(), first + 1);
  EXPECT_EQ(book.fetchIndex(), first + 2);
  EXPECT_EQ(book.activeCount(), 2u);
  EXPECT_EQ(book.closeSocket(), 1u);
  EXPECT_EQ(book.closeSocket(), 0u);
  EXPECT_EQ(book.closeSocket(), 0u);
}

TEST(PLMTCPConnection, VisionPassthroughFollowsTheCodecStates) {
  constexpr PLMVisionState kPadding = kPLMVisionStatePadding, kEnded = kPLMVisionStatePaddingEnded,
                           kDirect = kPLMVisionStateDirect, kNothing = kPLMVisionStateNothingSent;
  auto delegate = std::make_shared<RecordingDelegate>();
  struct Case {
    std::string name;
    std::shared_ptr<PLMServer> server;
    PLMVisionState write, next, read;
    bool vision, readThrough;
    std::vector<bool> writes;  // answers of successive write tests
    PLMVisionState nextAfter;
  };
  const std::vector<Case> cases = {
      {"no vision flow",
       visionServer(kPLMVLESSFlowNone),
       kDirect,
       kDirect,
       kDirect,
       false,
       false,
       {false, false},
       kDirect},
      {"vmess",
       visionServer(kPLMVLESSFlowVision, kPLMServerProtocolVMess),
       kDirect,
       kDirect,
       kDirect,
       false,
       false,
       {false},
       kDirect},
      {"direct, switching block", visionServer(), kDirect, kDirect, kDirect, true, true, {false, true, true}, kNothing},
      {"direct, padding had ended", visionServer(), kDirect, kEnded, kPadding, true, false, {true}, kEnded},
      {"still padding", visionServer(), kPadding, kDirect, kEnded, true, false, {false}, kDirect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = makeConnection(delegate);
    auto& codec = *connection->outboundConnection();
    codec.setServer(c.server);
    codec.setVlessXRVWriteState(c.write);
    codec.setVlessXRVNextWriteState(c.next);
    codec.setVlessXRVReadState(c.read);
    EXPECT_EQ(connection->isVlessXRVion(), c.vision);
    EXPECT_EQ(connection->isTLSReadPassthrough(), c.readThrough);
    for (bool expected : c.writes) EXPECT_EQ(connection->isTLSWritePassthrough(), expected);
    EXPECT_EQ(codec.vlessXRVNextWriteState(), c.nextAfter);
  }
}

// A TLS server that records the plaintext size of every record it reads.
class RecordSizeServer {
 public:
  RecordSizeServer() : certificate_(folder_) {
    // OpenSSL writes its session tickets with plain write(): a client that has
    // already hung up must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    listener_ = listenLoopback(&port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordSizeServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  // Waits until `total` plaintext bytes came; answers the record sizes.
  std::vector<size_t> sizes(size_t total) {
    waitUntil(
        [&] {
          std::lock_guard<std::mutex> l(lock_);
          return received_ >= total;
        },
        5s);
    std::lock_guard<std::mutex> l(lock_);
    return sizes_;
  }
  uint16_t port = 0;

 private:
  void serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, certificate_.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, certificate_.key.c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      uint8_t buffer[65536];
      int n;
      // One SSL_read answers the plaintext of one record.
      while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> l(lock_);
        sizes_.push_back(size_t(n));
        received_ += size_t(n);
      }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
  }
  TemporaryFolder folder_;
  TestCertificate certificate_;
  int listener_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::vector<size_t> sizes_;
  size_t received_ = 0;
};

std::shared_ptr<PLMTCPConnection> secureConnection(const std::shared_ptr<RecordingDelegate>& delegate, uint16_t port) {
  PLMSSLObjectInit();
  auto connection = makeConnection(delegate, "127.0.0.1", port);
  EXPECT_TRUE(connection->connectToHost("127.0.0.1", port, 5));
  PLMTLSOptions options;
  options.skipVerification = true;
  connection->startTLS(options);
  EXPECT_TRUE(delegate->waitFor("secure"));
  return connection;
}

TEST(PLMTCPConnection, PiecesBecomeOneWriteAndWithoutMergingOneRecordEach) {
  struct Case {
    std::string name;
    bool merge;
    std::vector<size_t> records;
  };
  for (const auto& c : std::vector<Case>{{"merged", true, {8}}, {"one record per piece", false, {3, 5}}}) {
    SCOPED_TRACE(c.name);
    RecordSizeServer server;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto connection = secureConnection(delegate, server.port);
    std::vector<PLMData> pieces = {plm_data("abc"), PLMData{}, plm_data("defgh")};
    EXPECT_TRUE(connection->writeDataEx(pieces, 5, 9, c.merge));
    auto write = delegate->waitFor("write");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->tag, 9);
    EXPECT_EQ(delegate->count("write"), 1u);
    EXPECT_EQ(server.sizes(8), c.records);
    connection->disconnect();
  }
}

TEST(PLMTCPConnection, AListOfNothingWritesNothing) {
  RecordSizeServer server;
  auto delegate = std::make_shared<RecordingDelegate>();
  auto connection = secureConnection(delegate, server.port);
  EXPECT_TRUE(connection->writeDataEx({}, 5, 1));
  EXPECT_TRUE(connection->writeDataEx({PLMData{}}, 5, 2));
  EXPECT_TRUE(connection->writeDataEx({plm_data("x")}, 5, 3));
  auto write = delegate->waitFor("write");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->tag, 3);
  EXPECT_EQ(server.sizes(1), std::vector<size_t>{1});
  connection->disconnect();
}

TEST(PLMTCPConnection, AnyTLSWritesAreShapedByTheSessionWithoutMerging) {
  RecordSizeServer server;
  auto delegate = std::make_shared<RecordingDelegate>();
  auto connection = secureConnection(delegate, server.port);
  auto session = std::make_shared<PLMAnyTLSSession>("pw", "tcp-connection-test");
  connection->outboundConnection()->setAnytlsSession(session);
  // Merging asked for, but every chunk of the session must stay one record: the
  // authentication record (32 + 2 + 30 bytes with the default scheme) comes alone.
  EXPECT_TRUE(connection->writeDataEx({plm_data("payload")}, 5, 0, true));
  ASSERT_TRUE(delegate->waitFor("write"));
  auto sizes = server.sizes(64 + 100);
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 64u);
  EXPECT_EQ(session->state(), PLMAnyTLSSession::kStateStreamOpen);
  // A failed session refuses the write: nothing goes out.
  session->setState(PLMAnyTLSSession::kStateFailed);
  EXPECT_FALSE(connection->writeDataEx({plm_data("more")}, 5, 0));
  connection->disconnect();
}

}  // namespace
}  // namespace plm::test
