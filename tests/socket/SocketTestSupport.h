#pragma once
// A recording delegate, real peers (socat) and descriptor counts for the socket tests.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "socket/PLMStreamSocket.h"
#include "socket/PLMUDPSocket.h"

namespace plm::test {

using namespace std::chrono_literals;

struct SocketEvent {
  std::string kind;  // "connect", "read", "partial", "write", "writeall", "disconnect", "closeread", "secure", ...
  PLMData data;
  int64_t tag = 0;
  uint64_t length = 0;
  std::optional<PLMError> error;
  bool nullSocket = false;
  std::string text;

  SocketEvent(std::string k = {}, PLMData d = {}, int64_t t = 0, uint64_t l = 0, std::optional<PLMError> e = {},
              bool n = false, std::string x = {})
      : kind(std::move(k)),
        data(std::move(d)),
        tag(t),
        length(l),
        error(std::move(e)),
        nullSocket(n),
        text(std::move(x)) {}
};

// Events in arrival order; a test waits for the ones it expects.
class EventLog {
 public:
  // Waits until the nth event of the kind has arrived (counting from the start); answers it.
  std::optional<SocketEvent> waitFor(const std::string& kind, std::chrono::milliseconds timeout = 5s, size_t nth = 1);
  std::vector<SocketEvent> events() const;
  std::vector<SocketEvent> events(const std::string& kind) const;
  size_t count(const std::string& kind) const;
  std::vector<std::string> kinds() const;
  void record(SocketEvent event);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<SocketEvent> events_;
};

// Records every callback; a test waits for the events it expects.
class RecordingDelegate : public PLMStreamSocketDelegate, public EventLog {
 public:
  RecordingDelegate();
  const PLMDispatchQueuePtr& queue() const { return queue_; }

  // Optional hooks run on the delegate queue.
  std::function<void(const PLMStreamSocketPtr&, const PLMStreamSocketPtr&)> onAccept;
  std::function<void(const PLMStreamSocketPtr&)> onConnect;
  std::function<void(const PLMStreamSocketPtr&, PLMData&, int64_t)> onRead;
  std::function<void(const PLMStreamSocketPtr&)> onDisconnect;
  std::function<double(int64_t tag, double elapsed, uint64_t done)> readTimeoutAnswer;
  std::function<double(int64_t tag, double elapsed, uint64_t done)> writeTimeoutAnswer;
  PLMDispatchQueuePtr childQueue;

  void socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) override;
  void socketDidConnectToUrl(const PLMStreamSocketPtr& sock, const std::string& path) override;
  PLMDispatchQueuePtr newSocketQueueForConnectionFromAddress(const PLMData& address,
                                                             const PLMStreamSocketPtr& listener) override;
  void socketDidAcceptNewSocket(const PLMStreamSocketPtr& listener, const PLMStreamSocketPtr& child) override;
  void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double timeout, int64_t tag) override;
  void socketDidReadPartialDataOfLength(const PLMStreamSocketPtr& sock, uint64_t length, int64_t tag) override;
  void socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) override;
  void socketDidCompleteWriteAllData(const PLMStreamSocketPtr& sock) override;
  void socketDidWritePartialDataOfLength(const PLMStreamSocketPtr& sock, uint64_t length, int64_t tag) override;
  double socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                        uint64_t done) override;
  double socketShouldTimeoutWriteWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                         uint64_t done) override;
  void socketDidCloseReadStream(const PLMStreamSocketPtr& sock) override;
  void socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) override;
  void socketDidSecure(const PLMStreamSocketPtr& sock) override;
  void socketDidCheckedFastOpen(const PLMStreamSocketPtr& sock, bool worked, double duration) override;
  void socketDidNegotiated(const PLMStreamSocketPtr& sock, const std::string& version, const std::string& cipher,
                           bool reused) override;

 private:
  PLMDispatchQueuePtr queue_;
};

// socat serving `command` (its stdio) on 127.0.0.1:port, one connection.
std::unique_ptr<Peer> socatServing(uint16_t port, const std::string& systemCommand, const std::string& options = "");
size_t openDescriptorCount();
// Descriptors of this process open on what `fd` refers to, `fd` itself included: unlike
// the whole count, not moved by other tests' sockets closing late.
size_t descriptorsOnSameFile(int fd);
// Polls until done() or the timeout; answers done().
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// A kernel listening socket on 127.0.0.1 with a port the system chose.
int listenLoopback(uint16_t* port, int backlog = 16);

// Sits between a client and a server on loopback for one connection and keeps the
// bytes the client sends, so a test can read the TLS records off the wire.
class ClientBytesTap {
 public:
  explicit ClientBytesTap(uint16_t serverPort);
  ~ClientBytesTap();
  ClientBytesTap(const ClientBytesTap&) = delete;
  ClientBytesTap& operator=(const ClientBytesTap&) = delete;
  uint16_t port() const { return port_; }
  PLMData clientBytes() const;
  // The first whole TLS record the client sent, once it has come (empty after the
  // timeout).
  PLMData firstRecord(std::chrono::milliseconds timeout = 5s) const;
  // The first 64 KiB the server sent.
  PLMData serverBytes() const;

 private:
  void relay(uint16_t serverPort);
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  int client_ = -1, server_ = -1;
  mutable std::condition_variable arrived_;
  PLMData clientBytes_, serverBytes_;
  std::thread thread_;
};
std::string sha256Hex(const PLMData& data);

// Records every callback of a UDP socket: "sent", "notsent", "received" (text: the
// sender as host:port), "closed".
class UDPRecordingDelegate : public PLMUDPSocketDelegate, public EventLog {
 public:
  UDPRecordingDelegate();
  const PLMDispatchQueuePtr& queue() const { return queue_; }

  void udpSocketDidSendDataWithTag(const PLMUDPSocketPtr& sock, int64_t tag) override;
  void udpSocketDidNotSendDataWithTag(const PLMUDPSocketPtr& sock, int64_t tag, const PLMError& error) override;
  void udpSocketDidReceiveData(const PLMUDPSocketPtr& sock, PLMData& data, const PLMData& address,
                               const std::shared_ptr<void>& context) override;
  void udpSocketDidClose(const PLMUDPSocketPtr& sock, const std::optional<PLMError>& error) override;

 private:
  PLMDispatchQueuePtr queue_;
};

// A UDP port nobody uses right now on the loopback address of the family.
uint16_t freeUDPPort(int family = AF_INET);
// socat echoing the datagrams of its first peer back to it, on 127.0.0.1 or ::1. Its
// pipe is a byte stream, so only a datagram sent after the previous echo arrived keeps
// its bounds.
std::unique_ptr<Peer> udpEchoPeer(uint16_t port, int family = AF_INET);
// Waits until a UDP socket of the family holds the port (any local address).
bool waitForUDPListener(uint16_t port, int family = AF_INET, std::chrono::milliseconds timeout = 30s);

// A plain blocking UDP socket on a loopback address ("127.0.0.2" etc.), port chosen
// by the system unless given.
class PlainUDPSocket {
 public:
  explicit PlainUDPSocket(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~PlainUDPSocket();
  bool valid() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  bool sendTo(const PLMData& data, const std::string& address, uint16_t port);
  // One datagram, or nullopt on time-out; the sender's port goes to `fromPort`.
  std::optional<PLMData> receive(std::chrono::milliseconds timeout, uint16_t* fromPort = nullptr);

 private:
  int fd_ = -1;
  int family_ = 0;
  uint16_t port_ = 0;
};

}  // namespace plm::test
