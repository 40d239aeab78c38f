#include "PLMNetworkNamespace.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "PLMTestSupport.h"

namespace plm::test {

namespace {

std::string etcDirectory(const std::string& name) {
  return "/etc/netns/" + name;
}

}  // namespace

NetworkNamespace::~NetworkNamespace() {
  if (!made_) return;
  if (killProcesses_) {
    std::string pids;
    runProgram({"ip", "netns", "pids", name_}, &pids);
    std::istringstream list(pids);
    for (pid_t pid; list >> pid;) kill(pid, SIGKILL);
  }
  runProgram({"ip", "netns", "del", name_});
  std::error_code ec;
  std::filesystem::remove_all(etcDirectory(name_), ec);
}

bool NetworkNamespace::make(const std::string& name, std::string* reason) {
  name_ = name;
  // Names carry the maker's pid, so one already there was left by a killed run whose
  // pid this one now has: it is taken over when nothing runs in it any more.
  if (std::filesystem::exists("/run/netns/" + name_)) {
    std::string pids;
    if (runProgram({"ip", "netns", "pids", name_}, &pids) == 0 && pids.find_first_not_of(" \n") == std::string::npos) {
      runProgram({"ip", "netns", "del", name_});
      std::error_code ec;
      std::filesystem::remove_all(etcDirectory(name_), ec);
    }
  }
  if (runProgram({"ip", "netns", "add", name_}, reason) != 0) return false;
  made_ = true;
  return runProgram({"ip", "-n", name_, "link", "set", "lo", "up"}, reason) == 0;
}

bool NetworkNamespace::writeEtcFile(const std::string& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(etcDirectory(name_), ec);
  std::ofstream out(etcDirectory(name_) + "/" + file);
  out << text;
  return !ec && out.good();
}

bool NetworkNamespace::disableIPv6(std::string* reason) {
  return runProgram({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"},
                    reason, inside()) == 0;
}

bool NetworkNamespace::link(const NetworkNamespace& other, const std::string& device, const std::string& address,
                            const std::string& otherDevice, const std::string& otherAddress, std::string* reason) {
  const std::vector<std::string> here{"ip", "-n", name_}, there{"ip", "-n", other.name_};
  auto ip = [&](const std::vector<std::string>& in, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), in.begin(), in.end());
    return runProgram(arguments, reason) == 0;
  };
  return ip(here, {"link", "add", device, "type", "veth", "peer", "name", otherDevice, "netns", other.name_}) &&
         (address.empty() || ip(here, {"addr", "add", address, "dev", device})) &&
         (otherAddress.empty() || ip(there, {"addr", "add", otherAddress, "dev", otherDevice})) &&
         ip(here, {"link", "set", device, "up"}) && ip(there, {"link", "set", otherDevice, "up"});
}

bool NetworkNamespace::waitForListener(uint16_t port, std::chrono::milliseconds limit) const {
  return SocketTable(name_).waitFor(SocketTable::Kind::tcpListener, port, "", limit);
}

}  // namespace plm::test
