#pragma once
// The user's switches the engine follows: tasks, rewrites, HTTPS inspection, the HTTP
// analyzer, the extra inspection host names, the local proxy ports (and whether they
// serve other devices), the sharing port and the outbound mode. A setter stores in the shared defaults first and then
// sends the engine its message (ignoring whether it was reached); what was stored reaches the engine at its next start
// at the latest.
//
// Contract: main queue only. The shared defaults may change under it (the engine's
// script API, another process); the hub's watch hands those changes to
// suiteKeyChanged, which adopts them and announces what changed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMDashboardKinds.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMTunnelCommands;

class PLMSwitches {
 public:
  // Loads the stored switches; writes the default host names when none are stored.
  // `configuration`: where the outbound mode is kept.
  PLMSwitches(PLMConfigurationManager& configuration, std::shared_ptr<PLMTunnelCommands> commands);

  bool taskEnabled() const { return taskEnabled_; }
  // Nothing is stored or sent when unchanged.
  void setTaskEnabled(bool enabled);
  bool rewriteEnabled() const { return rewriteEnabled_; }
  // Nothing is stored or sent when unchanged; a change is announced.
  void setRewriteEnabled(bool enabled);
  bool mitmEnabled() const { return mitmEnabled_; }
  // Stored and sent also when unchanged.
  void setMitmEnabled(bool enabled);
  bool analyzeEnabled() const { return analyzeEnabled_; }
  // 1 while the analyzer is on, else 0.
  int64_t HTTPAnalyzerLevel() const { return analyzeEnabled_ ? 1 : 0; }
  // Any non-zero level is on; the level itself is stored and sent.
  void updateHTTPAnalyzerLevel(int64_t level);
  const std::string& extraMitMHostnames() const { return extraMitMHostnames_; }
  // None stores the empty text; the engine re-reads the key.
  void setExtraMitMHostnames(const std::optional<std::string>& hostnames);
  void setHTTPProxyEnabled(bool enabled);
  void setSOCKS5ProxyEnabled(bool enabled);
  // The sharing port on or off (its message), and its port or password changed (the
  // restart message; the engine reads both from their stores).
  void setSSProxyEnabled(bool enabled);
  void updateSSProxyParams();
  // Stores whether the HTTP and SOCKS5 ports serve other devices, and has the engine
  // start the ones that are on again, which listens as the switch now says.
  void setLocalProxyOpenToOtherDevices(bool open);
  void updateBoundInterface(uint64_t interface);
  // The stored bound interface (shared kPLMBoundInterface), as stored.
  int64_t boundInterface() const;
  // Stores the interface, then tells the engine.
  void setBoundInterface(int64_t interface);
  // A switch of the shared defaults the settings show (the engine, notifications).
  bool storedSwitch(const char* key) const;
  // Stores the switch; the sync folder's and the request recording's are announced
  // (syncFolderChanged, and the names followed elsewhere: the look relays the latter).
  void storeSwitch(const char* key, bool on);
  // Whether requests are recorded (kPLMVPNNetworkActivityIsOn, which the settings store).
  bool networkActivityIsOn() const;

  // The stored outbound mode (the proxy mode when none is stored); none for a stored
  // number that names no mode.
  std::optional<PLMOutboundMode> outboundMode() const;
  // Stores the mode and tells the engine; the watch announces it.
  void setOutboundMode(PLMOutboundMode mode);
  // Tells the engine only.
  void notifyTheUpdateOfOutboundMode(PLMOutboundMode mode);

  // A key of the shared defaults changed, by this process or another.
  void suiteKeyChanged(const std::string& key, const PLMValue& value);

  // The default extra inspection host names: the system's own update services are left
  // alone, every other host may be inspected.
  static const char* const kDefaultExtraMitMHostnames;

  // Changes, also those made by other processes (the mode is announced for every write,
  // the switches only when their value changed).
  PLMSignal<bool> rewriteChanged;
  PLMSignal<bool> analyzerChanged;
  PLMSignal<std::optional<PLMOutboundMode>> outboundModeChanged;
  // The sync folder's switch was stored (by this process).
  PLMSignal<bool> syncFolderChanged;
  // The request-recording switch was stored (the panels' images follow it).
  PLMSignal<bool> networkActivityChanged;

 private:
  PLMConfigurationManager& configuration_;
  std::shared_ptr<PLMTunnelCommands> commands_;
  bool rewriteEnabled_ = false, taskEnabled_ = false, mitmEnabled_ = false, analyzeEnabled_ = false;
  std::string extraMitMHostnames_;
};
