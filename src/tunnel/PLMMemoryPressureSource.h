#pragma once
// Memory pressure from the kernel's pressure-stall information: a trigger on
// /proc/pressure/memory (or the process's cgroup v2 memory.pressure) for "some" stall
// (warning, level 2) and one for "full" stall (critical, level 4). A thread of its own
// waits for them and hands each event to the handler on the given queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/PLMDispatch.h"

class PLMMemoryPressureSource {
 public:
  static constexpr uint64_t kWarning = 2;
  static constexpr uint64_t kCritical = 4;

  // nullptr (logged) when neither file takes a trigger.
  static std::unique_ptr<PLMMemoryPressureSource> start(PLMDispatchQueuePtr queue,
                                                        std::function<void(uint64_t level)> handler);
  ~PLMMemoryPressureSource();
  PLMMemoryPressureSource(const PLMMemoryPressureSource&) = delete;
  PLMMemoryPressureSource& operator=(const PLMMemoryPressureSource&) = delete;

 private:
  PLMMemoryPressureSource(int warning, int critical, int stop, PLMDispatchQueuePtr queue,
                          std::function<void(uint64_t)> handler);
  void run();

  int warning_, critical_, stop_;
  PLMDispatchQueuePtr queue_;
  std::function<void(uint64_t)> handler_;
  std::thread thread_;
};
