// HTTPS inspection end to end: pellumo-tunnel in a namespace of its own with inspection
// on and a root made by the application's code, curl and openssl s_client as the
// device's programs, and an HTTPS origin (Python's ssl, or a listener that keeps the
// hello it receives) in a second namespace. One set of namespaces, servers and engine
// serves one case made of steps in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "EngineNamespaces.h"
#include "InterceptionRoot.h"
#include "PLMClientHelloBytes.h"
#include "crypto/PLMOpenSSL.h"
#include "entries/PLMEntryCache.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

constexpr const char* kServer = EngineNamespaces::kServerAddress;
constexpr int kTLSPort = 8443;
constexpr int kPlainPort = 8080;

// The namespaces and their DNS serve every case; each case has a home, an origin and an
// engine of its own.
class InspectionNamespaceTest : public SharedEngineNamespacesTest<InspectionNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& net) {
    // Before any other call into the library (the script names' digests among them), as
    // the programs do: it then sets itself up without its exit handler.
    PLMOpenSSLInit();
    std::string reason =
        EngineNamespaces::missingPrograms({"ip", "dnsmasq", "dig", "curl", "openssl", "python3", "sha256sum"});
    if (!reason.empty()) return reason;
    return net.build({}, "--address=/local.test/" + std::string(kServer) + " --address=/other.test/" + kServer, &reason)
               ? ""
               : reason;
  }

 protected:
  void SetUp() override {
    SharedEngineNamespacesTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = net_.home() + "/work";
    std::filesystem::create_directories(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // A CA of the origin and its certificate for local.test and other.test.
  void makeOriginCertificate() {
    const std::string d = dir_;
    std::string out;
    ASSERT_EQ(runCommand("cd " + d +
                             " && openssl req -x509 -newkey rsa:2048 -nodes -keyout origin-ca.key -out origin-ca.pem "
                             "-days 30 -subj '/CN=Origin Test CA' 2>&1"
                             " && openssl req -newkey rsa:2048 -nodes -keyout origin.key -out origin.csr "
                             "-subj '/CN=local.test' 2>&1"
                             " && printf 'subjectAltName=DNS:local.test,DNS:other.test,DNS:www.local.test\\n' > "
                             "ext.cnf && openssl x509 -req -in origin.csr -CA origin-ca.pem -CAkey origin-ca.key "
                             "-CAcreateserial -out origin.pem -days 30 -extfile ext.cnf 2>&1",
                         &out),
              0)
        << out;
  }

  // The root as the application makes it, configured in [mitm] with the host list.
  void configure(const std::string& hostnames, const std::string& rewrites = {}) {
    const auto root = makeInterceptionRoot(path("root.pem"));
    ASSERT_TRUE(root);
    // The engine trusts the root (so inspection may run) and the origin's CA.
    ASSERT_EQ(runCommand("cat " + path("root.pem") + " " + path("origin-ca.pem") + " > " + path("bundle.pem")), 0);
    net_.setEngineEnvironment("SSL_CERT_FILE=" + path("bundle.pem"));
    PLMUserDefaults::group()->setBool(kPLMSettingsMitMEnabled, true);
    PLMUserDefaults::group()->setBool(kPLMSettingsRewriteEnabled, true);
    PLMUserDefaults::group()->setInteger(kPLMNetworkExtensionAppLogLevel, 31);
    net_.writeConfiguration(
        "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
        "[filter_local]\nfinal, direct\n[rewrite_local]\n" +
        rewrites + "[mitm]\nhostname = " + hostnames + "\n" + root->mitmLines());
  }

  void startOrigin(int tlsPort = kTLSPort) {
    const PLMData big = randomBytes(10 << 20);
    std::filesystem::create_directories(path("files"));
    std::ofstream(path("files/big"), std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), long(big.size()));
    std::ofstream(path("files/small"), std::ios::binary) << "a short answer";
    net_.startInServer("python3 " + fixturePath("fixtures/interception_server.py") + " " + kServer + " " +
                           std::to_string(tlsPort) + " " + std::to_string(kPlainPort) + " " + path("origin.pem") + " " +
                           path("origin.key") + " " + path("files"),
                       path("origin.log"));
    // Python's start is slow on a loaded machine: the wait ends as soon as it listens.
    if (!net_.waitForServer(tlsPort, std::chrono::seconds(60))) {
      std::string log;
      runCommand("cat " + path("origin.log"), &log);
      FAIL() << "the origin did not listen: " << log;
    }
  }

  void startEngine() {
    std::string reason;
    ASSERT_TRUE(net_.startServing(&reason)) << reason;
  }

  // Runs a command in the engine's namespace.
  int inEngine(const std::string& command, std::string* out = nullptr) const {
    return runCommand("{ " + command + "; } 2>&1", out, net_.engineSide());
  }

  // The issuer and subject of the certificate a TLS client is shown.
  std::string presentedCertificate(const std::string& arguments) const {
    std::string out;
    inEngine("echo | timeout 10 openssl s_client " + arguments +
                 " 2>/dev/null | openssl x509 -noout -issuer -subject -ext subjectAltName",
             &out);
    return out;
  }

  std::string sha256(const std::string& file) const {
    std::string out;
    runCommand("sha256sum " + file + " | cut -d\" \" -f1", &out);
    return out;
  }

  // Each case of a file of lines "NAME<tab>HEX" sent raw on a connection of its own to
  // the plain port (or `port`, in TLS when `cafile` is given); what came back on each.
  std::map<std::string, std::string> sendRaw(const std::string& target, SpawnPlace place, const std::string& casesFile,
                                             int port = kPlainPort, const std::string& cafile = "") const {
    std::string out;
    EXPECT_EQ(runCommand("python3 " + fixturePath("fixtures/raw_requests.py") + " " + target + " " +
                             std::to_string(port) + " " + casesFile + " " + cafile + " 2>&1",
                         &out, place),
              0)
        << out;
    std::map<std::string, std::string> answers;
    for (const auto& line : plm_split(out, "\n")) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) answers[line.substr(0, tab)] = plm_string(bytesFromHex(line.substr(tab + 1)));
    }
    return answers;
  }

  EngineNamespaces& net_ = ns_;
  std::string dir_;
};

TEST_F(InspectionNamespaceTest, InspectsNamedHostsAndPassesTheRest) {
  makeOriginCertificate();
  // The device's resolver is the link's: names reach the origin's own address, which
  // stands in the list for the flows without a server name.
  configure("local.test, www.local.test, " + std::string(kServer));
  startOrigin();
  startEngine();
  std::string out;

  // The engine reports the root as installed and trusted: inspection stays on.
  ASSERT_EQ(net_.message({"18", "kPLMSettingsMitMEnabled=1"}, &out), 0) << out;
  EXPECT_NE(out.find("acknowledged"), std::string::npos) << out << net_.engineLog();

  // A name in the list gets a leaf of the root, issued for the server name.
  std::string shown = presentedCertificate("-connect local.test:8443 -servername local.test");
  EXPECT_TRUE(std::regex_search(shown, std::regex("issuer=.*CN ?= ?Pellumo CA [0-9A-F]{8}"))) << shown;
  EXPECT_NE(shown.find("DNS:local.test"), std::string::npos) << shown;

  // 10 MiB bodies and keep-alive exchanges arrive intact through the decrypted flow.
  ASSERT_EQ(inEngine("curl -sS -v --cacert " + path("root.pem") + " https://local.test:8443/files/big -o " +
                         path("one") + " https://local.test:8443/files/big -o " + path("two"),
                     &out),
            0)
      << out << net_.engineLog();
  EXPECT_NE(out.find("issuer: C=US; ST=CA; L=LA; O=Pellumo; OU=Pellumo Certificate; CN=Pellumo CA"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
  const std::string expected = sha256(path("files/big"));
  EXPECT_EQ(sha256(path("one")), expected);
  EXPECT_EQ(sha256(path("two")), expected);

  // No server name: a leaf mirrored from the origin's certificate, then kept for the
  // address, so the next such flow is answered before the origin is asked at all.
  shown = presentedCertificate("-connect local.test:8443 -noservername");
  EXPECT_TRUE(std::regex_search(shown, std::regex("issuer=.*CN ?= ?Pellumo CA"))) << shown << net_.engineLog();
  EXPECT_TRUE(std::regex_search(shown, std::regex("subject=.*CN ?= ?local.test"))) << shown;
  EXPECT_NE(shown.find("DNS:other.test"), std::string::npos) << shown;  // the origin's names

  // A name not in the list passes unopened: the origin's own certificate.
  ASSERT_EQ(inEngine("curl -sS --cacert " + path("origin-ca.pem") + " https://other.test:8443/json", &out), 0) << out;
  EXPECT_EQ(out, "{\"a\":1,\"b\":[1]}");
  shown = presentedCertificate("-connect other.test:8443 -servername other.test");
  EXPECT_NE(shown.find("Origin Test CA"), std::string::npos) << shown;
  // A flow of the listed name that is not TLS passes unchanged.
  ASSERT_EQ(inEngine("curl -sS http://local.test:8080/json", &out), 0) << out;
  EXPECT_EQ(out, "{\"a\":1,\"b\":[1]}");

  // The mirrored leaf is kept for the address: with an origin that accepts and never
  // speaks TLS, the device is still answered (by the kept leaf, before the origin is
  // asked), where a flow that had to ask the origin first would hang.
  net_.stopServers();
  net_.startInServer(
      "python3 -c 'import socket\ns = socket.socket()\ns.setsockopt(1, 2, 1)\n"
      "s.bind((\"" +
      std::string(kServer) +
      "\", 8443))\ns.listen(8)\nheld = []\n"
      "while True: held.append(s.accept())'");
  ASSERT_TRUE(net_.waitForServer(kTLSPort, std::chrono::seconds(60)));
  shown = presentedCertificate("-connect local.test:8443 -noservername");
  EXPECT_TRUE(std::regex_search(shown, std::regex("issuer=.*CN ?= ?Pellumo CA"))) << shown << net_.engineLog(60);

  // The hello the origin of an inspected flow receives is the browser's hello of the
  // proxy roads (no ALPN, no tickets), byte for byte apart from its random parts.
  net_.stopServers();
  net_.startInServer(
      "python3 -c 'import socket, sys\ns = socket.socket()\ns.setsockopt(1, 2, 1)\n"
      "s.bind((\"" +
      std::string(kServer) +
      "\", 8443))\ns.listen(8)\nc = s.accept()[0]\nd = b\"\"\n"
      "while len(d) < 5 or len(d) < 5 + int.from_bytes(d[3:5], \"big\"):\n"
      "    more = c.recv(65536)\n    if not more: break\n    d += more\n"
      "open(sys.argv[1], \"w\").write(d.hex())\nc.close()' " +
      path("hello.hex"));
  ASSERT_TRUE(net_.waitForServer(kTLSPort, std::chrono::seconds(60)));
  inEngine("curl -sS --max-time 10 --cacert " + path("root.pem") + " https://local.test:8443/json");
  std::string hex;
  for (int i = 0; i < 100 && hex.empty(); i++) {
    hex = plm_trimBlanks(PLMFiles::readText(path("hello.hex")).value_or(""));
    if (hex.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(hex.empty()) << "the origin received no hello\n" << net_.engineLog(40);
  const PLMData hello = bytesFromHex(hex);
  EXPECT_EQ(hexFromBytes(canonicalClientHello(hello)), hexFromBytes(expectedProxyClientHello("local.test", {}, false)))
      << hex;
  ClientHello parsed;
  ASSERT_TRUE(parseClientHello(hello, &parsed));
  EXPECT_TRUE(isGrease(parsed.cipherSuites.front()));
  EXPECT_EQ(parsed.serverName, "local.test");
}

// Answers whose end is the connection's end (HTTP/1.0 without a length, HTTP/1.1 with
// Connection: close and no length) reach the device whole, and the device sees them
// end: inspected, passed under a body rule that cannot hold them, and in the clear.
TEST_F(InspectionNamespaceTest, AnswersEndingWithTheConnectionReachTheDeviceWhole) {
  makeOriginCertificate();
  configure("local.test", "^https://local\\.test:8443/close/small$ url response-body short response-body long\n");
  PLMUserDefaults::group()->setInteger(kPLMSettingsHTTPAnalyzerLevel, 1);
  startOrigin();
  startEngine();
  struct Case {
    std::string url, file;
  };
  const std::vector<Case> cases = {
      {"https://local.test:8443/until-close/small", "small"}, {"https://local.test:8443/until-close/big", "big"},
      {"https://local.test:8443/close/small", "small"},       {"https://local.test:8443/close/big", "big"},
      {"https://local.test:8443/until-fin/big", "big"},       {"http://local.test:8080/until-close/big", "big"},
      {"http://local.test:8080/close/small", "small"},
  };
  for (const auto& c : cases) {
    // The device's time limit only stops a flow that would never end.
    std::string out;
    EXPECT_EQ(
        inEngine("curl -sS --max-time 60 --cacert " + path("root.pem") + " -o " + path("got") + " " + c.url, &out), 0)
        << c.url << " " << out << net_.engineLog(60);
    EXPECT_EQ(sha256(path("got")), sha256(path("files/" + c.file))) << c.url;
  }
}

// An origin whose answer's head ends its lines in a bare LF, as clients accept: with a
// rule on the answer's head and without one, over TLS and in the clear, the next
// request of the kept-alive connection is answered on that same connection.
TEST_F(InspectionNamespaceTest, AnAnswerWithBareLFLineEndsLetsTheNextRequestThrough) {
  makeOriginCertificate();
  configure("local.test", "^https?://local\\.test:\\d+/lf/big$ url response-header OK response-header Fine\n");
  startOrigin();
  startEngine();
  for (const std::string origin : {"https://local.test:8443", "http://local.test:8080"}) {
    for (const std::string first : {"/lf/big", "/lf/small"}) {
      SCOPED_TRACE(origin + first);
      std::string out;
      EXPECT_EQ(
          inEngine("curl -sS --max-time 20 --cacert " + path("root.pem") + " -w '%{http_code} %{num_connects} ' -o " +
                       path("first") + " " + origin + first + " -o " + path("second") + " " + origin + "/files/small",
                   &out),
          0)
          << out << net_.engineLog(60);
      EXPECT_EQ(out, "200 1 200 0 ");
      EXPECT_EQ(sha256(path("first")), sha256(path("files/" + first.substr(4))));
      EXPECT_EQ(sha256(path("second")), sha256(path("files/small")));
    }
  }
}

// An inspected connection ends its TLS on each side as the other side ended its own:
// the server's close_notify is answered to the server and passed to the device after
// the answer, and the device's close_notify is answered to the device and passed to the
// server. A server that just closes the connection leaves the device without one.
TEST_F(InspectionNamespaceTest, EachSidesCloseNotifyIsAnsweredAndPassedOn) {
  makeOriginCertificate();
  configure("local.test");
  startOrigin();
  startEngine();
  struct Case {
    std::string mode, path, device, origin;
  };
  const std::vector<Case> cases = {
      {"server-closes", "/until-close/small", "clean", "tls-close answered /until-close/small"},
      {"client-closes", "/then-wait-close", "answered", "tls-close answered /then-wait-close"},
      {"server-closes", "/until-fin/small", "truncated", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    EXPECT_EQ(inEngine("timeout 60 python3 " + fixturePath("fixtures/tls_close_client.py") + " local.test " +
                           std::to_string(kTLSPort) + " " + path("root.pem") + " " + c.mode + " " + c.path,
                       &out),
              0)
        << out;
    EXPECT_EQ(out.substr(0, c.device.size()), c.device) << out << net_.engineLog(40);
    if (c.origin.empty()) continue;
    // The origin prints its line once the connection has ended on its side.
    std::string log;
    for (int i = 0; i < 100 && log.find("tls-close") == std::string::npos; i++) {
      runCommand("grep -h 'tls-close .* " + c.path + "$' " + path("origin.log"), &log);
      if (log.find("tls-close") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(log.find(c.origin), std::string::npos) << log;
  }
}

// Rewrites on inspected traffic, and the capture of the exchanges. The origin listens
// on 443, so the URLs the rules see carry no port.
TEST_F(InspectionNamespaceTest, RewritesAndCapturesInspectedExchanges) {
  makeOriginCertificate();
  // The first rule is found by search, so it serves /greet-chunked too.
  const std::string site = "^https://local\\.test/";
  configure("local.test",
            site + "greet url response-body world response-body pellumo\n" +  //
                site + "json$ url jsonjq-response-body '.a = 2'\n" +          //
                site + "json-gz$ url jsonjq-response-body '.'\n" +            //
                site + "headers$ url request-header User-Agent:[^\\r]+ request-header User-Agent: pellumo-agent\n" +
                "^http://local\\.test:8080/headers$ url request-header User-Agent:[^\\r]+ request-header "
                "User-Agent: pellumo-agent\n" +
                site + "moved$ url 302 https://local.test/new\n" +      //
                site + "temporary$ url 307 https://local.test/new\n" +  //
                site + "blocked$ url reject\n" +                        //
                site + "files/big$ url response-body x response-body y\n" + site +
                "bad-chunked$ url response-body x response-body y\n");
  PLMUserDefaults::group()->setInteger(kPLMSettingsHTTPAnalyzerLevel, 1);
  startOrigin(443);
  startEngine();
  const std::string curl = "curl -sS --cacert " + path("root.pem") + " ";
  const std::string url = "https://local.test";
  std::string out, head;

  // A gzip answer with a length: rewritten, sent uncompressed with its new length.
  ASSERT_EQ(inEngine(curl + "-D " + path("greet.head") + " " + url + "/greet", &out), 0) << out;
  EXPECT_EQ(out, "hello pellumo") << net_.engineLog(80);
  runCommand("cat " + path("greet.head"), &head);
  EXPECT_NE(head.find("Content-Length: 13\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Encoding: identity\r\n"), std::string::npos) << head;
  // The same chunked: one chunk and the last one.
  ASSERT_EQ(inEngine(curl + "--raw " + url + "/greet-chunked", &out), 0) << out;
  EXPECT_EQ(out, "d\r\nhello pellumo\r\n0\r\n\r\n");

  // jq: the new JSON with its length; a filter that leaves the text as it was leaves
  // the bytes as they were, framing and compression included.
  ASSERT_EQ(inEngine(curl + "-D " + path("json.head") + " " + url + "/json", &out), 0) << out;
  EXPECT_EQ(out, "{\"a\":2,\"b\":[1]}");
  runCommand("cat " + path("json.head"), &head);
  EXPECT_NE(head.find("Content-Length: 15\r\n"), std::string::npos) << head;
  std::string direct;
  ASSERT_EQ(runCommand("curl -sS --raw --cacert " + path("origin-ca.pem") + " --resolve local.test:443:" + kServer +
                           " " + url + "/json-gz | sha256sum",
                       &direct, net_.serverSide()),
            0);
  ASSERT_EQ(inEngine(curl + "--raw -D " + path("gz.head") + " " + url + "/json-gz | sha256sum", &out), 0) << out;
  EXPECT_EQ(out, direct);
  runCommand("cat " + path("gz.head"), &head);
  EXPECT_NE(head.find("Content-Encoding: gzip\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;

  // A request-header rule: the origin sees the new User-Agent. A head of 70,000 bytes
  // is too large for the rule: padding does not carry it past the rule, and the engine
  // answers it 431 and closes, as an origin answers a head too long (straight to the
  // origin, it is answered). The same on the plain road.
  const std::string pad(6990, 'p');
  std::string padding;
  for (int i = 0; i < 10; i++) padding += "-H \"X-Pad" + std::to_string(i) + ": " + pad + "\" ";
  for (const std::string& road : {url, "http://local.test:" + std::to_string(kPlainPort)}) {
    SCOPED_TRACE(road);
    ASSERT_EQ(inEngine(curl + road + "/headers", &out), 0) << out;
    EXPECT_NE(out.find("User-Agent: pellumo-agent\n"), std::string::npos) << out;
    ASSERT_EQ(inEngine(curl + "-D - " + padding + road + "/headers", &out), 0) << out.substr(0, 300);
    EXPECT_EQ(out.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << out.substr(0, 300);
    EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos) << out.substr(0, 300);
    EXPECT_NE(out.find("\r\n\r\nThe request head is longer than 65536 bytes\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("X-Pad0"), std::string::npos) << out.substr(0, 300);
    // A head with two body lengths is answered 400, as an origin answers it.
    ASSERT_EQ(inEngine(curl + "-D - -H \"Transfer-Encoding: chunked\" -H \"Content-Length: 1\" --data-binary x " +
                           road + "/headers",
                       &out),
              0)
        << out;
    EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n\r\nThe request cannot be read: both Content-Length and Transfer-Encoding\n"),
              std::string::npos)
        << out;
  }
  std::string origin;
  runCommand("cat " + path("origin.log"), &origin);
  EXPECT_EQ(origin.find("POST /headers"), std::string::npos) << origin;
  ASSERT_EQ(runCommand("curl -sS --cacert " + path("origin-ca.pem") + " --resolve local.test:443:" + kServer + " " +
                           padding + url + "/headers",
                       &out, net_.serverSide()),
            0);
  EXPECT_GT(out.size(), 70000u);

  // URL rules answered by the engine: nothing reaches the origin.
  ASSERT_EQ(inEngine(curl + "-o /dev/null -w \"%{http_code} %{redirect_url}\" " + url + "/moved", &out), 0) << out;
  EXPECT_EQ(out, "302 https://local.test/new");
  ASSERT_EQ(inEngine(curl + "-o /dev/null -w \"%{http_code} %{redirect_url}\" " + url + "/temporary", &out), 0) << out;
  EXPECT_EQ(out, "307 https://local.test/new");
  ASSERT_EQ(inEngine(curl + "-D - -o /dev/null " + url + "/blocked", &out), 0) << out;
  EXPECT_EQ(out.rfind("HTTP/1.1 404", 0), 0u) << out;
  runCommand("cat " + path("origin.log"), &origin);
  EXPECT_NE(origin.find("GET /greet HTTP/1.1"), std::string::npos) << origin;
  for (const char* answered : {"/moved", "/temporary", "/blocked"})
    EXPECT_EQ(origin.find(std::string("GET ") + answered), std::string::npos) << origin;

  // Bodies a rule cannot hold (10 MiB) or read (a chunk size no body holds) pass
  // unchanged.
  ASSERT_EQ(inEngine(curl + url + "/files/big | sha256sum", &out), 0);
  EXPECT_EQ(out.substr(0, 64), sha256(path("files/big")).substr(0, 64));
  inEngine(
      "printf \"GET /bad-chunked HTTP/1.1\\r\\nHost: local.test\\r\\n\\r\\n\" | timeout 10 openssl s_client "
      "-quiet -connect local.test:443 -servername local.test 2>/dev/null",
      &out);
  EXPECT_NE(out.find("\r\n\r\nffffffffffffffff\r\nhello\r\n0\r\n\r\n"), std::string::npos) << out;

  // The capture: one folder per exchange with its five files, holding what was sent.
  std::string found;
  runCommand("grep -rlx --include=basic '" + url + "/greet' " + net_.home() + " | head -1", &found);
  ASSERT_FALSE(found.empty()) << "no captured exchange of /greet";
  const std::string folder = std::filesystem::path(plm_trimBlanks(found)).parent_path().string();
  for (const char* name : {"basic", "request_headers", "request_body", "response_headers", "response_body"})
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << folder << " " << name;
  std::string captured;
  runCommand("cat " + folder + "/response_body", &captured);
  EXPECT_EQ(captured, "hello pellumo");
  runCommand("cat " + folder + "/request_headers", &captured);
  EXPECT_EQ(captured.rfind("GET /greet HTTP/1.1\r\n", 0), 0u) << captured;
  runCommand("cat " + folder + "/response_headers", &captured);
  EXPECT_NE(captured.find("Content-Length: 13\r\n"), std::string::npos) << captured;

  // A head refused behind a whole answer has no capture of its own: its 400 is not
  // added to the exchange before it.
  const std::string refused =
      "GET /captured-before HTTP/1.1\r\nHost: local.test\r\n\r\n"
      "GET /refused HTTP/1.1\r\nHost: local.test\r\nX-A: 1\r\n folded\r\n\r\n";
  std::ofstream(path("refused")) << "behind\t" + hexFromBytes(plm_data(refused)) + "\n";
  const std::string answered =
      sendRaw("local.test", net_.engineSide(), path("refused"), 443, path("root.pem"))["behind"];
  EXPECT_EQ(answered.rfind("HTTP/1.1 404 ", 0), 0u) << answered;
  EXPECT_NE(answered.find("\r\n\r\nHTTP/1.1 400 Bad Request\r\n"), std::string::npos) << answered;
  runCommand("grep -rlx --include=basic '" + url + "/captured-before' " + net_.home() + " | head -1", &found);
  ASSERT_FALSE(found.empty()) << "no captured exchange of /captured-before";
  runCommand("cat " + std::filesystem::path(plm_trimBlanks(found)).parent_path().string() + "/response_headers",
             &captured);
  EXPECT_EQ(captured.rfind("HTTP/1.1 404 ", 0), 0u) << captured;
  EXPECT_EQ(captured.find("HTTP/1.1 400"), std::string::npos) << captured;
}

// Request heads in every form a Node origin reads, sent raw: straight to the origin each
// is answered as a request; through the engine each meets its rule (a reject, a header
// rewrite), however it is spelled.
TEST_F(InspectionNamespaceTest, EveryRequestFormANodeOriginReadsMeetsTheRules) {
  const std::string missing = EngineNamespaces::missingPrograms({"node"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  makeOriginCertificate();
  const std::string host = std::string("(local\\.test|") + std::regex_replace(kServer, std::regex("\\."), "\\.") +
                           "):" + std::to_string(kPlainPort);
  configure("local.test", "^http://" + host + "/greet url reject\n" + "^http://" + host +
                              "/rewrite url request-header rewrite request-header hello\n");
  net_.startInServer(
      "node " + fixturePath("fixtures/echo_origin.js") + " " + kServer + " " + std::to_string(kPlainPort),
      path("node.log"));
  ASSERT_TRUE(net_.waitForServer(kPlainPort, std::chrono::seconds(60))) << "the Node origin did not listen";
  startEngine();

  const std::string name = "local.test:" + std::to_string(kPlainPort);
  struct Form {
    const char* name;
    std::function<std::string(const std::string&)> head;  // of the request for a path
  };
  const std::vector<Form> forms = {
      {"capitals", [&](const std::string& p) { return "GET " + p + " HTTP/1.1\r\nHOST: " + name + "\r\n\r\n"; }},
      {"no-blank", [&](const std::string& p) { return "GET " + p + " HTTP/1.1\r\nHost:" + name + "\r\n\r\n"; }},
      {"tab", [&](const std::string& p) { return "GET " + p + " HTTP/1.1\r\nHost:\t" + name + "\r\n\r\n"; }},
      {"trailing-blank", [&](const std::string& p) { return "GET " + p + " HTTP/1.1\r\nHost: " + name + " \r\n\r\n"; }},
      {"absolute",
       [&](const std::string& p) { return "GET http://" + name + p + " HTTP/1.1\r\nHost: other.test\r\n\r\n"; }},
      {"empty-line", [&](const std::string& p) { return "\r\nGET " + p + " HTTP/1.1\r\nHost: " + name + "\r\n\r\n"; }},
      {"pipelined",
       [&](const std::string& p) {
         return "GET /first HTTP/1.1\r\nHost: " + name + "\r\n\r\nGET " + p + " HTTP/1.1\r\nHost: " + name + "\r\n\r\n";
       }},
      {"http-1.0-without-host", [&](const std::string& p) { return "GET " + p + " HTTP/1.0\r\n\r\n"; }},
      {"two-blanks", [&](const std::string& p) { return "GET  " + p + " HTTP/1.1\r\nHost: " + name + "\r\n\r\n"; }},
      {"no-version", [&](const std::string& p) { return "GET " + p + "\r\nHost: " + name + "\r\n\r\n"; }},
  };
  // Each form twice: under the reject and under the rewrite.
  std::string cases;
  for (const auto& form : forms)
    for (const char* kind : {"greet", "rewrite"}) {
      const std::string head = form.head("/" + std::string(kind) + "-" + form.name);
      cases += std::string(form.name) + "-" + kind + "\t" + hexFromBytes(plm_data(head)) + "\n";
    }
  std::ofstream(path("cases")) << cases;
  auto send = [&](const std::string& target, SpawnPlace place) { return sendRaw(target, place, path("cases")); };

  // Straight to the origin: every form is a request it answers.
  auto direct = send(kServer, net_.serverSide());
  for (const auto& form : forms)
    for (const char* kind : {"greet", "rewrite"}) {
      const std::string key = std::string(form.name) + "-" + kind;
      EXPECT_NE(direct[key].find("/" + std::string(kind) + "-" + form.name + " host="), std::string::npos)
          << key << ": " << direct[key];
    }

  // Through the engine: rejected (answered by the engine, never reaching the origin) or
  // rewritten (the origin reads the new path).
  auto inspected = send("local.test", net_.engineSide());
  for (const auto& form : forms) {
    const std::string rejected = inspected[std::string(form.name) + "-greet"];
    EXPECT_NE(rejected.find("HTTP/1.1 404"), std::string::npos) << form.name << ": " << rejected << net_.engineLog(40);
    EXPECT_EQ(rejected.find("/greet-"), std::string::npos) << form.name << ": " << rejected;
    const std::string rewritten = inspected[std::string(form.name) + "-rewrite"];
    EXPECT_NE(rewritten.find("/hello-" + std::string(form.name) + " host="), std::string::npos)
        << form.name << ": " << rewritten << net_.engineLog(40);
    EXPECT_EQ(rewritten.find("/rewrite-"), std::string::npos) << form.name << ": " << rewritten;
    if (std::string(form.name) == "pipelined") {
      EXPECT_NE(rejected.find("GET /first host="), std::string::npos) << rejected;
      EXPECT_NE(rewritten.find("GET /first host="), std::string::npos) << rewritten;
    }
  }
}

// First request lines and field spellings Python's server (3.11) answers: straight to
// it every case is served, the request behind an odd first line too. Through the engine
// a first line read by its version's numbers is read, and the request behind it meets
// its reject; a line origins read apart is answered 400 and ends the flow before
// anything of it reaches the origin, and never passes the rest unseen. Header rules meet
// a field however it is spelled: a header condition rejects, a header rewrite takes the
// secret out. Heads that cannot be read are answered 400, in the clear and inspected.
TEST_F(InspectionNamespaceTest, OddFirstLinesAndFieldSpellingsMeetTheRules) {
  makeOriginCertificate();
  const std::string site = "^http://local\\.test:8080/";
  configure("local.test", site + "files/small url reject\n" + site +
                              "headers url request-header X-Secret:[^\\r]* request-header X-Secret: none\n" + site +
                              "reflect X-Secret: top url-and-header reject\n" +
                              "^https?://local\\.test:(8080|8443)/refused-body url request-body a request-body b\n");
  startOrigin();
  startEngine();
  const std::string name = "local.test:" + std::to_string(kPlainPort);
  const std::string behind = "GET /files/small HTTP/1.1\r\nHost: " + name + "\r\n\r\n";
  auto line = [&](const std::string& requestLine) { return requestLine + "\r\nHost: " + name + "\r\n\r\n" + behind; };
  struct Case {
    const char* name;
    std::string bytes;
    bool read;  // the first request is read: the origin answers it, the engine the second
  };
  const std::vector<Case> cases = {
      {"version-1.01", line("GET /headers HTTP/1.01"), true},
      {"version-1.10", line("GET /headers HTTP/1.10"), true},
      {"version-01.1", line("GET /headers HTTP/01.1"), true},
      {"nbsp-blank", line("GET\xa0/headers HTTP/1.1"), false},
      {"nbsp-before-version", line("GET /headers\xa0HTTP/1.1"), false},
      {"separator-blank", line("GET\x1c/headers\x1cHTTP/1.1"), false},
      {"control-in-target",
       line("GET /head\x01"
            "ers HTTP/1.1"),
       false},
      {"bare-cr-blank", line("GET\r/headers HTTP/1.1"), false},
  };
  struct Field {
    const char* name;
    std::string bytes;
  };
  const std::vector<Field> fields = {
      {"rewrite-lower", "GET /headers HTTP/1.1\r\nHost: " + name + "\r\nx-secret:topsecret\r\n\r\n"},
      {"rewrite-capitals", "GET /headers HTTP/1.1\r\nHost: " + name + "\r\nX-SECRET:\ttopsecret\r\n\r\n"},
      {"rewrite-lf", "GET /headers HTTP/1.1\nHost: " + name + "\nX-Secret:topsecret\n\n"},
      {"condition-lower", "GET /reflect HTTP/1.1\r\nHost: " + name + "\r\nx-secret:top\r\n\r\n"},
      {"condition-tab", "GET /reflect HTTP/1.1\r\nHost: " + name + "\r\nX-Secret:\ttop\r\n\r\n"},
  };
  std::string lines;
  for (const auto& c : cases) lines += std::string(c.name) + "\t" + hexFromBytes(plm_data(c.bytes)) + "\n";
  for (const auto& f : fields) lines += std::string(f.name) + "\t" + hexFromBytes(plm_data(f.bytes)) + "\n";
  std::ofstream(path("cases")) << lines;

  // Through the engine first: the origin's log then shows what reached it.
  auto inspected = sendRaw("local.test", net_.engineSide(), path("cases"));
  for (const auto& c : cases) {
    const std::string& answer = inspected[c.name];
    EXPECT_EQ(answer.find("a short answer"), std::string::npos) << c.name << ": the request behind passed unseen\n"
                                                                << answer << net_.engineLog(40);
    if (c.read) {
      EXPECT_NE(answer.find("GET /headers HTTP/"), std::string::npos) << c.name << ": " << answer;
      EXPECT_NE(answer.find("HTTP/1.1 404"), std::string::npos) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.name << ": " << answer;
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.name << ": " << answer;
    }
  }
  for (const auto& f : fields) {
    const std::string& answer = inspected[f.name];
    EXPECT_EQ(answer.find("top"), std::string::npos) << f.name << ": " << answer << net_.engineLog(40);
    if (std::string_view(f.name).starts_with("rewrite"))
      EXPECT_NE(plm_asciiLowercased(answer).find("x-secret: none"), std::string::npos) << f.name << ": " << answer;
    else
      EXPECT_NE(answer.find("HTTP/1.1 404"), std::string::npos) << f.name << ": " << answer;
  }
  std::string origin;
  runCommand("cat " + path("origin.log"), &origin);
  EXPECT_EQ(origin.find("/files/small"), std::string::npos) << origin;
  EXPECT_EQ(origin.find("/reflect"), std::string::npos) << origin;

  // Heads that cannot be read, on the plain road (a rule on the port) and the inspected
  // one: 400 with the reason and the close, behind a whole answer too; nothing of them
  // reaches the origin.
  struct Refused {
    const char* name;
    std::string bytes, before, why;  // `before`: what the origin's answer of a request ahead shows
    bool head = false;
  };
  auto refusedCases = [](const std::string& host) {
    const std::string get = "GET /refused HTTP/1.1\r\nHost: " + host + "\r\n";
    return std::vector<Refused>{
        {"folded", get + "X-A: 1\r\n folded\r\n\r\n", "", "a folded header line"},
        {"two-lengths", get + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
         "both Content-Length and Transfer-Encoding"},
        {"bare-cr", get + "X-A: a\rb\r\n\r\n", "", "a header line holding a bare CR"},
        {"head-folded", "HEAD /refused HTTP/1.1\r\nHost: " + host + "\r\nX-A: 1\r\n\tfolded\r\n\r\n", "",
         "a folded header line", true},
        {"broken-chunk-held-by-a-body-rule",
         "POST /refused-body HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n",
         "", "a chunk size that is not a hexadecimal number"},
        {"behind-an-answer",
         "GET /first-refused HTTP/1.1\r\nHost: " + host + "\r\n\r\n" + get + "X-A: 1\r\n folded\r\n\r\n",
         "HTTP/1.1 404 ", "a folded header line"},
    };
  };
  struct Road {
    std::string host;
    int port;
    std::string cafile;
  };
  for (const Road& road :
       {Road{name, kPlainPort, ""}, Road{"local.test:" + std::to_string(kTLSPort), kTLSPort, path("root.pem")}}) {
    SCOPED_TRACE(road.host);
    const auto refused = refusedCases(road.host);
    std::string refusedLines;
    for (const auto& r : refused) refusedLines += std::string(r.name) + "\t" + hexFromBytes(plm_data(r.bytes)) + "\n";
    std::ofstream(path("refused")) << refusedLines;
    auto answers = sendRaw("local.test", net_.engineSide(), path("refused"), road.port, road.cafile);
    for (const auto& r : refused) {
      const std::string& answer = answers[r.name];
      const std::string body = r.head ? "" : "The request cannot be read: " + r.why + "\n";
      const std::string expected =
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      EXPECT_EQ(answer.rfind(r.before, 0), 0u) << r.name << ": " << answer << net_.engineLog(40);
      const size_t at = r.before.empty() ? 0 : answer.find("HTTP/1.1 400 ");
      EXPECT_EQ(at == std::string::npos ? answer : answer.substr(at), expected) << r.name << ": " << answer;
    }
  }
  runCommand("cat " + path("origin.log"), &origin);
  EXPECT_NE(origin.find("GET /first-refused "), std::string::npos) << origin;
  EXPECT_EQ(origin.find("/refused "), std::string::npos) << origin;
  EXPECT_EQ(origin.find("/refused-body"), std::string::npos) << origin;

  // Straight to the origin every one is answered as a request, the one behind too.
  auto direct = sendRaw(kServer, net_.serverSide(), path("cases"));
  for (const auto& c : cases) {
    EXPECT_NE(direct[c.name].find("a short answer"), std::string::npos) << c.name << ": " << direct[c.name];
    EXPECT_NE(direct[c.name].find("HTTP/1.1 200"), std::string::npos) << c.name;
  }
  for (const auto& f : fields)
    EXPECT_NE(direct[f.name].find("top"), std::string::npos) << f.name << ": " << direct[f.name];
}

// Scripts on inspected traffic, run by the engine's script machine.
TEST_F(InspectionNamespaceTest, ScriptsRewriteAnswerAndFailAsTheyShould) {
  makeOriginCertificate();
  const std::map<std::string, std::string> scripts = {
      {"body.js", "$done({status: 'HTTP/1.1 201 Created', headers: {'X-A': '1'}, body: 'hello'});"},
      {"headers-only.js", "$done({headers: {'X-A': '1'}});"},
      {"echo.js",
       "$done({headers: {'content-length': '99', 'Connection': 'x', 'Content-Type': 'text/plain'}, body: 'hi'});"},
      {"silent.js", "console.log('no answer');"},
      {"request.js",
       "$done({method: 'POST', path: '/reflect', headers: {'Host': 'local.test', 'X-Script': $request.method}, "
       "body: 'changed ' + $request.body});"},
      {"throw.js", "throw new Error('refused');"},
      {"slow.js", "console.log('thinking');"},
  };
  const std::string directory = PLMFileManager::scriptCacheDirectoryURL();
  std::filesystem::create_directories(directory);
  for (const auto& [name, text] : scripts) std::ofstream(directory + "/" + *plm_entryMD5Name(name)) << text;
  const std::string site = "^https://local\\.test/";
  configure("local.test", site + "greet-chunked$ url script-response-body body.js\n" +     //
                              site + "json$ url script-response-body headers-only.js\n" +  //
                              site + "echo$ url script-echo-response echo.js\n" +          //
                              site + "silent$ url script-echo-response silent.js\n" +      //
                              site + "change$ url script-request-body request.js\n" +      //
                              site + "throw$ url script-request-header throw.js\n" +       //
                              site + "greet$ url script-response-body slow.js\n" +         //
                              site + "files/big$ url script-response-body missing.js\n");
  startOrigin(443);
  startEngine();
  const std::string curl = "curl -sS --cacert " + path("root.pem") + " ";
  const std::string url = "https://local.test";
  std::string out, head;

  // A body script's status, headers and body on a chunked answer: one chunk.
  ASSERT_EQ(inEngine(curl + "--raw -D " + path("body.head") + " " + url + "/greet-chunked", &out), 0) << out;
  EXPECT_EQ(out, "5\r\nhello\r\n0\r\n\r\n") << net_.engineLog(80);
  runCommand("cat " + path("body.head"), &head);
  EXPECT_EQ(head.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("X-A: 1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  // Headers without a body on a response that has one: unchanged.
  ASSERT_EQ(inEngine(curl + "-D " + path("json.head") + " " + url + "/json", &out), 0) << out;
  EXPECT_EQ(out, "{\"a\":1,\"b\":[1]}");
  runCommand("cat " + path("json.head"), &head);
  EXPECT_EQ(head.find("X-A"), std::string::npos) << head;

  // The script echo: gzip-coded, closing, its own length; nothing reaches the origin.
  ASSERT_EQ(inEngine(curl + "--compressed -D " + path("echo.head") + " " + url + "/echo", &out), 0) << out;
  EXPECT_EQ(out, "hi") << net_.engineLog(80);
  runCommand("cat " + path("echo.head"), &head);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  for (const char* line : {"Content-Encoding: gzip\r\n", "Content-Type: text/plain\r\n", "Connection: close\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << head;
  const std::regex length("Content-Length: ([0-9]+)\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(head, match, length)) << head;
  EXPECT_NE(match[1].str(), "99");
  EXPECT_EQ(head.find("\r\nConnection: x"), std::string::npos) << head;
  // Without $done: no answer of the script; after its 6 s the path's own answer.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(inEngine(curl + "-D " + path("silent.head") + " " + url + "/silent", &out), 0) << out;
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(5900));
  EXPECT_EQ(out, "");
  runCommand("cat " + path("silent.head"), &head);
  EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos) << head;

  // A request script changes method, path, headers and body on the way.
  ASSERT_EQ(inEngine(curl + "-X PUT --data original " + url + "/change", &out), 0) << out;
  EXPECT_EQ(out.rfind("POST /reflect HTTP/1.1\r\n", 0), 0u) << out << net_.engineLog(80);
  EXPECT_NE(out.find("X-Script: PUT\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Length: 16\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 16), "changed original") << out;
  // A header script that throws ends the flow; the origin sees nothing of it.
  EXPECT_NE(inEngine(curl + url + "/throw", &out), 0) << out;
  // A body script past its time passes the response as it came.
  const auto slow = std::chrono::steady_clock::now();
  ASSERT_EQ(inEngine(curl + "--compressed " + url + "/greet", &out), 0) << out;
  EXPECT_EQ(out, "hello world");
  EXPECT_GE(std::chrono::steady_clock::now() - slow, std::chrono::milliseconds(9900));
  // A body rule whose script is missing passes the response unchanged.
  ASSERT_EQ(inEngine(curl + url + "/files/big | sha256sum", &out), 0);
  EXPECT_EQ(out.substr(0, 64), sha256(path("files/big")).substr(0, 64));
  std::string origin;
  runCommand("cat " + path("origin.log"), &origin);
  for (const char* answered : {"/echo", "/silent", "/throw", "/change"})
    EXPECT_EQ(origin.find(std::string(" ") + answered + " "), std::string::npos) << answered << origin;
}

}  // namespace
}  // namespace plm::test
