#include "foundation/PLMInterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

unsigned prefixOf(const sockaddr* mask, int family) {
  if (!mask || mask->sa_family != family) return family == AF_INET ? 32 : 128;
  const auto* bytes = family == AF_INET
                          ? reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
                          : reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
  unsigned bits = 0;
  for (size_t i = 0; i < (family == AF_INET ? 4u : 16u); i++) bits += unsigned(__builtin_popcount(bytes[i]));
  return bits;
}

}  // namespace

PLMInterfaceAddresses& PLMInterfaceAddresses::shared() {
  // Never destroyed: sockets of other static objects may ask while the process ends.
  static auto* addresses = new PLMInterfaceAddresses();
  return *addresses;
}

PLMInterfaceAddresses::PLMInterfaceAddresses() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PLMInterfaceAddresses::~PLMInterfaceAddresses() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t PLMInterfaceAddresses::listings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listings_;
}

uint64_t PLMInterfaceAddresses::newsReads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return newsReads_;
}

PLMInterfaceAddresses::List PLMInterfaceAddresses::current() {
  std::lock_guard<std::mutex> guard(lock_);
  readNewsLocked();
  listIfStaleLocked();
  return list_;
}

const PLMInterfaceAddresses::Entry* PLMInterfaceAddresses::find(const std::vector<Entry>& list,
                                                                const std::string& address) {
  for (const auto& entry : list)
    if (entry.text == address) return &entry;
  return nullptr;
}

std::optional<std::string> PLMInterfaceAddresses::interfaceNameOf(const std::string& address) {
  if (address.empty()) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  const bool watched = watchedHereLocked();
  if (!watched) readNewsLocked();
  listIfStaleLocked();
  const Entry* entry = find(*list_, address);
  if (!entry && watched) {
    // Its news may wait behind this question in the loop's turn.
    readNewsLocked();
    listIfStaleLocked();
    entry = find(*list_, address);
  }
  if (!entry) return std::nullopt;
  return entry->name;
}

bool PLMInterfaceAddresses::watchedHereLocked() const {
  if (watchers_.empty()) return false;
  return std::find(watchers_.begin(), watchers_.end(), std::this_thread::get_id()) != watchers_.end();
}

std::unique_ptr<PLMInterfaceAddresses::Watch> PLMInterfaceAddresses::watchOn(const PLMDispatchQueuePtr& loop) {
  if (fd_ < 0 || !loop || !loop->isLoop()) return nullptr;
  std::unique_ptr<Watch> watch(new Watch());
  watch->owner_ = this;
  watch->relied_ = std::make_shared<bool>(false);
  watch->source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd_, loop, [this] {
    std::lock_guard<std::mutex> guard(lock_);
    readNewsLocked();
  });
  // The loop's questions rely on it from its thread once the loop watches (the resume
  // takes effect there at once); what came before that no wait has reported yet.
  loop->async([this, source = watch->source_, relied = watch->relied_] {
    if (source->isCancelled()) return;
    source->resume();
    std::lock_guard<std::mutex> guard(lock_);
    readNewsLocked();
    watchers_.push_back(std::this_thread::get_id());
    *relied = true;
  });
  return watch;
}

PLMInterfaceAddresses::Watch::~Watch() {
  // On the loop, after the block above if it was still queued: both touch `relied_`
  // there alone.
  source_->cancel([owner = owner_, relied = relied_] {
    if (!*relied) return;
    std::lock_guard<std::mutex> guard(owner->lock_);
    auto& watchers = owner->watchers_;
    const auto found = std::find(watchers.begin(), watchers.end(), std::this_thread::get_id());
    if (found != watchers.end()) watchers.erase(found);
  });
}

void PLMInterfaceAddresses::readNewsLocked() {
  if (fd_ < 0) {
    stale_ = true;
    return;
  }
  newsReads_++;
  // Only whether news came matters, not what it says: a short buffer takes each
  // message whole (MSG_TRUNC drops the rest of it).
  char buffer[64];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0) {
      stale_ = true;
      continue;
    }
    if (errno == EINTR) continue;
    // ENOBUFS: the kernel dropped news for want of room; anything else is as unknown.
    if (errno != EAGAIN && errno != EWOULDBLOCK) stale_ = true;
    if (errno != ENOBUFS) break;
  }
}

void PLMInterfaceAddresses::listIfStaleLocked() {
  if (!stale_ && list_) return;
  auto list = std::make_shared<std::vector<Entry>>();
  ifaddrs* all = nullptr;
  listings_++;
  if (::getifaddrs(&all) == 0) {
    stale_ = false;
    for (const ifaddrs* each = all; each; each = each->ifa_next) {
      if (!each->ifa_addr || !each->ifa_name) continue;
      const int family = each->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      Entry entry;
      entry.name = each->ifa_name;
      entry.flags = each->ifa_flags;
      entry.family = family;
      const void* bytes =
          family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(each->ifa_addr)->sin6_addr);
      std::memcpy(entry.address.data(), bytes, family == AF_INET ? 4 : 16);
      entry.prefix = prefixOf(each->ifa_netmask, family);
      char text[INET6_ADDRSTRLEN] = {0};
      if (::inet_ntop(family, bytes, text, sizeof text)) entry.text = text;
      list->push_back(std::move(entry));
    }
    ::freeifaddrs(all);
  }
  // A failed listing leaves the list stale: the next question lists again.
  list_ = std::move(list);
}
