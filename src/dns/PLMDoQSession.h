#pragma once
// PLMDoQSession: the resolver's DNS-over-QUIC client. One master QUIC connection per
// server key ("quic://host[:port]"), kept in a pool and shared by every query to that
// server; one stream per query (PLMDoQConnection).
//
// Contract
// --------
// * Queue. start() and cancel() are called on the queue given at creation; every
//   completion runs there, exactly once (a cancelled request completes as Failed with
//   PLMURLErrorCancelled, after the call that cancelled it has returned).
// * Pool. A master connection is made by the first request to its key and used by
//   every later one until it ends (the server closed or reset it, a refused port, the
//   idle or handshake time-out); it then leaves the pool and the next request makes a
//   new one. A request whose kept, established connection dies before any byte of its
//   answer arrived (a server restart, told or found by the connection's silence check)
//   is sent once more on a new connection.
// * Addresses. The host's address comes from the caller (resolved by the resolver
//   itself, never by the system's resolver); the host name is the certificate's name.
// * Reply. Answer (the whole answer, two-byte length included), NoContent (the stream
//   ended without a byte) or Failed (with the reason): an answer cut short is a failure.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/PLMDoQConnection.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMDoQSession : public std::enable_shared_from_this<PLMDoQSession> {
 public:
  struct Request {
    std::string key;  // names the master connection
    std::string host;
    std::string address;
    uint16_t port = 853;
    std::shared_ptr<const PLMData> payload;  // the query behind its two-byte length
  };
  using Status = PLMDoQConnection::Status;
  struct Reply {
    Status status = Status::Failed;
    PLMData answer;
    std::optional<PLMError> error;
    bool newConnection = false;  // a connection was made for this request
  };
  using Completion = std::function<void(Reply reply)>;

  static std::shared_ptr<PLMDoQSession> create(PLMDispatchQueuePtr queue);
  ~PLMDoQSession();
  PLMDoQSession(const PLMDoQSession&) = delete;
  PLMDoQSession& operator=(const PLMDoQSession&) = delete;

  // Starts a request; answers its identifier.
  uint64_t start(Request request, Completion completion);
  // Stops the listed requests that are still running.
  void cancel(const std::vector<uint64_t>& identifiers);
  size_t runningCount() const { return tasks_.size(); }
  // The master connections in the pool.
  size_t connectionCount() const { return quicMasterConnectionPool_.size(); }

  struct Task;

 private:
  explicit PLMDoQSession(PLMDispatchQueuePtr queue);
  void dispatch(uint64_t identifier);
  void finish(uint64_t identifier, Reply reply);
  std::shared_ptr<PLMDoQConnection> masterConnection(const Request& request, bool* created, PLMError* error);

  PLMDispatchQueuePtr queue_;
  uint64_t nextIdentifier_ = 1;
  std::map<uint64_t, std::unique_ptr<Task>> tasks_;
  std::map<std::string, std::shared_ptr<PLMDoQConnection>> quicMasterConnectionPool_;
};
