#include "ui/platform/PLMUIClock.h"

#include <chrono>
#include <map>
#include <unordered_set>

#include "platform/PLMDispatch.h"

struct PLMUIClock::Impl {
  bool isVirtual = false;
  double virtualNow = 1000;  // away from 0, so "no time yet" stays distinct
  uint64_t nextToken = 1;
  // Virtual mode: (due time, token) -> block, run in that order.
  std::map<std::pair<double, uint64_t>, std::function<void()>> due;
  // Real mode: tokens still wanted.
  std::unordered_set<uint64_t> live;
};

PLMUIClock::PLMUIClock() : impl_(std::make_unique<Impl>()) {}

PLMUIClock& PLMUIClock::shared() {
  static PLMUIClock* clock = new PLMUIClock();
  return *clock;
}

double PLMUIClock::now() const {
  if (impl_->isVirtual) return impl_->virtualNow;
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

uint64_t PLMUIClock::after(double seconds, std::function<void()> block) {
  uint64_t token = impl_->nextToken++;
  if (seconds < 0) seconds = 0;
  if (impl_->isVirtual) {
    impl_->due.emplace(std::make_pair(impl_->virtualNow + seconds, token), std::move(block));
    return token;
  }
  impl_->live.insert(token);
  Impl* impl = impl_.get();
  PLMDispatchQueue::main()->after(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(seconds)),
                                  [impl, token, block = std::move(block)] {
                                    if (!impl->live.erase(token)) return;
                                    block();
                                  });
  return token;
}

void PLMUIClock::cancel(uint64_t token) {
  impl_->live.erase(token);
  for (auto it = impl_->due.begin(); it != impl_->due.end(); ++it) {
    if (it->first.second == token) {
      // The block dies after it left the map: what it holds (a timer) may cancel or
      // schedule in turn.
      std::function<void()> block = std::move(it->second);
      impl_->due.erase(it);
      return;
    }
  }
}

void PLMUIClock::setVirtual(bool isVirtual) {
  impl_->isVirtual = isVirtual;
  impl_->live.clear();
  // Blocks are destroyed outside the map: a timer released with its block cancels its
  // token, and a screen released with one may schedule again, each reaching back into
  // the map while it is being cleared.
  while (!impl_->due.empty()) {
    auto dropped = std::move(impl_->due);
    impl_->due.clear();
    dropped.clear();
  }
}

bool PLMUIClock::isVirtual() const {
  return impl_->isVirtual;
}

void PLMUIClock::advance(double seconds) {
  if (!impl_->isVirtual) return;
  double target = impl_->virtualNow + (seconds > 0 ? seconds : 0);
  PLMMainLoop::runReady();
  for (;;) {
    auto it = impl_->due.begin();
    if (it == impl_->due.end() || it->first.first > target) break;
    impl_->virtualNow = std::max(impl_->virtualNow, it->first.first);
    std::function<void()> block = std::move(it->second);
    impl_->due.erase(it);
    block();
    PLMMainLoop::runReady();
  }
  impl_->virtualNow = target;
  PLMMainLoop::runReady();
}

size_t PLMUIClock::pendingCount() const {
  return impl_->due.size();
}

std::shared_ptr<PLMUITimer> PLMUITimer::scheduledTimer(double interval, bool repeats,
                                                       std::function<void(PLMUITimer&)> block) {
  auto timer = std::make_shared<PLMUITimer>();
  timer->interval_ = interval > 0.0001 ? interval : 0.0001;
  timer->repeats_ = repeats;
  timer->block_ = std::move(block);
  timer->schedule();
  return timer;
}

PLMUITimer::~PLMUITimer() {
  if (token_) PLMUIClock::shared().cancel(token_);
}

void PLMUITimer::schedule() {
  // The clock holds the timer while it is valid, as the run loop does.
  std::shared_ptr<PLMUITimer> self = shared_from_this();
  token_ = PLMUIClock::shared().after(interval_, [self] {
    self->token_ = 0;
    if (!self->valid_) return;
    if (self->repeats_) self->schedule();
    if (!self->repeats_) self->valid_ = false;
    if (self->block_) self->block_(*self);
  });
}

void PLMUITimer::invalidate() {
  valid_ = false;
  if (token_) {
    PLMUIClock::shared().cancel(token_);
    token_ = 0;
  }
  block_ = nullptr;
}

void PLMUITimer::fire() {
  if (!valid_) return;
  auto keep = shared_from_this();
  if (block_) block_(*this);
  if (!repeats_) invalidate();
}
