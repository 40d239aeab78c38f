// The engine's TCP flows end to end: pellumo-tunnel in a namespace of its own, the
// rules choosing direct, ss-server, v2ray VMess or trojan by the name behind a fake
// address, and Linux's TCP on both ends (curl, nc, iperf3, python). One set of
// namespaces, servers and engine serves one case made of steps in order (each ctest
// case is a process of its own, and the reaping wait overlaps the transfers); the last
// step checks that every flow, connection block and descriptor is gone again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "EngineNamespaces.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTCPServerAddress = EngineNamespaces::kServerAddress;
constexpr const char* kVMessID = "9d2f5c1e-7b0a-4c39-8e16-3a5b7c9d1f20";
constexpr int kFileSize = 50 * 1024 * 1024;
constexpr int kBodySize = 3000000;
constexpr int kSmallSize = 20000;

// The paths a flow can take: the name's first label picks the filter, and the server
// that carried the flow says so in its log.
struct Route {
  const char* name;   // resolved to a fake address by the engine
  const char* label;  // for the failure messages
  const char* log;    // the log (in the suite's folder) that must name the flow
  const char* seen;   // what that log shows of it
};
const Route kRoutes[] = {
    {"direct.files.example", "direct", "files.log", "10.203.0.1 GET /file"},
    {"ss.files.example", "ss-server", "ss.log", "ss.files.example:8080"},
    {"vmess.files.example", "v2ray VMess", "v2ray.log", "vmess.files.example:8080"},
    {"trojan.files.example", "trojan", "trojan.log", "trojan.files.example:8080"},
};

// Answers every connection with 2 MiB, more than the engine holds for a device that
// reads nothing, then resets it: the server's end reaches the engine while bytes are
// still queued for the device.
const char* kResettingServer = R"(
import socket, struct, sys, threading, time
l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind((sys.argv[1], 8081)); l.listen(16)
def one(c):
    c.settimeout(5)
    try: c.sendall(b'x' * (2 << 20))
    except OSError: pass
    time.sleep(0.5)
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    c.close()
while True:
    threading.Thread(target=one, args=(l.accept()[0],), daemon=True).start()
)";

// A device application that asks and then reads nothing, with a small receive buffer.
const char* kStuckClient = R"(
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect((sys.argv[1], 8081)); s.sendall(b'hello')
time.sleep(600)
)";

// Sends one request head, given in hex, and prints the status line of the answer
// ("closed" when none came).
const char* kRawRequest = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.sendall(bytes.fromhex(sys.argv[3]))
got = b''
try:
    while b'\r\n' not in got:
        d = s.recv(4096)
        if not d: break
        got += d
except OSError: pass
print(got.split(b'\r\n')[0].decode('latin-1') if got else 'closed')
)";

std::string configuration(const std::string& trojanPin) {
  const std::string server = kTCPServerAddress;
  return "[general]\n"
         "dns_exclusion_list = *.lan\n"
         "[dns]\n"
         "[policy]\n"
         "[server_remote]\n"
         "[filter_remote]\n"
         "[rewrite_remote]\n"
         "[server_local]\n"
         "shadowsocks = " +
         server +
         ":8388, method = aes-128-gcm, password = engine-tcp, tag = SS\n"
         "vmess = " +
         server + ":10086, method = aes-128-gcm, password = " + kVMessID +
         ", tag = VM\n"
         "trojan = " +
         server +
         ":8443, password = engine-trojan, over-tls = true, tls-host = localhost, tls-cert-sha256 = " + trojanPin +
         ", tag = TJ\n"
         "[filter_local]\n"
         "host-suffix, ss.files.example, SS\n"
         "host-suffix, vmess.files.example, VM\n"
         "host-suffix, trojan.files.example, TJ\n"
         // Names and agents only the first payload tells (the flows go to a real address).
         "host, refused.sniff.example, reject\n"
         "user-agent, BlockedAgent*, reject\n"
         "final, direct\n"
         "[rewrite_local]\n"
         "[mitm]\n";
}

// The engine's counters, from the line SIGUSR1 makes it log.
struct Counts {
  // Sockets and pipes, which flows hold; everything else the engine has open.
  long flows = -1, connected = -1, blocks = -1, timeWait = -1, descriptors = -1, others = 0;
  // Refusals of real addresses the path asked for (the engine keeps none of them).
  long refusalsNotKept = -1;
  std::string targets;  // what the descriptors are, for the failure message
  std::string text() const {
    return "flows " + std::to_string(flows) + ", connected " + std::to_string(connected) + ", control blocks " +
           std::to_string(blocks) + " (time-wait " + std::to_string(timeWait) + "), sockets and pipes " +
           std::to_string(descriptors) + ", other descriptors " + std::to_string(others);
  }
};

// The parameter is the engine's TCP shard count: one loop, or flows spread over four
// loops and device queues.
class EngineTCPNamespaceTest : public ::testing::TestWithParam<int> {
 protected:
  struct Suite {
    EngineNamespaces ns;
    std::string www;
    std::map<std::string, std::string> fake;  // name -> its fake address
    std::unique_ptr<Peer> stuck;
    std::chrono::steady_clock::time_point stuckSince;
    Counts start;
    int countsAsked = 0;
  };

  void SetUp() override {
    ASSERT_TRUE(isRoot()) << "these tests run the engine in network namespaces and must run as root";
    for (const char* program :
         {"ip", "dig", "dnsmasq", "ss-server", "v2ray", "trojan", "curl", "nc", "iperf3", "sha256sum", "openssl", "ss"})
      PLM_REQUIRE_PROGRAM(program);
    ASSERT_TRUE(std::filesystem::exists(binaryPath("pellumo-tunnel"))) << "pellumo-tunnel is not built";
    suite_ = std::make_unique<Suite>();
    const std::string failure = setUpSuite(*suite_, GetParam());
    ASSERT_TRUE(failure.empty()) << failure;
  }
  void TearDown() override {
    if (!suite_) return;
    suite_->stuck.reset();
    const std::string www = suite_->www;
    suite_.reset();
    std::error_code ec;
    if (!www.empty()) std::filesystem::remove_all(www, ec);
  }

  static std::string setUpSuite(Suite& s, int shards) {
    s.www = "/tmp/plm-engtcp-" + std::to_string(getpid());
    std::filesystem::create_directories(s.www);
    const std::string w = s.www;
    std::string out;
    if (runCommand("head -c " + std::to_string(kFileSize) + " /dev/urandom > " + w + "/file && head -c " +
                       std::to_string(kBodySize) + " /dev/urandom > " + w + "/body && head -c " +
                       std::to_string(kSmallSize) + " /dev/urandom > " + w + "/small 2>&1",
                   &out) != 0)
      return "could not write the files: " + out;
    // trojan's certificate, pinned by the configuration.
    if (runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                   "/CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                       w + "/key.pem -out " + w + "/cert.pem 2>&1",
                   &out) != 0)
      return "openssl: " + out;
    std::string pin;
    runCommand("openssl x509 -in " + w + "/cert.pem -outform DER | sha256sum | cut -c1-64", &pin);
    while (!pin.empty() && pin.back() == '\n') pin.pop_back();
    writeFile(w + "/resetting.py", kResettingServer);
    writeFile(w + "/stuck.py", kStuckClient);
    writeFile(w + "/raw.py", kRawRequest);
    const std::string server = kTCPServerAddress;
    writeFile(w + "/v2ray.json", R"({"log":{"loglevel":"info"},"inbounds":[{"listen":")" + server +
                                     R"(","port":10086,"protocol":"vmess","settings":{"clients":[{"id":")" + kVMessID +
                                     R"(","alterId":4}]}}],"outbounds":[{"protocol":"freedom"}]})");
    writeFile(w + "/trojan.json", R"({"run_type":"server","local_addr":")" + server +
                                      R"(","local_port":8443,"remote_addr":"127.0.0.1","remote_port":9,)"
                                      R"("password":["engine-trojan"],"log_level":1,"ssl":{"cert":")" +
                                      w + R"(/cert.pem","key":")" + w +
                                      R"(/key.pem","key_password":"","alpn":["http/1.1"],"session_ticket":false},)"
                                      R"("tcp":{"no_delay":true,"keep_alive":true},"mysql":{"enabled":false}})");

    if (!s.ns.build({}, "--address=/files.example/" + server, &out)) return "could not build the namespaces: " + out;
    s.ns.startInServer("/usr/bin/python3 " + peerScript("file_server.py") + " " + w + " " + server, w + "/files.log");
    s.ns.startInServer("/usr/bin/python3 " + w + "/resetting.py " + server);
    s.ns.startInServer("ss-server -v -s " + server + " -p 8388 -k engine-tcp -m aes-128-gcm", w + "/ss.log");
    s.ns.startInServer("v2ray -config " + w + "/v2ray.json", w + "/v2ray.log");
    s.ns.startInServer("trojan -c " + w + "/trojan.json", w + "/trojan.log");
    s.ns.startInServer("iperf3 -s -B " + server + " -p 5201");
    s.ns.startInServer("openssl s_server -quiet -www -accept " + server + ":8444 -cert " + w + "/cert.pem -key " + w +
                       "/key.pem");
    for (uint16_t port : {8080, 8081, 8388, 10086, 8443, 5201, 8444})
      if (!s.ns.waitForServer(port)) return "no server listens on port " + std::to_string(port);

    s.ns.writeConfiguration(configuration(pin));
    s.ns.setEngineEnvironment("PELLUMO_TUNNEL_SHARDS=" + std::to_string(shards));
    if (!s.ns.startServing(&out)) return out;
    for (const auto& route : kRoutes) {
      std::string address = s.ns.dig(std::string("+short ") + route.name + " A");
      while (!address.empty() && address.back() == '\n') address.pop_back();
      if (address.rfind("198.18.", 0) != 0) return std::string("no fake address for ") + route.name + ": " + address;
      s.fake[route.name] = address;
    }
    // One small fetch per path first: what the engine keeps once it has served
    // (resolver sockets, the servers' sessions) is part of its starting state.
    for (const auto& route : kRoutes)
      if (fetch(s, route.name, "/small", w + "/warm-up", &out) != 0)
        return std::string("no warm-up fetch through ") + route.label + ": " + out + "\n" + s.ns.engineLog(40);
    // What the warm-up made the engine open (its request log's files among them) opens
    // on the engine's queues after the fetches end: the start is the count once it has
    // held still for a second and a half.
    std::this_thread::sleep_for(1s);
    s.start = counts(s);
    for (int still = 0, i = 0; still < 3 && i < 40; i++) {
      std::this_thread::sleep_for(500ms);
      const Counts again = counts(s);
      still = again.descriptors == s.start.descriptors && again.others == s.start.others ? still + 1 : 0;
      s.start = again;
    }
    if (s.start.flows < 0) return "the engine logged no counts:\n" + s.ns.engineLog();
    return "";
  }

  static void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // curl in eng of http://NAME:8080/PATH at the name's fake address.
  static int fetch(Suite& s, const std::string& name, const std::string& path, const std::string& to,
                   std::string* out = nullptr) {
    return runCommand("curl -sS --max-time 120 --resolve " + name + ":8080:" + s.fake.at(name) + " -o " + to +
                          " http://" + name + ":8080" + path + " 2>&1",
                      out, s.ns.engineSide());
  }

  // Asks the engine for its counts (SIGUSR1) and reads them from its log, with the
  // process's descriptors.
  static Counts counts(Suite& s) {
    Counts c;
    const int before = s.countsAsked++;
    kill(s.ns.enginePid(), SIGUSR1);
    const std::regex line(
        R"(\[PLMTCPStack\] Flows (\d+), connected (\d+), control blocks (\d+) \(time-wait (\d+)\).*, )"
        R"(refusals not kept (\d+))");
    for (int i = 0; i < 100; i++) {
      std::string log;
      runCommand("grep -a '\\[PLMTCPStack\\] Flows ' " + s.ns.home() + "/engine.log", &log);
      std::smatch m;
      std::string::const_iterator from = log.begin();
      int seen = 0;
      while (std::regex_search(from, log.cend(), m, line)) {
        if (seen++ == before) {
          c.flows = std::stol(m[1]);
          c.connected = std::stol(m[2]);
          c.blocks = std::stol(m[3]);
          c.timeWait = std::stol(m[4]);
          c.refusalsNotKept = std::stol(m[5]);
          break;
        }
        from = m.suffix().first;
      }
      if (c.flows >= 0) break;
      std::this_thread::sleep_for(50ms);
    }
    c.descriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(s.ns.enginePid()) + "/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      (target.starts_with("socket:") || target.starts_with("pipe:") ? c.descriptors : c.others)++;
      c.targets += target + " ";
    }
    return c;
  }

  // The server has reset its side of the stuck flow; the bytes queued for the device
  // keep the flow (and its connection) until it is reaped.
  static void expectStuckFlowHeld(Suite& s) {
    std::this_thread::sleep_until(s.stuckSince + 2s);
    const Counts held = counts(s);
    EXPECT_EQ(held.flows, s.start.flows + 1) << held.text();
    EXPECT_EQ(held.connected, s.start.connected + 1) << held.text();
  }

  void carriesFilesOnEveryPath();
  void routesRealAddressesByTheFirstPayload();
  void answersRequestInfo();
  void halfClosedClientsGetTheWholeBody();
  void uploadsArriveIntact();
  void iperfNeverStalls();
  void fiveHundredParallelConnectionsComplete();
  void aPortReusedAtOnceConnects();
  void aPortReusedAfterAnUploadConnects();
  void idleFlowIsReapedAndEverythingIsReleased();
  class RequestListAskers;

  std::unique_ptr<Suite> suite_;
};

// 50 MiB through each path the rules choose, intact.
void EngineTCPNamespaceTest::carriesFilesOnEveryPath() {
  Suite& s = *suite_;
  // The device application that will wait past the reaping time; started first so the
  // wait overlaps the transfers.
  s.stuck = std::make_unique<Peer>(
      "/usr/bin/python3 " + s.www + "/stuck.py " + s.fake.at(kRoutes[0].name) + " >/dev/null 2>&1", s.ns.engineSide());
  s.stuckSince = std::chrono::steady_clock::now();
  expectStuckFlowHeld(s);
  std::string want;
  runCommand("sha256sum " + s.www + "/file | cut -c1-64", &want);
  // How often a server's log names a flow's destination.
  auto mentions = [&](const Route& route) {
    std::string count;
    runCommand("grep -a -c '" + std::string(route.seen) + "' " + s.www + "/" + route.log, &count);
    return std::atoi(count.c_str());
  };
  for (const auto& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const int before = mentions(route);
    std::string out;
    ASSERT_EQ(fetch(s, route.name, "/file", s.www + "/got", &out), 0) << out << s.ns.engineLog(40);
    std::string got;
    runCommand("sha256sum " + s.www + "/got | cut -c1-64", &got);
    EXPECT_EQ(got, want) << "the file arrived changed";
    // The rules sent it where the name says.
    EXPECT_GT(mentions(route), before) << route.log << " does not show the flow";
  }
}

// A flow to a real address is routed by what its first payload names: the Host header
// and the user agent of a request, the server name of a ClientHello. A reject keeps
// what its rule matched, never the address other hosts share: the next connection to
// the same address and port, at once, for a host or agent no rule rejects, passes, and
// the path never asked the engine to refuse the address (the engine would not keep
// such a refusal, so only its count shows one asked for).
void EngineTCPNamespaceTest::routesRealAddressesByTheFirstPayload() {
  Suite& s = *suite_;
  const long refusalsBefore = counts(s).refusalsNotKept;
  ASSERT_GE(refusalsBefore, 0) << "the counts line shows no refusals";
  const std::string server = kServerAddress;
  // The HTTP status curl saw, or its error.
  auto status = [&](const std::string& arguments) {
    std::string out;
    const int rc = runCommand("curl -sS -o /dev/null -w '%{http_code}' --max-time 20 " + arguments + " 2>&1", &out,
                              s.ns.engineSide());
    return rc == 0 ? out : "curl failed (" + std::to_string(rc) + "): " + out;
  };
  const std::string small = "http://" + server + ":8080/small";
  EXPECT_EQ(status("-A GoodAgent/1.0 " + small), "200") << s.ns.engineLog(20);
  EXPECT_EQ(status("-A BlockedAgent/2.0 " + small), "404") << "the user-agent rule did not refuse it";
  EXPECT_EQ(status("--resolve allowed.sniff.example:8080:" + server + " http://allowed.sniff.example:8080/small"),
            "200");
  EXPECT_EQ(status("--resolve refused.sniff.example:8080:" + server + " http://refused.sniff.example:8080/small"),
            "404")
      << "the host rule did not see the Host header";
  EXPECT_EQ(status("--resolve allowed.sniff.example:8080:" + server + " http://allowed.sniff.example:8080/small"),
            "200")
      << "a reject by Host header refused the address for another host\n"
      << s.ns.engineLog(20);
  EXPECT_EQ(status("-A BlockedAgent/2.0 " + small), "404");
  EXPECT_EQ(status("-A GoodAgent/1.0 " + small), "200")
      << "a reject by user agent refused the address for another agent";
  EXPECT_EQ(status("-k --resolve allowed.sniff.example:8444:" + server + " https://allowed.sniff.example:8444/"), "200")
      << s.ns.engineLog(20);
  const std::string refused =
      status("-k --resolve refused.sniff.example:8444:" + server + " https://refused.sniff.example:8444/");
  EXPECT_NE(refused, "200") << "the host rule did not see the TLS server name";
  EXPECT_NE(refused.find("curl failed"), std::string::npos) << refused;
  EXPECT_EQ(status("-k --resolve allowed.sniff.example:8444:" + server + " https://allowed.sniff.example:8444/"), "200")
      << "a reject by server name refused the address for another name\n"
      << s.ns.engineLog(20);
  // Every spelling of Host and User-Agent an origin reads is the one the rules see
  // (Python's server answers each of these straight away). With a user agent the
  // engine answers a reject 404.
  const char* spellings[] = {
      "GET /small HTTP/1.1\r\nHost:refused.sniff.example\r\nUser-Agent: raw\r\n\r\n",
      "GET /small HTTP/1.1\r\nHost:\trefused.sniff.example \r\nUser-Agent: raw\r\n\r\n",
      "GET /small HTTP/1.1\nHost: refused.sniff.example\nUser-Agent: raw\n\n",
      "GET /small HTTP/1.01\r\nHost: REFUSED.sniff.example\r\nUser-Agent: raw\r\n\r\n",
      "GET /small HTTP/1.1\r\nHost: allowed.sniff.example\r\nuser-agent: BlockedAgent/1\r\n\r\n",
      "GET /small HTTP/1.1\r\nHost: allowed.sniff.example\r\nUser-Agent:BlockedAgent/1\r\n\r\n",
      "GET /small HTTP/1.1\nUser-Agent:\tBlockedAgent/1\nHost: allowed.sniff.example\n\n",
  };
  auto raw = [&](const char* head, SpawnPlace place) {
    std::string out;
    runCommand("/usr/bin/python3 " + s.www + "/raw.py " + server + " 8080 " + hexFromBytes(plm_data(head)) + " 2>&1",
               &out, place);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  for (const char* head : spellings) {
    SCOPED_TRACE(head);
    EXPECT_EQ(raw(head, s.ns.serverSide()), "HTTP/1.0 200 OK");
    EXPECT_EQ(raw(head, s.ns.engineSide()).substr(0, 12), "HTTP/1.1 404") << s.ns.engineLog(20);
  }
  EXPECT_EQ(counts(s).refusalsNotKept, refusalsBefore) << "a reject by what the payload named refused the address";
}

// The statistics answer lists the open flows' request records (the stuck flow is open).
void EngineTCPNamespaceTest::answersRequestInfo() {
  Suite& s = *suite_;
  std::string out;
  ASSERT_EQ(s.ns.message({"4"}, &out), 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(request-tcp: \{\d+: <PLMRequestInfo>)"))) << out;
}

void EngineTCPNamespaceTest::halfClosedClientsGetTheWholeBody() {
  Suite& s = *suite_;
  std::string want;
  runCommand("sha256sum " + s.www + "/body | cut -c1-64", &want);
  // ss-server and trojan end a session when the client's direction ends, whoever the
  // client is; v2ray and a direct connection keep the server's direction open.
  for (const auto& route : {kRoutes[0], kRoutes[2]}) {
    SCOPED_TRACE(route.label);
    // nc -N shuts its sending side down once the request is out.
    ASSERT_EQ(runCommand("printf 'GET /body HTTP/1.0\\r\\nHost: x\\r\\n\\r\\n' | nc -N -w 30 " + s.fake.at(route.name) +
                             " 8080 > " + s.www + "/nc.out 2>&1",
                         nullptr, s.ns.engineSide()),
              0);
    std::string got;
    runCommand("tail -c " + std::to_string(kBodySize) + " " + s.www + "/nc.out | sha256sum | cut -c1-64", &got);
    EXPECT_EQ(got, want) << "the half-closed client lost the body";
  }
}

// 50 MiB from the device to a server, direct: the device's large segments go on as the
// blocks they were read into, and every byte arrives once and in order.
void EngineTCPNamespaceTest::uploadsArriveIntact() {
  Suite& s = *suite_;
  std::string want;
  runCommand("sha256sum " + s.www + "/file | cut -c1-64", &want);
  const std::string got = s.www + "/uploaded";
  Peer sink("nc -l " + std::string(kTCPServerAddress) + " 9009 > " + got, s.ns.serverSide());
  ASSERT_TRUE(s.ns.waitForServer(9009));
  std::string out;
  ASSERT_EQ(runCommand("nc -N -w 30 " + s.fake.at(kRoutes[0].name) + " 9009 < " + s.www + "/file 2>&1", &out,
                       s.ns.engineSide()),
            0)
      << out << s.ns.engineLog(40);
  // The sink ends with the engine's FIN, once the last bytes are out.
  for (int i = 0; i < 100 && std::filesystem::file_size(got) < size_t(kFileSize); i++)
    std::this_thread::sleep_for(100ms);
  std::string sum;
  runCommand("sha256sum " + got + " | cut -c1-64", &sum);
  EXPECT_EQ(sum, want) << "the upload arrived changed (" << std::filesystem::file_size(got) << " bytes)";
}

// A stall is a flow that stops: three seconds in a row without traffic. Every second's
// rate is printed. In the sanitizer build a single second can stay empty: the whole
// engine pauses while AddressSanitizer recycles its quarantine of freed buffers.
void EngineTCPNamespaceTest::iperfNeverStalls() {
  Suite& s = *suite_;
  for (const char* direction : {"", " -R"}) {
    SCOPED_TRACE(*direction ? "towards the device" : "towards the server");
    std::string out;
    ASSERT_EQ(
        runCommand("iperf3 -c " + s.fake.at(kRoutes[0].name) + " -p 5201 -t 8 -J" + direction, &out, s.ns.engineSide()),
        0)
        << out;
    const auto report = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << out;
    ASSERT_FALSE(report.contains("error")) << report["error"];
    std::string seconds;  // Mbit/s of each second
    int quiet = 0, longestQuiet = 0;
    for (const auto& interval : report["intervals"]) {
      const double rate = interval["sum"]["bits_per_second"].get<double>();
      quiet = rate < 1e6 ? quiet + 1 : 0;
      longestQuiet = std::max(longestQuiet, quiet);
      seconds += std::to_string(int(rate / 1e6)) + " ";
    }
    EXPECT_GE(report["intervals"].size(), 8u);
    EXPECT_LT(longestQuiet, 3) << "the flow stalled (Mbit/s of each second: " << seconds << ")";
    std::printf("[ engine ] iperf3%s %.2f Gbit/s; Mbit/s of each second: %s\n", direction,
                report["end"]["sum_received"]["bits_per_second"].get<double>() / 1e9, seconds.c_str());
  }
}

// All 500 are open at once before any request is sent.
void EngineTCPNamespaceTest::fiveHundredParallelConnectionsComplete() {
  Suite& s = *suite_;
  std::string result;
  runCommand("/usr/bin/python3 " + peerScript("parallel_fetch.py") + " " + s.fake.at(kRoutes[0].name) + " 500 " +
                 std::to_string(kSmallSize) + " 2>&1",
             &result, s.ns.engineSide());
  EXPECT_EQ(result, "complete 500\n") << s.ns.engineLog(40);
}

// Statistics askers beside the busy steps: the request list and the counts asked for
// again and again, by several askers at once. With several shards each list is read
// on every shard's loop while its flows come and go there; every answer must still
// hold the open flows' records (the stuck flow stays open throughout).
class EngineTCPNamespaceTest::RequestListAskers {
 public:
  explicit RequestListAskers(Suite& s) : s_(s) {
    for (int i = 0; i < 3; i++) askers_.emplace_back([this] { ask(); });
  }
  ~RequestListAskers() { stop(); }

  void stop() {
    asking_ = false;
    for (auto& asker : askers_)
      if (asker.joinable()) asker.join();
  }
  // Once stopped: a wrong answer, or nothing.
  const std::string& badAnswer() const { return badAnswer_; }
  int answers() const { return answers_; }

  // The counts asked for meanwhile are logged lines too; the later steps read theirs by
  // their order, so they count from the last of these (once no more come for a second).
  void catchUpWithTheCounts() {
    auto logged = [&] {
      std::string lines;
      runCommand("grep -a -c '\\[PLMTCPStack\\] Flows ' " + s_.ns.home() + "/engine.log", &lines);
      return std::atoi(lines.c_str());
    };
    for (int last = -1, now = logged(), i = 0; now != last && i < 20; i++) {
      std::this_thread::sleep_for(1s);
      last = now;
      now = logged();
      s_.countsAsked = now;
    }
  }

 private:
  void ask() {
    const std::regex listed(R"(request-tcp: \{\d+: <PLMRequestInfo>)");
    while (asking_) {
      kill(s_.ns.enginePid(), SIGUSR1);
      std::string out;
      const bool listedFlows = s_.ns.message({"4"}, &out) == 0 && std::regex_search(out, listed);
      {
        std::lock_guard lock(mutex_);
        answers_++;
        if (!listedFlows && badAnswer_.empty()) badAnswer_ = out.substr(0, 2000);
      }
      // Each asker asks twice a second beside the busy step's flows: asking without a
      // pause would only take the cores the step itself needs.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  Suite& s_;
  std::atomic<bool> asking_{true};
  std::mutex mutex_;
  std::string badAnswer_;
  int answers_ = 0;
  std::vector<std::thread> askers_;
};

// The file server closes first, so the engine's side of each flow waits out TIME-WAIT
// while the device's kernel may hand the same port to the next connect. The client's
// fixed ports lie below the ephemeral range: a flow the suite holds open could
// otherwise own one already.
void EngineTCPNamespaceTest::aPortReusedAtOnceConnects() {
  Suite& s = *suite_;
  std::string result;
  runCommand("/usr/bin/python3 " + peerScript("same_port_fetch.py") + " " + s.fake.at(kRoutes[0].name) + " " +
                 std::to_string(plm::test::freePort()) + " " + std::to_string(kSmallSize) + " 2>&1",
             &result, s.ns.engineSide());
  EXPECT_EQ(result, "fetched 2\n") << s.ns.engineLog(20);
}

// The same with the device sending: its next SYN on the port is numbered behind what the
// first connection carried, and only the device's reset of our answer to it ends the wait.
void EngineTCPNamespaceTest::aPortReusedAfterAnUploadConnects() {
  Suite& s = *suite_;
  constexpr int kUpload = 256 << 20;
  const std::string script = "/usr/bin/python3 " + peerScript("reused_port_upload.py");
  Peer sink(script + " server " + kTCPServerAddress + " 9010 " + std::to_string(kUpload), s.ns.serverSide());
  ASSERT_TRUE(s.ns.waitForServer(9010));
  std::string result;
  runCommand(script + " client " + s.fake.at(kRoutes[0].name) + " 9010 " + std::to_string(kUpload) + " " +
                 std::to_string(plm::test::freePort()) + " 2>&1",
             &result, s.ns.engineSide());
  EXPECT_EQ(result, "reconnected\n") << s.ns.engineLog(20);
}

void EngineTCPNamespaceTest::idleFlowIsReapedAndEverythingIsReleased() {
  Suite& s = *suite_;

  // Idle past the reaping time, the flow goes at the next accepted connection.
  std::this_thread::sleep_for(
      std::max<std::chrono::steady_clock::duration>(32s - (std::chrono::steady_clock::now() - s.stuckSince), 0s));
  std::string after;
  ASSERT_EQ(fetch(s, kRoutes[0].name, "/small", s.www + "/after", &after), 0) << after << s.ns.engineLog(40);
  // Its connection block may still hold what the device never read: the device's end
  // releases it.
  s.stuck.reset();

  // Closing outbound sockets are released on the engine's queues: a loaded machine
  // takes seconds for it.
  constexpr long kLastingOnFirstNeed = 8;
  Counts now;
  for (int i = 0; i < 200; i++) {
    now = counts(s);
    if (now.flows == s.start.flows && now.connected == s.start.connected && now.blocks == s.start.blocks &&
        now.descriptors <= s.start.descriptors && now.others <= s.start.others + kLastingOnFirstNeed)
      break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(now.flows, s.start.flows) << "start: " << s.start.text() << "\nnow: " << now.text();
  EXPECT_EQ(now.connected, s.start.connected) << "start: " << s.start.text() << "\nnow: " << now.text();
  EXPECT_EQ(now.blocks, s.start.blocks) << "start: " << s.start.text() << "\nnow: " << now.text();
  EXPECT_LE(now.descriptors, s.start.descriptors) << "start: " << s.start.text() << "\nnow: " << now.text()
                                                  << "\nstart: " << s.start.targets << "\nnow: " << now.targets;
  // A loaded engine opens a few lasting descriptors on first need (a random source, the
  // random sources, the wake-up event of each queue a pool grew by, as many as the load
  // asked); anything a flow kept would be hundreds.
  EXPECT_LE(now.others, s.start.others + kLastingOnFirstNeed)
      << "start: " << s.start.targets << "\nnow: " << now.targets;
  std::printf("[ engine ] start: %s\n[ engine ] end:   %s\n", s.start.text().c_str(), now.text().c_str());
}

TEST_P(EngineTCPNamespaceTest, CarriesEveryFlowAndReleasesEverything) {
  {
    SCOPED_TRACE("50 MiB on every path");
    carriesFilesOnEveryPath();
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("request info");
    answersRequestInfo();
  }
  {
    SCOPED_TRACE("first-payload routing");
    routesRealAddressesByTheFirstPayload();
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("half-closed clients");
    halfClosedClientsGetTheWholeBody();
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("upload");
    uploadsArriveIntact();
  }
  if (HasFatalFailure()) return;
  {
    RequestListAskers askers(*suite_);
    {
      SCOPED_TRACE("iperf3");
      iperfNeverStalls();
    }
    if (!HasFatalFailure()) {
      SCOPED_TRACE("500 parallel connections");
      fiveHundredParallelConnectionsComplete();
    }
    askers.stop();
    EXPECT_EQ(askers.badAnswer(), "") << "a statistics answer without the open flows' records";
    std::printf("[ engine ] request lists answered beside the busy steps: %d\n", askers.answers());
    askers.catchUpWithTheCounts();
  }
  {
    SCOPED_TRACE("a port reused at once");
    aPortReusedAtOnceConnects();
  }
  {
    SCOPED_TRACE("a port reused after an upload");
    aPortReusedAfterAnUploadConnects();
  }
  if (HasFatalFailure()) return;
  SCOPED_TRACE("reaping and release");
  idleFlowIsReapedAndEverythingIsReleased();
}

INSTANTIATE_TEST_SUITE_P(Shards, EngineTCPNamespaceTest, ::testing::Values(1, 2, 4));

}  // namespace
}  // namespace plm::test
