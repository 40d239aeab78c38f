#include "platform/PLMLog.h"

#include <mutex>
#include <vector>

namespace plm::log {

std::atomic<int> gLevel{0};

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::vector<Sink>& sinks() {
  static auto* s = new std::vector<Sink>();
  return *s;
}
}  // namespace

int level() {
  return gLevel.load(std::memory_order_relaxed);
}
void setLevel(int level) {
  gLevel.store(level, std::memory_order_relaxed);
}

std::string_view tagForFlag(int flag) {
  switch (flag) {
    case kConsole:
      return "<console>   ";
    case kError:
      return "<error>     ";
    case kWarning:
      return "<warning>   ";
    case kInfo:
      return "<info>      ";
    case kDebug:
      return "<debug>     ";
    default:
      return "<verbose>   ";
  }
}

void addSink(Sink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinks().push_back(std::move(sink));
}

void removeAllSinks() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinks().clear();
}

void write(int flag, std::string_view message) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  for (auto& sink : sinks()) sink(flag, message);
}

}  // namespace plm::log
