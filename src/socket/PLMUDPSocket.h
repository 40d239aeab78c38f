#pragma once
// PLMUDPSocket: the asynchronous UDP socket under every outbound UDP session.
//
// Contract
// --------
// * Threads and queues. All state lives on the socket queue (given at creation, else a
//   private serial queue). Every public call may be made from any thread. Sends are
//   queued asynchronously, in order; the setters run at once when the caller already
//   runs on the socket queue and are queued otherwise; getters, beginReceiving and
//   close wait for the socket queue (inline when already on it), so a delegate whose
//   queue is the socket queue may call back freely.
// * Delegate. Held weakly. Callbacks are delivered asynchronously on the delegate
//   queue in the order the socket queue produced them, only while both are set.
// * Descriptors. One non-blocking descriptor per address family, made by the first
//   send that needs it. A bound interface (bindToInterface) applies to descriptors made
//   afterwards, so it is set before the first send; binding that fails fails the send
//   (the data-not-sent callback carries the error), it never goes unbound.
// * Sends leave in order. Those to an IPv4 or IPv6 literal go out without a look-up,
//   together: what one turn of the socket queue hands over is given to the kernel at
//   the turn's end, up to 64 datagrams per sendmmsg. Any other host is resolved first
//   (IPv4 is taken when the resolver offers both), that send alone. Each send reports
//   data-not-sent with its tag on failure, and data-sent unless setReportsSentData(false);
//   a send still waiting for the kernel after its time-out (when positive) fails with
//   the send time-out error. Empty data is not queued and reports nothing. The socket
//   holds at most 2 MiB waiting for the kernel: a datagram beyond that is dropped
//   without a report and counted (droppedSendCount), as a link drops what its queue
//   cannot hold.
// * Peer filter. After receiveOnlyFromPreferredRemoteAddress(), the first destination
//   sent to becomes the preferred remote address, whether it was given as a literal or
//   resolved from a name; from then on a datagram from any other address or port is
//   dropped without a trace.
// * Receiving. After beginReceiving() every datagram is handed to the delegate; one
//   pass of the readiness handler drains at most 128 datagrams and hands them to the
//   delegate in one block, then other work on the queue runs before the next pass. A datagram longer than the family's
//   maximum receive size is cut to it. A receive error other than "would block" closes the socket with "Error in
//   recvfrom() function".
// * Closing. close() (or a receive error) drops the pending sends without callbacks,
//   closes the descriptors and reports udpSocketDidClose once, for a socket that had
//   made a descriptor. A closed socket fails every later send with the closed error.
//   A socket destroyed while open closes its descriptors without a callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMUDPSocket;
using PLMUDPSocketPtr = std::shared_ptr<PLMUDPSocket>;

inline constexpr const char* kPLMUDPSocketErrorDomain = "PLMUDPSocketErrorDomain";

enum PLMUDPSocketError : int64_t {
  PLMUDPSocketBadConfigError = 1,
  PLMUDPSocketBadParamError = 2,
  PLMUDPSocketSendTimeoutError = 3,
  PLMUDPSocketClosedError = 4,
  PLMUDPSocketOtherError = 5,
};

// Receiver of a socket's events; every method is optional and runs on the delegate queue.
class PLMUDPSocketDelegate {
 public:
  virtual ~PLMUDPSocketDelegate() = default;
  virtual void udpSocketDidSendDataWithTag(const PLMUDPSocketPtr& sock, int64_t tag) {}
  virtual void udpSocketDidNotSendDataWithTag(const PLMUDPSocketPtr& sock, int64_t tag, const PLMError& error) {}
  // The bytes belong to the delegate (it may move them away); `address` is the
  // sender's socket address record (sockaddr_in or sockaddr_in6 bytes).
  virtual void udpSocketDidReceiveData(const PLMUDPSocketPtr& sock, PLMData& data, const PLMData& address,
                                       const std::shared_ptr<void>& filterContext) {}
  virtual void udpSocketDidClose(const PLMUDPSocketPtr& sock, const std::optional<PLMError>& error) {}
};

class PLMUDPSocket : public std::enable_shared_from_this<PLMUDPSocket> {
 public:
  static PLMUDPSocketPtr create(std::weak_ptr<PLMUDPSocketDelegate> delegate = {},
                                PLMDispatchQueuePtr delegateQueue = nullptr, PLMDispatchQueuePtr socketQueue = nullptr);
  // Subclasses are made with std::make_shared and these arguments.
  PLMUDPSocket(std::weak_ptr<PLMUDPSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
               PLMDispatchQueuePtr socketQueue);
  virtual ~PLMUDPSocket();
  PLMUDPSocket(const PLMUDPSocket&) = delete;
  PLMUDPSocket& operator=(const PLMUDPSocket&) = delete;

  // ---- delegate and queues
  std::shared_ptr<PLMUDPSocketDelegate> delegate() const;
  void setDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate);
  // Waits until no later callback can reach the old delegate from this socket queue.
  void synchronouslySetDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate);
  void setDelegateQueue(PLMDispatchQueuePtr queue);
  const PLMDispatchQueuePtr& socketQueue() const;

  // ---- configuration
  uint16_t maxReceiveIPv4BufferSize() const;
  void setMaxReceiveIPv4BufferSize(uint16_t size);
  uint32_t maxReceiveIPv6BufferSize() const;
  void setMaxReceiveIPv6BufferSize(uint32_t size);
  // Descriptors made afterwards are bound to the named interface; an empty name is
  // ignored.
  void bindToInterface(const std::string& name);
  std::string boundInterface() const;
  void receiveOnlyFromPreferredRemoteAddress();
  bool isReceivingOnlyFromPreferredRemoteAddress() const;
  // The preferred remote address record, once recorded.
  std::optional<PLMData> preferredRemoteAddress() const;
  std::string preferredRemoteHost() const;
  uint16_t preferredRemotePort() const;
  int32_t preferredRemoteFamily() const;

  // Runs on the socket queue for every datagram the peer filter let through, before the
  // delegate sees it; false drops the datagram. The context travels to the delegate.
  using ReceiveFilter = std::function<bool(PLMData& data, const PLMData& address, std::shared_ptr<void>* context)>;
  void setReceiveFilter(ReceiveFilter filter);

  // ---- sending (time-out in seconds, zero or less: none)
  // Whether every datagram sent is reported (udpSocketDidSendDataWithTag); failures
  // always are. On by default.
  void setReportsSentData(bool reports);
  // Datagrams every socket of the process dropped for a full send queue.
  static uint64_t droppedSendCount();
  virtual void sendData(PLMData data, const std::string& host, uint16_t port, double timeout, int64_t tag);
  void sendData(PLMData data, const PLMData& address, double timeout, int64_t tag);

  // ---- receiving and closing
  bool beginReceiving(PLMError* error = nullptr);
  void pauseReceiving();
  void close();
  bool isClosed() const;

  // ---- addresses (empty / 0 before the family's descriptor exists)
  PLMData localAddressIPv4() const;
  PLMData localAddressIPv6() const;
  uint16_t localPortIPv4() const;
  uint16_t localPortIPv6() const;

  // ---- errors
  static PLMError badConfigError(const std::string& message);
  static PLMError badParamError(const std::string& message);
  static PLMError sendTimeoutError();
  static PLMError socketClosedError();

  struct Impl;

 protected:
  // For a subclass's constructor only, before the socket is shared with any queue.
  void setMaxReceiveSizesInConstructor(uint16_t sizeIPv4, uint32_t sizeIPv6);

 private:
  std::unique_ptr<Impl> impl_;
};
