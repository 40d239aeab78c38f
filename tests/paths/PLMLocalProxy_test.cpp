// The local HTTP and SOCKS5 ports: the SOCKS5 handshake answers, the HTTP header
// rewriting, who may use an open port, and curl reaching a local web server through
// the ports, directly and through the servers the filters choose.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <numeric>
#include <regex>
#include <thread>
#include <vector>

#include "LocalProxyTestSupport.h"
#include "PathTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "paths/PLMHTTPProxyServer.h"
#include "paths/PLMSOCKS5ProxyServer.h"
#include "paths/PLMSSProxyServer.h"
#include "platform/PLMDispatchWatch.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

class LocalProxyTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    PLMUserDefaults::group()->setInteger("kPLMHTTPProxyPort", 0);
    PLMUserDefaults::group()->setInteger("kPLMSOCKS5ProxyPort", 0);
  }

  // The path and both ports on it, listening.
  void startPorts() {
    client = std::make_shared<RecordingClient>();
    path = tcpPath(client);
    http = PLMHTTPProxyServer::initWithOutboundPath(path);
    socks = PLMSOCKS5ProxyServer::initWithOutboundPath(path);
    http->start();
    socks->start();
    ASSERT_NE(http->listeningPort(), 0);
    ASSERT_NE(socks->listeningPort(), 0);
  }

  // A path of its own on `loop`, as an engine's shard has.
  std::shared_ptr<PLMTCPPath> shardPath(PLMDispatchQueuePtr loop) {
    auto with = services();
    with.queue = std::move(loop);
    return tcpPath(std::make_shared<RecordingClient>(), with);
  }

  void TearDown() override {
    if (http) http->stop();
    if (socks) socks->stop();
    PathTest::TearDown();
  }

  // curl's body, or "" with the exit code in `code`.
  std::string curl(const std::string& arguments, int* code = nullptr) {
    std::string out;
    const int rc = runCommand("curl -s -S --max-time 20 " + arguments + " 2>/dev/null", &out);
    if (code) *code = rc;
    return out;
  }

  std::shared_ptr<RecordingClient> client;
  std::shared_ptr<PLMTCPPath> path;
  std::shared_ptr<PLMHTTPProxyServer> http;
  std::shared_ptr<PLMSOCKS5ProxyServer> socks;
};

TEST_F(LocalProxyTest, SOCKS5AnswersEveryGreetingAndRequestAsExpected) {
  EchoServer echo;
  route("final, direct\n");
  startPorts();
  const std::string echoPort = hexFromBytes(PLMData{uint8_t(echo.port >> 8), uint8_t(echo.port & 0xff)});
  struct Case {
    std::string name, greeting, greetingAnswer;  // hex; "" = closed without an answer
    std::string request, requestAnswer;          // "" = not sent / closed without an answer
    bool closes;                                 // the server closes after the last answer
  };
  const std::string ok = "05000001000000000000";
  const std::vector<Case> cases = {
      {"no authentication offered alone", "050100", "0500", "050100017f000001" + echoPort, ok, false},
      {"no authentication among others", "05020200", "0500",
       "0501000309" + hexFromBytes(plm_data("127.0.0.1")) + echoPort, ok, false},
      {"only a password method offered", "050102", "05ff", "", "", true},
      {"a lone version byte", "05", "", "", "", true},
      {"version 4", "040100", "", "", "", true},
      {"BIND", "050100", "0500", "050200017f000001" + echoPort, "05070001000000000000", true},
      {"UDP ASSOCIATE", "050100", "0500", "050300017f000001" + echoPort, "05070001000000000000", true},
      {"IPv6 address", "050100", "0500", "0501000400000000000000000000000000000001" + echoPort, "05080001000000000000",
       true},
      {"name longer than the bytes", "050100", "0500", "050100030b6162", "", true},
      {"port zero", "050100", "0500", "050100017f0000010000", "", true},
      // What a client sends without waiting for the answers is read on as it is.
      {"greeting and request in one packet", "050100050100017f000001" + echoPort, "0500" + ok, "", "", false},
      {"greeting, request and the first bytes in one packet",
       "050100050100017f000001" + echoPort + hexFromBytes(plm_data("early")),
       "0500" + ok + hexFromBytes(plm_data("early")), "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connectLoopback(socks->listeningPort());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hexFromBytes(talk(fd, bytesFromHex(c.greeting))), c.greetingAnswer);
    if (!c.request.empty()) EXPECT_EQ(hexFromBytes(talk(fd, bytesFromHex(c.request))), c.requestAnswer);
    if (c.closes) {
      EXPECT_TRUE(closedByPeer(fd));
    } else {
      EXPECT_EQ(talk(fd, plm_data("ping")), plm_data("ping"));
    }
    ::close(fd);
  }
}

// Every width of an address byte, at every place, reads as its decimal text.
TEST(SOCKS5RequestTest, AnIPv4RequestNamesItsAddressInDottedDecimal) {
  using Step = PLMSOCKS5ProxyServer::Step;
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{127, 0, 0, 1}, "127.0.0.1"},     {{0, 0, 0, 0}, "0.0.0.0"},         {{255, 255, 255, 255}, "255.255.255.255"},
      {{9, 10, 99, 100}, "9.10.99.100"}, {{100, 99, 10, 9}, "100.99.10.9"}, {{1, 200, 30, 4}, "1.200.30.4"},
  };
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(text);
    PLMData request{0x05, 0x01, 0x00, 0x01};
    request.insert(request.end(), address.begin(), address.end());
    request.insert(request.end(), {0x01, 0xbb, 0x42});  // port 443, then a byte of the payload
    const Step step = PLMSOCKS5ProxyServer::readRequest(request);
    EXPECT_EQ(step.kind, Step::kRequest);
    EXPECT_EQ(step.address, text);
    EXPECT_EQ(step.port, 443);
    EXPECT_EQ(step.length, 10u);
  }
}

// A flow's info names the port, a number no other info carries, the client and, once
// known, the target: the path refuses a second flow under a text in use.
TEST_F(LocalProxyTest, AnInfoNamesThePortANewNumberTheClientAndTheTarget) {
  startPorts();
  struct Case {
    const PLMLocalProxyServer* port;
    std::string host;
    uint16_t portNumber;
    std::optional<std::pair<std::string, uint16_t>> target;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {socks.get(), "127.0.0.1", 50000, std::nullopt, "> 127.0.0.1:50000"},
      {socks.get(), "127.0.0.1", 1, std::pair{std::string("example.test"), uint16_t(443)},
       "> 127.0.0.1:1 - example.test:443"},
      {http.get(), "fe80::1%eth0", 65535, std::pair{std::string("10.0.0.1"), uint16_t(8080)},
       "> fe80::1%eth0:65535 - 10.0.0.1:8080"},
      {http.get(), "192.168.100.200", 0, std::nullopt, "> 192.168.100.200:0"},
  };
  uint64_t last = 0;
  for (const auto& c : cases) {
    const std::string info = c.target ? c.port->connectionInfo(c.host, c.portNumber, c.target->first, c.target->second)
                                      : c.port->connectionInfo(c.host, c.portNumber);
    SCOPED_TRACE(info);
    const std::string prefix = c.port->kind().infoPrefix + "<";
    ASSERT_EQ(info.rfind(prefix, 0), 0u);
    const size_t close = info.find('>');
    ASSERT_NE(close, std::string::npos);
    const uint64_t number = std::stoull(info.substr(prefix.size(), close - prefix.size()));
    EXPECT_GT(number, last);
    last = number;
    EXPECT_EQ(info.substr(close), c.rest);
  }
}

TEST_F(LocalProxyTest, SOCKS5HandshakeSplitOverReadsIsReadWhole) {
  EchoServer echo;
  route("final, direct\n");
  startPorts();
  const PLMData request = bytesFromHex("0501000309" + hexFromBytes(plm_data("127.0.0.1")) +
                                       hexFromBytes(PLMData{uint8_t(echo.port >> 8), uint8_t(echo.port & 0xff)}));
  const int fd = connectLoopback(socks->listeningPort());
  ASSERT_GE(fd, 0);
  // The greeting a byte at a time, then the request in two halves; nothing is answered
  // before each part is whole, and the connection stays open.
  EXPECT_EQ(hexFromBytes(talk(fd, bytesFromHex("05"), 300)), "");
  EXPECT_EQ(hexFromBytes(talk(fd, bytesFromHex("01"), 300)), "");
  EXPECT_EQ(hexFromBytes(talk(fd, bytesFromHex("00"))), "0500");
  EXPECT_EQ(hexFromBytes(talk(fd, PLMData(request.begin(), request.begin() + 6), 300)), "");
  EXPECT_EQ(hexFromBytes(talk(fd, PLMData(request.begin() + 6, request.end()))), "05000001000000000000");
  EXPECT_EQ(talk(fd, plm_data("ping")), plm_data("ping"));
  ::close(fd);
}

// The port's socket events name its sockets; one it did not make (a plain socket) is
// no client of it: each event leaves it alone, and the port goes on serving.
TEST_F(LocalProxyTest, ASocketThePortDidNotMakeIsNoClientOfIt) {
  EchoServer echo;
  route("final, direct\n");
  startPorts();
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.foreign-socket", PLMQos::UserInitiated);
  auto foreign = std::make_shared<PLMStreamSocket>(std::weak_ptr<PLMStreamSocketDelegate>{}, queue, queue);
  for (PLMStreamSocketDelegate* port :
       {static_cast<PLMStreamSocketDelegate*>(socks.get()), static_cast<PLMStreamSocketDelegate*>(http.get())}) {
    PLMData data = plm_data("GET / HTTP/1.1\r\n\r\n");
    port->socketDidReadData(foreign, data, 5, 0);
    port->socketDidWriteDataWithTag(foreign, 0);
    EXPECT_EQ(port->socketShouldTimeoutReadWithTag(foreign, 0, 5, 0), 0);
    port->socketDidDisconnect(foreign, std::nullopt);
  }
  const PLMData request = bytesFromHex("0501000309" + hexFromBytes(plm_data("127.0.0.1")) +
                                       hexFromBytes(PLMData{uint8_t(echo.port >> 8), uint8_t(echo.port & 0xff)}));
  const int fd = connectLoopback(socks->listeningPort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hexFromBytes(talk(fd, bytesFromHex("050100"))), "0500");
  EXPECT_EQ(hexFromBytes(talk(fd, request)), "05000001000000000000");
  EXPECT_EQ(talk(fd, plm_data("ping")), plm_data("ping"));
  ::close(fd);
}

TEST_F(LocalProxyTest, CurlReachesAnAddressThroughTheSOCKS5Port) {
  PLM_REQUIRE_PROGRAM("curl");
  TemporaryFolder site;
  site.write("hello.txt", "hello through socks5\n");
  const uint16_t webPort = freePort();
  WebServer web("127.0.0.1", webPort, site.path());
  route("final, direct\n");
  startPorts();
  // --socks5 sends the address (type 1); --socks5-hostname the text as a name (type 3).
  for (const std::string way : {"--socks5 ", "--socks5-hostname "}) {
    EXPECT_EQ(curl(way + "127.0.0.1:" + std::to_string(socks->listeningPort()) +
                   " http://127.0.0.1:" + std::to_string(webPort) + "/hello.txt"),
              "hello through socks5\n")
        << way;
  }
}

TEST_F(LocalProxyTest, EveryPipelinedHTTPRequestIsRewrittenForTheOrigin) {
  // The echo server plays the origin: what comes back is what the origin was sent.
  EchoServer origin;
  route("final, direct\n");
  startPorts();
  const std::string at = "127.0.0.1:" + std::to_string(origin.port);
  const std::string first =
      "GET http://" + at + "/1 HTTP/1.1\r\nHost: " + at + "\r\nProxy-Connection: keep-alive\r\n\r\n";
  const std::string second = "POST http://" + at + "/2 HTTP/1.1\r\nHost: " + at +
                             "\r\nProxy-Authorization: Basic c2VjcmV0OnNlY3JldA==\r\nContent-Length: 30\r\n\r\n" +
                             "Proxy-Authorization: body\r\n\r\n";
  const std::string third = "GET http://" + at + "/3 HTTP/1.1\r\nproxy-authorization: Basic eDp5\r\n\r\n";
  const std::string expected = "GET /1 HTTP/1.1\r\nHost: " + at + "\r\n\r\n" + "POST /2 HTTP/1.1\r\nHost: " + at +
                               "\r\nContent-Length: 30\r\n\r\nProxy-Authorization: body\r\n\r\n" +
                               "GET /3 HTTP/1.1\r\nHost: " + at + "\r\n\r\n";
  const int fd = connectLoopback(http->listeningPort());
  ASSERT_GE(fd, 0);
  // All three in one packet, before any answer.
  PLMData got = talk(fd, plm_data(first + second + third));
  for (int i = 0; i < 20 && got.size() < expected.size(); i++) {
    const PLMData more = talk(fd, {}, 500);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
  ::close(fd);
}

TEST_F(LocalProxyTest, CONNECTPortsAreKeptExactlyOrRefused) {
  EchoServer echo;
  route("final, direct\n");
  startPorts();
  const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
  struct Case {
    std::string target;
    bool tunnels;
  };
  // 65979 and 4294967739 are the echo port plus 65,536 and 2^32: cut to 16 bits they
  // would reach it.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(echo.port), true},
      {"127.0.0.1:" + std::to_string(echo.port + 65536), false},
      {"127.0.0.1:" + std::to_string(echo.port + 4294967296ull), false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:" + std::to_string(echo.port) + "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const int fd = connectLoopback(http->listeningPort());
    ASSERT_GE(fd, 0);
    const PLMData answer = talk(fd, plm_data("CONNECT " + c.target + " HTTP/1.1\r\n\r\n"));
    if (c.tunnels) {
      EXPECT_EQ(std::string(answer.begin(), answer.end()), established);
      EXPECT_EQ(talk(fd, plm_data("ping")), plm_data("ping"));
    } else {
      EXPECT_TRUE(answer.empty());
      EXPECT_TRUE(closedByPeer(fd));
    }
    ::close(fd);
  }
}

TEST_F(LocalProxyTest, AHandshakeThatStallsIsClosed) {
  route("final, direct\n");
  startPorts();
  for (const std::string greeting : {"", "050100"}) {
    const int fd = connectLoopback(socks->listeningPort());
    if (!greeting.empty()) talk(fd, bytesFromHex(greeting));
    EXPECT_TRUE(closedByPeer(fd)) << "greeting " << greeting;
    ::close(fd);
  }
}

TEST_F(LocalProxyTest, HTTPHeadersAreParsedAndRewrittenForTheOrigin) {
  struct Case {
    std::string header;
    bool parses;
    std::string method, address;
    uint16_t port;
    std::string forwarded;  // "" = same as the header
  };
  const std::vector<Case> cases = {
      {"CONNECT host HTTP/1.1\r\n\r\n", true, "CONNECT", "host", 443, ""},
      {"CONNECT host:8443 HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\n\r\n", true, "CONNECT", "host", 8443,
       "CONNECT host:8443 HTTP/1.1\r\n\r\n"},
      {"CONNECT host:0 HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT host:65535 HTTP/1.1\r\n\r\n", true, "CONNECT", "host", 65535, ""},
      // A port beyond 16 bits is refused, never taken modulo 65,536.
      {"CONNECT host:65979 HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT host:4294967739 HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT host: HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT host:44x HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n", true, "CONNECT", "::1", 443, ""},
      {"CONNECT [2001:db8::5] HTTP/1.1\r\n\r\n", true, "CONNECT", "2001:db8::5", 443, ""},
      {"CONNECT [::1]x:443 HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT [example.com]:443 HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT ::1:443 HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT user@host:443 HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"CONNECT host:443/path HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"GET http://host:99999/ HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      // The origin hears the Host of the target the port routes by: in the place of the
      // client's (however many it wrote), or first when it wrote none.
      {"GET http://[::1]:8080/x HTTP/1.1\r\n\r\n", true, "GET", "::1", 8080,
       "GET /x HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n"},
      {"GET http://host/x HTTP/1.1\r\nHost: host\r\nProxy-Connection: keep-alive\r\n\r\n", true, "GET", "host", 80,
       "GET /x HTTP/1.1\r\nHost: host\r\n\r\n"},
      {"GET http://s.test/x HTTP/1.1\r\nAccept: */*\r\nHost: blocked.test\r\nhost: other.test\r\n\r\n", true, "GET",
       "s.test", 80, "GET /x HTTP/1.1\r\nAccept: */*\r\nHost: s.test\r\n\r\n"},
      {"GET http://user:pw@host:8080/x HTTP/1.1\r\nHost: other\r\n\r\n", true, "GET", "host", 8080,
       "GET /x HTTP/1.1\r\nHost: host:8080\r\n\r\n"},
      {"GET http://host:8080/a/b HTTP/1.1\r\nproxy-authorization: Basic eDp5\r\nAccept: */*\r\n\r\n", true, "GET",
       "host", 8080, "GET /a/b HTTP/1.1\r\nHost: host:8080\r\nAccept: */*\r\n\r\n"},
      // The path is cut from the authority, never inside the query; a target without a
      // path asks for "/", a fragment stays with the client.
      {"GET http://host HTTP/1.1\r\n\r\n", true, "GET", "host", 80, "GET / HTTP/1.1\r\nHost: host\r\n\r\n"},
      {"GET http://s.test?a=/etc/b HTTP/1.1\r\n\r\n", true, "GET", "s.test", 80,
       "GET /?a=/etc/b HTTP/1.1\r\nHost: s.test\r\n\r\n"},
      {"GET http://s.test/p?a=/etc/b#frag/x HTTP/1.1\r\n\r\n", true, "GET", "s.test", 80,
       "GET /p?a=/etc/b HTTP/1.1\r\nHost: s.test\r\n\r\n"},
      {"GET HTTP://Host/x HTTP/1.1\r\n\r\n", true, "GET", "Host", 80, "GET /x HTTP/1.1\r\nHost: Host\r\n\r\n"},
      {"GET /x HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      {"GET http://host/x HTTP/1.1", false, "", "", 0, ""},
      // Read as origins read heads: the proxy's own fields go whatever their spelling.
      {"GET  http://host/x HTTP/1.1\r\nproxy-authorization:Basic eDp5\r\n\r\n", true, "GET", "host", 80,
       "GET /x HTTP/1.1\r\nHost: host\r\n\r\n"},
      {"GET http://host/x HTTP/1.1\nPROXY-AUTHORIZATION:\tBasic eDp5\nAccept: */*\n\n", true, "GET", "host", 80,
       "GET /x HTTP/1.1\r\nHost: host\r\nAccept: */*\r\n\r\n"},
      {"\r\nGET http://host/x HTTP/1.1\r\nProxy-Connection: close\r\n\r\n", true, "GET", "host", 80,
       "GET /x HTTP/1.1\r\nHost: host\r\n\r\n"},
      // A method is taken literally, never as a pattern; one that is no token is no
      // request an origin reads.
      {"G.T http://host/x HTTP/1.1\r\n\r\n", true, "G.T", "host", 80, "G.T /x HTTP/1.1\r\nHost: host\r\n\r\n"},
      {"G*T http://host/x HTTP/1.1\r\n\r\n", true, "G*T", "host", 80, "G*T /x HTTP/1.1\r\nHost: host\r\n\r\n"},
      {"P(ST http://host/x HTTP/1.1\r\n\r\n", false, "", "", 0, ""},
      // The body after the header is left alone.
      {"POST http://host/f HTTP/1.1\r\nContent-Length: 28\r\n\r\nProxy-Authorization: kept\r\n", true, "POST", "host",
       80, "POST /f HTTP/1.1\r\nHost: host\r\nContent-Length: 28\r\n\r\nProxy-Authorization: kept\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const auto request = PLMHTTPProxyServer::parseClientHTTPHeader(plm_data(c.header));
    ASSERT_EQ(request.has_value(), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->address, c.address);
    EXPECT_EQ(request->port, c.port);
    const auto forwarded = PLMHTTPProxyServer::truncateProxyInfoFromHeader(plm_data(c.header), request->method);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(std::string(forwarded->begin(), forwarded->end()), c.forwarded.empty() ? c.header : c.forwarded);
  }
}

TEST_F(LocalProxyTest, AnOpenPortAdmitsOnlyLoopbackAndAttachedPrivateNetworks) {
  using Subnet = PLMLocalProxyServer::Subnet;
  const std::vector<Subnet> subnets = {
      {AF_INET, {192, 168, 1, 10}, 24},
      {AF_INET, {203, 0, 113, 5}, 24},
      {AF_INET, {169, 254, 3, 4}, 16},
      {AF_INET, {10, 1, 2, 3}, 16},
      {AF_INET6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64},
  };
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},        {"127.9.9.9", true},          {"::1", true},
      {"::ffff:127.0.0.1", true}, {"192.168.1.77", true},       {"192.168.2.77", false},
      {"169.254.9.9", true},      {"10.1.200.1", true},         {"10.2.0.1", false},
      {"203.0.113.9", false},     {"8.8.8.8", false},           {"fe80::1234", true},
      {"2001:db8::1", false},     {"::ffff:192.168.1.5", true}, {"not an address", false},
  };
  for (const auto& [address, admitted] : cases) {
    EXPECT_EQ(PLMLocalProxyServer::isAdmissibleClientAddress(address, subnets), admitted) << address;
  }
}

// Whether a port listens beyond loopback, as `ss` sees its listener.
bool listensBeyondLoopback(uint16_t port, std::string* out) {
  if (runCommand("ss -Htln 'sport = :" + std::to_string(port) + "'", out) != 0) return false;
  const std::string at = ":" + std::to_string(port) + " ";
  return out->find("0.0.0.0" + at) != std::string::npos || out->find("*" + at) != std::string::npos;
}

// A listener a restart replaced is closed on its socket's queue, a moment after the
// start returned: what `ss` lists is read until it says `beyond` (or 3 s went by).
bool listensBeyondLoopbackSoon(uint16_t port, bool beyond, std::string* out) {
  for (int i = 0; i < 150; i++) {
    if (listensBeyondLoopback(port, out) == beyond) return beyond;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !beyond;
}

TEST_F(LocalProxyTest, ThePortsListenBeyondLoopbackOnlyWhenOpenToOtherDevicesAndSharingAlways) {
  route("final, direct\n");
  PLMUserDefaults::group()->setInteger("kPLMSSProxyPort", 0);
  PLMSystemInfo::setSSProxyPassword(std::string("share-pw"));
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open to other devices" : "closed to other devices");
    PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, open);
    startPorts();
    auto shadowsocks = PLMSSProxyServer::initWithOutboundPath(path);
    shadowsocks->start();
    ASSERT_NE(shadowsocks->listeningPort(), 0);
    const std::tuple<const char*, uint16_t, bool> ports[] = {{"HTTP", http->listeningPort(), open},
                                                             {"SOCKS5", socks->listeningPort(), open},
                                                             {"Shadowsocks", shadowsocks->listeningPort(), true}};
    for (const auto& [name, number, beyond] : ports) {
      SCOPED_TRACE(name);
      std::string out;
      EXPECT_EQ(listensBeyondLoopbackSoon(number, beyond, &out), beyond) << out;
      if (!beyond) EXPECT_NE(out.find("127.0.0.1:" + std::to_string(number) + " "), std::string::npos) << out;
    }
    shadowsocks->stop();
    http->stop();
    socks->stop();
  }
  // The switch changed under a running port: the next start listens as it says, on the
  // same port, and a client of the closed port is let go.
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, false);
  PLMUserDefaults::group()->setInteger("kPLMHTTPProxyPort", int64_t(freePort()));
  startPorts();
  const uint16_t port = http->listeningPort();
  const int client = connectLoopback(port);
  ASSERT_GE(client, 0);
  for (int i = 0; i < 50 && http->numberOfClients() == 0; i++) std::this_thread::sleep_for(20ms);
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, true);
  http->start();
  EXPECT_EQ(http->listeningPort(), port);
  std::string out;
  EXPECT_TRUE(listensBeyondLoopbackSoon(port, true, &out)) << out;
  EXPECT_TRUE(closedByPeer(client));
  ::close(client);
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, false);
  http->start();
  EXPECT_FALSE(listensBeyondLoopbackSoon(port, false, &out)) << out;
  PLMSystemInfo::setSSProxyPassword(std::nullopt);
}

TEST_F(LocalProxyTest, CurlReachesTheWebServerDirectlyAndThroughEveryServerTheFiltersChoose) {
  PLM_REQUIRE_PROGRAM("curl");
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("trojan");
  TemporaryFolder site;
  const PLMData page = patternData(1024 * 1024, 9);
  site.write("page.bin", std::string(page.begin(), page.end()));
  // One web server per loopback address, so that the filters can tell the routes apart.
  const uint16_t webPort = freePort();
  WebServer direct("127.0.0.1", webPort, site.path());
  WebServer viaVMess("127.0.0.3", webPort, site.path());
  WebServer viaVLESS("127.0.0.4", webPort, site.path());
  WebServer viaTrojan("127.0.0.5", webPort, site.path());
  WebServer viaTrojanGFW("127.0.0.6", webPort, site.path());
  ShadowsocksLibev ss("aes-128-gcm", "ss-pw");
  V2RayPeers v2ray;
  TrojanGFW trojan("gfw-pw");
  const std::string pin = ", tls-host=localhost, tls-cert-sha256=" + v2ray.certificate->sha256;
  const std::string pinGFW = ", tls-host=localhost, tls-cert-sha256=" + trojan.certificate.sha256;
  route(
      "host, localhost, SS\nip-cidr, 127.0.0.3/32, VMESS\nip-cidr, 127.0.0.4/32, VLESS\n"
      "ip-cidr, 127.0.0.5/32, TROJAN\nip-cidr, 127.0.0.6/32, GFW\nip-cidr, 127.0.0.9/32, reject\nfinal, direct\n",
      "",
      "shadowsocks = " + ss.at() + ", method = aes-128-gcm, password = ss-pw, tag = SS\n" +
          "vmess = " + v2ray.at("vmess-tls") + ", method = aes-128-gcm, password = " + kTestUUID + ", obfs = over-tls" +
          pin + ", tag = VMESS\n" + "vless = " + v2ray.at("vless-tls") + ", method = none, password = " + kTestUUID +
          ", obfs = over-tls" + pin + ", tag = VLESS\n" + "trojan = " + v2ray.at("trojan-tls") +
          ", password = trojan-pw, over-tls = true" + pin + ", tag = TROJAN\n" + "trojan = " + trojan.at() +
          ", password = gfw-pw, over-tls = true" + pinGFW + ", tag = GFW\n");
  startPorts();
  LogCapture log;
  const std::string httpProxy = "-x http://127.0.0.1:" + std::to_string(http->listeningPort()) + " ";
  const std::string socksProxy = "--socks5-hostname 127.0.0.1:" + std::to_string(socks->listeningPort()) + " ";
  for (const std::string host : {"127.0.0.1", "localhost", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    const std::string url = "http://" + host + ":" + std::to_string(webPort) + "/page.bin";
    for (const std::string& way : {httpProxy, httpProxy + "--proxytunnel ", socksProxy}) {
      SCOPED_TRACE(host + " " + way);
      const std::string body = curl(way + url);
      EXPECT_EQ(body.size(), page.size());
      EXPECT_TRUE(body == std::string(page.begin(), page.end()));
    }
  }
  // Two requests on one kept-alive connection, and a rejected destination.
  const std::string two = curl(httpProxy + "http://127.0.0.1:" + std::to_string(webPort) +
                               "/page.bin http://localhost:" + std::to_string(webPort) + "/page.bin");
  EXPECT_EQ(two.size(), 2 * page.size());
  int code = 0;
  curl(socksProxy + "http://127.0.0.9:" + std::to_string(webPort) + "/page.bin", &code);
  EXPECT_NE(code, 0);
  // Every client left the ports.
  for (int i = 0; i < 50 && (http->numberOfClients() || socks->numberOfClients()); i++) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(http->numberOfClients(), 0u);
  EXPECT_EQ(socks->numberOfClients(), 0u);

  // Each client's flow, direct or through a server, is logged under its own id from
  // routing to closed; all but the rejected one relayed, each after the path told the
  // client's record it connects.
  std::map<std::string, std::vector<std::string>> walks;
  const std::regex move(R"(\[PLMFlow\] \[(C[0-9]+)\] .* -> (.*): )");
  for (const auto& line : log.lines()) {
    std::smatch m;
    if (std::regex_search(line, m, move)) walks[m[1]].push_back(m[2]);
  }
  size_t relayed = 0;
  for (const auto& [id, walk] : walks) {
    SCOPED_TRACE(id);
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk.front(), "routing");
    EXPECT_EQ(walk.back(), "closed");
    relayed += std::count(walk.begin(), walk.end(), "relaying");
    const auto relaying = std::find(walk.begin(), walk.end(), "relaying");
    if (relaying != walk.end()) {
      ASSERT_NE(relaying, walk.begin());
      EXPECT_EQ(*std::prev(relaying), "connecting");
    }
  }
  EXPECT_GE(walks.size(), 20u) << "18 fetches, the kept-alive pair and the reject";
  EXPECT_GE(relayed, 19u);
}

// The bytes of `fd` until `length` came, or what came before it went quiet for 5 s.
PLMData readLength(int fd, size_t length) {
  PLMData got;
  pollfd p{fd, POLLIN, 0};
  while (got.size() < length && ::poll(&p, 1, 5000) > 0) {
    uint8_t buffer[256];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, length - got.size()), 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// Four paths on loops of their own, as the engine's shards; a SOCKS5 port on each, the
// first taking the others as its shards, listening.
struct ShardedPort {
  std::vector<PLMDispatchQueuePtr> loops;
  std::vector<std::shared_ptr<PLMTCPPath>> paths;
  std::vector<std::shared_ptr<PLMSOCKS5ProxyServer>> ports;
  uint16_t port = 0;

  // `makePath`: a path of the fixture's on the loop it is given.
  explicit ShardedPort(const std::function<std::shared_ptr<PLMTCPPath>(PLMDispatchQueuePtr)>& makePath) {
    for (int i = 0; i < 4; i++) {
      loops.push_back(PLMDispatchQueue::loop("com.ambrelio.pellumo.test.port-shard-" + std::to_string(i)));
      paths.push_back(makePath(loops.back()));
      ports.push_back(PLMSOCKS5ProxyServer::initWithOutboundPath(paths.back()));
      if (i > 0) ports.front()->addShard(ports.back());
    }
    // The setting asks for any port: the shards listen on the one the first got.
    ports.front()->start();
    port = ports.front()->listeningPort();
  }
  ~ShardedPort() { ports.front()->stop(); }
  // The connections each shard accepted.
  std::vector<uint64_t> accepted() const {
    std::vector<uint64_t> counts;
    for (const auto& each : ports) counts.push_back(each->acceptedConnections());
    return counts;
  }
};

// The processors this test may run on, at most four.
std::vector<int> someProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE && processors.size() < 4; cpu++)
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  return processors;
}

bool pinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// Greeting and CONNECT to the echo server at `echoPort`, in one write.
PLMData socksHandshake(uint16_t echoPort) {
  const PLMData port{uint8_t(echoPort >> 8), uint8_t(echoPort & 0xff)};
  return bytesFromHex("050100050100017f000001" + hexFromBytes(port));
}

// A whole client of the port: handshake, a line echoed, close; whether all came back.
bool socksExchange(uint16_t port, const PLMData& handshake, const std::string& line) {
  const int fd = connectLoopback(port);
  if (fd < 0) return false;
  bool ok = ::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL) == ssize_t(handshake.size()) &&
            hexFromBytes(readLength(fd, 12)) == "050005000001000000000000";
  const PLMData ping = plm_data(line);
  ok = ok && ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == ssize_t(ping.size()) &&
       readLength(fd, ping.size()) == ping;
  ::close(fd);
  return ok;
}

TEST_F(LocalProxyTest, APortOnShardsTakesAFewClientsOnOneShard) {
  EchoServer echo;
  route("final, direct\n");
  ShardedPort sharded([this](PLMDispatchQueuePtr loop) { return shardPath(std::move(loop)); });
  ASSERT_NE(sharded.port, 0);
  for (const auto& shard : sharded.ports) EXPECT_EQ(shard->listeningPort(), sharded.port);
  EXPECT_EQ(sharded.ports.front()->acceptingShards(), 1u);

  // Clients on up to four processors, a few connections each, held open: without the
  // steering the kernel would hand each processor's to a shard of its own.
  const PLMData handshake = socksHandshake(echo.port);
  const size_t kEach = 6;
  std::vector<int> fds;
  std::mutex fdsLock;
  std::vector<std::thread> connectors;
  const auto processors = someProcessors();
  for (const int cpu : processors) {
    connectors.emplace_back([&, cpu] {
      if (!pinTo(cpu)) return;
      for (size_t i = 0; i < kEach; i++) {
        const int fd = connectLoopback(sharded.port);
        if (fd < 0) return;
        (void)::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL);
        std::lock_guard lock(fdsLock);
        fds.push_back(fd);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  for (auto& connector : connectors) connector.join();
  const size_t kClients = kEach * processors.size();
  ASSERT_EQ(fds.size(), kClients);
  for (const int fd : fds) {
    EXPECT_EQ(hexFromBytes(readLength(fd, 12)), "050005000001000000000000");
    const PLMData ping = plm_data("ping " + std::to_string(fd));
    ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), ssize_t(ping.size()));
    EXPECT_EQ(readLength(fd, ping.size()), ping);
  }
  // One shard took them all, and carries each client's flow on its own path.
  const auto accepted = sharded.accepted();
  const auto taker = std::max_element(accepted.begin(), accepted.end()) - accepted.begin();
  EXPECT_EQ(accepted[size_t(taker)], kClients);
  for (size_t i = 0; i < sharded.ports.size(); i++) {
    EXPECT_EQ(sharded.paths[i]->numberOfFlows(), i == size_t(taker) ? kClients : 0u) << "shard " << i;
  }
  EXPECT_EQ(sharded.ports.front()->numberOfClients(), kClients);
  EXPECT_EQ(sharded.ports.front()->acceptingShards(), 1u);

  // Stopping the first stops them all: no listener is left on the port. A listener's
  // descriptor closes once its source lets go of it, a moment after the stop: until
  // then a connect may still land in its queue.
  sharded.ports.front()->stop();
  EXPECT_EQ(sharded.ports.front()->numberOfClients(), 0u);
  int late = connectLoopback(sharded.port);
  for (int i = 0; late >= 0 && i < 200; i++) {
    ::close(late);
    std::this_thread::sleep_for(10ms);
    late = connectLoopback(sharded.port);
  }
  EXPECT_LT(late, 0);
  for (const int fd : fds) ::close(fd);
}

// While the accepting shard's loop has no time left, a second shard takes new clients;
// once the load is gone the port keeps to one again. Clients connecting all along, from
// processors of both kinds of the kernel's choice, all get their answers: a listener
// that stops taking new connections still accepts the ones it holds.
TEST_F(LocalProxyTest, ALoadOnTheAcceptingShardBringsASecondAndEveryClientIsAnswered) {
  const auto processors = someProcessors();
  if (processors.size() < 2) GTEST_SKIP() << "needs two processors";
  EchoServer echo;
  route("final, direct\n");
  ShardedPort sharded([this](PLMDispatchQueuePtr loop) { return shardPath(std::move(loop)); });
  ASSERT_NE(sharded.port, 0);
  auto& first = *sharded.ports.front();

  const PLMData handshake = socksHandshake(echo.port);
  std::atomic<bool> running{true};
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> clients;
  for (const int cpu : processors) {
    clients.emplace_back([&, cpu] {
      if (!pinTo(cpu)) return;
      for (int n = 0; running; n++) {
        (socksExchange(sharded.port, handshake, "line " + std::to_string(cpu) + "." + std::to_string(n)) ? answered
                                                                                                         : failed)++;
        // The clients alone must stay well within what one shard carries (the share
        // below which a second one leaves): in the sanitizer build on a loaded host a
        // connection costs many times what it does in the engine's, and at 20 ms the
        // clients alone kept one shard's loop 60-80% busy, so the second never left.
        std::this_thread::sleep_for(60ms);
      }
    });
  }
  auto waitFor = [&](auto done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return done();
  };
  // The clients alone keep to one shard.
  ASSERT_TRUE(waitFor([&] { return answered >= 20; }, 10s));
  EXPECT_EQ(first.acceptingShards(), 1u);
  auto accepted = sharded.accepted();
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 0u), 3) << "one shard took every client";
  const size_t taker = size_t(std::max_element(accepted.begin(), accepted.end()) - accepted.begin());

  // Its loop busy all the time, in slices so that its clients are still served.
  std::atomic<bool> loaded{true};
  // (A timer between the slices: blocks a loop queues for itself run in the same turn,
  // before its descriptors.)
  std::function<void()> spin = [&] {
    const auto until = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    if (loaded) sharded.loops[taker]->after(1ms, spin);
  };
  sharded.loops[taker]->async(spin);
  EXPECT_TRUE(waitFor([&] { return first.acceptingShards() >= 2; }, 10s));
  const auto before = sharded.accepted();
  std::this_thread::sleep_for(500ms);
  const auto during = sharded.accepted();
  size_t others = 0;
  for (size_t i = 0; i < during.size(); i++)
    if (i != taker) others += during[i] - before[i];
  EXPECT_GT(others, 0u) << "another shard took new clients";

  loaded = false;
  EXPECT_TRUE(waitFor([&] { return first.acceptingShards() == 1; }, 20s));
  const int answeredThen = answered;
  ASSERT_TRUE(waitFor([&] { return answered >= answeredThen + 20; }, 10s));
  running = false;
  for (auto& client : clients) client.join();
  EXPECT_EQ(failed, 0);
  // Every client's flow ended with it on the shard that took it.
  EXPECT_TRUE(waitFor([&] { return first.numberOfClients() == 0; }, 10s));
  accepted = sharded.accepted();
  EXPECT_EQ(size_t(answered + failed), std::accumulate(accepted.begin(), accepted.end(), size_t{0}));
}

TEST_F(LocalProxyTest, ALongAnswerIsNotCutAfterItsFirstChunk) {
  PLM_REQUIRE_PROGRAM("curl");
  // An origin that sends its answer in two halves four seconds apart.
  uint16_t port = 0;
  const int listener = listenLoopback(&port);
  std::thread origin([&] {
    const int fd = accept(listener, nullptr, nullptr);
    char buffer[4096];
    (void)::recv(fd, buffer, sizeof buffer, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nfirst";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(4s);
    (void)::send(fd, "-last", 5, MSG_NOSIGNAL);
    ::close(fd);
  });
  route("final, direct\n");
  startPorts();
  const std::string body = curl("-x http://127.0.0.1:" + std::to_string(http->listeningPort()) +
                                " http://127.0.0.1:" + std::to_string(port) + "/");
  origin.join();
  ::close(listener);
  EXPECT_EQ(body, "first-last");
}

// An answer framed by its close (HTTP/1.0, no length) whose origin resets the
// connection after the body: through every port the client gets every byte and then
// the reset, so curl fails it (56) rather than taking the cut answer for a whole one.
// An origin that closes in order still gives a whole answer.
TEST_F(LocalProxyTest, AnOriginsResetReachesThePortsClientAsAResetAfterEveryByte) {
  PLM_REQUIRE_PROGRAM("curl");
  constexpr size_t kBody = 3u << 20;
  uint16_t port = 0;
  const int listener = listenLoopback(&port);
  std::atomic<bool> done{false};
  std::thread origin([&] {
    std::vector<std::thread> answers;
    while (!done) {
      pollfd ready{listener, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      answers.emplace_back([fd] {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, size_t(n));
        }
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
        answer.append(kBody, 'b');
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        // The body is on its way before the end comes.
        std::this_thread::sleep_for(300ms);
        if (request.find(" /reset ") != std::string::npos) {
          const linger abortive{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        ::close(fd);
      });
    }
    for (auto& answer : answers) answer.join();
  });
  route("final, direct\n");
  startPorts();
  const std::string httpProxy = "-x http://127.0.0.1:" + std::to_string(http->listeningPort()) + " ";
  const std::string ways[] = {httpProxy, httpProxy + "--proxytunnel ",
                              "--socks5-hostname 127.0.0.1:" + std::to_string(socks->listeningPort()) + " "};
  struct End {
    const char* path;
    int curlCode;
  };
  const End ends[] = {{"/close", 0}, {"/reset", 56}};
  for (const auto& way : ways) {
    for (const auto& end : ends) {
      SCOPED_TRACE(way + end.path);
      int code = -1;
      const std::string size =
          curl(way + "-o /dev/null -w '%{size_download}' http://127.0.0.1:" + std::to_string(port) + end.path, &code);
      EXPECT_EQ(code, end.curlCode);
      EXPECT_EQ(size, std::to_string(kBody));
    }
  }
  done = true;
  origin.join();
  ::close(listener);
}

// A request the port cannot hand on, its origin refusing the connection, gets the
// port's own 502 naming the target and the reason, not a bare close; a tunnel's client
// already has its 200 and only sees the close.
TEST_F(LocalProxyTest, ARequestWhoseOriginRefusesGetsABadGatewayAnswer) {
  PLM_REQUIRE_PROGRAM("curl");
  route("final, direct\n");
  startPorts();
  const std::string target = "127.0.0.1:" + std::to_string(freePort());
  const std::string proxy = "-x http://127.0.0.1:" + std::to_string(http->listeningPort()) + " ";
  struct Case {
    std::string arguments, answer;
    bool curlFails;
  };
  const Case cases[] = {
      {proxy, "pellumo could not connect to " + target + ": Connection refused\n 502", false},
      {proxy + "--proxytunnel ", " 000", true},
  };
  for (const auto& c : cases) {
    int code = 0;
    const std::string out = curl(c.arguments + "-w ' %{http_code}' http://" + target + "/", &code);
    EXPECT_EQ(out, c.answer) << c.arguments;
    EXPECT_EQ(code != 0, c.curlFails) << c.arguments;
  }
}

// A request the port cannot read gets an answer that says why, then the close: a
// browser with a large cookie sees a status, not an empty reply. Bytes that are no
// request get none.
TEST_F(LocalProxyTest, ARequestThePortCannotReadIsAnsweredWhyBeforeTheClose) {
  EchoServer origin;
  route("final, direct\n");
  startPorts();
  const std::string at = "127.0.0.1:" + std::to_string(origin.port);
  const std::string get = "GET http://" + at + "/ HTTP/1.1\r\nHost: " + at + "\r\n";
  struct Case {
    std::string name, sent, answerStart;
    bool refusal;
  };
  const Case cases[] = {
      {"a head over the limit", get + "Cookie: " + std::string(5000, 'c') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", true},
      {"a folded field line", get + "X-A: 1\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", true},
      {"two body lengths", get + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", true},
      {"no request", std::string("\x16\x03\x01\x02\x00\x01", 6) + std::string(5000, 'x'), "", false},
  };
  for (const auto& c : cases) {
    const int fd = connectLoopback(http->listeningPort());
    ASSERT_GE(fd, 0);
    const PLMData got = talk(fd, plm_data(c.sent));
    EXPECT_TRUE(closedByPeer(fd)) << c.name;
    const std::string text(got.begin(), got.end());
    EXPECT_EQ(text.substr(0, c.answerStart.size()), c.answerStart) << c.name << ": " << text;
    if (c.answerStart.empty()) EXPECT_EQ(text, "") << c.name;
    EXPECT_EQ(text.find("HTTP/1.1 4") != std::string::npos, c.refusal) << c.name << ": " << text;
    if (c.refusal) EXPECT_NE(text.find("Connection: close\r\n"), std::string::npos) << c.name;
    ::close(fd);
  }
}

// A client that stops reading mid-answer for longer than the kept-alive idle limit
// keeps its connection: the bytes still owed to it wait as its forwarding write does.
TEST_F(LocalProxyTest, AReaderThatPausesMidAnswerGetsAllOfIt) {
  PLMHTTPProxyServer::setKeptAliveIdleTimeoutForTesting(1);
  struct Restore {
    ~Restore() { PLMHTTPProxyServer::setKeptAliveIdleTimeoutForTesting(0); }
  } restore;
  constexpr size_t kBody = 16u << 20;
  uint16_t port = 0;
  const int listener = listenLoopback(&port);
  std::atomic<bool> done{false};
  // The origin hands over the whole answer at once and keeps the connection open.
  std::thread origin([&] {
    const int fd = accept(listener, nullptr, nullptr);
    char buffer[4096];
    (void)::recv(fd, buffer, sizeof buffer, 0);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    answer.append(kBody, 'x');
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    while (!done) std::this_thread::sleep_for(50ms);
    ::close(fd);
  });
  route("final, direct\n");
  startPorts();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 64 << 10;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(http->listeningPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET http://127.0.0.1:" + std::to_string(port) +
                              "/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  // The receive time-out ends the loop once the kept-alive answer is in.
  const timeval wait{5, 0};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  size_t got = 0;
  std::string head;
  std::vector<char> chunk(64 << 10);
  bool paused = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    got += size_t(n);
    if (head.size() < 4096) head.append(chunk.data(), std::min<size_t>(size_t(n), 4096));
    // Well past the idle limit and the port's read time-out after it.
    if (!paused && got > (1u << 20)) {
      paused = true;
      std::this_thread::sleep_for(8s);
    }
  }
  ::close(fd);
  done = true;
  origin.join();
  ::close(listener);
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 200);
  const size_t headLength = head.find("\r\n\r\n");
  ASSERT_NE(headLength, std::string::npos);
  EXPECT_EQ(got - (headLength + 4), kBody) << "the answer was cut";
}

// An origin that answers only once its client has ended its sending side, as
// `cat >/dev/null; echo done` does. A raw one answers "after the end: " and every byte
// it got; an HTTP one answers each request for /now at once (its length framed) and
// the others after the end, in one close-framed answer counting them; a silent one
// answers /now as the HTTP one does and nothing else, and never closes.
class EndAwareOrigin {
 public:
  enum Kind { kRaw, kHTTP, kSilent };
  uint16_t port = 0;

  explicit EndAwareOrigin(Kind kind) : kind_(kind) {
    listener_ = listenLoopback(&port);
    accepter_ = std::thread([this] {
      std::vector<std::thread> answers;
      while (!done_) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd >= 0) answers.emplace_back([this, fd] { answer(fd); });
      }
      for (auto& each : answers) each.join();
    });
  }
  ~EndAwareOrigin() {
    done_ = true;
    accepter_.join();
    ::close(listener_);
  }

 private:
  void send(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  void answer(int fd) {
    std::string got;
    size_t late = 0;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
      for (size_t end; kind_ != kRaw && (end = got.find("\r\n\r\n")) != std::string::npos;) {
        const std::string head = got.substr(0, end);
        got.erase(0, end + 4);
        if (head.find(" /now ") != std::string::npos) {
          send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnow\n");
        } else {
          late++;
        }
      }
    }
    if (kind_ == kRaw) send(fd, "after the end: " + got);
    if (kind_ == kHTTP) send(fd, "HTTP/1.0 200 OK\r\n\r\nlate " + std::to_string(late) + "\n");
    while (kind_ == kSilent && !done_) std::this_thread::sleep_for(50ms);
    ::close(fd);
  }

  Kind kind_;
  int listener_ = -1;
  std::atomic<bool> done_{false};
  std::thread accepter_;
};

// What a client gets until the port closes (true in `ended`) or 5 s of quiet.
std::string readToEnd(int fd, bool* ended) {
  std::string got;
  *ended = false;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      *ended = n == 0;
      break;
    }
    got.append(buffer, size_t(n));
  }
  return got;
}

// A client that shuts down its sending side (nc -N, a script, an HTTP/1.0 client) and
// then reads: through every port the end reaches the origin after every byte, the
// answer the origin sends only then reaches the client, and then the close. Requests
// the HTTP port holds behind an answer still go before the end.
TEST_F(LocalProxyTest, AClientThatEndsItsSendingSideStillGetsTheAnswerSentAfterItsEnd) {
  EndAwareOrigin raw(EndAwareOrigin::kRaw), web(EndAwareOrigin::kHTTP);
  route("final, direct\n");
  startPorts();
  const std::string rawTarget = "127.0.0.1:" + std::to_string(raw.port);
  const std::string webURL = "http://127.0.0.1:" + std::to_string(web.port);
  const std::string webHost = "Host: 127.0.0.1:" + std::to_string(web.port) + "\r\n\r\n";
  const std::string connectAnswer = "HTTP/1.1 200 Connection Established\r\n\r\n";
  struct Case {
    const char* name;
    uint16_t port;
    // Sent first, and what the port answers it with before the origin's bytes.
    std::string opening, openingAnswer;
    std::string request, answer;
  };
  const std::string socksOpening(reinterpret_cast<const char*>(socksHandshake(raw.port).data()),
                                 socksHandshake(raw.port).size());
  const Case cases[] = {
      {"SOCKS5", socks->listeningPort(), socksOpening, plm_string(bytesFromHex("050005000001000000000000")), "hello",
       "after the end: hello"},
      {"CONNECT", http->listeningPort(), "CONNECT " + rawTarget + " HTTP/1.1\r\nHost: " + rawTarget + "\r\n\r\n",
       connectAnswer, "hello", "after the end: hello"},
      {"HTTP/1.0 request", http->listeningPort(), "", "", "GET " + webURL + "/x HTTP/1.0\r\n" + webHost,
       "HTTP/1.0 200 OK\r\n\r\nlate 1\n"},
      {"pipelined, the second held", http->listeningPort(), "", "",
       "GET " + webURL + "/now HTTP/1.1\r\n" + webHost + "GET " + webURL + "/x HTTP/1.1\r\n" + webHost,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnow\nHTTP/1.0 200 OK\r\n\r\nlate 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connectLoopback(c.port);
    ASSERT_GE(fd, 0);
    if (!c.opening.empty()) {
      ASSERT_EQ(::send(fd, c.opening.data(), c.opening.size(), MSG_NOSIGNAL), ssize_t(c.opening.size()));
      EXPECT_EQ(plm_string(readLength(fd, c.openingAnswer.size())), c.openingAnswer);
    }
    ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), ssize_t(c.request.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    bool ended = false;
    EXPECT_EQ(readToEnd(fd, &ended), c.answer);
    EXPECT_TRUE(ended) << "the port closes once the origin has";
    ::close(fd);
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (path->numberOfFlows() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(path->numberOfFlows(), 0u);
}

// A half-closed client's flow is not held for ever by a server that neither answers
// nor closes: with no bytes either way for the idle limit it is ended. A kept-alive
// HTTP client that closes after its whole answer ends its flow at once, whatever its
// server does.
TEST_F(LocalProxyTest, AHalfClosedClientIsEndedAfterTheIdleLimitAndAKeptAliveOneAtOnce) {
  EndAwareOrigin silent(EndAwareOrigin::kSilent);
  route("final, direct\n");
  startPorts();
  auto flowsGoneWithin = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (path->numberOfFlows() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return path->numberOfFlows() == 0;
  };
  {
    const int fd = connectLoopback(http->listeningPort());
    ASSERT_GE(fd, 0);
    const std::string request =
        "GET http://127.0.0.1:" + std::to_string(silent.port) + "/now HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnow\n";
    EXPECT_EQ(plm_string(readLength(fd, answer.size())), answer);
    ASSERT_EQ(path->numberOfFlows(), 1u);
    ::close(fd);
    EXPECT_TRUE(flowsGoneWithin(2s)) << "the kept-alive client's close ends its flow";
  }
  PLMLocalProxyServer::setHalfClosedIdleTimeoutForTesting(1);
  struct Restore {
    ~Restore() { PLMLocalProxyServer::setHalfClosedIdleTimeoutForTesting(0); }
  } restore;
  const int fd = connectLoopback(socks->listeningPort());
  ASSERT_GE(fd, 0);
  const PLMData opening = socksHandshake(silent.port);
  ASSERT_EQ(::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL), ssize_t(opening.size()));
  EXPECT_EQ(hexFromBytes(readLength(fd, 12)), "050005000001000000000000");
  ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  const auto halfClosed = std::chrono::steady_clock::now();
  bool ended = false;
  EXPECT_EQ(readToEnd(fd, &ended), "");
  EXPECT_TRUE(ended) << "the port ends the client after the idle limit";
  EXPECT_GE(std::chrono::steady_clock::now() - halfClosed, 900ms) << "not before it";
  EXPECT_TRUE(flowsGoneWithin(2s));
  EXPECT_EQ(socks->numberOfClients(), 0u);
  ::close(fd);
}

// Clients that ended their side, got their answer and were closed leave nothing
// waiting on the port's loop: the idle wait of each (the limit is minutes, and it
// holds the connection) goes when the client does.
TEST_F(LocalProxyTest, HalfClosedClientsThatLeftLeaveNoWaitOnThePortsLoop) {
  EndAwareOrigin raw(EndAwareOrigin::kRaw);
  route("final, direct\n");
  auto loop = PLMDispatchQueue::loop("half-closed clients");
  path = shardPath(loop);
  socks = PLMSOCKS5ProxyServer::initWithOutboundPath(path);
  socks->start();
  ASSERT_NE(socks->listeningPort(), 0);
  const size_t before = PLMDispatchWatch::loopTimersWaiting(*loop);
  const PLMData opening = socksHandshake(raw.port);
  for (int i = 0; i < 3; i++) {
    const int fd = connectLoopback(socks->listeningPort());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL), ssize_t(opening.size()));
    EXPECT_EQ(hexFromBytes(readLength(fd, 12)), "050005000001000000000000");
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    bool ended = false;
    EXPECT_EQ(readToEnd(fd, &ended), "after the end: hello");
    EXPECT_TRUE(ended);
    ::close(fd);
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  auto settled = [&] {
    return socks->numberOfClients() == 0 && path->numberOfFlows() == 0 &&
           PLMDispatchWatch::loopTimersWaiting(*loop) <= before;
  };
  while (!settled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(socks->numberOfClients(), 0u);
  EXPECT_EQ(PLMDispatchWatch::loopTimersWaiting(*loop), before);
}

}  // namespace
}  // namespace plm::test
