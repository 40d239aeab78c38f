#pragma once
// A bounded queue of suspended download tasks: a task starts at once while fewer than
// `limit` tasks of the queue run, else it waits, oldest first. The completion of every
// task handed to the queue calls unqueueTask() exactly once, first thing, which frees
// its slot (after `releaseDelay`) and starts at most one waiting task.
//
// The count and the waiting list live on one serial queue (the main queue for the
// configuration manager's queues): queueing and releasing are asynchronous for the
// caller and need no lock. Nothing cancels a waiting task; a task that never
// completes keeps its slot.
#include <cstdint>
#include <memory>

#include "platform/PLMDispatch.h"

class PLMDownloadTask;

class PLMDownloadTaskQueue {
 public:
  explicit PLMDownloadTaskQueue(int32_t limit, PLMDuration releaseDelay = PLMDuration::zero(),
                                PLMDispatchQueuePtr queue = nullptr);
  ~PLMDownloadTaskQueue();
  PLMDownloadTaskQueue(const PLMDownloadTaskQueue&) = delete;
  PLMDownloadTaskQueue& operator=(const PLMDownloadTaskQueue&) = delete;

  // A null task is ignored.
  void queueTask(std::shared_ptr<PLMDownloadTask> task);
  void unqueueTask();

  int32_t limit() const;
  // Read on the queue's own queue only.
  int32_t numberOfActiveTasks() const;
  size_t numberOfWaitingTasks() const;
  const PLMDispatchQueuePtr& queue() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};
