// The engine stopped (SIGTERM) while flows still move: curl downloads through the TUN
// device and through the local SOCKS5 and HTTP ports, from a python origin that sends
// until the connection goes, and a UDP session (dig to the link's dnsmasq through the
// device). Every such flow's request-log row must carry its bytes, its end time and
// the stop as its close reason, as any ended row does; the database opens whole after
// the next start. The engine's own connections (latency checks, the HTTP backend's
// clients) end the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EngineNamespaces.h"
#include "foundation/PLMDefaultsKeys.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMTCPStack.h"

namespace plm::test {
namespace enginestop {

using namespace std::chrono_literals;

constexpr const char* kOrigin = EngineNamespaces::kServerAddress;
constexpr uint16_t kOriginPort = 8080;
// A server that takes connections and never answers.
constexpr uint16_t kSilentPort = 8090;
constexpr int kHTTPPort = 18897, kSOCKS5Port = 19987;
// What each download must have taken before the stop.
constexpr uintmax_t kMovedBeforeStop = 512 * 1024;
constexpr int kCurlRecvFailure = 56;

struct Row {
  int64_t rx = 0, tx = 0, destroyDate = 0;
  std::string closeReason, target;
};

std::string describe(const std::vector<Row>& rows) {
  std::string text;
  for (const auto& r : rows)
    text += r.target + " rx=" + std::to_string(r.rx) + " tx=" + std::to_string(r.tx) +
            " destroy=" + std::to_string(r.destroyDate) + " reason='" + r.closeReason + "'\n";
  return text;
}

// The run's request-log database (the newest of the home's), or "".
std::string newestDatabase(const std::string& home) {
  const std::string folder = home + "/group/Documents/request_log_cache";
  std::error_code ec;
  std::string newest;
  std::filesystem::file_time_type newestTime;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".db") continue;
    const auto time = entry.last_write_time(ec);
    if (newest.empty() || time > newestTime) {
      newest = entry.path().string();
      newestTime = time;
    }
  }
  return newest;
}

// The rows of `table` the query's WHERE clause picks, read as the application reads
// a finished run's database; nullopt when the file does not open.
std::optional<std::vector<Row>> readRows(const std::string& database, const std::string& table,
                                         const std::string& where) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  const std::string sql = "SELECT rx, tx, destroy_date, close_reason, target_address || ':' || target_port FROM " +
                          table + " WHERE " + where + " ORDER BY id";
  sqlite3_stmt* statement = nullptr;
  std::vector<Row> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Row r;
      r.rx = sqlite3_column_int64(statement, 0);
      r.tx = sqlite3_column_int64(statement, 1);
      r.destroyDate = sqlite3_column_int64(statement, 2);
      if (auto text = sqlite3_column_text(statement, 3)) r.closeReason = reinterpret_cast<const char*>(text);
      if (auto text = sqlite3_column_text(statement, 4)) r.target = reinterpret_cast<const char*>(text);
      rows.push_back(std::move(r));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// "ok" when SQLite finds the file whole.
std::string integrity(const std::string& database) {
  sqlite3* db = nullptr;
  std::string answer = "does not open";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

class EngineStopNamespaceTest : public SharedEngineNamespacesTest<EngineStopNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    const std::string missing = EngineNamespaces::missingPrograms({"ip", "dnsmasq", "dig", "curl", "python3"});
    if (!missing.empty()) return missing;
    std::string reason;
    if (!ns.build({}, std::string("--address=/stop.test/") + kOrigin, &reason, "plmsp"))
      return "could not build the namespaces: " + reason;
    ns.startInServer("/usr/bin/python3 " + peerScript("aborting_origin.py") + " " + kOrigin + " " +
                     std::to_string(kOriginPort));
    if (!ns.waitForServer(kOriginPort)) return "the origin does not listen";
    // The network check's port (a check always asks port 80).
    ns.startInServer("/usr/bin/python3 " + peerScript("aborting_origin.py") + " " + kOrigin + " 80");
    if (!ns.waitForServer(80)) return "the origin does not listen on port 80";
    ns.startInServer("/usr/bin/python3 " + peerScript("silent_server.py") + " " + kOrigin + " " +
                     std::to_string(kSilentPort));
    if (!ns.waitForServer(kSilentPort)) return "the silent server does not listen";
    return "";
  }

 protected:
  void TearDown() override {
    for (pid_t other : others_) {
      kill(other, SIGKILL);
      waitpid(other, nullptr, 0);
    }
    for (pid_t curl : curls_) {
      kill(curl, SIGKILL);
      waitpid(curl, nullptr, 0);
    }
    SharedEngineNamespacesTest::TearDown();
  }

  void startServing(const std::string& general = "", const std::string& policies = "",
                    const std::string& servers = "") {
    PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
    // A server without UDP relay, its datagrams refused by the fallback: a refused
    // session's row keeps its own reason.
    ns_.writeConfiguration("[general]\nfallback_udp_policy = reject\n" + general + "[dns]\n[policy]\n" + policies +
                           "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
                           "http = 127.0.0.1:9, tag = H\n" +
                           servers +
                           "[filter_local]\nhost-suffix, refused.stop.test, H\nfinal, direct\n[rewrite_local]\n"
                           "[mitm]\n");
    std::string reason;
    ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  }

  // A download of the origin's endless body at a rate that keeps it going, in eng;
  // `proxy` are curl's words for a local port, or none for the device.
  void startDownload(const std::vector<std::string>& proxy) {
    const std::string body = ns_.home() + "/body-" + std::to_string(bodies_.size());
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "120", "--limit-rate", "2M", "-o", body};
    argv.insert(argv.end(), proxy.begin(), proxy.end());
    argv.push_back("http://" + std::string(kOrigin) + ":" + std::to_string(kOriginPort) + "/stream");
    const pid_t curl = spawnProcess(argv, -1, -1, false, ns_.engineSide());
    ASSERT_GT(curl, 0);
    curls_.push_back(curl);
    bodies_.push_back(body);
  }
  // Every download has moved at least kMovedBeforeStop.
  bool downloadsUnderWay() {
    return EngineNamespaces::eventually(
        [&] {
          return std::all_of(bodies_.begin(), bodies_.end(), [](const std::string& body) {
            std::error_code ec;
            return std::filesystem::exists(body, ec) && std::filesystem::file_size(body, ec) >= kMovedBeforeStop;
          });
        },
        60s);
  }

  // The engine stops on SIGTERM with everything still moving.
  void stopUnderLoad() {
    ASSERT_TRUE(downloadsUnderWay()) << ns_.engineLog(30);
    EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog(30);
  }

  // The rows of the downloads: each moved bytes both ways, ended and says why.
  static void expectEndedByTheStop(const std::vector<Row>& rows, size_t count, int64_t leastReceived) {
    EXPECT_EQ(rows.size(), count) << describe(rows);
    for (const auto& r : rows) {
      SCOPED_TRACE(r.target);
      EXPECT_GE(r.rx, leastReceived) << describe(rows);
      EXPECT_GT(r.tx, 0) << describe(rows);
      EXPECT_GT(r.destroyDate, 0) << describe(rows);
      EXPECT_EQ(r.closeReason, PLMOutboundConnectionErrorTunnelStopped) << describe(rows);
    }
  }

  // Every download ends as curl ends a reset transfer.
  void expectDownloadsReset() {
    for (pid_t curl : std::exchange(curls_, {})) {
      int status = 0;
      const bool ended = EngineNamespaces::eventually([&] { return waitpid(curl, &status, WNOHANG) == curl; }, 30s);
      if (!ended) {
        kill(curl, SIGKILL);
        waitpid(curl, nullptr, 0);
      }
      EXPECT_TRUE(ended) << "a download still waits after the stop";
      if (ended) EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, kCurlRecvFailure);
    }
  }

  std::vector<pid_t> curls_;
  std::vector<std::string> bodies_;
  // Other clients, ended with the case.
  std::vector<pid_t> others_;
};

TEST_F(EngineStopNamespaceTest, FlowsThroughTheDeviceStillOpenAtTheStopGetTheirEnds) {
  startServing();
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; i++) startDownload({});
  // A UDP session through the device: its answer came, and it stays in the pool.
  std::string answer;
  runWords(std::string("dig +time=2 +tries=2 +short @") + kOrigin + " session.stop.test A", &answer, ns_.engineSide());
  EXPECT_EQ(answer, std::string(kOrigin) + "\n");
  const std::string refused = ns_.fakeAddressOf("refused.stop.test");
  ASSERT_EQ(refused.rfind("198.18.", 0), 0u) << refused;
  runCommand("bash -c 'echo refused > /dev/udp/" + refused + "/9999'", nullptr, ns_.engineSide());
  // Refused before the stop: a datagram still being routed when the stop comes ends
  // with the stop's reason, rightly.
  EXPECT_TRUE(EngineNamespaces::eventually(
      [&] {
        const auto rows = readRows(newestDatabase(ns_.home()), "request_log_database_table_udp", "target_port = 9999");
        return rows && !rows->empty() && rows->front().closeReason == PLMOutboundConnectionErrorFallbackToReject;
      },
      20s))
      << ns_.engineLog(30);
  stopUnderLoad();
  if (HasFatalFailure()) return;

  const std::string database = newestDatabase(ns_.home());
  ASSERT_FALSE(database.empty());
  const auto tcp = readRows(database, "request_log_database_table_tcp", "target_port = " + std::to_string(kOriginPort));
  ASSERT_TRUE(tcp);
  expectEndedByTheStop(*tcp, 3, int64_t(kMovedBeforeStop));
  const auto udp = readRows(database, "request_log_database_table_udp", "target_port = 53");
  ASSERT_TRUE(udp);
  expectEndedByTheStop(*udp, 1, 1);
  // The downloads hear the end as a reset once they have read what came before it (at
  // their rate, seconds of a full receive buffer): a client that only reads would
  // otherwise wait for ever once the device is gone.
  expectDownloadsReset();
  const auto refusedRows = readRows(database, "request_log_database_table_udp", "target_port = 9999");
  ASSERT_TRUE(refusedRows);
  ASSERT_EQ(refusedRows->size(), 1u) << describe(*refusedRows);
  EXPECT_GT(refusedRows->front().destroyDate, 0);
  EXPECT_EQ(refusedRows->front().closeReason, PLMOutboundConnectionErrorFallbackToReject);

  // The next start makes a database of its own; this run's opens whole, every row in it.
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  EXPECT_NE(newestDatabase(ns_.home()), database);
  EXPECT_EQ(integrity(database), "ok");
  const auto again = readRows(database, "request_log_database_table_tcp", "1");
  ASSERT_TRUE(again);
  EXPECT_GE(again->size(), 3u);
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog(30);
}

// The local ports' flows are the path's clients of their own sort: their rows end too,
// and their clients hear a reset, as the device's do: the origin's body has no length,
// so a clean close would pass the cut download for a whole one.
TEST_F(EngineStopNamespaceTest, FlowsThroughTheLocalPortsStillOpenAtTheStopGetTheirEnds) {
  auto defaults = PLMUserDefaults::group();
  defaults->setBool(kPLMHTTPProxyIsOn, true);
  defaults->setInteger(kPLMHTTPProxyPort, kHTTPPort);
  defaults->setBool(kPLMSOCKS5ProxyIsOn, true);
  defaults->setInteger(kPLMSOCKS5ProxyPort, kSOCKS5Port);
  startServing();
  if (HasFatalFailure()) return;
  const std::string retry = "--retry-connrefused";
  startDownload({"--retry", "20", retry, "--retry-delay", "1", "--socks5", "127.0.0.1:" + std::to_string(kSOCKS5Port)});
  startDownload({"--retry", "20", retry, "--retry-delay", "1", "-x", "http://127.0.0.1:" + std::to_string(kHTTPPort)});
  stopUnderLoad();
  if (HasFatalFailure()) return;

  const std::string database = newestDatabase(ns_.home());
  ASSERT_FALSE(database.empty());
  const auto tcp = readRows(database, "request_log_database_table_tcp", "target_port = " + std::to_string(kOriginPort));
  ASSERT_TRUE(tcp);
  expectEndedByTheStop(*tcp, 2, int64_t(kMovedBeforeStop));
  expectDownloadsReset();
}

// The outbound mode switched with interruption on: the downloads through the device
// and through the local SOCKS5 and HTTP ports are cut, so each is reset and its row,
// ended, says why (the stack resets the device's side, and nothing else would name a
// reason; the ports' flows would otherwise go on over the old mode).
TEST_F(EngineStopNamespaceTest, FlowsCutByAModeSwitchSayWhyThroughTheDeviceAndThePorts) {
  auto defaults = PLMUserDefaults::group();
  defaults->setBool(kPLMSettingsPolicyInterruptionEnabled, true);
  defaults->setBool(kPLMHTTPProxyIsOn, true);
  defaults->setInteger(kPLMHTTPProxyPort, kHTTPPort);
  defaults->setBool(kPLMSOCKS5ProxyIsOn, true);
  defaults->setInteger(kPLMSOCKS5ProxyPort, kSOCKS5Port);
  startServing();
  if (HasFatalFailure()) return;
  for (int i = 0; i < 2; i++) startDownload({});
  const std::string retry = "--retry-connrefused";
  startDownload({"--retry", "20", retry, "--retry-delay", "1", "--socks5", "127.0.0.1:" + std::to_string(kSOCKS5Port)});
  startDownload({"--retry", "20", retry, "--retry-delay", "1", "-x", "http://127.0.0.1:" + std::to_string(kHTTPPort)});
  ASSERT_TRUE(downloadsUnderWay()) << ns_.engineLog(30);
  std::string out;
  ASSERT_EQ(ns_.message({"10", std::string(kPLMOutboundMode) + "=0"}, &out), 0) << out;
  expectDownloadsReset();
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog(30);

  const auto tcp = readRows(newestDatabase(ns_.home()), "request_log_database_table_tcp",
                            "target_port = " + std::to_string(kOriginPort));
  ASSERT_TRUE(tcp);
  ASSERT_EQ(tcp->size(), 4u) << describe(*tcp);
  for (const auto& r : *tcp) {
    EXPECT_GE(r.rx, int64_t(kMovedBeforeStop)) << describe(*tcp);
    EXPECT_GT(r.destroyDate, 0) << describe(*tcp);
    EXPECT_EQ(r.closeReason, PLMTCPStack::kOutboundModeChangedReason) << describe(*tcp);
  }
}

// The engine's own connections: a latency check in flight (its server never answers)
// and the HTTP backend's clients (more than it serves at once, silent, so most wait
// their turn). Their rows end with the stop's reason too.
TEST_F(EngineStopNamespaceTest, TheEnginesOwnConnectionsStillOpenAtTheStopGetTheirEnds) {
  PLMUserDefaults::group()->setBool(kPLMHTTPBackendIsOn, true);
  const std::string silent = std::string(kOrigin) + ":" + std::to_string(kSilentPort);
  startServing(
      "network_check_url = http://stop.test/\nserver_check_url = http://check.stop.test/\n"
      "server_check_timeout = 30000\n",
      "url-latency-benchmark = Bench, A, B, check-interval = 600, tolerance = 0, alive-checking = true\n",
      "shadowsocks = " + silent + ", method = aes-128-gcm, password = a, tag = A\n" + "shadowsocks = " + silent +
          ", method = aes-128-gcm, password = b, tag = B\n");
  if (HasFatalFailure()) return;
  // The start's checks end by the check's own time-out (the server is silent); a reload
  // checks the new policies at once, and those are under way once the silent server
  // holds their connections again.
  const std::string held = "ss -Htn state established '( sport = :" + std::to_string(kSilentPort) + " )' | wc -l";
  auto heldChecks = [&] {
    std::string count;
    runCommand(held, &count, ns_.serverSide());
    return std::atoi(count.c_str());
  };
  ASSERT_TRUE(EngineNamespaces::eventually([&] { return heldChecks() > 0; }, 20s)) << ns_.engineLog(40);
  ASSERT_TRUE(EngineNamespaces::eventually([&] { return heldChecks() == 0; }, 20s)) << ns_.engineLog(40);
  kill(ns_.enginePid(), SIGHUP);
  ASSERT_TRUE(EngineNamespaces::eventually([&] { return heldChecks() > 0; }, 20s)) << ns_.engineLog(40);
  // Thirty clients: three served (each closed after a second of silence), the rest
  // waiting unread.
  const char* const kHolders =
      "import socket, time\n"
      "held = [socket.create_connection(('127.0.0.1', 9999)) for _ in range(30)]\n"
      "time.sleep(60)\n";
  const pid_t holders = spawnProcess({"/usr/bin/python3", "-c", kHolders}, -1, -1, false, ns_.engineSide());
  ASSERT_GT(holders, 0);
  others_.push_back(holders);
  // The backend has its clients.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog(30);

  const std::string database = newestDatabase(ns_.home());
  ASSERT_FALSE(database.empty());
  const auto checks =
      readRows(database, "request_log_database_table_tcp", "ne_http_client = 3 AND target_address = 'check.stop.test'");
  ASSERT_TRUE(checks);
  ASSERT_FALSE(checks->empty()) << ns_.engineLog(60);
  // The start's checks ended by their time-out; the reload's two were under way.
  size_t stoppedChecks = 0;
  for (const auto& r : *checks) {
    EXPECT_GT(r.destroyDate, 0) << describe(*checks);
    if (r.closeReason == std::string("CHECKER: ") + PLMOutboundConnectionErrorTunnelStopped)
      stoppedChecks++;
    else
      EXPECT_EQ(r.closeReason.rfind(std::string("CHECKER: ") + PLMOutboundConnectionErrorForceTimeout, 0), 0u)
          << describe(*checks);
  }
  EXPECT_EQ(stoppedChecks, 2u) << describe(*checks);
  const auto backend = readRows(database, "request_log_database_table_tcp", "ne_http_client = 2");
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->size(), 30u) << describe(*backend);
  size_t stopped = 0;
  for (const auto& r : *backend) {
    EXPECT_GT(r.destroyDate, 0) << describe(*backend);
    if (r.closeReason == PLMOutboundConnectionErrorTunnelStopped)
      stopped++;
    else
      EXPECT_EQ(r.closeReason, "Closed") << describe(*backend);
  }
  // The ones the backend had closed by then say so; those still open at the stop, the stop.
  EXPECT_GT(stopped, 20u) << describe(*backend);
}

}  // namespace enginestop
}  // namespace plm::test
