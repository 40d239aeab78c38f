#include "inspect/PLMInspectionScripts.h"

#include <mutex>

namespace {

std::mutex& runnerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<PLMInspectionScripts>& runnerSlot() {
  static std::shared_ptr<PLMInspectionScripts>& runner = *new std::shared_ptr<PLMInspectionScripts>();
  return runner;
}

}  // namespace

std::shared_ptr<PLMInspectionScripts> PLMInspectionScripts::installed() {
  std::lock_guard lock(runnerMutex());
  return runnerSlot();
}

void PLMInspectionScripts::install(std::shared_ptr<PLMInspectionScripts> runner) {
  std::lock_guard lock(runnerMutex());
  runnerSlot() = std::move(runner);
}
