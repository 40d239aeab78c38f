#pragma once
// Inside the paths library only: the TCP path's idle AnyTLS sessions, parked on their
// relays until a later flow to the same server takes one (at most
// PLMTCPPathMaxReusableConnections; the oldest goes first). Runs on the path's queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PLMOutboundRelay;
struct PLMTCPPathFlow;

class PLMTCPPathReusePool {
 public:
  PLMTCPPathReusePool() = default;
  PLMTCPPathReusePool(const PLMTCPPathReusePool&) = delete;
  PLMTCPPathReusePool& operator=(const PLMTCPPathReusePool&) = delete;
  // Closes what is still parked.
  ~PLMTCPPathReusePool();

  // The reuse test of a finished AnyTLS flow (idle seconds since its last activity).
  static bool isReusableAnyTLSSession(uint8_t state, uint32_t streamIndex, bool answered, double idle);

  // Parks the finished flow's relay when its session may carry another stream, and
  // ends the flow's stream on it (recording that on the flow's row when
  // `recordStreamClose`); true when kept.
  bool keep(PLMTCPPathFlow& flow, bool recordStreamClose);
  // The newest parked session of the server with this tag, taken out of the pool.
  std::shared_ptr<PLMOutboundRelay> takeForServerTag(const std::string& tag);
  bool contains(const PLMOutboundRelay& relay) const;
  // Takes a parked relay out as failed and closes it.
  void remove(const PLMOutboundRelay& relay, bool shouldDisconnect, bool needCompleteWrite);
  // Closes the sessions idle for longer than PLMAnyTLSSessionMaxIdleInterval at `now`.
  void removeStale(double now);
  // Takes out and closes the sessions `drop` picks (all of them without one).
  void closeAll(const std::function<bool(const PLMOutboundRelay&)>& drop = nullptr);

  size_t size() const { return relays_.size(); }
  bool empty() const { return relays_.empty(); }

 private:
  std::shared_ptr<PLMOutboundRelay> oldest() const;

  std::vector<std::shared_ptr<PLMOutboundRelay>> relays_;
};
