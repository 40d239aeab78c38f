// The local Shadowsocks port: the address header, the HTTP preamble answers, the
// client stream decoded piece by piece, the sealed answer, and ss-local (plain and
// behind obfs-local http) loading a page through it.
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

TEST_F(SSProxyTest, ADestinationThatSpeaksFirstAnswersAHeaderSentAlone) {
  uint16_t port = 0;
  const int listener = listenLoopback(&port);
  std::thread origin([&] {
    const int fd = accept(listener, nullptr, nullptr);
    (void)::send(fd, "220 ready\r\n", 11, MSG_NOSIGNAL);
    char byte;
    (void)::recv(fd, &byte, 1, 0);
    ::close(fd);
  });
  route("final, direct\n");
  startPort();
  ClientStream stream(kPassword);
  const PLMData header = {1, 127, 0, 0, 1, uint8_t(port >> 8), uint8_t(port & 0xff)};
  const int fd = connectLoopback(server->listeningPort());
  ASSERT_GE(fd, 0);
  AnswerReader reader(kPassword);
  const auto answer = reader.open(talk(fd, concat({stream.salt, stream.chunk(header)}), 3000));
  ::close(fd);
  origin.join();
  ::close(listener);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin(), answer->end()), "220 ready\r\n");
}

TEST_F(SSProxyTest, SSLocalLoadsThePagePlainAndBehindObfsLocal) {
  PLM_REQUIRE_PROGRAM("curl");
  PLM_REQUIRE_PROGRAM("ss-local");
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("obfs-local");
  TemporaryFolder site;
  const PLMData page = patternData(1024 * 1024, 5);
  site.write("page.bin", std::string(page.begin(), page.end()));
  const uint16_t webPort = freePort();
  WebServer web("127.0.0.1", webPort, site.path());
  ShadowsocksLibev upstream("aes-128-gcm", "up-pw");
  // "localhost" goes on through ss-server, the address literal directly.
  route("host, localhost, SS\nfinal, direct\n", "",
        "shadowsocks = " + upstream.at() + ", method = aes-128-gcm, password = up-pw, tag = SS\n");
  startPort();
  ASSERT_NE(server->listeningPort(), 0);
  struct Case {
    std::string name, password;
    std::vector<std::string> plugin;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"plain", kPassword, {}, true},
      {"obfs-local http",
       kPassword,
       {"--plugin", "obfs-local", "--plugin-opts", "obfs=http;obfs-host=www.example.test"},
       true},
      {"wrong password", "wrong-pw", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t socksPort = freePort();
    std::vector<std::string> argv = {"ss-local",
                                     "-s",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(server->listeningPort()),
                                     "-l",
                                     std::to_string(socksPort),
                                     "-b",
                                     "127.0.0.1",
                                     "-k",
                                     c.password,
                                     "-m",
                                     "aes-128-gcm"};
    argv.insert(argv.end(), c.plugin.begin(), c.plugin.end());
    auto local = startPeer(argv, socksPort, "ss-local");
    if (!c.plugin.empty()) {
      // ss-local listens before the plugin it starts does: until the plugin listens, its
      // connections end empty. Wait for the chain to carry one page before the checked ones.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (runCommand("curl -s -o /dev/null --max-time 5 --socks5-hostname 127.0.0.1:" + std::to_string(socksPort) +
                        " http://127.0.0.1:" + std::to_string(webPort) + "/page.bin") != 0 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      std::string body;
      const int rc = runCommand("curl -s -S --max-time 15 --socks5-hostname 127.0.0.1:" + std::to_string(socksPort) +
                                    " http://" + host + ":" + std::to_string(webPort) + "/page.bin 2>/dev/null",
                                &body);
      if (c.loads) {
        EXPECT_EQ(rc, 0) << host;
        EXPECT_TRUE(body == std::string(page.begin(), page.end())) << host << " got " << body.size() << " bytes";
      } else {
        EXPECT_NE(rc, 0) << host;
        EXPECT_TRUE(body.empty());
      }
    }
  }
  for (int i = 0; i < 50 && server->numberOfClients(); i++) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server->numberOfClients(), 0u);
}

}  // namespace
}  // namespace plm::test
