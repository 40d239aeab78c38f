// The connecting of a stream socket (see the header).
#include "socket/PLMStreamSocketConnector.h"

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
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/PLMIPHelper.h"
#include "platform/PLMSocketMark.h"
#include "socket/PLMSocketAddress.h"
#include "socket/PLMSocketDescriptor.h"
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

// ---- the connect calls

PLMStreamSocketConnector::PLMStreamSocketConnector(PLMStreamSocket::Impl& socket)
    : socket_(socket), timeout_([this] { socket_.whileLives([this] { doTimeout(); }); }) {}

bool PLMStreamSocketConnector::connectToHost(const std::string& host, uint16_t port, const std::string& interface,
                                             double timeout, PLMError* error) {
  if (host.empty()) {
    *error = PLMStreamSocket::invalidAddressError("Invalid IP. . Should be IP address string.");
    return false;
  }
  if (!preConnectWithInterface(interface.empty() ? nullptr : &interface, error)) return false;
  socket_.originalTargetAddressString = host;
  socket_.originalTargetPort = port;
  int aStateIndex = stateIndex_;
  if (PLMIPHelper::isIPv4Address(host)) {
    if (host == "0.0.0.0") {
      *error = PLMStreamSocket::invalidAddressError("Invalid IP. Should be none 0.0.0.0 IP address string.");
      return false;
    }
    PLMData address4 = ipv4Record(host, port);
    socket_.socketQueue->async(socket_.whileAlive([this, aStateIndex, address4 = std::move(address4)]() mutable {
      lookupDidSucceed(aStateIndex, std::move(address4), std::nullopt);
    }));
  } else if (PLMIPHelper::isIPv6Address(host)) {
    if (host == "::") {
      *error = PLMStreamSocket::invalidAddressError("Invalid IP. Should be none [::] IP address string.");
      return false;
    }
    auto address6 = ipv6Record(host, port);
    if (!address6) {
      *error = PLMStreamSocket::invalidAddressError("Invalid IP. " + host + " Should be IP address string.");
      return false;
    }
    socket_.socketQueue->async(socket_.whileAlive([this, aStateIndex, address6 = std::move(address6)]() mutable {
      lookupDidSucceed(aStateIndex, std::nullopt, std::move(address6));
    }));
  } else {
    lookUp(host, port, aStateIndex);
  }
  socket_.moveTo(State::Connecting);
  startTimeout(timeout);
  return true;
}

void PLMStreamSocketConnector::lookUp(const std::string& host, uint16_t port, int aStateIndex) {
  std::weak_ptr<PLMStreamSocket> weak = socket_.owner->weak_from_this();
  auto queue = socket_.socketQueue;
  PLMDispatchQueue::global()->async([this, weak, queue, host, port, aStateIndex] {
    PLMError lookupError;
    auto addresses = PLMStreamSocket::lookupHost(host, port, &lookupError);
    if (weak.expired()) return;
    if (!addresses) {
      queue->async(PLMStreamSocket::Impl::whileAlive(
          weak, [this, aStateIndex, lookupError] { lookupDidFail(aStateIndex, lookupError); }));
      return;
    }
    std::optional<PLMData> address4, address6;
    for (auto& record : *addresses) {
      if (!address4 && PLMStreamSocket::isIPv4Address(record)) address4 = record;
      if (!address6 && PLMStreamSocket::isIPv6Address(record)) address6 = record;
    }
    queue->async(PLMStreamSocket::Impl::whileAlive(
        weak, [this, aStateIndex, address4, address6] { lookupDidSucceed(aStateIndex, address4, address6); }));
  });
}

bool PLMStreamSocketConnector::connectToAddress(const PLMData& address, const std::string& interface, double timeout,
                                                PLMError* error) {
  std::optional<PLMData> address4, address6;
  if (address.size() == sizeof(sockaddr_in6) && PLMStreamSocket::isIPv6Address(address)) {
    address6 = address;
  } else if (address.size() == sizeof(sockaddr_in) && PLMStreamSocket::isIPv4Address(address)) {
    address4 = address;
  } else {
    *error = PLMStreamSocket::badParamError("A valid IPv4 or IPv6 address was not given");
    return false;
  }
  if (address4 && (socket_.config & kIPv4Disabled)) {
    *error = PLMStreamSocket::badParamError("IPv4 has been disabled and an IPv4 address was passed.");
    return false;
  }
  if (address6 && (socket_.config & kIPv6Disabled)) {
    *error = PLMStreamSocket::badParamError("IPv6 has been disabled and an IPv6 address was passed.");
    return false;
  }
  if (!preConnectWithInterface(interface.empty() ? nullptr : &interface, error)) return false;
  if (!connectWithAddress4(address4, address6, error)) return false;
  socket_.moveTo(State::Connecting);
  startTimeout(timeout);
  return true;
}

bool PLMStreamSocketConnector::connectToUrl(const std::string& path, double timeout, PLMError* error) {
  if (path.empty()) {
    *error = PLMStreamSocket::badParamError("Invalid unix domain socket url.");
    return false;
  }
  if (!preConnectWithUrl(path, error)) return false;
  socket_.moveTo(State::Connecting);
  if (!connectWithAddressUN(*connectInterfaceUN_, error)) {
    socket_.closeWithError(*error);
    return false;
  }
  startTimeout(timeout);
  return true;
}

// ---- checks

bool PLMStreamSocketConnector::preConnectWithInterface(const std::string* interface, PLMError* error) {
  if (!socket_.checkDelegate("connect", error) || !socket_.checkNotStarted("connect", error) ||
      !socket_.checkFamilies(error)) {
    return false;
  }
  if (interface) {
    PLMData interface4, interface6;
    if (!socket_.resolveInterface(interface, 0, &interface4, &interface6, error)) return false;
    connectInterface4_ = interface4.empty() ? std::nullopt : std::optional<PLMData>(interface4);
    connectInterface6_ = interface6.empty() ? std::nullopt : std::optional<PLMData>(interface6);
  }
  socket_.reader->queue().clear();
  socket_.writer->queue().clear();
  return true;
}

bool PLMStreamSocketConnector::preConnectWithUrl(const std::string& path, PLMError* error) {
  if (!socket_.checkDelegate("connect", error) || !socket_.checkNotStarted("connect", error)) return false;
  auto record = PLMStreamSocket::getInterfaceAddressFromUrl(path);
  if (!record) {
    *error = PLMStreamSocket::badParamError(
        "Unknown interface. Specify valid interface by name (e.g. \"en1\") or "
        "IP address.");
    return false;
  }
  connectInterfaceUN_ = *record;
  socket_.reader->queue().clear();
  socket_.writer->queue().clear();
  return true;
}

// ---- look-up results

void PLMStreamSocketConnector::lookupDidSucceed(int aStateIndex, std::optional<PLMData> address4,
                                                std::optional<PLMData> address6) {
  if (aStateIndex != stateIndex_) return;
  if (!address6 && (socket_.config & kIPv4Disabled)) {
    socket_.closeWithError(PLMStreamSocket::otherError("IPv4 has been disabled and DNS lookup found no IPv6 address."));
    return;
  }
  if (!address4 && (socket_.config & kIPv6Disabled)) {
    socket_.closeWithError(PLMStreamSocket::otherError("IPv6 has been disabled and DNS lookup found no IPv4 address."));
    return;
  }
  PLMError error;
  if (!connectWithAddress4(address4, address6, &error)) socket_.closeWithError(error);
}

void PLMStreamSocketConnector::lookupDidFail(int aStateIndex, const PLMError& error) {
  if (aStateIndex != stateIndex_) return;
  end();
  socket_.closeWithError(error);
}

// ---- sockets

bool PLMStreamSocketConnector::bindSocket(int fd, const std::optional<PLMData>& connectInterface, PLMError* error) {
  if (!connectInterface) return true;
  auto* address = reinterpret_cast<const sockaddr*>(connectInterface->data());
  if (PLMStreamSocket::portFromAddress(*connectInterface) != 0) {
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  if (::bind(fd, address, static_cast<socklen_t>(connectInterface->size())) != 0) {
    if (error) *error = PLMStreamSocket::errnoErrorWithReason("Error in bind() function");
    return false;
  }
  return true;
}

int PLMStreamSocketConnector::createSocket(int family, const std::optional<PLMData>& connectInterface,
                                           const std::string& bound, PLMError* error) {
  uint64_t index = socket_.index;
  // Non-blocking from the start: every attempt connects without waiting.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = PLMStreamSocket::errnoErrorWithReason("Error in socket() function");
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
        *error = ifIndex == 0 ? PLMStreamSocket::badParamError(message + ": no such interface")
                              : PLMStreamSocket::errnoErrorWithReason(message);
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

// ---- the single attempt

bool PLMStreamSocketConnector::connectWithAddress4(const std::optional<PLMData>& address4,
                                                   const std::optional<PLMData>& address6, PLMError* error) {
  if (viaMultipleInterfaces && !boundInterface.empty()) {
    std::vector<PLMData> list4, list6;
    if (address4) list4.push_back(*address4);
    if (address6) list6.push_back(*address6);
    return concurrentConnectWithAddresses(list4, list6, error);
  }
  int& socket4FD = socket_.socket4FD;
  int& socket6FD = socket_.socket6FD;
  PLMError lastError;
  bool haveError = false;
  if (address4) {
    socket4FD = createSocket(AF_INET, connectInterface4_, boundInterface, &lastError);
    haveError |= socket4FD < 0;
  }
  if (address6) {
    // The strict binding applies to both families.
    socket6FD = createSocket(AF_INET6, connectInterface6_, boundInterface, &lastError);
    haveError |= socket6FD < 0;
  }
  if (socket4FD < 0 && socket6FD < 0) {
    if (error) *error = haveError ? lastError : PLMStreamSocket::otherError("No address to connect to");
    return false;
  }
  bool useIPv6 = ((socket_.config & kPreferIPv6) && socket6FD >= 0) || socket4FD < 0;
  int firstFD = useIPv6 ? socket6FD : socket4FD;
  const PLMData& firstAddress = useIPv6 ? *address6 : *address4;
  int alternateFD = useIPv6 ? socket4FD : socket6FD;
  std::optional<PLMData> alternateAddress = useIPv6 ? address4 : address6;
  int aStateIndex = stateIndex_;
  connectSocket(firstFD, firstAddress, aStateIndex);
  if (alternateAddress && alternateFD >= 0) {
    socket_.socketQueue->after(seconds(alternateAddressDelay),
                               socket_.whileAlive([this, alternateFD, address = *alternateAddress, aStateIndex] {
                                 connectSocket(alternateFD, address, aStateIndex);
                               }));
  }
  return true;
}

bool PLMStreamSocketConnector::connectWithAddressUN(const PLMData& address, PLMError* error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = PLMStreamSocket::errnoErrorWithReason("Error in socket() function");
    return false;
  }
  socket_.socketUN = fd;
  if (!setNonBlocking(fd)) {
    *error = PLMStreamSocket::errnoErrorWithReason("Error enabling non-blocking IO on socket (fcntl)");
    return false;
  }
  int aStateIndex = stateIndex_;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
      errno != EAGAIN && errno != EINPROGRESS) {
    PLMError failure = PLMStreamSocket::errnoErrorWithReason("Error in connect() function");
    socket_.socketQueue->async(
        socket_.whileAlive([this, aStateIndex, failure] { didNotConnect(aStateIndex, failure); }));
    return true;
  }
  auto source = PLMDispatchSource::create(
      PLMDispatchSource::Kind::Write, fd, socket_.socketQueue, socket_.whileAlive([this, fd, aStateIndex] {
        if (aStateIndex != stateIndex_) return;
        cancelAttempts();
        int pending = pendingSocketError(fd);
        if (pending != 0) {
          didNotConnect(aStateIndex, PLMStreamSocket::otherError(std::strerror(pending)));
        } else {
          didConnect(aStateIndex);
        }
      }),
      PLMDispatchSource::Holding::Sole);
  addAttempt(source, 0);
  source->resume();
  return true;
}

bool PLMStreamSocketConnector::beginAttempt(int fd, const PLMData& address) {
  if (socket_.connected()) {
    closeSocket(fd);
    return false;
  }
  if (socket_.containerApp && socket_.delegateQueue) {
    socket_.notify([address](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidBeginConnectToAddress(s, address);
    });
  }
  return true;
}

void PLMStreamSocketConnector::connectSocket(int fd, const PLMData& address, int aStateIndex) {
  // A delayed attempt of an attempt that already ended must not touch a
  // descriptor number that may have been reused since.
  if (aStateIndex != stateIndex_ || (fd != socket_.socket4FD && fd != socket_.socket6FD)) return;
  if (!beginAttempt(fd, address)) return;
  if (socket_.tfo) {
    connectSocketFastOpen(fd, address, aStateIndex);
    return;
  }
  PLMLogVerbose(PLM_SOCKET_TAG "The socket FD({}) connecting...", socket_.index, fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
      errno != EAGAIN && errno != EINPROGRESS) {
    attemptFailedLater(fd, aStateIndex, connectFailure(), false);
    return;
  }
  rememberPeer(fd, address);
  const double start = nowSeconds();
  // Captures the connector and the descriptor alone, which a handler holds without an
  // allocation; the attempt it answers is found by its descriptor.
  auto answered = [this, fd] { socket_.whileLives([this, fd] { attemptAnswered(fd); }); };
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, socket_.socketQueue, std::move(answered),
                                          PLMDispatchSource::Holding::Sole);
  addAttempt(source, start);
  source->resume();
}

void PLMStreamSocketConnector::addAttempt(std::shared_ptr<PLMDispatchSource> source, double start) {
  for (auto& attempt : attempts_) {
    if (attempt.source) continue;
    attempt = {std::move(source), start};
    return;
  }
  // Never reached: one attempt per descriptor of the socket's two, or the local-domain
  // one alone. Were it reached, the attempt ends rather than waiting unheard.
  source->cancel();
}

void PLMStreamSocketConnector::cancelAttempts() {
  for (auto& attempt : attempts_) {
    if (attempt.source) attempt.source->cancel();
    attempt = {};
  }
}

void PLMStreamSocketConnector::attemptAnswered(int fd) {
  auto found = std::find_if(attempts_.begin(), attempts_.end(),
                            [fd](const Attempt& a) { return a.source && a.source->descriptor() == fd; });
  if (found == attempts_.end()) return;
  std::shared_ptr<PLMDispatchSource> mine = std::move(found->source);
  const double start = found->start;
  *found = {};
  PLMLogVerbose(PLM_SOCKET_TAG "The socket FD({}) answered", socket_.index, fd);
  // A connect still under way is not reported writable, and a failed one comes with
  // its error: only an answer that may carry one needs the kernel asked.
  const int pending = mine->readyWithoutError() ? 0 : pendingSocketError(fd);
  // The source of a connection that is taken goes on as its read source; any other
  // ends before its descriptor may close.
  if (pending == 0 && !socket_.connected()) {
    connectedSource_ = std::move(mine);
  } else {
    mine->cancel();
  }
  attemptFinished(fd, stateIndex_, pending, false, socket_.containerApp, start);
  if (connectedSource_) std::exchange(connectedSource_, nullptr)->cancel();
}

void PLMStreamSocketConnector::connectSocketFastOpen(int fd, const PLMData& address, int aStateIndex) {
  int one = 1;
  bool failed = ::setsockopt(fd, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &one, sizeof one) != 0;
  if (!failed) {
    failed =
        ::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
        errno != EINPROGRESS;
  }
  if (failed) {
    attemptFailedLater(fd, aStateIndex, PLMStreamSocket::errnoErrorWithReason("Error in connect() function"), false);
    return;
  }
  rememberPeer(fd, address);
  socket_.socketQueue->async(socket_.whileAlive([this, fd, aStateIndex] {
    if (aStateIndex != stateIndex_) return;
    if (socket_.connected()) {
      closeSocket(fd);
    } else {
      closeUnusedSocket(fd);
      didConnect(aStateIndex);
    }
  }));
}

bool PLMStreamSocketConnector::anyAttemptLeft(bool candidate) const {
  return candidate ? anyCandidateOpen() : (socket_.socket4FD >= 0 || socket_.socket6FD >= 0);
}

void PLMStreamSocketConnector::attemptFailedLater(int fd, int aStateIndex, PLMError failure, bool candidate) {
  socket_.socketQueue->async(socket_.whileAlive([this, fd, aStateIndex, failure, candidate] {
    if (aStateIndex != stateIndex_) return;
    closeSocket(fd);
    if (!anyAttemptLeft(candidate)) didNotConnect(aStateIndex, failure);
  }));
}

void PLMStreamSocketConnector::attemptFinished(int fd, int aStateIndex, int pendingError, bool candidate, bool app,
                                               double start) {
  if (pendingError != 0) {
    // A failed attempt decides only when it was the last one.
    closeSocket(fd);
    if (!anyAttemptLeft(candidate)) {
      didNotConnect(aStateIndex, pendingError == ECONNREFUSED
                                     ? PLMStreamSocket::connectionRefusedError()
                                     : PLMStreamSocket::otherError(std::strerror(pendingError)));
    }
    return;
  }
  if (app) {
    double duration = nowSeconds() - start;
    socket_.notify([duration](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidCheckedFastOpen(s, false, duration);
    });
  }
  if (socket_.connected()) {
    closeSocket(fd);
  } else {
    closeUnusedSocket(fd);
    didConnect(aStateIndex);
  }
}

// The peer of an attempt is the address it connects to: once it is connected, nobody
// asks the kernel for it back. The last attempt's address is kept; an earlier attempt
// that wins is asked as before.
void PLMStreamSocketConnector::rememberPeer(int fd, const PLMData& address) {
  auto& peer = socket_.knownEnds[1];
  peer = {};
  if (address.size() > sizeof peer.end.storage) return;
  peer.fd = fd;
  std::memcpy(&peer.end.storage, address.data(), address.size());
  peer.end.length = socklen_t(address.size());
  peer.end.ok = true;
}

void PLMStreamSocketConnector::closeSocket(int fd) {
  if (fd < 0) return;
  if (socket_.knownEnds[1].fd == fd) socket_.knownEnds[1] = {};
  PLMStreamSocket::Impl::closeDescriptor(fd, socket_.index, "socket");
  if (socket_.socket6FD == fd) socket_.socket6FD = -1;
  if (socket_.socket4FD == fd) socket_.socket4FD = -1;
  for (int& slot : candidates4_) {
    if (slot == fd) slot = -1;
  }
  for (int& slot : candidates6_) {
    if (slot == fd) slot = -1;
  }
}

void PLMStreamSocketConnector::closeUnusedSocket(int fd) {
  if (socket_.socket4FD >= 0 && socket_.socket4FD != fd) closeSocket(socket_.socket4FD);
  if (socket_.socket6FD >= 0 && socket_.socket6FD != fd) closeSocket(socket_.socket6FD);
  for (int slot : std::vector<int>(candidates4_)) {
    if (slot >= 0 && slot != fd) closeSocket(slot);
  }
  for (int slot : std::vector<int>(candidates6_)) {
    if (slot >= 0 && slot != fd) closeSocket(slot);
  }
}

void PLMStreamSocketConnector::didConnect(int aStateIndex) {
  if (aStateIndex != stateIndex_) return;
  socket_.moveTo(State::Connected);
  end();
  std::string host = socket_.owner->connectedHost();
  if (!host.empty()) {
    socket_.notify(
        [host, port = socket_.owner->connectedPort()](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
          d.socketDidConnectToHost(s, host, port);
        });
  } else if (std::string url = socket_.owner->connectedUrl(); !url.empty() || socket_.socketUN >= 0) {
    // Only a local-domain socket has a path: an IP connect does not ask for one.
    socket_.notify([url](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidConnectToUrl(s, url); });
  }
  // Every descriptor that gets here is non-blocking already (made so, or set before its
  // local-domain connect).
  socket_.startTransfers(socket_.currentFD());
}

void PLMStreamSocketConnector::didNotConnect(int aStateIndex, const PLMError& error) {
  if (aStateIndex != stateIndex_) return;
  socket_.closeWithError(error);
}

// ---- time-out

void PLMStreamSocketConnector::startTimeout(double timeout) {
  if (timeout < 0) return;
  timeout_.set(socket_.socketQueue, seconds(timeout));
}

void PLMStreamSocketConnector::end() {
  timeout_.clear();
  cancelAttempts();
  if (raceSources_) {
    for (auto& source : *raceSources_) source->cancel();
    raceSources_.reset();
  }
  stateIndex_++;
  connectInterface4_.reset();
  connectInterface6_.reset();
}

std::shared_ptr<PLMDispatchSource> PLMStreamSocketConnector::takeConnectedSource(int fd) {
  if (!connectedSource_ || connectedSource_->descriptor() != fd) return nullptr;
  return std::exchange(connectedSource_, nullptr);
}

void PLMStreamSocketConnector::doTimeout() {
  end();
  socket_.closeWithError(PLMStreamSocket::connectTimeoutError());
}

// ---- the concurrent race

bool PLMStreamSocketConnector::concurrentConnect(const std::vector<std::string>& addresses, uint16_t port,
                                                 const std::string& interface, double timeout, PLMError* error) {
  socket_.tfo = false;
  socket_.tfoStatus = 0;
  if (addresses.empty()) {
    *error = PLMStreamSocket::invalidAddressError("Invalid IP. Should be IP address string.");
    return false;
  }
  if (!preConnectWithInterface(interface.empty() ? nullptr : &interface, error)) return false;
  int aStateIndex = stateIndex_;
  std::vector<PLMData> list4, list6;
  for (auto& text : addresses) {
    if (PLMIPHelper::isIPv4Address(text)) {
      if (text != "0.0.0.0") list4.push_back(ipv4Record(text, port));
    } else if (PLMIPHelper::isIPv6Address(text) && text != "::") {
      if (auto record = ipv6Record(text, port)) list6.push_back(*record);
    }
  }
  if (list4.empty() && list6.empty()) {
    *error = PLMStreamSocket::invalidAddressError("Invalid IP. Should be none 0.0.0.0 [::] IP address string.");
    return false;
  }
  socket_.socketQueue->async(
      socket_.whileAlive([this, aStateIndex, list4, list6] { concurrentLookupDidSucceed(aStateIndex, list4, list6); }));
  socket_.moveTo(State::Connecting);
  startTimeout(timeout);
  return true;
}

void PLMStreamSocketConnector::concurrentLookupDidSucceed(int aStateIndex, std::vector<PLMData> address4s,
                                                          std::vector<PLMData> address6s) {
  if (aStateIndex != stateIndex_) return;
  if (address6s.empty() && (socket_.config & kIPv4Disabled)) {
    socket_.closeWithError(PLMStreamSocket::otherError("IPv4 has been disabled and DNS lookup found no IPv6 address."));
    return;
  }
  if (address4s.empty() && (socket_.config & kIPv6Disabled)) {
    socket_.closeWithError(PLMStreamSocket::otherError("IPv6 has been disabled and DNS lookup found no IPv4 address."));
    return;
  }
  PLMError error;
  if (!concurrentConnectWithAddresses(address4s, address6s, &error)) socket_.closeWithError(error);
}

bool PLMStreamSocketConnector::concurrentConnectWithAddresses(const std::vector<PLMData>& address4s,
                                                              const std::vector<PLMData>& address6s, PLMError* error) {
  raceSources_ = std::make_unique<std::vector<std::shared_ptr<PLMDispatchSource>>>();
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
  build(AF_INET, address4s, connectInterface4_, candidates4_, targets4);
  build(AF_INET6, address6s, connectInterface6_, candidates6_, targets6);
  if (!anyCandidateOpen()) {
    if (error) *error = haveError ? lastError : PLMStreamSocket::otherError("No address to connect to");
    return false;
  }
  PLMLogDebug(PLM_SOCKET_TAG "Concurrent connecting...", socket_.index);
  int aStateIndex = stateIndex_;
  // Copies: a candidate that fails at once may close its slot while we walk.
  auto fds4 = candidates4_;
  auto fds6 = candidates6_;
  for (size_t i = 0; i < fds4.size(); i++) {
    if (fds4[i] >= 0) concurrentConnectSocket(fds4[i], targets4[i], aStateIndex);
  }
  for (size_t i = 0; i < fds6.size(); i++) {
    if (fds6[i] >= 0) concurrentConnectSocket(fds6[i], targets6[i], aStateIndex);
  }
  return true;
}

void PLMStreamSocketConnector::concurrentConnectSocket(int fd, const PLMData& address, int aStateIndex) {
  if (!beginAttempt(fd, address)) return;
  bool app = socket_.containerApp;
  uint64_t index = socket_.index;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
      errno != EAGAIN && errno != EINPROGRESS) {
    PLMLogDebug(PLM_SOCKET_TAG "The exploration socket FD({}) connecting with error {}.", index, fd,
                std::strerror(errno));
    attemptFailedLater(fd, aStateIndex, connectFailure(), true);
    return;
  }
  PLMLogDebug(PLM_SOCKET_TAG "The exploration socket FD({}) connecting...", index, fd);
  if (!raceSources_) return;
  double start = nowSeconds();
  auto holder = std::make_shared<std::weak_ptr<PLMDispatchSource>>();
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, socket_.socketQueue,
                                          socket_.whileAlive([this, fd, aStateIndex, start, app, holder] {
                                            auto mine = holder->lock();
                                            if (!mine || !raceSources_) return;
                                            auto& list = *raceSources_;
                                            auto it = std::find(list.begin(), list.end(), mine);
                                            if (it == list.end()) return;
                                            int pending = pendingSocketError(fd);
                                            if (pending != 0) {
                                              // The others race on.
                                              mine->cancel();
                                              list.erase(it);
                                            } else {
                                              for (auto& s : list) s->cancel();
                                              raceSources_.reset();
                                              PLMLogDebug(PLM_SOCKET_TAG "The exploration socket FD({}) connected",
                                                          socket_.index, fd);
                                            }
                                            attemptFinished(fd, aStateIndex, pending, true, app, start);
                                          }),
                                          PLMDispatchSource::Holding::Sole);
  *holder = source;
  raceSources_->push_back(source);
  source->resume();
}

// ---- the race's candidates

bool PLMStreamSocketConnector::candidateOpen(int family) const {
  for (int fd : family == AF_INET ? candidates4_ : candidates6_) {
    if (fd >= 0) return true;
  }
  return false;
}

bool PLMStreamSocketConnector::anyCandidateOpen() const {
  return candidateOpen(AF_INET) || candidateOpen(AF_INET6);
}

int PLMStreamSocketConnector::firstOpenCandidate() const {
  for (int fd : candidates4_) {
    if (fd >= 0) return fd;
  }
  for (int fd : candidates6_) {
    if (fd >= 0) return fd;
  }
  return -1;
}

void PLMStreamSocketConnector::closeCandidates() {
  for (int& fd : candidates4_) {
    PLMStreamSocket::Impl::closeDescriptor(fd, socket_.index, "socket4");
    fd = -1;
  }
  for (int& fd : candidates6_) {
    PLMStreamSocket::Impl::closeDescriptor(fd, socket_.index, "socket6");
    fd = -1;
  }
}

void PLMStreamSocketConnector::forgetCandidates() {
  candidates4_.clear();
  candidates6_.clear();
}
