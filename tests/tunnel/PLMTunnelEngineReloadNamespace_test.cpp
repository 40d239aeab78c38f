// A configuration reload (SIGHUP) with an inspection root must not stop the engine's
// TCP data path. The root here is slow to read on purpose (a PKCS#12 with a large
// iteration count, so each read takes a second or more): read on a flow's loop, it
// would stop the flow for as long, while read beside the running settings it leaves
// the flow's bytes coming. The flow is a download the test itself reads, through the
// engine, from a python origin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EngineNamespaces.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kReloadOriginPort = 8090;
constexpr const char* kRootPassphrase = "SLOWROOT";
// About a second per read of the root on a fast machine (its MAC and both bags).
constexpr int kRootIterations = 500000;

class EngineReloadNamespaceTest : public SharedEngineNamespacesTest<EngineReloadNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    const std::string missing = EngineNamespaces::missingPrograms({"ip", "dnsmasq", "dig", "openssl"});
    if (!missing.empty()) return missing;
    std::string out;
    if (!ns.build({}, "--address=/origin.example/" + std::string(EngineNamespaces::kServerAddress), &out, "plmrl"))
      return "could not build the namespaces: " + out;
    const std::string f = ns.serverFolder();
    if (runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=Slow\\ Root "
                   "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                   "-keyout " +
                       f + "/root.key -out " + f + "/root.pem 2>&1 && openssl pkcs12 -export -inkey " + f +
                       "/root.key -in " + f + "/root.pem -passout pass:" + kRootPassphrase + " -iter " +
                       std::to_string(kRootIterations) + " -out " + f + "/root.p12 2>&1",
                   &out) != 0)
      return "openssl: " + out;
    const auto p12 = PLMFiles::readFile(f + "/root.p12");
    if (!p12) return "no root.p12";
    rootBase64() = plm_base64Encode(*p12);
    ns.startInServer("/usr/bin/python3 " + peerScript("aborting_origin.py") + " " + EngineNamespaces::kServerAddress +
                     " " + std::to_string(kReloadOriginPort));
    if (!ns.waitForServer(kReloadOriginPort)) return "the origin does not listen";
    return "";
  }
  static std::string& rootBase64() {
    static std::string text;
    return text;
  }
};

// When each read of the download came, and when the engine logged a line.
class Timeline {
 public:
  void read() {
    std::lock_guard lock(mutex_);
    reads_.push_back(Clock::now());
  }
  // The longest wait for bytes within [from, to], the wait into `from` included.
  Clock::duration longestGap(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    Clock::duration longest{};
    Clock::time_point last = from;
    for (const auto& at : reads_) {
      if (at < from) {
        last = at;
        continue;
      }
      if (at > to) break;
      longest = std::max(longest, at - std::max(last, from));
      last = at;
    }
    return std::max(longest, to - std::max(last, from));
  }
  size_t readsWithin(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& at : reads_) n += at >= from && at <= to;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> reads_;
};

// When `part` first shows in the engine's log after its first `from` bytes (polled),
// or nullopt.
std::optional<Clock::time_point> whenLogged(const std::string& logPath, const std::string& part, size_t from,
                                            std::chrono::seconds limit) {
  if (!EngineNamespaces::eventually(
          [&] {
            const std::string text = PLMFiles::readText(logPath).value_or("");
            return text.size() > from && text.find(part, from) != std::string::npos;
          },
          limit))
    return std::nullopt;
  return Clock::now();
}

TEST_F(EngineReloadNamespaceTest, AReloadWithASlowRootLeavesTheFlowsGoing) {
  ns_.writeConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\npassphrase = " +
      std::string(kRootPassphrase) + "\np12 = " + rootBase64() + "\nhostname = none.invalid\n");
  // Info lines mark the TCP stack's part of the reload; one loop carries every flow.
  PLMUserDefaults::group()->setInteger(kPLMNetworkExtensionAppLogLevel, 15);
  ns_.setEngineEnvironment("PELLUMO_TUNNEL_SHARDS=1");
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  std::string address = ns_.dig("+short download.origin.example A");
  while (!address.empty() && address.back() == '\n') address.pop_back();
  ASSERT_EQ(address.rfind("198.18.", 0), 0u) << address;

  const int fd = socketInNamespace(ns_.engineNamespace(), AF_INET, SOCK_STREAM);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kReloadOriginPort);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << strerror(errno);
  const std::string request = "GET /stream HTTP/1.0\r\nHost: download.origin.example\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  Timeline timeline;
  std::atomic<bool> reading{true};
  std::atomic<uint64_t> received{0};
  std::thread reader([&] {
    std::vector<char> buffer(256 * 1024);
    while (reading) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received += uint64_t(n);
      timeline.read();
    }
  });
  struct Stop {
    std::atomic<bool>& reading;
    std::thread& reader;
    int fd;
    ~Stop() {
      reading = false;
      reader.join();
      close(fd);
    }
  } stop{reading, reader, fd};

  // The download runs before the reload.
  ASSERT_TRUE(EngineNamespaces::eventually([&] { return received >= (8u << 20); }, 20s)) << ns_.engineLog(20);
  const std::string log = ns_.home() + "/engine.log";
  const size_t logged = PLMFiles::readText(log).value_or("").size();
  kill(ns_.enginePid(), SIGHUP);
  const auto began = whenLogged(log, "[PLMTCPStack] Reload", logged, 60s);
  ASSERT_TRUE(began) << ns_.engineLog(20);
  const auto ended = whenLogged(log, "Tunnel configuration reloaded successfully", logged, 60s);
  ASSERT_TRUE(ended) << ns_.engineLog(20);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ns_.engineLog(40).find("was not reloaded"), std::string::npos) << ns_.engineLog(40);

  // The TCP stack's part of the reload is mostly the root's read; a flow whose loop
  // read it waited for all of it.
  const auto window = *ended - *began;
  const auto gap = timeline.longestGap(*began, *ended);
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("[ engine ] reload with a slow root: %lld ms, longest wait for the download's bytes %lld ms, %zu reads\n",
              static_cast<long long>(ms(window)), static_cast<long long>(ms(gap)),
              timeline.readsWithin(*began, *ended));
  EXPECT_LT(gap, window / 2) << "the download stopped during the reload: " << ms(gap) << " of " << ms(window) << " ms";
  EXPECT_GT(timeline.readsWithin(*began, *ended), 0u);
}

}  // namespace
}  // namespace plm::test
