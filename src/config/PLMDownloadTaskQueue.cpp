#include "config/PLMDownloadTaskQueue.h"

#include <deque>

#include "platform/PLMDownloadSession.h"

struct PLMDownloadTaskQueue::State {
  int32_t limit = 1;
  PLMDuration releaseDelay{0};
  PLMDispatchQueuePtr queue;
  // Touched on `queue` only.
  int32_t active = 0;
  std::deque<std::shared_ptr<PLMDownloadTask>> waiting;

  void startWaitingTask() {
    if (active >= limit || waiting.empty()) return;
    auto task = std::move(waiting.front());
    waiting.pop_front();
    active++;
    task->resume();
  }
};

PLMDownloadTaskQueue::PLMDownloadTaskQueue(int32_t limit, PLMDuration releaseDelay, PLMDispatchQueuePtr queue)
    : state_(std::make_shared<State>()) {
  state_->limit = limit;
  state_->releaseDelay = releaseDelay;
  state_->queue = queue ? std::move(queue) : PLMDispatchQueue::main();
}

PLMDownloadTaskQueue::~PLMDownloadTaskQueue() = default;

void PLMDownloadTaskQueue::queueTask(std::shared_ptr<PLMDownloadTask> task) {
  if (!task) return;
  auto state = state_;
  state->queue->async([state, task = std::move(task)]() mutable {
    if (state->active < state->limit) {
      state->active++;
      task->resume();
    } else {
      state->waiting.push_back(std::move(task));
    }
  });
}

void PLMDownloadTaskQueue::unqueueTask() {
  auto state = state_;
  auto release = [state] {
    state->active--;
    state->startWaitingTask();
  };
  if (state->releaseDelay > PLMDuration::zero())
    state->queue->after(state->releaseDelay, std::move(release));
  else
    state->queue->async(std::move(release));
}

int32_t PLMDownloadTaskQueue::limit() const {
  return state_->limit;
}
int32_t PLMDownloadTaskQueue::numberOfActiveTasks() const {
  return state_->active;
}
size_t PLMDownloadTaskQueue::numberOfWaitingTasks() const {
  return state_->waiting.size();
}
const PLMDispatchQueuePtr& PLMDownloadTaskQueue::queue() const {
  return state_->queue;
}
