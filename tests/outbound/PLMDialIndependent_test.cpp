// End to end where Debian has no server: Shadowsocks 2022 with identity headers, VLESS
// with the vision flow and AnyTLS against small servers written for these tests from
// the public protocol descriptions (peers/); destinations that speak first, behind
// proxies that hand their first bytes over together with their own answer; wrong
// secrets, which must fail with a reason before any payload; and server lines that
// name methods nobody knows, refused before anything is sent.
#include <gtest/gtest.h>

#include "DialPeers.h"

using namespace plm::test;

namespace {

struct DialCase {
  std::string name;
  std::string line;
  std::vector<std::string> options;
};

DialRun dialTo(const EchoServer& echo, const DialCase& c) {
  DialRun run;
  run.line = c.line;
  run.port = echo.port;
  run.options = c.options;
  return run;
}

std::string b64(const PLMData& data) {
  return PLMEncryptor::base64StringWithData(data);
}

// A 2022 server with `identities` relays in front of the user key, and the line for it.
struct Shadowsocks2022 {
  std::unique_ptr<PythonPeer> server;
  std::string line;
  Shadowsocks2022(const std::string& method, int identities, bool wrongUserKey = false) {
    const size_t length = method == "2022-blake3-aes-128-gcm" ? 16 : 32;
    std::vector<std::string> arguments{method};
    const PLMData user = *PLMEncryptor::randomDataOfLength(length);
    arguments.push_back(b64(user));
    std::string password;
    for (int i = 0; i < identities; i++) {
      const std::string key = b64(*PLMEncryptor::randomDataOfLength(length));
      arguments.push_back(key);
      password += key + ":";
    }
    password += wrongUserKey ? b64(*PLMEncryptor::randomDataOfLength(length)) : b64(user);
    server = std::make_unique<PythonPeer>("ss2022_server.py", arguments);
    line = "shadowsocks=" + server->at() + ", method=" + method + ", password=" + password + ", tag=S22";
  }
};

}  // namespace

TEST(PLMDialIndependent, Shadowsocks2022WithIdentityHeaders) {
  PLM_REQUIRE_PROGRAM("b3sum");
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  EchoServer echo;
  std::vector<std::unique_ptr<Shadowsocks2022>> servers;
  std::vector<DialCase> cases;
  for (const std::string method : {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm"}) {
    for (int identities : {0, 1, 2}) {
      servers.push_back(std::make_unique<Shadowsocks2022>(method, identities));
      cases.push_back({method + " with " + std::to_string(identities) + " identities", servers.back()->line, {}});
    }
  }
  forEachConcurrently(cases, [&](const DialCase& c) {
    SCOPED_TRACE(c.name);
    expectEcho(dialTo(echo, c));
  });
}

TEST(PLMDialIndependent, VLESSVisionAndAnyTLS) {
  PLM_REQUIRE_PYTHON_MODULE("ssl");
  EchoServer echo;
  TemporaryFolder folder;
  TestCertificate certificate(folder);
  PythonPeer vision("vless_vision_server.py", {kTestUUID, certificate.cert, certificate.key});
  PythonPeer visionLong("vless_vision_server.py", {kTestUUID, certificate.cert, certificate.key, "--pad", "9"});
  PythonPeer anytls("anytls_server.py", {"anytls-pw", certificate.cert, certificate.key});
  PythonPeer anytlsBusy("anytls_server.py", {"anytls-pw", certificate.cert, certificate.key, "--heartbeat", "--scheme",
                                             "stop=3\n0=40-40\n1=200-300\n2=300-400"});
  const std::vector<std::string> ca = {"--ca", certificate.cert};
  const std::string visionLine = ", method=none, password=" + std::string(kTestUUID) +
                                 ", obfs=over-tls, obfs-host=localhost, vless-flow=xtls-rprx-vision, tag=V";
  const std::string anytlsLine = ", password=anytls-pw, over-tls=true, tls-host=localhost, tag=A";
  const std::vector<DialCase> cases = {
      {"vision", "vless=" + vision.at() + visionLine, ca},
      {"vision, nine padded answers", "vless=" + visionLong.at() + visionLine, ca},
      {"anytls", "anytls=" + anytls.at() + anytlsLine, ca},
      {"anytls with heartbeats and a new padding scheme", "anytls=" + anytlsBusy.at() + anytlsLine, ca},
  };
  forEachConcurrently(cases, [&](const DialCase& c) {
    SCOPED_TRACE(c.name);
    expectEcho(dialTo(echo, c));
  });
}

TEST(PLMDialIndependent, DestinationsThatSpeakFirstReachTheClientByteExact) {
  const std::string greeting = "220 greetings from the destination\r\n";
  EchoServer greeter(greeting);
  struct Proxy {
    std::string mode, line;
  };
  std::vector<std::unique_ptr<PythonPeer>> proxies;
  std::vector<DialCase> cases;
  for (const std::string mode : {"http", "socks5", "ws"}) {
    proxies.push_back(std::make_unique<PythonPeer>("first_speaker_proxy.py",
                                                   std::vector<std::string>{mode, std::to_string(greeter.port)}));
    const std::string at = proxies.back()->at();
    const std::string line = mode == "http"     ? "http=" + at + ", tag=H"
                             : mode == "socks5" ? "socks5=" + at + ", tag=S"
                                                : "trojan=" + at + ", password=pw, obfs=ws, obfs-uri=/, tag=T";
    cases.push_back({mode, line, {}});
  }
  forEachConcurrently(cases, [&](const DialCase& c) {
    SCOPED_TRACE(c.name);
    // Nothing is written: the greeting came with the proxy's answer and must be
    // delivered from there, since no further byte will arrive to carry it.
    DialRun quiet = dialTo(greeter, c);
    quiet.expectOutput = greeting.size();
    DialResult result = runDial(quiet);
    EXPECT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(plm_string(result.output), greeting);
    // And with payload behind it, in order.
    DialRun talking = quiet;
    talking.input = patternData(100000, 5);
    talking.expectOutput = greeting.size() + talking.input.size();
    result = runDial(talking);
    EXPECT_EQ(result.exitCode, 0) << result.error;
    PLMData expected = plm_data(greeting);
    expected.insert(expected.end(), talking.input.begin(), talking.input.end());
    EXPECT_TRUE(result.output == expected) << result.output.size();
  });
}

TEST(PLMDialIndependent, WrongSecretsFailWithAReasonBeforeAnyPayload) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("trojan");
  PLM_REQUIRE_PROGRAM("tinyproxy");
  PLM_REQUIRE_PROGRAM("microsocks");
  PLM_REQUIRE_PROGRAM("b3sum");
  EchoServer echo;
  ShadowsocksLibev aead("aes-256-gcm", "right-pw");
  Shadowsocks2022 ss2022("2022-blake3-aes-256-gcm", 1);
  Shadowsocks2022 ss2022Wrong("2022-blake3-aes-256-gcm", 1, true);
  V2RayPeers v2ray;
  TrojanGFW trojan("right-pw");
  TinyProxy tinyproxy("user", "right-pw");
  Microsocks microsocks("user", "right-pw");
  TemporaryFolder folder;
  TestCertificate certificate(folder);
  PythonPeer vision("vless_vision_server.py", {kTestUUID, certificate.cert, certificate.key});
  PythonPeer anytls("anytls_server.py", {"right-pw", certificate.cert, certificate.key});

  const std::string otherUUID = "0f3d1b8e-0000-4e2a-9c1a-5a7b2f1e4d6c";
  const std::string id = kTestUUID;
  auto at = [](uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
  const std::vector<std::string> v2rayCA = {"--ca", v2ray.certificate->cert};
  const std::vector<std::string> trojanCA = {"--ca", trojan.certificate.cert};
  const std::vector<std::string> ownCA = {"--ca", certificate.cert};
  // Stream ciphers are left out: they authenticate nothing, so a wrong password only
  // shows as a server that hangs up, or as noise when it does not.
  struct Pair {
    std::string name, right, wrong;
    std::vector<std::string> options;
  };
  std::string wrongPin = trojan.certificate.sha256;
  wrongPin[0] = wrongPin[0] == '0' ? '1' : '0';
  const std::string trojanLine = "trojan=" + trojan.at() + ", over-tls=true, tls-host=localhost, ";
  const std::vector<Pair> pairs = {
      {"shadowsocks aead",
       "shadowsocks=" + aead.at() + ", method=aes-256-gcm, password=right-pw, tag=S",
       "shadowsocks=" + aead.at() + ", method=aes-256-gcm, password=wrong-pw, tag=S",
       {}},
      {"shadowsocks 2022", ss2022.line, ss2022Wrong.line, {}},
      {"vmess aead",
       "vmess=" + v2ray.at("vmess-tcp") + ", method=aes-128-gcm, password=" + id + ", tag=V",
       "vmess=" + v2ray.at("vmess-tcp") + ", method=aes-128-gcm, password=" + otherUUID + ", tag=V",
       {}},
      {"vmess legacy",
       "vmess=" + v2ray.at("vmess-tcp") + ", method=none, password=" + id + ", aead=false, tag=V",
       "vmess=" + v2ray.at("vmess-tcp") + ", method=none, password=" + otherUUID + ", aead=false, tag=V",
       {}},
      {"vless",
       "vless=" + v2ray.at("vless-tcp") + ", method=none, password=" + id + ", tag=L",
       "vless=" + v2ray.at("vless-tcp") + ", method=none, password=" + otherUUID + ", tag=L",
       {}},
      {"v2ray trojan",
       "trojan=" + v2ray.at("trojan-tls") + ", password=trojan-pw, over-tls=true, tls-host=localhost, tag=T",
       "trojan=" + v2ray.at("trojan-tls") + ", password=wrong-pw, over-tls=true, tls-host=localhost, tag=T", v2rayCA},
      {"trojan password", trojanLine + "password=right-pw, tag=T", trojanLine + "password=wrong-pw, tag=T", trojanCA},
      {"trojan pin",
       trojanLine + "password=right-pw, tls-cert-sha256=" + trojan.certificate.sha256 + ", tag=T",
       trojanLine + "password=right-pw, tls-cert-sha256=" + wrongPin + ", tag=T",
       {"--insecure"}},
      {"http basic",
       "http=" + at(tinyproxy.port) + ", username=user, password=right-pw, tag=H",
       "http=" + at(tinyproxy.port) + ", username=user, password=wrong-pw, tag=H",
       {}},
      {"socks5 user",
       "socks5=" + at(microsocks.port) + ", username=user, password=right-pw, tag=S",
       "socks5=" + at(microsocks.port) + ", username=user, password=wrong-pw, tag=S",
       {}},
      {"vless vision",
       "vless=" + vision.at() + ", method=none, password=" + id +
           ", obfs=over-tls, obfs-host=localhost, vless-flow=xtls-rprx-vision, tag=V",
       "vless=" + vision.at() + ", method=none, password=" + otherUUID +
           ", obfs=over-tls, obfs-host=localhost, vless-flow=xtls-rprx-vision, tag=V",
       ownCA},
      {"anytls", "anytls=" + anytls.at() + ", password=right-pw, over-tls=true, tls-host=localhost, tag=A",
       "anytls=" + anytls.at() + ", password=wrong-pw, over-tls=true, tls-host=localhost, tag=A", ownCA},
  };
  forEachConcurrently(
      pairs,
      [&](const Pair& p) {
        SCOPED_TRACE(p.name);
        DialRun right;
        right.line = p.right;
        right.port = echo.port;
        right.options = p.options;
        expectEcho(right, 65536);
        DialRun wrong = right;
        wrong.line = p.wrong;
        expectRefused(wrong);
      },
      6);
}

TEST(PLMDialIndependent, LinesWithMethodsNobodyKnowsAreRefusedBeforeConnecting) {
  const std::vector<std::string> lines = {
      "shadowsocks=127.0.0.1:1, method=aes-512-gcm, password=pw, tag=S",
      "shadowsocks=127.0.0.1:1, method=camellia-128-cfb, password=pw, tag=S",
      "shadowsocks=127.0.0.1:1, method=table, password=pw, tag=S",
      "vmess=127.0.0.1:1, method=aes-256-gcm, password=b831381d-6324-4d53-ad4f-8cda48b30811, tag=V",
      "vless=127.0.0.1:1, method=aes-128-gcm, password=b831381d-6324-4d53-ad4f-8cda48b30811, tag=L",
      "shadowsocks=127.0.0.1:1, method=2022-blake3-aes-128-gcm, password=not-a-key, tag=S",
      "nonsense",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    DialRun run;
    run.line = line;
    run.port = 9;
    run.timeout = std::chrono::seconds(5);
    DialResult result = runDial(run);
    EXPECT_EQ(result.exitCode, 2) << result.error;
    EXPECT_EQ(result.error.rfind("dial: ", 0), 0u) << result.error;
    EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
  }
}

TEST(PLMDialIndependent, NamesLongerThanALengthByteAreRefusedNotCut) {
  // A cut name would send the connection somewhere else: the request is not built
  // and the connection ends with that reason.
  EchoServer server;
  const std::string at = "127.0.0.1:" + std::to_string(server.port);
  const std::string id = kTestUUID;
  const std::vector<std::string> lines = {
      "shadowsocks=" + at + ", method=aes-128-gcm, password=pw, tag=S",
      "shadowsocks=" + at + ", method=2022-blake3-aes-128-gcm, password=" + b64(PLMData(16, 1)) + ", tag=S",
      "vmess=" + at + ", method=aes-128-gcm, password=" + id + ", tag=V",
      "vless=" + at + ", method=none, password=" + id + ", tag=L",
      "trojan=" + at + ", password=pw, over-tls=true, tag=T",
  };
  const std::string name = std::string(252, 'a') + ".test";  // 257 bytes
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    DialRun run;
    run.options = {"--insecure"};
    run.line = line;
    run.host = name;
    run.port = 80;
    run.input = plm_data("GET / HTTP/1.0\r\n\r\n");
    DialResult result = runDial(run);
    EXPECT_EQ(result.exitCode, 1) << result.error;
    EXPECT_NE(result.error.find("Building the protocol request failed"), std::string::npos) << result.error;
    EXPECT_TRUE(result.output.empty());
  }
}
