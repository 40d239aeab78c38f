#include "hub/PLMPathMonitor.h"

#include "foundation/PLMNetlink.h"
#include "tunnel/PLMLinuxTunnelPlatform.h"

namespace {

constexpr auto kSettleTime = std::chrono::milliseconds(250);

}  // namespace

std::shared_ptr<PLMPathMonitor> PLMPathMonitor::create(PLMDispatchQueuePtr queue, Handler handler) {
  return std::shared_ptr<PLMPathMonitor>(new PLMPathMonitor(std::move(queue), std::move(handler)));
}

PLMPathMonitor::PLMPathMonitor(PLMDispatchQueuePtr queue, Handler handler)
    : queue_(std::move(queue)),
      monitorQueue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.dashboard-manager.path-monitor-queue")),
      handler_(std::move(handler)) {}

PLMPathMonitor::~PLMPathMonitor() {
  if (source_) source_->cancel();
}

bool PLMPathMonitor::start() {
  bool following = false;
  std::weak_ptr<PLMPathMonitor> weak = shared_from_this();
  monitorQueue_->sync([&] {
    // The source holds the monitor (and its socket) until no handler can run.
    auto monitor = std::make_shared<plm::netlink::Monitor>();
    if (monitor->isOpen()) {
      source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, monitor->descriptor(), monitorQueue_,
                                          [weak, monitor] {
                                            auto self = weak.lock();
                                            if (monitor->drain() == 0 || !self || self->pending_) return;
                                            self->pending_ = true;
                                            self->monitorQueue_->after(kSettleTime, [weak] {
                                              if (auto self = weak.lock()) self->changed();
                                            });
                                          });
      source_->resume();
      following = true;
    }
    changed();
  });
  return following;
}

void PLMPathMonitor::cancel() {
  monitorQueue_->sync([&] {
    cancelled_ = true;
    if (source_) source_->cancel(), source_.reset();
  });
}

void PLMPathMonitor::changed() {
  pending_ = false;
  if (cancelled_) return;
  PLMNetworkPath path = PLMLinuxTunnelPlatform::currentPath("");
  if (last_ && *last_ == path) return;
  last_ = path;
  std::weak_ptr<PLMPathMonitor> weak = shared_from_this();
  queue_->async([weak, path] {
    auto self = weak.lock();
    if (self && !self->cancelled_) self->handler_(path);
  });
}
