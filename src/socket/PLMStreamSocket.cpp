// Lifecycle, configuration, closing and errors of the stream socket.
#include "socket/PLMStreamSocket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "socket/PLMSocketDescriptor.h"
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

namespace {
std::atomic<uint64_t> gNextIndex{1};
}  // namespace

// ---- Impl helpers

void PLMStreamSocket::Impl::runOnSocketQueueAsync(PLMBlock block) const {
  if (onSocketQueue()) {
    block();
  } else {
    socketQueue->async(std::move(block));
  }
}

void PLMStreamSocket::Impl::closeDescriptor(int fd, uint64_t index, const char* what) {
  if (fd < 0) return;
  PLMLogVerbose(PLM_SOCKET_TAG "Close {} FD({})", index, what, fd);
  ::close(fd);
}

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

PLMStreamSocket::Impl::Impl()
    : tls(std::make_unique<PLMStreamSocketTLSPump>(*this)),
      reader(std::make_unique<PLMStreamSocketReader>(*this)),
      writer(std::make_unique<PLMStreamSocketWriter>(*this)),
      connector(std::make_unique<PLMStreamSocketConnector>(*this)) {}
PLMStreamSocket::Impl::~Impl() = default;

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

void PLMStreamSocket::Impl::maybeClose() {
  bool shouldClose = false;
  if (closesAfterReads()) {
    if (reader->idle()) {
      if (closesAfterWrites()) {
        shouldClose = writer->idle();
      } else {
        shouldClose = true;
      }
    }
  } else if (closesAfterWrites()) {
    shouldClose = writer->idle();
  }
  if (shouldClose) closeWithError(std::nullopt);
}

void PLMStreamSocket::Impl::closeWithError(std::optional<PLMError> error) {
  endTLSHandshakeTimeout();
  connector->end();
  reader->close();
  writer->close();

  tls->close();
  writer->endFastOpenCheck();

  bool hasSources = accept4Source || accept6Source || acceptUNSource || reader->hasSource() || writer->hasSource();
  if (!hasSources) {
    connector->closeCandidates();
    closeDescriptor(socket4FD, index, "socket4");
    closeDescriptor(socket6FD, index, "socket6");
    if (socketUN >= 0) {
      closeDescriptor(socketUN, index, "socketUN");
      if (!socketUrl.empty()) ::unlink(socketUrl.c_str());
    }
  } else {
    // The cancel handlers close the descriptors once the sources have let go of them.
    for (auto* source : {&accept4Source, &accept6Source, &acceptUNSource}) {
      if (*source) {
        int fd = (*source)->descriptor();
        uint64_t idx = index;
        (*source)->cancel([fd, idx] { closeDescriptor(fd, idx, "listening socket"); });
        source->reset();
      }
    }
    if (!socketUrl.empty()) ::unlink(socketUrl.c_str());
    reader->cancelSource();
    writer->cancelSource();
  }
  connector->forgetCandidates();
  socket4FD = socket6FD = socketUN = -1;
  socketUrl.clear();

  bool wasStarted = started();
  resetLifecycle();
  moveTo(State::Idle);

  if (wasStarted) {
    if (error) {
      PLMLogDebug(PLM_SOCKET_TAG "Closed with error {} ({})", index, error->message, error->code);
    } else {
      PLMLogVerbose(PLM_SOCKET_TAG "Closed", index);
    }
    notify([error](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) { d.socketDidDisconnect(s, error); });
  }
}

// Sources of a connected descriptor: reads, writes, and one close of the descriptor
// once both have been cancelled.
void PLMStreamSocket::Impl::setupReadAndWriteSourcesForNewlyConnectedSocket(int fd) {
  uint64_t idx = index;
  reader->createSource(fd);
  writer->createSource(fd);
  auto pending = std::make_shared<std::atomic<int>>(2);
  auto closeOnSecond = [pending, fd, idx] {
    if (pending->fetch_sub(1) == 1) {
      PLMLogVerbose(PLM_SOCKET_TAG "Event close socket FD({})", idx, fd);
      ::close(fd);
    }
  };
  // The cancel handlers are given at cancel time; keep the shared closer with the sources.
  reader->startSource(closeOnSecond);
  writer->startSource(closeOnSecond);
}

void PLMStreamSocket::Impl::startTransfers(int fd) {
  setupReadAndWriteSourcesForNewlyConnectedSocket(fd);
  reader->maybeDequeue();
  writer->maybeDequeue();
}

void PLMStreamSocket::Impl::setSourceSuspended(const std::shared_ptr<PLMDispatchSource>& source, bool& isSuspended,
                                               bool suspended) {
  if (!source || isSuspended == suspended) return;
  if (suspended) {
    source->suspend();
  } else {
    source->resume();
  }
  isSuspended = suspended;
}

void PLMStreamSocket::Impl::resetLifecycle() {
  tlsPhase = TLSPhase::None;
  closing = Closing::No;
  readEnd = ReadEnd::Open;
  reader->resetLifecycle();
  writer->resetLifecycle();
}

void PLMStreamSocket::Impl::reachTLSStart(bool readSide) {
  bool otherSideThere = tlsPhase == (readSide ? TLSPhase::WriteSideAtStart : TLSPhase::ReadSideAtStart);
  if (otherSideThere) {
    tlsPhase = TLSPhase::Handshaking;
  } else if (tlsPhase == TLSPhase::Queued) {
    tlsPhase = readSide ? TLSPhase::ReadSideAtStart : TLSPhase::WriteSideAtStart;
  }
}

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

std::shared_ptr<PLMDispatchTimer> PLMStreamSocket::Impl::oneShotTimer(double seconds, PLMBlock handler) {
  auto timer = PLMDispatchTimer::create(socketQueue, std::move(handler));
  timer->schedule(plm::socket::seconds(seconds), PLMDuration::zero());
  timer->resume();
  return timer;
}

// ---- checks

bool PLMStreamSocket::Impl::checkDelegate(const char* verb, PLMError* error) const {
  if (delegate.expired()) {
    *error = badConfigError(std::string("Attempting to ") + verb + " without a delegate. Set a delegate first.");
    return false;
  }
  if (!delegateQueue) {
    *error =
        badConfigError(std::string("Attempting to ") + verb + " without a delegate queue. Set a delegate queue first.");
    return false;
  }
  return true;
}

bool PLMStreamSocket::Impl::checkNotStarted(const char* verb, PLMError* error) const {
  if (!started()) return true;
  *error = badConfigError(std::string("Attempting to ") + verb +
                          " while connected or accepting connections. Disconnect first.");
  return false;
}

bool PLMStreamSocket::Impl::checkFamilies(PLMError* error) const {
  if (!(config & kIPv4Disabled) || !(config & kIPv6Disabled)) return true;
  *error = badConfigError("Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
  return false;
}

bool PLMStreamSocket::Impl::resolveInterface(const std::string* description, uint16_t port, PLMData* address4,
                                             PLMData* address6, PLMError* error) const {
  getInterfaceAddress(address4, address6, description, port);
  if (address4->empty() && address6->empty()) {
    *error = badParamError("Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
    return false;
  }
  if ((config & kIPv4Disabled) && address6->empty()) {
    *error = badParamError("IPv4 has been disabled and specified interface doesn't support IPv6.");
    return false;
  }
  if ((config & kIPv6Disabled) && address4->empty()) {
    *error = badParamError("IPv6 has been disabled and specified interface doesn't support IPv4.");
    return false;
  }
  return true;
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
