// Listening and accepting. Note: the hotspot-bridge listener option of the phone
// build has no Linux meaning and is left out.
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

// Accepts per readiness event; the rest waits for the next event.
constexpr int kMaxAcceptsPerEvent = 1024;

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

// The source holds the listener weakly: a listener the owner lets go of closes.
std::shared_ptr<PLMDispatchSource> PLMStreamSocket::Impl::makeAcceptSource(int fd) {
  std::weak_ptr<PLMStreamSocket> weak = owner->weak_from_this();
  return PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, socketQueue, [weak, fd] {
    auto self = weak.lock();
    if (!self) return;
    for (int i = 0; i < kMaxAcceptsPerEvent; i++) {
      if (!self->impl_->doAccept(fd)) break;
    }
  });
}

bool PLMStreamSocket::Impl::doAccept(int listenFD) {
  sockaddr_storage peer{};
  socklen_t length = listenFD == socket4FD   ? sizeof(sockaddr_in)
                     : listenFD == socket6FD ? sizeof(sockaddr_in6)
                                             : sizeof(sockaddr_un);
  int childFD = ::accept4(listenFD, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (childFD < 0) return false;
  auto* p = reinterpret_cast<const uint8_t*>(&peer);
  PLMData address(p, p + length);
  if (!delegateQueue) {
    // Nobody to hand the connection to.
    ::close(childFD);
    return true;
  }
  auto d = delegate.lock();
  auto listener = owner->weak_from_this().lock();
  if (!d || !listener) {
    ::close(childFD);
    return true;
  }
  int family = peer.ss_family;
  auto queue = delegateQueue;
  auto delegateWeak = delegate;
  delegateQueue->async([d, listener, address, childFD, family, queue, delegateWeak] {
    PLMDispatchQueuePtr childQueue = d->newSocketQueueForConnectionFromAddress(address, listener);
    PLMStreamSocketPtr child = listener->makeAcceptedSocket(delegateWeak, queue, childQueue);
    auto* c = child->impl_.get();
    std::weak_ptr<PLMStreamSocket> weakChild = child;
    c->socketQueue->sync([c, childFD, family] {
      if (family == AF_INET) {
        c->socket4FD = childFD;
      } else if (family == AF_INET6) {
        c->socket6FD = childFD;
      } else {
        c->socketUN = childFD;
      }
      c->resetLifecycle();
      c->moveTo(State::Connected);
    });
    c->socketQueue->async([weakChild, childFD] {
      auto strong = weakChild.lock();
      if (!strong) return;
      auto* ci = strong->impl_.get();
      if (!ci->connected()) return;  // closed before its sources were made
      ci->startTransfers(childFD);
    });
    d->socketDidAcceptNewSocket(listener, child);
  });
  return true;
}
