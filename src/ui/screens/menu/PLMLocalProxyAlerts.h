#pragma once
// The settings' alerts of the local HTTP and SOCKS5 proxies: where a proxy listens
// (loopback, or while its ports are open to others the address other machines reach it
// at, the bridge or hotspot side first), and the editor of its port, which
// says why a port was refused.
//
// Contract: main thread only. `from` owns this object.
#include <memory>

#include "hub/PLMLocalProxyPorts.h"

class PLMUIViewController;

class PLMLocalProxyAlerts {
 public:
  PLMLocalProxyAlerts(PLMUIViewController& from, std::shared_ptr<PLMLocalProxyPorts> ports)
      : from_(from), ports_(std::move(ports)) {}

  void showAddress(PLMLocalProxyPorts::Kind kind);
  void editPort(PLMLocalProxyPorts::Kind kind);

 private:
  PLMUIViewController& from_;
  std::shared_ptr<PLMLocalProxyPorts> ports_;
};
