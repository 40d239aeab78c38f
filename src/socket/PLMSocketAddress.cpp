// Socket address records and their text (see the header).
#include "socket/PLMSocketAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

namespace plm::socket {

namespace {

template <class Record>
PLMData bytesOf(const Record& record) {
  auto* p = reinterpret_cast<const uint8_t*>(&record);
  return PLMData(p, p + sizeof record);
}

}  // namespace

PLMData ipv4Record(const std::string& text, uint16_t port) {
  sockaddr_in record{};
  record.sin_family = AF_INET;
  record.sin_port = htons(port);
  ::inet_pton(AF_INET, text.c_str(), &record.sin_addr);
  return bytesOf(record);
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
  return bytesOf(record);
}

int recordFamily(const PLMData& record) {
  if (record.size() < sizeof(sockaddr_in)) return AF_UNSPEC;
  sa_family_t family;
  std::memcpy(&family, record.data(), sizeof family);
  return family;
}

bool splitRecord(const PLMData& record, std::string* host, uint16_t* port, int* family) {
  int f = recordFamily(record);
  if (f == AF_INET6 && record.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 address;
    std::memcpy(&address, record.data(), sizeof address);
    if (host) *host = hostOfSockaddr(address);
    if (port) *port = ntohs(address.sin6_port);
    if (family) *family = AF_INET6;
    return true;
  }
  if (f == AF_INET) {
    sockaddr_in address;
    std::memcpy(&address, record.data(), sizeof address);
    if (host) *host = hostOfSockaddr(address);
    if (port) *port = ntohs(address.sin_port);
    if (family) *family = AF_INET;
    return true;
  }
  return false;
}

// Written out by hand: the C library's IPv4 text goes through its printf machinery,
// which cost an accepted connection more than the rest of its address handling.
std::string hostOfSockaddr(const sockaddr_in& address) {
  uint8_t octets[4];
  std::memcpy(octets, &address.sin_addr, sizeof octets);
  char text[INET_ADDRSTRLEN];
  char* at = text;
  for (int i = 0; i < 4; i++) {
    if (i) *at++ = '.';
    const unsigned v = octets[i];
    if (v >= 100) *at++ = char('0' + v / 100);
    if (v >= 10) *at++ = char('0' + v / 10 % 10);
    *at++ = char('0' + v % 10);
  }
  return std::string(text, at);
}

std::string hostOfSockaddr(const sockaddr_in6& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (!::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text)) return {};
  return text;
}

std::string pathOfSockaddr(const sockaddr_un& address) {
  return std::string(address.sun_path, strnlen(address.sun_path, sizeof address.sun_path));
}

void interfaceRecords(const std::string* description, uint16_t port, PLMData* address4, PLMData* address6) {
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
          if (name == *description || hostOfSockaddr(record) == *description) {
            record.sin_port = htons(port);
            found4 = bytesOf(record);
          }
        } else if (found6.empty() && entry->ifa_addr->sa_family == AF_INET6) {
          sockaddr_in6 record;
          std::memcpy(&record, entry->ifa_addr, sizeof record);
          std::string text = hostOfSockaddr(record);
          bool byName = name == *description && text.rfind("fe80:", 0) != 0;
          if (byName || text == *description) {
            record.sin6_port = htons(port);
            found6 = bytesOf(record);
          }
        }
      }
      ::freeifaddrs(list);
    }
  }
  if (address4) *address4 = std::move(found4);
  if (address6) *address6 = std::move(found6);
}

std::optional<PLMData> localDomainRecord(const std::string& path) {
  if (path.empty()) return std::nullopt;
  sockaddr_un record{};
  record.sun_family = AF_UNIX;
  std::strncpy(record.sun_path, path.c_str(), sizeof record.sun_path - 1);
  return bytesOf(record);
}

// ---- endpoints

SocketEndpoint SocketEndpoint::of(int fd, bool peer) {
  SocketEndpoint e;
  if (fd < 0) return e;
  e.length = sizeof e.storage;
  auto* address = reinterpret_cast<sockaddr*>(&e.storage);
  e.ok = (peer ? ::getpeername(fd, address, &e.length) : ::getsockname(fd, address, &e.length)) == 0;
  return e;
}

std::string SocketEndpoint::host() const {
  if (!ok) return {};
  if (!hostMade) {
    if (storage.ss_family == AF_INET) hostText = hostOfSockaddr(reinterpret_cast<const sockaddr_in&>(storage));
    if (storage.ss_family == AF_INET6) hostText = hostOfSockaddr(reinterpret_cast<const sockaddr_in6&>(storage));
    hostMade = true;
  }
  return hostText;
}

uint16_t SocketEndpoint::port() const {
  if (!ok) return 0;
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
  return 0;
}

PLMData SocketEndpoint::record() const {
  if (!ok || (storage.ss_family != AF_INET && storage.ss_family != AF_INET6)) return {};
  size_t size = storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  auto* p = reinterpret_cast<const uint8_t*>(&storage);
  return PLMData(p, p + size);
}

std::string SocketEndpoint::path() const {
  if (!ok || storage.ss_family != AF_UNIX) return {};
  return pathOfSockaddr(reinterpret_cast<const sockaddr_un&>(storage));
}

}  // namespace plm::socket
