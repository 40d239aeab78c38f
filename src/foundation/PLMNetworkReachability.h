#pragma once
// Whether a host, an address or the internet at large can be reached, and through
// which kind of network, from the kernel's routing table; changes are noticed through
// an rtnetlink subscription and posted as kPLMNetworkReachabilityChangedNotification
// (user information: "status" and "reachability", the wrapper's identifier).
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"

class PLMNetworkReachability : public std::enable_shared_from_this<PLMNetworkReachability> {
 public:
  enum Status : int64_t { kNotReachable = 0, kReachableViaWiFi = 1, kReachableViaWWAN = 2 };
  // The flags of the platform's reachability service; Linux sets Reachable, IsWWAN,
  // IsLocalAddress and IsDirect.
  enum Flags : uint32_t {
    kFlagTransientConnection = 1 << 0,
    kFlagReachable = 1 << 1,
    kFlagConnectionRequired = 1 << 2,
    kFlagConnectionOnTraffic = 1 << 3,
    kFlagInterventionRequired = 1 << 4,
    kFlagConnectionOnDemand = 1 << 5,
    kFlagIsLocalAddress = 1 << 16,
    kFlagIsDirect = 1 << 17,
    kFlagIsWWAN = 1 << 18,
  };

  static std::shared_ptr<PLMNetworkReachability> reachabilityWithHostName(const std::string& host);
  static std::shared_ptr<PLMNetworkReachability> reachabilityWithAddress(const struct sockaddr* address);
  // The IPv4 any-address: reachable while a default route exists.
  static std::shared_ptr<PLMNetworkReachability> reachabilityForInternetConnection();
  ~PLMNetworkReachability();

  // Watches for changes; the notification is posted from `queue` (the main queue when
  // none is named) whenever the flags change. Answers false when no subscription could
  // be made.
  bool startNotifier(PLMDispatchQueuePtr queue = nullptr);
  void stopNotifier();

  std::optional<uint32_t> currentFlags() const;
  Status currentReachabilityStatus() const;
  bool connectionRequired() const;
  static Status networkStatusForFlags(uint32_t flags);
  uint64_t identifier() const { return identifier_; }

  struct Notifier;

 private:
  PLMNetworkReachability() = default;
  std::string host_;
  std::string address_;  // empty with a host name; "0.0.0.0" for the internet
  uint64_t identifier_ = 0;
  std::shared_ptr<Notifier> notifier_;
};
