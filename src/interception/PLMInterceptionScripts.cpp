#include "interception/PLMInterceptionScripts.h"

#include <mutex>

namespace {

std::mutex& runnerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<PLMInterceptionScripts>& runnerSlot() {
  static std::shared_ptr<PLMInterceptionScripts>& runner = *new std::shared_ptr<PLMInterceptionScripts>();
  return runner;
}

}  // namespace

std::shared_ptr<PLMInterceptionScripts> PLMInterceptionScripts::installed() {
  std::lock_guard lock(runnerMutex());
  return runnerSlot();
}

void PLMInterceptionScripts::install(std::shared_ptr<PLMInterceptionScripts> runner) {
  std::lock_guard lock(runnerMutex());
  runnerSlot() = std::move(runner);
}
