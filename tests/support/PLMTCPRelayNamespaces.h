#pragma once
// Two network namespaces for the real-peer runs: "dev" holds the TUN device with the
// stack behind it (plm-tcpip-relay) and plays the machine whose connections the engine
// takes; "srv" holds the servers, reached from dev over a veth pair. A connection from
// dev to any address in 198.18.0.0/16, port P, goes through the TUN device into the
// stack and is relayed to 10.201.0.2:P in srv. Names carry the pid.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "PLMNetworkNamespace.h"
#include "PLMTestSupport.h"

namespace tcpiptest {

class TcpipNamespaces {
 public:
  static constexpr const char* kServerAddress = "10.201.0.2";
  // How long the relay and a server may take to start (a Python server alone spent
  // over 6 seconds importing its modules on a loaded machine).
  static constexpr auto kStartTimeout = std::chrono::seconds(30);

  // Builds both namespaces and starts the relay (with `relayOptions` after its
  // arguments); false (with the reason) on failure.
  bool start(const std::string& relayBinary, std::string* reason, const std::string& relayOptions = "") {
    const std::string id = std::to_string(getpid());
    tun_ = "plmt" + id;
    if (!dev_.make("plm-tcpip-" + id, reason) || !srv_.make("plm-tcpsrv-" + id, reason) || !dev_.disableIPv6(reason) ||
        !dev_.link(srv_, "plmv" + id, "10.201.0.1/24", "plmw" + id, std::string(kServerAddress) + "/24", reason))
      return false;
    relayLog_ = "/tmp/plm-tcpip-relay-" + id + ".log";
    // exec: the relay itself gets the SIGTERM and is waited for.
    relay_ = std::make_unique<plm::test::Peer>(
        "exec " + relayBinary + " " + tun_ + " " + kServerAddress + " " + relayOptions + " >" + relayLog_ + " 2>&1",
        devSide());
    // The relay (sanitizer build) can take seconds to start on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (plm::test::runProgram({"ip", "-n", dev_.name(), "link", "show", tun_}) != 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string& device = dev_.name();
    return plm::test::runProgram({"ip", "-n", device, "addr", "add", "198.19.0.1/24", "dev", tun_}, reason) == 0 &&
           plm::test::runProgram({"ip", "-n", device, "link", "set", tun_, "mtu", "4064", "up"}, reason) == 0 &&
           plm::test::runProgram({"ip", "-n", device, "route", "add", "198.18.0.0/16", "dev", tun_}, reason) == 0;
  }

  // Waits until a TCP listener on `port` exists in srv.
  bool waitForServer(uint16_t port) const { return srv_.waitForListener(port, kStartTimeout); }

  // Stops the relay and answers its counters line.
  std::string stopRelay() {
    if (relay_) {
      relay_.reset();  // SIGTERM, wait
    }
    std::ifstream in(relayLog_);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(relayLog_.c_str());
    return log;
  }

  ~TcpipNamespaces() {
    relay_.reset();
    if (!relayLog_.empty()) unlink(relayLog_.c_str());
  }

  // Where runCommand, runProgram and Peer run a program in dev, or in srv.
  plm::test::SpawnPlace devSide() const { return dev_.inside(); }
  plm::test::SpawnPlace srvSide() const { return srv_.inside(); }
  const std::string& tun() const { return tun_; }

 private:
  plm::test::NetworkNamespace dev_, srv_;
  std::string tun_, relayLog_;
  std::unique_ptr<plm::test::Peer> relay_;
};

}  // namespace tcpiptest
