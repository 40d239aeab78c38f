// The stream socket's public calls: creation, delegate and queues, configuration, state,
// connecting, listening, reads, writes, TLS, closing, addresses and errors. The state
// they reach is the Impl's (PLMStreamSocketInternal.h), which hands the work to its
// parts; the address records are PLMSocketAddress's.
#include "socket/PLMStreamSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/PLMSocketMark.h"
#include "socket/PLMSocketAddress.h"
#include "socket/PLMSocketDescriptor.h"
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {
std::atomic<uint64_t> gNextIndex{1};
constexpr int32_t kTLS13 = 0x0304;
}  // namespace

// ---- creation

PLMStreamSocketPtr PLMStreamSocket::create(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                           PLMDispatchQueuePtr delegateQueue, PLMDispatchQueuePtr socketQueue) {
  return std::make_shared<PLMStreamSocket>(std::move(delegate), std::move(delegateQueue), std::move(socketQueue));
}

PLMStreamSocket::PLMStreamSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                                 PLMDispatchQueuePtr socketQueue)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->index = gNextIndex.fetch_add(1);
  impl_->delegate = std::move(delegate);
  impl_->delegateQueue = std::move(delegateQueue);
  impl_->socketQueue = socketQueue ? std::move(socketQueue) : PLMDispatchQueue::serial("PLMStreamSocket");
}

PLMStreamSocket::~PLMStreamSocket() {
  impl_->runOnSocketQueueSync([this] {
    impl_->dying = true;
    if (!impl_->atRest) impl_->closeWithError(std::nullopt);
  });
  impl_->delegate.reset();
  impl_->delegateQueue.reset();
}

PLMStreamSocketPtr PLMStreamSocket::makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                       PLMDispatchQueuePtr delegateQueue,
                                                       PLMDispatchQueuePtr socketQueue) const {
  return std::make_shared<PLMStreamSocket>(std::move(delegate), std::move(delegateQueue), std::move(socketQueue));
}

uint64_t PLMStreamSocket::connectionIndex() const {
  return impl_->index;
}

// ---- delegate and queues

namespace {
// The group's listener for a new connection: the SYN's processor modulo `listeners`,
// an index in the order the group's sockets began to listen. The program is the
// group's, whichever of its sockets set it; an index past the group's sockets (one of
// them closing) falls back to the hash.
void steerByProcessor(int fd, uint16_t listeners) {
  sock_filter code[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, uint32_t(SKF_AD_OFF + SKF_AD_CPU)},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, listeners},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  sock_fprog program{uint16_t(std::size(code)), code};
  // Best effort: without it the kernel picks by the connection's hash.
  ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program);
}

// Setters run at once on the socket queue (or wait for it when asked to), else later
// on it, while the socket still exists.
template <class F>
void configure(PLMStreamSocket* socket, PLMStreamSocket::Impl* impl, F&& f, bool synchronously = false) {
  if (synchronously || impl->onSocketQueue()) return impl->runOnSocketQueueSync(f);
  auto weak = socket->weak_from_this();
  impl->socketQueue->async([weak, f = std::forward<F>(f)] {
    if (auto self = weak.lock()) f();
  });
}
}  // namespace

std::shared_ptr<PLMStreamSocketDelegate> PLMStreamSocket::delegate() const {
  return impl_->valueOnSocketQueue([&] { return impl_->delegate.lock(); });
}

void PLMStreamSocket::setDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate, bool synchronously) {
  configure(
      this, impl_.get(), [impl = impl_.get(), delegate] { impl->delegate = delegate; }, synchronously);
}

PLMDispatchQueuePtr PLMStreamSocket::delegateQueue() const {
  return impl_->valueOnSocketQueue([&] { return impl_->delegateQueue; });
}

void PLMStreamSocket::setDelegateQueue(PLMDispatchQueuePtr queue, bool synchronously) {
  configure(
      this, impl_.get(), [impl = impl_.get(), queue] { impl->delegateQueue = queue; }, synchronously);
}

void PLMStreamSocket::getDelegate(std::shared_ptr<PLMStreamSocketDelegate>* delegate,
                                  PLMDispatchQueuePtr* queue) const {
  impl_->socketQueue->sync([&] {
    if (delegate) *delegate = impl_->delegate.lock();
    if (queue) *queue = impl_->delegateQueue;
  });
}

void PLMStreamSocket::setDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate, PLMDispatchQueuePtr queue,
                                  bool synchronously) {
  configure(
      this, impl_.get(),
      [impl = impl_.get(), delegate, queue] {
        impl->delegate = delegate;
        impl->delegateQueue = queue;
      },
      synchronously);
}

const PLMDispatchQueuePtr& PLMStreamSocket::socketQueue() const {
  return impl_->socketQueue;
}

// ---- configuration

bool PLMStreamSocket::isFastOpenEnabled() const {
  return impl_->valueOnSocketQueue([&] { return impl_->tfo; });
}
void PLMStreamSocket::setFastOpenEnabled(bool enabled) {
  configure(this, impl_.get(), [impl = impl_.get(), enabled] { impl->tfo = enabled; });
}
uint32_t PLMStreamSocket::getFastOpenStatus() const {
  return impl_->valueOnSocketQueue([&] { return impl_->tfoStatus; });
}
void PLMStreamSocket::setFastOpenStatus(uint32_t status) {
  configure(this, impl_.get(), [impl = impl_.get(), status] { impl->tfoStatus = status; });
}
bool PLMStreamSocket::isContainerApp() const {
  return impl_->valueOnSocketQueue([&] { return impl_->containerApp; });
}
void PLMStreamSocket::setContainerApp(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { impl->containerApp = value; });
}
bool PLMStreamSocket::isTCPMaxReceiveBufferEnabled() const {
  return impl_->valueOnSocketQueue([&] { return impl_->connecting().tcpMaxReceiveBufferEnabled; });
}
void PLMStreamSocket::setTCPMaxReceiveBufferEnabled(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { impl->connecting().tcpMaxReceiveBufferEnabled = value; });
}

namespace {
void setConfigBit(PLMStreamSocket::Impl* impl, uint16_t bit, bool on) {
  if (on) {
    impl->config |= bit;
  } else {
    impl->config &= static_cast<uint16_t>(~bit);
  }
}
}  // namespace

bool PLMStreamSocket::isIPv4Enabled() const {
  return impl_->valueOnSocketQueue([&] { return (impl_->config & kIPv4Disabled) == 0; });
}
void PLMStreamSocket::setIPv4Enabled(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kIPv4Disabled, !value); });
}
bool PLMStreamSocket::isIPv6Enabled() const {
  return impl_->valueOnSocketQueue([&] { return (impl_->config & kIPv6Disabled) == 0; });
}
void PLMStreamSocket::setIPv6Enabled(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kIPv6Disabled, !value); });
}
bool PLMStreamSocket::isIPv4PreferredOverIPv6() const {
  return impl_->valueOnSocketQueue([&] { return (impl_->config & kPreferIPv6) == 0; });
}
void PLMStreamSocket::setIPv4PreferredOverIPv6(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kPreferIPv6, !value); });
}
bool PLMStreamSocket::autoDisconnectOnClosedReadStream() const {
  return impl_->valueOnSocketQueue([&] { return (impl_->config & kAllowHalfDuplexConnection) == 0; });
}
void PLMStreamSocket::setAutoDisconnectOnClosedReadStream(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kAllowHalfDuplexConnection, !value); });
}
bool PLMStreamSocket::isReusePortEnabled() const {
  return impl_->valueOnSocketQueue([&] { return (impl_->config & kReusePort) != 0; });
}
void PLMStreamSocket::setReusePortEnabled(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kReusePort, value); });
}
void PLMStreamSocket::setReusePortGroupSize(uint16_t listeners) {
  configure(this, impl_.get(), [impl = impl_.get(), listeners] {
    impl->reusePortGroup = listeners;
    // Listening already: the group's program changes at once; connections its sockets
    // hold stay theirs.
    if (!(impl->config & kReusePort) || listeners == 0) return;
    for (const int fd : {impl->socket4FD, impl->socket6FD})
      if (fd >= 0) steerByProcessor(fd, listeners);
  });
}
double PLMStreamSocket::alternateAddressDelay() const {
  return impl_->valueOnSocketQueue([&] { return impl_->connecting().alternateAddressDelay; });
}
void PLMStreamSocket::setAlternateAddressDelay(double seconds) {
  configure(this, impl_.get(), [impl = impl_.get(), seconds] { impl->connecting().alternateAddressDelay = seconds; });
}
std::shared_ptr<void> PLMStreamSocket::userData() const {
  return impl_->valueOnSocketQueue([&] { return impl_->userData; });
}
void PLMStreamSocket::setUserData(std::shared_ptr<void> data) {
  configure(this, impl_.get(), [impl = impl_.get(), data = std::move(data)] {
    if (impl->userData != data) impl->userData = data;
  });
}
void PLMStreamSocket::containerAppBoundInterface(const std::string& name) {
  if (name.empty()) return;
  configure(this, impl_.get(), [impl = impl_.get(), name] { impl->connecting().containerAppBoundInterface = name; });
}
void PLMStreamSocket::boundInterface(const std::string& name) {
  if (name.empty()) return;
  configure(this, impl_.get(), [impl = impl_.get(), name] { impl->connecting().boundInterface = name; });
}
void PLMStreamSocket::updateViaMultipleInterfaces(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { impl->connecting().viaMultipleInterfaces = value; });
}

// ---- state

bool PLMStreamSocket::isDisconnected() const {
  return impl_->valueOnSocketQueue([&] { return !impl_->started(); });
}
bool PLMStreamSocket::isConnected() const {
  return impl_->valueOnSocketQueue([&] { return impl_->connected(); });
}
bool PLMStreamSocket::isSecure() const {
  return impl_->valueOnSocketQueue([&] { return impl_->secure(); });
}

bool PLMStreamSocket::peerEndedTLSWithoutClosing() const {
  // A bare end may be seen by the reader before TLS reads it: only the alert's status
  // tells.
  return impl_->valueOnSocketQueue(
      [&] { return impl_->secure() && impl_->tls->closeStatus() != PLMSSLClosedGraceful; });
}

bool PLMStreamSocket::isIPv4() const {
  return impl_->valueOnSocketQueue(
      [&] { return impl_->socket4FD >= 0 || (impl_->connector && impl_->connector->candidateOpen(AF_INET)); });
}
bool PLMStreamSocket::isIPv6() const {
  return impl_->valueOnSocketQueue(
      [&] { return impl_->socket6FD >= 0 || (impl_->connector && impl_->connector->candidateOpen(AF_INET6)); });
}
bool PLMStreamSocket::isCompleteAllWrite() const {
  return impl_->valueOnSocketQueue([&] { return impl_->connected() && impl_->writer->idle(); });
}
void PLMStreamSocket::hasCompleteAllWrite(std::function<void(bool)> completion) {
  auto weak = weak_from_this();
  impl_->socketQueue->async([weak, completion = std::move(completion)] {
    auto self = weak.lock();
    bool done = self && self->impl_->connected() && self->impl_->writer->idle();
    if (completion) completion(done);
  });
}

bool PLMStreamSocket::getTCPInfo(struct tcp_info* info) const {
  return impl_->valueOnSocketQueue([&] {
    int fd = impl_->currentFD();
    if (fd < 0 || !info) return false;
    struct tcp_info record {};
    socklen_t length = sizeof record;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &record, &length) != 0) return false;
    *info = record;
    return true;
  });
}

int PLMStreamSocket::socketFD() const {
  if (!impl_->onSocketQueue()) return -1;
  return impl_->socket4FD >= 0 ? impl_->socket4FD : impl_->socket6FD;
}
int PLMStreamSocket::socket4FD() const {
  return impl_->onSocketQueue() ? impl_->socket4FD : -1;
}
int PLMStreamSocket::socket6FD() const {
  return impl_->onSocketQueue() ? impl_->socket6FD : -1;
}
void PLMStreamSocket::performBlock(const PLMBlock& block) const {
  impl_->socketQueue->sync(block);
}

void PLMStreamSocket::shutdownWrite() {
  impl_->runOnSocketQueueSync([impl = impl_.get()] {
    if (!impl->connected() || impl->writeShut) return;
    // Kept even if the call fails: nothing more is written either way.
    impl->writeShut = true;
    if (impl->secure() && !impl->tls->wrotePassthrough() && impl->tls->negotiatedTLSVersion() >= kTLS13) {
      // TLS 1.3 has a half-close of its own; a TCP end below TLS reads as a cut stream.
      impl->tls->sendCloseNotify();
      return;
    }
    ::shutdown(impl->currentFD(), SHUT_WR);
  });
}

bool PLMStreamSocket::canHalfClose() const {
  return impl_->valueOnSocketQueue([&] {
    return !impl_->secure() || impl_->tls->wrotePassthrough() || impl_->tls->negotiatedTLSVersion() >= kTLS13;
  });
}

// ---- connecting (the connector runs the attempts)

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, PLMError* error) {
  return connectToHost(host, port, std::string(), -1, error);
}

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, double timeout, PLMError* error) {
  return connectToHost(host, port, std::string(), timeout, error);
}

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, const std::string& interface,
                                    double timeout, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    return impl->connecting().connectToHost(host, port, interface, timeout, failure);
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
    return impl->connecting().connectToAddress(address, interface, timeout, failure);
  });
}

bool PLMStreamSocket::connectToUrl(const std::string& path, double timeout, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error,
                       [&](PLMError* failure) { return impl->connecting().connectToUrl(path, timeout, failure); });
}

std::optional<std::vector<PLMData>> PLMStreamSocket::lookupHost(const std::string& host, uint16_t port,
                                                                PLMError* error) {
  return lookupHostRecords(host, port, SOCK_STREAM, IPPROTO_TCP, error);
}

bool PLMStreamSocket::concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port,
                                                     double timeout, PLMError* error) {
  return concurrentConnectToIPAddresses(addresses, port, std::string(), timeout, error);
}

bool PLMStreamSocket::concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port,
                                                     const std::string& interface, double timeout, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    return impl->connecting().concurrentConnect(addresses, port, interface, timeout, failure);
  });
}

// ---- listening (the Impl takes the connections the listeners accept)

namespace {

int createListener(int family, const PLMData& address, uint16_t config, PLMError* error, uint16_t reusePortGroup = 0) {
  const bool reusePort = config & kReusePort;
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
  if (reusePort && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &reuse, sizeof reuse) != 0) {
    return fail("Error enabling port reuse (setsockopt)");
  }
  if (family == AF_INET6) {
    // Linux would otherwise let the IPv6 listener take the IPv4 port too.
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  // The engine's answers to another machine (its SYN-ACK, then the accepted socket's
  // bytes, which keep the listener's mark) leave by the machine's routes, not into the
  // TUN the engine's table sends unmarked traffic to.
  if (family != AF_UNIX && !PLMSocketMark::apply(fd, error)) {
    ::close(fd);
    return -1;
  }
  if (family != AF_UNIX) {
    // Every accepted socket takes it from the listener, as on a connected socket: an
    // answer written in pieces (a head, then its body) leaves at once instead of
    // waiting for the peer's delayed acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  socklen_t length =
      family == AF_UNIX
          ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                   strlen(reinterpret_cast<const sockaddr_un*>(address.data())->sun_path) + 1)
          : static_cast<socklen_t>(address.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.data()), length) != 0)
    return fail("Error in bind() function");
  if (::listen(fd, 1024) != 0) return fail("Error in listen() function");
  if (reusePort && reusePortGroup > 0) steerByProcessor(fd, reusePortGroup);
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
    impl->reader->queue().clear();
    impl->writer->queue().clear();
    PLMData interface4, interface6;
    if (!impl->resolveInterface(interface.empty() ? nullptr : &interface, port, &interface4, &interface6, failure)) {
      return false;
    }
    bool enable4 = !(impl->config & kIPv4Disabled) && !interface4.empty();
    bool enable6 = !(impl->config & kIPv6Disabled) && !interface6.empty();
    if (enable4) {
      impl->socket4FD = createListener(AF_INET, interface4, impl->config, failure, impl->reusePortGroup);
      if (impl->socket4FD < 0) return false;
    }
    if (enable6) {
      if (enable4 && port == 0) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(impl->socket4FD, reinterpret_cast<sockaddr*>(&bound), &length);
        reinterpret_cast<sockaddr_in6*>(interface6.data())->sin6_port = bound.sin_port;
      }
      impl->socket6FD = createListener(AF_INET6, interface6, impl->config, failure, impl->reusePortGroup);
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
    impl->reader->queue().clear();
    impl->writer->queue().clear();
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
    impl->socketUN = createListener(AF_UNIX, *record, false, failure);
    if (impl->socketUN < 0) return false;
    impl->socketUrl = path;
    impl->acceptUNSource = impl->makeAcceptSource(impl->socketUN);
    impl->acceptUNSource->resume();
    impl->moveTo(State::Listening);
    return true;
  });
}

// ---- reads (the reader serves them)

namespace {
ReadPacket makePacket(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, size_t maxLength,
                      size_t readLength, PLMData term, int64_t tag, bool passthrough) {
  ReadPacket packet;
  if (buffer) {
    packet.originalBufferLength = buffer->size();
    packet.startOffset = offset;
    packet.buffer = std::move(buffer);
  } else {
    packet.owned.resize(readLength);
  }
  packet.maxLength = maxLength;
  packet.timeout = timeout;
  packet.readLength = readLength;
  packet.term = std::move(term);
  packet.tag = tag;
  packet.sslPassthroughEnabled = passthrough;
  return packet;
}

bool offsetFits(const std::shared_ptr<PLMData>& buffer, size_t offset) {
  return offset <= (buffer ? buffer->size() : 0);
}

// A side's current request as progress: its tag, bytes done and length, and the done
// fraction (NaN with no request or a special one; 1 for a read of unknown length).
template <class Packet>
double progressOf(const std::optional<Packet>& packet, uint64_t length, int64_t* tag, uint64_t* bytesDone,
                  uint64_t* total) {
  const bool none = !packet || packet->special;
  if (tag) *tag = none ? 0 : packet->tag;
  if (bytesDone) *bytesDone = none ? 0 : packet->bytesDone;
  if (total) *total = none ? 0 : length;
  if (none) return std::nan("");
  return length > 0 ? double(packet->bytesDone) / double(length) : 1.0;
}
}  // namespace

void PLMStreamSocket::readDataWithTimeout(double timeout, int64_t tag) {
  readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void PLMStreamSocket::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, int64_t tag) {
  readDataWithTimeout(timeout, std::move(buffer), offset, 0, tag);
}

void PLMStreamSocket::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                          size_t maxLength, int64_t tag, bool sslPassthroughEnabled) {
  if (!offsetFits(buffer, offset)) return;
  impl_->reader->enqueue(makePacket(timeout, std::move(buffer), offset, maxLength, 0, {}, tag, sslPassthroughEnabled));
}

void PLMStreamSocket::readDataToLength(size_t length, double timeout, int64_t tag) {
  readDataToLength(length, timeout, nullptr, 0, tag);
}

void PLMStreamSocket::readDataToLength(size_t length, double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                       int64_t tag) {
  if (length == 0 || !offsetFits(buffer, offset)) return;
  impl_->reader->enqueue(makePacket(timeout, std::move(buffer), offset, 0, length, {}, tag, false));
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, int64_t tag) {
  readDataToData(term, timeout, nullptr, 0, 0, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer,
                                     size_t offset, int64_t tag) {
  readDataToData(term, timeout, std::move(buffer), offset, 0, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, size_t maxLength, int64_t tag) {
  readDataToData(term, timeout, nullptr, 0, maxLength, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer,
                                     size_t offset, size_t maxLength, int64_t tag) {
  if (term.empty() || (maxLength > 0 && maxLength < term.size()) || !offsetFits(buffer, offset)) return;
  impl_->reader->enqueue(makePacket(timeout, std::move(buffer), offset, maxLength, 0, term, tag, false));
}

double PLMStreamSocket::progressOfRead(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const {
  return impl_->valueOnSocketQueue([&] {
    const auto& read = impl_->reader->current();
    return progressOf(read, read ? read->readLength : 0, tag, bytesDone, total);
  });
}

void PLMStreamSocket::cancelPendingReadsAsynchronously() {
  impl_->request([impl = impl_.get()] { impl->reader->cancelPending(); }, false);
}

// ---- writes (the writer serves them)

void PLMStreamSocket::writeData(PLMData data, double timeout, int64_t tag, bool sslPassthroughEnabled,
                                std::vector<uint32_t> preferredTLSChunkSizes) {
  if (data.empty()) return;
  WritePacket packet;
  packet.buffer = std::move(data);
  packet.tag = tag;
  packet.timeout = timeout;
  packet.sslPassthroughEnabled = sslPassthroughEnabled;
  packet.tlsChunkSizes.assign(preferredTLSChunkSizes.rbegin(), preferredTLSChunkSizes.rend());
  impl_->writer->enqueue(std::move(packet));
}

double PLMStreamSocket::progressOfWrite(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const {
  return impl_->valueOnSocketQueue([&] {
    const auto& write = impl_->writer->current();
    return progressOf(write, write ? write->buffer.size() : 0, tag, bytesDone, total);
  });
}

// ---- TLS: the start that travels through both queues, the pump's settings, the
// selected ALPN and the factory of client sessions

void PLMStreamSocket::startTLS(PLMTLSOptions options) {
  auto shared = std::make_shared<const PLMTLSOptions>(std::move(options));
  impl_->request(
      [impl = impl_.get(), shared] {
        if (!impl->takesRequests() || impl->tlsPhase != TLSPhase::None || !impl->reader->queue().isOpen() ||
            !impl->writer->queue().isOpen()) {
          return;
        }
        impl->reader->queue().pushTLSStart(shared);
        impl->writer->queue().pushTLSStart(shared);
        impl->tlsPhase = TLSPhase::Queued;
        impl->reader->maybeDequeue();
        impl->writer->maybeDequeue();
      },
      false);
}

void PLMStreamSocket::sslPreBufferEnabled(bool enabled) {
  auto weak = weak_from_this();
  impl_->runOnSocketQueueAsync([weak, enabled] {
    if (auto self = weak.lock()) self->impl_->tls->preBufferEnabled = enabled;
  });
}

void PLMStreamSocket::sslReadsOneRecordAtATime(bool enabled) {
  auto weak = weak_from_this();
  impl_->runOnSocketQueueAsync([weak, enabled] {
    if (auto self = weak.lock()) self->impl_->tls->readsOneRecordAtATime = enabled;
  });
}

std::string PLMStreamSocket::negotiatedALPN() const {
  return impl_->valueOnSocketQueue([&] { return impl_->secure() ? impl_->tls->negotiatedALPN() : std::string(); });
}

void PLMStreamSocket::setTLSClientFactory(TLSClientFactory factory) {
  PLMStreamSocketTLSPump::setClientFactory(std::move(factory));
}

// ---- closing

void PLMStreamSocket::disconnect() {
  impl_->socketQueue->sync([this] {
    if (impl_->started()) impl_->closeWithError(std::nullopt);
  });
}

void PLMStreamSocket::disconnectAsync() {
  impl_->request(
      [impl = impl_.get()] {
        if (impl->started()) impl->closeWithError(std::nullopt);
      },
      false);
}

namespace {
void disconnectAfter(PLMStreamSocket::Impl* impl, Closing asked) {
  impl->request(
      [impl, asked] {
        if (!impl->started()) return;
        impl->closing = impl->closing | asked;
        impl->maybeClose();
      },
      false);
}
}  // namespace

void PLMStreamSocket::disconnectAfterReading() {
  disconnectAfter(impl_.get(), Closing::AfterReads);
}
void PLMStreamSocket::disconnectAfterWriting() {
  disconnectAfter(impl_.get(), Closing::AfterWrites);
}
void PLMStreamSocket::disconnectAfterReadingAndWriting() {
  disconnectAfter(impl_.get(), Closing::AfterReadsAndWrites);
}

void PLMStreamSocket::resetAfterWriting(double acknowledgementWait) {
  impl_->request(
      [impl = impl_.get(), acknowledgementWait] {
        if (!impl->started()) return;
        impl->resetsOnClose = true;
        impl->resetWait = std::max(0.0, acknowledgementWait);
        impl->closing = impl->closing | Closing::AfterWrites;
        impl->maybeClose();
      },
      false);
}

void PLMStreamSocket::resetNow() {
  impl_->socketQueue->sync([this] {
    if (!impl_->started()) return;
    impl_->resetsOnClose = true;
    impl_->closeWithError(std::nullopt);
  });
}

// ---- readiness sources

void PLMStreamSocket::suspendReadSource() {
  impl_->reader->suspendSource();
}
void PLMStreamSocket::resumeReadSource() {
  impl_->reader->resumeSource();
}
void PLMStreamSocket::suspendWriteSource() {
  impl_->writer->suspendSource();
}
void PLMStreamSocket::resumeWriteSource() {
  impl_->writer->resumeSource();
}

// ---- addresses

std::string PLMStreamSocket::connectedHost() const {
  return impl_->valueOnSocketQueue([&] { return impl_->endpoint(true).host(); });
}
uint16_t PLMStreamSocket::connectedPort() const {
  return impl_->valueOnSocketQueue([&] { return impl_->endpoint(true).port(); });
}
std::string PLMStreamSocket::connectedUrl() const {
  return impl_->valueOnSocketQueue([&] { return SocketEndpoint::of(impl_->socketUN, true).path(); });
}
std::string PLMStreamSocket::localHost() const {
  return impl_->valueOnSocketQueue([&] { return impl_->endpoint(false).host(); });
}
uint16_t PLMStreamSocket::localPort() const {
  return impl_->valueOnSocketQueue([&] { return impl_->endpoint(false).port(); });
}
PLMData PLMStreamSocket::connectedAddress() const {
  return impl_->valueOnSocketQueue([&] { return impl_->endpoint(true).record(); });
}
PLMData PLMStreamSocket::localAddress() const {
  return impl_->valueOnSocketQueue([&] { return impl_->endpoint(false).record(); });
}

std::string PLMStreamSocket::hostFromSockaddr4(const sockaddr_in* address) {
  return hostOfSockaddr(*address);
}
std::string PLMStreamSocket::hostFromSockaddr6(const sockaddr_in6* address) {
  return hostOfSockaddr(*address);
}
uint16_t PLMStreamSocket::portFromSockaddr4(const sockaddr_in* address) {
  return ntohs(address->sin_port);
}
uint16_t PLMStreamSocket::portFromSockaddr6(const sockaddr_in6* address) {
  return ntohs(address->sin6_port);
}
std::string PLMStreamSocket::urlFromSockaddrUN(const sockaddr_un* address) {
  return pathOfSockaddr(*address);
}

bool PLMStreamSocket::isIPv4Address(const PLMData& address) {
  return recordFamily(address) == AF_INET;
}
bool PLMStreamSocket::isIPv6Address(const PLMData& address) {
  return recordFamily(address) == AF_INET6;
}
bool PLMStreamSocket::getHost(std::string* host, uint16_t* port, int* family, const PLMData& address) {
  return splitRecord(address, host, port, family);
}
std::string PLMStreamSocket::hostFromAddress(const PLMData& address) {
  std::string host;
  return splitRecord(address, &host, nullptr, nullptr) ? host : std::string();
}
uint16_t PLMStreamSocket::portFromAddress(const PLMData& address) {
  uint16_t port = 0;
  return splitRecord(address, nullptr, &port, nullptr) ? port : 0;
}

void PLMStreamSocket::getInterfaceAddress(PLMData* address4, PLMData* address6, const std::string* description,
                                          uint16_t port) {
  interfaceRecords(description, port, address4, address6);
}
std::optional<PLMData> PLMStreamSocket::getInterfaceAddressFromUrl(const std::string& path) {
  return localDomainRecord(path);
}

// ---- terminators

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

// ---- errors

PLMError PLMStreamSocket::badConfigError(const std::string& message) {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketBadConfigError, message);
}
PLMError PLMStreamSocket::badParamError(const std::string& message) {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketBadParamError, message);
}
PLMError PLMStreamSocket::gaiError(int code) {
  return PLMError(kPLMStreamSocketNetDBErrorDomain, code, gai_strerror(code));
}
PLMError PLMStreamSocket::errnoErrorWithReason(const std::string& reason) {
  return posixError(errno, reason);
}
PLMError PLMStreamSocket::errnoError() {
  int code = errno;
  return PLMError(kPLMPOSIXErrorDomain, code, std::strerror(code));
}
PLMError PLMStreamSocket::sslError(int32_t status) {
  return PLMError(kPLMStreamSocketSSLErrorDomain, status, "TLS error " + std::to_string(status));
}
PLMError PLMStreamSocket::connectTimeoutError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketConnectTimeoutError,
                  "Attempt to connect to host timed out");
}
PLMError PLMStreamSocket::tlsHandshakeTimeoutError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketTLSHandshakeTimeoutError, "TLS handshake timed out");
}
PLMError PLMStreamSocket::readMaxedOutError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketReadMaxedOutError,
                  "Read operation reached set maximum length");
}
PLMError PLMStreamSocket::readTimeoutError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketReadTimeoutError, "Read operation timed out");
}
PLMError PLMStreamSocket::writeTimeoutError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketWriteTimeoutError, "Write operation timed out");
}
PLMError PLMStreamSocket::connectionClosedError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketClosedError, "Socket closed by remote peer");
}
PLMError PLMStreamSocket::invalidAddressError(const std::string& message) {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketInvalidAddressError, message);
}
PLMError PLMStreamSocket::connectionRefusedError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketConnectionRefusedError, "Connection refused");
}
PLMError PLMStreamSocket::connectionNoRouteToHostError() {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketNoRouteToHostError, "No route to host");
}
PLMError PLMStreamSocket::otherError(const std::string& message) {
  return PLMError(kPLMStreamSocketErrorDomain, PLMStreamSocketOtherError, message);
}
