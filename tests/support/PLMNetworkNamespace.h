#pragma once
// A network namespace a test makes for itself: loopback up, joined to another by a
// veth pair when asked, and deleted (with the files `ip netns exec` shows as its /etc)
// when the object goes. Needs root and `ip`.
#include <chrono>
#include <cstdint>
#include <string>

#include "PLMTestSupport.h"

namespace plm::test {

class NetworkNamespace {
 public:
  NetworkNamespace() = default;
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Makes the namespace with its loopback up; false, with the reason, on failure.
  bool make(const std::string& name, std::string* reason = nullptr);
  const std::string& name() const { return name_; }
  // The shell command that runs `command` inside.
  std::string in(const std::string& command) const { return "ip netns exec " + name_ + " " + command; }
  // Where spawnProcess, runCommand, runProgram and Peer run a program inside, without
  // starting `ip netns exec` first.
  SpawnPlace inside() const { return {name_, {}}; }
  // A file `ip netns exec` shows inside as /etc/<file> (resolv.conf, hosts).
  bool writeEtcFile(const std::string& file, const std::string& text);
  // No IPv6 on its links (router solicitations and reports stay off the wire).
  bool disableIPv6(std::string* reason = nullptr);
  // A veth pair from here (`device`, given `address` when not empty) to `other`
  // (`otherDevice`, `otherAddress`), both ends up. Addresses carry their prefix length.
  bool link(const NetworkNamespace& other, const std::string& device, const std::string& address,
            const std::string& otherDevice, const std::string& otherAddress, std::string* reason = nullptr);
  // Waits until a TCP socket listens on the port inside.
  bool waitForListener(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Kills whatever still runs inside before the namespace is deleted.
  void killProcessesWhenDone() { killProcesses_ = true; }

 private:
  std::string name_;
  bool made_ = false;
  bool killProcesses_ = false;
};

}  // namespace plm::test
