// pellumo-tunnel resolving over DNS over HTTP/3: the configuration's [dns] names caddy
// (in srv, HTTP/3 with a test CA the engine trusts through SSL_CERT_FILE) as its DoH
// server with prefer-doh3; caddy passes /dns-query to a small backend that asks the
// link's dnsmasq. curl in eng fetches a page by name: the engine's direct path resolves
// the name over HTTP/3, and the DNS cache the application's DNS panel reads names the
// answer "<h3> URL".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "EngineNamespaces.h"

namespace plm::test {
namespace {

constexpr const char* kAddress = EngineNamespaces::kServerAddress;
const std::string kURL = "https://doh3.test/dns-query";

TEST(EngineDoH3Namespace, ANameIsResolvedOverHTTP3AndThePanelsCacheSaysSo) {
  ASSERT_TRUE(isRoot()) << "the engine runs in namespaces the test makes and must run as root";
  const std::string missing =
      EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq", "caddy", "curl", "openssl", "sqlite3", "python3"});
  ASSERT_TRUE(missing.empty()) << missing;
  EngineNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.build({}, "--address=/doh3.test/" + std::string(kAddress) + " --address=/h3.zone.test/" + kAddress,
                       &reason, "plmd3"))
      << reason;
  const std::string dir = ns.serverFolder();
  ASSERT_EQ(runCommand("(cd " + dir +
                       " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=plm-test-ca -keyout ca.key "
                       "-out ca.pem && openssl req -newkey rsa:2048 -nodes -subj /CN=doh3.test -keyout key.pem -out "
                       "req.pem && printf 'subjectAltName=DNS:doh3.test\\n' > ext && openssl x509 -req -in req.pem "
                       "-CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out cert.pem) >/dev/null 2>&1"),
            0);
  std::ofstream(dir + "/Caddyfile") << "{\n  admin off\n  auto_https off\n  storage file_system " << dir
                                    << "/caddy-data\n}\nhttps://doh3.test:443 {\n  bind " << kAddress << "\n  tls "
                                    << dir << "/cert.pem " << dir << "/key.pem\n  log {\n    output file " << dir
                                    << "/access.log\n    format json\n  }\n  reverse_proxy /dns-query " << kAddress
                                    << ":8053\n}\n";
  std::ofstream(dir + "/page.txt") << "served by name\n";
  ns.startInServer(std::string(kSystemPython) + " " + fixturePath("../dns/fixtures/doh_backend.py") + " --listen " +
                   kAddress + " --port 8053 --upstream " + kAddress + " --ready " + dir + "/backend.ready --log " +
                   dir + "/backend.log");
  // caddy keeps its state (and the configuration it saves) under these.
  Peer caddy(
      "exec caddy run --adapter caddyfile --config " + dir + "/Caddyfile",
      SpawnPlace{ns.serverSide().networkNamespace, {"HOME=" + dir, "XDG_DATA_HOME=" + dir, "XDG_CONFIG_HOME=" + dir}});
  ns.startInServer(std::string(kSystemPython) + " -m http.server 8080 --bind " + kAddress + " --directory " + dir);
  SocketTable servers(ns.serverSide().networkNamespace);
  for (uint16_t port : {443, 8053, 8080})
    ASSERT_TRUE(servers.waitFor(SocketTable::Kind::tcpListener, port, kAddress, std::chrono::seconds(30))) << port;
  ASSERT_TRUE(servers.waitFor(SocketTable::Kind::udpReceiver, 443, kAddress, std::chrono::seconds(30)));

  ns.setEngineEnvironment("SSL_CERT_FILE=" + dir + "/ca.pem");
  ns.writeConfiguration(
      "[general]\n[dns]\nprefer-doh3\ndoh-server = " + kURL +
      "\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n[filter_local]\nfinal, "
      "direct\n[rewrite_local]\n[mitm]\n");
  ASSERT_TRUE(ns.startServing(&reason)) << reason;

  // The device asks the engine for the name (a fake address) and connects to it; the
  // engine resolves the name itself for the direct connection.
  std::string fake = ns.dig("+short page.h3.zone.test A");
  while (!fake.empty() && fake.back() == '\n') fake.pop_back();
  ASSERT_EQ(fake.rfind("198.18.", 0), 0u) << fake;
  std::string page;
  EXPECT_EQ(runCommand("curl -s --max-time 10 --resolve page.h3.zone.test:8080:" + fake +
                           " http://page.h3.zone.test:8080/page.txt 2>&1",
                       &page, ns.engineSide()),
            0)
      << page << ns.engineLog();
  EXPECT_EQ(page, "served by name\n") << ns.engineLog();

  // The statistics reply names the cache file; its rows are what the DNS panel lists.
  std::string out;
  ASSERT_EQ(ns.message({"4"}, &out), 0) << out;
  std::smatch name;
  ASSERT_TRUE(std::regex_search(out, name, std::regex("dns-cache-name: \"([0-9A-Fa-f-]+\\.db)\""))) << out;
  std::string row;
  ASSERT_EQ(runCommand("sqlite3 " + ns.home() + "/group/Documents/dns_cache/" + name[1].str() +
                           " \"select answer_server from domain_resolver_table_ipv4 where domain = "
                           "'page.h3.zone.test'\" 2>&1",
                       &row),
            0)
      << row;
  EXPECT_EQ(row, "<h3> " + kURL + "\n") << ns.engineLog();
  std::ifstream access(dir + "/access.log");
  const std::string log((std::istreambuf_iterator<char>(access)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("\"proto\":\"HTTP/3.0\""), std::string::npos) << log;
  EXPECT_EQ(log.find("\"proto\":\"HTTP/2.0\""), std::string::npos) << log;
}

}  // namespace
}  // namespace plm::test
