#include "tunnel/PLMTunnelDNSConfigurator.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

extern char** environ;

namespace {

constexpr const char* kResolvectl = "/usr/bin/resolvectl";

// Runs a program with its arguments (no shell) and answers its exit status.
int run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool sameNetworkNamespaceAsInit() {
  struct stat own {
  }, init{};
  if (stat("/proc/self/ns/net", &own) != 0 || stat("/proc/1/ns/net", &init) != 0) return false;
  return own.st_dev == init.st_dev && own.st_ino == init.st_ino;
}

}  // namespace

PLMTunnelDNSConfigurator::Mode PLMTunnelDNSConfigurator::detect() {
  if (access(kResolvectl, X_OK) != 0) return Mode::Serve;
  if (access("/run/systemd/resolve/io.systemd.Resolve", F_OK) != 0 &&
      access("/run/systemd/resolve/stub-resolv.conf", F_OK) != 0)
    return Mode::Serve;
  if (!sameNetworkNamespaceAsInit()) return Mode::Serve;
  return Mode::Resolved;
}

bool PLMTunnelDNSConfigurator::apply(const std::string& interface, const std::vector<std::string>& servers,
                                     const std::vector<std::string>& matchDomains) {
  if (mode_ == Mode::Serve) {
    if (!told_ && !servers.empty()) {
      told_ = true;
      PLMLogConsole(
          "[PLMPacketTunnelProvider] The engine answers DNS at {}. systemd-resolved does not run here, so point the "
          "system's resolver there yourself to have names answered by the engine (for example \"nameserver {}\" in "
          "/etc/resolv.conf); the engine changes no resolver file.",
          plm_join(servers, ", "), servers.front());
    }
    return true;
  }
  std::vector<std::string> dns{kResolvectl, "dns", interface};
  dns.insert(dns.end(), servers.begin(), servers.end());
  std::vector<std::string> domains{kResolvectl, "domain", interface};
  bool everyDomain = false;
  for (const auto& d : matchDomains) {
    if (d.empty()) everyDomain = true;
    domains.push_back("~" + (d.empty() ? std::string(".") : d));
  }
  const bool ok = run(dns) == 0 && run(domains) == 0 &&
                  run({kResolvectl, "default-route", interface, everyDomain ? "yes" : "no"}) == 0;
  applied_ = applied_ || ok;
  if (!ok) PLMLogError("[PLMPacketTunnelProvider] resolvectl could not set the DNS of {}.", interface);
  return ok;
}

void PLMTunnelDNSConfigurator::revert(const std::string& interface) {
  if (mode_ != Mode::Resolved || !applied_) return;
  run({kResolvectl, "revert", interface});
  applied_ = false;
}
