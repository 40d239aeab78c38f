// The local Shadowsocks port: the address header, the HTTP preamble answers, the
// client stream decoded piece by piece, the sealed answer, a closed port without a
// password, and this machine's clients refused. ss-local (plain and behind obfs-local
// http) loading a page through it from another machine is in tests/tunnel's
// EngineLocalPortsTest.
#include <gtest/gtest.h>
#include <unistd.h>

#include "LocalProxyTestSupport.h"
#include "PathTestSupport.h"
#include "crypto/PLMEncryptor.h"
#include "foundation/PLMSystemInfo.h"
#include "paths/PLMSSProxyServer.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

constexpr const char* kPassword = "share-pw";

// A client's direction of an aes-128-gcm stream, to feed the decoder piece by piece.
struct ClientStream {
  PLMData key, subKey, salt, nonce = PLMData(12, 0);
  PLMCipherContext cryptor;
  explicit ClientStream(const std::string& password) {
    key = *PLMEncryptor::generateEncryptKeyFromPassword(password, PLMCipherMethod::kAES128GCM);
    salt = *PLMEncryptor::randomDataOfLength(16);
    subKey = PLMEncryptor::subKeyOfKey(key, salt);
  }
  PLMData chunk(const PLMData& plain) {
    return *PLMEncryptor::encryptData(plain, nonce, subKey, nullptr, cryptor, PLMCipherMethod::kAES128GCM);
  }
};

// The answer's direction as the client opens it.
struct AnswerReader {
  PLMData key, subKey, nonce = PLMData(12, 0), trailing;
  PLMCipherContext cryptor;
  explicit AnswerReader(const std::string& password)
      : key(*PLMEncryptor::generateEncryptKeyFromPassword(password, PLMCipherMethod::kAES128GCM)) {}
  std::optional<PLMData> open(PLMData data) {
    if (subKey.empty()) {
      if (data.size() < 16) return std::nullopt;
      subKey = PLMEncryptor::subKeyOfKey(key, std::span(data.data(), 16));
      data.erase(data.begin(), data.begin() + 16);
    }
    return PLMEncryptor::decryptData(data, nonce, subKey, nullptr, cryptor, PLMCipherMethod::kAES128GCM, trailing);
  }
};

PLMData domainHeader(const std::string& name, uint16_t port) {
  PLMData header = {3, uint8_t(name.size())};
  header.insert(header.end(), name.begin(), name.end());
  header.push_back(uint8_t(port >> 8));
  header.push_back(uint8_t(port & 0xff));
  return header;
}

std::shared_ptr<PLMSSProxyConnection> bareConnection(const std::string& password = kPassword) {
  auto connection = std::make_shared<PLMSSProxyConnection>(std::weak_ptr<PLMStreamSocketDelegate>(),
                                                           PLMDispatchQueue::serial("ss-test", PLMQos::Default),
                                                           PLMDispatchQueue::serial("ss-test-socket", PLMQos::Default));
  connection->password = password;
  return connection;
}

struct Decoded {
  std::optional<PLMData> out;
  bool replyBack = false, finished = true;
};

Decoded feed(PLMSSProxyConnection& connection, const PLMData* data) {
  Decoded d;
  d.out = connection.readPayloadByRemovingOverheadFromData(data, d.replyBack, d.finished);
  return d;
}

TEST(SSProxyConnectionTest, AddressHeaderLengthsAreExact) {
  using H = PLMSSProxyConnection::AddressHeader;
  struct Case {
    std::string name, hex;
    H::Status status;
    std::string address;
    uint16_t port;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"IPv4 alone", "017f0000011f90", H::kComplete, "127.0.0.1", 8080, 7},
      {"IPv4 with payload", "017f0000011f90aabb", H::kComplete, "127.0.0.1", 8080, 7},
      {"IPv4 short", "017f0000011f", H::kIncomplete, "", 0, 0},
      {"IPv6 alone", "04" + std::string(30, '0') + "01" + "0050", H::kComplete, "::1", 80, 19},
      {"IPv6 short", "04" + std::string(30, '0') + "01" + "00", H::kIncomplete, "", 0, 0},
      {"name alone",
       "030161"
       "01bb",
       H::kComplete, "a", 443, 5},
      {"name short",
       "030461626364"
       "01",
       H::kIncomplete, "", 0, 0},
      {"name length only", "03", H::kIncomplete, "", 0, 0},
      {"empty name", "03000050", H::kInvalid, "", 0, 0},
      {"name not ASCII", "0301ff0050", H::kInvalid, "", 0, 0},
      {"unknown type", "057f0000011f90", H::kInvalid, "", 0, 0},
      {"nothing", "", H::kIncomplete, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = PLMSSProxyConnection::fetchTargetAddressHeader(bytesFromHex(c.hex));
    EXPECT_EQ(header.status, c.status);
    EXPECT_EQ(header.address, c.address);
    EXPECT_EQ(header.port, c.port);
    EXPECT_EQ(header.length, c.length);
  }
}

TEST(SSProxyConnectionTest, PreambleAnswers) {
  // RFC 6455's own example key and accept value.
  const auto request = plm_data("GET / HTTP/1.1\r\nHost: x\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ== \r\n\r\n");
  const auto key = PLMSSProxyConnection::getSecWebSocketKeyFromHTTPHeader(request);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "dGhlIHNhbXBsZSBub25jZQ==");
  const auto answer = PLMSSProxyConnection::HTTPWebSocketResponseData(*key);
  EXPECT_EQ(std::string(answer.begin(), answer.end()),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_FALSE(PLMSSProxyConnection::getSecWebSocketKeyFromHTTPHeader(plm_data("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  EXPECT_FALSE(PLMSSProxyConnection::getSecWebSocketKeyFromHTTPHeader(
      plm_data("GET / HTTP/1.1\r\nSec-WebSocket-Key:   \r\n\r\n")));
}

TEST(SSProxyConnectionTest, TheClientStreamIsDecodedWhateverItsPieces) {
  const PLMData payload = plm_data("GET / HTTP/1.1\r\n\r\n");
  struct Case {
    std::string name;
    std::string preamble;  // "" = a raw stream
    std::string answer;    // start of the HTTP answer; "" = none
    size_t splitAt;        // the stream goes in two reads cut here (0 = one read)
    bool headerAlone;      // the header's chunk carries no payload
  };
  const std::vector<Case> cases = {
      {"raw, one read", "", "", 0, false},
      {"raw, first read of three bytes", "", "", 3, false},
      {"raw, cut inside the salt", "", "", 10, false},
      {"raw, cut inside the first chunk", "", "", 30, false},
      {"raw, header alone", "", "", 0, true},
      {"websocket preamble", "GET /ws HTTP/1.1\r\nHost: h\r\nSec-WebSocket-Key: abc\r\n\r\n", "HTTP/1.1 101 ", 0,
       false},
      {"plain preamble", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length:: 0\r\n\r\n", 0, false},
      {"preamble cut after four bytes", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 ", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientStream client(kPassword);
    const PLMData header = domainHeader("example.test", 8443);
    const PLMData stream = c.headerAlone
                               ? concat({plm_data(c.preamble), client.salt, client.chunk(header)})
                               : concat({plm_data(c.preamble), client.salt, client.chunk(concat({header, payload}))});
    auto connection = bareConnection();
    std::vector<PLMData> reads = {stream};
    if (c.splitAt)
      reads = {PLMData(stream.begin(), stream.begin() + long(c.splitAt)),
               PLMData(stream.begin() + long(c.splitAt), stream.end())};
    PLMData forwarded;
    std::string answered;
    for (const auto& read : reads) {
      auto d = feed(*connection, &read);
      ASSERT_TRUE(d.out);
      if (d.replyBack) {
        answered += std::string(d.out->begin(), d.out->end());
        if (!d.finished) {
          d = feed(*connection, nullptr);
          ASSERT_TRUE(d.out);
        } else {
          continue;
        }
      }
      forwarded.insert(forwarded.end(), d.out->begin(), d.out->end());
    }
    EXPECT_EQ(answered.substr(0, c.answer.size()), c.answer);
    EXPECT_EQ(answered.empty(), c.answer.empty());
    EXPECT_EQ(connection->targetAddress, "example.test");
    EXPECT_EQ(connection->targetPort, 8443);
    EXPECT_EQ(connection->connectionState, PLMSSProxyConnection::kStateTarget);
    EXPECT_EQ(forwarded, c.headerAlone ? PLMData{} : payload);
  }
}

TEST(SSProxyConnectionTest, AnAddressHeaderSplitOverChunksWaitsForItsLastByte) {
  ClientStream client(kPassword);
  auto connection = bareConnection();
  const PLMData first = concat({client.salt, client.chunk(bytesFromHex("017f0000"))});
  auto d = feed(*connection, &first);
  ASSERT_TRUE(d.out);
  EXPECT_TRUE(d.out->empty());
  EXPECT_TRUE(connection->targetAddress.empty());
  const PLMData second = client.chunk(bytesFromHex("011f90aa"));
  d = feed(*connection, &second);
  ASSERT_TRUE(d.out);
  EXPECT_EQ(connection->targetAddress, "127.0.0.1");
  EXPECT_EQ(connection->targetPort, 8080);
  EXPECT_EQ(*d.out, PLMData{0xaa});
}

TEST(SSProxyConnectionTest, BadStreamsEndTheClient) {
  struct Case {
    std::string name;
    std::function<PLMData()> stream;
  };
  const std::vector<Case> cases = {
      {"wrong password",
       [] {
         ClientStream other("not-the-password");
         return concat({other.salt, other.chunk(domainHeader("a.test", 80))});
       }},
      {"unknown address type",
       [] {
         ClientStream client(kPassword);
         return concat({client.salt, client.chunk(bytesFromHex("097f0000011f90"))});
       }},
      {"preamble of 4096 bytes without its end", [] { return plm_data("GET /" + std::string(4091, 'a')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = bareConnection();
    const PLMData data = c.stream();
    EXPECT_FALSE(feed(*connection, &data).out);
  }
  // One byte less of a preamble still waits for its end.
  auto connection = bareConnection();
  const PLMData almost = plm_data("GET /" + std::string(4090, 'a'));
  const auto d = feed(*connection, &almost);
  ASSERT_TRUE(d.out);
  EXPECT_TRUE(d.out->empty());
}

TEST(SSProxyConnectionTest, TheAnswerStartsWithOneSaltAndOpensForTheClient) {
  ClientStream client(kPassword);
  auto connection = bareConnection();
  EXPECT_FALSE(connection->writeDataByAddingOverheadForPayload(plm_data("early")));  // no target yet
  const PLMData request = concat({client.salt, client.chunk(domainHeader("a.test", 80))});
  ASSERT_TRUE(feed(*connection, &request).out);
  AnswerReader reader(kPassword);
  const PLMData big = patternData(40000, 3);
  PLMData opened;
  for (const auto& piece : {plm_data("first"), big}) {
    auto sealed = connection->writeDataByAddingOverheadForPayload(piece);
    ASSERT_TRUE(sealed);
    auto plain = reader.open(*sealed);
    ASSERT_TRUE(plain);
    opened.insert(opened.end(), plain->begin(), plain->end());
  }
  EXPECT_EQ(opened, concat({plm_data("first"), big}));
  EXPECT_EQ(connection->connectionState, PLMSSProxyConnection::kStateAnswer);
}

class SSProxyTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    PLMUserDefaults::group()->setInteger("kPLMSSProxyPort", 0);
    PLMSystemInfo::setSSProxyPassword(std::string(kPassword));
  }
  void TearDown() override {
    if (server) server->stop();
    PLMSystemInfo::setSSProxyPassword(std::nullopt);
    PathTest::TearDown();
  }
  void startPort() {
    client = std::make_shared<RecordingClient>();
    path = tcpPath(client);
    server = PLMSSProxyServer::initWithOutboundPath(path);
    server->start();
  }
  std::shared_ptr<RecordingClient> client;
  std::shared_ptr<PLMTCPPath> path;
  std::shared_ptr<PLMSSProxyServer> server;
};

TEST_F(SSProxyTest, WithoutAPasswordThePortStaysClosed) {
  route("final, direct\n");
  for (const std::optional<std::string>& password : {std::optional<std::string>(""), std::optional<std::string>()}) {
    PLMSystemInfo::setSSProxyPassword(password);
    startPort();
    EXPECT_EQ(server->listeningPort(), 0);
    server->stop();
  }
  PLMSystemInfo::setSSProxyPassword(std::string(kPassword));
  server->restart();
  EXPECT_NE(server->listeningPort(), 0);
}

// Sharing is for other devices: a client of this machine, by loopback or by one of its
// own addresses, is closed at once and never reaches the path (other devices are
// served in tests/tunnel's EngineLocalPortsTest, from another namespace).
TEST_F(SSProxyTest, ClientsOfThisMachineAreRefused) {
  route("final, direct\n");
  startPort();
  ASSERT_NE(server->listeningPort(), 0);
  const int fd = connectLoopback(server->listeningPort());
  ASSERT_GE(fd, 0);
  ClientStream stream(kPassword);
  const PLMData header = {1, 127, 0, 0, 1, 0, 80};
  EXPECT_TRUE(talk(fd, concat({stream.salt, stream.chunk(header)}), 3000).empty());
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  EXPECT_EQ(server->numberOfClients(), 0u);
  EXPECT_EQ(path->numberOfFlows(), 0u);
  struct Case {
    std::string address;
    bool own;
  };
  using Subnet = PLMLocalProxyServer::Subnet;
  const std::vector<Subnet> interfaces = {{AF_INET, {10, 203, 0, 1}, 24},
                                          {AF_INET, {198, 19, 0, 1}, 24},
                                          {AF_INET6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64}};
  const Case cases[] = {{"127.0.0.1", true},        {"127.0.0.9", true},    {"::1", true},
                        {"::ffff:127.0.0.1", true}, {"10.203.0.1", true},   {"::ffff:10.203.0.1", true},
                        {"198.19.0.1", true},       {"fe80::1", true},      {"10.203.0.2", false},
                        {"fe80::2", false},         {"192.168.1.1", false}, {"not an address", false}};
  for (const auto& c : cases) EXPECT_EQ(PLMLocalProxyServer::isOwnAddress(c.address, interfaces), c.own) << c.address;
}

}  // namespace
}  // namespace plm::test
