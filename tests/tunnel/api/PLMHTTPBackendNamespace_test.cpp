// The HTTP backend and the configuration API end to end: pellumo-tunnel runs as root in
// network namespaces the test makes (EngineNamespaces.h), with the backend switched on
// at 127.0.0.1:9999 of the engine's namespace; curl, openssl and a Python client are
// the programs that ask it, from that namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EngineNamespaces.h"
#include "InterceptionRoot.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 93\r\nConnection: close\r\n\r\n"
    "<html><head><title>404 Not Found</title></head><center><h1>404 Not Found</h1></center></html>";
const std::string kInternalError =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 117\r\nConnection: close\r\n\r\n"
    "<html><head><title>500 Internal Server Error</title></head><center><h1>500 Internal Server "
    "Error</h1></center></html>";

// The backend's lines and their scripts.
const char* const kBackends =
    "hello.js, tag=hello, path=^/hello\n"
    "number.js, tag=number, path=^/number\n"
    "slow.js, tag=slow, path=^/slow\n"
    "dns.js, tag=dns, path=^/dns\n"
    "mode.js, tag=mode, path=^/mode/\n";

// Opens three connections whose scripts never finish, then 33 that wait, then one more:
// prints what became of the last and of one waiting connection.
constexpr const char* kCrowd = R"(
import socket
def connect():
    s = socket.create_connection(("127.0.0.1", 9999), timeout=5)
    return s
served = [connect() for _ in range(3)]
for s in served:
    s.sendall(b"GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
waiting = [connect() for _ in range(33)]
last = connect()
def state(s, seconds):
    s.settimeout(seconds)
    try:
        return "closed" if s.recv(1) == b"" else "answered"
    except socket.timeout:
        return "open"
    except ConnectionResetError:
        return "closed"
print("last", state(last, 5))
print("waiting", state(waiting[-1], 1))
)";

// Sends the request bytes given (Python escapes) and prints how many bytes came back
// before the server closed.
constexpr const char* kRawClient = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", 9999), timeout=10)
s.sendall(sys.argv[1].encode().decode("unicode_escape").encode("latin-1"))
received = b""
while True:
    piece = s.recv(65536)
    if not piece:
        break
    received += piece
print("received", len(received))
)";

// OpenSSL is set up as the programs set it up, before any case calls into it.
[[maybe_unused]] const bool kOpenSSLReady = (PLMOpenSSLInit(), true);

// The namespaces and their DNS serve every case; each case has a home and an engine of
// its own.
class HTTPBackendNamespaceTest : public SharedEngineNamespacesTest<HTTPBackendNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    std::string reason = EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq", "curl", "openssl", "python3"});
    if (!reason.empty()) return reason;
    return ns.build({}, "", &reason, "api") ? "" : "could not build the namespaces: " + reason;
  }

 protected:
  void SetUp() override {
    SharedEngineNamespacesTest::SetUp();
    if (HasFatalFailure()) return;
    cacheScript("hello.js", "$done({status: 'HTTP/1.1 200 OK', body: 'hello'});");
    cacheScript("number.js", "$done({status: 200, body: 'hello'});");
    cacheScript("slow.js", "console.log('slow ' + $request.path);");
    cacheScript("dns.js",
                "$configuration.sendMessage({action: 'dns_update_cache', content: $request.path === '/dns/v6' ?"
                " {host: 'v6.test', ips: ['::1']} : {host: 'api.test', ips: ['10.0.0.1', '10.0.0.1']}})"
                ".then(a => $done({body: JSON.stringify(a.ret)}));");
    cacheScript("mode.js",
                "$configuration.sendMessage({action: 'set_running_mode', content: $request.path.split('/')[2]})"
                ".then(a => $done({body: JSON.stringify(a)}));");
    PLMUserDefaults::group()->setBool(kPLMHTTPBackendIsOn, true);
    // Warnings reach the engine's log.
    PLMUserDefaults::group()->setInteger(kPLMNetworkExtensionAppLogLevel, 7);
  }

  void cacheScript(const std::string& location, const std::string& text) {
    const std::string directory = ns_.home() + "/group/Documents/script_cache";
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/" + PLMSystemInfo::md5HexLowercaseForString(location)) << text;
  }

  // The configuration with the backend lines and, when given, the inspection root.
  void configure(const std::string& mitm = "", const std::string& moreBackends = "") {
    ns_.writeConfiguration(
        "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
        "[filter_local]\nfinal, direct\n[rewrite_local]\n[task_local]\n[http_backend]\n" +
        std::string(kBackends) + moreBackends + "[mitm]\n" + mitm);
  }

  void start() {
    std::string reason;
    ASSERT_TRUE(ns_.startServing(&reason)) << reason;
    ASSERT_TRUE(
        SocketTable(ns_.engineNamespace()).waitFor(SocketTable::Kind::tcpListener, 9999, "", std::chrono::seconds(20)))
        << "the backend never listened\n"
        << ns_.engineLog();
  }

  // curl -i in the engine's namespace: its exit status, and the response as received.
  int curl(const std::string& arguments, std::string* response) const {
    const std::string file = ns_.home() + "/response";
    std::filesystem::remove(file);
    std::string out;
    const int status =
        runCommand("curl -sS -i --max-time 10 -o " + file + " " + arguments + " 2>&1", &out, ns_.engineSide());
    *response = PLMFiles::readText(file).value_or("") + (status ? out : "");
    return status;
  }

  // What rawClient printed for the request.
  std::string raw(const std::string& request) const {
    const std::string client = ns_.home() + "/raw.py";
    std::ofstream(client) << kRawClient;
    std::string out;
    runCommand("python3 " + client + " '" + request + "' 2>&1", &out, ns_.engineSide());
    return out;
  }
};

TEST_F(HTTPBackendNamespaceTest, ScriptsAnswerAndTheCannedResponsesCoverTheRest) {
  configure();
  start();
  std::string response;
  ASSERT_EQ(curl("http://127.0.0.1:9999/hello", &response), 0) << response << ns_.engineLog();
  EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
  EXPECT_EQ(curl("http://127.0.0.1:9999/nothing", &response), 0) << response;
  EXPECT_EQ(response, kNotFound);
  // A status that is no text makes no response of its own.
  EXPECT_EQ(curl("http://127.0.0.1:9999/number", &response), 0) << response;
  EXPECT_EQ(response, kInternalError);
  // Host must be written as "Host" or "host": the request is closed without an answer.
  EXPECT_EQ(raw("GET /hello HTTP/1.1\\r\\nHOST: 127.0.0.1\\r\\n\\r\\n"), "received 0\n");
  EXPECT_EQ(raw("GET /hello HTTP/1.1\\r\\nhost: 127.0.0.1\\r\\n\\r\\n"), "received 67\n");
  EXPECT_NE(ns_.engineLog().find("[PLMHTTPBackendManager] Unsupported HTTP request."), std::string::npos);
  // A body is read through its framing (chunked here) before the script runs.
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' --data-binary 'payload' http://127.0.0.1:9999/hello", &response), 0)
      << response;
  EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");

  // Once scripts ran in the engine, its signals still do what they did: SIGUSR1 logs
  // the counts (the script engine suspends its threads with a signal of its own).
  ASSERT_EQ(kill(ns_.enginePid(), SIGUSR1), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ns_.engineLog().find("[PLMTCPStack] Flows") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(ns_.engineLog().find("[PLMTCPStack] Flows"), std::string::npos) << ns_.engineLog();

  // The configuration reload takes the backend lines anew.
  EXPECT_EQ(curl("http://127.0.0.1:9999/again", &response), 0) << response;
  EXPECT_EQ(response, kNotFound);
  configure("", "hello.js, tag=again, path=^/again\n");
  std::string out;
  ASSERT_EQ(ns_.message({"2", "database-date=0", "duplicated-filter=0"}, &out), 0) << out;
  EXPECT_EQ(out.rfind("reply 3", 0), 0u) << out;
  EXPECT_EQ(curl("http://127.0.0.1:9999/again", &response), 0) << response;
  EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

TEST_F(HTTPBackendNamespaceTest, ScriptsChangeTheEnginesDNSAndRunningMode) {
  configure();
  start();
  std::string response;
  ASSERT_EQ(curl("http://127.0.0.1:9999/dns", &response), 0) << response << ns_.engineLog();
  EXPECT_EQ(response.substr(response.find("\r\n\r\n") + 4),
            R"({"api.test":{"host":"api.test","ips":["10.0.0.1"],"ttl":0}})");
  // The engine's resolver answers the script's address from now on.
  std::string out;
  ASSERT_EQ(ns_.message({"45", "dns-domain=api.test"}, &out), 0) << out;
  EXPECT_NE(out.find("10.0.0.1"), std::string::npos) << out;
  ASSERT_EQ(curl("http://127.0.0.1:9999/dns/v6", &response), 0) << response;
  EXPECT_EQ(response.substr(response.find("\r\n\r\n") + 4), "{}");

  ASSERT_EQ(curl("http://127.0.0.1:9999/mode/all_direct", &response), 0) << response;
  EXPECT_EQ(response.substr(response.find("\r\n\r\n") + 4), R"({"ret":{"running_mode":"all_direct"}})");
  ASSERT_EQ(curl("http://127.0.0.1:9999/mode/FILTER", &response), 0) << response;
  EXPECT_EQ(response.substr(response.find("\r\n\r\n") + 4), R"({"ret":{"running_mode":"filter"}})");
  ASSERT_EQ(curl("http://127.0.0.1:9999/mode/sideways", &response), 0) << response;
  EXPECT_EQ(response.substr(response.find("\r\n\r\n") + 4), R"({"error":"invalid content."})");
  const std::string log = ns_.engineLog(400);
  EXPECT_NE(log.find("[PLMConfigurationAPI] Script dns sets the DNS answer of api.test to 10.0.0.1"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[PLMConfigurationAPI] Script mode sets the running mode to all_direct."), std::string::npos)
      << log;
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

TEST_F(HTTPBackendNamespaceTest, TLSOnTheSamePortWithALeafForTheServerName) {
  const std::string rootFile = ns_.home() + "/root.pem";
  const auto root = makeInterceptionRoot(rootFile);
  ASSERT_TRUE(root);
  configure(root->mitmLines());
  start();
  std::string response;
  ASSERT_EQ(curl("--cacert " + rootFile + " --resolve backend.test:9999:127.0.0.1 https://backend.test:9999/hello",
                 &response),
            0)
      << response << ns_.engineLog();
  EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
  std::string shown;
  runCommand(
      "echo | timeout 10 openssl s_client -connect 127.0.0.1:9999 -servername other.test "
      "2>/dev/null | openssl x509 -noout -subject",
      &shown, ns_.engineSide());
  EXPECT_NE(shown.find("CN = other.test"), std::string::npos) << shown;
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

TEST_F(HTTPBackendNamespaceTest, TheApplicationStopsARunAndEvaluatesScripts) {
  // The script names its engine and never calls $done.
  cacheScript("held.js", "console.log('held ' + $$PLMBase.PLMJSEngineIdentifier);");
  configure("", "held.js, tag=held, path=^/held\n");
  // On every interface, loopback included.
  PLMUserDefaults::group()->setObject(kPLMHTTPBackendAddress, PLMValue("0.0.0.0"));
  start();
  std::string response;
  for (const std::string& address : {std::string("127.0.0.1"), std::string(EngineNamespaces::kLinkAddress)}) {
    EXPECT_EQ(curl("http://" + address + ":9999/hello", &response), 0) << response;
    EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello") << address;
  }
  const std::string file = ns_.home() + "/held-response";
  ASSERT_EQ(runCommand("curl -sS -i --max-time 25 -o " + file + " http://127.0.0.1:9999/held >/dev/null 2>&1 &",
                       nullptr, ns_.engineSide()),
            0);
  std::string identifier;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (identifier.empty() && std::chrono::steady_clock::now() < deadline) {
    const std::string log = ns_.engineLog(400);
    const size_t at = log.find("[JS Console]: held ");
    if (at != std::string::npos) identifier = log.substr(at + 19, 36);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(identifier.size(), 36u) << ns_.engineLog();
  // Stopped from the application, the run has no result: the client gets the 500.
  std::string out;
  ASSERT_EQ(ns_.message({"26", "engine-identifier=" + identifier}, &out), 0) << out;
  EXPECT_EQ(out, "acknowledged\n");
  response.clear();
  while (response != kInternalError && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
    response = PLMFiles::readText(file).value_or("");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(response, kInternalError) << ns_.engineLog();
  EXPECT_NE(ns_.engineLog().find("[PLMHTTPBackendManager] The response should be a object."), std::string::npos);

  // An evaluation is acknowledged once it ran.
  ASSERT_EQ(ns_.message({"24", "evaluate-script=console.log(\"evaluated here\"); $done();"}, &out), 0) << out;
  EXPECT_EQ(out, "acknowledged\n");
  EXPECT_NE(ns_.engineLog().find("[JS Console]: evaluated here"), std::string::npos) << ns_.engineLog();
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

TEST_F(HTTPBackendNamespaceTest, ThreeServedThirtyThreeWaitingAndTheNextClosed) {
  configure();
  start();
  const std::string client = ns_.home() + "/crowd.py";
  std::ofstream(client) << kCrowd;
  std::string out;
  ASSERT_EQ(runCommand("python3 " + client + " 2>&1", &out, ns_.engineSide()), 0) << out;
  EXPECT_NE(out.find("last closed"), std::string::npos) << out << ns_.engineLog();
  EXPECT_NE(out.find("waiting open"), std::string::npos) << out;
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

}  // namespace
}  // namespace plm::test
