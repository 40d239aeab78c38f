// The socket's own state: the lifecycle, closing, the wiring of the reader, the writer,
// the connector and the TLS pump, the TLS start, and taking accepted connections.
#include "socket/PLMStreamSocketInternal.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace plm::socket;

namespace {
// Accepts per readiness event; the rest waits for the next event.
constexpr int kMaxAcceptsPerEvent = 1024;
}  // namespace

// ---- creation and helpers

struct PLMStreamSocket::Impl::ReadParts {
  explicit ReadParts(Impl& socket) : tls(socket), reader(socket) {}
  PLMStreamSocketTLSPump tls;
  PLMStreamSocketReader reader;
};

struct PLMStreamSocket::Impl::WriteParts {
  explicit WriteParts(Impl& socket) : writer(socket) {}
  PLMStreamSocketWriter writer;
  // Made by the first connect call or connect setting: an accepted or listening socket
  // never makes it, nor visits it when it closes.
  std::optional<PLMStreamSocketConnector> connector;
};

// Two allocations for the four parts: glibc's per-thread cache takes blocks up to 1032
// bytes, and one block of all four is larger, so it took the allocator's slow road.
static_assert(sizeof(PLMStreamSocket::Impl::ReadParts) <= 1024 && sizeof(PLMStreamSocket::Impl::WriteParts) <= 1024);

PLMStreamSocket::Impl::Impl()
    : readParts(std::make_unique<ReadParts>(*this)),
      writeParts(std::make_unique<WriteParts>(*this)),
      tls(&readParts->tls),
      reader(&readParts->reader),
      writer(&writeParts->writer) {}

PLMStreamSocket::Impl::~Impl() = default;

PLMStreamSocketConnector& PLMStreamSocket::Impl::connecting() {
  if (!connector) connector = &writeParts->connector.emplace(*this);
  return *connector;
}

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

std::shared_ptr<PLMDispatchTimer> PLMStreamSocket::Impl::oneShotTimer(double seconds, PLMBlock handler) {
  auto timer = PLMDispatchTimer::create(socketQueue, std::move(handler));
  timer->schedule(plm::socket::seconds(seconds), PLMDuration::zero());
  timer->resume();
  return timer;
}

void PLMStreamSocket::Impl::askForTimeoutExtension(bool read, int64_t tag, double elapsed, uint64_t done,
                                                   std::function<void(double extension)> answer) {
  // Asked as a callback, so it keeps its place among the others.
  auto queue = socketQueue;
  const bool asked =
      notify([read, tag, elapsed, done, queue, answer](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& self) {
        double extension = read ? d.socketShouldTimeoutReadWithTag(self, tag, elapsed, done)
                                : d.socketShouldTimeoutWriteWithTag(self, tag, elapsed, done);
        queue->async(whileAlive(self, [answer, extension] { answer(extension); }));
      });
  if (!asked) answer(0);
}

PLMStreamSocket::Impl::CallbackWay PLMStreamSocket::Impl::callbackWay(std::shared_ptr<PLMStreamSocketDelegate>& d,
                                                                      PLMStreamSocketPtr& self, bool raw) {
  if (!delegateQueue) return CallbackWay::None;
  d = delegate.lock();
  if (!d || (raw && !d->hearsRawDataLengths())) return CallbackWay::None;
  const bool here = delegateQueue == socketQueue && onSocketQueue();
  if (waiting.held && !dying && here) return CallbackWay::Held;
  if (!dying) self = owner->weak_from_this().lock();
  return self && here ? CallbackWay::Held : CallbackWay::Queued;
}

void PLMStreamSocket::Impl::holdCallback(const PLMStreamSocketPtr& self, std::shared_ptr<PLMStreamSocketDelegate> d,
                                         plm::socket::DelegateCall call) {
  auto& w = waiting;
  if (w.calls.capacity() == 0) w.calls.reserve(4);
  w.calls.push_back({std::move(d), std::move(call)});
  if (w.delivering || w.passes > 0 || w.queued) return;
  w.queued = true;
  auto deliver = [](Impl* impl, const PLMStreamSocketPtr& socket) {
    impl->waiting.queued = false;
    if (!impl->waiting.delivering) impl->deliverCallbacks(socket);
  };
  if (!socketQueue->isLoop()) {
    socketQueue->async([self, deliver] { deliver(self->impl_.get(), self); });
    return;
  }
  // A loop runs every block it was given: the block carries the bare address, which it
  // holds without an allocation, and the socket holds itself until the block has run.
  w.keep = self;
  socketQueue->async([impl = this, deliver] {
    const PLMStreamSocketPtr held = std::move(impl->waiting.keep);
    deliver(impl, held);
  });
}

void PLMStreamSocket::Impl::deliverCallbacks(const PLMStreamSocketPtr& self) {
  auto& w = waiting;
  w.delivering = true;
  const PLMStreamSocketPtr* outer = w.held;
  w.held = &self;
  // Those a callback makes are added behind it and taken by this same loop.
  for (size_t i = 0; i < w.calls.size(); i++) {
    plm::socket::WaitingCallback next = std::move(w.calls[i]);
    next.call(*next.delegate, self);
  }
  w.calls.clear();
  w.delivering = false;
  w.held = outer;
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

const plm::socket::SocketEndpoint& PLMStreamSocket::Impl::endpoint(bool peer) {
  KnownEnd& known = knownEnds[peer ? 1 : 0];
  const int fd = currentFD();
  if (known.fd >= 0 && known.fd == fd && connected()) return known.end;
  known.end = plm::socket::SocketEndpoint::of(fd, peer);
  known.fd = known.end.ok && connected() ? fd : -1;
  return known.end;
}

int PLMStreamSocket::Impl::currentFD() const {
  if (socket4FD >= 0) return socket4FD;
  if (socket6FD >= 0) return socket6FD;
  int candidate = connector ? connector->firstOpenCandidate() : -1;
  return candidate >= 0 ? candidate : socketUN;
}

// ---- lifecycle and closing

void PLMStreamSocket::Impl::resetLifecycle() {
  tlsPhase = TLSPhase::None;
  closing = Closing::No;
  readEnd = ReadEnd::Open;
  writeShut = false;
  resetsOnClose = false;
  resetDeadline = 0;
  reader->resetLifecycle();
  writer->resetLifecycle();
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
  if (shouldClose) closeDrained();
}

void PLMStreamSocket::Impl::closeDrained() {
  const int fd = socket4FD >= 0 ? socket4FD : socket6FD;
  int unacknowledged = 0;
  if (resetsOnClose && fd >= 0 && ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
    const double now = plm::socket::nowSeconds();
    if (resetDeadline == 0) {
      resetDeadline = now + resetWait;
      resetPoll = 0.002;
    }
    if (now < resetDeadline) {
      if (resetPollPending) return;
      resetPollPending = true;
      const auto delay = std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(resetPoll));
      // A peer that reads slowly takes a while: the checks thin out to a few a second.
      resetPoll = std::min(resetPoll * 2, 0.25);
      socketQueue->after(delay, whileAlive([this] {
                           resetPollPending = false;
                           if (started() && resetsOnClose) maybeClose();
                         }));
      return;
    }
  }
  closeWithError(std::nullopt);
}

void PLMStreamSocket::Impl::closeWithError(std::optional<PLMError> error) {
  if (resetsOnClose) {
    // A zero linger makes the close send a reset and drop what is left unsent.
    const linger abortive{1, 0};
    for (int fd : {socket4FD, socket6FD})
      if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  endTLSHandshakeTimeout();
  if (connector) connector->end();
  reader->close();
  writer->close();

  tls->close();
  writer->endFastOpenCheck();

  bool hasSources = accept4Source || accept6Source || acceptUNSource || reader->hasSource() || writer->hasSource();
  if (!hasSources) {
    if (connector) connector->closeCandidates();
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
    // In this order: the writer's cancel handler closes the descriptor, or the
    // reader's when no write ever waited (no write source was made).
    reader->cancelSource(writer->takeCloser());
    writer->cancelSource();
  }
  if (connector) connector->forgetCandidates();
  socket4FD = socket6FD = socketUN = -1;
  for (auto& known : knownEnds) known = {};
  socketUrl.clear();

  bool wasStarted = started();
  resetLifecycle();
  moveTo(State::Idle);
  atRest = true;

  if (wasStarted) {
    if (error) {
      PLMLogDebug(PLM_SOCKET_TAG "Closed with error {} ({})", index, error->message, error->code);
    } else {
      PLMLogVerbose(PLM_SOCKET_TAG "Closed", index);
    }
    notify([error = std::move(error)](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
      d.socketDidDisconnect(s, error);
    });
  }
}

// Sources of a connected descriptor: reads, writes (made once a write waits), and one
// close of the descriptor once both have been cancelled. They are cancelled together,
// the reader's first (closeWithError), so the writer's cancel handler, which runs once
// its source has let go, comes after the reader's has let go too: it alone closes the
// descriptor. With no write source the reader's cancel handler closes it.
void PLMStreamSocket::Impl::setupReadAndWriteSourcesForNewlyConnectedSocket(int fd) {
  uint64_t idx = index;
  reader->createSource(fd, connector ? connector->takeConnectedSource(fd) : nullptr);
  reader->startSource({});
  writer->startSource(fd, [fd, idx] {
    PLMLogVerbose(PLM_SOCKET_TAG "Event close socket FD({})", idx, fd);
    ::close(fd);
  });
}

void PLMStreamSocket::Impl::startTransfers(int fd) {
  setupReadAndWriteSourcesForNewlyConnectedSocket(fd);
  reader->maybeDequeue();
  writer->maybeDequeue();
}

// ---- checks shared by connecting and listening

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

// ---- the TLS start

void PLMStreamSocket::Impl::reachTLSStart(bool readSide) {
  bool otherSideThere = tlsPhase == (readSide ? TLSPhase::WriteSideAtStart : TLSPhase::ReadSideAtStart);
  if (otherSideThere) {
    tlsPhase = TLSPhase::Handshaking;
  } else if (tlsPhase == TLSPhase::Queued) {
    tlsPhase = readSide ? TLSPhase::ReadSideAtStart : TLSPhase::WriteSideAtStart;
  }
  maybeStartTLS();
}

bool PLMStreamSocket::Impl::closesAfterDrained(bool readSide) {
  if (!(readSide ? closesAfterReads() : closesAfterWrites())) return false;
  const bool otherIdle = readSide ? writer->idle() : reader->idle();
  if (!(closesAfterReads() && closesAfterWrites()) || otherIdle) closeDrained();
  return true;
}

void PLMStreamSocket::Impl::maybeStartTLS() {
  if (!handshaking()) return;
  startTLSWithClient();
}

void PLMStreamSocket::Impl::startTLSWithClient() {
  const auto& currentRead = reader->current();
  if (!currentRead || !currentRead->special) {
    closeWithError(otherError("Logic error"));
    return;
  }
  PLMStreamSocketTLSParameters p;
  if (currentRead->tlsOptions) p.options = *currentRead->tlsOptions;
  if (!p.options.noSessionReuse) {
    if (!originalTargetAddressString.empty() && originalTargetPort != 0) {
      p.targetAddress = originalTargetAddressString;
      p.targetPort = originalTargetPort;
    } else {
      std::string host = owner->connectedHost();
      uint16_t port = owner->connectedPort();
      if (!host.empty() && port != 0) {
        p.targetAddress = host;
        p.targetPort = port;
      }
    }
  }
  if (!tls->start(std::move(p))) {
    closeWithError(otherError("Error in PLMSSLCreateClient"));
    return;
  }
  auto weak = owner->weak_from_this();
  tlsHandshakeTimer = oneShotTimer(kTLSHandshakeTimeout, [weak] {
    auto self = weak.lock();
    if (!self || !self->impl_->tlsHandshakeTimer) return;
    self->impl_->endTLSHandshakeTimeout();
    self->impl_->closeWithError(tlsHandshakeTimeoutError());
  });
  continueSSLHandshake();
}

void PLMStreamSocket::Impl::continueSSLHandshake() {
  if (!tls->hasSession()) return;
  int32_t status = tls->handshake();
  if (status == PLMSSLWouldBlock) return;
  if (status != PLMSSLSuccess) {
    PLMLogDebug(PLM_SOCKET_TAG "TLS handshake failed with {}", index, status);
    closeWithError(sslError(status));
    return;
  }
  endTLSHandshakeTimeout();
  tlsPhase = TLSPhase::Secure;
  std::string version, cipher;
  bool reused = false;
  tls->describe(&version, &cipher, &reused);
  PLMLogDebug(PLM_SOCKET_TAG "TLS secured: {} {}{}", index, version, cipher, reused ? " (session reused)" : "");
  notify([version, cipher, reused](PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& s) {
    d.socketDidSecure(s);
    d.socketDidNegotiated(s, version, cipher, reused);
  });
  reader->endCurrent();
  writer->endCurrent();
  reader->maybeDequeue();
  writer->maybeDequeue();
}

void PLMStreamSocket::Impl::endTLSHandshakeTimeout() {
  if (tlsHandshakeTimer) {
    tlsHandshakeTimer->cancel();
    tlsHandshakeTimer.reset();
  }
}

// ---- accepting

// The source holds the listener weakly: a listener the owner lets go of closes.
std::shared_ptr<PLMDispatchSource> PLMStreamSocket::Impl::makeAcceptSource(int fd) {
  std::weak_ptr<PLMStreamSocket> weak = owner->weak_from_this();
  // A loop watches the listener level-triggered and calls again on its next turn while
  // clients wait: one accept per call spares the accept that finds the queue empty.
  const int perEvent = socketQueue->isLoop() ? 1 : kMaxAcceptsPerEvent;
  return PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, socketQueue, [weak, fd, perEvent] {
    auto self = weak.lock();
    if (!self) return;
    for (int i = 0; i < perEvent; i++) {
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
  // TCP_NODELAY came with it from the listener.
  auto* p = reinterpret_cast<const uint8_t*>(&peer);
  PLMData address(p, p + length);
  if (!delegateQueue) {
    // Nobody to hand the connection to.
    ::close(childFD);
    return true;
  }
  if (delegate.expired() || owner->weak_from_this().expired()) {
    ::close(childFD);
    return true;
  }
  int family = peer.ss_family;
  auto queue = delegateQueue;
  auto delegateWeak = delegate;
  // A callback like the others, so it keeps its place among them (the listener's close
  // comes after the connections it took).
  const bool sent = notify([address = std::move(address), childFD, family, queue, delegateWeak](
                               PLMStreamSocketDelegate& d, const PLMStreamSocketPtr& listener) {
    PLMDispatchQueuePtr childQueue = d.newSocketQueueForConnectionFromAddress(address, listener);
    PLMStreamSocketPtr child = listener->makeAcceptedSocket(delegateWeak, queue, childQueue);
    auto* c = child->impl_.get();
    std::weak_ptr<PLMStreamSocket> weakChild = child;
    c->runOnSocketQueueSync([c, childFD, family, &address] {
      // The peer is the address the accept gave.
      auto& peer = c->knownEnds[1];
      peer.fd = childFD;
      std::memcpy(&peer.end.storage, address.data(), std::min(address.size(), sizeof peer.end.storage));
      peer.end.length = socklen_t(address.size());
      peer.end.ok = true;
      peer.end.hostMade = false;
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
    auto start = [weakChild, childFD] {
      auto strong = weakChild.lock();
      if (!strong) return;
      Pass pass(strong);
      auto* ci = strong->impl_.get();
      if (!ci->connected()) return;  // closed before its sources were made
      ci->startTransfers(childFD);
    };
    // On the child's own queue the transfers start once the delegate has it, as a
    // block queued now would (nothing else is queued for the new socket yet).
    const bool here = c->socketQueue->isCurrent();
    if (!here) c->socketQueue->async(start);
    d.socketDidAcceptNewSocket(listener, child);
    if (here) start();
  });
  if (!sent) ::close(childFD);
  return true;
}
