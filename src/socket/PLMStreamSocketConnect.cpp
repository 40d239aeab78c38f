// Connecting: checks, name look-up, socket creation with interface binding, the
// single attempt with a delayed second family, fast open, the concurrent race, and
// the connect time-out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/PLMIPHelper.h"
#include "platform/PLMSocketMark.h"
#include "socket/PLMSocketDescriptor.h"
#include "socket/PLMStreamSocketAddressText.h"
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {

// The largest receive buffer the system allows (net.core.rmem_max), read once.
int maxSocketBufferSize() {
  static int size = [] {
    std::ifstream in("/proc/sys/net/core/rmem_max");
    long value = 0;
    if (!(in >> value) || value < 0 || value > INT32_MAX) return 0;
    return static_cast<int>(value);
  }();
  return size;
}

int pendingSocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// The error of a connect() that failed at once (errno still set).
PLMError connectFailure() {
  return errno == EHOSTUNREACH ? PLMStreamSocket::connectionNoRouteToHostError()
                               : PLMStreamSocket::errnoErrorWithReason("Error in connect() function");
}

}  // namespace

// ---- public calls

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, PLMError* error) {
  return connectToHost(host, port, std::string(), -1, error);
}

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, double timeout, PLMError* error) {
  return connectToHost(host, port, std::string(), timeout, error);
}

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, const std::string& interface,
                                    double timeout, PLMError* error) {
  auto* impl = impl_.get();
  std::weak_ptr<PLMStreamSocket> weak = weak_from_this();
  return impl->runCall(error, [&](PLMError* failure) {
    if (host.empty()) {
      *failure = invalidAddressError("Invalid IP. . Should be IP address string.");
      return false;
    }
    if (!impl->preConnectWithInterface(interface.empty() ? nullptr : &interface, failure)) return false;
    impl->originalTargetAddressString = host;
    impl->originalTargetPort = port;
    int aStateIndex = impl->stateIndex;
    if (PLMIPHelper::isIPv4Address(host)) {
      if (host == "0.0.0.0") {
        *failure = invalidAddressError("Invalid IP. Should be none 0.0.0.0 IP address string.");
        return false;
      }
      PLMData address4 = ipv4Record(host, port);
      impl->socketQueue->async([weak, aStateIndex, address4] {
        if (auto self = weak.lock()) self->impl_->lookupDidSucceed(aStateIndex, address4, std::nullopt);
      });
    } else if (PLMIPHelper::isIPv6Address(host)) {
      if (host == "::") {
        *failure = invalidAddressError("Invalid IP. Should be none [::] IP address string.");
        return false;
      }
      auto address6 = ipv6Record(host, port);
      if (!address6) {
        *failure = invalidAddressError("Invalid IP. " + host + " Should be IP address string.");
        return false;
      }
      impl->socketQueue->async([weak, aStateIndex, address6] {
        if (auto self = weak.lock()) self->impl_->lookupDidSucceed(aStateIndex, std::nullopt, address6);
      });
    } else {
      auto queue = impl->socketQueue;
      PLMDispatchQueue::global()->async([weak, queue, host, port, aStateIndex] {
        PLMError lookupError;
        auto addresses = lookupHost(host, port, &lookupError);
        if (weak.expired()) return;
        if (!addresses) {
          queue->async([weak, aStateIndex, lookupError] {
            if (auto self = weak.lock()) self->impl_->lookupDidFail(aStateIndex, lookupError);
          });
          return;
        }
        std::optional<PLMData> address4, address6;
        for (auto& record : *addresses) {
          if (!address4 && isIPv4Address(record)) address4 = record;
          if (!address6 && isIPv6Address(record)) address6 = record;
        }
        queue->async([weak, aStateIndex, address4, address6] {
          if (auto self = weak.lock()) self->impl_->lookupDidSucceed(aStateIndex, address4, address6);
        });
      });
    }
    impl->moveTo(State::Connecting);
    impl->startConnectTimeout(timeout);
    return true;
  });
}

bool PLMStreamSocket::connectToAddress(const PLMData& address, PLMError* error) {
  return connectToAddress(address, std::string(), -1, error);
}

bool PLMStreamSocket::connectToAddress(const PLMData& address, double timeout, PLMError* error) {
  return connectToAddress(address, std::string(), timeout, error);
}

bool PLMStreamSocket::connectToAddress(const PLMData& address, const std::string& interface, double timeout,
                                       PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    std::optional<PLMData> address4, address6;
    if (address.size() == sizeof(sockaddr_in6) && isIPv6Address(address)) {
      address6 = address;
    } else if (address.size() == sizeof(sockaddr_in) && isIPv4Address(address)) {
      address4 = address;
    } else {
      *failure = badParamError("A valid IPv4 or IPv6 address was not given");
      return false;
    }
    if (address4 && (impl->config & kIPv4Disabled)) {
      *failure = badParamError("IPv4 has been disabled and an IPv4 address was passed.");
      return false;
    }
    if (address6 && (impl->config & kIPv6Disabled)) {
      *failure = badParamError("IPv6 has been disabled and an IPv6 address was passed.");
      return false;
    }
    if (!impl->preConnectWithInterface(interface.empty() ? nullptr : &interface, failure)) return false;
    if (!impl->connectWithAddress4(address4, address6, failure)) return false;
    impl->moveTo(State::Connecting);
    impl->startConnectTimeout(timeout);
    return true;
  });
}

bool PLMStreamSocket::connectToUrl(const std::string& path, double timeout, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    if (path.empty()) {
      *failure = badParamError("Invalid unix domain socket url.");
      return false;
    }
    if (!impl->preConnectWithUrl(path, failure)) return false;
    impl->moveTo(State::Connecting);
    if (!impl->connectWithAddressUN(*impl->connectInterfaceUN, failure)) {
      impl->closeWithError(*failure);
      return false;
    }
    impl->startConnectTimeout(timeout);
    return true;
  });
}

std::optional<std::vector<PLMData>> PLMStreamSocket::lookupHost(const std::string& host, uint16_t port,
                                                                PLMError* error) {
  return lookupHostRecords(host, port, SOCK_STREAM, IPPROTO_TCP, error);
}

// ---- checks

bool PLMStreamSocket::Impl::preConnectWithInterface(const std::string* interface, PLMError* error) {
  if (!checkDelegate("connect", error) || !checkNotStarted("connect", error) || !checkFamilies(error)) return false;
  if (interface) {
    PLMData interface4, interface6;
    if (!resolveInterface(interface, 0, &interface4, &interface6, error)) return false;
    connectInterface4 = interface4.empty() ? std::nullopt : std::optional<PLMData>(interface4);
    connectInterface6 = interface6.empty() ? std::nullopt : std::optional<PLMData>(interface6);
  }
  reader->clearQueue();
  writer->clearQueue();
  return true;
}

bool PLMStreamSocket::Impl::preConnectWithUrl(const std::string& path, PLMError* error) {
  if (!checkDelegate("connect", error) || !checkNotStarted("connect", error)) return false;
  auto record = getInterfaceAddressFromUrl(path);
  if (!record) {
    *error = badParamError("Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
    return false;
  }
  connectInterfaceUN = *record;
  reader->clearQueue();
  writer->clearQueue();
  return true;
}

// ---- look-up results

void PLMStreamSocket::Impl::lookupDidSucceed(int aStateIndex, std::optional<PLMData> address4,
                                             std::optional<PLMData> address6) {
  if (aStateIndex != stateIndex) return;
  if (!address6 && (config & kIPv4Disabled)) {
    closeWithError(otherError("IPv4 has been disabled and DNS lookup found no IPv6 address."));
    return;
  }
  if (!address4 && (config & kIPv6Disabled)) {
    closeWithError(otherError("IPv6 has been disabled and DNS lookup found no IPv4 address."));
    return;
  }
  PLMError error;
  if (!connectWithAddress4(address4, address6, &error)) closeWithError(error);
}

void PLMStreamSocket::Impl::lookupDidFail(int aStateIndex, const PLMError& error) {
  if (aStateIndex != stateIndex) return;
  endConnectTimeout();
  closeWithError(error);
}

// ---- sockets

bool PLMStreamSocket::Impl::bindSocket(int fd, const std::optional<PLMData>& connectInterface, PLMError* error) {
  if (!connectInterface) return true;
  auto* address = reinterpret_cast<const sockaddr*>(connectInterface->data());
  if (portFromAddress(*connectInterface) != 0) {
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  if (::bind(fd, address, static_cast<socklen_t>(connectInterface->size())) != 0) {
    if (error) *error = errnoErrorWithReason("Error in bind() function");
    return false;
  }
  return true;
}

int PLMStreamSocket::Impl::createSocket(int family, const std::optional<PLMData>& connectInterface,
                                        const std::string& bound, PLMError* error) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = errnoErrorWithReason("Error in socket() function");
    return -1;
  }
  PLMLogVerbose(PLM_SOCKET_TAG "Create socket FD({})", index, fd);
  if (!PLMSocketMark::apply(fd, error) || !bindSocket(fd, connectInterface, error)) {
    ::close(fd);
    return -1;
  }
  if (!bound.empty()) {
    PLMLogDebug(PLM_SOCKET_TAG "Setup socket FD({}) via interface {}", index, fd, bound);
    unsigned ifIndex = ::if_nametoindex(bound.c_str());
    bool ok = ifIndex != 0 && bindToInterfaceIndex(fd, ifIndex, bound);
    if (!ok) {
      // Unlike a silent failure, the owner learns why no socket could be made.
      std::string message = "Error via interface " + bound + " for FD(" + std::to_string(fd) + ")";
      if (viaMultipleInterfaces) {
        PLMLogWarning(PLM_SOCKET_TAG "{}", index, message);
      } else {
        PLMLogError(PLM_SOCKET_TAG "{}", index, message);
      }
      if (error) {
        *error = ifIndex == 0 ? badParamError(message + ": no such interface") : errnoErrorWithReason(message);
      }
      ::close(fd);
      return -1;
    }
  } else {
    PLMLogDebug(PLM_SOCKET_TAG "Setup socket FD({}) via primary interface", index, fd);
  }
  // No SIGPIPE: Linux has no per-socket option; every send passes MSG_NOSIGNAL.
  if (tcpMaxReceiveBufferEnabled && maxSocketBufferSize() != 0) {
    int size = maxSocketBufferSize();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!containerAppBoundInterface.empty()) {
    if (unsigned ifIndex = ::if_nametoindex(containerAppBoundInterface.c_str())) {
      bindToInterfaceIndex(fd, ifIndex, containerAppBoundInterface);
    }
  }
  return fd;
}

bool PLMStreamSocket::Impl::connectWithAddress4(const std::optional<PLMData>& address4,
                                                const std::optional<PLMData>& address6, PLMError* error) {
  if (viaMultipleInterfaces && !boundInterface.empty()) {
    std::vector<PLMData> list4, list6;
    if (address4) list4.push_back(*address4);
    if (address6) list6.push_back(*address6);
    return concurrentConnectWithAddresses(list4, list6, error);
  }
  PLMError lastError;
  bool haveError = false;
  if (address4) {
    socket4FD = createSocket(AF_INET, connectInterface4, boundInterface, &lastError);
    haveError |= socket4FD < 0;
  }
  if (address6) {
    // The strict binding applies to both families.
    socket6FD = createSocket(AF_INET6, connectInterface6, boundInterface, &lastError);
    haveError |= socket6FD < 0;
  }
  if (socket4FD < 0 && socket6FD < 0) {
    if (error) *error = haveError ? lastError : otherError("No address to connect to");
    return false;
  }
  bool useIPv6 = ((config & kPreferIPv6) && socket6FD >= 0) || socket4FD < 0;
  int firstFD = useIPv6 ? socket6FD : socket4FD;
  const PLMData& firstAddress = useIPv6 ? *address6 : *address4;
  int alternateFD = useIPv6 ? socket4FD : socket6FD;
  std::optional<PLMData> alternateAddress = useIPv6 ? address4 : address6;
  int aStateIndex = stateIndex;
  connectSocket(firstFD, firstAddress, aStateIndex);
  if (alternateAddress && alternateFD >= 0) {
    auto weak = owner->weak_from_this();
    socketQueue->after(seconds(alternateAddressDelay), [weak, alternateFD, address = *alternateAddress, aStateIndex] {
      if (auto self = weak.lock()) self->impl_->connectSocket(alternateFD, address, aStateIndex);
    });
  }
  return true;
}

bool PLMStreamSocket::Impl::connectWithAddressUN(const PLMData& address, PLMError* error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errnoErrorWithReason("Error in socket() function");
    return false;
  }
  socketUN = fd;
  if (!setNonBlocking(fd)) {
    *error = errnoErrorWithReason("Error enabling non-blocking IO on socket (fcntl)");
    return false;
  }
  int aStateIndex = stateIndex;
  auto weak = owner->weak_from_this();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
      errno != EAGAIN && errno != EINPROGRESS) {
    PLMError failure = errnoErrorWithReason("Error in connect() function");
    socketQueue->async([weak, aStateIndex, failure] {
      if (auto self = weak.lock()) self->impl_->didNotConnect(aStateIndex, failure);
    });
    return true;
  }
  std::weak_ptr<PLMDispatchSource> weakSource;
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, socketQueue, [weak, fd, aStateIndex] {
    auto self = weak.lock();
    if (!self) return;
    auto* impl = self->impl_.get();
    if (aStateIndex != impl->stateIndex) return;
    for (auto& s : impl->connectSources) s->cancel();
    impl->connectSources.clear();
    int pending = pendingSocketError(fd);
    if (pending != 0) {
      impl->didNotConnect(aStateIndex, otherError(std::strerror(pending)));
    } else {
      impl->didConnect(aStateIndex);
    }
  });
  connectSources.push_back(source);
  source->resume();
  return true;
}

bool PLMStreamSocket::Impl::beginAttempt(int fd, const PLMData& address) {
  if (connected()) {
    closeSocket(fd);
    return false;
  }
  if (containerApp && delegateQueue) {
    notify([address](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidBeginConnectToAddress(s, address);
    });
  }
  return true;
}

void PLMStreamSocket::Impl::connectSocket(int fd, const PLMData& address, int aStateIndex) {
  // A delayed attempt of an attempt that already ended must not touch a descriptor
  // number that may have been reused since.
  if (aStateIndex != stateIndex || (fd != socket4FD && fd != socket6FD)) return;
  if (!beginAttempt(fd, address)) return;
  auto weak = owner->weak_from_this();
  if (tfo) {
    // Linux fast open: connect returns at once and the SYN leaves with the first write.
    int one = 1;
    bool failed = ::setsockopt(fd, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &one, sizeof one) != 0;
    if (!failed) {
      setNonBlocking(fd);
      failed = ::connect(fd, reinterpret_cast<const sockaddr*>(address.data()),
                         static_cast<socklen_t>(address.size())) != 0 &&
               errno != EINPROGRESS;
    }
    if (failed) {
      attemptFailedLater(fd, aStateIndex, errnoErrorWithReason("Error in connect() function"), false);
      return;
    }
    socketQueue->async([weak, fd, aStateIndex] {
      auto self = weak.lock();
      if (!self || aStateIndex != self->impl_->stateIndex) return;
      if (self->impl_->connected()) {
        self->impl_->closeSocket(fd);
      } else {
        self->impl_->closeUnusedSocket(fd);
        self->impl_->didConnect(aStateIndex);
      }
    });
    return;
  }
  if (!setNonBlocking(fd)) {
    closeWithError(otherError("Error enabling non-blocking IO on socket (fcntl)"));
    return;
  }
  PLMLogVerbose(PLM_SOCKET_TAG "The socket FD({}) connecting...", index, fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
      errno != EAGAIN && errno != EINPROGRESS) {
    attemptFailedLater(fd, aStateIndex, connectFailure(), false);
    return;
  }
  double start = nowSeconds();
  auto holder = std::make_shared<std::weak_ptr<PLMDispatchSource>>();
  auto source = PLMDispatchSource::create(
      PLMDispatchSource::Kind::Write, fd, socketQueue, [weak, fd, aStateIndex, start, holder] {
        auto self = weak.lock();
        if (!self) return;
        auto* impl = self->impl_.get();
        auto mine = holder->lock();
        auto it = std::find(impl->connectSources.begin(), impl->connectSources.end(), mine);
        if (!mine || it == impl->connectSources.end() || aStateIndex != impl->stateIndex) return;
        mine->cancel();
        impl->connectSources.erase(it);
        PLMLogVerbose(PLM_SOCKET_TAG "The socket FD({}) answered", impl->index, fd);
        impl->attemptFinished(fd, aStateIndex, pendingSocketError(fd), false, impl->containerApp, start);
      });
  *holder = source;
  connectSources.push_back(source);
  source->resume();
}

bool PLMStreamSocket::Impl::anyAttemptLeft(bool candidate) const {
  return candidate ? anyCandidateOpen() : (socket4FD >= 0 || socket6FD >= 0);
}

void PLMStreamSocket::Impl::attemptFailedLater(int fd, int aStateIndex, PLMError failure, bool candidate) {
  auto weak = owner->weak_from_this();
  socketQueue->async([weak, fd, aStateIndex, failure, candidate] {
    auto self = weak.lock();
    if (!self || aStateIndex != self->impl_->stateIndex) return;
    auto* impl = self->impl_.get();
    impl->closeSocket(fd);
    if (!impl->anyAttemptLeft(candidate)) impl->didNotConnect(aStateIndex, failure);
  });
}

void PLMStreamSocket::Impl::attemptFinished(int fd, int aStateIndex, int pendingError, bool candidate, bool app,
                                            double start) {
  if (pendingError != 0) {
    // A failed attempt decides only when it was the last one.
    closeSocket(fd);
    if (!anyAttemptLeft(candidate)) {
      didNotConnect(aStateIndex,
                    pendingError == ECONNREFUSED ? connectionRefusedError() : otherError(std::strerror(pendingError)));
    }
    return;
  }
  if (app) {
    double duration = nowSeconds() - start;
    notify([duration](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidCheckedFastOpen(s, false, duration);
    });
  }
  if (connected()) {
    closeSocket(fd);
  } else {
    closeUnusedSocket(fd);
    didConnect(aStateIndex);
  }
}

void PLMStreamSocket::Impl::closeSocket(int fd) {
  if (fd < 0) return;
  closeDescriptor(fd, index, "socket");
  if (socket6FD == fd) socket6FD = -1;
  if (socket4FD == fd) socket4FD = -1;
  for (int& slot : additionalSocket4List) {
    if (slot == fd) slot = -1;
  }
  for (int& slot : additionalSocket6List) {
    if (slot == fd) slot = -1;
  }
}

void PLMStreamSocket::Impl::closeUnusedSocket(int fd) {
  if (socket4FD >= 0 && socket4FD != fd) closeSocket(socket4FD);
  if (socket6FD >= 0 && socket6FD != fd) closeSocket(socket6FD);
  for (int slot : std::vector<int>(additionalSocket4List)) {
    if (slot >= 0 && slot != fd) closeSocket(slot);
  }
  for (int slot : std::vector<int>(additionalSocket6List)) {
    if (slot >= 0 && slot != fd) closeSocket(slot);
  }
}

void PLMStreamSocket::Impl::didConnect(int aStateIndex) {
  if (aStateIndex != stateIndex) return;
  moveTo(State::Connected);
  endConnectTimeout();
  std::string host = owner->connectedHost();
  uint16_t port = owner->connectedPort();
  std::string url = owner->connectedUrl();
  if (!host.empty()) {
    notify([host, port](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidConnectToHost(s, host, port);
    });
  } else if (!url.empty() || socketUN >= 0) {
    notify([url](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidConnectToUrl(s, url); });
  }
  int fd = currentFD();
  if (!setNonBlocking(fd)) {
    closeWithError(otherError("Error enabling non-blocking IO on socket (fcntl)"));
    return;
  }
  startTransfers(fd);
}

void PLMStreamSocket::Impl::didNotConnect(int aStateIndex, const PLMError& error) {
  if (aStateIndex != stateIndex) return;
  closeWithError(error);
}

// ---- time-out

void PLMStreamSocket::Impl::startConnectTimeout(double timeout) {
  if (timeout < 0) return;
  auto weak = owner->weak_from_this();
  connectTimer = oneShotTimer(timeout, [weak] {
    if (auto self = weak.lock()) self->impl_->doConnectTimeout();
  });
}

void PLMStreamSocket::Impl::endConnectTimeout() {
  if (connectTimer) {
    connectTimer->cancel();
    connectTimer.reset();
  }
  for (auto& source : connectSources) source->cancel();
  connectSources.clear();
  if (additionalConnectSources) {
    for (auto& source : *additionalConnectSources) source->cancel();
    additionalConnectSources.reset();
  }
  stateIndex++;
  connectInterface4.reset();
  connectInterface6.reset();
}

void PLMStreamSocket::Impl::doConnectTimeout() {
  if (!connectTimer) return;
  endConnectTimeout();
  closeWithError(connectTimeoutError());
}

// ---- concurrent connect

bool PLMStreamSocket::concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port,
                                                     double timeout, PLMError* error) {
  return concurrentConnectToIPAddresses(addresses, port, std::string(), timeout, error);
}

bool PLMStreamSocket::concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port,
                                                     const std::string& interface, double timeout, PLMError* error) {
  auto* impl = impl_.get();
  std::weak_ptr<PLMStreamSocket> weak = weak_from_this();
  return impl->runCall(error, [&](PLMError* failure) {
    impl->tfo = false;
    impl->tfoStatus = 0;
    if (addresses.empty()) {
      *failure = invalidAddressError("Invalid IP. Should be IP address string.");
      return false;
    }
    if (!impl->preConnectWithInterface(interface.empty() ? nullptr : &interface, failure)) return false;
    int aStateIndex = impl->stateIndex;
    std::vector<PLMData> list4, list6;
    for (auto& text : addresses) {
      if (PLMIPHelper::isIPv4Address(text)) {
        if (text != "0.0.0.0") list4.push_back(ipv4Record(text, port));
      } else if (PLMIPHelper::isIPv6Address(text) && text != "::") {
        if (auto record = ipv6Record(text, port)) list6.push_back(*record);
      }
    }
    if (list4.empty() && list6.empty()) {
      *failure = invalidAddressError("Invalid IP. Should be none 0.0.0.0 [::] IP address string.");
      return false;
    }
    impl->socketQueue->async([weak, aStateIndex, list4, list6] {
      if (auto self = weak.lock()) self->impl_->concurrentLookupDidSucceed(aStateIndex, list4, list6);
    });
    impl->moveTo(State::Connecting);
    impl->startConnectTimeout(timeout);
    return true;
  });
}

void PLMStreamSocket::Impl::concurrentLookupDidSucceed(int aStateIndex, std::vector<PLMData> address4s,
                                                       std::vector<PLMData> address6s) {
  if (aStateIndex != stateIndex) return;
  if (address6s.empty() && (config & kIPv4Disabled)) {
    closeWithError(otherError("IPv4 has been disabled and DNS lookup found no IPv6 address."));
    return;
  }
  if (address4s.empty() && (config & kIPv6Disabled)) {
    closeWithError(otherError("IPv6 has been disabled and DNS lookup found no IPv4 address."));
    return;
  }
  PLMError error;
  if (!concurrentConnectWithAddresses(address4s, address6s, &error)) closeWithError(error);
}

bool PLMStreamSocket::Impl::concurrentConnectWithAddresses(const std::vector<PLMData>& address4s,
                                                           const std::vector<PLMData>& address6s, PLMError* error) {
  additionalConnectSources = std::make_unique<std::vector<std::shared_ptr<PLMDispatchSource>>>();
  PLMError lastError;
  bool haveError = false;
  bool twoRoutes = viaMultipleInterfaces && !boundInterface.empty();
  auto build = [&](int family, const std::vector<PLMData>& list, const std::optional<PLMData>& local,
                   std::vector<int>& fds, std::vector<PLMData>& targets) {
    if (list.empty()) return;
    size_t n = list.size();
    size_t count = twoRoutes ? 2 * n : n;
    fds.assign(count, -1);
    for (size_t i = 0; i < count; i++) {
      std::string bound = twoRoutes ? (i < n ? std::string() : boundInterface) : boundInterface;
      fds[i] = createSocket(family, local, bound, &lastError);
      haveError |= fds[i] < 0;
      targets.push_back(list[i % n]);
    }
  };
  std::vector<PLMData> targets4, targets6;
  build(AF_INET, address4s, connectInterface4, additionalSocket4List, targets4);
  build(AF_INET6, address6s, connectInterface6, additionalSocket6List, targets6);
  if (!anyCandidateOpen()) {
    if (error) *error = haveError ? lastError : otherError("No address to connect to");
    return false;
  }
  PLMLogDebug(PLM_SOCKET_TAG "Concurrent connecting...", index);
  int aStateIndex = stateIndex;
  // Copies: a candidate that fails at once may close its slot while we walk.
  auto fds4 = additionalSocket4List;
  auto fds6 = additionalSocket6List;
  for (size_t i = 0; i < fds4.size(); i++) {
    if (fds4[i] >= 0) concurrentConnectSocket(fds4[i], targets4[i], aStateIndex);
  }
  for (size_t i = 0; i < fds6.size(); i++) {
    if (fds6[i] >= 0) concurrentConnectSocket(fds6[i], targets6[i], aStateIndex);
  }
  return true;
}

bool PLMStreamSocket::Impl::anyCandidateOpen() const {
  for (int fd : additionalSocket4List) {
    if (fd >= 0) return true;
  }
  for (int fd : additionalSocket6List) {
    if (fd >= 0) return true;
  }
  return false;
}

void PLMStreamSocket::Impl::concurrentConnectSocket(int fd, const PLMData& address, int aStateIndex) {
  if (!beginAttempt(fd, address)) return;
  auto weak = owner->weak_from_this();
  bool app = containerApp;
  if (!setNonBlocking(fd)) {
    attemptFailedLater(fd, aStateIndex, errnoErrorWithReason("Error enabling non-blocking IO on socket (fcntl)"), true);
    return;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
      errno != EAGAIN && errno != EINPROGRESS) {
    PLMLogDebug(PLM_SOCKET_TAG "The exploration socket FD({}) connecting with error {}.", index, fd,
                std::strerror(errno));
    attemptFailedLater(fd, aStateIndex, connectFailure(), true);
    return;
  }
  PLMLogDebug(PLM_SOCKET_TAG "The exploration socket FD({}) connecting...", index, fd);
  if (!additionalConnectSources) return;
  double start = nowSeconds();
  auto holder = std::make_shared<std::weak_ptr<PLMDispatchSource>>();
  auto source = PLMDispatchSource::create(
      PLMDispatchSource::Kind::Write, fd, socketQueue, [weak, fd, aStateIndex, start, app, holder] {
        auto self = weak.lock();
        if (!self) return;
        auto* impl = self->impl_.get();
        auto mine = holder->lock();
        if (!mine || !impl->additionalConnectSources) return;
        auto& list = *impl->additionalConnectSources;
        auto it = std::find(list.begin(), list.end(), mine);
        if (it == list.end()) return;
        int pending = pendingSocketError(fd);
        if (pending != 0) {
          // The others race on.
          mine->cancel();
          list.erase(it);
        } else {
          for (auto& s : list) s->cancel();
          impl->additionalConnectSources.reset();
          PLMLogDebug(PLM_SOCKET_TAG "The exploration socket FD({}) connected", impl->index, fd);
        }
        impl->attemptFinished(fd, aStateIndex, pending, true, app, start);
      });
  *holder = source;
  additionalConnectSources->push_back(source);
  source->resume();
}
