#pragma once
// PLMStreamSocket: the asynchronous TCP (and local-domain) socket every outbound
// connection, local server and HTTP client stands on.
//
// Contract
// --------
// * Threads and queues. All state of a socket lives on its socket queue (a serial
//   queue given at creation, else a private one). Every public call may be made from
//   any thread: getters and the connect/accept calls run synchronously on the socket
//   queue (inline when the caller already runs on it), setters and requests are queued
//   asynchronously, except that setters, reads and writes made on the socket queue run
//   at once while no request made elsewhere still waits there (requests keep the order
//   they were made in). Calls made from a delegate callback whose delegate queue
//   is the socket queue therefore run at once; nothing here ever waits for the delegate
//   queue, so a delegate may call back into the socket freely (re-entrancy is safe).
// * Delegate. The socket holds its delegate weakly. Every callback of
//   PLMStreamSocketDelegate is delivered asynchronously on the delegate queue (never
//   from inside a call the delegate makes into the socket), only while both a delegate
//   and a delegate queue are set, in the order in which the socket queue produced the
//   events: connect progress, connected, TLS, reads and writes, and
//   socketDidDisconnect last. A callback may arrive after the owner has already changed
//   or closed the socket; the socket argument keeps it alive until the callback
//   returns. When the delegate queue is the socket queue, callbacks are not queued one
//   block each: those one handler or block of the socket makes (a readiness event, a
//   time-out, a queued request) are delivered together once it returns, those a
//   delegate's call from a callback makes follow once that callback has returned, in
//   the same delivery, and those a call made elsewhere on the queue makes share one
//   queued block. The callbacks of two sockets then keep no order between them beyond
//   that of their events.
// * Lifecycle. idle -> connecting | listening -> connected -> idle (closed). A closed
//   socket drops its read and write queues for good: every connection is a new socket
//   object. socketDidDisconnect is sent once, only for a socket that was started; a
//   socket destroyed while open closes its descriptors and reports with a null socket.
// * Reads and writes are requests served one at a time in order (FIFO per direction).
//   Bytes not yet asked for stay in the kernel (the read source is suspended while no
//   read is pending), so the peer is back-pressured by TCP itself.
// * Half-close rule. When the peer ends its sending side the socket closes with
//   "Socket closed by remote peer" once the bytes already buffered have been read. With
//   setAutoDisconnectOnClosedReadStream(false) it instead reports
//   socketDidCloseReadStream once (unless the owner ended our side: shutdownWrite),
//   keeps serving writes, and stays open until the owner disconnects
//   (disconnectAfterWriting flushes queued writes first). The socket never
//   shuts down its own sending side by itself. A reset is no end of the peer's side:
//   the bytes read before it are still delivered, then the socket closes with the
//   POSIX error ECONNRESET, half-close or not, so an owner never takes a reset stream
//   for a whole one.
// * TLS. startTLS queues a TLS start behind every earlier read and write; reads and
//   writes queued after it wait for socketDidSecure. The client session comes from the
//   tls library (PLMSSLObjectInit installs it); the handshake has 5 seconds.
// * Descriptors. A connected socket holds its descriptor (the pool's reactor watches it
//   through one duplicate per readiness source, a loop queue's loop itself); all go when
//   the socket closes.
// * Errors are PLMError values in kPLMStreamSocketErrorDomain (codes below), the POSIX
//   domain (with the failing call in the message), "kCFStreamErrorDomainNetDB" for name
//   look-ups and "kCFStreamErrorDomainSSL" for TLS status codes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMTLSOptions.h"
#include "platform/PLMValue.h"

class PLMStreamSocket;
using PLMStreamSocketPtr = std::shared_ptr<PLMStreamSocket>;

inline constexpr const char* kPLMStreamSocketErrorDomain = "PLMStreamSocketErrorDomain";
inline constexpr const char* kPLMStreamSocketNetDBErrorDomain = "kCFStreamErrorDomainNetDB";
inline constexpr const char* kPLMStreamSocketSSLErrorDomain = "kCFStreamErrorDomainSSL";

enum PLMStreamSocketError : int64_t {
  PLMStreamSocketBadConfigError = 1,
  PLMStreamSocketBadParamError = 2,
  PLMStreamSocketConnectTimeoutError = 3,
  PLMStreamSocketTLSHandshakeTimeoutError = 4,
  PLMStreamSocketReadTimeoutError = 5,
  PLMStreamSocketWriteTimeoutError = 6,
  PLMStreamSocketReadMaxedOutError = 7,
  PLMStreamSocketClosedError = 8,
  PLMStreamSocketConnectionRefusedError = 9,
  PLMStreamSocketInvalidAddressError = 10,
  PLMStreamSocketNoRouteToHostError = 11,
  PLMStreamSocketOtherError = 12,
};

// Receiver of a socket's events. Every method is optional (the defaults do nothing) and
// runs on the delegate queue. The socket argument is null only in socketDidDisconnect
// of a socket that is being destroyed.
class PLMStreamSocketDelegate {
 public:
  virtual ~PLMStreamSocketDelegate() = default;

  // Only for sockets with setContainerApp(true).
  virtual void socketDidBeginConnectToAddress(const PLMStreamSocketPtr& sock, const PLMData& address) {}
  virtual void socketDidCheckedFastOpen(const PLMStreamSocketPtr& sock, bool fastOpenWorked, double handshakeDuration) {
  }
  // Asked on the delegate queue before a child socket is made; the queue returned (or a
  // new private one when null) becomes the child's socket queue.
  virtual PLMDispatchQueuePtr newSocketQueueForConnectionFromAddress(const PLMData& address,
                                                                     const PLMStreamSocketPtr& listener) {
    return nullptr;
  }
  // The delegate must keep a reference to the child.
  virtual void socketDidAcceptNewSocket(const PLMStreamSocketPtr& listener, const PLMStreamSocketPtr& child) {}
  virtual void socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) {}
  virtual void socketDidConnectToUrl(const PLMStreamSocketPtr& sock, const std::string& path) {}
  // The bytes belong to the delegate from here on (it may move them away). For a read
  // into a caller's buffer at offset 0 this is that buffer itself.
  virtual void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout, int64_t tag) {}
  virtual void socketDidReadRawDataOfLengthFromSocket(const PLMStreamSocketPtr& sock, uint64_t length) {}
  // Whether the delegate hears the two raw-length callbacks (the bytes each system call
  // moved); a delegate that never does answers false and is spared a callback per call.
  virtual bool hearsRawDataLengths() const { return true; }
  virtual void socketDidReadPartialDataOfLength(const PLMStreamSocketPtr& sock, uint64_t length, int64_t tag) {}
  virtual void socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) {}
  virtual void socketDidWriteRawDataOfLengthToSocket(const PLMStreamSocketPtr& sock, uint64_t length) {}
  virtual void socketDidCompleteWriteAllData(const PLMStreamSocketPtr& sock) {}
  virtual void socketDidWritePartialDataOfLength(const PLMStreamSocketPtr& sock, uint64_t length, int64_t tag) {}
  // Answer the seconds to extend the timed-out request by; 0 or less closes the socket.
  virtual double socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                                uint64_t bytesDone) {
    return 0;
  }
  virtual double socketShouldTimeoutWriteWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                                 uint64_t bytesDone) {
    return 0;
  }
  virtual void socketDidCloseReadStream(const PLMStreamSocketPtr& sock) {}
  virtual void socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) {}
  virtual void socketDidSecure(const PLMStreamSocketPtr& sock) {}
  virtual void socketDidNegotiated(const PLMStreamSocketPtr& sock, const std::string& version,
                                   const std::string& cipher, bool sessionReused) {}
};

class PLMStreamSocketTLSClient;
struct PLMStreamSocketTLSParameters;

class PLMStreamSocket : public std::enable_shared_from_this<PLMStreamSocket> {
 public:
  // ---- creation
  static PLMStreamSocketPtr create(std::weak_ptr<PLMStreamSocketDelegate> delegate = {},
                                   PLMDispatchQueuePtr delegateQueue = nullptr,
                                   PLMDispatchQueuePtr socketQueue = nullptr);
  // Subclasses are made with std::make_shared and these arguments.
  PLMStreamSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                  PLMDispatchQueuePtr socketQueue);
  virtual ~PLMStreamSocket();
  PLMStreamSocket(const PLMStreamSocket&) = delete;
  PLMStreamSocket& operator=(const PLMStreamSocket&) = delete;

  // A number that follows the socket in log lines ("[PLMStreamSocket] #12 ...").
  uint64_t connectionIndex() const;

  // ---- delegate and queues
  std::shared_ptr<PLMStreamSocketDelegate> delegate() const;
  void setDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate, bool synchronously = false);
  void synchronouslySetDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate) {
    setDelegate(std::move(delegate), true);
  }
  PLMDispatchQueuePtr delegateQueue() const;
  void setDelegateQueue(PLMDispatchQueuePtr queue, bool synchronously = false);
  void synchronouslySetDelegateQueue(PLMDispatchQueuePtr queue) { setDelegateQueue(std::move(queue), true); }
  void getDelegate(std::shared_ptr<PLMStreamSocketDelegate>* delegate, PLMDispatchQueuePtr* queue) const;
  void setDelegate(std::weak_ptr<PLMStreamSocketDelegate> delegate, PLMDispatchQueuePtr queue,
                   bool synchronously = false);
  const PLMDispatchQueuePtr& socketQueue() const;

  // ---- configuration (setters are asynchronous, getters wait)
  bool isFastOpenEnabled() const;
  void setFastOpenEnabled(bool enabled);
  uint32_t getFastOpenStatus() const;
  void setFastOpenStatus(uint32_t status);
  bool isContainerApp() const;
  void setContainerApp(bool value);
  bool isTCPMaxReceiveBufferEnabled() const;
  void setTCPMaxReceiveBufferEnabled(bool value);
  bool isIPv4Enabled() const;
  void setIPv4Enabled(bool value);
  bool isIPv6Enabled() const;
  void setIPv6Enabled(bool value);
  bool isIPv4PreferredOverIPv6() const;
  void setIPv4PreferredOverIPv6(bool value);
  bool autoDisconnectOnClosedReadStream() const;
  void setAutoDisconnectOnClosedReadStream(bool value);
  // Listeners only: SO_REUSEPORT, so listeners of the same port on several queues share
  // its new connections (the kernel picks one by the connection's hash).
  bool isReusePortEnabled() const;
  void setReusePortEnabled(bool value);
  // With reuse port, sockets (each on a loop of its own) share the port: a new
  // connection goes to the one at the index of the processor that took its SYN, modulo
  // `listeners`, not to one by the connection's hash, so the connections of one client
  // keep landing on one listener and wake one thread. The index counts the group's
  // sockets in the order they began to listen, so `listeners` below the group's size
  // keeps new connections to its first sockets. The choice is the group's: one socket
  // sets it for all (the others leave it at 0). Set on a listening socket it applies
  // to the next SYN; connections already queued on a socket stay there. 0: the hash
  // (nothing set).
  void setReusePortGroupSize(uint16_t listeners);
  double alternateAddressDelay() const;
  void setAlternateAddressDelay(double seconds);
  std::shared_ptr<void> userData() const;
  void setUserData(std::shared_ptr<void> data);
  // Best-effort binding of every new outgoing socket; empty names are ignored.
  void containerAppBoundInterface(const std::string& name);
  // Strict binding of new outgoing sockets (creation fails when binding fails).
  void boundInterface(const std::string& name);
  void updateViaMultipleInterfaces(bool value);

  // ---- state
  bool isDisconnected() const;
  bool isConnected() const;
  bool isSecure() const;
  // Once the read stream has ended: a TLS peer ended it without its closing alert (a
  // bare TCP end).
  bool peerEndedTLSWithoutClosing() const;
  // Whether shutdownWrite ends our side and the peer may go on sending: plain TCP, or
  // TLS 1.3 (a close_notify). Under TLS 1.2 a close_notify asks the peer to close, and a
  // bare TCP end below TLS is a cut stream to the peer.
  bool canHalfClose() const;
  bool isIPv4() const;
  bool isIPv6() const;
  bool isCompleteAllWrite() const;
  // The block runs on the socket queue.
  void hasCompleteAllWrite(std::function<void(bool)> completion);
  bool getTCPInfo(struct tcp_info* info) const;
  // Call these on the socket queue; elsewhere they answer -1.
  int socketFD() const;
  int socket4FD() const;
  int socket6FD() const;
  void performBlock(const PLMBlock& block) const;

  // ---- closing
  void disconnect();
  void disconnectAsync();
  void disconnectAfterReading();
  void disconnectAfterWriting();
  void disconnectAfterReadingAndWriting();
  // Ends the connection with a reset rather than a FIN, for a stream that broke on its
  // way here: a peer that reads to the close must not take it for a whole one. The
  // queued writes go out first, and the reset waits until the peer has acknowledged
  // every byte sent (at most `acknowledgementWait` seconds once the writes are out):
  // a reset drops what the kernel still holds, and the peer reads what came before it.
  void resetAfterWriting(double acknowledgementWait);
  // A reset at once: queued writes and bytes not yet acknowledged are dropped.
  void resetNow();
  // Ends our sending side now (a FIN behind what the kernel holds, under TLS 1.3 a
  // close_notify instead; call it once the writes are out) and goes on reading. The peer's end then closes the socket,
  // with setAutoDisconnectOnClosedReadStream(false) too. Runs on the socket queue, waiting for it as the getters do.
  void shutdownWrite();

  // ---- errors
  static PLMError badConfigError(const std::string& message);
  static PLMError badParamError(const std::string& message);
  static PLMError gaiError(int code);
  static PLMError errnoErrorWithReason(const std::string& reason);
  static PLMError errnoError();
  static PLMError sslError(int32_t status);
  static PLMError connectTimeoutError();
  static PLMError tlsHandshakeTimeoutError();
  static PLMError readMaxedOutError();
  static PLMError readTimeoutError();
  static PLMError writeTimeoutError();
  static PLMError connectionClosedError();
  static PLMError invalidAddressError(const std::string& message);
  static PLMError connectionRefusedError();
  static PLMError connectionNoRouteToHostError();
  static PLMError otherError(const std::string& message);

  // ---- connecting; a negative timeout means none. The outcome arrives
  // through the delegate; false means nothing was started (error filled when known).
  bool connectToHost(const std::string& host, uint16_t port, PLMError* error = nullptr);
  bool connectToHost(const std::string& host, uint16_t port, double timeout, PLMError* error = nullptr);
  bool connectToHost(const std::string& host, uint16_t port, const std::string& interface, double timeout,
                     PLMError* error = nullptr);
  bool connectToAddress(const PLMData& address, PLMError* error = nullptr);
  bool connectToAddress(const PLMData& address, double timeout, PLMError* error = nullptr);
  bool connectToAddress(const PLMData& address, const std::string& interface, double timeout,
                        PLMError* error = nullptr);
  bool connectToUrl(const std::string& path, double timeout, PLMError* error = nullptr);
  // Blocking name look-up: an ordered list of address records (IPv6 first).
  static std::optional<std::vector<PLMData>> lookupHost(const std::string& host, uint16_t port,
                                                        PLMError* error = nullptr);

  // ---- concurrent connect: one attempt per address, the first to connect wins
  bool concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port, double timeout,
                                      PLMError* error = nullptr);
  bool concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port,
                                      const std::string& interface, double timeout, PLMError* error = nullptr);

  // ---- listening
  bool acceptOnPort(uint16_t port, PLMError* error = nullptr);
  // An empty interface means any address; "localhost"/"loopback" the loopback pair.
  bool acceptOnInterface(const std::string& interface, uint16_t port, PLMError* error = nullptr);
  bool acceptOnUrl(const std::string& path, PLMError* error = nullptr);

  // ---- addresses
  std::string connectedHost() const;
  uint16_t connectedPort() const;
  std::string connectedUrl() const;
  std::string localHost() const;
  uint16_t localPort() const;
  PLMData connectedAddress() const;
  PLMData localAddress() const;
  static std::string hostFromSockaddr4(const struct sockaddr_in* address);
  static std::string hostFromSockaddr6(const struct sockaddr_in6* address);
  static uint16_t portFromSockaddr4(const struct sockaddr_in* address);
  static uint16_t portFromSockaddr6(const struct sockaddr_in6* address);
  static std::string urlFromSockaddrUN(const struct sockaddr_un* address);
  static bool isIPv4Address(const PLMData& address);
  static bool isIPv6Address(const PLMData& address);
  static bool getHost(std::string* host, uint16_t* port, int* family, const PLMData& address);
  static std::string hostFromAddress(const PLMData& address);
  static uint16_t portFromAddress(const PLMData& address);
  static const PLMData& CRLFData();
  static const PLMData& CRData();
  static const PLMData& LFData();
  static const PLMData& ZeroData();
  // Local addresses of an interface name or address text (see the .cpp for the rules).
  static void getInterfaceAddress(PLMData* address4, PLMData* address6, const std::string* description, uint16_t port);
  static std::optional<PLMData> getInterfaceAddressFromUrl(const std::string& path);

  // ---- reading. A caller's buffer is filled from `offset` on and grows as
  // needed; requests on a socket that is not started, or is disconnecting, are dropped.
  void readDataWithTimeout(double timeout, int64_t tag);
  void readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, int64_t tag);
  void readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, size_t maxLength,
                           int64_t tag, bool sslPassthroughEnabled = false);
  void readDataToLength(size_t length, double timeout, int64_t tag);
  void readDataToLength(size_t length, double timeout, std::shared_ptr<PLMData> buffer, size_t offset, int64_t tag);
  void readDataToData(const PLMData& term, double timeout, int64_t tag);
  void readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer, size_t offset, int64_t tag);
  void readDataToData(const PLMData& term, double timeout, size_t maxLength, int64_t tag);
  void readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                      size_t maxLength, int64_t tag);
  // Answers the fraction done (NaN without a current read).
  double progressOfRead(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const;
  void cancelPendingReadsAsynchronously();

  // ---- writing. The bytes are moved in, never copied.
  void writeData(PLMData data, double timeout, int64_t tag, bool sslPassthroughEnabled = false,
                 std::vector<uint32_t> preferredTLSChunkSizes = {});
  double progressOfWrite(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const;

  // Readiness sources; call on the socket queue.
  void suspendReadSource();
  void resumeReadSource();
  void suspendWriteSource();
  void resumeWriteSource();

  // ---- TLS
  // Queues a TLS client start with the server's TLS options; a second start is ignored.
  void startTLS(PLMTLSOptions options);
  void sslPreBufferEnabled(bool enabled);
  void sslReadsOneRecordAtATime(bool enabled);
  // The protocol ALPN selected once secure (empty without one).
  std::string negotiatedALPN() const;
  // The maker of client TLS sessions, installed once by the TLS library's set-up.
  using TLSClientFactory =
      std::function<std::unique_ptr<PLMStreamSocketTLSClient>(const PLMStreamSocketTLSParameters& parameters)>;
  static void setTLSClientFactory(TLSClientFactory factory);

  struct Impl;

 protected:
  // Accepted children are made by the listener through this, so a subclass listener
  // makes children of its own class.
  virtual PLMStreamSocketPtr makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                PLMDispatchQueuePtr delegateQueue,
                                                PLMDispatchQueuePtr socketQueue) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- TLS layer seam. The socket drives a client TLS session through this interface;
// the tls library supplies it (PLMSSLObject) and installs the factory at its set-up.

// Status codes of the TLS layer (the platform's TLS status numbers).
enum PLMSSLStatus : int32_t {
  PLMSSLSuccess = 0,
  PLMSSLProtocolError = -9801,
  PLMSSLWouldBlock = -9803,
  PLMSSLClosedGraceful = -9805,
  PLMSSLClosedAbort = -9806,
  PLMSSLXCertChainInvalid = -9807,
  PLMSSLBadCert = -9808,
  PLMSSLInternal = -9810,
  PLMSSLPeerAuthFailed = -9829,
  PLMSSLRealityVersionError = -9836,
};

// Moves encrypted bytes for a TLS session. `length` is the room (read) or the bytes
// offered (write) on entry and the bytes moved on return; the answer is a PLMSSLStatus.
class PLMStreamSocketTLSTransport {
 public:
  virtual ~PLMStreamSocketTLSTransport() = default;
  virtual int32_t tlsRead(uint8_t* buffer, size_t* length) = 0;
  virtual int32_t tlsWrite(const uint8_t* buffer, size_t* length) = 0;
};

struct PLMStreamSocketTLSParameters {
  PLMTLSOptions options;
  // The target the session cache keys on; empty (and 0) without session reuse.
  std::string targetAddress;
  uint16_t targetPort = 0;
  PLMStreamSocketTLSTransport* transport = nullptr;  // outlives the session
};

class PLMStreamSocketTLSClient {
 public:
  virtual ~PLMStreamSocketTLSClient() = default;
  virtual int32_t handshake() = 0;
  virtual int32_t read(uint8_t* buffer, size_t capacity, size_t* processed, bool passthrough) = 0;
  virtual int32_t write(const uint8_t* bytes, size_t length, size_t* processed, bool passthrough) = 0;
  virtual size_t bufferedReadSize() = 0;
  virtual void close() = 0;
  // Seals and sends our close_notify (once); sending it again flushes what the kernel
  // did not take (PLMSSLWouldBlock while some is left).
  virtual int32_t closeNotify() = 0;
  virtual int32_t negotiatedTLSVersion() const = 0;
  virtual std::string negotiatedCipher() const = 0;
  virtual std::string negotiatedALPN() const = 0;
  virtual bool sessionReused() const = 0;
  virtual std::string versionString() const = 0;
};
