#include "socket/PLMUDPSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/PLMMEMHelper.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"
#include "socket/PLMSocketAddress.h"
#include "socket/PLMSocketDescriptor.h"
#include "socket/PLMStreamSocket.h"

using namespace plm::socket;

namespace {

// One pass of the readiness handler drains at most this many datagrams.
constexpr int kMaxDatagramsPerPass = 128;
// Receive buffers of one batch, at most this many bytes and datagrams.
constexpr size_t kBatchBytes = 65536;
constexpr size_t kMaxBatch = 16;
// Room in the kernel for a burst that arrives while a pass is busy elsewhere, and for
// one the socket sends faster than the link takes it.
constexpr int kReceiveBufferBytes = 1 << 20;
constexpr int kSendBufferBytes = 1 << 20;
// Datagrams given to the kernel in one sendmmsg.
constexpr unsigned kMaxSendBatch = 64;
// Bytes a socket holds waiting for the kernel; what comes beyond is dropped, as a link
// drops what its queue cannot hold.
constexpr size_t kMaxQueuedSendBytes = 2 << 20;

std::atomic<uint64_t> gDroppedSends{0};

struct SendPacket {
  uint64_t identifier = 0;
  PLMData data;
  std::string host;
  uint16_t port = 0;
  std::optional<PLMData> address;  // set when no look-up is needed
  std::optional<PLMError> error;   // set when the request was refused at once
  double timeout = 0;
  int64_t tag = 0;
};

int familyOfRecord(const PLMData& record) {
  if (record.size() >= sizeof(sockaddr_in6) && reinterpret_cast<const sockaddr*>(record.data())->sa_family == AF_INET6)
    return AF_INET6;
  if (record.size() >= sizeof(sockaddr_in) && reinterpret_cast<const sockaddr*>(record.data())->sa_family == AF_INET)
    return AF_INET;
  return AF_UNSPEC;
}

PLMData localRecord(int fd) {
  if (fd < 0) return {};
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
  auto* p = reinterpret_cast<const uint8_t*>(&storage);
  return PLMData(p, p + length);
}

}  // namespace

struct PLMUDPSocket::Impl {
  struct Family {
    int fd = -1;
    std::shared_ptr<PLMDispatchSource> readSource;
    std::shared_ptr<PLMDispatchSource> writeSource;
    bool writeSourceResumed = false;
  };

  PLMUDPSocket* owner = nullptr;
  std::weak_ptr<PLMUDPSocketDelegate> delegate;
  PLMDispatchQueuePtr delegateQueue;
  PLMDispatchQueuePtr socketQueue;

  uint16_t maxReceive4 = 65535;
  uint32_t maxReceive6 = 65535;
  std::string boundInterface;
  bool onlyFromPreferred = false;
  std::optional<PLMData> preferredAddress;
  std::string preferredHost;
  uint16_t preferredPort = 0;
  int32_t preferredFamily = 0;
  ReceiveFilter receiveFilter;

  Family v4, v6;
  bool receiving = false;
  bool closed = false;
  bool madeDescriptor = false;

  std::deque<SendPacket> sendQueue;
  size_t queuedSendBytes = 0;
  bool flushScheduled = false;
  bool reportsSentData = true;
  // The datagrams at the head of the queue wait for the descriptor to take them.
  bool waitingForRoom = false;
  std::optional<SendPacket> current;
  PLMData currentAddress;  // empty until the current send knows where it goes
  std::shared_ptr<PLMDispatchTimer> sendTimer;
  uint64_t nextSendIdentifier = 1;
  bool dequeuing = false;

  // One receive buffer from the memory pool, reused for every datagram.
  uint8_t* receiveBuffer = nullptr;
  size_t receiveBufferSize = 0;

  ~Impl() {
    teardownDescriptors();
    if (sendTimer) sendTimer->cancel();
    if (receiveBuffer) plm_mem_free(receiveBuffer);
  }

  std::weak_ptr<PLMUDPSocket> weakOwner() const { return owner->weak_from_this(); }

  Family& familyState(int family) { return family == AF_INET6 ? v6 : v4; }

  // Setters: at once on the socket queue, queued otherwise, so they never wait on
  // themselves.
  void runOnQueue(PLMBlock block) {
    if (socketQueue->isCurrent()) {
      block();
    } else {
      socketQueue->async(std::move(block));
    }
  }

  template <class F>
  void notify(F call) {
    auto queue = delegateQueue;
    auto target = delegate;
    if (!queue || target.expired()) return;
    PLMUDPSocketPtr self = owner->shared_from_this();
    queue->async([self, target, call = std::move(call)]() mutable {
      if (auto d = target.lock()) call(*d, self);
    });
  }

  // ---- descriptors

  int ensureDescriptor(int family, PLMError* error) {
    Family& state = familyState(family);
    if (state.fd >= 0) return state.fd;
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
      *error = posixError(errno, "Error in socket() function");
      return -1;
    }
    auto fail = [&](const std::string& reason) {
      int code = errno;
      *error = posixError(code, reason);
      ::close(fd);
      return -1;
    };
    if (!setNonBlocking(fd)) return fail("Error enabling non-blocking IO on socket (fcntl)");
    if (!PLMSocketMark::apply(fd)) return fail("Error setting the engine's socket mark (setsockopt)");
    // No SO_REUSEADDR: the kernel picks the port on the first send, and with the flag it
    // may pick one another live socket holds, whose datagrams then reach the wrong flow.
    // Best effort: above the system's limit only a privileged process may go, and the
    // default buffer still works.
    const int room = kReceiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const int sendRoom = kSendBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendRoom, sizeof sendRoom) != 0)
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendRoom, sizeof sendRoom);
    if (!boundInterface.empty()) {
      PLMLogDebug("[PLMUDPSocket] Setup socket FD({}) via interface {}", fd, boundInterface);
      unsigned index = ::if_nametoindex(boundInterface.c_str());
      if (index == 0 || !bindToInterfaceIndex(fd, index, boundInterface)) {
        int code = errno;
        if (index == 0 && code == 0) code = ENODEV;
        std::string message = "Error via interface " + boundInterface +
                              (index == 0 ? ", no such interface index" : "") + " for FD(" + std::to_string(fd) + ")";
        PLMLogError("[PLMUDPSocket] {}", message);
        *error = posixError(code, message);
        ::close(fd);
        return -1;
      }
    }
    // Linux has no per-socket switch for the broken-pipe signal; every send passes
    // MSG_NOSIGNAL instead.
    state.fd = fd;
    madeDescriptor = true;
    auto weak = weakOwner();
    state.readSource = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fd, socketQueue, [weak, family] {
      if (auto self = weak.lock()) self->impl_->receivePass(family);
    });
    state.writeSource = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fd, socketQueue, [weak, family] {
      if (auto self = weak.lock()) self->impl_->writeReady(family);
    });
    if (receiving) state.readSource->resume();
    return fd;
  }

  void teardownDescriptors() {
    for (Family* state : {&v4, &v6}) {
      // The sources watch duplicates of the descriptor, so it may be closed at once.
      if (state->readSource) state->readSource->cancel();
      if (state->writeSource) state->writeSource->cancel();
      state->readSource.reset();
      state->writeSource.reset();
      state->writeSourceResumed = false;
      if (state->fd >= 0) ::close(state->fd);
      state->fd = -1;
    }
  }

  // ---- sending

  void enqueueSend(SendPacket packet) {
    if (closed) {
      int64_t tag = packet.tag;
      notify([tag](PLMUDPSocketDelegate& d, const PLMUDPSocketPtr& s) {
        d.udpSocketDidNotSendDataWithTag(s, tag, socketClosedError());
      });
      return;
    }
    // A full queue is the link's back-pressure, not a failure of the socket: the
    // datagram is lost and counted, and the socket goes on.
    if (queuedSendBytes + packet.data.size() > kMaxQueuedSendBytes) {
      gDroppedSends.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    packet.identifier = nextSendIdentifier++;
    queuedSendBytes += packet.data.size();
    sendQueue.push_back(std::move(packet));
    // What one turn of the queue hands over leaves together, at the turn's end.
    if (flushScheduled) return;
    flushScheduled = true;
    auto weak = weakOwner();
    socketQueue->atTurnEnd([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->impl_->flushScheduled = false;
      self->impl_->maybeDequeueSend();
    });
  }

  void enqueueSendFromAnyThread(SendPacket packet) {
    if (socketQueue->isCurrent()) return enqueueSend(std::move(packet));
    auto weak = weakOwner();
    socketQueue->async([weak, packet = std::move(packet)]() mutable {
      if (auto self = weak.lock()) self->impl_->enqueueSend(std::move(packet));
    });
  }

  SendPacket popSend() {
    SendPacket packet = std::move(sendQueue.front());
    sendQueue.pop_front();
    queuedSendBytes -= packet.data.size();
    return packet;
  }

  // Datagrams to addresses go out in batches; one that needs a look-up, or carries its
  // refusal, is served alone as the current send.
  void maybeDequeueSend() {
    if (dequeuing) return;
    dequeuing = true;
    while (!current && !waitingForRoom && !sendQueue.empty() && !closed) {
      const SendPacket& head = sendQueue.front();
      if (head.address && !head.error) {
        sendBatch();
        continue;
      }
      current = popSend();
      startSend();
    }
    dequeuing = false;
  }

  void reportSent(int64_t tag) {
    if (!reportsSentData) return;
    notify([tag](PLMUDPSocketDelegate& d, const PLMUDPSocketPtr& s) { d.udpSocketDidSendDataWithTag(s, tag); });
  }

  void reportNotSent(int64_t tag, const PLMError& error) {
    notify([tag, error](PLMUDPSocketDelegate& d, const PLMUDPSocketPtr& s) {
      d.udpSocketDidNotSendDataWithTag(s, tag, error);
    });
  }

  void recordPreferred(const PLMData& address, int family) {
    if (!onlyFromPreferred || preferredAddress) return;
    preferredAddress = address;
    preferredFamily = family;
    PLMStreamSocket::getHost(&preferredHost, &preferredPort, nullptr, address);
  }

  // One sendmmsg of the datagrams at the head that go to addresses of one family.
  void sendBatch() {
    const int family = familyOfRecord(*sendQueue.front().address);
    PLMError error;
    if (ensureDescriptor(family, &error) < 0) {
      reportNotSent(popSend().tag, error);
      return;
    }
    mmsghdr messages[kMaxSendBatch];
    iovec vectors[kMaxSendBatch];
    unsigned count = 0;
    for (auto it = sendQueue.begin(); it != sendQueue.end() && count < kMaxSendBatch; ++it, ++count) {
      if (!it->address || it->error || familyOfRecord(*it->address) != family) break;
      recordPreferred(*it->address, family);
      vectors[count] = {it->data.data(), it->data.size()};
      messages[count] = {};
      messages[count].msg_hdr.msg_iov = &vectors[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      messages[count].msg_hdr.msg_name = const_cast<uint8_t*>(it->address->data());
      messages[count].msg_hdr.msg_namelen = socklen_t(it->address->size());
    }
    int sent;
    do {
      sent = ::sendmmsg(familyState(family).fd, messages, count, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        waitForRoom(family);
        return;
      }
      const PLMError failure = posixError(errno, "Error in sendto() function");
      reportNotSent(popSend().tag, failure);
      return;
    }
    cancelSendTimer();
    for (int i = 0; i < sent; i++) reportSent(popSend().tag);
  }

  // The kernel's buffer is full: the head waits for room, within its time-out.
  void waitForRoom(int family) {
    waitingForRoom = true;
    Family& state = familyState(family);
    if (!state.writeSourceResumed) {
      state.writeSourceResumed = true;
      state.writeSource->resume();
    }
    if (sendTimer) return;
    const SendPacket& head = sendQueue.front();
    if (head.timeout <= 0) return;
    auto weak = weakOwner();
    const uint64_t identifier = head.identifier;
    sendTimer = PLMDispatchTimer::create(socketQueue, [weak, identifier] {
      auto self = weak.lock();
      if (!self) return;
      auto* impl = self->impl_.get();
      if (!impl->waitingForRoom || impl->sendQueue.empty() || impl->sendQueue.front().identifier != identifier) return;
      impl->cancelSendTimer();
      impl->waitingForRoom = false;
      impl->reportNotSent(impl->popSend().tag, sendTimeoutError());
      impl->maybeDequeueSend();
    });
    sendTimer->schedule(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(head.timeout)),
                        PLMDuration::zero());
    sendTimer->resume();
  }

  void cancelSendTimer() {
    if (!sendTimer) return;
    sendTimer->cancel();
    sendTimer.reset();
  }

  // The time-out of the current send, armed only for a send that has to wait: one
  // that goes out at once cannot time out, and a timer per datagram would cost more
  // than the datagram.
  void armSendTimer(const SendPacket& packet) {
    if (packet.timeout <= 0) return;
    auto weak = weakOwner();
    uint64_t identifier = packet.identifier;
    sendTimer = PLMDispatchTimer::create(socketQueue, [weak, identifier] {
      auto self = weak.lock();
      if (!self) return;
      auto* impl = self->impl_.get();
      if (impl->current && impl->current->identifier == identifier) impl->finishSend(sendTimeoutError());
    });
    sendTimer->schedule(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(packet.timeout)),
                        PLMDuration::zero());
    sendTimer->resume();
  }

  void startSend() {
    SendPacket& packet = *current;
    if (packet.error) {
      finishSend(packet.error);
      return;
    }
    if (packet.address) {
      const uint64_t identifier = packet.identifier;
      sendCurrentTo(*packet.address);
      if (current && current->identifier == identifier && !sendTimer) armSendTimer(*current);
      return;
    }
    armSendTimer(packet);
    auto weak = weakOwner();
    auto queue = socketQueue;
    uint64_t identifier = packet.identifier;
    std::string host = packet.host;
    uint16_t port = packet.port;
    PLMDispatchQueue::global()->async([weak, queue, identifier, host, port] {
      PLMError error;
      auto records = lookupHostRecords(host, port, SOCK_DGRAM, IPPROTO_UDP, &error);
      queue->async([weak, identifier, records = std::move(records), error] {
        auto self = weak.lock();
        if (!self) return;
        auto* impl = self->impl_.get();
        if (!impl->current || impl->current->identifier != identifier) return;  // timed out or closed
        if (!records) {
          impl->finishSend(error);
          return;
        }
        const PLMData* chosen = nullptr;
        for (const auto& record : *records) {
          if (familyOfRecord(record) == AF_INET) {
            chosen = &record;
            break;
          }
          if (!chosen && familyOfRecord(record) == AF_INET6) chosen = &record;
        }
        if (!chosen) {
          impl->finishSend(PLMStreamSocket::gaiError(EAI_FAIL));
          return;
        }
        impl->sendCurrentTo(*chosen);
      });
    });
  }

  void sendCurrentTo(const PLMData& address) {
    int family = familyOfRecord(address);
    PLMError error;
    if (family == AF_UNSPEC) {
      finishSend(badParamError("Unknown address family"));
      return;
    }
    if (ensureDescriptor(family, &error) < 0) {
      finishSend(error);
      return;
    }
    recordPreferred(address, family);
    currentAddress = address;
    attemptSend();
  }

  void attemptSend() {
    Family& state = familyState(familyOfRecord(currentAddress));
    const PLMData& data = current->data;
    for (;;) {
      ssize_t n = ::sendto(state.fd, data.data(), data.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(currentAddress.data()),
                           static_cast<socklen_t>(currentAddress.size()));
      if (n >= 0) {
        finishSend(std::nullopt);
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        if (!state.writeSourceResumed) {
          state.writeSourceResumed = true;
          state.writeSource->resume();
        }
        return;
      }
      finishSend(posixError(errno, "Error in sendto() function"));
      return;
    }
  }

  void writeReady(int family) {
    Family& state = familyState(family);
    if (state.writeSourceResumed) {
      state.writeSourceResumed = false;
      state.writeSource->suspend();
    }
    if (current && familyOfRecord(currentAddress) == family) attemptSend();
    if (waitingForRoom && !sendQueue.empty() && familyOfRecord(*sendQueue.front().address) == family) {
      waitingForRoom = false;
      maybeDequeueSend();
    }
  }

  void finishSend(std::optional<PLMError> error) {
    if (!current) return;
    int64_t tag = current->tag;
    current.reset();
    currentAddress.clear();
    cancelSendTimer();
    if (error) {
      reportNotSent(tag, *error);
    } else {
      reportSent(tag);
    }
    maybeDequeueSend();
  }

  // ---- receiving

  bool isFromPreferredRemote(const sockaddr_storage& from) const {
    const auto* preferred = reinterpret_cast<const sockaddr*>(preferredAddress->data());
    if (from.ss_family == AF_INET) {
      if (preferredFamily != AF_INET) return false;
      const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
      const auto* b = reinterpret_cast<const sockaddr_in*>(preferred);
      return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port;
    }
    if (from.ss_family == AF_INET6) {
      if (preferredFamily != AF_INET6) return false;
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
      const auto* b = reinterpret_cast<const sockaddr_in6*>(preferred);
      return std::memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0 && a->sin6_port == b->sin6_port;
    }
    return false;
  }

  struct Received {
    PLMData data, address;
    std::shared_ptr<void> context;
  };

  // Drains up to kMaxDatagramsPerPass datagrams with recvmmsg, a batch at a time into
  // buffers from the memory pool kept for the socket's life, and hands the pass's
  // datagrams to the delegate in one block, in order.
  void receivePass(int family) {
    std::vector<Received> received;
    receiveInto(family, received);
    if (received.empty()) return;
    notify([received = std::move(received)](PLMUDPSocketDelegate& d, const PLMUDPSocketPtr& s) mutable {
      for (auto& datagram : received) d.udpSocketDidReceiveData(s, datagram.data, datagram.address, datagram.context);
    });
  }

  void receiveInto(int family, std::vector<Received>& received) {
    Family& state = familyState(family);
    size_t maximum = family == AF_INET6 ? maxReceive6 : maxReceive4;
    if (maximum == 0) maximum = 1;
    // Small datagrams come many to a call; at most 64 KiB of buffers per socket.
    const size_t batch = std::clamp<size_t>(kBatchBytes / maximum, 1, kMaxBatch);
    if (receiveBufferSize < maximum * batch) {
      if (receiveBuffer) plm_mem_free(receiveBuffer);
      receiveBuffer = static_cast<uint8_t*>(plm_mem_malloc(maximum * batch));
      receiveBufferSize = receiveBuffer ? maximum * batch : 0;
      if (!receiveBuffer) {
        closeWithError(PLMError(kPLMUDPSocketErrorDomain, PLMUDPSocketOtherError, "Out of memory for a datagram"));
        return;
      }
    }
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch];
    sockaddr_storage senders[kMaxBatch];
    int done = 0;
    while (done < kMaxDatagramsPerPass) {
      if (closed || !receiving || state.fd < 0) return;
      const unsigned int want = unsigned(std::min<size_t>(batch, size_t(kMaxDatagramsPerPass - done)));
      for (unsigned int i = 0; i < want; i++) {
        vectors[i] = {receiveBuffer + i * maximum, maximum};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      }
      const int n = ::recvmmsg(state.fd, messages, want, MSG_DONTWAIT, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        closeWithError(posixError(errno, "Error in recvfrom() function"));
        return;
      }
      if (n == 0) return;
      done += n;
      for (int i = 0; i < n; i++) {
        const sockaddr_storage& from = senders[i];
        if (onlyFromPreferred && preferredAddress && !isFromPreferredRemote(from)) continue;
        const auto* a = reinterpret_cast<const uint8_t*>(&from);
        PLMData address(a, a + messages[i].msg_hdr.msg_namelen);
        const uint8_t* bytes = receiveBuffer + size_t(i) * maximum;
        PLMData data(bytes, bytes + std::min<size_t>(messages[i].msg_len, maximum));
        std::shared_ptr<void> context;
        if (receiveFilter && !receiveFilter(data, address, &context)) continue;
        received.push_back({std::move(data), std::move(address), std::move(context)});
      }
      // A short batch: the queue is empty for now.
      if (unsigned(n) < want) return;
    }
  }

  void setReceiving(bool on) {
    receiving = on;
    for (Family* state : {&v4, &v6}) {
      if (!state->readSource) continue;
      if (on) {
        state->readSource->resume();
      } else {
        state->readSource->suspend();
      }
    }
  }

  // ---- closing

  void closeWithError(std::optional<PLMError> error) {
    if (closed) return;
    closed = true;
    receiving = false;
    sendQueue.clear();
    queuedSendBytes = 0;
    waitingForRoom = false;
    current.reset();
    currentAddress.clear();
    cancelSendTimer();
    teardownDescriptors();
    if (madeDescriptor) {
      notify([error](PLMUDPSocketDelegate& d, const PLMUDPSocketPtr& s) { d.udpSocketDidClose(s, error); });
    }
  }
};

// ---- creation

PLMUDPSocketPtr PLMUDPSocket::create(std::weak_ptr<PLMUDPSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                                     PLMDispatchQueuePtr socketQueue) {
  return std::make_shared<PLMUDPSocket>(std::move(delegate), std::move(delegateQueue), std::move(socketQueue));
}

PLMUDPSocket::PLMUDPSocket(std::weak_ptr<PLMUDPSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                           PLMDispatchQueuePtr socketQueue)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->delegate = std::move(delegate);
  impl_->delegateQueue = std::move(delegateQueue);
  impl_->socketQueue =
      socketQueue ? std::move(socketQueue)
                  : PLMDispatchQueue::serial("com.ambrelio.pellumo.udp-socket.socket-queue", PLMQos::UserInitiated);
}

PLMUDPSocket::~PLMUDPSocket() = default;

void PLMUDPSocket::setMaxReceiveSizesInConstructor(uint16_t sizeIPv4, uint32_t sizeIPv6) {
  impl_->maxReceive4 = sizeIPv4;
  impl_->maxReceive6 = sizeIPv6;
}

// ---- delegate and queues

std::shared_ptr<PLMUDPSocketDelegate> PLMUDPSocket::delegate() const {
  return impl_->socketQueue->syncValue([&] { return impl_->delegate.lock(); });
}

void PLMUDPSocket::setDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate) {
  auto* impl = impl_.get();
  auto weak = weak_from_this();
  impl->runOnQueue([weak, delegate = std::move(delegate)] {
    if (auto self = weak.lock()) self->impl_->delegate = delegate;
  });
}

void PLMUDPSocket::synchronouslySetDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate) {
  impl_->socketQueue->sync([&] { impl_->delegate = std::move(delegate); });
}

void PLMUDPSocket::setDelegateQueue(PLMDispatchQueuePtr queue) {
  impl_->socketQueue->sync([&] { impl_->delegateQueue = std::move(queue); });
}

const PLMDispatchQueuePtr& PLMUDPSocket::socketQueue() const {
  return impl_->socketQueue;
}

// ---- configuration

uint16_t PLMUDPSocket::maxReceiveIPv4BufferSize() const {
  return impl_->socketQueue->syncValue([&] { return impl_->maxReceive4; });
}

void PLMUDPSocket::setMaxReceiveIPv4BufferSize(uint16_t size) {
  auto weak = weak_from_this();
  impl_->runOnQueue([weak, size] {
    if (auto self = weak.lock()) self->impl_->maxReceive4 = size;
  });
}

uint32_t PLMUDPSocket::maxReceiveIPv6BufferSize() const {
  return impl_->socketQueue->syncValue([&] { return impl_->maxReceive6; });
}

void PLMUDPSocket::setMaxReceiveIPv6BufferSize(uint32_t size) {
  auto weak = weak_from_this();
  impl_->runOnQueue([weak, size] {
    if (auto self = weak.lock()) self->impl_->maxReceive6 = size;
  });
}

void PLMUDPSocket::bindToInterface(const std::string& name) {
  if (name.empty()) return;
  auto weak = weak_from_this();
  impl_->runOnQueue([weak, name] {
    if (auto self = weak.lock()) self->impl_->boundInterface = name;
  });
}

std::string PLMUDPSocket::boundInterface() const {
  return impl_->socketQueue->syncValue([&] { return impl_->boundInterface; });
}

void PLMUDPSocket::receiveOnlyFromPreferredRemoteAddress() {
  auto weak = weak_from_this();
  impl_->runOnQueue([weak] {
    if (auto self = weak.lock()) self->impl_->onlyFromPreferred = true;
  });
}

bool PLMUDPSocket::isReceivingOnlyFromPreferredRemoteAddress() const {
  return impl_->socketQueue->syncValue([&] { return impl_->onlyFromPreferred; });
}

std::optional<PLMData> PLMUDPSocket::preferredRemoteAddress() const {
  return impl_->socketQueue->syncValue([&] { return impl_->preferredAddress; });
}

std::string PLMUDPSocket::preferredRemoteHost() const {
  return impl_->socketQueue->syncValue([&] { return impl_->preferredHost; });
}

uint16_t PLMUDPSocket::preferredRemotePort() const {
  return impl_->socketQueue->syncValue([&] { return impl_->preferredPort; });
}

int32_t PLMUDPSocket::preferredRemoteFamily() const {
  return impl_->socketQueue->syncValue([&] { return impl_->preferredFamily; });
}

void PLMUDPSocket::setReceiveFilter(ReceiveFilter filter) {
  auto weak = weak_from_this();
  impl_->runOnQueue([weak, filter = std::move(filter)] {
    if (auto self = weak.lock()) self->impl_->receiveFilter = filter;
  });
}

void PLMUDPSocket::setReportsSentData(bool reports) {
  auto weak = weak_from_this();
  impl_->runOnQueue([weak, reports] {
    if (auto self = weak.lock()) self->impl_->reportsSentData = reports;
  });
}

uint64_t PLMUDPSocket::droppedSendCount() {
  return gDroppedSends.load(std::memory_order_relaxed);
}

// ---- sending

void PLMUDPSocket::sendData(PLMData data, const std::string& host, uint16_t port, double timeout, int64_t tag) {
  if (data.empty()) return;
  SendPacket packet;
  packet.data = std::move(data);
  packet.timeout = timeout;
  packet.tag = tag;
  packet.port = port;
  if (host.empty()) {
    packet.error = badParamError("Invalid host. Should be an address or a domain.");
  } else if (PLMIPHelper::isIPv4Address(host)) {
    packet.address = ipv4Record(host, port);
  } else if (PLMIPHelper::isIPv6Address(host)) {
    packet.address = ipv6Record(host, port);
    if (!packet.address) packet.error = badParamError("Invalid IP. " + host + " Should be IP address string.");
  } else {
    packet.host = host;
  }
  impl_->enqueueSendFromAnyThread(std::move(packet));
}

void PLMUDPSocket::sendData(PLMData data, const PLMData& address, double timeout, int64_t tag) {
  if (data.empty()) return;
  SendPacket packet;
  packet.data = std::move(data);
  packet.timeout = timeout;
  packet.tag = tag;
  if (familyOfRecord(address) == AF_UNSPEC) {
    packet.error = badParamError("Unknown address family");
  } else {
    packet.address = address;
  }
  impl_->enqueueSendFromAnyThread(std::move(packet));
}

// ---- receiving and closing

bool PLMUDPSocket::beginReceiving(PLMError* error) {
  return impl_->socketQueue->syncValue([&] {
    if (impl_->closed) {
      if (error) *error = socketClosedError();
      return false;
    }
    impl_->setReceiving(true);
    return true;
  });
}

void PLMUDPSocket::pauseReceiving() {
  impl_->socketQueue->sync([&] { impl_->setReceiving(false); });
}

void PLMUDPSocket::close() {
  impl_->socketQueue->sync([&] { impl_->closeWithError(std::nullopt); });
}

bool PLMUDPSocket::isClosed() const {
  return impl_->socketQueue->syncValue([&] { return impl_->closed; });
}

// ---- addresses

PLMData PLMUDPSocket::localAddressIPv4() const {
  return impl_->socketQueue->syncValue([&] { return localRecord(impl_->v4.fd); });
}

PLMData PLMUDPSocket::localAddressIPv6() const {
  return impl_->socketQueue->syncValue([&] { return localRecord(impl_->v6.fd); });
}

uint16_t PLMUDPSocket::localPortIPv4() const {
  PLMData record = localAddressIPv4();
  return record.empty() ? 0 : PLMStreamSocket::portFromAddress(record);
}

uint16_t PLMUDPSocket::localPortIPv6() const {
  PLMData record = localAddressIPv6();
  return record.empty() ? 0 : PLMStreamSocket::portFromAddress(record);
}

// ---- errors

PLMError PLMUDPSocket::badConfigError(const std::string& message) {
  return PLMError(kPLMUDPSocketErrorDomain, PLMUDPSocketBadConfigError, message);
}

PLMError PLMUDPSocket::badParamError(const std::string& message) {
  return PLMError(kPLMUDPSocketErrorDomain, PLMUDPSocketBadParamError, message);
}

PLMError PLMUDPSocket::sendTimeoutError() {
  return PLMError(kPLMUDPSocketErrorDomain, PLMUDPSocketSendTimeoutError, "Send operation timed out");
}

PLMError PLMUDPSocket::socketClosedError() {
  return PLMError(kPLMUDPSocketErrorDomain, PLMUDPSocketClosedError, "Socket closed");
}
