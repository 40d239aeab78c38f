#pragma once
// The traffic engine's principal object: it starts the tunnel on the configuration,
// applies its network settings in two stages, reads the device's packets and sorts them
// into the TCP, UDP and ICMP stacks, follows network changes, answers the
// application's messages, and stops.
//
// Files: PLMPacketTunnelProvider.cpp (start and stop), ...Settings.cpp (the two
// settings stages), ...PacketFlow.cpp (reading and writing packets), ...Network.cpp
// (network events), ...Messages.cpp (app messages), ...Memory.cpp (memory pressure,
// sleep and wake).
//
// Contract
// --------
// * startTunnelWithOptions and stopTunnelWithReason run on the caller's thread up to
//   their asynchronous parts; the start completion is delivered exactly once.
// * Queues: the network-environment-detection queue (path events, network events,
//   memory pressure) and the protocol-stack delegate queue (packet sorting, the
//   stacks' packets for the device). Replies to app messages come from the queue of
//   the component that did the work.
// * The platform (PLMTunnelProviderPlatform) gives the packet flow, settings, path and
//   process; blocks that outlive a call hold the provider weakly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMRunningMode.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"
#include "tunnel/PLMNetworkEvent.h"
#include "tunnel/PLMNetworkPath.h"
#include "tunnel/PLMProtocolStack.h"
#include "tunnel/PLMTCPFlowParser.h"
#include "tunnel/PLMTunnelNetworkSettings.h"
#include "tunnel/PLMTunnelProviderPlatform.h"
#include "tunnel/PLMUDPStack.h"

class PLMHTTPProxyServer;
class PLMSOCKS5ProxyServer;
class PLMSSProxyServer;
class PLMTCPStack;
class PLMICMPStack;
class PLMGroupSuiteMessage;

inline constexpr const char* PLMVPNErrorDomain = "PLMVPNErrorDomain";

// kPLMVPNLastErrorCode values.
enum PLMVPNLastError : int64_t {
  PLMVPNLastErrorConfiguration = 1,
  PLMVPNLastErrorNetworkSettings = 2,
  PLMVPNLastErrorMemoryPool = 4,
};

// What the provider uses beyond the platform and the singletons; tests give their own.
struct PLMPacketTunnelProviderServices {
  PLMUDPStack::Services udp = PLMUDPStack::Services::engine();
  // The inspection engine every TCP flow's parser comes from (the program installs it;
  // without one TCP flows get no parser).
  std::shared_ptr<PLMTCPStackMitM> inspection;
  // While the system DNS is learned again: the pause between reads that still name the
  // tunnel's own address, and how many reads at most.
  PLMDuration relearnInterval = std::chrono::milliseconds(300);
  int relearnAttempts = 10;
  // The system resolver's IPv4 and IPv6 servers (the interface manager's reading).
  std::function<std::pair<std::vector<std::string>, std::vector<std::string>>()> systemDNS;
  // Reads the Wi-Fi network name again and hands it on (the interface manager's
  // nl80211 query on its serial queue: up to 2 seconds, answers in call order).
  std::function<void(std::function<void(std::optional<std::string>)>)> updateSSID;
  // How long a network path must stay before it is handled, and how long after the
  // start completed the first packets are read.
  PLMDuration eventSettleTime = std::chrono::seconds(3);
  PLMDuration packetReadDelay = std::chrono::seconds(3);
  // How long the start waits for its first settings stage.
  PLMDuration startWatchdog = std::chrono::seconds(9);
  // Makes the process-wide managers the engine keeps (resolver, pools, policy and
  // rewrite managers, request log), in the order the rest of the engine expects.
  std::function<void()> createSingletons;
};

class PLMPacketTunnelProvider : public PLMProtocolStackDelegate,
                                public std::enable_shared_from_this<PLMPacketTunnelProvider> {
 public:
  using StartCompletion = std::function<void(std::optional<PLMError>)>;
  // The reply to an app message: archived data, the one-byte acknowledgement, or
  // nothing (the caller then sends an empty frame: "not handled").
  using MessageCompletion = std::function<void(std::optional<PLMData>)>;

  using Services = PLMPacketTunnelProviderServices;

  static std::shared_ptr<PLMPacketTunnelProvider> create(std::shared_ptr<PLMTunnelProviderPlatform> platform,
                                                         Services services = Services());
  ~PLMPacketTunnelProvider() override;

  // Sets up SQLite's page cache (and turns its memory statistics off) once per process,
  // before any database opens; later calls (and calls after SQLite started) leave it as
  // it is.
  static bool configureSQLitePageCache();

  // ---- called by the platform
  void startTunnelWithOptions(const std::optional<PLMDictionary>& options, StartCompletion completion);
  void stopTunnelWithReason(int64_t reason, std::function<void()> completion);
  void handleAppMessage(const PLMData& data, MessageCompletion completion);
  void sleepWithCompletionHandler(std::function<void()> completion);
  void wake();

  // ---- helpers
  void warningDisplayMessage(const std::string& message, std::function<void(bool)> completion);
  bool VPNStatusHidden() const;
  static int32_t memoryLimit();
  void detectMemoryUsage();
  static std::string stopReasonText(int64_t reason);
  // How long the stop waits for the live flows' ends to be written.
  static constexpr PLMDuration kStopFlowEndsLimit = std::chrono::seconds(3);
  // A failed start in plain words: the error's text, else what its code means.
  static std::string startFailureText(const PLMError& error);

  // ---- PLMProtocolStackDelegate (on the protocol-stack delegate queue)
  void protocolStackDidReadIPData(PLMProtocolStack& stack, PLMData packet) override;
  void protocolStackDidReadIPPackets(PLMProtocolStack& stack, std::vector<PLMData> packets) override;

  // ---- state, for tools and tests
  bool tunnelStartCompletion() const { return tunnelStartCompletion_; }
  bool hasValidInterface() const { return hasValidInterface_; }
  std::shared_ptr<PLMTCPStack> tcpStack() const { return tcpStack_; }
  // The local proxy ports, made at start on the TCP stack's path (none with a stand-in path).
  std::shared_ptr<PLMHTTPProxyServer> httpProxyServer() const { return httpProxyServer_; }
  std::shared_ptr<PLMSOCKS5ProxyServer> socks5ProxyServer() const { return socks5ProxyServer_; }
  std::shared_ptr<PLMSSProxyServer> ssProxyServer() const { return ssProxyServer_; }
  std::shared_ptr<PLMUDPStack> udpStack() const { return udpStack_; }
  std::shared_ptr<PLMICMPStack> icmpStack() const { return icmpStack_; }
  const PLMDispatchQueuePtr& networkEnvironmentDetectionQueue() const { return networkEnvironmentDetectionQueue_; }
  const PLMDispatchQueuePtr& protocolStackDelegateQueue() const { return protocolStackDelegateQueue_; }
  std::shared_ptr<const PLMNetworkEvent> lastNetworkEvent();
  const std::optional<PLMTunnelNetworkSettings>& satisfiedTunnelNetworkSettings() const { return satisfied_; }
  const std::optional<PLMTunnelNetworkSettings>& unsatisfiedTunnelNetworkSettings() const { return unsatisfied_; }
  const std::optional<PLMTunnelNetworkSettings>& noDefaultRouteSatisfiedTunnelNetworkSettings() const {
    return noDefaultRoute_;
  }

  PLMPacketTunnelProvider(std::shared_ptr<PLMTunnelProviderPlatform> platform, Services services);

 private:
  std::weak_ptr<PLMPacketTunnelProvider> weakSelf() { return shared_from_this(); }

  // Start (PLMPacketTunnelProvider.cpp).
  void completeStart(const std::optional<PLMError>& error);
  bool startCompletionDelivered();
  void failStart(int64_t lastErrorCode, const PLMError& error, const std::string& storedText);
  void failAfterStart(std::optional<int64_t> lastErrorCode, const PLMError& error, const std::string& storedText);
  void storeFailureText(const std::string& text);
  void createStacks();
  void startMitM();
  void logStartFacts(uint64_t footprint);
  bool startRefused(const std::optional<PLMDictionary>& options, double* databaseDate);
  void armStartWatchdog();
  void watchMemoryPressure();
  bool openFilterDatabase(double databaseDate);
  bool initializeLibraries();
  void prepareNetworkSettings();
  void waitForFirstPath();
  // The stop's first step: every path ends its live flows on its own queue, their rows
  // written (bytes, end time, the stop as close reason), then the request log commits
  // what it holds. `then` runs once, when that is done or after kStopFlowEndsLimit,
  // whichever comes first (a path or a database that does not answer is left behind,
  // logged).
  void endLiveFlows(std::function<void()> then);

  // Settings stages (PLMPacketTunnelProviderSettings.cpp).
  void initializeTunnelNetworkSettings();
  void stageOneApplied(const std::optional<PLMError>& error);
  void stageTwoApplied(const std::optional<PLMError>& error);
  void applySatisfiedSettings(bool enhancedCompatibility, std::function<void(std::optional<PLMError>)> completion);
  static std::vector<std::string> filteredIPv4DNS(const std::vector<std::string>& servers);
  static std::vector<std::string> filteredIPv6DNS(const std::vector<std::string>& servers);
  static std::pair<std::vector<std::string>, std::vector<std::string>> splitDNS(
      const std::vector<std::string>& servers);

  // Packet flow (PLMPacketTunnelProviderPacketFlow.cpp).
  void readPacketFlow();
  // One read of the packet device, on the TCP stack's queue.
  void sortPackets(std::vector<PLMTunnelPacket>& packets, PLMTCPStack& stack);

  // Network events (PLMPacketTunnelProviderNetwork.cpp).
  void defaultPathChanged(const PLMNetworkPath& path);
  void pathMonitorFallbackUpdate(const PLMNetworkPath& path);
  void handlePathEvent(const PLMNetworkPath& path, std::optional<std::vector<std::string>> IPv4,
                       std::optional<std::vector<std::string>> IPv6, std::optional<std::string> SSID);
  void handleNetworkEvent();
  // The pieces of handleNetworkEvent (PLMPacketTunnelProviderNetwork.cpp).
  static bool networkChangedBetween(const std::shared_ptr<PLMNetworkEvent>& previous, const PLMNetworkEvent& event);
  void applyRunningModeTrigger(const PLMNetworkEvent& event, const std::optional<std::string>& SSID, bool cellular);
  void suspendForSSID(const std::string& SSID);
  static bool systemDNSNeedsUpdate(const std::shared_ptr<PLMNetworkEvent>& previous, const PLMNetworkEvent& event,
                                   const std::optional<std::string>& SSID, bool* sameNetwork);
  void networkEventDone();
  void networkUpdateOutboundMode(uint64_t mode);
  void updateSystemDNS(const std::shared_ptr<PLMNetworkEvent>& event, const std::optional<std::string>& SSID,
                       bool sameNetwork, bool cellular, bool enhancedCompatibility);
  void relearnSystemDNS(const std::shared_ptr<PLMNetworkEvent>& event, const std::optional<std::string>& SSID,
                        bool enhancedCompatibility, int attempt);
  void takeSystemDNS(const std::shared_ptr<PLMNetworkEvent>& event, const std::optional<std::string>& SSID,
                     std::vector<std::string> IPv4, std::vector<std::string> IPv6, int circles,
                     std::function<void()> then);
  void reapplySettings(bool enhancedCompatibility, std::function<void(bool applied)> done);

  // Messages (PLMPacketTunnelProviderMessages.cpp).
  using MessageHandler = void (PLMPacketTunnelProvider::*)(const PLMGroupSuiteMessage&, MessageCompletion);
  static const std::map<uint64_t, MessageHandler>& messageTable();
  void reloadConfiguration(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void retrieveStatistics(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updatePolicyMap(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateCheckablePolicy(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateLatencyBenchmarkPolicy(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateOutboundMode(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateHTTPAnalyzerState(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateRewriteState(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateMitMState(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateExtraHostnames(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateBoundInterface(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void retrieveServersAndPolicies(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void retrieveTrafficInfo(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void retrievePolicyRoutes(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void resolveDomain(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void scriptMessage(const PLMGroupSuiteMessage& message, MessageCompletion completion);

  // Local proxy ports (PLMPacketTunnelProviderProxyPorts.cpp).
  void createLocalProxyServers();
  // The HTTP and SOCKS5 ports the shared defaults switch on; the Shadowsocks port only
  // starts by message.
  void startLocalProxyServers();
  void stopLocalProxyServers();
  void updateSSProxyState(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateSSProxyParams(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateHTTPProxyState(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void updateSOCKS5ProxyState(const PLMGroupSuiteMessage& message, MessageCompletion completion);
  void reloadFailure(int64_t code, const PLMError& error, const std::string& storedText);
  void reloadSteps(double databaseDate, double started, std::shared_ptr<PLMDictionary> request,
                   MessageCompletion completion);
  static PLMData reply(uint64_t type, PLMDictionary message);
  static PLMData acknowledgement();

  std::shared_ptr<PLMTunnelProviderPlatform> platform_;
  Services services_;

  PLMDispatchQueuePtr protocolStackDelegateQueue_, networkEnvironmentDetectionQueue_;
  std::shared_ptr<PLMTCPStack> tcpStack_;
  std::shared_ptr<PLMUDPStack> udpStack_;
  std::shared_ptr<PLMICMPStack> icmpStack_;
  std::shared_ptr<PLMSSProxyServer> ssProxyServer_;
  std::shared_ptr<PLMHTTPProxyServer> httpProxyServer_;
  std::shared_ptr<PLMSOCKS5ProxyServer> socks5ProxyServer_;
  std::vector<uint64_t> proxyClientObservers_;
  std::optional<PLMTunnelNetworkSettings> unsatisfied_, satisfied_, noDefaultRoute_;

  std::atomic<bool> tunnelStartCompletion_{false};
  std::atomic<bool> hasValidInterface_{false};
  std::atomic<bool> stopping_{false};

  // Guards the start completion, the reload events and the SSID lists.
  std::mutex lock_;
  StartCompletion startCompletion_;
  bool startDelivered_ = false;
  std::vector<double> configurationReloadEvents_;
  std::vector<std::string> suspendedSSIDs_, enhancedCompatibilitySSIDs_;
  PLMRunningMode runningModeTrigger_;

  // Network-environment-detection queue only.
  // Events are shared: the last event and the last satisfied one may be one object.
  std::shared_ptr<PLMNetworkEvent> lastNetworkEvent_, lastSatisfiedNetworkEvent_;
  std::vector<std::shared_ptr<PLMNetworkEvent>> networkEventMutableArray_;
  bool tunnelNetworkSettingsIsNil_ = true;
  int64_t lastMemoryWarningTimestamp_ = 0;
  std::optional<PLMNetworkPath> initialPath_;
  bool fallbackToRegularPathMonitor_ = false;
};
