// Address records, endpoint accessors and interface descriptions of the stream socket.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/PLMIPHelper.h"
#include "socket/PLMStreamSocketAddressText.h"
#include "socket/PLMStreamSocketInternal.h"

namespace plm::socket {

PLMData ipv4Record(const std::string& text, uint16_t port) {
  sockaddr_in record{};
  record.sin_family = AF_INET;
  record.sin_port = htons(port);
  ::inet_pton(AF_INET, text.c_str(), &record.sin_addr);
  auto* p = reinterpret_cast<const uint8_t*>(&record);
  return PLMData(p, p + sizeof record);
}

std::optional<PLMData> ipv6Record(const std::string& text, uint16_t port) {
  sockaddr_in6 record{};
  record.sin6_family = AF_INET6;
  record.sin6_port = htons(port);
  std::string bare = text.substr(0, text.find('%'));
  if (::inet_pton(AF_INET6, bare.c_str(), &record.sin6_addr) != 1) return std::nullopt;
  if (auto zone = text.find('%'); zone != std::string::npos) {
    record.sin6_scope_id = ::if_nametoindex(text.c_str() + zone + 1);
  }
  auto* p = reinterpret_cast<const uint8_t*>(&record);
  return PLMData(p, p + sizeof record);
}

}  // namespace plm::socket

using namespace plm::socket;

namespace {

int familyOf(const PLMData& address) {
  if (address.size() < sizeof(sockaddr_in)) return AF_UNSPEC;
  sa_family_t family;
  std::memcpy(&family, address.data(), sizeof family);
  return family;
}

struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool ok = false;
};

Endpoint endpointOf(int fd, bool peer) {
  Endpoint e;
  if (fd < 0) return e;
  e.length = sizeof e.storage;
  auto* address = reinterpret_cast<sockaddr*>(&e.storage);
  e.ok = (peer ? ::getpeername(fd, address, &e.length) : ::getsockname(fd, address, &e.length)) == 0;
  return e;
}

std::string hostOf(const Endpoint& e) {
  if (!e.ok) return {};
  if (e.storage.ss_family == AF_INET)
    return PLMStreamSocket::hostFromSockaddr4(reinterpret_cast<const sockaddr_in*>(&e.storage));
  if (e.storage.ss_family == AF_INET6)
    return PLMStreamSocket::hostFromSockaddr6(reinterpret_cast<const sockaddr_in6*>(&e.storage));
  return {};
}

uint16_t portOf(const Endpoint& e) {
  if (!e.ok) return 0;
  if (e.storage.ss_family == AF_INET)
    return PLMStreamSocket::portFromSockaddr4(reinterpret_cast<const sockaddr_in*>(&e.storage));
  if (e.storage.ss_family == AF_INET6)
    return PLMStreamSocket::portFromSockaddr6(reinterpret_cast<const sockaddr_in6*>(&e.storage));
  return 0;
}

PLMData recordOf(const Endpoint& e) {
  if (!e.ok || (e.storage.ss_family != AF_INET && e.storage.ss_family != AF_INET6)) return {};
  size_t size = e.storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  auto* p = reinterpret_cast<const uint8_t*>(&e.storage);
  return PLMData(p, p + size);
}

}  // namespace

std::string PLMStreamSocket::connectedHost() const {
  return impl_->socketQueue->syncValue([&] { return hostOf(endpointOf(impl_->currentFD(), true)); });
}
uint16_t PLMStreamSocket::connectedPort() const {
  return impl_->socketQueue->syncValue([&] { return portOf(endpointOf(impl_->currentFD(), true)); });
}
std::string PLMStreamSocket::connectedUrl() const {
  return impl_->socketQueue->syncValue([&]() -> std::string {
    Endpoint e = endpointOf(impl_->socketUN, true);
    if (!e.ok || e.storage.ss_family != AF_UNIX) return {};
    return urlFromSockaddrUN(reinterpret_cast<const sockaddr_un*>(&e.storage));
  });
}
std::string PLMStreamSocket::localHost() const {
  return impl_->socketQueue->syncValue([&] { return hostOf(endpointOf(impl_->currentFD(), false)); });
}
uint16_t PLMStreamSocket::localPort() const {
  return impl_->socketQueue->syncValue([&] { return portOf(endpointOf(impl_->currentFD(), false)); });
}
PLMData PLMStreamSocket::connectedAddress() const {
  return impl_->socketQueue->syncValue([&] { return recordOf(endpointOf(impl_->currentFD(), true)); });
}
PLMData PLMStreamSocket::localAddress() const {
  return impl_->socketQueue->syncValue([&] { return recordOf(endpointOf(impl_->currentFD(), false)); });
}

std::string PLMStreamSocket::hostFromSockaddr4(const sockaddr_in* address) {
  char text[INET_ADDRSTRLEN] = {0};
  if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return {};
  return text;
}
std::string PLMStreamSocket::hostFromSockaddr6(const sockaddr_in6* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (!::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text)) return {};
  return text;
}
uint16_t PLMStreamSocket::portFromSockaddr4(const sockaddr_in* address) {
  return ntohs(address->sin_port);
}
uint16_t PLMStreamSocket::portFromSockaddr6(const sockaddr_in6* address) {
  return ntohs(address->sin6_port);
}
std::string PLMStreamSocket::urlFromSockaddrUN(const sockaddr_un* address) {
  return std::string(address->sun_path, strnlen(address->sun_path, sizeof address->sun_path));
}

bool PLMStreamSocket::isIPv4Address(const PLMData& address) {
  return familyOf(address) == AF_INET;
}
bool PLMStreamSocket::isIPv6Address(const PLMData& address) {
  return familyOf(address) == AF_INET6;
}

bool PLMStreamSocket::getHost(std::string* host, uint16_t* port, int* family, const PLMData& address) {
  int f = familyOf(address);
  if (f == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 record;
    std::memcpy(&record, address.data(), sizeof record);
    if (host) *host = hostFromSockaddr6(&record);
    if (port) *port = portFromSockaddr6(&record);
    if (family) *family = AF_INET6;
    return true;
  }
  if (f == AF_INET) {
    sockaddr_in record;
    std::memcpy(&record, address.data(), sizeof record);
    if (host) *host = hostFromSockaddr4(&record);
    if (port) *port = portFromSockaddr4(&record);
    if (family) *family = AF_INET;
    return true;
  }
  return false;
}

std::string PLMStreamSocket::hostFromAddress(const PLMData& address) {
  std::string host;
  return getHost(&host, nullptr, nullptr, address) ? host : std::string();
}
uint16_t PLMStreamSocket::portFromAddress(const PLMData& address) {
  uint16_t port = 0;
  return getHost(nullptr, &port, nullptr, address) ? port : 0;
}

const PLMData& PLMStreamSocket::CRLFData() {
  static const PLMData& data = *new PLMData{'\r', '\n'};
  return data;
}
const PLMData& PLMStreamSocket::CRData() {
  static const PLMData& data = *new PLMData{'\r'};
  return data;
}
const PLMData& PLMStreamSocket::LFData() {
  static const PLMData& data = *new PLMData{'\n'};
  return data;
}
const PLMData& PLMStreamSocket::ZeroData() {
  static const PLMData& data = *new PLMData{0};
  return data;
}

// An interface name gives its first IPv4 address and first non-link-local IPv6
// address; an address text gives that address alone; none gives the any addresses.
void PLMStreamSocket::getInterfaceAddress(PLMData* address4, PLMData* address6, const std::string* description,
                                          uint16_t port) {
  PLMData found4, found6;
  if (!description) {
    found4 = ipv4Record("0.0.0.0", port);
    found6 = *ipv6Record("::", port);
  } else if (*description == "localhost" || *description == "loopback") {
    found4 = ipv4Record("127.0.0.1", port);
    found6 = *ipv6Record("::1", port);
  } else {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        std::string name = entry->ifa_name ? entry->ifa_name : "";
        if (found4.empty() && entry->ifa_addr->sa_family == AF_INET) {
          sockaddr_in record;
          std::memcpy(&record, entry->ifa_addr, sizeof record);
          if (name == *description || hostFromSockaddr4(&record) == *description) {
            record.sin_port = htons(port);
            auto* p = reinterpret_cast<const uint8_t*>(&record);
            found4.assign(p, p + sizeof record);
          }
        } else if (found6.empty() && entry->ifa_addr->sa_family == AF_INET6) {
          sockaddr_in6 record;
          std::memcpy(&record, entry->ifa_addr, sizeof record);
          std::string text = hostFromSockaddr6(&record);
          bool byName = name == *description && text.rfind("fe80:", 0) != 0;
          if (byName || text == *description) {
            record.sin6_port = htons(port);
            auto* p = reinterpret_cast<const uint8_t*>(&record);
            found6.assign(p, p + sizeof record);
          }
        }
      }
      ::freeifaddrs(list);
    }
  }
  if (address4) *address4 = std::move(found4);
  if (address6) *address6 = std::move(found6);
}

std::optional<PLMData> PLMStreamSocket::getInterfaceAddressFromUrl(const std::string& path) {
  if (path.empty()) return std::nullopt;
  sockaddr_un record{};
  record.sun_family = AF_UNIX;
  std::strncpy(record.sun_path, path.c_str(), sizeof record.sun_path - 1);
  auto* p = reinterpret_cast<const uint8_t*>(&record);
  return PLMData(p, p + sizeof record);
}
