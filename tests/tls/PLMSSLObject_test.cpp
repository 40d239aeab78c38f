// The TLS object on its own: the server side over memory buffers against curl, the
// GREASE choice, and the session cache.
#include "tls/PLMSSLObject.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "TLSTestSupport.h"
#include "tls/PLMSSLClientHello.h"
#include "tls/PLMSSLContexts.h"

using namespace plm::test;
using namespace std::chrono_literals;

namespace {

struct ServerResult {
  int32_t handshake = -1;
  bool http2 = false;
  std::string request;
  int32_t version = 0;
};

// Accepts one connection and serves it through a server-side TLS object.
ServerResult serveOnce(int listener, bool enableHTTP2, const std::string& body) {
  ServerResult result;
  int fd = accept(listener, nullptr, nullptr);
  FILE* f = fopen(TestPKI::shared().certFile.c_str(), "r");
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  f = fopen(TestPKI::shared().keyFile.c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  auto server = PLMSSLObject::initServerWithCertificate(cert, key, enableHTTP2);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server) return result;
  PLMSSLSetIOFuncs(server.get(), readFD, writeFD);
  PLMSSLSetConnection(server.get(), &fd);
  int32_t status;
  while ((status = PLMSSLHandshake(server.get())) == PLMSSLWouldBlock) {
  }
  result.handshake = status;
  result.http2 = server->negotiatedHTTP2();
  result.version = server->negotiatedTLSVersion();
  if (status == PLMSSLSuccess && !enableHTTP2) {
    uint8_t buffer[4096];
    while (result.request.find("\r\n\r\n") == std::string::npos) {
      size_t n = 0;
      int32_t r = PLMSSLRead(server.get(), buffer, sizeof buffer, &n);
      if (r != PLMSSLSuccess && r != PLMSSLWouldBlock) break;
      result.request.append(reinterpret_cast<char*>(buffer), n);
    }
    std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    size_t done = 0;
    PLMSSLWrite(server.get(), reinterpret_cast<const uint8_t*>(response.data()), response.size(), &done);
  }
  PLMSSLClose(server.get());
  close(fd);
  return result;
}

}  // namespace

TEST(PLMSSLObjectServer, HandshakeOverMemoryBuffersWithCurlAsTheClient) {
  PLM_REQUIRE_PROGRAM("curl");
  const auto& pki = TestPKI::shared();
  uint16_t port = 0;
  int listener = listenLoopback(&port);
  auto served = std::async(std::launch::async, [&] { return serveOnce(listener, false, "hello from memory"); });
  std::string out;
  int rc = runCommand("curl -s --http1.1 --max-time 10 --noproxy '*' --cacert " + pki.caFile +
                          " https://localhost:" + std::to_string(port) + "/inspect",
                      &out);
  ServerResult result = served.get();
  close(listener);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "hello from memory");
  EXPECT_EQ(result.handshake, PLMSSLSuccess);
  EXPECT_EQ(result.version, 0x0304);
  EXPECT_EQ(result.request.rfind("GET /inspect HTTP/1.1\r\n", 0), 0u) << result.request;
  EXPECT_FALSE(result.http2);
}

TEST(PLMSSLObjectServer, OffersH2OnlyWhenAsked) {
  PLM_REQUIRE_PROGRAM("curl");
  const auto& pki = TestPKI::shared();
  for (bool enable : {true, false}) {
    uint16_t port = 0;
    int listener = listenLoopback(&port);
    auto served = std::async(std::launch::async, [&] { return serveOnce(listener, enable, "x"); });
    runCommand("curl -s --http2 --max-time 5 --noproxy '*' --cacert " + pki.caFile +
               " https://localhost:" + std::to_string(port) + "/ > /dev/null 2>&1");
    ServerResult result = served.get();
    close(listener);
    EXPECT_EQ(result.handshake, PLMSSLSuccess);
    EXPECT_EQ(result.http2, enable);
  }
}

TEST(PLMSSLClientHello, GreaseValuesFollowTheSeed) {
  uint8_t counting[32];
  for (int i = 0; i < 32; i++) counting[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(plm::tls::greaseValuesFromSeed(counting, 32),
            (std::array<uint16_t, 5>{0x4A4A, 0xEAEA, 0x6A6A, 0xBABA, 0xAAAA}));
  uint8_t zeros[32] = {};
  EXPECT_EQ(plm::tls::greaseValuesFromSeed(zeros, 32),
            (std::array<uint16_t, 5>{0x1A1A, 0x2A2A, 0x3A3A, 0x4A4A, 0x5A5A}));
  // Any seed gives five distinct GREASE code points.
  for (int round = 0; round < 50; round++) {
    auto seed = randomBytes(32);
    auto g = plm::tls::greaseValuesFromSeed(seed.data(), 32);
    std::set<uint16_t> distinct(g.begin(), g.end());
    EXPECT_EQ(distinct.size(), 5u);
    for (uint16_t v : g) EXPECT_TRUE(isGrease(v));
  }
}

TEST(PLMSSLObjectTest, VersionNamesAndInitialisers) {
  TestPKI::shared();
  EXPECT_EQ(PLMSSLObject::convertTLSVersionToString(0x0303), "TLS 1.2");
  EXPECT_EQ(PLMSSLObject::convertTLSVersionToString(0x0304), "TLS 1.3");
  EXPECT_EQ(PLMSSLObject::convertTLSVersionToString(0x0300), "TLS");
  PLMTLSOptions options;
  options.serverName = "example.com";
  options.certificateSHA256 = PLMData(31, 1);
  options.publicKeySHA256 = PLMData(32, 2);
  auto client = PLMSSLObject::initClientWithOptions(options, "10.0.0.1", 443);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->certificateSHA256Fingerprint().empty());  // only 32-byte pins are kept
  EXPECT_EQ(client->pubKeySHA256Fingerprint().size(), 32u);
  EXPECT_EQ(client->connectionInfo(), "<10.0.0.1:443 * SNI:example.com>");
  PLMTLSOptions noTicketOptions;
  noTicketOptions.noSessionTicket = true;
  auto noTickets = PLMSSLObject::initClientWithOptions(noTicketOptions, "10.0.0.1", 443);
  EXPECT_EQ(noTickets->connectionInfo(), "<10.0.0.1:443 - SNI:>");
  int32_t state = 0;
  PLMSSLGetSessionState(client.get(), &state);
  EXPECT_EQ(state, PLMSSLStateHandshaking);
  // Without a handshake, reads and writes wait.
  uint8_t b[4];
  size_t n = 9;
  EXPECT_EQ(PLMSSLRead(client.get(), b, sizeof b, &n), PLMSSLWouldBlock);
  EXPECT_EQ(n, 0u);
  PLMSSLClose(client.get());
  PLMSSLGetSessionState(client.get(), &state);
  EXPECT_EQ(state, PLMSSLStateAborted);
  EXPECT_EQ(PLMSSLHandshake(client.get()), PLMSSLClosedAbort);
  // A Reality key makes a Reality client, with its authentication key derived.
  PLMTLSOptions reality;
  reality.serverName = "h";
  reality.realityPublicKey = PLMData(32, 7);
  auto realityClient = PLMSSLObject::initClientWithOptions(reality, "a", 1);
  ASSERT_TRUE(realityClient);
  EXPECT_EQ(realityClient->protocolMode(), 1u);
  EXPECT_EQ(realityClient->realityAuthKeyData().size(), 32u);
  EXPECT_TRUE(realityClient->connectionInfo().empty()) << "Reality sessions are never reused";
  // A key of another length is no Reality key.
  reality.realityPublicKey = PLMData(31, 7);
  EXPECT_FALSE(PLMSSLObject::initClientWithOptions(reality, "a", 1));
}
