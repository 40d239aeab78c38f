// The application's latency checker: the request it sends, the answers it takes and
// refuses, checks through Debian's servers, the limit of ten, fast open's blackholes and
// the binding that keeps checks out of a tunnel.
#include "appnet/PLMContainerURLChecker.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "AppCheckTestSupport.h"
#include "entries/PLMURLCheckerResult.h"

namespace {

using namespace plm::test;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ContainerURLCheckerTest : public AppCheckTest {
 protected:
  // A checker resolving with the test's table and bound to nothing (loopback origins).
  std::shared_ptr<PLMContainerURLChecker> checker(std::function<std::optional<std::string>()> bound = nullptr) {
    auto options = PLMContainerURLChecker::checkerOptions();
    options.boundInterface = std::move(bound);
    return PLMContainerURLChecker::create(options, resolver_);
  }
  std::shared_ptr<FakeResolver> resolver_ = std::make_shared<FakeResolver>();
};

TEST_F(ContainerURLCheckerTest, ADirectCheckSendsAHeadOfThePathToPort80AndTimesItsSteps) {
  useGeneral("server_check_user_agent = check-agent/1.0\n");
  const std::string log = home_->path() + "/requests.log";
  Origin origin("answer", log);
  auto checker = this->checker();
  auto answer = runCheck(checker->checker(), "https://" + origin.address + ":8443/a/b?x=1");
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(readText(log), "HEAD /a/b HTTP/1.1\r\nHost: " + origin.address +
                               "\r\nUser-Agent: check-agent/1.0\r\nConnection: close\r\n\r\n--\n");
  EXPECT_EQ(answer.relayAddress, origin.address);
  // Started, connected (the kernel's round trip before), written, answered.
  EXPECT_GT(answer.connectingTime, 0);
  EXPECT_GT(answer.connectedTime, answer.connectingTime);
  EXPECT_GE(answer.writeTime, answer.connectedTime);
  EXPECT_GE(answer.readTime, answer.writeTime);
  EXPECT_FALSE(answer.fastOpen);
  EXPECT_EQ(answer.response,
            "HTTP/1.1 204 No Content\r\nServer: check-origin\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto result = PLMURLCheckerResult::initWithServerTag("DIRECT", 5);
  answer.fillResult(*result);
  EXPECT_EQ(result->HTTPResponse(), answer.response);
  EXPECT_GT(result->latencyMilliseconds(), -1);
}

TEST_F(ContainerURLCheckerTest, ABodyByteAfterTheHeadFailsTheCheck) {
  LogCapture logs;
  Origin origin("body");
  auto answer = runCheck(checker()->checker(), origin.url());
  EXPECT_FALSE(answer.answered());
  EXPECT_GT(answer.connectedTime, 0);
  EXPECT_EQ(answer.writeTime, 0);
  EXPECT_FALSE(answer.response);
  EXPECT_EQ(logs.count("[PLMContainerURLChecker] The connection-"), logs.count("[PLMContainerURLChecker] The "));
  EXPECT_EQ(logs.count("received invalid (extra data after header) response for HEAD request."), 1u);
}

TEST_F(ContainerURLCheckerTest, ChecksThroughDebiansServersReportTheOriginsAnswer) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("trojan");
  PLMSSLObjectInit();
  Origin origin("answer");
  ShadowsocksLibev ss("chacha20-ietf-poly1305", "ss-pw");
  V2RayPeers v2ray;
  TrojanGFW trojan("trojan-pw");
  const std::vector<std::string> lines = {
      "shadowsocks=" + ss.at() + ", method=chacha20-ietf-poly1305, password=ss-pw, tag=SS",
      "vmess=" + v2ray.at("vmess-tcp") + ", method=aes-128-gcm, password=" + std::string(kTestUUID) + ", tag=VM",
      "vless=" + v2ray.at("vless-ws") + ", method=none, password=" + std::string(kTestUUID) +
          ", obfs=ws, obfs-uri=/vless, tag=VL",
      "trojan=" + trojan.at() + ", password=trojan-pw, over-tls=true, tls-host=localhost, tag=TJ",
  };
  auto checker = this->checker();
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto answer = runCheck(checker->checker(), origin.url(), serverLine(line));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.relayAddress, "127.0.0.1");
    EXPECT_TRUE(answer.response && answer.response->starts_with("HTTP/1.1 204 No Content\r\n"));
    EXPECT_EQ(answer.TLSVersion.has_value(), line.starts_with("trojan"));
  }
}

TEST_F(ContainerURLCheckerTest, TheEleventhCheckThroughAServerWaitsForAPlace) {
  PLM_REQUIRE_PROGRAM("ss-server");
  ShadowsocksLibev ss("aes-256-gcm", "ss-pw");
  Origin held("hold");
  auto server = serverLine("shadowsocks=" + ss.at() + ", method=aes-256-gcm, password=ss-pw, tag=SS");
  auto checker = this->checker();
  std::atomic<int> completed{0}, answered{0};
  for (int i = 0; i < 11; i++) {
    checker->checkURL(held.url(), server, [&](const PLMURLCheckerAnswer& a) {
      answered += a.answered();
      completed++;
    });
  }
  for (int i = 0; i < 500 && checker->checker().numberOfQueuedCheckers() < 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(checker->checker().numberOfActiveChecker(), 10);
  EXPECT_EQ(checker->checker().numberOfQueuedCheckers(), 1u);
  held.release();  // one of the ten ends, the eleventh takes its place
  for (int i = 0; i < 500 && checker->checker().numberOfQueuedCheckers() > 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(checker->checker().numberOfQueuedCheckers(), 0u);
  EXPECT_EQ(completed, 1);
  for (int i = 0; i < 10; i++) held.release();
  for (int i = 0; i < 1000 && completed < 11; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(completed, 11);
  EXPECT_EQ(answered, 11);
}

TEST_F(ContainerURLCheckerTest, AFastOpenServerWhoseConnectNeverCompletesLosesFastOpen) {
  useGeneral("server_check_timeout = 400\n");
  // Packets to these addresses leave by a veth whose far end nobody answers on.
  std::string out;
  ASSERT_EQ(runCommand("(ip link add plmtfo0 type veth peer name plmtfo1 && ip link set plmtfo0 up && "
                       "ip link set plmtfo1 up && ip route add 10.66.0.0/24 dev plmtfo0) 2>&1",
                       &out),
            0)
      << out;
  auto server = serverLine("shadowsocks=10.66.0.1:8388, method=aes-256-gcm, password=pw, fast-open=true, tag=TFO");
  auto plain = serverLine("shadowsocks=10.66.0.2:8388, method=aes-256-gcm, password=pw, tag=NoTFO");
  auto checker = this->checker();
  auto answer = runCheck(checker->checker(), "http://192.0.2.1/", server);
  EXPECT_FALSE(answer.answered());
  EXPECT_GT(answer.connectingTime, 0);
  EXPECT_EQ(answer.connectedTime, 0);
  EXPECT_FALSE(runCheck(checker->checker(), "http://192.0.2.1/", plain).answered());
  EXPECT_EQ(checker->checker().fastOpenBlackholes(), std::set<std::string>{"10.66.0.1"});
  runCommand("ip link del plmtfo0 2>/dev/null");
}

// A tunnel holding every route is stood in for by rules: only sockets bound to the
// network's interface reach the origin. The check, bound, does; an unbound one cannot.
TEST_F(ContainerURLCheckerTest, AChecksConnectionIsBoundToTheNetworksInterface) {
  DeviceOnlyRoute route("plmchk0", "10.99.0.1", "10.99.0.0/24");
  ASSERT_TRUE(route.ok()) << route.output();
  setenv("PLM_ORIGIN_DEVICE", "plmchk0", 1);
  std::unique_ptr<Peer> peer = std::make_unique<Peer>(
      std::vector<std::string>{kSystemPython3, sharedPeerScript("check_origin.py"), "10.99.0.1", "80", "answer"});
  unsetenv("PLM_ORIGIN_DEVICE");
  ASSERT_TRUE(waitForListener(80));
  auto bound = checker([] { return std::optional<std::string>("plmchk0"); });
  auto answer = runCheck(bound->checker(), "http://10.99.0.1/");
  EXPECT_TRUE(answer.answered());
  auto unbound = checker();
  EXPECT_FALSE(runCheck(unbound->checker(), "http://10.99.0.1/").answered());
}

}  // namespace
