#include "tunnel/PLMMemoryPressureSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/PLMLog.h"

namespace {

// 150 ms of stall within a 2-second window: unprivileged triggers need a window that is
// a multiple of 2 seconds.
constexpr const char* kWarningTrigger = "some 150000 2000000";
constexpr const char* kCriticalTrigger = "full 150000 2000000";

int openTrigger(const std::string& path, const char* trigger) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, trigger, std::strlen(trigger) + 1) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string cgroupPressureFile() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3) + "/memory.pressure";
  return {};
}

}  // namespace

std::unique_ptr<PLMMemoryPressureSource> PLMMemoryPressureSource::start(PLMDispatchQueuePtr queue,
                                                                        std::function<void(uint64_t)> handler) {
  for (const std::string& path : {std::string("/proc/pressure/memory"), cgroupPressureFile()}) {
    if (path.empty()) continue;
    const int warning = openTrigger(path, kWarningTrigger);
    if (warning < 0) continue;
    const int critical = openTrigger(path, kCriticalTrigger);
    const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) {
      close(warning);
      if (critical >= 0) close(critical);
      return nullptr;
    }
    PLMLogDebug("[PLMPacketTunnelProvider] Memory pressure from {}.", path);
    return std::unique_ptr<PLMMemoryPressureSource>(
        new PLMMemoryPressureSource(warning, critical, stop, std::move(queue), std::move(handler)));
  }
  PLMLogDebug("[PLMPacketTunnelProvider] No memory pressure source (pressure-stall triggers are not available).");
  return nullptr;
}

PLMMemoryPressureSource::PLMMemoryPressureSource(int warning, int critical, int stop, PLMDispatchQueuePtr queue,
                                                 std::function<void(uint64_t)> handler)
    : warning_(warning), critical_(critical), stop_(stop), queue_(std::move(queue)), handler_(std::move(handler)) {
  thread_ = std::thread([this] { run(); });
}

PLMMemoryPressureSource::~PLMMemoryPressureSource() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(stop_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(warning_);
  if (critical_ >= 0) close(critical_);
  close(stop_);
}

void PLMMemoryPressureSource::run() {
  for (;;) {
    pollfd fds[3] = {{stop_, POLLIN, 0}, {warning_, POLLPRI, 0}, {critical_, POLLPRI, 0}};
    const int n = poll(fds, critical_ >= 0 ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLERR || (critical_ >= 0 && fds[2].revents & POLLERR)) return;
    uint64_t level = 0;
    if (critical_ >= 0 && fds[2].revents & POLLPRI)
      level = kCritical;
    else if (fds[1].revents & POLLPRI)
      level = kWarning;
    if (level) queue_->async([handler = handler_, level] { handler(level); });
  }
}
