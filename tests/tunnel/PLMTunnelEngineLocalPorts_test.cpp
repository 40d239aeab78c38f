// The engine's local HTTP, SOCKS5 and Shadowsocks ports end to end: pellumo-tunnel in a
// namespace of its own ("eng", the user's machine), and in "srv", on the private link
// between them, another machine: curl, ss-local, and a Python origin that writes each
// answer in two pieces. The ports serve the machine itself on loopback and, once opened
// to other devices, the other machine; the sharing port serves the other machine only.
// What the HTTP port hands the origin (the Host, the path, the order of pipelined
// answers) is what the origin reports back.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineNamespaces.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace localports {

using namespace std::chrono_literals;

constexpr const char* kLinkAddress = EngineNamespaces::kLinkAddress;      // the engine's machine
constexpr const char* kServerAddress = EngineNamespaces::kServerAddress;  // the other machine, s.test
constexpr const char* kSecondOrigin = "10.203.0.4";                       // t.test
constexpr int kOriginPort = 8081;
constexpr int kHTTPPort = 18899, kSOCKS5Port = 19988, kSharingPort = 18388;
constexpr const char* kSharingPassword = "share-pw";

const char* const kConfiguration =
    "[general]\n"
    "[dns]\n"
    "[policy]\n"
    "[server_remote]\n"
    "[filter_remote]\n"
    "[rewrite_remote]\n"
    "[server_local]\n"
    "shadowsocks = 10.203.0.2:8388, method = aes-128-gcm, password = up-pw, tag = SS\n"
    "[filter_local]\n"
    "host-suffix, proxied.test, SS\n"
    "user-agent, BadAgent1, reject\n"
    "host-suffix, blocked.test, reject\n"
    "final, direct\n"
    "[rewrite_local]\n"
    "[mitm]\n";

// A raw client: sends its bytes in one write and prints all that comes back until the
// port closes or is quiet for 3 s.
const char* const kRawClient = R"(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
s.sendall(sys.argv[2].encode().decode('unicode_escape').encode('latin-1'))
s.settimeout(3)
got = b''
try:
    while True:
        piece = s.recv(65536)
        if not piece: break
        got += piece
except socket.timeout:
    pass
sys.stdout.write(got.decode('latin-1'))
)";

// The clients' SOCKS5 opening to host:8081 (no authentication, a name), up to the
// server's whole answer.
const char* const kSOCKS5Open = R"(
def socks5_open(s, host):
    s.sendall(b'\x05\x01\x00')
    assert s.recv(2) == b'\x05\x00'
    s.sendall(b'\x05\x01\x00\x03' + bytes([len(host)]) + host.encode() + (8081).to_bytes(2, 'big'))
    answer = b''
    while len(answer) < 10: answer += s.recv(10 - len(answer))
)";

// A reader that stops for a while: through the HTTP port (an absolute-URI request) or
// the SOCKS5 port it asks for a URL, takes the first 64 KiB, reads nothing for some
// seconds, then reads to the end. Prints the body's length and whether every byte was
// the origin's pattern.
const std::string kPausingReader = std::string(kSOCKS5Open) + R"(
import socket, sys, time
port, way, host, path, pause = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
s = socket.create_connection(('127.0.0.1', port), timeout=30)
if way == 'socks5':
    socks5_open(s, host)
    target = path
else:
    target = 'http://%s:8081%s' % (host, path)
s.sendall(('GET %s HTTP/1.1\r\nHost: %s:8081\r\nConnection: close\r\n\r\n' % (target, host)).encode())
got = b''
while len(got) < 65536:
    piece = s.recv(65536)
    if not piece: break
    got += piece
time.sleep(pause)
while True:
    piece = s.recv(1 << 20)
    if not piece: break
    got += piece
body = got[got.find(b'\r\n\r\n') + 4:]
pattern = bytes(range(256)) * (len(body) // 256 + 1)
print(len(body), body == pattern[:len(body)])
)";

// One kept-alive connection to s.test:8081 carrying several requests: one alone, two
// pipelined in one write, one whose head comes in two writes, a POST whose body (which
// reads like requests) comes in two writes. Directly (through the device), as
// absolute-form requests to the HTTP port, in a CONNECT tunnel, or in a SOCKS5 tunnel
// (the SOCKS5 port, or ss-local in front of the sharing port). Prints each answer's
// first line of body. With a third argument it begins with bytes of another protocol
// (a TLS record's start), sends a request behind them, reads to the end and prints
// "ended".
const std::string kKeptAliveClient = std::string(kSOCKS5Open) + R"(
import socket, sys, time
way, port = sys.argv[1], int(sys.argv[2])
host = 's.test'
s = socket.create_connection((host, 8081) if way == 'direct' else ('127.0.0.1', port), timeout=10)
if way == 'socks5':
    socks5_open(s, host)
elif way == 'connect':
    s.sendall(b'CONNECT s.test:8081 HTTP/1.1\r\nHost: s.test:8081\r\n\r\n')
    answer = b''
    while not answer.endswith(b'\r\n\r\n'): answer += s.recv(1)
got = b''
def request(method, path, extra=''):
    target = 'http://s.test:8081' + path if way == 'http' else path
    return ('%s %s HTTP/1.1\r\nHost: s.test:8081\r\n%s\r\n' % (method, target, extra)).encode()
if len(sys.argv) > 3:
    s.sendall(b'\x16\x03\x01\x00\x04\x01\x00\x00\x00')
    time.sleep(0.2)
    s.sendall(request('GET', '/k9'))
    while s.recv(65536): pass
    print('ended')
    sys.exit(0)
def answer():
    global got
    while b'\r\n\r\n' not in got: got += s.recv(65536)
    head, got = got.split(b'\r\n\r\n', 1)
    length = int([l for l in head.split(b'\r\n') if l.lower().startswith(b'content-length:')][0].split(b':')[1])
    while len(got) < length: got += s.recv(65536)
    body, got = got[:length], got[length:]
    print(body.decode().split(' host=')[0])
s.sendall(request('GET', '/k1'))
answer()
s.sendall(request('GET', '/k2') + request('GET', '/k3'))
answer()
answer()
split = request('GET', '/k4')
s.sendall(split[:9])
time.sleep(0.3)
s.sendall(split[9:])
answer()
body = b'GET /inside HTTP/1.1\r\nHost: s.test:8081\r\n\r\n' * 40
s.sendall(request('POST', '/k5', 'Content-Length: %d\r\n' % len(body)) + body[:1000])
time.sleep(0.3)
s.sendall(body[1000:])
answer()
s.close()
)";

// One kept-alive connection carrying two requests, directly (through the device), as
// absolute-form requests to the HTTP port, or in a SOCKS5 tunnel: first a GET /big with
// a padded head (a long request, a 1 MiB answer), then a short GET /after. Prints each
// answer's body length.
const std::string kTwoRequestsClient = std::string(kSOCKS5Open) + R"(
import socket, sys
way, port, host = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.create_connection((host, 8081) if way == 'direct' else ('127.0.0.1', port), timeout=10)
if way == 'socks5':
    socks5_open(s, host)
got = b''
def ask(path, extra=''):
    global got
    target = 'http://%s:8081%s' % (host, path) if way == 'http' else path
    s.sendall(('GET %s HTTP/1.1\r\nHost: %s:8081\r\n%s\r\n' % (target, host, extra)).encode())
    while b'\r\n\r\n' not in got: got += s.recv(65536)
    head, got = got.split(b'\r\n\r\n', 1)
    length = int([l for l in head.split(b'\r\n') if l.lower().startswith(b'content-length:')][0].split(b':')[1])
    while len(got) < length: got += s.recv(65536)
    got = got[length:]
    print(length)
ask('/big', 'X-Pad: %s\r\n' % ('p' * 600))
ask('/after')
s.close()
)";

class EngineLocalPortsTest : public SharedEngineNamespacesTest<EngineLocalPortsTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    std::string reason = EngineNamespaces::missingPrograms(
        {"ip", "dnsmasq", "curl", "ss-local", "ss-server", "obfs-local", "python3", "setpriv", "sqlite3"});
    if (!reason.empty()) return reason;
    if (!ns.build({kSecondOrigin},
                  "--address=/s.test/" + std::string(kServerAddress) + " --address=/t.test/" + kSecondOrigin +
                      " --address=/blocked.test/" + kServerAddress + " --address=/proxied.test/" + kServerAddress,
                  &reason))
      return "could not build the namespaces: " + reason;
    // The upstream server the filters send proxied.test to; it names what it carried.
    ns.startInServer("ss-server -s " + std::string(kServerAddress) + " -p 8388 -k up-pw -m aes-128-gcm -v",
                     upstreamLog(ns));
    ns.startInServer("/usr/bin/python3 '" + fixturePath("fixtures/local_ports_origin.py") + "' " +
                     std::to_string(kOriginPort) + " " + kServerAddress + " " + kSecondOrigin);
    if (!ns.waitForServer(kOriginPort, 30s)) return "the origin did not start";
    return "";
  }

 protected:
  void SetUp() override {
    SharedEngineNamespacesTest::SetUp();
    if (HasFatalFailure()) return;
    ns_.writeConfiguration(kConfiguration);
    auto defaults = PLMUserDefaults::group();
    defaults->setBool(kPLMHTTPProxyIsOn, true);
    defaults->setInteger(kPLMHTTPProxyPort, kHTTPPort);
    defaults->setBool(kPLMSOCKS5ProxyIsOn, true);
    defaults->setInteger(kPLMSOCKS5ProxyPort, kSOCKS5Port);
    defaults->setBool(kPLMSSProxyIsOn, true);
    defaults->setInteger(kPLMSSProxyPort, kSharingPort);
    PLMSystemInfo::setSSProxyPassword(std::string(kSharingPassword));
  }

  void startServing() {
    std::string reason;
    ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  }
  void send(const std::vector<std::string>& message) {
    std::string out;
    ASSERT_EQ(ns_.message(message, &out), 0) << out;
    EXPECT_EQ(out, "acknowledged\n");
  }
  // curl's output (the body, and what -w adds), with its exit code in `code`.
  std::string curl(const std::string& arguments, SpawnPlace where, int* code = nullptr) {
    std::string out;
    const int rc = runCommand("curl -s --max-time 10 " + arguments + " 2>/dev/null", &out, where);
    if (code) *code = rc;
    return out;
  }
  // Whether curl gets no answer within a few seconds.
  bool unanswered(const std::string& arguments, SpawnPlace where) {
    int code = 0;
    curl("--max-time 4 " + arguments, where, &code);
    return code != 0;
  }
  // Retried until it answers (a port opens a moment after its message is acknowledged).
  std::string curlUntilAnswered(const std::string& arguments, SpawnPlace where) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int code = -1; code != 0 && std::chrono::steady_clock::now() < deadline;) {
      out = curl("--max-time 5 " + arguments, where, &code);
      if (code != 0) std::this_thread::sleep_for(200ms);
    }
    return out;
  }
  std::string rawRequest(const std::string& escaped) {
    std::string out;
    runProgram({"/usr/bin/python3", "-c", kRawClient, std::to_string(kHTTPPort), escaped}, &out, ns_.engineSide());
    return out;
  }
  // ss-local on `where`, to the sharing port at `server`, with a SOCKS5 port of its own.
  // `options` go on its command line.
  std::unique_ptr<Peer> ssLocal(SpawnPlace where, const std::string& server, uint16_t socksPort,
                                const std::string& password = kSharingPassword, const std::string& options = "") {
    return std::make_unique<Peer>("exec ss-local -s " + server + " -p " + std::to_string(kSharingPort) + " -l " +
                                      std::to_string(socksPort) + " -b 127.0.0.1 -k " + password + " -m aes-128-gcm " +
                                      options + " >/dev/null 2>&1",
                                  where);
  }
  // The engine's connection rows, one line each ("|" between columns), read as the
  // application reads the run's database, once every row has ended.
  std::string endedRows(const std::string& columns) {
    const std::string folder = ns_.home() + "/group/Documents/request_log_cache";
    const std::string query = "sqlite3 -readonly \"$(ls " + folder + "/*.db | head -1)\" 'SELECT " + columns +
                              " FROM request_log_database_table_tcp";
    std::string out;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      std::string open;
      runCommand(query + " WHERE destroy_date IS NULL OR destroy_date = 0' 2>&1", &open);
      if (open.empty()) break;
      std::this_thread::sleep_for(200ms);
    }
    runCommand(query + " ORDER BY id' 2>&1", &out);
    return out;
  }
  static std::string upstreamLog(EngineNamespaces& ns) { return ns.serverFolder() + "/ss-server.log"; }
  static std::string origin(const std::string& host, const std::string& path = "/hello") {
    return "http://" + host + ":" + std::to_string(kOriginPort) + path;
  }
  static std::string seen(const std::string& address, const std::string& line, const std::string& host) {
    return "origin=" + address + " line=" + line + " host=" + host;
  }
  // curl fetched `path` from s.test and then /after from `next` (at `nextAddress`) on
  // the same connection: both answers came, the second without a new connect.
  void expectBothOnOneConnection(const std::string& out, const char* path, const std::string& nextAddress,
                                 const std::string& next) {
    EXPECT_NE(out.find(seen(kServerAddress, std::string("GET ") + path + " HTTP/1.1", "s.test:8081")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(seen(nextAddress, "GET /after HTTP/1.1", next + ":8081")), std::string::npos) << out << "\n"
                                                                                                     << ns_.engineLog();
    EXPECT_NE(out.find("|200 0\n"), std::string::npos) << "the second request took a new connection: " << out;
  }
  // Every road a client of this machine takes: the device, each local port, and the
  // sharing port through an ss-local listening on 11080 in the server's namespace.
  struct Way {
    const char* name;
    std::string proxy;
    SpawnPlace where;
  };
  std::vector<Way> everyRoad() {
    const std::string loopback = "127.0.0.1:";
    return {
        {"TUN", "", ns_.engineSide()},
        {"HTTP", "-x http://" + loopback + std::to_string(kHTTPPort), ns_.engineSide()},
        {"HTTP CONNECT", "-x http://" + loopback + std::to_string(kHTTPPort) + " --proxytunnel", ns_.engineSide()},
        {"SOCKS5", "--socks5-hostname " + loopback + std::to_string(kSOCKS5Port), ns_.engineSide()},
        {"Shadowsocks", "--socks5-hostname 127.0.0.1:11080", ns_.serverSide()},
    };
  }
};

TEST_F(EngineLocalPortsTest, AnotherMachineOnTheLinkUsesEveryPortAndTheSharingPortRefusesThisMachine) {
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, false);
  startServing();
  const SpawnPlace other = ns_.serverSide(), self = ns_.engineSide();
  const std::string at = std::string(kLinkAddress) + ":";
  const std::string expected = seen(kServerAddress, "GET /hello HTTP/1.1", std::string(kServerAddress) + ":8081");
  struct Way {
    const char* name;
    std::string proxy;
  };
  const Way ways[] = {
      {"HTTP", "-x http://" + at + std::to_string(kHTTPPort)},
      {"HTTP CONNECT", "-x http://" + at + std::to_string(kHTTPPort) + " --proxytunnel"},
      {"SOCKS5", "--socks5-hostname " + at + std::to_string(kSOCKS5Port)},
  };
  // Closed to other devices, the HTTP and SOCKS5 ports serve loopback only.
  for (const auto& way : ways)
    EXPECT_TRUE(unanswered(way.proxy + " " + origin(kServerAddress), other))
        << way.name << " answered the other machine while closed";
  EXPECT_EQ(
      curl("-x http://127.0.0.1:" + std::to_string(kHTTPPort) + " " + origin(kServerAddress), self).rfind(expected, 0),
      0u);

  // Opened as the settings open them: the switch stored, the ports' messages sent.
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, true);
  send({"33", "kPLMHTTPProxyIsOn=1"});
  send({"35", "kPLMSOCKS5ProxyIsOn=1"});
  for (const auto& way : ways) {
    EXPECT_EQ(curlUntilAnswered(way.proxy + " " + origin(kServerAddress), other).rfind(expected, 0), 0u)
        << way.name << "\n"
        << ns_.engineLog();
  }

  // The sharing port, on since the engine started: ss-local on the other machine goes
  // through it; on this machine, by loopback or by its own link address, it is refused.
  auto shared = ssLocal(other, kLinkAddress, 11080);
  EXPECT_EQ(curlUntilAnswered("--socks5-hostname 127.0.0.1:11080 " + origin("s.test"), other)
                .rfind(seen(kServerAddress, "GET /hello HTTP/1.1", "s.test:8081"), 0),
            0u)
      << ns_.engineLog();
  for (const std::string server : {"127.0.0.1", kLinkAddress}) {
    SCOPED_TRACE(server);
    auto local = ssLocal(self, server, 11081);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(unanswered("--socks5-hostname 127.0.0.1:11081 " + origin("s.test"), self));
    EXPECT_NE(ns_.engineLog(400).find("[PLMSSProxyServer] connection(" + server + ":"), std::string::npos)
        << ns_.engineLog();
  }
  EXPECT_NE(ns_.engineLog(400).find("from current device itself is forbidden, only the connection from other device "
                                    "is permitted for the 「proxy server sharing」 feature."),
            std::string::npos);

  // A new password takes effect with the restart message: the old one fails, the new
  // one is served.
  PLMSystemInfo::setSSProxyPassword(std::string("changed-pw"));
  send({"31", "kPLMSSProxyIsOn=1"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(unanswered("--socks5-hostname 127.0.0.1:11080 " + origin("s.test"), other))
      << "the old password was still served";
  auto renewed = ssLocal(other, kLinkAddress, 11082, "changed-pw");
  EXPECT_EQ(curlUntilAnswered("--socks5-hostname 127.0.0.1:11082 " + origin("s.test"), other)
                .rfind(seen(kServerAddress, "GET /hello HTTP/1.1", "s.test:8081"), 0),
            0u);
  // Switched off, the sharing port closes.
  send({"30", "kPLMSSProxyIsOn=0"});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(unanswered("--socks5-hostname 127.0.0.1:11082 " + origin("s.test"), other))
      << "the sharing port still served once switched off";

  // Closed again, the other machine is refused at once.
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, false);
  send({"33", "kPLMHTTPProxyIsOn=1"});
  send({"35", "kPLMSOCKS5ProxyIsOn=1"});
  std::this_thread::sleep_for(500ms);
  for (const auto& way : ways)
    EXPECT_TRUE(unanswered(way.proxy + " " + origin(kServerAddress), other))
        << way.name << " still answered the other machine once closed";
  EXPECT_EQ(curl("--socks5-hostname 127.0.0.1:" + std::to_string(kSOCKS5Port) + " " + origin(kServerAddress), self)
                .rfind(expected, 0),
            0u);
}

// ss-local on the other machine, plain and behind obfs-local's HTTP preamble, loads a
// page through the sharing port, directly and through the server the filters choose;
// with a wrong password it gets nothing. A client that sends the address header alone
// hears a destination that speaks first.
TEST_F(EngineLocalPortsTest, TheSharingPortCarriesAnotherMachinesShadowsocksClients) {
  startServing();
  const SpawnPlace other = ns_.serverSide();
  std::string page;
  for (int i = 0; i < 4096; i++)
    for (int b = 0; b < 256; b++) page.push_back(char(b));
  struct Case {
    const char* name;
    std::string password, plugin;
    bool loads;
  };
  const Case cases[] = {
      {"plain", kSharingPassword, "", true},
      {"obfs-local http", kSharingPassword, " --plugin obfs-local --plugin-opts 'obfs=http;obfs-host=www.example.test'",
       true},
      {"wrong password", "wrong-pw", "", false},
  };
  uint16_t socksPort = 11090;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    socksPort++;
    Peer local("exec ss-local -s " + std::string(kLinkAddress) + " -p " + std::to_string(kSharingPort) + " -l " +
                   std::to_string(socksPort) + " -b 127.0.0.1 -k " + c.password + " -m aes-128-gcm" + c.plugin +
                   " >/dev/null 2>&1",
               other);
    const std::string via = "--socks5-hostname 127.0.0.1:" + std::to_string(socksPort) + " ";
    if (c.loads) {
      // ss-local listens before the plugin it starts does: until then its connections
      // end empty.
      curlUntilAnswered(via + origin("s.test"), other);
    } else {
      std::this_thread::sleep_for(1s);
    }
    for (const std::string host : {"s.test", "proxied.test"}) {
      int code = 0;
      const std::string body = curl(via + origin(host, "/big"), other, &code);
      if (c.loads) {
        EXPECT_EQ(code, 0) << host << "\n" << ns_.engineLog();
        EXPECT_TRUE(body == page) << host << " got " << body.size() << " bytes";
      } else {
        EXPECT_NE(code, 0) << host;
        EXPECT_TRUE(body.empty()) << host;
      }
    }
  }
  EXPECT_NE(PLMFiles::readText(upstreamLog(ns_)).value_or("").find("proxied.test:8081"), std::string::npos)
      << "the filters did not send proxied.test through the upstream server";
  EXPECT_NE(ns_.engineLog(400).find("[PLMSSProxyServer] Decrypt data failed for client"), std::string::npos)
      << ns_.engineLog();

  std::string out;
  runProgram({"/usr/bin/python3", checkoutPath("tests/outbound/peers/ss_client.py"), kLinkAddress,
              std::to_string(kSharingPort), kSharingPassword, "s.test", std::to_string(kOriginPort + 1)},
             &out, other);
  EXPECT_EQ(out, "220 ready\r\n") << ns_.engineLog();
}

// An answer the origin writes in two pieces reaches the client without waiting for the
// client's delayed acknowledgement of the first (about 40 ms): through the TUN the same
// request takes one or two milliseconds.
TEST_F(EngineLocalPortsTest, EveryPortPassesATwoPieceAnswerOnWithoutWaiting) {
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, true);
  startServing();
  // ss-local's own sockets hold a second piece back too, unless told not to.
  auto shared = ssLocal(ns_.serverSide(), kLinkAddress, 11080, kSharingPassword, "--no-delay");
  for (const auto& way : everyRoad()) {
    SCOPED_TRACE(way.name);
    ASSERT_NE(curlUntilAnswered(way.proxy + " " + origin(kServerAddress), way.where).find("origin="), std::string::npos)
        << ns_.engineLog();
    // Eight requests on one connection: past the first few segments the client
    // acknowledges late, and a second piece held back for it waits ~40 ms. That wait is a
    // floor no run goes below, while a loaded machine only sometimes slows a run: the
    // best median of three runs is the figure.
    std::string urls;
    for (int i = 0; i < 8; i++) urls += " " + origin(kServerAddress, "/two" + std::to_string(i));
    double best = 1e9;
    for (int run = 0; run < 3 && best >= 0.025; run++) {
      std::istringstream out(
          curl("-o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null "
               "-o /dev/null -o /dev/null -w '%{time_total}\\n' " +
                   way.proxy + urls,
               way.where));
      std::vector<double> seconds;
      for (double s; out >> s;) seconds.push_back(s);
      ASSERT_EQ(seconds.size(), 8u) << out.str();
      std::sort(seconds.begin(), seconds.end());
      const double median = seconds[seconds.size() / 2];
      std::cout << "[ figures  ] " << way.name << ": fastest " << seconds.front() * 1000 << " ms, median "
                << median * 1000 << " ms, slowest " << seconds.back() * 1000 << " ms\n";
      best = std::min(best, median);
    }
    EXPECT_LT(best, 0.025) << "the second piece waited for the client's acknowledgement";
  }
}

// What the HTTP port hands the origin: the Host of the target it routes by, the whole
// path with its query, a user-agent rule applied, and pipelined answers of two origins
// in the order they were asked.
TEST_F(EngineLocalPortsTest, TheHTTPPortHandsTheOriginTheRequestItRoutesBy) {
  startServing();
  const SpawnPlace self = ns_.engineSide();
  const std::string proxy = "-x http://127.0.0.1:" + std::to_string(kHTTPPort) + " ";
  struct Case {
    const char* name;
    std::string arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"a Host naming a rejected site is replaced by the target's", "-H 'Host: blocked.test' " + origin("s.test", "/a"),
       seen(kServerAddress, "GET /a HTTP/1.1", "s.test:8081")},
      {"a slash inside the query stays in the query", "'" + origin("s.test", "?a=/etc/b") + "'",
       seen(kServerAddress, "GET /?a=/etc/b HTTP/1.1", "s.test:8081")},
      {"a user-agent rule rejects the request", "-A BadAgent1 -o /dev/null -w '%{http_code}' " + origin("s.test"),
       "404"},
      {"another agent passes", "-A GoodAgent1 " + origin("s.test"),
       seen(kServerAddress, "GET /hello HTTP/1.1", "s.test:8081") + " agent=GoodAgent1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curl(proxy + c.arguments, self).rfind(c.expected, 0), 0u) << c.name << "\n" << ns_.engineLog();
  }

  // An HTTP/1.1 request without Host gets the target's.
  const std::string noHost = rawRequest("GET http://s.test:8081/b HTTP/1.1\\r\\nConnection: close\\r\\n\\r\\n");
  EXPECT_NE(noHost.find(seen(kServerAddress, "GET /b HTTP/1.1", "s.test:8081")), std::string::npos) << noHost;

  // Two pipelined requests to two origins, the first slow: both answers, in order.
  const std::string two = rawRequest(
      "GET http://s.test:8081/slow HTTP/1.1\\r\\nHost: s.test:8081\\r\\n\\r\\n"
      "GET http://t.test:8081/next HTTP/1.1\\r\\nHost: t.test:8081\\r\\nConnection: close\\r\\n\\r\\n");
  const size_t first = two.find(seen(kServerAddress, "GET /slow HTTP/1.1", "s.test:8081"));
  const size_t second = two.find(seen(kSecondOrigin, "GET /next HTTP/1.1", "t.test:8081"));
  EXPECT_NE(first, std::string::npos) << two;
  EXPECT_NE(second, std::string::npos) << two;
  EXPECT_LT(first, second) << two;
}

// An origin whose answer ends its lines in a bare LF, as clients accept (in the head,
// or in the chunk lines of a chunked body): the next request of the kept-alive
// connection gets its answer on every road, on that same connection, instead of
// waiting behind an answer whose end was never seen. On the HTTP port the next request
// may be for another origin, which only the answer's end lets through.
TEST_F(EngineLocalPortsTest, AnAnswerWithBareLFLineEndsLetsTheNextRequestOnTheConnectionThrough) {
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, true);
  startServing();
  auto shared = ssLocal(ns_.serverSide(), kLinkAddress, 11080);
  const char* const answers[] = {"/lf1", "/lfc1"};
  for (const auto& way : everyRoad()) {
    SCOPED_TRACE(way.name);
    ASSERT_NE(curlUntilAnswered(way.proxy + " " + origin(kServerAddress), way.where).find("origin="), std::string::npos)
        << ns_.engineLog();
    for (const char* path : answers) {
      SCOPED_TRACE(path);
      const std::string out = curl("-w '|%{http_code} %{num_connects}\\n' " + way.proxy + " " + origin("s.test", path) +
                                       " " + origin("s.test", "/after"),
                                   way.where);
      expectBothOnOneConnection(out, path, kServerAddress, "s.test");
    }
  }
}

// A chunked answer whose size line carries an extension (RFC 9112 7.1.1), or whose
// chunk lines end in a bare LF, ends where its last chunk does: the HTTP port's next
// request on the connection, for another origin, is not held behind it.
TEST_F(EngineLocalPortsTest, AChunkedAnswersLastChunkLetsTheHTTPPortsNextRequestForAnotherOriginThrough) {
  startServing();
  const std::string proxy = "-x http://127.0.0.1:" + std::to_string(kHTTPPort) + " ";
  ASSERT_NE(curlUntilAnswered(proxy + origin("s.test"), ns_.engineSide()).find("origin="), std::string::npos)
      << ns_.engineLog();
  const char* const answers[] = {"/ext1", "/lfc2"};
  for (const char* path : answers) {
    SCOPED_TRACE(path);
    const std::string out = curl(
        "-w '|%{http_code} %{num_connects}\\n' " + proxy + origin("s.test", path) + " " + origin("t.test", "/after"),
        ns_.engineSide());
    expectBothOnOneConnection(out, path, kSecondOrigin, "t.test");
  }
}

// A destination that resets mid-answer: the row says how the connection ended on
// every road. Direct, the reset itself; through the Shadowsocks server, which ends its
// own stream when its destination resets, that end. The client hears the reset on
// every road that saw one, a local port's as the device's: curl fails with 56, where a
// FIN after the bytes would leave it only the answer's length to go by (18).
TEST_F(EngineLocalPortsTest, AResetMidAnswerLeavesTheRowAReasonOnEveryRoad) {
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  startServing();
  const std::string socks = "--socks5-hostname 127.0.0.1:" + std::to_string(kSOCKS5Port) + " ";
  const std::string http = "-x http://127.0.0.1:" + std::to_string(kHTTPPort) + " ";
  constexpr int kReset = 56, kShort = 18;
  struct Road {
    const char* name;
    std::string arguments;
    std::string reason;
    int curlCode;
  };
  const Road roads[] = {
      {"TUN, direct", origin("s.test", "/reset"), "Connection reset by peer", kReset},
      {"TUN, Shadowsocks", origin("proxied.test", "/reset"), "Socket closed by remote peer", kShort},
      {"SOCKS5 port, direct", socks + origin("s.test", "/reset"), "Connection reset by peer", kReset},
      {"SOCKS5 port, Shadowsocks", socks + origin("proxied.test", "/reset"), "Socket closed by remote peer", kShort},
      {"HTTP port, direct", http + origin("s.test", "/reset"), "Connection reset by peer", kReset},
      {"HTTP CONNECT, direct", http + "--proxytunnel " + origin("s.test", "/reset"), "Connection reset by peer",
       kReset},
      // Another machine's Shadowsocks client (our own: ss-local ends its client with a
      // FIN whatever its server did); it prints what it decoded and how the end came.
      {"sharing port, direct", "", "Connection reset by peer", 0},
  };
  for (const auto& road : roads) {
    if (road.arguments.empty()) {
      std::string out;
      runProgram({"/usr/bin/python3", checkoutPath("tests/outbound/peers/ss_client.py"), kLinkAddress,
                  std::to_string(kSharingPort), kSharingPassword, "s.test", std::to_string(kOriginPort),
                  "GET /reset HTTP/1.1\\r\\nHost: s.test:8081\\r\\n\\r\\n"},
                 &out, ns_.serverSide());
      std::istringstream words(out);
      size_t decoded = 0;
      std::string ending;
      words >> decoded >> ending;
      // The origin's 256 KiB all came before the reset.
      EXPECT_GT(decoded, size_t(256 << 10)) << road.name << ": " << out;
      EXPECT_EQ(ending, "reset") << road.name << ": " << out;
      continue;
    }
    int code = 0;
    curl("-o /dev/null " + road.arguments, ns_.engineSide(), &code);
    EXPECT_EQ(code, road.curlCode) << road.name;
  }
  std::istringstream rows(endedRows("target_address, close_reason"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(roads)) << rows.str() << ns_.engineLog();
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(roads[i].name);
    EXPECT_NE(lines[i].find(roads[i].reason), std::string::npos) << lines[i];
  }
}

// A request through a port leaves the row a request through the device leaves: its
// method and URL (the HTTP port read the request itself; through a tunnel the first
// bytes are it) and, as the client closes first once it has its answer, the same close
// reason (through the device the origin's close after the client's end; through a port
// the client's own close).
TEST_F(EngineLocalPortsTest, APortsRowNamesTheRequestAndItsEndAsTheDevicesRowDoes) {
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  startServing();
  auto shared = ssLocal(ns_.serverSide(), kLinkAddress, 11080);
  const auto ways = everyRoad();
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    EXPECT_EQ(curlUntilAnswered(way.proxy + " " + origin("s.test", "/named"), way.where).rfind("origin=", 0), 0u)
        << ns_.engineLog();
  }
  std::vector<std::string> lines;
  std::string all;
  // The ended rows' columns, one line each, once there are `count` (the last may still
  // wait in the log's batch); `text` keeps them whole for a failure's message.
  auto endedRowsOnceThereAre = [&](const char* columns, size_t count, std::string* text) {
    std::vector<std::string> got;
    EngineNamespaces::eventually(
        [&] {
          *text = endedRows(columns);
          std::istringstream rows(*text);
          got.clear();
          for (std::string line; std::getline(rows, line);) got.push_back(line);
          return got.size() >= count;
        },
        10s);
    return got;
  };
  lines = endedRowsOnceThereAre("request_method, absolute_url, close_reason", ways.size(), &all);
  ASSERT_EQ(lines.size(), ways.size()) << all << ns_.engineLog();
  const std::string device = lines.front();
  EXPECT_EQ(device.rfind("GET|http://s.test:8081/named|", 0), 0u) << device;
  EXPECT_NE(device.back(), '|') << "the device's row has no close reason: " << device;
  for (size_t i = 1; i < lines.size(); i++) EXPECT_EQ(lines[i], device) << ways[i].name;

  // A kept-alive connection's every request, pipelined or cut over writes, gets the
  // rows the device gives it; a body that reads like requests is none.
  struct KeptAlive {
    const char* name;
    std::string way;
    int port;
    SpawnPlace where;
  };
  const KeptAlive roads[] = {
      {"TUN", "direct", 0, ns_.engineSide()},
      {"HTTP", "http", kHTTPPort, ns_.engineSide()},
      {"HTTP CONNECT", "connect", kHTTPPort, ns_.engineSide()},
      {"SOCKS5", "socks5", kSOCKS5Port, ns_.engineSide()},
      {"Shadowsocks", "socks5", 11080, ns_.serverSide()},
  };
  std::string answers;
  for (const char* line : {"GET /k1", "GET /k2", "GET /k3", "GET /k4", "POST /k5"})
    answers += "origin=" + std::string(kServerAddress) + " line=" + line + " HTTP/1.1\n";
  for (size_t i = 0; i < std::size(roads); i++) {
    SCOPED_TRACE(roads[i].name);
    std::string out;
    runProgram({"/usr/bin/python3", "-c", kKeptAliveClient, roads[i].way, std::to_string(roads[i].port)}, &out,
               roads[i].where);
    EXPECT_EQ(out, answers) << ns_.engineLog(40);
  }
  const size_t perRoad = 5;
  lines = endedRowsOnceThereAre("id, request_method, absolute_url, close_reason",
                                ways.size() + perRoad * std::size(roads), &all);
  ASSERT_EQ(lines.size(), ways.size() + perRoad * std::size(roads)) << all << ns_.engineLog();
  // A row followed by another of its connection names that row's number: as a step
  // from its own, the same on every road.
  const auto rowsOf = [&](size_t road) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < perRoad; i++) {
      const std::string& line = lines[ways.size() + road * perRoad + i];
      const size_t bar = line.find('|');
      const long id = std::stol(line.substr(0, bar));
      std::string row = line.substr(bar + 1);
      const size_t number = row.find_last_of(' ') + 1;
      if (number > 0 && number < row.size() && row.find_first_not_of("0123456789", number) == std::string::npos)
        row = row.substr(0, number) + "+" + std::to_string(std::stol(row.substr(number)) - id);
      rows.push_back(row);
    }
    return rows;
  };
  const auto deviceRows = rowsOf(0);
  const char* const requests[] = {"GET|http://s.test:8081/k1|", "GET|http://s.test:8081/k2|",
                                  "GET|http://s.test:8081/k3|", "GET|http://s.test:8081/k4|",
                                  "POST|http://s.test:8081/k5|"};
  for (size_t i = 0; i < perRoad; i++) EXPECT_EQ(deviceRows[i].rfind(requests[i], 0), 0u) << deviceRows[i];
  for (size_t road = 1; road < std::size(roads); road++) EXPECT_EQ(rowsOf(road), deviceRows) << roads[road].name;

  // A tunnel that begins as another protocol is never named, whatever its later bytes
  // look like: the following gives up at its first bytes, as the device's parser does.
  const size_t named = lines.size();
  const KeptAlive tunnels[] = {roads[0], roads[2], roads[3], roads[4]};
  for (const auto& road : tunnels) {
    SCOPED_TRACE(road.name);
    std::string out;
    runProgram({"/usr/bin/python3", "-c", kKeptAliveClient, road.way, std::to_string(road.port), "binary"}, &out,
               road.where);
    EXPECT_EQ(out, "ended\n");
  }
  lines = endedRowsOnceThereAre("request_method, absolute_url, close_reason", named + std::size(tunnels), &all);
  ASSERT_EQ(lines.size(), named + std::size(tunnels)) << all;
  EXPECT_EQ(lines[named].rfind("||", 0), 0u) << lines[named];
  for (size_t i = 1; i < std::size(tunnels); i++) EXPECT_EQ(lines[named + i], lines[named]) << tunnels[i].name;
}

// A connection that carries a second request ends its first row and opens a follow-up
// row for the rest: the ended row has its totals and names the follow-up's number; the
// follow-up has the first one's rule, policy, connecting time and relay, and only the
// bytes of its own exchange.
TEST_F(EngineLocalPortsTest, AReusedConnectionsFollowUpRowCarriesTheConnectionsFacts) {
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  startServing();
  struct Road {
    const char* name;
    const char* way;
    int port;
    const char* host;
    const char* filter;
    const char* relayPort;  // the origin's, or the Shadowsocks server's
  };
  const Road roads[] = {
      {"TUN, direct", "direct", 0, "s.test", "final, direct", "8081"},
      {"TUN, Shadowsocks", "direct", 0, "proxied.test", "host-suffix, proxied.test, SS", "8388"},
      {"HTTP port, Shadowsocks", "http", kHTTPPort, "proxied.test", "host-suffix, proxied.test, SS", "8388"},
      {"SOCKS5 port, direct", "socks5", kSOCKS5Port, "s.test", "final, direct", "8081"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    std::string out;
    runProgram({"/usr/bin/python3", "-c", kTwoRequestsClient, road.way, std::to_string(road.port), road.host}, &out,
               ns_.engineSide());
    EXPECT_EQ(out.rfind(std::to_string(1 << 20) + "\n", 0), 0u) << out << ns_.engineLog(40);
  }
  const std::string selected =
      "connection_index, original_connection_index, close_reason, destroy_date, rx, tx, filter, hex(policy), "
      "connecting_date, relay_address, relay_port, absolute_url";
  const auto columns = plm_split(selected, ", ");
  std::string all;
  std::vector<std::map<std::string, std::string>> rows;
  EngineNamespaces::eventually(
      [&] {
        all = endedRows(selected);
        rows.clear();
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line);) {
          const auto values = plm_split(line, "|");
          if (values.size() != columns.size()) continue;
          auto& row = rows.emplace_back();
          for (size_t i = 0; i < values.size(); i++) row[columns[i]] = values[i];
        }
        return rows.size() >= 2 * std::size(roads);
      },
      10s);
  ASSERT_EQ(rows.size(), 2 * std::size(roads)) << all << ns_.engineLog();
  const auto number = [](const std::string& text) { return text.empty() ? -1L : std::stol(text); };
  for (size_t i = 0; i < std::size(roads); i++) {
    SCOPED_TRACE(roads[i].name);
    auto& first = rows[2 * i];
    auto& next = rows[2 * i + 1];
    EXPECT_EQ(first["absolute_url"], "http://" + std::string(roads[i].host) + ":8081/big") << all;
    EXPECT_EQ(next["absolute_url"], "http://" + std::string(roads[i].host) + ":8081/after") << all;
    // The ended row: closed for the follow-up, with the first exchange's totals.
    EXPECT_EQ(first["close_reason"], "Reused by connection " + next["connection_index"]) << all;
    EXPECT_GT(number(first["destroy_date"]), 0) << all;
    EXPECT_GE(number(first["rx"]), 1L << 20) << all;
    EXPECT_GT(number(first["tx"]), 600) << all;
    // The follow-up: the connection's rule, policy, connecting time and relay.
    EXPECT_EQ(next["original_connection_index"], first["original_connection_index"]) << all;
    EXPECT_EQ(first["filter"], roads[i].filter) << all;
    EXPECT_EQ(next["filter"], first["filter"]) << all;
    EXPECT_FALSE(first["hex(policy)"].empty()) << all;
    EXPECT_EQ(next["hex(policy)"], first["hex(policy)"]) << all;
    EXPECT_GT(std::stod("0" + first["connecting_date"]), 0) << all;
    EXPECT_EQ(next["connecting_date"], first["connecting_date"]) << all;
    EXPECT_EQ(first["relay_address"], kServerAddress) << all;
    EXPECT_EQ(next["relay_address"], first["relay_address"]) << all;
    EXPECT_EQ(first["relay_port"], roads[i].relayPort) << all;
    EXPECT_EQ(next["relay_port"], first["relay_port"]) << all;
    // Its own bytes: the short second exchange only, not the connection's totals.
    EXPECT_GT(number(next["rx"]), 0) << all;
    EXPECT_LT(number(next["rx"]), 4096) << all;
    EXPECT_GT(number(next["tx"]), 0) << all;
    EXPECT_LT(number(next["tx"]), 600) << all;
  }
}

// A client that stops reading for longer than a write takes keeps its connection: the
// port waits for it as the TUN does, and the whole answer arrives once it reads again.
TEST_F(EngineLocalPortsTest, AReaderThatPausesGetsTheWholeAnswer) {
  startServing();
  struct Way {
    const char* name;
    int port;
    const char* way;
    const char* host;
  };
  const Way ways[] = {
      {"HTTP port, direct", kHTTPPort, "http", "s.test"},
      {"HTTP port, Shadowsocks", kHTTPPort, "http", "proxied.test"},
      {"SOCKS5 port, direct", kSOCKS5Port, "socks5", "s.test"},
      {"SOCKS5 port, Shadowsocks", kSOCKS5Port, "socks5", "proxied.test"},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    std::string out;
    runProgram({"/usr/bin/python3", "-c", kPausingReader, std::to_string(w.port), w.way, w.host, "/huge", "4"}, &out,
               ns_.engineSide());
    EXPECT_EQ(out, std::to_string(16 << 20) + " True\n") << ns_.engineLog(40);
  }
}

// Real clients that end their sending side and then wait for the answer (nc -N, socat,
// another machine's Shadowsocks client): the origin answers only once it has read to
// the end, and through every road the answer reaches them, as through the device.
TEST_F(EngineLocalPortsTest, AClientThatEndsItsSendingSideGetsTheAnswerOnEveryRoad) {
  PLMUserDefaults::group()->setBool(kPLMLocalProxyOpenToOtherDevices, true);
  startServing();
  const std::string target = "s.test " + std::to_string(kOriginPort + 2);
  const std::string socks = "127.0.0.1:" + std::to_string(kSOCKS5Port);
  const std::string http = "127.0.0.1:" + std::to_string(kHTTPPort);
  const std::string raw = "HTTP/1.0 200 OK\r\n\r\nafter the end: 5\n";
  struct Road {
    const char* name;
    std::string command, answer;
  };
  const Road roads[] = {
      {"TUN, nc -N", "printf hello | timeout 20 nc -N " + target, raw},
      {"SOCKS5, nc -N", "printf hello | timeout 20 nc -N -X 5 -x " + socks + " " + target, raw},
      {"HTTP CONNECT, nc -N", "printf hello | timeout 20 nc -N -X connect -x " + http + " " + target, raw},
      {"HTTP CONNECT, socat",
       "printf hello | timeout 20 socat -t 10 - PROXY:127.0.0.1:s.test:" + std::to_string(kOriginPort + 2) +
           ",proxyport=" + std::to_string(kHTTPPort),
       raw},
      // The origin counts what the port handed on: the request in origin form with its Host.
      {"HTTP, socat",
       "printf 'GET http://s.test:" + std::to_string(kOriginPort + 2) +
           "/ HTTP/1.0\\r\\n\\r\\n' | timeout 20 socat -t 10 - TCP:" + http,
       "HTTP/1.0 200 OK\r\n\r\nafter the end: 37\n"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    std::string out;
    EXPECT_EQ(runCommand(road.command, &out, ns_.engineSide()), 0) << out;
    EXPECT_EQ(out, road.answer) << ns_.engineLog(40);
  }
  std::string out;
  runProgram({"/usr/bin/python3", checkoutPath("tests/outbound/peers/ss_client.py"), kLinkAddress,
              std::to_string(kSharingPort), kSharingPassword, "s.test", std::to_string(kOriginPort + 2), "hello",
              "half-close"},
             &out, ns_.serverSide());
  EXPECT_EQ(out, raw + "end\n") << "sharing port\n" << ns_.engineLog(40);
}

}  // namespace localports
}  // namespace plm::test
