#pragma once
// Sleep and wake from systemd-logind: a delay inhibitor lets the engine finish its
// work before the machine sleeps (the lock goes once the sleep handler calls `done`),
// and the PrepareForSleep signal reports both the coming sleep and the wake. A thread
// of its own serves the system bus. Without a system bus or logind there is nothing to
// watch.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct sd_bus;
struct sd_bus_slot;

class PLMSleepWatcher {
 public:
  using SleepHandler = std::function<void(std::function<void()> done)>;
  // nullptr (logged) when logind cannot be reached.
  static std::unique_ptr<PLMSleepWatcher> start(SleepHandler willSleep, std::function<void()> didWake);
  ~PLMSleepWatcher();
  PLMSleepWatcher(const PLMSleepWatcher&) = delete;
  PLMSleepWatcher& operator=(const PLMSleepWatcher&) = delete;

 private:
  PLMSleepWatcher(sd_bus* bus, SleepHandler willSleep, std::function<void()> didWake);
  static int signal(void* message, void* userdata, void* error);
  void takeInhibitor();
  void releaseInhibitor();
  void run();

  sd_bus* bus_;
  sd_bus_slot* slot_ = nullptr;
  SleepHandler willSleep_;
  std::function<void()> didWake_;
  std::atomic<int> inhibitor_{-1};
  int stop_ = -1;
  std::thread thread_;
};
