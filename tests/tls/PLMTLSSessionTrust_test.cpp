// A kept session stands for a server checked under certain trust settings: it is
// resumed only by a line with the same settings. A line without verification that
// connected first never lends its session to a line with a pin or with verification,
// over TLS 1.3 tickets, TLS 1.2 tickets and TLS 1.2 session ids alike.
#include "TLSTestSupport.h"
#include "tls/PLMSSLObject.h"
#include "tls/PLMTLSClient.h"
#include "tls/PLMTLSSession.h"

using namespace plm::test;

namespace {

// s_server with the self-signed certificate nobody trusts.
std::unique_ptr<Peer> untrustedServer(uint16_t port, const std::string& arguments) {
  const auto& pki = TestPKI::shared();
  auto peer = std::make_unique<Peer>("exec openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) +
                                     " -cert " + pki.selfSignedCertFile + " -key " + pki.selfSignedKeyFile + " " +
                                     arguments + " > /dev/null 2>&1");
  EXPECT_TRUE(waitForListener(port, std::chrono::seconds(20)));
  return peer;
}

PLMData selfSignedPin() {
  std::string hex;
  runCommand("openssl x509 -in '" + TestPKI::shared().selfSignedCertFile +
                 "' -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum | cut -c1-64",
             &hex);
  hex.resize(64);
  return bytesFromHex(hex);
}

struct Connection {
  int32_t status = -1;
  bool resumed = false;
};

// One connection of a line, read to the end of the page so TLS 1.3 tickets arrive.
Connection connect(uint16_t port, const PLMTLSOptions& options) {
  auto d = drive(port, options, "127.0.0.1", port);
  Connection c{d->status, d->object && d->object->sessionReused()};
  if (d->status == PLMSSLSuccess && writeAll(*d, plm_data("GET / HTTP/1.0\r\n\r\n"))) readUpTo(*d, 1 << 20);
  return c;
}

}  // namespace

TEST(PLMTLSSessionTrust, ALineNeverResumesASessionCheckedUnderOtherTrust) {
  PLM_REQUIRE_PROGRAM("openssl");
  PLMTLSOptions unverified;
  unverified.serverName = "localhost";
  unverified.skipVerification = true;
  PLMTLSOptions wrongPin = unverified;
  wrongPin.skipVerification = false;
  wrongPin.publicKeySHA256 = PLMData(32, 0x5a);
  PLMTLSOptions verified = unverified;
  verified.skipVerification = false;
  PLMTLSOptions rightPin = wrongPin;
  rightPin.publicKeySHA256 = selfSignedPin();
  for (const char* server : {"", "-tls1_2", "-tls1_2 -no_ticket"}) {
    SCOPED_TRACE(server);
    uint16_t port = freePort();
    auto peer = untrustedServer(port, server);
    // The line without verification connects and keeps its session...
    Connection first = connect(port, unverified);
    EXPECT_EQ(first.status, PLMSSLSuccess);
    EXPECT_FALSE(first.resumed);
    EXPECT_TRUE(connect(port, unverified).resumed) << "the same line resumes";
    // ...which neither a wrong pin nor verification may take over.
    Connection pinned = connect(port, wrongPin);
    EXPECT_EQ(pinned.status, PLMSSLPeerAuthFailed);
    EXPECT_FALSE(pinned.resumed);
    Connection checked = connect(port, verified);
    EXPECT_EQ(checked.status, PLMSSLXCertChainInvalid);
    EXPECT_FALSE(checked.resumed);
    // The right pin passes by its own check, then resumes what it checked itself.
    Connection right = connect(port, rightPin);
    EXPECT_EQ(right.status, PLMSSLSuccess);
    EXPECT_FALSE(right.resumed);
    EXPECT_TRUE(connect(port, rightPin).resumed);
  }
}

TEST(PLMTLSSessionTrust, ALineWithAnotherALPNListDoesNotResume) {
  PLM_REQUIRE_PROGRAM("openssl");
  uint16_t port = freePort();
  auto peer = untrustedServer(port, "-tls1_2 -alpn h2,http/1.1");
  PLMTLSOptions h2;
  h2.serverName = "localhost";
  h2.skipVerification = true;
  h2.alpn = alpnWire({"h2"});
  PLMTLSOptions http = h2;
  http.alpn = alpnWire({"http/1.1"});
  EXPECT_FALSE(connect(port, h2).resumed);
  EXPECT_TRUE(connect(port, h2).resumed);
  EXPECT_FALSE(connect(port, http).resumed);
}

// ---- the cache itself

namespace {

plm::tls::CachedSession session12(uint8_t mark, const plm::tls::SessionTrust& trust = {}) {
  plm::tls::CachedSession c;
  c.trust = trust;
  plm::tls::Session12 s;
  s.cipherSuite = 0xc02f;
  s.masterSecret = PLMData(48, mark);
  s.sessionID = PLMData(32, mark);
  s.received = std::chrono::system_clock::now();
  c.session12 = s;
  return c;
}

}  // namespace

TEST(PLMTLSSessionCache, KeysTrustLimitAndSingleUseTickets) {
  plm::tls::SessionCache cache;
  plm::tls::SessionTrust pinned;
  pinned.pubKeyPin = PLMData(32, 1);
  cache.store("<a:1 * SNI:x>", session12(1));
  cache.store("<a:1 * SNI:x>", session12(2, pinned));
  EXPECT_EQ(cache.count(), 2u) << "one entry per trust";
  EXPECT_EQ(cache.lookup("<a:1 * SNI:x>", {})->session12->sessionID, PLMData(32, 1));
  EXPECT_EQ(cache.lookup("<a:1 * SNI:x>", pinned)->session12->sessionID, PLMData(32, 2));
  plm::tls::SessionTrust otherName;
  otherName.serverName = "y";
  EXPECT_FALSE(cache.lookup("<a:1 * SNI:x>", otherName));
  // A TLS 1.2 session stays for the next connection; a replacement takes its place.
  cache.store("<a:1 * SNI:x>", session12(3));
  EXPECT_EQ(cache.lookup("<a:1 * SNI:x>", {})->session12->sessionID, PLMData(32, 3));
  EXPECT_EQ(cache.count(), 2u);
  // A TLS 1.3 ticket is offered once.
  plm::tls::CachedSession ticket;
  ticket.ticket13 = plm::tls::Ticket{};
  cache.store("<b:2 - SNI:>", ticket);
  EXPECT_TRUE(cache.lookup("<b:2 - SNI:>", {}));
  EXPECT_FALSE(cache.lookup("<b:2 - SNI:>", {}));
  // Removal by key takes every trust's entry.
  cache.remove("<a:1 * SNI:x>");
  EXPECT_EQ(cache.count(), 0u);
  // At most 129 entries: a full cache drops another entry before it stores.
  for (int i = 0; i < 200; i++) cache.store("<k:" + std::to_string(i) + " * SNI:>", session12(4));
  EXPECT_EQ(cache.count(), 129u);
  EXPECT_TRUE(cache.lookup("<k:199 * SNI:>", {})) << "the newest entry is kept";
}
