// Listening: the listeners on a port, an interface or a local-domain path; the socket's
// state takes the connections they accept (PLMStreamSocketInternal.cpp). Note: the
// hotspot-bridge listener option of the phone build has no Linux meaning and is left
// out.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {

int createListener(int family, const PLMData& address, PLMError* error) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = PLMStreamSocket::errnoErrorWithReason("Error in socket() function");
    return -1;
  }
  auto fail = [&](const char* reason) {
    *error = PLMStreamSocket::errnoErrorWithReason(reason);
    ::close(fd);
    return -1;
  };
  int fl = ::fcntl(fd, F_GETFL, 0);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0)
    return fail("Error enabling non-blocking IO on socket (fcntl)");
  int reuse = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    return fail("Error enabling address reuse (setsockopt)");
  }
  if (family == AF_INET6) {
    // Linux would otherwise let the IPv6 listener take the IPv4 port too.
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  socklen_t length =
      family == AF_UNIX
          ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                   strlen(reinterpret_cast<const sockaddr_un*>(address.data())->sun_path) + 1)
          : static_cast<socklen_t>(address.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.data()), length) != 0)
    return fail("Error in bind() function");
  if (::listen(fd, 1024) != 0) return fail("Error in listen() function");
  return fd;
}

}  // namespace

bool PLMStreamSocket::acceptOnPort(uint16_t port, PLMError* error) {
  return acceptOnInterface(std::string(), port, error);
}

bool PLMStreamSocket::acceptOnInterface(const std::string& interface, uint16_t port, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    if (!impl->checkDelegate("accept", failure) || !impl->checkFamilies(failure) ||
        !impl->checkNotStarted("accept", failure)) {
      return false;
    }
    impl->reader->clearQueue();
    impl->writer->clearQueue();
    PLMData interface4, interface6;
    if (!impl->resolveInterface(interface.empty() ? nullptr : &interface, port, &interface4, &interface6, failure)) {
      return false;
    }
    bool enable4 = !(impl->config & kIPv4Disabled) && !interface4.empty();
    bool enable6 = !(impl->config & kIPv6Disabled) && !interface6.empty();
    if (enable4) {
      impl->socket4FD = createListener(AF_INET, interface4, failure);
      if (impl->socket4FD < 0) return false;
    }
    if (enable6) {
      if (enable4 && port == 0) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(impl->socket4FD, reinterpret_cast<sockaddr*>(&bound), &length);
        reinterpret_cast<sockaddr_in6*>(interface6.data())->sin6_port = bound.sin_port;
      }
      impl->socket6FD = createListener(AF_INET6, interface6, failure);
      if (impl->socket6FD < 0) {
        if (impl->socket4FD >= 0) ::close(impl->socket4FD);
        impl->socket4FD = -1;
        return false;
      }
    }
    if (impl->socket4FD >= 0) {
      impl->accept4Source = impl->makeAcceptSource(impl->socket4FD);
      impl->accept4Source->resume();
    }
    if (impl->socket6FD >= 0) {
      impl->accept6Source = impl->makeAcceptSource(impl->socket6FD);
      impl->accept6Source->resume();
    }
    impl->moveTo(State::Listening);
    PLMLogDebug(PLM_SOCKET_TAG "Listening on port {}", impl->index, impl->owner->localPort());
    return true;
  });
}

bool PLMStreamSocket::acceptOnUrl(const std::string& path, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    if (!impl->checkDelegate("accept", failure) || !impl->checkNotStarted("accept", failure)) return false;
    impl->reader->clearQueue();
    impl->writer->clearQueue();
    struct stat st;
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0) {
      *failure = otherError("Could not remove previous unix domain socket at given url.");
      return false;
    }
    auto record = getInterfaceAddressFromUrl(path);
    if (!record) {
      *failure = badParamError(
          "Invalid unix domain url. Specify a valid file url that does not exist (e.g. \"file:///tmp/socket\")");
      return false;
    }
    impl->socketUN = createListener(AF_UNIX, *record, failure);
    if (impl->socketUN < 0) return false;
    impl->socketUrl = path;
    impl->acceptUNSource = impl->makeAcceptSource(impl->socketUN);
    impl->acceptUNSource->resume();
    impl->moveTo(State::Listening);
    return true;
  });
}
