#pragma once
// Two network namespaces for the real-peer runs: "dev" holds the TUN device with the
// stack behind it (plm-tcpip-relay) and plays the machine whose connections the engine
// takes; "srv" holds the servers, reached from dev over a veth pair. A connection from
// dev to any address in 198.18.0.0/16, port P, goes through the TUN device into the
// stack and is relayed to 10.201.0.2:P in srv. Names carry the pid.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "PLMTestSupport.h"

namespace tcpiptest {

class TcpipNamespaces {
 public:
  static constexpr const char* kServerAddress = "10.201.0.2";
  // How long the relay and a server may take to start (a Python server alone spent
  // over 6 seconds importing its modules on a loaded machine).
  static constexpr auto kStartTimeout = std::chrono::seconds(30);

  // Builds both namespaces and starts the relay; false (with the reason) on failure.
  bool start(const std::string& relayBinary, std::string* reason) {
    const std::string id = std::to_string(getpid());
    dev_ = "plm-tcpip-" + id;
    srv_ = "plm-tcpsrv-" + id;
    tun_ = "plmt" + id;
    if (plm::test::runCommand("ip netns add " + dev_ + " && ip netns add " + srv_ + " 2>&1", reason) != 0) return false;
    made_ = true;
    const std::string vethDev = "plmv" + id, vethSrv = "plmw" + id;
    std::string setup = dev("ip link set lo up") + " && " + srv("ip link set lo up") + " && " +
                        dev("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1") +
                        " && ip -n " + dev_ + " link add " + vethDev + " type veth peer name " + vethSrv + " netns " +
                        srv_ + " && " + dev("ip addr add 10.201.0.1/24 dev " + vethDev) + " && " +
                        dev("ip link set " + vethDev + " up") + " && " +
                        srv("ip addr add " + std::string(kServerAddress) + "/24 dev " + vethSrv) + " && " +
                        srv("ip link set " + vethSrv + " up");
    if (plm::test::runCommand(setup + " 2>&1", reason) != 0) return false;
    relayLog_ = "/tmp/plm-tcpip-relay-" + id + ".log";
    // exec: the relay itself gets the SIGTERM and is waited for.
    relay_ = std::make_unique<plm::test::Peer>("exec " + dev(relayBinary + " " + tun_ + " " + kServerAddress) + " >" +
                                               relayLog_ + " 2>&1");
    // The relay (sanitizer build) can take seconds to start on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (plm::test::runCommand("ip -n " + dev_ + " link show " + tun_ + " >/dev/null 2>&1") != 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string tunSetup = dev("ip addr add 198.19.0.1/24 dev " + tun_) + " && " +
                                 dev("ip link set " + tun_ + " mtu 4064 up") + " && " +
                                 dev("ip route add 198.18.0.0/16 dev " + tun_);
    return plm::test::runCommand(tunSetup + " 2>&1", reason) == 0;
  }

  // Waits until a TCP listener on `port` exists in srv.
  bool waitForServer(uint16_t port) const {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (plm::test::runCommand(srv("ss -Hltn 'sport = :" + std::to_string(port) + "'") + " | grep -q LISTEN") == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Stops the relay and answers its counters line.
  std::string stopRelay() {
    std::string log;
    if (relay_) {
      relay_.reset();  // SIGTERM, wait
    }
    plm::test::runCommand("cat " + relayLog_ + " 2>/dev/null", &log);
    unlink(relayLog_.c_str());
    return log;
  }

  ~TcpipNamespaces() {
    relay_.reset();
    if (!relayLog_.empty()) unlink(relayLog_.c_str());
    if (made_) plm::test::runCommand("ip netns del " + dev_ + " 2>/dev/null; ip netns del " + srv_ + " 2>/dev/null");
  }

  std::string dev(const std::string& command) const { return "ip netns exec " + dev_ + " " + command; }
  std::string srv(const std::string& command) const { return "ip netns exec " + srv_ + " " + command; }
  const std::string& tun() const { return tun_; }

 private:
  std::string dev_, srv_, tun_, relayLog_;
  bool made_ = false;
  std::unique_ptr<plm::test::Peer> relay_;
};

}  // namespace tcpiptest
