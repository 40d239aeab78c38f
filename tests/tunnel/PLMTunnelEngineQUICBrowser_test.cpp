// chromium loading a page over HTTP/3 through pellumo-tunnel: caddy in srv serves the
// page over QUIC (a test CA), chromium in eng asks the engine for the name (a fake
// address) and speaks QUIC to it; the engine relays the UDP flow directly. What a
// browser's HTTP/3 meets: a QUIC flow on a fake address, its datagrams at the browser's
// rate, and the page whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "EngineNamespaces.h"

namespace plm::test {
namespace {

constexpr const char* kPageServer = EngineNamespaces::kServerAddress;

TEST(EngineQUICBrowser, ChromiumLoadsAPageOverHTTP3ThroughTheEngine) {
  ASSERT_TRUE(isRoot()) << "the engine runs in namespaces the test makes and must run as root";
  const std::string missing =
      EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq", "caddy", "chromium", "openssl", "ss-server"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  EngineNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.build({}, "--address=/quic.test/" + std::string(kPageServer), &reason, "plmqb")) << reason;
  const std::string dir = ns.serverFolder();
  ASSERT_EQ(runCommand("(cd " + dir +
                       " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=plm-test-ca -keyout ca.key "
                       "-out ca.pem && openssl req -newkey rsa:2048 -nodes -subj /CN=page.quic.test -keyout key.pem "
                       "-out req.pem && printf 'subjectAltName=DNS:page.quic.test\\n' > ext && openssl x509 -req -in "
                       "req.pem -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out cert.pem) "
                       ">/dev/null 2>&1"),
            0);
  // A page with a large body: many datagrams back to the browser.
  {
    std::ofstream page(dir + "/index.html");
    page << "<html><body><p id=first>first</p><pre>";
    for (int i = 0; i < 60000; i++) page << "line " << i << " of the page served over quic\n";
    page << "</pre><p id=last>last line</p></body></html>\n";
  }
  std::ofstream(dir + "/Caddyfile") << "{\n  admin off\n  auto_https off\n  storage file_system " << dir
                                    << "/caddy-data\n}\nhttps://page.quic.test:443 {\n  bind " << kPageServer
                                    << "\n  tls " << dir << "/cert.pem " << dir << "/key.pem\n  log {\n    output file "
                                    << dir << "/access.log\n    format json\n  }\n  root * " << dir
                                    << "\n  file_server\n}\n";
  Peer caddy(
      "exec caddy run --adapter caddyfile --config " + dir + "/Caddyfile",
      SpawnPlace{ns.serverSide().networkNamespace, {"HOME=" + dir, "XDG_DATA_HOME=" + dir, "XDG_CONFIG_HOME=" + dir}});
  SocketTable servers(ns.serverSide().networkNamespace);
  ASSERT_TRUE(servers.waitFor(SocketTable::Kind::udpReceiver, 443, kPageServer, std::chrono::seconds(30)));

  std::string spki;
  ASSERT_EQ(runCommand("openssl x509 -in " + dir +
                           "/cert.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary "
                           "| base64",
                       &spki),
            0);
  while (!spki.empty() && spki.back() == '\n') spki.pop_back();
  const auto chromium = [&](const std::string& extra, std::string* dom) {
    return runCommand(
        "timeout 90 chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir=" + dir +
            "/profile-" + std::to_string(rand()) +
            " --enable-quic --origin-to-force-quic-on=page.quic.test:443 "
            "--ignore-certificate-errors-spki-list=" +
            spki + " " + extra + " --virtual-time-budget=20000 --dump-dom https://page.quic.test/ 2>&1 | grep -v dbus",
        dom, ns.engineSide());
  };
  std::string bare;
  chromium(std::string("--host-resolver-rules='MAP page.quic.test ") + kPageServer + "'", &bare);
  EXPECT_NE(bare.find("line 59999 of the page"), std::string::npos)
      << "the bare link: " << bare.substr(bare.size() > 3000 ? bare.size() - 3000 : 0);
  ns.startInServer(std::string("ss-server -u -s ") + kPageServer + " -p 8390 -k quic-pw -m aes-128-gcm");
  ASSERT_TRUE(ns.waitForServer(8390)) << "ss-server does not listen";
  ASSERT_TRUE(ns.writeEngineResolver("nameserver 198.19.0.3\n"));
  // The machine's resolver names the engine, as a user sets it where systemd-resolved
  // does not run; the engine itself asks the configuration's server. The flow goes
  // directly, then through ss-server's UDP relay.
  for (const char* route : {"direct", "SS"}) {
    SCOPED_TRACE(route);
    ns.writeConfiguration(std::string("[general]\n[dns]\nserver = ") + kPageServer +
                          "\n[policy]\n[server_remote]\n[filter_remote]\n"
                          "[rewrite_remote]\n[server_local]\nshadowsocks = " +
                          kPageServer +
                          ":8390, method = aes-128-gcm, password = quic-pw, udp-relay = true, tag = SS\n"
                          "[filter_local]\nfinal, " +
                          route + "\n[rewrite_local]\n[mitm]\n");
    ASSERT_TRUE(ns.startServing(&reason)) << reason;
    std::string dom;
    EXPECT_EQ(chromium("", &dom), 0) << ns.engineLog();
    EXPECT_NE(dom.find("line 59999 of the page"), std::string::npos)
        << dom.substr(dom.size() > 3000 ? dom.size() - 3000 : 0) << "\n"
        << ns.engineLog();
    std::printf("[ figures ] chromium's page over HTTP/3 %s through the engine: %zu bytes\n", route, dom.size());
    ns.stopEngine(SIGTERM);
  }
  // Every load, the bare link's and the engine's, came over HTTP/3.
  std::ifstream access(dir + "/access.log");
  int pages = 0;
  for (std::string line; std::getline(access, line);)
    if (line.find("\"uri\":\"/\"") != std::string::npos) {
      pages++;
      EXPECT_NE(line.find("\"proto\":\"HTTP/3.0\""), std::string::npos) << line;
    }
  EXPECT_EQ(pages, 3);
}

}  // namespace
}  // namespace plm::test
