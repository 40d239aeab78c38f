#include "socket/PLMSocketDescriptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/PLMIPHelper.h"
#include "socket/PLMSocketAddress.h"
#include "socket/PLMStreamSocket.h"

namespace plm::socket {

bool setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL, 0);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

PLMError posixError(int code, const std::string& reason) {
  return PLMError(kPLMPOSIXErrorDomain, code, std::string(std::strerror(code)) + " (" + reason + ")");
}

bool bindToInterfaceIndex(int fd, unsigned index, const std::string& name) {
#ifdef SO_BINDTOIFINDEX
  int value = static_cast<int>(index);
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) == 0) return true;
  if (errno != ENOPROTOOPT) return false;
#endif
  return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) == 0;
}

std::optional<std::vector<PLMData>> lookupHostRecords(const std::string& host, uint16_t port, int socketType,
                                                      int protocol, PLMError* error) {
  std::vector<PLMData> out;
  if (host == "localhost" || host == "loopback") {
    out.push_back(ipv4Record("127.0.0.1", port));
    out.push_back(*ipv6Record("::1", port));
    return out;
  }
  if (PLMIPHelper::isIPv4Address(host)) {
    out.push_back(ipv4Record(host, port));
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  hints.ai_protocol = protocol;
  addrinfo* results = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &results);
  if (rc != 0) {
    if (error) *error = PLMStreamSocket::gaiError(rc);
    return std::nullopt;
  }
  for (addrinfo* ai = results; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET6) {
      sockaddr_in6 record{};
      std::memcpy(&record, ai->ai_addr, sizeof record);
      if (record.sin6_port == 0) record.sin6_port = htons(port);
      auto* p = reinterpret_cast<const uint8_t*>(&record);
      out.emplace_back(p, p + sizeof record);
    } else if (ai->ai_family == AF_INET) {
      auto* p = reinterpret_cast<const uint8_t*>(ai->ai_addr);
      out.emplace_back(p, p + sizeof(sockaddr_in));
    }
  }
  ::freeaddrinfo(results);
  if (out.empty()) {
    if (error) *error = PLMStreamSocket::gaiError(EAI_FAIL);
    return std::nullopt;
  }
  return out;
}

}  // namespace plm::socket
