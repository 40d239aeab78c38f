#pragma once
// Hands the tunnel's DNS server to the system. With systemd-resolved running in this
// network namespace, the TUN link gets the server and its routing domains through
// `resolvectl` (and gives them back with `resolvectl revert`). Elsewhere the engine
// only answers DNS at its own address and says once, in the log, how to point the
// system's resolver there; it never edits the system's resolver files.
#include <string>
#include <vector>

class PLMTunnelDNSConfigurator {
 public:
  enum class Mode { Resolved, Serve };

  // systemd-resolved is reachable through resolvectl and runs in our network namespace
  // (a namespace of our own has links resolved cannot see).
  static Mode detect();

  explicit PLMTunnelDNSConfigurator(Mode mode) : mode_(mode) {}
  Mode mode() const { return mode_; }

  // An empty domain stands for every domain. False when resolvectl refused.
  bool apply(const std::string& interface, const std::vector<std::string>& servers,
             const std::vector<std::string>& matchDomains);
  void revert(const std::string& interface);
  bool applied() const { return applied_; }

 private:
  Mode mode_;
  bool applied_ = false;
  bool told_ = false;
};
