#pragma once
// Plain DNS over TCP for the relay: a device's message that came back truncated over
// UDP is asked again, unchanged, over a connection to the server that answered.
//
// Contract
// --------
// * Queue. Every call, socket handler and time-out runs on the queue given at creation
//   (the resolver queue); the completion is called there, exactly once: before the call
//   returns when the socket cannot be set up, else from a handler or the time-out.
// * One exchange per call: connect (non-blocking), the message behind its two-byte
//   big-endian length, then one answer read the same way (RFC 1035 4.2.2). The answer
//   ends the exchange and the connection (an active close); nothing more is read.
// * The exchange fails when the connection is refused or reset, when the server closes
//   before the whole answer came, when it announces an answer of length 0, and
//   kExchangeTimeout after the call when no whole answer came by then.
// * Sockets carry the engine's firewall mark (none outside the engine), so the query
//   never loops back into the engine's own tunnel.
// * Log lines carry the tag given at creation (the owner's class name).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMDNSServer;

class PLMDNSTCPTransport : public std::enable_shared_from_this<PLMDNSTCPTransport> {
 public:
  // success, the answer message (without its length), the server's address.
  using MessageCompletion =
      std::function<void(bool success, std::optional<PLMData> answer, std::optional<std::string> server)>;

  static constexpr std::chrono::seconds kExchangeTimeout{4};

  static std::shared_ptr<PLMDNSTCPTransport> create(PLMDispatchQueuePtr queue,
                                                    std::string logTag = "PLMDomainResolver");
  ~PLMDNSTCPTransport();
  PLMDNSTCPTransport(const PLMDNSTCPTransport&) = delete;
  PLMDNSTCPTransport& operator=(const PLMDNSTCPTransport&) = delete;

  // The server's address and port (an IPv4 or IPv6 entry); a message above 65,535 bytes
  // or an address that is none fails at once.
  void exchange(const PLMData& message, const PLMDNSServer& server, MessageCompletion completion);
  // Exchanges still running (their sockets open).
  size_t liveExchangeCount() const { return exchanges_.size(); }

  struct Exchange;

 private:
  PLMDNSTCPTransport(PLMDispatchQueuePtr queue, std::string logTag);
  void finish(uint64_t id, bool success, std::optional<PLMData> answer);
  void onWritable(uint64_t id);
  void onReadable(uint64_t id);

  PLMDispatchQueuePtr queue_;
  std::string tag_;
  uint64_t nextID_ = 1;
  std::map<uint64_t, std::shared_ptr<Exchange>> exchanges_;
};
