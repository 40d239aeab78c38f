#pragma once
// Dispatch queues, timers, descriptor sources, semaphores and groups.
//
// Serial queues run one block at a time, in order, on a shared worker pool. `sync`
// runs the block on the calling thread once every earlier block has finished (inline
// at once when the caller already runs on that queue, so re-entry never deadlocks).
// The main queue is drained by the thread that runs PLMMainLoop. Concurrent queues
// run blocks in parallel on the pool.
//
// A loop queue is a serial queue with a thread of its own: its blocks, and the
// handlers of the timers and descriptor sources made on it, all run on that thread,
// the handlers as soon as they are due (no hop to a worker), and a block it queues for
// itself runs in the same turn of the loop without waking anything. Work that passes
// from stage to stage of one flow thus stays on one thread. `sync` from another
// thread waits for the loop to run the block; `runIfIdle` answers false.
//
// Everything here may be called from any thread. Blocks run with the queue marked
// as current (isCurrent()), including blocks run inline by `sync`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using PLMBlock = std::function<void()>;
using PLMDuration = std::chrono::nanoseconds;

enum class PLMQos { Background, Utility, Default, UserInitiated, UserInteractive };

class PLMDispatchQueue;
using PLMDispatchQueuePtr = std::shared_ptr<PLMDispatchQueue>;

class PLMDispatchQueue : public std::enable_shared_from_this<PLMDispatchQueue> {
 public:
  static PLMDispatchQueuePtr serial(std::string label, PLMQos qos = PLMQos::Default);
  static PLMDispatchQueuePtr concurrent(std::string label, PLMQos qos = PLMQos::Default);
  // A serial queue that owns its thread (see above). The thread ends once the queue is
  // gone and no timer or source made on it waits any more.
  static PLMDispatchQueuePtr loop(std::string label);
  static const PLMDispatchQueuePtr& main();
  static const PLMDispatchQueuePtr& global(PLMQos qos = PLMQos::Default);

  ~PLMDispatchQueue();
  PLMDispatchQueue(const PLMDispatchQueue&) = delete;
  PLMDispatchQueue& operator=(const PLMDispatchQueue&) = delete;

  const std::string& label() const;
  bool isSerial() const;
  bool isMain() const;
  bool isLoop() const;
  // A loop queue's time waiting for work since its thread began (from any thread);
  // nullopt for any other queue, whose blocks run on shared threads.
  std::optional<PLMDuration> loopSleptTime() const;

  void async(PLMBlock block);
  void sync(const PLMBlock& block);
  void after(PLMDuration delay, PLMBlock block);
  // A serial queue with nothing queued or running runs `block` now, on the calling
  // thread, as its block (as an uncontended `sync` would): work that would only wake a
  // worker to start waiting on something else starts at once. Answers false, without
  // running it, when the queue is busy, is the main queue or concurrent, or the caller
  // is already on it (the caller then queues the block itself), and for a loop queue.
  bool runIfIdle(const PLMBlock& block);
  // On a loop queue, called on its thread: runs `block` as a block of the queue once the
  // loop has run what is ready now, before it waits again, so what several stages of one
  // turn leave behind is done once. Anywhere else the block is queued (async).
  void atTurnEnd(PLMBlock block);

  // Runs the block and answers its value, as `sync`.
  template <class F>
  auto syncValue(F&& f) -> decltype(f()) {
    std::optional<decltype(f())> out;
    sync([&] { out.emplace(f()); });
    return std::move(*out);
  }

  // Whether the calling thread is running a block of this queue right now.
  bool isCurrent() const;
  // The innermost queue the calling thread runs a block of, or nullptr.
  static PLMDispatchQueue* current();

  struct Impl;

 private:
  explicit PLMDispatchQueue(std::unique_ptr<Impl> impl);
  friend struct Impl;
  friend class PLMMainLoop;
  std::unique_ptr<Impl> impl_;
};

// The loop of the main thread. The thread that calls run() (or runUntil()) is the
// main thread from then on. Another event loop can drive the main queue instead by
// polling wakeupDescriptor() and calling runReady().
class PLMMainLoop {
 public:
  static void run();
  static void stop();
  // Runs main-queue blocks until done() answers true or the timeout passes; answers done().
  static bool runUntil(const std::function<bool()>& done, PLMDuration timeout);
  static size_t runReady();
  static int wakeupDescriptor();
  static bool isMainThread();
};

// A repeating (or one-shot) timer whose handler runs on a queue. Created suspended;
// it lives until cancel(), like the platform's timer sources.
class PLMDispatchTimer : public std::enable_shared_from_this<PLMDispatchTimer> {
 public:
  static std::shared_ptr<PLMDispatchTimer> create(PLMDispatchQueuePtr queue, PLMBlock handler);
  ~PLMDispatchTimer();

  // First fire after `start`, then every `interval` (zero: fire once). A fire that is
  // due while the previous one still waits on the queue is merged into it.
  void schedule(PLMDuration start, PLMDuration interval, PLMDuration leeway = PLMDuration::zero());
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;

  struct Impl;

 private:
  PLMDispatchTimer() = default;
  std::unique_ptr<Impl> impl_;
};

// Readiness of a descriptor, reported on a queue. Created suspended; the handler runs
// again while the descriptor stays ready. The descriptor is never closed by the source;
// once the cancel handler runs the source has let go of it, so the handler may close it.
class PLMDispatchSource : public std::enable_shared_from_this<PLMDispatchSource> {
 public:
  enum class Kind { Read, Write };
  // `Sole`: the caller made the descriptor (close-on-exec) and nothing copies it, as a
  // socket's own. A loop then keeps it in its set until the turn's end once its last
  // watch ends, so another source's watch that follows in the turn is one change, and a
  // close meanwhile takes it out.
  enum class Holding { Shared, Sole };
  static std::shared_ptr<PLMDispatchSource> create(Kind kind, int fd, PLMDispatchQueuePtr queue, PLMBlock handler,
                                                   Holding holding = Holding::Shared);
  ~PLMDispatchSource();

  void resume();
  void suspend();
  // On the source's queue: from now on reports readiness for `kind` to `handler`, as
  // resumed or suspended as it was. Called inside its own handler, the new handler takes
  // over once that one returns. A descriptor that moves from its connect to its reads
  // thus keeps one source (a loop changes its entry in the set in place).
  void retarget(Kind kind, PLMBlock handler);
  // The cancel handler (optional) runs on the queue once no handler can run any more.
  void cancel(PLMBlock cancelHandler = {});
  // As cancel(), for the last source of a descriptor that `closeHandler` closes, with no
  // other copy of the descriptor open: a loop then leaves taking it out of its set to
  // the close, and on the loop's thread runs `closeHandler` before returning.
  void cancelAndClose(PLMBlock closeHandler);
  bool isCancelled() const;
  int descriptor() const;
  // Inside the handler: the descriptor was reported ready with no error or hang-up
  // pending (a connect's write readiness then means it connected). False where that is
  // not known: on the pool's queues, and outside the handler.
  bool readyWithoutError() const;

  struct Impl;

 private:
  PLMDispatchSource() = default;
  std::unique_ptr<Impl> impl_;
};

class PLMSemaphore {
 public:
  explicit PLMSemaphore(long value = 0);
  ~PLMSemaphore();
  void signal();
  // Answers false when the timeout passed first.
  bool wait(std::optional<PLMDuration> timeout = std::nullopt);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A handle; copies share one group.
class PLMDispatchGroup {
 public:
  PLMDispatchGroup();
  void enter();
  void leave();
  void async(const PLMDispatchQueuePtr& queue, PLMBlock block);
  void notify(const PLMDispatchQueuePtr& queue, PLMBlock block);
  bool wait(std::optional<PLMDuration> timeout = std::nullopt);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Shorthands for the common calls.
inline void plm_async(const PLMDispatchQueuePtr& q, PLMBlock b) {
  q->async(std::move(b));
}
inline void plm_async_main(PLMBlock b) {
  PLMDispatchQueue::main()->async(std::move(b));
}
