// The stream socket's calls for creation, delegate and queues, configuration, state,
// closing, addresses and errors; the state they reach is the Impl's
// (PLMStreamSocketInternal.h), the address records are PLMSocketAddress's.
#include "socket/PLMStreamSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "socket/PLMSocketAddress.h"
#include "socket/PLMSocketDescriptor.h"
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {
std::atomic<uint64_t> gNextIndex{1};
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
  impl_->socketQueue->sync([this] {
    impl_->dying = true;
    impl_->closeWithError(std::nullopt);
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
// Setters run at once on the socket queue (or wait for it when asked to), else later
// on it, while the socket still exists.
template <class F>
void configure(PLMStreamSocket* socket, PLMStreamSocket::Impl* impl, F&& f, bool synchronously = false) {
  if (synchronously || impl->onSocketQueue()) {
    impl->socketQueue->sync(f);
    return;
  }
  auto weak = socket->weak_from_this();
  impl->socketQueue->async([weak, f = std::forward<F>(f)] {
    if (auto self = weak.lock()) f();
  });
}
}  // namespace

std::shared_ptr<PLMStreamSocketDelegate> PLMStreamSocket::delegate() const {
  return impl_->socketQueue->syncValue([&] { return impl_->delegate.lock(); });
}

void PLMStreamSocket::setDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate, bool synchronously) {
  configure(
      this, impl_.get(), [impl = impl_.get(), delegate] { impl->delegate = delegate; }, synchronously);
}

PLMDispatchQueuePtr PLMStreamSocket::delegateQueue() const {
  return impl_->socketQueue->syncValue([&] { return impl_->delegateQueue; });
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
  return impl_->socketQueue->syncValue([&] { return impl_->tfo; });
}
void PLMStreamSocket::setFastOpenEnabled(bool enabled) {
  configure(this, impl_.get(), [impl = impl_.get(), enabled] { impl->tfo = enabled; });
}
uint32_t PLMStreamSocket::getFastOpenStatus() const {
  return impl_->socketQueue->syncValue([&] { return impl_->tfoStatus; });
}
void PLMStreamSocket::setFastOpenStatus(uint32_t status) {
  configure(this, impl_.get(), [impl = impl_.get(), status] { impl->tfoStatus = status; });
}
bool PLMStreamSocket::isContainerApp() const {
  return impl_->socketQueue->syncValue([&] { return impl_->containerApp; });
}
void PLMStreamSocket::setContainerApp(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { impl->containerApp = value; });
}
bool PLMStreamSocket::isTCPMaxReceiveBufferEnabled() const {
  return impl_->socketQueue->syncValue([&] { return impl_->connector->tcpMaxReceiveBufferEnabled; });
}
void PLMStreamSocket::setTCPMaxReceiveBufferEnabled(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { impl->connector->tcpMaxReceiveBufferEnabled = value; });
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
  return impl_->socketQueue->syncValue([&] { return (impl_->config & kIPv4Disabled) == 0; });
}
void PLMStreamSocket::setIPv4Enabled(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kIPv4Disabled, !value); });
}
bool PLMStreamSocket::isIPv6Enabled() const {
  return impl_->socketQueue->syncValue([&] { return (impl_->config & kIPv6Disabled) == 0; });
}
void PLMStreamSocket::setIPv6Enabled(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kIPv6Disabled, !value); });
}
bool PLMStreamSocket::isIPv4PreferredOverIPv6() const {
  return impl_->socketQueue->syncValue([&] { return (impl_->config & kPreferIPv6) == 0; });
}
void PLMStreamSocket::setIPv4PreferredOverIPv6(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kPreferIPv6, !value); });
}
bool PLMStreamSocket::autoDisconnectOnClosedReadStream() const {
  return impl_->socketQueue->syncValue([&] { return (impl_->config & kAllowHalfDuplexConnection) == 0; });
}
void PLMStreamSocket::setAutoDisconnectOnClosedReadStream(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { setConfigBit(impl, kAllowHalfDuplexConnection, !value); });
}
double PLMStreamSocket::alternateAddressDelay() const {
  return impl_->socketQueue->syncValue([&] { return impl_->connector->alternateAddressDelay; });
}
void PLMStreamSocket::setAlternateAddressDelay(double seconds) {
  configure(this, impl_.get(), [impl = impl_.get(), seconds] { impl->connector->alternateAddressDelay = seconds; });
}
std::shared_ptr<void> PLMStreamSocket::userData() const {
  return impl_->socketQueue->syncValue([&] { return impl_->userData; });
}
void PLMStreamSocket::setUserData(std::shared_ptr<void> data) {
  configure(this, impl_.get(), [impl = impl_.get(), data = std::move(data)] {
    if (impl->userData != data) impl->userData = data;
  });
}
void PLMStreamSocket::containerAppBoundInterface(const std::string& name) {
  if (name.empty()) return;
  configure(this, impl_.get(), [impl = impl_.get(), name] { impl->connector->containerAppBoundInterface = name; });
}
void PLMStreamSocket::boundInterface(const std::string& name) {
  if (name.empty()) return;
  configure(this, impl_.get(), [impl = impl_.get(), name] { impl->connector->boundInterface = name; });
}
void PLMStreamSocket::updateViaMultipleInterfaces(bool value) {
  configure(this, impl_.get(), [impl = impl_.get(), value] { impl->connector->viaMultipleInterfaces = value; });
}

// ---- state

bool PLMStreamSocket::isDisconnected() const {
  return impl_->socketQueue->syncValue([&] { return !impl_->started(); });
}
bool PLMStreamSocket::isConnected() const {
  return impl_->socketQueue->syncValue([&] { return impl_->connected(); });
}
bool PLMStreamSocket::isSecure() const {
  return impl_->socketQueue->syncValue([&] { return impl_->secure(); });
}

bool PLMStreamSocket::isIPv4() const {
  return impl_->socketQueue->syncValue(
      [&] { return impl_->socket4FD >= 0 || impl_->connector->candidateOpen(AF_INET); });
}
bool PLMStreamSocket::isIPv6() const {
  return impl_->socketQueue->syncValue(
      [&] { return impl_->socket6FD >= 0 || impl_->connector->candidateOpen(AF_INET6); });
}
bool PLMStreamSocket::isCompleteAllWrite() const {
  return impl_->socketQueue->syncValue([&] { return impl_->connected() && impl_->writer->idle(); });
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
  return impl_->socketQueue->syncValue([&] {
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

// ---- closing

void PLMStreamSocket::disconnect() {
  impl_->socketQueue->sync([this] {
    if (impl_->started()) impl_->closeWithError(std::nullopt);
  });
}

void PLMStreamSocket::disconnectAsync() {
  auto weak = weak_from_this();
  impl_->socketQueue->async([weak] {
    auto self = weak.lock();
    if (self && self->impl_->started()) self->impl_->closeWithError(std::nullopt);
  });
}

namespace {
void disconnectAfter(const std::weak_ptr<PLMStreamSocket>& weak, PLMStreamSocket::Impl* impl, Closing asked) {
  impl->socketQueue->async([weak, impl, asked] {
    auto self = weak.lock();
    if (!self || !impl->started()) return;
    impl->closing = impl->closing | asked;
    impl->maybeClose();
  });
}
}  // namespace

void PLMStreamSocket::disconnectAfterReading() {
  disconnectAfter(weak_from_this(), impl_.get(), Closing::AfterReads);
}
void PLMStreamSocket::disconnectAfterWriting() {
  disconnectAfter(weak_from_this(), impl_.get(), Closing::AfterWrites);
}
void PLMStreamSocket::disconnectAfterReadingAndWriting() {
  disconnectAfter(weak_from_this(), impl_.get(), Closing::AfterReadsAndWrites);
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

// ---- addresses

std::string PLMStreamSocket::connectedHost() const {
  return impl_->socketQueue->syncValue([&] { return SocketEndpoint::of(impl_->currentFD(), true).host(); });
}
uint16_t PLMStreamSocket::connectedPort() const {
  return impl_->socketQueue->syncValue([&] { return SocketEndpoint::of(impl_->currentFD(), true).port(); });
}
std::string PLMStreamSocket::connectedUrl() const {
  return impl_->socketQueue->syncValue([&] { return SocketEndpoint::of(impl_->socketUN, true).path(); });
}
std::string PLMStreamSocket::localHost() const {
  return impl_->socketQueue->syncValue([&] { return SocketEndpoint::of(impl_->currentFD(), false).host(); });
}
uint16_t PLMStreamSocket::localPort() const {
  return impl_->socketQueue->syncValue([&] { return SocketEndpoint::of(impl_->currentFD(), false).port(); });
}
PLMData PLMStreamSocket::connectedAddress() const {
  return impl_->socketQueue->syncValue([&] { return SocketEndpoint::of(impl_->currentFD(), true).record(); });
}
PLMData PLMStreamSocket::localAddress() const {
  return impl_->socketQueue->syncValue([&] { return SocketEndpoint::of(impl_->currentFD(), false).record(); });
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
