#include "PLMNetworkNamespace.h"

#include <filesystem>
#include <fstream>

#include "PLMTestSupport.h"

namespace plm::test {

namespace {

std::string etcDirectory(const std::string& name) {
  return "/etc/netns/" + name;
}

}  // namespace

NetworkNamespace::~NetworkNamespace() {
  if (!made_) return;
  if (killProcesses_) runCommand("ip netns pids " + name_ + " 2>/dev/null | xargs -r kill -9");
  runCommand("ip netns del " + name_ + " 2>/dev/null");
  std::error_code ec;
  std::filesystem::remove_all(etcDirectory(name_), ec);
}

bool NetworkNamespace::make(const std::string& name, std::string* reason) {
  name_ = name;
  if (runCommand("ip netns add " + name_ + " 2>&1", reason) != 0) return false;
  made_ = true;
  return runCommand("ip -n " + name_ + " link set lo up 2>&1", reason) == 0;
}

bool NetworkNamespace::writeEtcFile(const std::string& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(etcDirectory(name_), ec);
  std::ofstream out(etcDirectory(name_) + "/" + file);
  out << text;
  return !ec && out.good();
}

bool NetworkNamespace::disableIPv6(std::string* reason) {
  return runCommand(in("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1") + " 2>&1",
                    reason) == 0;
}

bool NetworkNamespace::link(const NetworkNamespace& other, const std::string& device, const std::string& address,
                            const std::string& otherDevice, const std::string& otherAddress, std::string* reason) {
  const std::string here = "ip -n " + name_ + " ", there = "ip -n " + other.name_ + " ";
  std::string setup = here + "link add " + device + " type veth peer name " + otherDevice + " netns " + other.name_;
  if (!address.empty()) setup += " && " + here + "addr add " + address + " dev " + device;
  if (!otherAddress.empty()) setup += " && " + there + "addr add " + otherAddress + " dev " + otherDevice;
  setup += " && " + here + "link set " + device + " up && " + there + "link set " + otherDevice + " up";
  return runCommand("(" + setup + ") 2>&1", reason) == 0;
}

bool NetworkNamespace::waitForListener(uint16_t port, std::chrono::milliseconds limit) const {
  return SocketTable(name_).waitFor(SocketTable::Kind::tcpListener, port, "", limit);
}

}  // namespace plm::test
