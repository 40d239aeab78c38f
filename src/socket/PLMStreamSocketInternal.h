#pragma once
// Private state of PLMStreamSocket, shared by its implementation files only.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMLog.h"
#include "socket/PLMStreamSocket.h"
#include "socket/PLMStreamSocketPreBuffer.h"
#include "socket/PLMStreamSocketTLSPump.h"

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

// The read side: open; ended by the peer; or half-closed (the owner heard
// socketDidCloseReadStream and the socket stays open for writes).
enum class ReadEnd { Open, PeerEnded, HalfClosed };

// Option bits of Impl::config.
enum Config : uint16_t {
  kIPv4Disabled = 1 << 0,
  kIPv6Disabled = 1 << 1,
  kPreferIPv6 = 1 << 2,
  kAllowHalfDuplexConnection = 1 << 3,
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

// One read request, or the TLS start (special) that sits in both queues.
struct ReadPacket {
  bool special = false;
  std::shared_ptr<const PLMTLSOptions> tlsOptions;
  std::shared_ptr<PLMData> buffer;
  size_t startOffset = 0;
  size_t bytesDone = 0;
  size_t maxLength = 0;
  double timeout = -1;
  size_t readLength = 0;
  PLMData term;
  bool bufferOwner = true;
  size_t originalBufferLength = 0;
  int64_t tag = 0;
  bool sslPassthroughEnabled = false;

  // Room in the buffer past the bytes done.
  size_t freeRoom() const;
  void ensureCapacityForAdditionalDataOfLength(size_t length);
  uint8_t* writePointer() { return buffer->data() + startOffset + bytesDone; }
  // Bytes still wanted (readLength or maxLength), or SIZE_MAX when unbounded.
  size_t missing() const;
  // For a terminator read: pre-buffer bytes to take up to and including the
  // terminator; `found` tells whether it was found.
  size_t readLengthForTermWithPreBuffer(const PLMStreamSocketPreBuffer& preBuffer, bool* found) const;
  // For a terminator read straight into the buffer: after `bytes` new bytes, the
  // count of bytes past the terminator (-1 when not found).
  long searchForTermAfterPreBuffering(size_t bytes) const;
};

struct WritePacket {
  bool special = false;
  std::shared_ptr<const PLMTLSOptions> tlsOptions;
  PLMData buffer;
  size_t bytesDone = 0;
  int64_t tag = 0;
  double timeout = -1;
  bool sslPassthroughEnabled = false;
  std::deque<uint32_t> tlsChunkSizes;
};

// What one read pass did: whether the read is done, the end of the stream seen,
// waiting for readiness, an error, and the bytes it moved into the packet.
struct ReadPass {
  bool done = false;
  bool socketEOF = false;
  bool waiting = false;
  std::optional<PLMError> error;
  size_t bytesTaken = 0;
};

// What one write step sent, and whether it waits for writability or failed.
struct WriteStep {
  size_t bytesWritten = 0;
  bool waiting = false;
  std::optional<PLMError> error;
};

// One candidate of a concurrent connect.
struct Candidate {
  int fd = -1;
  PLMData address;
};

}  // namespace plm::socket

struct PLMStreamSocket::Impl {
  using ReadPacket = plm::socket::ReadPacket;
  using WritePacket = plm::socket::WritePacket;
  using ReadPass = plm::socket::ReadPass;
  using WriteStep = plm::socket::WriteStep;

  Impl();
  ~Impl();

  PLMStreamSocket* owner = nullptr;
  uint64_t index = 0;

  bool tls13 = true;
  bool tfo = false;
  uint32_t tfoStatus = 0;
  std::shared_ptr<PLMDispatchSource> tfoSynSource;
  bool synSourceSuspended = true;
  double tfoFirstWriteTime = 0;
  bool containerApp = false;
  bool tcpMaxReceiveBufferEnabled = false;
  std::string originalTargetAddressString;
  uint16_t originalTargetPort = 0;
  std::string containerAppBoundInterface;
  std::string boundInterface;
  bool viaMultipleInterfaces = false;
  plm::socket::State state = plm::socket::State::Idle;
  // The rest of the lifecycle; a close puts all of it back (resetLifecycle).
  plm::socket::TLSPhase tlsPhase = plm::socket::TLSPhase::None;
  plm::socket::Closing closing = plm::socket::Closing::No;
  plm::socket::ReadEnd readEnd = plm::socket::ReadEnd::Open;
  // The current read or write waits for the delegate's answer to its time-out.
  bool readsPaused = false;
  bool writesPaused = false;
  // The kernel took all that was offered last, so a send may run without waiting for
  // writability.
  bool canAcceptBytes = false;
  bool readSourceSuspended = false;
  bool writeSourceSuspended = false;
  // Set by the destructor: callbacks from here on carry a null socket.
  bool dying = false;
  uint16_t config = 0;
  std::weak_ptr<PLMStreamSocketDelegate> delegate;
  PLMDispatchQueuePtr delegateQueue;

  // Connect attempts: one source per pending single attempt (per family).
  std::vector<std::shared_ptr<PLMDispatchSource>> connectSources;
  // Concurrent connect: sources of the candidates still racing; null once the race ends.
  std::unique_ptr<std::vector<std::shared_ptr<PLMDispatchSource>>> additionalConnectSources;
  std::vector<int> additionalSocket4List;
  std::vector<int> additionalSocket6List;

  int socket4FD = -1;
  int socket6FD = -1;
  int socketUN = -1;
  std::string socketUrl;
  int stateIndex = 0;
  std::optional<PLMData> connectInterface4;
  std::optional<PLMData> connectInterface6;
  std::optional<PLMData> connectInterfaceUN;
  PLMDispatchQueuePtr socketQueue;

  std::shared_ptr<PLMDispatchSource> accept4Source, accept6Source, acceptUNSource;
  std::shared_ptr<PLMDispatchTimer> connectTimer;
  std::shared_ptr<PLMDispatchTimer> tlsHandshakeTimer;
  std::shared_ptr<PLMDispatchSource> readSource, writeSource;
  PLMBlock readCloser, writeCloser;  // cancel handlers; the second one closes the descriptor
  std::shared_ptr<PLMDispatchTimer> readTimer, writeTimer;
  // Null after a close: a closed socket takes no further requests.
  std::unique_ptr<std::deque<ReadPacket>> readQueue;
  std::unique_ptr<std::deque<WritePacket>> writeQueue;
  std::optional<ReadPacket> currentRead;
  std::optional<WritePacket> currentWrite;
  uint64_t socketFDBytesAvailable = 0;
  std::unique_ptr<PLMStreamSocketPreBuffer> preBuffer;

  // The TLS session and the bytes it moves (see PLMStreamSocketTLSPump.h).
  std::unique_ptr<PLMStreamSocketTLSPump> tls;

  // Serial numbers of the current read and write, so a late time-out answer is ignored.
  uint64_t readSerial = 0;
  uint64_t writeSerial = 0;

  std::shared_ptr<void> userData;
  double alternateAddressDelay = 1.0;

  // ---- helpers
  bool onSocketQueue() const { return socketQueue->isCurrent(); }
  void runOnSocketQueueSync(const PLMBlock& block) const { socketQueue->sync(block); }
  void runOnSocketQueueAsync(PLMBlock block) const;
  void moveTo(plm::socket::State next) { state = next; }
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

  // Queues a callback on the delegate queue with a strong socket and delegate.
  template <class F>
  void notify(F&& f) {
    if (!delegateQueue) return;
    auto d = delegate.lock();
    if (!d) return;
    auto self = dying ? PLMStreamSocketPtr() : owner->weak_from_this().lock();
    delegateQueue->async([d = std::move(d), self = std::move(self), f = std::forward<F>(f)]() mutable { f(*d, self); });
  }

  // ---- checks shared by connecting and listening (PLMStreamSocket.cpp); `verb` is
  // "connect" or "accept".
  bool checkDelegate(const char* verb, PLMError* error) const;
  bool checkNotStarted(const char* verb, PLMError* error) const;
  bool checkFamilies(PLMError* error) const;
  bool resolveInterface(const std::string* description, uint16_t port, PLMData* address4, PLMData* address6,
                        PLMError* error) const;
  void setSourceSuspended(const std::shared_ptr<PLMDispatchSource>& source, bool& isSuspended, bool suspended);
  // A one-shot timer on the socket queue.
  std::shared_ptr<PLMDispatchTimer> oneShotTimer(double seconds, PLMBlock handler);

  // Runs a connect or accept call on the socket queue: the body answers whether it
  // started and fills the error otherwise.
  template <class F>
  bool runCall(PLMError* error, F&& body) {
    bool result = false;
    PLMError failure;
    socketQueue->sync([&] { result = body(&failure); });
    if (!result && error) *error = failure;
    return result;
  }

  // ---- lifecycle (PLMStreamSocket.cpp)
  void closeWithError(std::optional<PLMError> error);
  void maybeClose();
  void setupReadAndWriteSourcesForNewlyConnectedSocket(int fd);
  static void closeDescriptor(int fd, uint64_t index, const char* what);

  // ---- connecting (PLMStreamSocketConnect.cpp)
  bool preConnectWithInterface(const std::string* interface, PLMError* error);
  bool preConnectWithUrl(const std::string& path, PLMError* error);
  void lookupDidSucceed(int aStateIndex, std::optional<PLMData> address4, std::optional<PLMData> address6);
  void lookupDidFail(int aStateIndex, const PLMError& error);
  bool connectWithAddress4(const std::optional<PLMData>& address4, const std::optional<PLMData>& address6,
                           PLMError* error);
  bool connectWithAddressUN(const PLMData& address, PLMError* error);
  bool bindSocket(int fd, const std::optional<PLMData>& connectInterface, PLMError* error);
  int createSocket(int family, const std::optional<PLMData>& connectInterface, const std::string& bound,
                   PLMError* error);
  void connectSocket(int fd, const PLMData& address, int aStateIndex);
  // The common start of an attempt or race candidate: false (and the descriptor
  // closed) when the socket connected meanwhile, else the begin report is sent.
  bool beginAttempt(int fd, const PLMData& address);
  // An attempt (or race candidate) that failed at once: later, on the socket queue,
  // close its descriptor and report the failure when no other attempt is left.
  void attemptFailedLater(int fd, int aStateIndex, PLMError failure, bool candidate);
  // An attempt's handshake ended with the socket's pending error (0: connected).
  void attemptFinished(int fd, int aStateIndex, int pendingError, bool candidate, bool app, double start);
  bool anyAttemptLeft(bool candidate) const;
  void closeSocket(int fd);
  void closeUnusedSocket(int fd);
  bool anyConnectSocketLeft() const;
  void didConnect(int aStateIndex);
  void didNotConnect(int aStateIndex, const PLMError& error);
  void startConnectTimeout(double timeout);
  void endConnectTimeout();
  void doConnectTimeout();
  void concurrentLookupDidSucceed(int aStateIndex, std::vector<PLMData> address4s, std::vector<PLMData> address6s);
  bool concurrentConnectWithAddresses(const std::vector<PLMData>& address4s, const std::vector<PLMData>& address6s,
                                      PLMError* error);
  void concurrentConnectSocket(int fd, const PLMData& address, int aStateIndex);
  bool anyCandidateOpen() const;

  // ---- accepting (PLMStreamSocketAccept.cpp)
  bool doAccept(int listenFD);
  std::shared_ptr<PLMDispatchSource> makeAcceptSource(int fd);

  // ---- addresses (PLMStreamSocketAddress.cpp)
  int currentFD() const;

  // ---- reading (PLMStreamSocketRead.cpp)
  void enqueueRead(ReadPacket packet);
  void maybeDequeueRead();
  void doReadData();
  // One read pass: whether it may run now, bytes from the pre-buffer, then from the
  // connection (a TLS or plain receive, counted by the read's kind), and what follows.
  bool readPassMayRun(uint64_t& estimatedBytesAvailable);
  size_t takeFromPreBuffer(ReadPacket& read, bool* termFound);
  void readFromPreBuffer(ReadPacket& read, ReadPass& pass);
  void readFromConnection(ReadPacket& read, uint64_t estimatedBytesAvailable, ReadPass& pass);
  size_t receivePlain(uint8_t* buffer, size_t bytesToRead, ReadPass& pass);
  void acceptReceived(ReadPacket& read, size_t bytesRead, bool readIntoPreBuffer, ReadPass& pass);
  void finishReadPass(ReadPacket& read, const ReadPass& pass);
  void doReadEOF();
  void completeCurrentRead();
  void endCurrentRead();
  void setupReadTimerWithTimeout(double timeout);
  void doReadTimeout();
  void doReadTimeoutWithExtension(double extension);
  void shrinkPreBuffer();

  // ---- writing (PLMStreamSocketWrite.cpp)
  void maybeDequeueWrite();
  void doWriteData();
  // One write pass: whether it may run now, one TLS or plain send step, and the
  // accounting both share.
  bool writePassMayRun();
  WriteStep writePlainStep(WritePacket& write, int fd);
  void finishWriteStep(WritePacket& write, const WriteStep& step);
  void completeCurrentWrite();
  void endCurrentWrite();
  void setupWriteTimerWithTimeout(double timeout);
  void doWriteTimeout();
  void doWriteTimeoutWithExtension(double extension);
  void fastOpenCheckAfterWrite(int fd);
  ssize_t sendNoSignal(int fd, const uint8_t* bytes, size_t length);
  // One send of the plain writes and of the TLS session's records: the bytes go out,
  // the delegate hears of them, the fast-open check runs; `code` keeps send's errno.
  ssize_t sendStep(int fd, const uint8_t* bytes, size_t length, int* code);

  // ---- TLS (PLMStreamSocketTLS.cpp)
  void maybeStartTLS();
  void startTLSWithClient();
  void continueSSLHandshake();
  void endTLSHandshakeTimeout();
};

// Log lines of the socket carry the class tag and the connection index.
#define PLM_SOCKET_TAG "[PLMStreamSocket] #{} "
