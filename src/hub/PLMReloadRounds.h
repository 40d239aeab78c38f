#pragma once
// Reload rounds: every configuration change that concerns the engine builds a new
// filter database and sends the engine the reload message (type 2) with its time stamp
// and duplicate count. Rounds never overlap: requests that arrive while one runs wait
// and are served together by the next round.
//
//   idle --request--> round(n = pending) : build, send, answer, pause --> hand the first
//   n handlers to the main queue --> next round at once when requests arrived, else idle
//
// Contract
// --------
// * request() may be called from any thread and returns at once; its handler runs
//   later on the main queue, once, with whether the engine answered the reload message
//   of the round that served it (an answer only says that it answered: a failed build
//   is still sent, as "duplicated-filter" -1, and the engine answers it).
// * The pending list, the build and the pause run on the dashboard queue; the build
//   shares that queue with the application's own builds, so two never overlap.
// * A round waits as long as the send takes; the provider manager completes every send
//   (at once when the engine is not connected, at its time limit otherwise).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/PLMDispatch.h"

class PLMGroupSuiteMessage;

class PLMReloadRounds : public std::enable_shared_from_this<PLMReloadRounds> {
 public:
  using Handler = std::function<void(bool answered)>;
  // Builds a database on the dashboard queue: the duplicate count and the time stamp, or
  // -1 (the time stamp untouched) when none was built.
  using Build = std::function<int64_t(double* timeStamp)>;
  // Sends the message; the completion may run on any queue.
  using Send = std::function<void(const PLMGroupSuiteMessage& message, std::function<void(bool answered)> completion)>;

  static std::shared_ptr<PLMReloadRounds> create(PLMDispatchQueuePtr dashboardQueue, Build build, Send send,
                                                 PLMDuration pause);

  // reloadTunnelConfigurationWithCompletionHandler: the handler must not be empty.
  void reloadTunnelConfigurationWithCompletionHandler(Handler handler);
  // Whether no round runs or waits out its pause (asked from another queue).
  bool idle() const;

 private:
  PLMReloadRounds(PLMDispatchQueuePtr queue, Build build, Send send, PLMDuration pause)
      : queue_(std::move(queue)), build_(std::move(build)), send_(std::move(send)), pause_(pause) {}
  // One round, on the dashboard queue; nothing when no request is pending.
  void handleTunnelConfigurationReloadingMessage();
  void finishRound(size_t n, bool answered);

  PLMDispatchQueuePtr queue_;
  Build build_;
  Send send_;
  PLMDuration pause_;
  std::vector<Handler> pending_;  // dashboard queue only; non-empty exactly while a round runs
};
