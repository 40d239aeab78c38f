#pragma once
// The application's network-path monitor: the machine's default path (its interfaces,
// primary first, as the engine's platform computes it from the main table's default
// routes), watched over rtnetlink. The handler gets the path at start and then every
// path that differs from the last one, on the queue it names. Changes are gathered for
// a quarter of a second, so one reconfiguration gives one path.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/PLMDispatch.h"
#include "tunnel/PLMNetworkPath.h"

class PLMPathMonitor : public std::enable_shared_from_this<PLMPathMonitor> {
 public:
  using Handler = std::function<void(const PLMNetworkPath& path)>;
  static std::shared_ptr<PLMPathMonitor> create(PLMDispatchQueuePtr queue, Handler handler);
  ~PLMPathMonitor();
  // False when changes cannot be followed (no rtnetlink socket); the first path is
  // still delivered.
  bool start();
  void cancel();

 private:
  PLMPathMonitor(PLMDispatchQueuePtr queue, Handler handler);
  void changed();

  PLMDispatchQueuePtr queue_, monitorQueue_;
  Handler handler_;
  std::shared_ptr<PLMDispatchSource> source_;
  std::optional<PLMNetworkPath> last_;
  bool pending_ = false;
  std::atomic<bool> cancelled_{false};
};
