#pragma once
// Descriptor helpers shared by the stream and the datagram sockets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

namespace plm::socket {

bool setNonBlocking(int fd);

// A POSIX error of `code`: its system text followed by the reason in parentheses.
PLMError posixError(int code, const std::string& reason);

// Binds a socket to an interface by index, Linux's form of IP_BOUND_IF/IPV6_BOUND_IF:
// SO_BINDTOIFINDEX, or SO_BINDTODEVICE by name on kernels without it. errno tells why
// it failed.
bool bindToInterfaceIndex(int fd, unsigned index, const std::string& name);

// Blocking name look-up into socket address records, in the resolver's order.
// "localhost" and "loopback" are the loopback pair, an IPv4 literal is taken as it
// is; no result at all is EAI_FAIL.
std::optional<std::vector<PLMData>> lookupHostRecords(const std::string& host, uint16_t port, int socketType,
                                                      int protocol, PLMError* error);

}  // namespace plm::socket
