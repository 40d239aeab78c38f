#include "hub/PLMReloadRounds.h"

#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "platform/PLMLog.h"

std::shared_ptr<PLMReloadRounds> PLMReloadRounds::create(PLMDispatchQueuePtr dashboardQueue, Build build, Send send,
                                                         PLMDuration pause) {
  return std::shared_ptr<PLMReloadRounds>(
      new PLMReloadRounds(std::move(dashboardQueue), std::move(build), std::move(send), pause));
}

void PLMReloadRounds::reloadTunnelConfigurationWithCompletionHandler(Handler handler) {
  if (!handler) return;
  std::weak_ptr<PLMReloadRounds> weak = shared_from_this();
  queue_->async([weak, handler = std::move(handler)] {
    auto self = weak.lock();
    if (!self) return;
    const bool idle = self->pending_.empty();
    self->pending_.push_back(handler);
    if (idle) self->handleTunnelConfigurationReloadingMessage();
  });
}

bool PLMReloadRounds::idle() const {
  return queue_->syncValue([this] { return pending_.empty(); });
}

void PLMReloadRounds::handleTunnelConfigurationReloadingMessage() {
  const size_t n = pending_.size();
  if (n == 0) return;
  double timeStamp = 0;
  const int64_t duplicated = build_(&timeStamp);
  if (duplicated == -1) PLMLogDebug("[PLMDashboardManager] Load filter failed.");
  PLMLogDebug("[PLMDashboardManager] Send reload configuration message {}.", n);
  const PLMGroupSuiteMessage message(PLMGroupSuiteMessageTypeReloadConfiguration,
                                     PLMDictionary{{kPLMGroupSuiteMessageKeyReload, "1"},
                                                   {kPLMGroupSuiteMessageKeyDatabaseDate, timeStamp},
                                                   {kPLMGroupSuiteMessageKeyNumberOfDuplicatedFilter, duplicated}});
  std::weak_ptr<PLMReloadRounds> weak = shared_from_this();
  send_(message, [weak, n](bool answered) {
    auto self = weak.lock();
    if (!self) return;
    PLMLogDebug("[PLMDashboardManager] Received feedback of reload configuration message.");
    self->queue_->after(self->pause_, [weak, n, answered] {
      if (auto self = weak.lock()) self->finishRound(n, answered);
    });
  });
}

void PLMReloadRounds::finishRound(size_t n, bool answered) {
  // The requests that were pending when the round began, oldest first.
  std::vector<Handler> served(pending_.begin(), pending_.begin() + long(std::min(n, pending_.size())));
  pending_.erase(pending_.begin(), pending_.begin() + long(served.size()));
  plm_async_main([served = std::move(served), answered] {
    for (const auto& handler : served) handler(answered);
  });
  handleTunnelConfigurationReloadingMessage();
}
