#pragma once
// Shared pieces of the check tests: HTTP origins on port 80 of loopback addresses of
// this process's own (a check always asks port 80), the engine's request log, and a
// blocking call of the URL checker.
#include <arpa/inet.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "DialPeers.h"
#include "RoutingTestSupport.h"
#include "SharedRequestLog.h"
#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMProcessInfo.h"
#include "routing/PLMURLChecker.h"
#include "tls/PLMSSLObject.h"

namespace plm::test {

// 127.a.b.c: a and b from the pid, so parallel test programs never share an origin.
inline std::string ownLoopbackAddress() {
  static int next = 0;
  const int pid = static_cast<int>(getpid());
  return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(1 + next++ % 250);
}

// A Python origin can take well over ten seconds to start on a loaded machine; the wait
// ends as soon as it listens.
inline bool waitForAddress(const std::string& address, uint16_t port,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// An HTTP origin of tests/support/peers/check_origin.py on port 80 of an address of its own.
struct Origin {
  std::string address = ownLoopbackAddress();
  std::string log;
  uint16_t control = 0;
  std::unique_ptr<Peer> peer;

  // `mode` as the script takes it; "hold" gets a control port here.
  uint16_t port = 80;

  explicit Origin(const std::string& mode, const std::string& logFile = "", uint16_t onPort = 80)
      : log(logFile), port(onPort) {
    std::string fullMode = mode;
    if (mode == "hold") {
      control = freePort();
      fullMode += ":" + std::to_string(control);
    }
    std::vector<std::string> argv{kSystemPython3, sharedPeerScript("check_origin.py"), address, std::to_string(port),
                                  fullMode};
    if (!log.empty()) argv.push_back(log);
    peer = std::make_unique<Peer>(argv);
    EXPECT_TRUE(waitForAddress(address, port)) << "the origin on " << address << ":" << port << " did not start";
    if (control) {
      EXPECT_TRUE(waitForListener(control)) << "the origin's control port did not open";
    }
  }
  std::string url(const std::string& rest = "/generate_204") const {
    return "http://" + address + (port == 80 ? "" : ":" + std::to_string(port)) + rest;
  }
  // Answers the oldest connection a "hold" origin keeps.
  void release() const {
    auto stream = TestStream::tcp(control);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->writeAll(PLMData{'r', 'e', 'l', 'e', 'a', 's', 'e', '\n'}));
    EXPECT_FALSE(stream->readSome(16, std::chrono::seconds(5)).empty());
  }
};

// One check, waited for.
inline PLMURLCheckerAnswer runCheck(PLMURLChecker& checker, const std::string& url,
                                    std::shared_ptr<const PLMServer> server = nullptr) {
  std::promise<PLMURLCheckerAnswer> done;
  auto answer = done.get_future();
  checker.checkURL(url, std::move(server), [&done](const PLMURLCheckerAnswer& a) { done.set_value(a); });
  if (answer.wait_for(std::chrono::seconds(40)) != std::future_status::ready) {
    ADD_FAILURE() << "the check of " << url << " never completed";
    std::abort();  // the completion still refers to this frame
  }
  return answer.get();
}

inline std::shared_ptr<PLMServer> serverLine(const std::string& line) {
  auto server = PLMServer::serverWithConfigurationString(line, 0);
  EXPECT_TRUE(server) << line;
  return server;
}

// Acts as the engine, so checks leave their rows in this run's request log.
class CheckTest : public RoutingTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }
  void SetUp() override {
    RoutingTest::SetUp();
    PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
    markFirstRow();
  }

  // A configuration whose [general] section holds `general` and whose sections hold
  // the given policies and servers; loaded as the engine loads it.
  static void useGeneral(const std::string& general, const std::string& policies = "",
                         const std::string& servers = "") {
    std::string text = routingConfiguration("final, direct\n", policies, servers);
    text.replace(text.find("[general]\n"), 10, "[general]\n" + general);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
    PLMConfigurationManager::sharedManager().discardHeldValues();
  }

  // The closed reasons of this test's connection rows in the request log, oldest first.
  std::vector<std::string> closedReasons() const { return column("close_reason"); }
  // The log is the process's own, made in the home of the first test that checked:
  // rows of earlier tests are left out.
  std::vector<std::string> column(const std::string& name) const {
    std::vector<std::string> out;
    querySharedRequestLog("SELECT " + name + " FROM request_log_database_table_tcp WHERE id > " +
                              std::to_string(firstRow_) + " ORDER BY id",
                          [&](sqlite3_stmt* row) {
                            auto* text = sqlite3_column_text(row, 0);
                            out.push_back(text ? reinterpret_cast<const char*>(text) : "");
                          });
    return out;
  }

 private:
  int64_t firstRow_ = 0;

 protected:
  void markFirstRow() {
    querySharedRequestLog("SELECT COALESCE(MAX(id), 0) FROM request_log_database_table_tcp",
                          [&](sqlite3_stmt* row) { firstRow_ = sqlite3_column_int64(row, 0); });
  }
};

}  // namespace plm::test
