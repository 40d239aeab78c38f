#include "foundation/PLMNetworkReachability.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMNetlink.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"

namespace {

std::atomic<uint64_t> gNextIdentifier{1};

bool isCellular(uint32_t interfaceIndex) {
  std::string cellular = PLMInterfaceManager::sharedManager().currentCellularInterfaceName().value_or("");
  for (auto& i : PLMNetworkSnapshot::current(cellular).interfaces)
    if (i.index == interfaceIndex) return i.role == PLMInterfaceRole::Cellular;
  return false;
}

uint32_t flagsForRoute(const plm::netlink::Route& r) {
  if (r.type == RTN_LOCAL)
    return PLMNetworkReachability::kFlagReachable | PLMNetworkReachability::kFlagIsLocalAddress |
           PLMNetworkReachability::kFlagIsDirect;
  if (r.type != RTN_UNICAST) return 0;
  uint32_t flags = PLMNetworkReachability::kFlagReachable;
  if (r.gateway.empty()) flags |= PLMNetworkReachability::kFlagIsDirect;
  if (r.outputInterface && isCellular(r.outputInterface)) flags |= PLMNetworkReachability::kFlagIsWWAN;
  return flags;
}

}  // namespace

struct PLMNetworkReachability::Notifier {
  plm::netlink::Monitor monitor;
  std::shared_ptr<PLMDispatchSource> source;
  std::optional<uint32_t> lastFlags;
};

std::shared_ptr<PLMNetworkReachability> PLMNetworkReachability::reachabilityWithHostName(const std::string& host) {
  if (host.empty()) return nullptr;
  std::shared_ptr<PLMNetworkReachability> r(new PLMNetworkReachability());
  r->host_ = host;
  r->identifier_ = gNextIdentifier++;
  return r;
}

std::shared_ptr<PLMNetworkReachability> PLMNetworkReachability::reachabilityWithAddress(
    const struct sockaddr* address) {
  if (!address) return nullptr;
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    return nullptr;
  }
  std::shared_ptr<PLMNetworkReachability> r(new PLMNetworkReachability());
  r->address_ = text;
  r->identifier_ = gNextIdentifier++;
  return r;
}

std::shared_ptr<PLMNetworkReachability> PLMNetworkReachability::reachabilityForInternetConnection() {
  struct sockaddr_in any;
  std::memset(&any, 0, sizeof any);
  any.sin_family = AF_INET;
  return reachabilityWithAddress(reinterpret_cast<const struct sockaddr*>(&any));
}

PLMNetworkReachability::~PLMNetworkReachability() {
  stopNotifier();
}

std::optional<uint32_t> PLMNetworkReachability::currentFlags() const {
  if (address_ == "0.0.0.0" || address_ == "::") {
    uint32_t best = 0;
    for (auto& r : plm::netlink::defaultRoutes()) {
      uint32_t f = flagsForRoute(r);
      if (f && (!best || (best & kFlagIsWWAN))) best = f;  // Wi-Fi or wired wins over cellular
    }
    return best;
  }
  std::string target = address_;
  if (target.empty()) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    if (getaddrinfo(host_.c_str(), nullptr, &hints, &list) != 0 || !list) return 0u;
    char text[INET6_ADDRSTRLEN] = {0};
    for (auto* a = list; a && !text[0]; a = a->ai_next) {
      if (a->ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      else if (a->ai_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    }
    freeaddrinfo(list);
    target = text;
  }
  auto route = plm::netlink::routeToAddress(target);
  return route ? flagsForRoute(*route) : 0u;
}

PLMNetworkReachability::Status PLMNetworkReachability::currentReachabilityStatus() const {
  auto flags = currentFlags();
  return flags ? networkStatusForFlags(*flags) : kNotReachable;
}

bool PLMNetworkReachability::connectionRequired() const {
  auto flags = currentFlags();
  return flags && (*flags & kFlagConnectionRequired);
}

PLMNetworkReachability::Status PLMNetworkReachability::networkStatusForFlags(uint32_t flags) {
  auto bit = [&](uint32_t f, const char* name) { return (flags & f) ? name : "-"; };
  PLMLogDebug(
      "Reachability Flag Status: {} {} {} {} {} {} {} {} {} {}\n", bit(kFlagIsWWAN, "WWAN"),
      bit(kFlagReachable, "Reachable"), bit(kFlagTransientConnection, "Transient Connection"),
      bit(kFlagConnectionRequired, "Connection Required"), bit(kFlagConnectionOnTraffic, "Connection On Traffic"),
      bit(kFlagInterventionRequired, "Intervention Required"), bit(kFlagConnectionOnDemand, "Connection On Demand"),
      bit(kFlagIsLocalAddress, "Is Local Address"), bit(kFlagIsDirect, "Is Direct"), "networkStatusForFlags");
  if (!(flags & kFlagReachable)) return kNotReachable;
  if (flags & kFlagIsWWAN) return kReachableViaWWAN;
  if (!(flags & kFlagConnectionRequired)) return kReachableViaWiFi;
  if ((flags & (kFlagConnectionOnDemand | kFlagConnectionOnTraffic)) && !(flags & kFlagInterventionRequired))
    return kReachableViaWiFi;
  return kNotReachable;
}

bool PLMNetworkReachability::startNotifier(PLMDispatchQueuePtr queue) {
  if (notifier_) return true;
  if (!queue) queue = PLMDispatchQueue::main();
  auto notifier = std::make_shared<Notifier>();
  if (!notifier->monitor.isOpen()) return false;
  notifier->lastFlags = currentFlags();
  std::weak_ptr<PLMNetworkReachability> weak = weak_from_this();
  std::weak_ptr<Notifier> weakNotifier = notifier;
  notifier->source = PLMDispatchSource::create(
      PLMDispatchSource::Kind::Read, notifier->monitor.descriptor(), queue, [weak, weakNotifier] {
        auto self = weak.lock();
        auto n = weakNotifier.lock();
        if (!self || !n) return;
        if (n->monitor.drain() == 0) return;
        auto flags = self->currentFlags();
        if (flags == n->lastFlags) return;
        n->lastFlags = flags;
        PLMDictionary info{{"status", PLMValue(int64_t(networkStatusForFlags(flags.value_or(0))))},
                           {"reachability", PLMValue(int64_t(self->identifier_))}};
        PLMNotificationCenter::defaultCenter().post(kPLMNetworkReachabilityChangedNotification, PLMValue(info));
      });
  notifier->source->resume();
  notifier_ = std::move(notifier);
  return true;
}

void PLMNetworkReachability::stopNotifier() {
  if (!notifier_) return;
  auto n = std::move(notifier_);
  // The descriptor closes with the notifier once the source can no longer run.
  n->source->cancel([n] {});
}
