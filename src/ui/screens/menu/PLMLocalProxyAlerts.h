#pragma once
// The settings' alerts of the local HTTP, SOCKS5 and Shadowsocks sharing ports: where a
// port listens (loopback, or while it serves other devices the address other machines
// reach it at, the bridge or hotspot side first; the sharing port always serves them),
// the editor of its port, which says why a port was refused, and for the sharing port
// the editor of its password and the set-up that asks for both before it is first
// switched on.
//
// Contract: main thread only. `from` owns this object. `sharingChanged` runs after the
// sharing port's port or password was stored.
#include <functional>
#include <memory>
#include <string>

#include "hub/PLMLocalProxyPorts.h"

class PLMUIViewController;

class PLMLocalProxyAlerts {
 public:
  PLMLocalProxyAlerts(PLMUIViewController& from, std::shared_ptr<PLMLocalProxyPorts> ports,
                      std::function<void()> sharingChanged = {})
      : from_(from), ports_(std::move(ports)), sharingChanged_(std::move(sharingChanged)) {}

  void showAddress(PLMLocalProxyPorts::Kind kind);
  void editPort(PLMLocalProxyPorts::Kind kind);
  void editSharingPassword();
  // Asks for the sharing port's port and password when either is missing; `ready` runs
  // once both are stored (at once when they are), `cancelled` when the user gave up or
  // an entry was refused.
  void setUpSharing(std::function<void()> ready, std::function<void()> cancelled);

  // The warning shown when the HTTP and SOCKS5 ports are opened to other devices.
  void warnOpenToOtherDevices();

 private:
  // An entry the store refused: why, in an alert.
  void refuse(const std::string& message);
  std::string portRefusal(PLMLocalProxyPorts::Entry entry, const std::string& typed);

  PLMUIViewController& from_;
  std::shared_ptr<PLMLocalProxyPorts> ports_;
  std::function<void()> sharingChanged_;
};
