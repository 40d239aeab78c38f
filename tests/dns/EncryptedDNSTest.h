#pragma once
// The fixture of the DoH and DoQ tests, in the test namespace: a test CA and one server
// certificate made by openssl at test time (SSL_CERT_FILE names the CA), the fixture
// server standing in for the network's own DNS server and answering the encrypted
// servers' names, unbound as an HTTP/2 DoH server, and the DoQ test server
// (fixtures/doq_server.cpp).
//
// Names: doh.test .11 (unbound), doh1.test .13 (HTTP/1.1), slow.test .14 (never
// answers), kr.test .15 (knot-resolver), doq.test and other.test .16, doq2.test .17,
// doh3.test .18 (caddy).
// The certificate names every one of them but other.test, and the addresses
// 192.0.2.16 and 192.0.2.19.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ResolverTestSupport.h"

namespace plm::test {

// Our DoQ test server on one address; removed with its files when it goes.
class DoQServer {
 public:
  struct Options {
    std::string address;
    uint16_t port = 853;
    // name, type, value, TTL
    std::vector<std::array<std::string, 4>> records;
    // name, count: that many A records 10.0.x.y
    std::vector<std::pair<std::string, int>> fills;
    // A fixed stateless-reset secret (hex), so a restarted server resets old connections.
    std::string resetSecret;
    uint32_t mark = 0;  // on the server's packets
  };
  DoQServer(const std::string& certificateDirectory, Options options);
  ~DoQServer();
  bool ready() const { return ready_; }
  int pid() const { return peer_ ? peer_->pid() : -1; }
  // The queries received so far, one JSON object each (connection, stream, name, type, id, sni).
  std::vector<nlohmann::json> queries() const;
  // Waits until the server has had every answer of `connection` acknowledged after its
  // `queries`th query and has nothing in flight: the client then stays quiet.
  bool waitUntilSettled(int connection, size_t queries) const;

 private:
  std::unique_ptr<Peer> peer_;
  std::string dir_;
  bool ready_ = false;
};

class EncryptedDNSTest : public ResolverTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void startUnbound();
  // The DoQ server on `address` answering a.zone.test (A 192.0.2.150, AAAA 2001:db8::150)
  // and whatever else the options add.
  std::unique_ptr<DoQServer> startDoQ(const std::string& address, DoQServer::Options options = {});
  static bool waitForTCP(const std::string& address, uint16_t port);
  // A UDP socket on the address and port that reads everything and never answers.
  std::unique_ptr<Peer> udpBlackhole(const std::string& address, uint16_t port);
  // The network's own server is the fixture server answering the names above.
  TestNetwork network() const;

  std::unique_ptr<TemporaryHome> home_;
  std::unique_ptr<FixtureServer> names_;
  std::unique_ptr<Peer> unbound_;
};

}  // namespace plm::test
