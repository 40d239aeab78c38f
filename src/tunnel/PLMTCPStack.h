#pragma once
// Stand-in for the TCP stack until the engine's TCP flows come (the own TCP/IP stack
// behind a flow relay): it offers the operations the provider calls and drops the
// device's TCP packets, so TCP through the tunnel does not work yet. Inspection, which
// needs the certificate authority, reports the root certificate as installed and
// trusted so it never blocks a start.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "tunnel/PLMProtocolStack.h"

class PLMTCPStack : public PLMProtocolStack {
 public:
  // installed, trusted
  using MitMCompletion = std::function<void(bool installed, bool trusted)>;
  // installed, loadable, trusted, inspection on
  using ReloadCompletion = std::function<void(bool installed, bool loadable, bool trusted, bool enabled)>;

  static std::shared_ptr<PLMTCPStack> stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                        PLMDispatchQueuePtr delegateQueue);
  PLMTCPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue);

  void writeIPPackets(std::vector<PLMData> packets) override;
  void enableMitM(bool enabled, MitMCompletion completion);
  void reloadTCPStackWithCompletionHandler(ReloadCompletion completion);
  void updateHTTPAnalyzerState(int64_t level) {}
  void updateExtraHostnames() {}
  void closeAllConnections() {}
  void closeAllConnectionsForNetworkChangedToCellular(bool cellular) {}
  void checkTCPConnectionForInterruption() {}
  void resetLwipTimeout() {}

  // Packets dropped so far (tests).
  uint64_t droppedPackets() const { return dropped_; }

 private:
  bool MitMEnabled_ = false;
  std::atomic<uint64_t> dropped_{0};
};
