// Our own TLS client, TLS 1.3: the hello laid out field by field, handshakes with real
// servers (openssl s_server, v2ray, trojan) and with an independent TLS 1.3 server
// written for these tests in Python (compressed certificates, a damaged Finished,
// the hybrid X25519MLKEM768 group, Reality), and the failures a user must see.
#include "tls/PLMTLSClient.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "OutboundTestSupport.h"
#include "TLSTestSupport.h"
#include "V2RayTestPeer.h"
#include "tls/PLMReality.h"
#include "tls/PLMSSLObject.h"

using namespace plm::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

PLMTLSOptions tls13Options(const std::string& host) {
  PLMTLSOptions o;
  o.serverName = host;
  o.tls13Only = true;
  return o;
}

PLMData fixedKeyBytes(uint8_t start) {
  PLMData key(32);
  for (size_t i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(start + i);
  return key;
}

EVP_PKEY* x25519FromPrivate(const PLMData& raw) {
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
}

PLMData x25519Public(EVP_PKEY* key) {
  PLMData out(32);
  size_t length = 32;
  EVP_PKEY_get_raw_public_key(key, out.data(), &length);
  return out;
}

PLMData asRecord(const PLMData& hello) {
  PLMData record = {22, 3, 1, static_cast<uint8_t>(hello.size() >> 8), static_cast<uint8_t>(hello.size())};
  record.insert(record.end(), hello.begin(), hello.end());
  return record;
}

// The Reality hello of fixed inputs: keys from fixed bytes, random, seed, time, id.
struct FixedReality {
  EVP_PKEY* x25519 = x25519FromPrivate(fixedKeyBytes(1));
  EVP_PKEY* hybrid = x25519FromPrivate(fixedKeyBytes(2));
  EVP_PKEY* server = x25519FromPrivate(fixedKeyBytes(3));
  PLMMLKEM768::KeyPair mlkem = *PLMMLKEM768::keyPairFromSeed(PLMData(64, 9));
  std::optional<PLMReality::Prepared> prepared;
  explicit FixedReality(PLMData shortID = {0x0a, 0x0b}) {
    PLMReality::Inputs in;
    in.host = "reality.example";
    in.serverPublicKey = x25519Public(server);
    in.x25519 = x25519;
    in.hybridX25519 = hybrid;
    in.mlkem = mlkem;
    in.shortID = std::move(shortID);
    for (int i = 0; i < 32; i++) in.greaseSeed[i] = static_cast<uint8_t>(i);
    in.random = std::array<uint8_t, 32>{};
    for (int i = 0; i < 32; i++) (*in.random)[i] = static_cast<uint8_t>(0xa0 + i);
    in.unixTime = 0x65000000;
    in.version = {1, 2, 3};
    prepared = PLMReality::prepare(in);
  }
  ~FixedReality() {
    EVP_PKEY_free(x25519);
    EVP_PKEY_free(hybrid);
    EVP_PKEY_free(server);
  }
  PLMData serverPrivate() const { return fixedKeyBytes(3); }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The independent TLS 1.3 server of fixtures/tls13_server.py.
struct PythonServer {
  TemporaryFolder folder;
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  explicit PythonServer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kPython,    fixturePath("fixtures/tls13_server.py"),
                                     "--port",   std::to_string(port),
                                     "--report", folder.file("report.jsonl")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    peer = std::make_unique<Peer>(argv);
    // Python peers took over 5 s to start under full load.
    EXPECT_TRUE(waitForListener(port, std::chrono::seconds(20))) << "the Python TLS server did not start";
  }
  // The findings of every connection so far (waits a little for the first).
  std::vector<json> reports() {
    std::vector<json> out;
    for (int i = 0; i < 50 && out.empty(); i++) {
      std::istringstream lines(readFile(folder.file("report.jsonl")));
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(json::parse(line));
      }
      if (out.empty()) std::this_thread::sleep_for(100ms);
    }
    return out;
  }
};

std::vector<std::string> pkiArguments() {
  const auto& pki = TestPKI::shared();
  return {"--cert", pki.certFile, "--key", pki.keyFile};
}

// A TestStream for the outbound codec's exchange over a driven TLS connection.
class DrivenStream : public TestStream {
 public:
  explicit DrivenStream(std::unique_ptr<Driven> d) : d_(std::move(d)) {}
  bool writeAll(const PLMData& data) override { return plm::test::writeAll(*d_, data); }
  // A record without application data (a session ticket) is not the end: read on.
  PLMData readSome(size_t max, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    PLMData out(max);
    for (;;) {
      size_t buffered = 0;
      PLMSSLGetBufferedReadSize(d_->object.get(), &buffered);
      if (buffered == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{d_->fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      }
      size_t n = 0;
      int32_t r = PLMSSLRead(d_->object.get(), out.data(), max, &n);
      if (r == PLMSSLSuccess && n > 0) {
        out.resize(n);
        return out;
      }
      if (r != PLMSSLWouldBlock) return {};
    }
  }

 private:
  std::unique_ptr<Driven> d_;
};

}  // namespace

// ---- the hello

TEST(PLMTLS13ClientHello, RealityHelloMatchesTheLayoutFieldByField) {
  FixedReality fixed;
  ASSERT_TRUE(fixed.prepared);
  const PLMData& hello = fixed.prepared->client->clientHello();
  ClientHello h;
  ASSERT_TRUE(parseClientHello(asRecord(hello), &h)) << hexFromBytes(hello);
  // GREASE from the seed 0x00..0x1f: G1..G5.
  const uint16_t g1 = 0x4A4A, g2 = 0xEAEA, g3 = 0x6A6A, g4 = 0xBABA, g5 = 0xAAAA;
  EXPECT_EQ(h.legacyVersion, 0x0303);
  EXPECT_EQ(PLMData(hello.begin() + 6, hello.begin() + 38), fixedKeyBytes(0xa0)) << "the forced random";
  EXPECT_EQ(h.cipherSuites,
            (std::vector<uint16_t>{g1, 0x1302, 0x1303, 0x1301, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a,
                                   0xc009, 0xc014, 0xc013, 0x009d, 0x009c, 0x0035, 0x002f, 0x00ff}));
  // The browser's order; the hybrid share makes the hello too long for padding.
  EXPECT_EQ(h.extensionTypes, (std::vector<uint16_t>{g2, 0, 23, 10, 11, 16, 5, 13, 18, 51, 45, 43, 27, g5}));
  EXPECT_TRUE(h.extensions.at(g2).empty());
  EXPECT_EQ(h.extensions.at(g5), PLMData{0});
  EXPECT_EQ(h.serverName, "reality.example");
  EXPECT_EQ(h.groups, (std::vector<uint16_t>{g3, 0x11ec, 0x001d, 0x0017, 0x0018, 0x0019}));
  ASSERT_EQ(h.keyShares.size(), 3u);
  EXPECT_EQ(h.keyShares[0], (std::pair<uint16_t, size_t>{g3, 1}));
  EXPECT_EQ(h.keyShareKeys[0], PLMData{0});
  EXPECT_EQ(h.keyShares[1].first, 0x11ec);
  PLMData hybrid = fixed.mlkem.encapsulationKey;
  PLMData hybridX = x25519Public(fixed.hybrid);
  hybrid.insert(hybrid.end(), hybridX.begin(), hybridX.end());
  EXPECT_EQ(h.keyShareKeys[1], hybrid) << "encapsulation key, then the X25519 key";
  EXPECT_EQ(h.keyShares[2].first, 0x001d);
  EXPECT_EQ(h.keyShareKeys[2], x25519Public(fixed.x25519));
  EXPECT_EQ(h.supportedVersions, (std::vector<uint16_t>{g4, 0x0304, 0x0303, 0x0302, 0x0301}));
  EXPECT_EQ(h.signatureAlgorithms,
            (std::vector<uint16_t>{0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201}));
  EXPECT_EQ(h.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(h.extensions.at(5), bytesFromHex("0100000000")) << "OCSP status request";
  EXPECT_TRUE(h.extensions.at(18).empty()) << "SCT request";
  EXPECT_TRUE(h.extensions.at(23).empty()) << "extended master secret";
  EXPECT_EQ(h.extensions.at(11), bytesFromHex("03000102")) << "point formats";
  EXPECT_EQ(h.extensions.at(45), bytesFromHex("0101")) << "psk_dhe_ke";
  EXPECT_EQ(h.extensions.at(27), bytesFromHex("020001")) << "zlib certificate compression";

  // The same inputs give the same bytes: the checked-in capture.
  std::string path = fixturePath("fixtures/reality_client_hello.hex");
  if (getenv("PLM_WRITE_FIXTURES")) std::ofstream(path) << hexFromBytes(hello) << "\n";
  EXPECT_EQ(hexFromBytes(hello) + "\n", readFile(path));
}

TEST(PLMTLS13ClientHello, FinalRealityHelloDiffersFromTheTemplateOnlyInTheSessionID) {
  FixedReality fixed;
  ASSERT_TRUE(fixed.prepared);
  const PLMData& final = fixed.prepared->client->clientHello();
  const PLMData& templ = fixed.prepared->templateHello;
  ASSERT_EQ(final.size(), templ.size());
  EXPECT_EQ(templ[38], 32);
  EXPECT_EQ(PLMData(templ.begin() + 39, templ.begin() + 71), PLMData(32, 0));
  for (size_t i = 0; i < final.size(); i++) {
    if (i < 39 || i > 70) ASSERT_EQ(final[i], templ[i]) << "byte " << i;
  }
  EXPECT_NE(PLMData(final.begin() + 39, final.begin() + 71), PLMData(32, 0));
}

TEST(PLMTLS13ClientHello, ProxyHelloIsPaddedAndPlacesTheTicketExtension) {
  for (bool tickets : {true, false}) {
    plm::tls::Client::Settings settings;
    settings.profile = &plm::tls13::proxyHelloProfile();
    settings.serverName = "example.com";
    settings.alpn = alpnWire({"h2", "http/1.1"});
    settings.sessionTicket = tickets;
    plm::tls::Client client(std::move(settings));
    const PLMData& hello = client.clientHello();
    ClientHello h;
    ASSERT_TRUE(parseClientHello(asRecord(hello), &h));
    std::vector<uint16_t> order = {0x0a0a, 0, 23, 10, 11, 16, 35, 5, 13, 18, 51, 45, 43, 27, 0x0a0a, 21};
    if (!tickets) order.erase(order.begin() + 6);
    EXPECT_EQ(normalized(h.extensionTypes), order) << "tickets " << tickets;
    EXPECT_EQ(hello.size(), 512u) << "OpenSSL's padding rule fills a hello of 256-511 bytes to 512";
    ASSERT_EQ(h.keyShares.size(), 2u);
    EXPECT_EQ(h.keyShares[1], (std::pair<uint16_t, size_t>{0x001d, 32}));
    // G1-G5 sit where the browser puts them and are five different values.
    std::set<uint16_t> grease = {h.cipherSuites[0], h.extensionTypes.front(), h.groups[0], h.supportedVersions[0],
                                 h.extensionTypes[h.extensionTypes.size() - 2]};
    EXPECT_EQ(grease.size(), 5u);
    for (uint16_t g : grease) EXPECT_TRUE(isGrease(g));
    EXPECT_EQ(h.keyShares[0].first, h.groups[0]) << "the GREASE share uses G3";
  }
}

TEST(PLMTLS13ClientHello, TheSocketSendsOurHelloForServersMarkedTLS13) {
  PLMTLSOptions options = tls13Options("example.com");
  options.alpn = alpnWire({"http/1.1"});
  ClientHello h;
  ASSERT_TRUE(parseClientHello(captureClientHello(options), &h));
  EXPECT_EQ(normalized(h.extensionTypes),
            (std::vector<uint16_t>{0x0a0a, 0, 23, 10, 11, 16, 35, 5, 13, 18, 51, 45, 43, 27, 0x0a0a, 21}));
  EXPECT_TRUE(isGrease(h.cipherSuites[0]));
  // The Reality hello carries the hybrid share first.
  PLMTLSOptions reality;
  reality.serverName = "reality.example";
  reality.realityPublicKey = fixedKeyBytes(7);
  ClientHello r;
  ASSERT_TRUE(parseClientHello(captureClientHello(reality), &r));
  ASSERT_EQ(r.keyShares.size(), 3u);
  EXPECT_EQ(r.keyShares[1], (std::pair<uint16_t, size_t>{0x11ec, 1216}));
  EXPECT_EQ(r.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
}

// ---- handshakes with openssl s_server

struct SServerCase {
  const char* name;
  std::string arguments;
  std::string cipher;
  uint16_t group;
  bool retry;
};

class PLMTLS13SServer : public ::testing::TestWithParam<SServerCase> {};

TEST_P(PLMTLS13SServer, HandshakeAndExchange) {
  PLM_REQUIRE_PROGRAM("openssl");
  const SServerCase& c = GetParam();
  uint16_t port = freePort();
  auto server = startSServer(port, "-www -tls1_3 " + c.arguments);
  auto d = drive(port, tls13Options("localhost"));
  ASSERT_EQ(d->status, PLMSSLSuccess) << c.name << ": " << (d->client() ? d->client()->failure() : "no client");
  EXPECT_EQ(d->object->negotiatedTLSVersion(), 0x0304);
  EXPECT_EQ(d->object->negotiatedCipher(), c.cipher) << c.name;
  EXPECT_EQ(d->client()->keyExchangeGroup(), c.group) << c.name;
  EXPECT_EQ(d->client()->sawHelloRetryRequest(), c.retry) << c.name;
  ASSERT_TRUE(writeAll(*d, plm_data("GET / HTTP/1.0\r\n\r\n")));
  std::string page = plm_string(readUpTo(*d, 1 << 20));
  EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << c.name << ": " << page.substr(0, 80);
  EXPECT_FALSE(d->client()->tickets().empty()) << c.name << ": the server's session tickets";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PLMTLS13SServer,
    ::testing::Values(SServerCase{"x25519_aes128", "", "TLS_AES_128_GCM_SHA256", 0x001d, false},
                      SServerCase{"aes256", "-ciphersuites TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", 0x001d,
                                  false},
                      SServerCase{"chacha20", "-ciphersuites TLS_CHACHA20_POLY1305_SHA256",
                                  "TLS_CHACHA20_POLY1305_SHA256", 0x001d, false},
                      SServerCase{"p256_after_retry", "-groups P-256", "TLS_AES_128_GCM_SHA256", 0x0017, true},
                      SServerCase{"p384_after_retry", "-groups P-384 -ciphersuites TLS_CHACHA20_POLY1305_SHA256",
                                  "TLS_CHACHA20_POLY1305_SHA256", 0x0018, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What a user sees when the server cannot be trusted or breaks the protocol.
struct FailureCase {
  const char* name;
  // Starts the server; what must live while the client runs goes into `keep`.
  std::function<uint16_t(std::vector<std::shared_ptr<void>>& keep)> start;
  std::string host;
  int32_t status;
};

class PLMTLS13Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PLMTLS13Failures, FailWithAClearTLSError) {
  PLM_REQUIRE_PROGRAM("openssl");
  const FailureCase& c = GetParam();
  TestPKI::shared();
  std::vector<std::shared_ptr<void>> keep;
  uint16_t port = c.start(keep);
  auto d = drive(port, tls13Options(c.host));
  EXPECT_EQ(d->status, c.status) << c.name;
}

uint16_t sserver(std::vector<std::shared_ptr<void>>& keep, const std::string& arguments) {
  uint16_t port = freePort();
  keep.push_back(std::shared_ptr<Peer>(startSServer(port, arguments)));
  return port;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PLMTLS13Failures,
    ::testing::Values(
        FailureCase{"certificate_of_an_unknown_ca",
                    [](auto& keep) {
                      auto folder = std::make_shared<TemporaryFolder>();
                      keep.push_back(folder);
                      runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                                 folder->file("k.pem") + " -out " + folder->file("c.pem") + " 2>/dev/null");
                      uint16_t port = freePort();
                      keep.push_back(std::make_shared<Peer>(
                          "exec openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                          folder->file("c.pem") + " -key " + folder->file("k.pem") + " > /dev/null 2>&1"));
                      waitForListener(port);
                      return port;
                    },
                    "localhost", PLMSSLXCertChainInvalid},
        FailureCase{"wrong_host_name", [](auto& keep) { return sserver(keep, "-www"); }, "wrong.example",
                    PLMSSLXCertChainInvalid},
        FailureCase{"damaged_finished",
                    [](auto& keep) {
                      std::vector<std::string> args = pkiArguments();
                      args.push_back("--bad-finished");
                      auto server = std::make_shared<PythonServer>(args);
                      keep.push_back(server);
                      return server->port;
                    },
                    "localhost", PLMSSLProtocolError},
        FailureCase{"server_speaks_only_tls12", [](auto& keep) { return sserver(keep, "-www -tls1_2"); }, "localhost",
                    PLMSSLProtocolError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PLMTLS13Failures, TheSameServersSucceedWithTheRightSetUp) {
  // The failures above are not a broken set-up: the same servers, asked correctly.
  PythonServer python(pkiArguments());
  EXPECT_EQ(drive(python.port, tls13Options("localhost"))->status, PLMSSLSuccess);
  std::vector<std::shared_ptr<void>> keep;
  EXPECT_EQ(drive(sserver(keep, "-www"), tls13Options("localhost"))->status, PLMSSLSuccess);
  PLMTLSOptions skip = tls13Options("wrong.example");
  skip.skipVerification = true;
  EXPECT_EQ(drive(sserver(keep, "-www"), skip)->status, PLMSSLSuccess);
}

// ---- the independent Python server: compressed certificates and the hybrid group

TEST(PLMTLS13PythonServer, CompressedCertificatesOfEveryAlgorithm) {
  PLM_REQUIRE_PROGRAM("brotli");
  PLM_REQUIRE_PROGRAM("zstd");
  for (std::string algorithm : {"zlib", "brotli", "zstd"}) {
    std::vector<std::string> args = pkiArguments();
    args.insert(args.end(), {"--compress", algorithm, "--alpn", "http/1.1"});
    PythonServer server(args);
    PLMTLSOptions options = tls13Options("localhost");
    options.alpn = alpnWire({"h2", "http/1.1"});
    auto d = drive(server.port, options);
    ASSERT_EQ(d->status, PLMSSLSuccess) << algorithm << ": " << d->client()->failure();
    EXPECT_TRUE(d->client()->certificateWasCompressed()) << algorithm;
    EXPECT_EQ(d->object->negotiatedALPN(), "http/1.1");
    ASSERT_TRUE(writeAll(*d, plm_data("ping")));
    EXPECT_EQ(plm_string(readUpTo(*d, 4)), "ping") << algorithm;
    auto reports = server.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].value("compressed", ""), algorithm);
    EXPECT_TRUE(reports[0].value("client_finished_ok", false)) << "the server checked our Finished";
  }
}

// ---- Reality

TEST(PLMReality, SealedSessionIDOpensInAnIndependentChecker) {
  FixedReality fixed({0x0a, 0x0b});
  ASSERT_TRUE(fixed.prepared);
  std::string out;
  ASSERT_EQ(
      runCommand(std::string(kPython) + " " + fixturePath("fixtures/reality_check.py") + " " +
                     hexFromBytes(fixed.prepared->client->clientHello()) + " " + hexFromBytes(fixed.serverPrivate()),
                 &out),
      0);
  json fields = json::parse(out);
  EXPECT_EQ(fields["version"], json::array({1, 2, 3}));
  EXPECT_EQ(fields["zero"], 0);
  EXPECT_EQ(fields["time"], 0x65000000);
  EXPECT_EQ(fields["short_id"], "0a0b000000000000");
  // A short id longer than 8 bytes gives its first 8; an empty one 8 zero bytes.
  for (auto [shortID, expected] : std::vector<std::pair<PLMData, std::string>>{
           {bytesFromHex("00112233445566778899"), "0011223344556677"}, {{}, "0000000000000000"}}) {
    FixedReality other(shortID);
    ASSERT_TRUE(other.prepared);
    ASSERT_EQ(
        runCommand(std::string(kPython) + " " + fixturePath("fixtures/reality_check.py") + " " +
                       hexFromBytes(other.prepared->client->clientHello()) + " " + hexFromBytes(other.serverPrivate()),
                   &out),
        0);
    EXPECT_EQ(json::parse(out)["short_id"], expected);
  }
}

namespace {

struct RealitySetUp {
  PLMData privateKey = fixedKeyBytes(0x40);
  PLMData publicKey;
  RealitySetUp() {
    EVP_PKEY* key = x25519FromPrivate(privateKey);
    publicKey = x25519Public(key);
    EVP_PKEY_free(key);
  }
  std::vector<std::string> arguments(const std::string& relay, const std::string& group = "1d") const {
    std::vector<std::string> args = {
        "--reality-private-key", hexFromBytes(privateKey), "--short-id", "a1b2", "--group", group};
    if (!relay.empty()) args.insert(args.end(), {"--relay", relay});
    return args;
  }
};

}  // namespace

TEST(PLMReality, RelaysVLESSThroughAnAuthenticatedServer) {
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("node");
  EchoServer echo;
  V2RayServer v2ray(R"("protocol":"vless","settings":{"clients":[{"id":")" + std::string(kTestUUID) +
                    R"("}],"decryption":"none"})");
  RealitySetUp reality;
  // Both groups: X25519, and the hybrid one (its ML-KEM half from @noble/post-quantum).
  for (std::string group : {"1d", "11ec"}) {
    PythonServer server(reality.arguments("127.0.0.1:" + std::to_string(v2ray.port), group));
    auto vless = proxyServer(kPLMServerProtocolVLESS, std::nullopt, kTestUUID);
    vless->setPlugin(kPLMServerPluginOverTLS);
    vless->setMethod(PLMCipherMethod::kNone);
    vless->setTlsHost("reality.example");
    vless->setRealityTLSPublicKeyBase64String(
        PLMEncryptor::base64URLStringWithUTF8String(plm_string(reality.publicKey)));
    vless->setRealityTLSShortIDHexString("a1b2");
    auto codec = v2rayCodec(vless, "127.0.0.1", echo.port);
    ASSERT_TRUE(codec->TLSOptions().isReality());
    auto d = drive(server.port, codec->TLSOptions());
    ASSERT_EQ(d->status, PLMSSLSuccess) << group << ": " << d->client()->failure();
    EXPECT_EQ(d->client()->keyExchangeGroup(), group == "1d" ? 0x001d : 0x11ec);
    DrivenStream stream(std::move(d));
    const PLMData payload = patternData(50000, 3);
    auto result = runExchange(*codec, stream, payload);
    EXPECT_TRUE(result.received == payload) << group << ": " << result.received.size() << " bytes came back";
    auto reports = server.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0]["reality"]["short_id"], "a1b2000000000000");
  }
}

TEST(PLMReality, WrongPublicKeyOrShortIDFails) {
  RealitySetUp reality;
  struct Case {
    const char* name;
    PLMData publicKey;
    PLMData shortID;
  };
  const Case cases[] = {{"wrong_public_key", fixedKeyBytes(0x41), {0xa1, 0xb2}},
                        {"wrong_short_id", reality.publicKey, {0xa1, 0xb3}}};
  for (const auto& c : cases) {
    PythonServer server(reality.arguments(""));
    PLMTLSOptions options;
    options.serverName = "reality.example";
    options.realityPublicKey = c.publicKey;
    options.realityShortID = c.shortID;
    auto d = drive(server.port, options);
    // The server hangs up on a token it cannot open or does not know.
    EXPECT_NE(d->status, PLMSSLSuccess) << c.name;
    auto reports = server.reports();
    ASSERT_FALSE(reports.empty()) << c.name;
    EXPECT_TRUE(reports[0].contains("reality_error")) << c.name;
  }
}

TEST(PLMReality, ACertificateWithoutTheHMACIsRefused) {
  // An ordinary TLS 1.3 server (its certificate signed by the test CA) is no Reality server.
  PythonServer server(pkiArguments());
  PLMTLSOptions options;
  options.serverName = "localhost";
  options.realityPublicKey = fixedKeyBytes(0x41);
  options.realityShortID = {1};
  auto d = drive(server.port, options);
  // Its RSA CertificateVerify checks out; its certificate carries no HMAC.
  EXPECT_EQ(d->status, PLMSSLPeerAuthFailed);
}

// ---- real proxy servers over our TLS 1.3 client

TEST(PLMTLS13Peers, VLESSOverV2RayTLS) {
  PLM_REQUIRE_PROGRAM("v2ray");
  EchoServer echo;
  const auto& pki = TestPKI::shared();
  V2RayServer v2ray(
      R"("protocol":"vless","settings":{"clients":[{"id":")" + std::string(kTestUUID) +
      R"("}],"decryption":"none"},"streamSettings":{"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
      pki.certFile + R"(","keyFile":")" + pki.keyFile + R"("}]}})");
  auto vless = proxyServer(kPLMServerProtocolVLESS, std::nullopt, kTestUUID);
  vless->setPlugin(kPLMServerPluginOverTLS);
  vless->setMethod(PLMCipherMethod::kNone);
  vless->setTlsHost("localhost");
  vless->setTLSVerificationEnabled(true);
  vless->setTLS13(true);
  auto codec = v2rayCodec(vless, "127.0.0.1", echo.port);
  auto d = drive(v2ray.port, codec->TLSOptions());
  ASSERT_EQ(d->status, PLMSSLSuccess) << d->client()->failure();
  DrivenStream stream(std::move(d));
  const PLMData payload = patternData(70000, 5);
  auto result = runExchange(*codec, stream, payload);
  EXPECT_TRUE(result.received == payload) << result.received.size();
}

TEST(PLMTLS13Peers, TrojanServer) {
  PLM_REQUIRE_PROGRAM("trojan");
  EchoServer echo;
  EchoServer fallback;
  const auto& pki = TestPKI::shared();
  TemporaryFolder folder;
  uint16_t port = freePort();
  folder.write("config.json", R"({"run_type": "server", "local_addr": "127.0.0.1", "local_port": )" +
                                  std::to_string(port) + R"(, "remote_addr": "127.0.0.1", "remote_port": )" +
                                  std::to_string(fallback.port) + R"(, "password": ["trojan-pw"], "log_level": 3,
  "ssl": {"cert": ")" + pki.certFile +
                                  R"(", "key": ")" + pki.keyFile + R"(", "alpn": ["http/1.1"]}})");
  Peer trojan(std::vector<std::string>{"trojan", "-c", folder.file("config.json")});
  ASSERT_TRUE(waitForListener(port)) << "trojan did not start";
  auto server = proxyServer(kPLMServerProtocolTrojan, std::nullopt, "trojan-pw");
  server->setPlugin(kPLMServerPluginOverTLS);
  server->setTlsHost("localhost");
  server->setTLSVerificationEnabled(true);
  server->setTLS13(true);
  server->setTLSALPNHexString("08687474702f312e31");
  auto codec = PLMOutboundConnection::initWithTargetAddress("127.0.0.1", echo.port, "test", kPLMTransportTypeTCP);
  codec->setServer(server);
  auto d = drive(port, codec->TLSOptions());
  ASSERT_EQ(d->status, PLMSSLSuccess) << d->client()->failure();
  EXPECT_EQ(d->object->negotiatedALPN(), "http/1.1");
  DrivenStream stream(std::move(d));
  const PLMData payload = patternData(60000, 9);
  auto result = runExchange(*codec, stream, payload);
  EXPECT_TRUE(result.received == payload) << result.received.size();
}

// ---- the stream socket drives our client as it drives an OpenSSL session

TEST(PLMTLS13Socket, SecuresReadsAndWritesThroughOurClient) {
  PLM_REQUIRE_PROGRAM("openssl");
  uint16_t port = freePort();
  auto server = startSServer(port, "-www -tls1_3 -alpn h2,http/1.1");
  PLMTLSOptions options = tls13Options("localhost");
  options.alpn = alpnWire({"h2", "http/1.1"});
  TLSClient client(port, options);
  auto negotiated = client.delegate->waitFor("negotiated");
  ASSERT_TRUE(negotiated);
  EXPECT_EQ(negotiated->text.rfind("TLS 1.3 TLS_AES_128_GCM_SHA256", 0), 0u) << negotiated->text;
  EXPECT_EQ(client.socket->negotiatedALPN(), "h2");
  client.socket->writeData(plm_data("GET / HTTP/1.0\r\n\r\n"), 5, 1);
  client.socket->readDataToData(plm_data("</HTML>"), 5, 2);
  auto read = client.delegate->waitFor("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->data.begin(), read->data.begin() + 15), "HTTP/1.0 200 ok");
}

TEST(PLMTLS13Socket, RealityAgainstAnOrdinaryServerEndsWithItsTLSError) {
  PLM_REQUIRE_PROGRAM("openssl");
  struct Case {
    const char* name;
    std::string arguments;
    int32_t code;
  };
  // TLS 1.2 cannot carry Reality; a TLS 1.3 server without the HMAC is not the server.
  const Case cases[] = {{"tls12", "-www -tls1_2", PLMSSLRealityVersionError},
                        {"no_hmac", "-www -tls1_3", PLMSSLPeerAuthFailed}};
  for (const auto& c : cases) {
    uint16_t port = freePort();
    auto server = startSServer(port, c.arguments);
    PLMTLSOptions options;
    options.serverName = "localhost";
    options.realityPublicKey = fixedKeyBytes(5);
    TLSClient client(port, options);
    auto closed = client.delegate->waitFor("disconnect");
    ASSERT_TRUE(closed && closed->error) << c.name;
    EXPECT_EQ(closed->error->domain, kPLMStreamSocketSSLErrorDomain) << c.name;
    EXPECT_EQ(closed->error->code, c.code) << c.name;
  }
}

// ---- resumption with the tickets our client received

TEST(PLMTLS13Resumption, ASecondConnectionResumesWithTheTicketOfTheFirst) {
  PLM_REQUIRE_PROGRAM("openssl");
  // Also after a HelloRetryRequest, whose second hello binds the ticket again.
  for (std::string arguments : {"", "-groups P-256"}) {
    uint16_t port = freePort();
    auto server = startSServer(port, "-www -tls1_3 " + arguments);
    for (int round = 0; round < 3; round++) {
      auto d = drive(port, tls13Options("localhost"), "127.0.0.1", port);
      ASSERT_EQ(d->status, PLMSSLSuccess) << arguments << " round " << round << ": " << d->client()->failure();
      EXPECT_EQ(d->client()->resumed(), round > 0) << arguments << " round " << round;
      EXPECT_EQ(d->object->sessionReused(), round > 0) << arguments << " round " << round;
      // The whole page, so that the tickets after the handshake are read and kept.
      ASSERT_TRUE(writeAll(*d, plm_data("GET / HTTP/1.0\r\n\r\n")));
      std::string page = plm_string(readUpTo(*d, 1 << 20));
      EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << arguments << " round " << round;
    }
  }
}

TEST(PLMTLS13Resumption, NoResumptionWhenReuseIsOffOrTheCheckFailed) {
  PLM_REQUIRE_PROGRAM("openssl");
  uint16_t port = freePort();
  auto server = startSServer(port, "-www -tls1_3");
  PLMTLSOptions noReuse = tls13Options("localhost");
  noReuse.noSessionReuse = true;
  for (int round = 0; round < 2; round++) {
    auto d = drive(port, noReuse, "127.0.0.1", port);
    ASSERT_EQ(d->status, PLMSSLSuccess);
    EXPECT_FALSE(d->client()->resumed());
    writeAll(*d, plm_data("GET / HTTP/1.0\r\n\r\n"));
    readUpTo(*d, 1 << 20);
  }
  // Removing the cached session, as a failed check does, forgets the ticket too.
  PLMTLSOptions again = tls13Options("localhost");
  auto first = drive(port, again, "127.0.0.1", port);
  ASSERT_EQ(first->status, PLMSSLSuccess);
  writeAll(*first, plm_data("GET / HTTP/1.0\r\n\r\n"));
  readUpTo(*first, 1 << 20);
  PLMSSLRemoveReusedSession(first->object->connectionInfo());
  first.reset();  // s_server serves one connection at a time
  auto second = drive(port, again, "127.0.0.1", port);
  ASSERT_EQ(second->status, PLMSSLSuccess) << second->client()->failure();
  EXPECT_FALSE(second->client()->resumed()) << "the ticket was removed with the cached session";
}
