#include "EncryptedDNSTest.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace plm::test {

DoQServer::DoQServer(const std::string& certificateDirectory, Options options) {
  char pattern[] = "/tmp/plm-doq-server-XXXXXX";
  if (!mkdtemp(pattern)) return;
  dir_ = pattern;
  std::vector<std::string> argv = {binaryPath("doq-test-server"),
                                   "--listen",
                                   options.address,
                                   "--port",
                                   std::to_string(options.port),
                                   "--cert",
                                   certificateDirectory + "/cert.pem",
                                   "--key",
                                   certificateDirectory + "/key.pem",
                                   "--ready",
                                   dir_ + "/ready",
                                   "--log",
                                   dir_ + "/queries"};
  for (const auto& r : options.records) argv.insert(argv.end(), {"--record", r[0], r[1], r[2], r[3]});
  for (const auto& [name, count] : options.fills) argv.insert(argv.end(), {"--fill", name, std::to_string(count)});
  if (!options.resetSecret.empty()) argv.insert(argv.end(), {"--reset-secret", options.resetSecret});
  if (options.mark) argv.insert(argv.end(), {"--mark", std::to_string(options.mark)});
  peer_ = std::make_unique<Peer>(argv);
  for (int i = 0; i < 250 && !ready_; i++) {
    ready_ = std::filesystem::exists(dir_ + "/ready");
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DoQServer::~DoQServer() {
  peer_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

namespace {

std::vector<nlohmann::json> logLines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

}  // namespace

std::vector<nlohmann::json> DoQServer::queries() const {
  auto lines = logLines(dir_ + "/queries");
  std::erase_if(lines, [](const nlohmann::json& line) { return line.contains("settled"); });
  return lines;
}

bool DoQServer::waitUntilSettled(int connection, size_t queries) const {
  for (int i = 0; i < 500; i++) {
    for (const auto& line : logLines(dir_ + "/queries"))
      if (line.is_object() && line.value("settled", 0) == connection && line.value("queries", size_t(0)) >= queries)
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

// The test CA and the servers' certificate, made once for the program (two RSA keys
// cost more than most of these tests' lookups) and removed at its exit; each test
// copies them into its own folder.
class SharedCertificates {
 public:
  SharedCertificates() {
    char pattern[] = "/tmp/plm-dns-certificates-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    made_ = runCommand("cd " + dir_ +
                       " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=plm-test-ca -keyout ca.key "
                       "-out ca.pem >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -subj /CN=doh.test "
                       "-keyout key.pem -out req.pem >/dev/null 2>&1 && printf "
                       "'subjectAltName=DNS:doh.test,DNS:doh1.test,DNS:slow.test,DNS:kr.test,DNS:doq.test,"
                       "DNS:doq2.test,DNS:doh3.test,IP:192.0.2.16,IP:192.0.2.19\\n' > ext && openssl x509 -req -in "
                       "req.pem -CA ca.pem -CAkey "
                       "ca.key -CAcreateserial -days 2 -extfile ext -out cert.pem >/dev/null 2>&1") == 0;
  }
  ~SharedCertificates() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Copies ca.pem, cert.pem and key.pem into `dir`.
  bool copyTo(const std::string& dir) const {
    std::error_code ec;
    for (const char* file : {"ca.pem", "cert.pem", "key.pem"})
      if (!made_ || !std::filesystem::copy_file(dir_ + "/" + file, dir + "/" + file, ec)) return false;
    return true;
  }

 private:
  std::string dir_;
  bool made_ = false;
};

}  // namespace

void EncryptedDNSTest::SetUp() {
  ResolverTest::SetUp();
  PLM_REQUIRE_PROGRAM("openssl");
  home_ = std::make_unique<TemporaryHome>();
  static const SharedCertificates certificates;
  ASSERT_TRUE(certificates.copyTo(dir_)) << "openssl did not make the test certificates";
  setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);
  FixtureServer::Options names = server(12, "answer",
                                        {{"doh.test", "A", testIPv4(11), "300"},
                                         {"doh1.test", "A", testIPv4(13), "300"},
                                         {"slow.test", "A", testIPv4(14), "300"},
                                         {"kr.test", "A", testIPv4(15), "300"},
                                         {"doq.test", "A", testIPv4(16), "300"},
                                         {"other.test", "A", testIPv4(16), "300"},
                                         {"doq2.test", "A", testIPv4(17), "300"},
                                         {"doh3.test", "A", testIPv4(18), "300"}});
  names_ = std::make_unique<FixtureServer>(names);
  ASSERT_TRUE(names_->ready());
}

void EncryptedDNSTest::TearDown() {
  // The resolver goes first: its connections end while their servers still listen.
  if (resolver_) drain(*resolver_);
  resolver_.reset();
  unbound_.reset();
  ResolverTest::TearDown();
  unsetenv("SSL_CERT_FILE");
  home_.reset();
}

void EncryptedDNSTest::startUnbound() {
  PLM_REQUIRE_PROGRAM("unbound");
  const std::string conf = dir_ + "/unbound.conf";
  std::ofstream(conf) << "server:\n  interface: " << testIPv4(11) << "@443\n  https-port: 443\n"
                      << "  tls-service-key: \"" << dir_ << "/key.pem\"\n  tls-service-pem: \"" << dir_
                      << "/cert.pem\"\n  http-endpoint: \"/dns-query\"\n  do-daemonize: no\n  use-syslog: no\n"
                      << "  username: \"\"\n  chroot: \"\"\n  directory: \"" << dir_
                      << "\"\n  pidfile: \"\"\n  do-ip6: no\n  access-control: 0.0.0.0/0 allow\n"
                      << "  module-config: \"iterator\"\n  local-zone: \"zone.test.\" static\n"
                      << "  local-data: \"a.zone.test. 300 IN A 192.0.2.150\"\n"
                      << "  local-data: \"a.zone.test. 300 IN AAAA 2001:db8::150\"\n";
  unbound_ = std::make_unique<Peer>(std::vector<std::string>{"unbound", "-d", "-c", conf});
  ASSERT_TRUE(waitForTCP(testIPv4(11), 443)) << "unbound did not start";
}

std::unique_ptr<DoQServer> EncryptedDNSTest::startDoQ(const std::string& address, DoQServer::Options options) {
  options.address = address;
  options.records.insert(options.records.begin(),
                         {{"a.zone.test", "A", "192.0.2.150", "300"}, {"a.zone.test", "AAAA", "2001:db8::150", "300"}});
  auto server = std::make_unique<DoQServer>(dir_, std::move(options));
  EXPECT_TRUE(server->ready()) << "the DoQ test server did not start on " << address;
  return server;
}

bool EncryptedDNSTest::waitForTCP(const std::string& address, uint16_t port) {
  return SocketTable().waitFor(SocketTable::Kind::tcpListener, port, address, std::chrono::seconds(30));
}

std::unique_ptr<Peer> EncryptedDNSTest::udpBlackhole(const std::string& address, uint16_t port) {
  auto peer = std::make_unique<Peer>(
      std::vector<std::string>{kSystemPython, "-c",
                               "import socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.bind(('" + address +
                                   "'," + std::to_string(port) + "))\nwhile True: s.recv(65536)"});
  SocketTable().waitFor(SocketTable::Kind::udpReceiver, port, address, std::chrono::seconds(30));
  return peer;
}

TestNetwork EncryptedDNSTest::network() const {
  TestNetwork n;
  n.systemIPv4 = {testIPv4(12)};
  return n;
}

}  // namespace plm::test
