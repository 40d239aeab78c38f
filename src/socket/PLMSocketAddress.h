#pragma once
// Socket address records (the bytes of a sockaddr_in, sockaddr_in6 or sockaddr_un) and
// their text, shared by the stream and the datagram sockets: records from address
// texts, interface descriptions and local-domain paths, and the endpoints of a
// descriptor.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

namespace plm::socket {

// A record for an address text and port; an IPv6 text may carry a %zone.
PLMData ipv4Record(const std::string& text, uint16_t port);
std::optional<PLMData> ipv6Record(const std::string& text, uint16_t port);

// The address family of a record; AF_UNSPEC when it is too short to be one.
int recordFamily(const PLMData& record);
// The host text, port and family of an IPv4 or IPv6 record; false for anything else.
bool splitRecord(const PLMData& record, std::string* host, uint16_t* port, int* family);

std::string hostOfSockaddr(const sockaddr_in& address);
std::string hostOfSockaddr(const sockaddr_in6& address);
std::string pathOfSockaddr(const sockaddr_un& address);

// The records an interface description stands for: a name gives its first IPv4 address
// and first non-link-local IPv6 address, an address text that address alone,
// "localhost" or "loopback" the loopback pair, and none the any addresses. A family
// with no address stays empty.
void interfaceRecords(const std::string* description, uint16_t port, PLMData* address4, PLMData* address6);
// The record of a local-domain path; none for an empty path.
std::optional<PLMData> localDomainRecord(const std::string& path);

// One end of a descriptor's connection, as the kernel reports it.
struct SocketEndpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool ok = false;
  mutable std::string hostText;
  mutable bool hostMade = false;

  // The peer's end, or the local one.
  static SocketEndpoint of(int fd, bool peer);
  // Host and port of an IPv4 or IPv6 end; empty and 0 otherwise. The host's text is
  // made once per record (a connection's owner asks for it several times).
  std::string host() const;
  uint16_t port() const;
  // The record of an IPv4 or IPv6 end; empty otherwise.
  PLMData record() const;
  // The path of a local-domain end; empty otherwise.
  std::string path() const;
};

}  // namespace plm::socket
