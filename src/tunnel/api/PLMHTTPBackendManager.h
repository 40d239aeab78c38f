#pragma once
// The HTTP backend: a small HTTP/1.1 server in the engine whose answers come from the
// scripts of the [http_backend] lines. It listens on the backend address and port of
// the shared defaults (127.0.0.1:9999 unless set; "0.0.0.0" is every interface)
// while kPLMHTTPBackendIsOn is set, serves plain HTTP and TLS on the same port (a TLS
// hello in the first bytes is answered with a leaf for its server name from the
// inspection root), one request per connection.
//
// Admission: three connections are served at a time; up to 33 more wait unread, the
// next one is closed at once. First bytes within 1 second, every later read within 3.
// A request goes to the first enabled entry whose host (when it names one) equals the
// Host name and whose path pattern is found in the target; no entry answers the canned
// 404; the entry's script answers otherwise (PLMHTTPBackendScriptRun), any failure of
// it the canned 500. Every connection closes after its response.
//
// Threads: every piece of state lives on the backend's serial queue, which is the
// delegate and socket queue of every socket; start/stop/reload may be called from any
// queue. Script runs execute on the script machine's queue and hop back.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "socket/PLMStreamSocket.h"

class PLMHTTPBackend;
class PLMHTTPBackendConnection;

class PLMHTTPBackendManager : public PLMStreamSocketDelegate,
                              public std::enable_shared_from_this<PLMHTTPBackendManager> {
 public:
  static constexpr size_t kMaximumActive = 3;
  static constexpr size_t kMaximumWaiting = 33;

  static const std::shared_ptr<PLMHTTPBackendManager>& sharedManager();
  // A server of its own (tests); the table is loaded from the configuration.
  static std::shared_ptr<PLMHTTPBackendManager> create();
  ~PLMHTTPBackendManager() override;

  // Listens when the switch is on; false when it is off or listening fails.
  bool startBackend();
  void stopBackend();
  // The engine's stop: every connection's row ends with `reason` (its close follows),
  // the listener closes; `done` runs on the backend's queue once the rows are written.
  void endConnectionsForStop(const std::string& reason, std::function<void()> done);
  void reloadBackendsWithCompletionHandler(std::function<void(bool)> completion);
  // The entry that answers a request for the host name and target, if any.
  std::shared_ptr<const PLMHTTPBackend> backendForHost(const std::string& host, const std::string& path) const;
  // The port listened on, 0 while not listening (waits for the queue).
  uint16_t listeningPort();

  // ---- PLMStreamSocketDelegate (on the backend's queue)
  PLMDispatchQueuePtr newSocketQueueForConnectionFromAddress(const PLMData& address,
                                                             const PLMStreamSocketPtr& listener) override;
  void socketDidAcceptNewSocket(const PLMStreamSocketPtr& listener, const PLMStreamSocketPtr& child) override;
  void socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout, int64_t tag) override;
  void socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) override;

  PLMHTTPBackendManager();

 private:
  using Connection = std::shared_ptr<PLMHTTPBackendConnection>;
  void loadBackends();
  void promote();
  void readOn(const Connection& connection);
  void readTLS(const Connection& connection, const PLMData& data);
  void handlePlainRequest(const Connection& connection, const PLMData& data);
  void readHead(const Connection& connection, const PLMData& data);
  void readBody(const Connection& connection);
  void recordRequestStart(const Connection& connection);
  void runScript(const Connection& connection);
  void finishRun(const Connection& connection, const std::optional<PLMDictionary>& result);
  void failRun(const Connection& connection, const std::string& error);
  void handlePlainResponse(const Connection& connection, PLMData data, bool disconnectAfterWriting);
  void recordResponse(const Connection& connection, const PLMData& data);
  void close(const Connection& connection);

  PLMDispatchQueuePtr queue_;
  // Backend queue only.
  std::vector<std::shared_ptr<const PLMHTTPBackend>> httpBackends_;
  std::shared_ptr<PLMHTTPBackendConnection> listenSocket_;
  std::deque<Connection> connectionPool_;
  std::vector<Connection> activeConnectionPool_;
};
