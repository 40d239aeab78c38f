#pragma once
// Inside the configuration library only: the values the readers parsed from the
// configuration, under one lock. A reader parses without the lock and stores its
// finished value under it; getters copy values out under it, so a reader on another
// queue sees the old value or the new one, never a part. Entry lists are immutable
// snapshots (PLMEntryList) swapped whole.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMPort.h"

class PLMConfigurationSnapshot {
 public:
  // The lock stays put when the values are reset by assignment.
  struct Lock : std::mutex {
    Lock() = default;
    Lock(const Lock&) {}
    Lock& operator=(const Lock&) { return *this; }
  };
  Lock lock;

  // [general]
  std::optional<std::vector<PLMPort>> httpParsePortList, udpWhiteList, udpDropList;
  std::optional<std::vector<PLMRoute>> excludedRoutes, includedRoutes;
  std::optional<std::vector<std::string>> excludedDomains, suspendedSSIDs, enhancedCompatibilitySSIDs;
  std::optional<std::vector<PLMIPLocationScriptChecker>> locationScriptCheckers;
  std::optional<PLMRunningMode> runningModeTrigger;
  std::optional<std::string> profileImageURLString, resourceParserURLString, serverCheckURLString,
      networkCheckURLString, serverCheckUserAgent, DoHUserAgent, fallbackUDPPolicyName;
  std::optional<int64_t> serverCheckTimeout;
  bool TCPExperimentalOptions = false;
  bool ICMPAutoReplyEnabled = true;
  bool TCPMaxReceiveBufferEnabled = false;
  uint64_t dnsDomainRejectBehavior = 0;

  // Entry sections.
  std::optional<PLMEntryList<PLMRemoteResource>> remoteServers, remoteFilters, remoteRewrites;
  std::optional<PLMEntryList<PLMServer>> servers;
  std::optional<PLMEntryList<PLMPolicy>> policies;
  std::optional<PLMEntryList<PLMTaskEntry>> tasks;
  std::optional<PLMEntryList<PLMHTTPBackend>> backends;
  std::optional<PLMEntryList<PLMFilter>> filters;
  std::optional<PLMEntryList<PLMRewrite>> rewrites;
  std::optional<PLMEntryList<PLMRemoteResourceContent>> separatedFilters, separatedRewrites;

  // [dns]
  std::optional<PLMEntryList<PLMDNSServer>> DNSServers;
  std::optional<std::string> hashOfDNSSection;
  std::optional<std::vector<std::string>> circumventIPv4AnswerList, circumventIPv6AnswerList;
  bool systemDNSEnabled = true;
  bool IPv6Enabled = true;
  bool DoH3Enabled = false;

  // [mitm]
  std::optional<std::vector<std::string>> mitmDomains, mitmSkipSourceIPList, mitmSkipDestinationIPList,
      simpleCertificateMitmDomains;
  bool skipEvaluatingCertificate = true;
  bool forceSNIDomainName = false;
  bool emptySNIEnabled = false;
  std::optional<std::string> mitmP12, mitmPassphrase;

  // Back to the values of a new process.
  void reset() {
    PLMConfigurationSnapshot fresh;
    std::lock_guard<std::mutex> guard(lock);
    *this = fresh;
  }

  // A copy of another's values, taken under its lock.
  void copyFrom(PLMConfigurationSnapshot& other) {
    std::lock_guard<std::mutex> guard(other.lock);
    *this = other;
  }
  // Every value of `other` at once: a reader sees all the old values or all the new.
  void replaceWith(const PLMConfigurationSnapshot& other) {
    std::lock_guard<std::mutex> guard(lock);
    *this = other;
  }

  template <class F>
  void store(F&& assign) {
    std::lock_guard<std::mutex> guard(lock);
    assign(*this);
  }
  template <class T>
  T read(T PLMConfigurationSnapshot::*field) {
    std::lock_guard<std::mutex> guard(lock);
    return this->*field;
  }
};
