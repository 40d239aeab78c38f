// HTTP CONNECT through tinyproxy and SOCKS5 through Dante, with and without
// credentials, plus the answer readers on cut, refused and malformed replies.
#include <gtest/gtest.h>

#include "OutboundTestSupport.h"
#include "outbound/PLMProxyNegotiation.h"

using namespace plm::test;

namespace {

constexpr PLMNegotiationResult kDone = kPLMNegotiationComplete, kMore = kPLMNegotiationNeedMoreData,
                               kNext = kPLMNegotiationSendNext, kFail = kPLMNegotiationFailed;

std::shared_ptr<PLMOutboundConnection> negotiator(PLMServerProtocol protocol, const std::optional<std::string>& user,
                                                  const std::optional<std::string>& password,
                                                  const std::string& host = "127.0.0.1", uint16_t port = 80) {
  auto codec = PLMOutboundConnection::initWithTargetAddress(host, port, "test", kPLMTransportTypeTCP);
  codec->setServer(proxyServer(protocol, user, password));
  return codec;
}

// Sends `payload` through the proxy on `proxyPort` to the echo on `echoPort`: it comes
// back whole when `ok`, else the negotiation fails. Answers the codec as it ended
// (nullptr without a connection to the proxy).
std::shared_ptr<PLMOutboundConnection> expectExchange(PLMServerProtocol protocol,
                                                      const std::optional<std::string>& user,
                                                      const std::optional<std::string>& password, uint16_t proxyPort,
                                                      uint16_t echoPort, const PLMData& payload, bool ok,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto codec = negotiator(protocol, user, password, "127.0.0.1", echoPort);
  auto stream = TestStream::tcp(proxyPort);
  if (!stream) {
    ADD_FAILURE() << "no connection to the proxy on port " << proxyPort;
    return nullptr;
  }
  auto result = runExchange(*codec, *stream, payload, timeout);
  EXPECT_EQ(result.negotiationFailed, !ok);
  if (ok) {
    EXPECT_TRUE(result.received == payload);
  }
  return codec;
}

struct Tinyproxy {
  TemporaryFolder folder;
  uint16_t port = 0;
  std::unique_ptr<Peer> peer;
  explicit Tinyproxy(const std::string& basicAuth = "") {
    port = freePort();
    std::string conf = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
                       "LogLevel Critical\nLogFile \"" +
                       folder.file("tinyproxy.log") + "\"\n";
    if (!basicAuth.empty()) conf += "BasicAuth " + basicAuth + "\n";
    folder.write("tinyproxy.conf", conf);
    peer = std::make_unique<Peer>(std::vector<std::string>{"tinyproxy", "-d", "-c", folder.file("tinyproxy.conf")});
    EXPECT_TRUE(waitForListener(port)) << "tinyproxy did not start";
  }
};

// Dante on loopback. With credentials it checks them against the system's user
// database, so the test gives it a private one: a mount namespace in which
// /etc/passwd and /etc/shadow are copies holding one extra user.
struct CheckingDante {
  TemporaryFolder folder;
  uint16_t port = 0;
  std::unique_ptr<Peer> peer;
  CheckingDante(const std::string& user = "", const std::string& password = "") {
    port = freePort();
    std::string conf = "logoutput: " + folder.file("danted.log") +
                       "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                       "\nexternal: 127.0.0.1\nsocksmethod: " + (user.empty() ? "none" : "username") +
                       "\nclientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
                       "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                       "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    folder.write("danted.conf", conf);
    std::string command = "exec danted -f '" + folder.file("danted.conf") + "'";
    if (!user.empty()) {
      std::string hash;
      EXPECT_EQ(runCommand("openssl passwd -6 '" + password + "'", &hash), 0);
      while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
      EXPECT_EQ(runCommand("cp /etc/passwd '" + folder.file("passwd") + "' && cp /etc/shadow '" +
                           folder.file("shadow") + "'"),
                0);
      EXPECT_EQ(
          runCommand("echo '" + user + ":x:54321:54321::/nonexistent:/usr/sbin/nologin' >> '" + folder.file("passwd") +
                     "' && echo '" + user + ":" + hash + ":19000:0:99999:7:::' >> '" + folder.file("shadow") + "'"),
          0);
      command = "exec unshare -m sh -c \"mount --bind '" + folder.file("passwd") + "' /etc/passwd && mount --bind '" +
                folder.file("shadow") + "' /etc/shadow && " + command + "\"";
    }
    peer = std::make_unique<Peer>(command);
    EXPECT_TRUE(waitForListener(port)) << "danted did not start";
  }
};

}  // namespace

TEST(PLMOutboundHTTPPeer, ConnectThroughTinyproxy) {
  PLM_REQUIRE_PROGRAM("tinyproxy");
  PLM_REQUIRE_PROGRAM("socat");
  EchoServer echo;
  Tinyproxy proxy;
  auto codec = expectExchange(kPLMServerProtocolHTTP, std::nullopt, std::nullopt, proxy.port, echo.port,
                              patternData(50000, 4), true);
  ASSERT_TRUE(codec);
  EXPECT_TRUE(codec->isFirstDeobfsFinished());
}

TEST(PLMOutboundHTTPPeer, BasicAuthAndRefusalsOfTinyproxy) {
  PLM_REQUIRE_PROGRAM("tinyproxy");
  EchoServer echo;
  Tinyproxy proxy("plmuser plmpass");
  struct Case {
    std::optional<std::string> user, password;
    uint16_t port;
    bool ok;
  };
  const Case cases[] = {
      {"plmuser", "plmpass", echo.port, true},
      {std::nullopt, std::nullopt, echo.port, false},  // 407
      {"plmuser", "wrong", echo.port, false},          // 407
      {"plmuser", "plmpass", freePort(), false},       // 500: nobody listens there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("<none>") + "/" + c.password.value_or("<none>"));
    ASSERT_TRUE(expectExchange(kPLMServerProtocolHTTP, c.user, c.password, proxy.port, c.port, patternData(3000, 5),
                               c.ok, std::chrono::seconds(5)));
  }
}

TEST(PLMOutboundSOCKS5Peer, ConnectThroughDanteWithoutCredentials) {
  PLM_REQUIRE_PROGRAM("danted");
  EchoServer echo;
  CheckingDante dante;
  const PLMData payload = patternData(60000, 6);
  auto codec =
      expectExchange(kPLMServerProtocolSOCKS5, std::nullopt, std::nullopt, dante.port, echo.port, payload, true);
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->socks5HandshakeState(), kPLMSOCKS5StateEstablished);
  // A client with credentials is refused by a server that asks for none (method 0).
  ASSERT_TRUE(expectExchange(kPLMServerProtocolSOCKS5, "someone", "pw", dante.port, echo.port, payload, false,
                             std::chrono::seconds(5)));
}

TEST(PLMOutboundSOCKS5Peer, UserAndPasswordThroughDante) {
  PLM_REQUIRE_PROGRAM("danted");
  PLM_REQUIRE_PROGRAM("unshare");
  ASSERT_TRUE(isRoot()) << "Dante checks credentials against the system user database; the test gives it a private "
                           "copy in a mount namespace, which needs root";
  EchoServer echo;
  CheckingDante dante("plmsocks", "s3cret-pw");
  struct Case {
    std::optional<std::string> user, password;
    bool ok;
    PLMSOCKS5State stateAfter;
  };
  const Case cases[] = {
      {"plmsocks", "s3cret-pw", true, kPLMSOCKS5StateEstablished},
      {"plmsocks", "wrong", false, kPLMSOCKS5StateAuthenticated},
      {std::nullopt, std::nullopt, false, kPLMSOCKS5StateMethodAccepted},  // method 0xFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("<none>") + "/" + c.password.value_or("<none>"));
    auto codec = expectExchange(kPLMServerProtocolSOCKS5, c.user, c.password, dante.port, echo.port,
                                patternData(20000, 7), c.ok, std::chrono::seconds(5));
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->socks5HandshakeState(), c.stateAfter);
  }
}

TEST(PLMOutboundHTTP, ConnectRequestText) {
  const std::string agent = "curl/7." + std::to_string(PLMOutboundConnection::curlMinorVersion()) + "." +
                            std::to_string(PLMOutboundConnection::curlPatchVersion());
  auto plain = negotiator(kPLMServerProtocolHTTP, std::nullopt, "ignored", "example.com", 443);
  EXPECT_EQ(plm_string(*plain->obfsPureNegotiation()),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nUser-Agent: " + agent +
                "\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  auto auth = negotiator(kPLMServerProtocolHTTP, "user", "pa:ss", "1.2.3.4", 80);
  EXPECT_EQ(plm_string(*auth->obfsPureNegotiation()),
            "CONNECT 1.2.3.4:80 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYTpzcw==\r\nHost: 1.2.3.4:80\r\n"
            "User-Agent: " +
                agent + "\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  auto v6 = negotiator(kPLMServerProtocolHTTP, "", std::nullopt, "2001:db8::1", 8443);
  EXPECT_EQ(plm_string(*v6->obfsPureNegotiation()).substr(0, 40), "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHos");
  // A sniffed host name must never add a line to the request.
  for (const std::string& bad :
       std::vector<std::string>{"evil.com\r\nX-Injected: 1", "a b", std::string("a\0b", 3), ""}) {
    EXPECT_FALSE(negotiator(kPLMServerProtocolHTTP, std::nullopt, std::nullopt, bad, 80)->obfsPureNegotiation());
  }
  EXPECT_FALSE(plain->encryptProtocolHandshake());
  EXPECT_EQ(joined(*plain->encryptData(plm_data("abc"))), plm_data("abc"));
}

TEST(PLMOutboundHTTP, AnswerTable) {
  struct Case {
    std::string name;
    std::vector<std::string> reads;
    std::vector<PLMNegotiationResult> codes;
    std::string early;
  };
  const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  const Case cases[] = {
      {"whole", {ok}, {kDone}, ""},
      {"HTTP/1.0", {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n"}, {kDone}, ""},
      {"split in the head", {"HTTP/1.1 2", "00 OK\r\n", "\r", "\n"}, {kMore, kMore, kMore, kDone}, ""},
      {"four bytes wait", {"HTTP", "/1.1 200 OK\r\n\r\n"}, {kMore, kDone}, ""},
      {"not HTTP", {"SSH-2.0-x\r\n"}, {kFail}, ""},
      {"not HTTP fails before the head ends", {"HTTX/"}, {kFail}, ""},
      {"407", {"HTTP/1.1 407 Proxy Authentication Required\r\nServer: t\r\n\r\n"}, {kFail}, ""},
      {"502", {"HTTP/1.1 502 Bad Gateway\r\n\r\n"}, {kFail}, ""},
      {"server speaks first", {ok + "SSH-2.0-banner\r\n"}, {kDone}, "SSH-2.0-banner\r\n"},
      {"endless head", {"HTTP/1.1 200 OK\r\n" + std::string(70000, 'x')}, {kFail}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = negotiator(kPLMServerProtocolHTTP, std::nullopt, std::nullopt);
    ASSERT_TRUE(codec->obfsPureNegotiation());
    for (size_t i = 0; i < c.reads.size(); i++) {
      EXPECT_EQ(codec->deobfsPureNegotiation(plm_data(c.reads[i])), c.codes[i]) << i;
    }
    EXPECT_EQ(codec->isFirstDeobfsFinished(), c.codes.back() == kDone);
    EXPECT_EQ(plm_string(codec->takeNegotiationPayloadData()), c.early);
    if (c.codes.back() == kDone) {
      bool close = false;
      auto later = codec->unwrapHandshakeWithTCPData(plm_data("data"), &close);
      ASSERT_TRUE(later);
      EXPECT_EQ(joined(*later), plm_data("data"));
    }
  }
}

TEST(PLMOutboundSOCKS5, MessagesAndReaders) {
  EXPECT_EQ(PLMProxyNegotiation::methodFieldOfMethodSelectionReply(PLMData{5}), 0xFF);
  EXPECT_EQ(PLMProxyNegotiation::methodFieldOfMethodSelectionReply(PLMData{5, 2}), 2);
  EXPECT_EQ(PLMProxyNegotiation::statusFieldOfSubNegotiationReply(PLMData{1}), 1);
  EXPECT_EQ(PLMProxyNegotiation::statusFieldOfSubNegotiationReply(PLMData{1, 0}), 0);
  EXPECT_EQ(PLMProxyNegotiation::replyFieldOfInformationReply(PLMData{5, 0, 0}), 1);
  EXPECT_EQ(PLMProxyNegotiation::replyFieldOfInformationReply(PLMData{5, 0, 0, 1}), 0);

  EXPECT_EQ(hexFromBytes(PLMProxyNegotiation::subNegotiationRequestWithUsername("ab", std::nullopt)), "0102616200");
  PLMData longUser = PLMProxyNegotiation::subNegotiationRequestWithUsername(std::string(300, 'u'), "p");
  ASSERT_EQ(longUser.size(), 1u + 1 + 255 + 1 + 1);
  EXPECT_EQ(longUser[1], 255);
  EXPECT_EQ(longUser[257], 1);

  EXPECT_EQ(hexFromBytes(*PLMProxyNegotiation::informationRequestWithAddressType(3, "1.2.3.4", 443)),
            "05010003"
            "07312e322e332e34"
            "01bb");
  EXPECT_EQ(hexFromBytes(*PLMProxyNegotiation::informationRequestWithAddressType(1, "1.2.3.4", 443)),
            "05010001"
            "01020304"
            "01bb");
  EXPECT_FALSE(PLMProxyNegotiation::informationRequestWithAddressType(1, "example.com", 443));
  EXPECT_FALSE(PLMProxyNegotiation::informationRequestWithAddressType(4, "::1", 443));
  EXPECT_FALSE(PLMProxyNegotiation::informationRequestWithAddressType(3, std::string(256, 'a'), 443));
}

TEST(PLMOutboundSOCKS5, ReplyTable) {
  struct Case {
    std::string name;
    bool withUser;
    std::vector<PLMData> reads;  // answers in order; a request is written before each new step
    std::vector<PLMNegotiationResult> codes;
    PLMSOCKS5State state;
    PLMData early;
  };
  const PLMData bound4{5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90};
  PLMData bound4WithData = bound4;
  bound4WithData.insert(bound4WithData.end(), {'h', 'i'});
  const Case cases[] = {
      {"no auth", false, {{5, 0}, bound4}, {kNext, kDone}, kPLMSOCKS5StateEstablished, {}},
      {"truncated method reply", false, {{5}, {0}, bound4}, {kMore, kNext, kDone}, kPLMSOCKS5StateEstablished, {}},
      {"server wants auth we lack", false, {{5, 2}}, {kFail}, kPLMSOCKS5StateMethodAccepted, {}},
      {"server skips auth we want", true, {{5, 0}}, {kFail}, kPLMSOCKS5StateMethodAccepted, {}},
      {"no acceptable method", false, {{5, 0xFF}}, {kFail}, kPLMSOCKS5StateMethodAccepted, {}},
      {"auth", true, {{5, 2}, {1, 0}, bound4}, {kNext, kNext, kDone}, kPLMSOCKS5StateEstablished, {}},
      {"auth refused", true, {{5, 2}, {1, 1}}, {kNext, kFail}, kPLMSOCKS5StateAuthenticated, {}},
      {"truncated auth reply",
       true,
       {{5, 2}, {1}, {0}, bound4},
       {kNext, kMore, kNext, kDone},
       kPLMSOCKS5StateEstablished,
       {}},
      {"refused connect",
       false,
       {{5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}},
       {kNext, kFail},
       kPLMSOCKS5StateConnectRefused,
       {}},
      {"reply cut after 3 bytes",
       false,
       {{5, 0}, {5, 0, 0}, {1, 127, 0, 0, 1, 0, 80}},
       {kNext, kMore, kDone},
       kPLMSOCKS5StateEstablished,
       {}},
      {"four bytes wait for the bound address",
       false,
       {{5, 0}, {5, 0, 0, 1}, {127, 0, 0, 1, 0, 80}},
       {kNext, kMore, kDone},
       kPLMSOCKS5StateEstablished,
       {}},
      {"domain bound address",
       false,
       {{5, 0}, {5, 0, 0, 3, 3, 'a', 'b'}, {'c', 0, 80}},
       {kNext, kMore, kDone},
       kPLMSOCKS5StateEstablished,
       {}},
      {"IPv6 bound address",
       false,
       {{5, 0}, PLMData{5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}},
       {kNext, kDone},
       kPLMSOCKS5StateEstablished,
       {}},
      {"unknown address type",
       false,
       {{5, 0}, {5, 0, 0, 9, 1, 2, 3}},
       {kNext, kFail},
       kPLMSOCKS5StateConnectRefused,
       {}},
      // A reply's bytes that come behind the previous reply in the same read count.
      {"method reply and the connect reply's start in one read",
       false,
       {{5, 0, 5, 0, 0}, {1, 127, 0, 0, 1, 0, 80, 'h', 'i'}},
       {kNext, kDone},
       kPLMSOCKS5StateEstablished,
       plm_data("hi")},
      {"auth reply and the connect reply's start in one read",
       true,
       {{5, 2}, {1, 0, 5, 0}, {0, 1, 127, 0, 0, 1, 0, 80}},
       {kNext, kNext, kDone},
       kPLMSOCKS5StateEstablished,
       {}},
      {"destination bytes behind the reply",
       false,
       {{5, 0}, bound4WithData},
       {kNext, kDone},
       kPLMSOCKS5StateEstablished,
       plm_data("hi")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = negotiator(kPLMServerProtocolSOCKS5, c.withUser ? std::optional<std::string>("u") : std::nullopt,
                            std::optional<std::string>("p"));
    auto greeting = codec->obfsPureNegotiation();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(*greeting, c.withUser ? (PLMData{5, 1, 2}) : (PLMData{5, 1, 0}));
    EXPECT_FALSE(codec->obfsPureNegotiation()) << "nothing is due while an answer is awaited";
    for (size_t i = 0; i < c.reads.size(); i++) {
      PLMNegotiationResult code = codec->deobfsPureNegotiation(c.reads[i]);
      EXPECT_EQ(code, c.codes[i]) << i;
      if (code == kPLMNegotiationSendNext) {
        auto next = codec->obfsPureNegotiation();
        ASSERT_TRUE(next);
        if (codec->socks5HandshakeState() == kPLMSOCKS5StateSubNegotiationSent) {
          EXPECT_EQ(*next, PLMProxyNegotiation::subNegotiationRequestWithUsername("u", "p"));
        } else {
          EXPECT_EQ(*next, *PLMProxyNegotiation::informationRequestWithAddressType(3, "127.0.0.1", 80));
        }
      }
      if (code <= 0) break;
    }
    EXPECT_EQ(codec->socks5HandshakeState(), c.state);
    EXPECT_EQ(codec->takeNegotiationPayloadData(), c.early);
  }
  // Protocols without a negotiation answer -1.
  auto trojan = negotiator(kPLMServerProtocolTrojan, std::nullopt, "pw");
  EXPECT_EQ(trojan->deobfsPureNegotiation(PLMData{5, 0}), kPLMNegotiationFailed);
  auto direct = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
  EXPECT_EQ(direct->deobfsPureNegotiation(PLMData{5, 0}), kPLMNegotiationFailed);
  EXPECT_FALSE(direct->obfsPureNegotiation());
}
