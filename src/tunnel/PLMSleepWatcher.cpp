#include "tunnel/PLMSleepWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/PLMLog.h"

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

}  // namespace

std::unique_ptr<PLMSleepWatcher> PLMSleepWatcher::start(SleepHandler willSleep, std::function<void()> didWake) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0 || !bus) {
    PLMLogDebug("[PLMPacketTunnelProvider] No system bus: sleep and wake are not followed.");
    return nullptr;
  }
  // Only when logind answers on the bus.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_get_property(bus, kLogin, kLoginPath, kManager, "PreparingForSleep", &error, &reply, "b");
  sd_bus_error_free(&error);
  if (reply) sd_bus_message_unref(reply);
  if (r < 0) {
    PLMLogDebug("[PLMPacketTunnelProvider] logind does not answer: sleep and wake are not followed.");
    sd_bus_unref(bus);
    return nullptr;
  }
  auto watcher = std::unique_ptr<PLMSleepWatcher>(new PLMSleepWatcher(bus, std::move(willSleep), std::move(didWake)));
  if (sd_bus_match_signal(bus, &watcher->slot_, kLogin, kLoginPath, kManager, "PrepareForSleep",
                          reinterpret_cast<sd_bus_message_handler_t>(&PLMSleepWatcher::signal), watcher.get()) < 0) {
    PLMLogDebug("[PLMPacketTunnelProvider] logind's sleep signal cannot be watched.");
    return nullptr;
  }
  watcher->takeInhibitor();
  watcher->stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return watcher;
}

PLMSleepWatcher::PLMSleepWatcher(sd_bus* bus, SleepHandler willSleep, std::function<void()> didWake)
    : bus_(bus), willSleep_(std::move(willSleep)), didWake_(std::move(didWake)) {}

PLMSleepWatcher::~PLMSleepWatcher() {
  if (stop_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(stop_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (stop_ >= 0) close(stop_);
  releaseInhibitor();
  if (slot_) sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

void PLMSleepWatcher::takeInhibitor() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus_, kLogin, kLoginPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep", "pellumo",
                         "The engine prepares for sleep", "delay") >= 0) {
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) inhibitor_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  sd_bus_error_free(&error);
  if (reply) sd_bus_message_unref(reply);
}

void PLMSleepWatcher::releaseInhibitor() {
  const int fd = inhibitor_.exchange(-1);
  if (fd >= 0) close(fd);
}

int PLMSleepWatcher::signal(void* message, void* userdata, void*) {
  auto* self = static_cast<PLMSleepWatcher*>(userdata);
  int sleeping = 0;
  if (sd_bus_message_read(static_cast<sd_bus_message*>(message), "b", &sleeping) < 0) return 0;
  if (sleeping) {
    self->willSleep_([self] { self->releaseInhibitor(); });
  } else {
    self->takeInhibitor();
    self->didWake_();
  }
  return 0;
}

void PLMSleepWatcher::run() {
  for (;;) {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    pollfd fds[2] = {{stop_, POLLIN, 0}, {sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
  }
}
