#pragma once
// Private state of PLMStreamSocket, shared by its implementation files only: the
// lifecycle and the parts it wires together (members in PLMStreamSocketInternal.cpp).
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMLog.h"
#include "socket/PLMSocketAddress.h"
#include "socket/PLMStreamSocket.h"
#include "socket/PLMStreamSocketCallbacks.h"
#include "socket/PLMStreamSocketConnector.h"
#include "socket/PLMStreamSocketReader.h"
#include "socket/PLMStreamSocketTLSPump.h"
#include "socket/PLMStreamSocketWriter.h"

namespace plm::socket {

// How far the socket's one TLS start has come. startTLS puts a marker in both queues
// (Queued); each queue that reaches it brings its side to the start; with both sides
// there the handshake runs until the session is secure.
enum class TLSPhase { None, Queued, ReadSideAtStart, WriteSideAtStart, Handshaking, Secure };

// What the owner asked of an open socket: to close once the queued reads, the queued
// writes, or both are done. Once asked, the socket takes no new request.
enum class Closing : uint8_t { No = 0, AfterReads = 1, AfterWrites = 2, AfterReadsAndWrites = 3 };

inline Closing operator|(Closing a, Closing b) {
  return static_cast<Closing>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// The read side: open; ended by the peer; reset by the peer (what was read is still
// delivered, then the socket closes with the reset, never half-closed); or half-closed
// (the owner heard socketDidCloseReadStream and the socket stays open for writes).
enum class ReadEnd { Open, PeerEnded, PeerReset, HalfClosed };

// Option bits of Impl::config.
enum Config : uint16_t {
  kIPv4Disabled = 1 << 0,
  kIPv6Disabled = 1 << 1,
  kPreferIPv6 = 1 << 2,
  kAllowHalfDuplexConnection = 1 << 3,
  kReusePort = 1 << 4,
};

// The lifecycle of a socket (see the header's contract): idle -> connecting |
// listening -> connected -> idle (closed). Moves only through Impl::moveTo.
enum class State { Idle, Connecting, Listening, Connected };

inline PLMDuration seconds(double s) {
  return std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(s));
}

// Monotonic seconds, for durations.
inline double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline constexpr size_t kPreBufferInitialCapacity = 1024;
inline constexpr size_t kPreBufferShrinkSize = 32768;
inline constexpr double kTLSHandshakeTimeout = 5.0;

}  // namespace plm::socket

struct PLMStreamSocket::Impl {
  Impl();
  ~Impl();

  PLMStreamSocket* owner = nullptr;
  uint64_t index = 0;

  bool tls13 = true;
  bool tfo = false;
  uint32_t tfoStatus = 0;
  bool containerApp = false;
  std::string originalTargetAddressString;
  uint16_t originalTargetPort = 0;
  plm::socket::State state = plm::socket::State::Idle;
  // The rest of the lifecycle; a close puts all of it back (resetLifecycle).
  plm::socket::TLSPhase tlsPhase = plm::socket::TLSPhase::None;
  plm::socket::Closing closing = plm::socket::Closing::No;
  plm::socket::ReadEnd readEnd = plm::socket::ReadEnd::Open;
  // The owner ended our sending side (shutdownWrite): the peer's end then ends the
  // connection, half-close or not.
  bool writeShut = false;
  // The close sends a reset (resetAfterWriting, resetNow); after writing it first waits
  // up to `resetWait` seconds for the peer's acknowledgement of every byte, checked
  // every `resetPoll` seconds (the kernel tells of no acknowledgement by itself).
  bool resetsOnClose = false;
  bool resetPollPending = false;
  double resetWait = 0;
  double resetDeadline = 0;
  double resetPoll = 0;
  // Set by the destructor: callbacks from here on carry a null socket.
  bool dying = false;
  uint16_t config = 0;
  // Listeners of a reuse-port group: how many share the port (0: the kernel's hash).
  uint16_t reusePortGroup = 0;
  std::weak_ptr<PLMStreamSocketDelegate> delegate;
  PLMDispatchQueuePtr delegateQueue;

  int socket4FD = -1;
  int socket6FD = -1;
  int socketUN = -1;
  std::string socketUrl;
  PLMDispatchQueuePtr socketQueue;

  std::shared_ptr<PLMDispatchSource> accept4Source, accept6Source, acceptUNSource;
  std::shared_ptr<PLMDispatchTimer> tlsHandshakeTimer;

  // The four parts below, made together with the socket and ended in the order listed
  // backwards; each pointer is into them for the socket's whole life. Two blocks, each
  // small enough for the allocator's per-thread cache (one of all four is not).
  struct ReadParts;
  struct WriteParts;
  std::unique_ptr<ReadParts> readParts;
  std::unique_ptr<WriteParts> writeParts;
  // The TLS session and the bytes it moves (see PLMStreamSocketTLSPump.h).
  PLMStreamSocketTLSPump* tls = nullptr;
  // The read requests, the pre-buffer and the read pass (see PLMStreamSocketReader.h).
  PLMStreamSocketReader* reader = nullptr;
  // The write requests and the write pass (see PLMStreamSocketWriter.h).
  PLMStreamSocketWriter* writer = nullptr;
  // Look-ups, attempts and the concurrent race (see PLMStreamSocketConnector.h); null
  // until connecting() makes it.
  PLMStreamSocketConnector* connector = nullptr;
  PLMStreamSocketConnector& connecting();

  std::shared_ptr<void> userData;

  // Requests (reads, writes, the TLS start, the closes after them) queued from
  // elsewhere that have not run yet.
  std::atomic<uint32_t> requestsWaiting{0};

  // ---- helpers
  bool onSocketQueue() const { return socketQueue->isCurrent(); }
  // Takes a request in the order requests were made. A read or write made on the
  // socket queue while none waits runs at once: a connection's requests, made from its
  // callbacks, then cost no block each. `mayRunNow` false always queues it.
  template <class F>
  void request(F f, bool mayRunNow = true) {
    if (mayRunNow && requestRunsNow()) return f();
    requestsWaiting.fetch_add(1, std::memory_order_acq_rel);
    socketQueue->async(whileAlive([this, f = std::move(f)]() mutable {
      requestsWaiting.fetch_sub(1, std::memory_order_acq_rel);
      f();
    }));
  }
  // Whether a read or write asked now runs at once (see request).
  bool requestRunsNow() const { return requestsWaiting.load(std::memory_order_acquire) == 0 && onSocketQueue(); }
  // Runs `f` before returning: in place on the socket's queue (no block made for it),
  // else through a sync.
  template <class F>
  void runOnSocketQueueSync(F&& f) const {
    if (onSocketQueue()) {
      f();
    } else {
      socketQueue->sync(f);
    }
  }
  void runOnSocketQueueAsync(PLMBlock block) const;
  // A getter's answer: read in place on the socket's queue (no sync, no block wrapped
  // for it), else through a sync.
  template <class F>
  auto valueOnSocketQueue(F&& f) const -> decltype(f()) {
    if (onSocketQueue()) return f();
    return socketQueue->syncValue(std::forward<F>(f));
  }
  // A block that runs `f` only while the socket lives, holding it for the call: the
  // socket's handlers and its own queued blocks. It is a pass of the socket: callbacks
  // it makes are delivered once it returns.
  template <class F>
  static PLMBlock whileAlive(std::weak_ptr<PLMStreamSocket> socket, F f) {
    return [socket = std::move(socket), f = std::move(f)]() mutable {
      if (auto self = socket.lock()) {
        Pass pass(self);
        f();
      }
    };
  }
  template <class F>
  PLMBlock whileAlive(F f) const {
    return whileAlive(owner->weak_from_this(), std::move(f));
  }
  // Runs `f` as a pass of the socket while it still lives: for a handler that a part of
  // the socket holds, which then captures no reference to the socket.
  template <class F>
  void whileLives(F&& f) const {
    if (auto self = lockSelf()) {
      Pass pass(self);
      f();
    }
  }
  // The socket while it lives; the weak reference is copied once, not per call.
  PLMStreamSocketPtr lockSelf() const {
    if (auto self = weakSelf.lock()) return self;
    weakSelf = owner->weak_from_this();
    return weakSelf.lock();
  }
  mutable std::weak_ptr<PLMStreamSocket> weakSelf;
  void moveTo(plm::socket::State next) {
    state = next;
    if (next != plm::socket::State::Idle) atRest = false;
  }
  // Closed, and nothing started since: every part is at rest and the descriptors are
  // gone, so the destructor's close has nothing to do.
  bool atRest = false;
  bool started() const { return state != plm::socket::State::Idle; }
  bool connected() const { return state == plm::socket::State::Connected; }
  void resetLifecycle();
  // Whether a new read, write or TLS start is taken.
  bool takesRequests() const { return started() && closing == plm::socket::Closing::No; }
  bool closesAfterReads() const { return (static_cast<uint8_t>(closing) & 1) != 0; }
  bool closesAfterWrites() const { return (static_cast<uint8_t>(closing) & 2) != 0; }
  bool secure() const { return tlsPhase == plm::socket::TLSPhase::Secure; }
  bool handshaking() const { return tlsPhase == plm::socket::TLSPhase::Handshaking; }
  bool readsAtTLSStart() const { return tlsPhase == plm::socket::TLSPhase::ReadSideAtStart || handshaking(); }
  bool writesAtTLSStart() const { return tlsPhase == plm::socket::TLSPhase::WriteSideAtStart || handshaking(); }
  // One queue reached the TLS marker; with the other already there the handshake starts.
  void reachTLSStart(bool readSide);
  // A side ran out of requests: when the socket closes after that side's requests it
  // closes now, or once the other side is idle too when it waits for both. False when
  // the socket does not close after this side.
  bool closesAfterDrained(bool readSide);
  // Both sides are done as the close asked: closes now, unless a reset must first wait
  // for the peer's acknowledgements (it then checks again later).
  void closeDrained();

  // Sends a callback to the delegate with a strong socket and delegate; `raw` marks the
  // raw-length callbacks, made only for a delegate that hears them. On a delegate queue
  // of its own the callback is queued there; on the socket queue it waits in the socket
  // for the end of the current pass (see WaitingCallbacks).
  // Answers whether the callback was sent (false: no delegate or delegate queue).
  template <class F>
  bool notify(F&& f, bool raw = false) {
    std::shared_ptr<PLMStreamSocketDelegate> d;
    PLMStreamSocketPtr self;
    switch (callbackWay(d, self, raw)) {
      case CallbackWay::None:
        return false;
      case CallbackWay::Held:
        holdCallback(self ? self : *waiting.held, std::move(d), plm::socket::DelegateCall(std::forward<F>(f)));
        return true;
      case CallbackWay::Queued:
        break;
    }
    delegateQueue->async([d = std::move(d), self = std::move(self), f = std::forward<F>(f)]() mutable { f(*d, self); });
    return true;
  }
  // Where notify's callback goes, decided once for every kind of callback (each kind
  // is a template of its own): nowhere (no delegate, or one that does not hear it),
  // held for the pass under way (`self` left empty) or for a delivery of its own
  // (`self` the socket), or queued to the delegate's queue.
  enum class CallbackWay { None, Held, Queued };
  CallbackWay callbackWay(std::shared_ptr<PLMStreamSocketDelegate>& d, PLMStreamSocketPtr& self, bool raw);

  // ---- callbacks on the socket queue
  // A handler or block of the socket under way. Callbacks it makes wait until the last
  // pass ends and are then delivered there, in order: no delegate call is on the stack
  // then, so none is re-entered. Callbacks the delegate's own calls make while they are
  // delivered follow in the same delivery, each after the callback that made them has
  // returned. Callbacks made outside any pass (from a delegate's call into the socket
  // made elsewhere on the queue) get one queued block for all of them.
  struct Pass {
    explicit Pass(const PLMStreamSocketPtr& socket) : self(socket), outer(socket->impl_->waiting.held) {
      auto& w = self->impl_->waiting;
      w.passes++;
      w.held = &self;
    }
    ~Pass() {
      auto& impl = *self->impl_;
      auto& w = impl.waiting;
      w.held = outer;
      if (--w.passes == 0 && !w.delivering && !w.queued && !w.calls.empty()) impl.deliverCallbacks(self);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    const PLMStreamSocketPtr& self;
    const PLMStreamSocketPtr* outer;
  };
  plm::socket::WaitingCallbacks waiting;
  void holdCallback(const PLMStreamSocketPtr& self, std::shared_ptr<PLMStreamSocketDelegate> d,
                    plm::socket::DelegateCall call);
  void deliverCallbacks(const PLMStreamSocketPtr& self);

  // ---- checks shared by connecting and listening; `verb` is
  // "connect" or "accept".
  bool checkDelegate(const char* verb, PLMError* error) const;
  bool checkNotStarted(const char* verb, PLMError* error) const;
  bool checkFamilies(PLMError* error) const;
  bool resolveInterface(const std::string* description, uint16_t port, PLMData* address4, PLMData* address6,
                        PLMError* error) const;
  void setSourceSuspended(const std::shared_ptr<PLMDispatchSource>& source, bool& isSuspended, bool suspended);
  // A one-shot timer on the socket queue.
  std::shared_ptr<PLMDispatchTimer> oneShotTimer(double seconds, PLMBlock handler);
  // Asks the delegate whether a timed-out read (or write) gets more time: `answer` runs
  // on the socket queue with the extension, at once with 0 when no delegate hears it.
  void askForTimeoutExtension(bool read, int64_t tag, double elapsed, uint64_t done,
                              std::function<void(double extension)> answer);

  // Runs a connect or accept call on the socket queue: the body answers whether it
  // started and fills the error otherwise.
  template <class F>
  bool runCall(PLMError* error, F&& body) {
    bool result = false;
    PLMError failure;
    runOnSocketQueueSync([&] { result = body(&failure); });
    if (!result && error) *error = failure;
    return result;
  }

  // ---- lifecycle
  void closeWithError(std::optional<PLMError> error);
  void maybeClose();
  void setupReadAndWriteSourcesForNewlyConnectedSocket(int fd);
  // A connected descriptor: its sources, then the first queued read and write.
  void startTransfers(int fd);
  static void closeDescriptor(int fd, uint64_t index, const char* what);

  // ---- accepting
  bool doAccept(int listenFD);
  std::shared_ptr<PLMDispatchSource> makeAcceptSource(int fd);

  // ---- addresses
  int currentFD() const;
  // The peer's or the local end of the current descriptor. Kept once read while the
  // socket is connected (neither end changes then, and a flow asks several times, each
  // a system call); a close forgets them.
  const plm::socket::SocketEndpoint& endpoint(bool peer);
  struct KnownEnd {
    int fd = -1;
    plm::socket::SocketEndpoint end;
  };
  KnownEnd knownEnds[2];  // [0] local, [1] peer

  // ---- the TLS start
  void maybeStartTLS();
  void startTLSWithClient();
  void continueSSLHandshake();
  void endTLSHandshakeTimeout();
};

// Log lines of the socket carry the class tag and the connection index.
#define PLM_SOCKET_TAG "[PLMStreamSocket] #{} "
