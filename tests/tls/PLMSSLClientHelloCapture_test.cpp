// Our ClientHello as a raw listener receives it, against the capture checked in beside
// this test (fixtures/client_hello.hex; refresh with PLM_WRITE_FIXTURES=1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "TLSTestSupport.h"

using namespace plm::test;
using namespace std::chrono_literals;

namespace {

PLMData captureHello(bool tickets) {
  PLMTLSOptions settings;
  settings.serverName = "example.com";
  settings.alpn = alpnWire({"h2", "http/1.1"});
  settings.noSessionTicket = !tickets;
  return captureClientHello(settings);
}

std::vector<uint16_t> normalized(std::vector<uint16_t> types) {
  for (auto& t : types) {
    if (isGrease(t)) t = 0x0a0a;
  }
  return types;
}

// What every hello of a proxy client promises.
void expectPromises(const ClientHello& h, bool tickets) {
  ASSERT_FALSE(h.extensionTypes.empty());
  // The extension set (the library chooses the order): server_name, ec_point_formats,
  // supported_groups, session_ticket (with tickets), status_request, ALPN, SCT,
  // extended_master_secret, signature_algorithms, supported_versions,
  // psk_key_exchange_modes, key_share, padding, and one GREASE extension.
  std::set<uint16_t> expected = {0x0a0a, 0, 11, 10, 5, 16, 18, 23, 13, 43, 45, 51, 21};
  if (tickets) expected.insert(35);
  const auto types = normalized(h.extensionTypes);
  EXPECT_EQ(std::set<uint16_t>(types.begin(), types.end()), expected);
  EXPECT_EQ(types.size(), expected.size()) << "an extension appears twice";
  EXPECT_TRUE(isGrease(h.extensionTypes.front())) << "GREASE leads the extensions";
  EXPECT_TRUE(h.extensions.at(h.extensionTypes.front()).empty());
  EXPECT_EQ(h.serverName, "example.com");
  EXPECT_EQ(h.sessionID.size(), 32u);
  EXPECT_EQ(h.groups, (std::vector<uint16_t>{0x001d, 0x0017, 0x0018, 0x0019}));
  ASSERT_EQ(h.keyShares.size(), 1u) << "one key share";
  EXPECT_EQ(h.keyShares[0], (std::pair<uint16_t, size_t>{0x001d, 32}));
  EXPECT_EQ(h.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(h.signatureAlgorithms,
            (std::vector<uint16_t>{0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201}));
  ASSERT_TRUE(h.extensions.count(5));
  EXPECT_EQ(h.extensions.at(5).at(0), 1) << "OCSP status request";
  ASSERT_TRUE(h.extensions.count(18)) << "SCT request";
  EXPECT_TRUE(h.extensions.at(18).empty());
  EXPECT_EQ(h.extensions.count(35), tickets ? 1u : 0u) << "session_ticket";
  EXPECT_EQ(h.extensions.count(22), 0u) << "no encrypt_then_mac";
  ASSERT_FALSE(h.supportedVersions.empty());
  EXPECT_EQ(h.supportedVersions.front(), 0x0304);
  // Debian 12's OpenSSL has no 3DES suites, so the list ends with AES128-SHA and the
  // renegotiation signal.
  EXPECT_EQ(h.cipherSuites,
            (std::vector<uint16_t>{0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a,
                                   0xc009, 0xc014, 0xc013, 0x009d, 0x009c, 0x0035, 0x002f, 0x00ff}));
}

}  // namespace

TEST(PLMSSLClientHelloCapture, LiveHelloKeepsThePromisesAndMatchesTheCheckedInCapture) {
  PLMData live = captureHello(true);
  ClientHello liveHello;
  ASSERT_TRUE(parseClientHello(live, &liveHello)) << hexFromBytes(live);
  expectPromises(liveHello, true);

  std::string path = fixturePath("fixtures/client_hello.hex");
  if (getenv("PLM_WRITE_FIXTURES")) {
    std::ofstream(path) << hexFromBytes(live) << "\n";
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing fixture " << path;
  std::stringstream text;
  text << in.rdbuf();
  ClientHello fixture;
  ASSERT_TRUE(parseClientHello(bytesFromHex(text.str()), &fixture));
  expectPromises(fixture, true);
  // Same extensions in the same order; only random values differ between hellos.
  EXPECT_EQ(normalized(liveHello.extensionTypes), normalized(fixture.extensionTypes));
  EXPECT_EQ(liveHello.cipherSuites, fixture.cipherSuites);
  EXPECT_EQ(liveHello.supportedVersions, fixture.supportedVersions);
}

TEST(PLMSSLClientHelloCapture, WithoutTicketsTheSessionTicketExtensionIsAbsent) {
  ClientHello hello;
  ASSERT_TRUE(parseClientHello(captureHello(false), &hello));
  expectPromises(hello, false);
}
