// What a client meets through the engine when its stream ends: curl in the engine's
// namespace, fetching HTTP/1.0 bodies without a length (the close frames them) from a
// python origin, directly and through ss-server. An origin that resets, or ss-server
// killed mid-body, must reach curl as a reset, as the bare link shows it; a clean end
// stays a FIN and a complete body; a connection whose handshake ends late is no reset.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineNamespaces.h"
#include "platform/PLMFiles.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAbortOrigin = EngineNamespaces::kServerAddress;
constexpr uint16_t kAbortOriginPort = 8080;
constexpr uint16_t kAbortServerPort = 8388;
constexpr size_t kAbortBody = 300000;  // what the origin's /close and /reset send
constexpr int kCurlRecvFailure = 56;
// What the engine logs when a server's stream ends part way into a chunk.
constexpr const char* kCutLogLine = "Server stream ended inside a unit";

std::string abortConfiguration() {
  return std::string("[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n") +
         "[server_local]\nshadowsocks = " + kAbortOrigin + ":" + std::to_string(kAbortServerPort) +
         ", method = aes-128-gcm, password = abort-pw, tag = SS\n" +
         "[filter_local]\nhost-suffix, ss.origin.example, SS\nfinal, direct\n[rewrite_local]\n[mitm]\n";
}

class EngineAbortNamespaceTest : public SharedEngineNamespacesTest<EngineAbortNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    const std::string missing =
        EngineNamespaces::missingPrograms({"ip", "dnsmasq", "dig", "curl", "ss-server", "iptables"});
    if (!missing.empty()) return missing;
    std::string reason;
    if (!ns.build({}, std::string("--address=/origin.example/") + kAbortOrigin, &reason, "plmab"))
      return "could not build the namespaces: " + reason;
    ns.startInServer("/usr/bin/python3 " + peerScript("aborting_origin.py") + " " + kAbortOrigin + " " +
                     std::to_string(kAbortOriginPort));
    if (!ns.waitForServer(kAbortOriginPort)) return "the origin does not listen";
    return "";
  }

 protected:
  void SetUp() override {
    SharedEngineNamespacesTest::SetUp();
    if (HasFatalFailure()) return;
    startShadowsocks();
  }
  void TearDown() override {
    shadowsocks_.reset();
    SharedEngineNamespacesTest::TearDown();
  }

  void startShadowsocks() {
    shadowsocks_ =
        std::make_unique<Peer>("exec ss-server -s " + std::string(kAbortOrigin) + " -p " +
                                   std::to_string(kAbortServerPort) + " -k abort-pw -m aes-128-gcm >/dev/null 2>&1",
                               ns_.serverSide());
    ASSERT_TRUE(ns_.waitForServer(kAbortServerPort)) << "ss-server does not listen";
  }
  // Ends ss-server as a crash would: the kernel closes its sockets, and what it had
  // not handed to them is gone.
  void killShadowsocks() {
    ASSERT_TRUE(shadowsocks_);
    kill(shadowsocks_->pid(), SIGKILL);
    shadowsocks_.reset();
  }

  struct Fetch {
    int exit = -1;
    std::string errors;  // curl's own words
    uintmax_t bytes = 0;
  };
  // curl in eng of http://NAME:8080/PATH; `at` is the address NAME takes (empty: the
  // name is an address itself). `whileRunning` gets curl's process and the body's file
  // while curl fetches.
  Fetch fetch(const std::string& name, const std::string& at, const std::string& path,
              const std::function<void(pid_t curl, const std::string& body)>& whileRunning = {}) {
    const std::string body = ns_.home() + "/body", errors = ns_.home() + "/curl-errors";
    std::error_code ec;
    std::filesystem::remove(body, ec);
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "-o", body};
    if (!at.empty()) {
      argv.push_back("--resolve");
      argv.push_back(name + ":" + std::to_string(kAbortOriginPort) + ":" + at);
    }
    argv.push_back("http://" + name + ":" + std::to_string(kAbortOriginPort) + path);
    const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t curl = spawnProcess(argv, errorFile, errorFile, false, ns_.engineSide());
    if (errorFile >= 0) close(errorFile);
    Fetch f;
    if (curl <= 0) return f;
    if (whileRunning) whileRunning(curl, body);
    int status = 0;
    waitpid(curl, &status, 0);
    f.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.errors = PLMFiles::readText(errors).value_or("");
    f.bytes = std::filesystem::exists(body, ec) ? std::filesystem::file_size(body, ec) : 0;
    return f;
  }
  std::string fakeAddress(const std::string& name) {
    std::string address = ns_.dig("+short " + name + " A");
    while (!address.empty() && address.back() == '\n') address.pop_back();
    return address;
  }

  // How often the engine has logged a server stream that ended inside a chunk.
  size_t countCuts() const {
    const std::string log = ns_.engineLog(100000);
    size_t n = 0;
    for (size_t at = log.find(kCutLogLine); at != std::string::npos; at = log.find(kCutLogLine, at + 1)) n++;
    return n;
  }
  // Mid-body, curl stops reading: every buffer on the way fills, and ss-server is left
  // holding the part of a chunk its full socket did not take. Then it dies.
  Fetch fetchKillingTheServer(const std::string& host, const std::string& at, const std::string& path) {
    const Fetch f = fetch(host, at, path, [&](pid_t curl, const std::string& body) {
      EngineNamespaces::eventually(
          [&] {
            std::error_code ec;
            return std::filesystem::exists(body, ec) && std::filesystem::file_size(body, ec) >= 1024 * 1024;
          },
          30s);
      kill(curl, SIGSTOP);
      std::this_thread::sleep_for(1s);
      killShadowsocks();
      kill(curl, SIGCONT);
    });
    startShadowsocks();
    return f;
  }

  std::unique_ptr<Peer> shadowsocks_;
};

// The bare link, before the engine runs: what the engine must give curl too.
TEST_F(EngineAbortNamespaceTest, TheBareLinkShowsTheResetAndTheCleanEnd) {
  const Fetch clean = fetch(kAbortOrigin, "", "/close");
  EXPECT_EQ(clean.exit, 0) << clean.errors;
  EXPECT_EQ(clean.bytes, kAbortBody);
  const Fetch reset = fetch(kAbortOrigin, "", "/reset");
  EXPECT_EQ(reset.exit, kCurlRecvFailure) << reset.errors;
  EXPECT_NE(reset.errors.find("reset"), std::string::npos) << reset.errors;
}

// Direct and through ss-server, a clean end and a reset. ss-server's reset is its
// crash mid-body while curl has stopped reading: its stream ends cut inside a chunk.
TEST_F(EngineAbortNamespaceTest, AResetReachesTheClientAsAResetAndACleanEndAsAFIN) {
  ns_.writeConfiguration(abortConfiguration());
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  const std::string direct = fakeAddress("direct.origin.example");
  const std::string proxied = fakeAddress("ss.origin.example");
  ASSERT_EQ(direct.rfind("198.18.", 0), 0u) << direct;
  ASSERT_EQ(proxied.rfind("198.18.", 0), 0u) << proxied;

  struct Case {
    const char* name;
    std::string host, at, path;
    bool killServer;
    int exit;
  };
  const Case cases[] = {
      {"direct, clean", "direct.origin.example", direct, "/close", false, 0},
      {"direct, reset", "direct.origin.example", direct, "/reset", false, kCurlRecvFailure},
      {"through ss-server, clean", "ss.origin.example", proxied, "/close", false, 0},
      {"through ss-server, killed mid-body", "ss.origin.example", proxied, "/stream", true, kCurlRecvFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fetch f;
    if (c.killServer) {
      // The protocol has no end marker: a crash that lands on a chunk boundary leaves a
      // stream that is whole as far as anyone can tell, and the engine rightly ends it
      // clean. Only a kill that cut a chunk is this case; try again when none was cut.
      for (int attempt = 0; attempt < 4; ++attempt) {
        const size_t cutsBefore = countCuts();
        f = fetchKillingTheServer(c.host, c.at, c.path);
        if (f.exit != 0 || countCuts() > cutsBefore) break;
      }
    } else {
      f = fetch(c.host, c.at, c.path);
    }
    EXPECT_EQ(f.exit, c.exit) << f.errors << " bytes " << f.bytes << "\n" << ns_.engineLog(20);
    if (c.exit == 0) {
      EXPECT_EQ(f.bytes, kAbortBody) << "a clean end brings the whole body";
    } else {
      EXPECT_NE(f.errors.find("reset"), std::string::npos) << f.errors;
      // Everything that came before the end reached curl first.
      if (!c.killServer) EXPECT_EQ(f.bytes, kAbortBody);
    }
  }
}

// The engine's first connection after it ran idle for half a minute, its handshake's
// ACK lost on the way (with the request and the request's first resend behind it): the
// half-open connection waits for curl's next resend, as the bare link's would, and the
// request gets its answer, not a reset.
TEST_F(EngineAbortNamespaceTest, TheFirstConnectionAfterAnIdleHalfMinuteWaitsForALateHandshakeAck) {
  ns_.writeConfiguration(abortConfiguration());
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  std::this_thread::sleep_for(22s);
  // The second to fourth packets curl's connection sends toward the device.
  const std::string rule = "OUTPUT -o pellumo -p tcp --dport " + std::to_string(kAbortOriginPort) +
                           " -m connbytes --connbytes 2:4 --connbytes-dir original --connbytes-mode packets -j DROP";
  std::string out;
  ASSERT_EQ(runCommand("iptables -A " + rule, &out, ns_.engineSide()), 0) << out;
  const Fetch f = fetch(kAbortOrigin, "", "/close");
  runCommand("iptables -D " + rule, &out, ns_.engineSide());
  EXPECT_EQ(f.exit, 0) << f.errors << "\n" << ns_.engineLog(20);
  EXPECT_EQ(f.bytes, kAbortBody);
}

}  // namespace
}  // namespace plm::test
