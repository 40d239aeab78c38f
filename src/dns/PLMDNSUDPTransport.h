#pragma once
// Plain DNS over UDP for the resolver.
//
// Contract
// --------
// * Queue. Every call, read handler, cancel handler and time-out runs on the queue
//   given at creation (the resolver queue); completions are called there, exactly once,
//   either before the call returns (set-up failures) or from a socket handler.
// * Address query. The question goes at once to every server of the list (kinds 0 and
//   2 over one IPv4 socket, kinds 1 and 3 over one IPv6 socket, other kinds skipped).
//   It ends with the first answer that holds addresses; with an empty answer when every
//   server answered without one; with failure 3 seconds after the send. A truncated
//   answer without addresses is asked again once per server, with EDNS0, the same
//   question and identifier.
// * Which datagrams count. Only a datagram from the address and port of a server that
//   was sent the question, carrying the query's identifier and exactly its question,
//   is an answer; anything else is dropped without a trace in the count, so a forged
//   datagram can neither win nor end the query.
// * Message query (the tunnel's relay). The device's message goes unchanged to every
//   server of the list over one socket of the chosen family; the first datagram from
//   one of those servers is the answer, whatever it holds. The completion names the
//   entry it came from, found by address and port (however the entry writes them).
// * Asking loop. An address query sent while `setAskingLoop` names a loop queue (the
//   resolver names the loop whose thread asked) has its socket's readiness served on
//   that loop's thread, and the read runs there as a block of the transport's queue
//   when that queue is idle (else it is queued there, the socket held until it ran):
//   the answer reaches the loop that asked without waking another thread.
// * Sockets carry the engine's firewall mark (none outside the engine) and are never
//   connected; a query's SocketSetup may bind them further (the application binds its
//   queries to the network's own interface and address). Each has a port of its own
//   while it is open (no address reuse: a shared port hands one query's answer to
//   another). A socket closes once its query has its result, at the latest at the
//   3-second time-out, when its read source is cancelled; the cancel handler closes it.
// * Log lines carry the tag given at creation (the owner's class name).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/PLMDNSMessage.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMDNSServer;

class PLMDNSUDPTransport : public std::enable_shared_from_this<PLMDNSUDPTransport> {
 public:
  using ServerList = std::vector<std::shared_ptr<const PLMDNSServer>>;
  // success, addresses (nullopt when none), answering server, TTL (0 when nothing parsed).
  using AddressCompletion = std::function<void(bool success, std::optional<std::string> addresses,
                                               std::optional<std::string> server, int64_t ttl)>;
  // success, the answer message, answering server, and its entry in the list.
  using MessageCompletion =
      std::function<void(bool success, std::optional<PLMData> answer, std::optional<std::string> server,
                         std::shared_ptr<const PLMDNSServer> answeredBy)>;

  // Binds a new socket of the family further before anything is sent; false (with
  // errno set) fails the query as a socket failure.
  using SocketSetup = std::function<bool(int fd, int family)>;

  static constexpr std::chrono::seconds kQueryTimeout{3};
  static constexpr size_t kReceiveBufferSize = 4000;

  static std::shared_ptr<PLMDNSUDPTransport> create(PLMDispatchQueuePtr queue,
                                                    std::string logTag = "PLMDomainResolver");
  ~PLMDNSUDPTransport();
  PLMDNSUDPTransport(const PLMDNSUDPTransport&) = delete;
  PLMDNSUDPTransport& operator=(const PLMDNSUDPTransport&) = delete;

  void queryAddresses(const std::string& domain, uint16_t qtype, uint16_t identifier, const ServerList& servers,
                      PLMDNSMessage::ParseOptions options, AddressCompletion completion, const SocketSetup& setup = {});
  void queryMessage(const PLMData& message, const ServerList& servers, bool useIPv6, MessageCompletion completion,
                    const SocketSetup& setup = {});

  // Cancels a live read source (its cancel handler closes the socket); nothing for one
  // that is not in the pool any more.
  void removeAndCancelDispatchSource(const std::shared_ptr<PLMDispatchSource>& source);
  // On the queue: the loop the next address queries answer on (nullptr: the queue).
  void setAskingLoop(PLMDispatchQueuePtr loop) { askingLoop_ = std::move(loop); }
  size_t liveSourceCount() const { return sourcePool_.size(); }

  struct AddressQuery;
  struct MessageQuery;

 private:
  PLMDNSUDPTransport(PLMDispatchQueuePtr queue, std::string logTag);
  // Reads on `fd` with `read` until it answers true (the query is done), then lets go of
  // the socket at once; at the latest the query's time-out does.
  // On `loop` (when given) the readiness is served on the loop's thread (see above).
  void watch(int fd, std::function<bool()> read, PLMBlock cancelHandler, PLMDispatchQueuePtr loop = nullptr);
  // A set-up socket of the family, or -1 (logged).
  int openSocket(int family, const SocketSetup& setup) const;
  // Ends the sources whose time-out has come, then waits for the next live one.
  void endDueSources();
  void waitForNextDeadline();

  PLMDispatchQueuePtr queue_;
  std::string tag_;
  // Live read sources with the cancel handler that closes their socket.
  std::map<std::shared_ptr<PLMDispatchSource>, PLMBlock> sourcePool_;
  // Every watched source with the time it gives up, oldest first (one time-out for all,
  // so the deadlines come in order). One wait is armed at a time, for the oldest source
  // still live: a query answered long before its time-out costs no wake-up later.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::weak_ptr<PLMDispatchSource>>> deadlines_;
  bool deadlineArmed_ = false;
  PLMDispatchQueuePtr askingLoop_;
};
