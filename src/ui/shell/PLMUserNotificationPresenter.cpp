#include "ui/shell/PLMUserNotificationPresenter.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "platform/PLMLog.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

std::string bodyOf(const PLMNotificationRecord& record) {
  return record.subtitle.empty() ? record.body : record.subtitle + "\n" + record.body;
}

}  // namespace

PLMUserNotificationPresenter::PLMUserNotificationPresenter(ResponseHandler onResponse, std::string busAddress,
                                                           std::chrono::milliseconds replyTimeout)
    : onResponse_(std::move(onResponse)), replyTimeout_(replyTimeout) {
  sd_bus* bus = nullptr;
  int r = -1;
  if (!busAddress.empty()) {
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, busAddress.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0)
      r = sd_bus_start(bus);
  } else if (std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("XDG_RUNTIME_DIR")) {
    r = sd_bus_open_user(&bus);
  }
  if (r < 0 || !bus) {
    if (bus) sd_bus_unref(bus);
    PLMLogInfo("[PLMUserNotificationPresenter] No session bus: notifications are logged only.");
    return;
  }
  if (sd_bus_match_signal(bus, &slot_, kService, kPath, kInterface, "ActionInvoked",
                          reinterpret_cast<sd_bus_message_handler_t>(&PLMUserNotificationPresenter::actionInvoked),
                          this) < 0) {
    sd_bus_flush_close_unref(bus);
    PLMLogWarning("[PLMUserNotificationPresenter] The session bus refused the notification match.");
    return;
  }
  bus_ = bus;
  source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sd_bus_get_fd(bus_), PLMDispatchQueue::main(),
                                      [this] { process(); });
  source_->resume();
  // sd-bus notices an unanswered call only while it processes: the timer runs it when
  // the earliest reply time-out is due.
  timeoutTimer_ = PLMDispatchTimer::create(PLMDispatchQueue::main(), [this] { process(); });
  timeoutTimer_->schedule(std::chrono::hours(24 * 365), std::chrono::hours(24 * 365));
  timeoutTimer_->resume();
}

PLMUserNotificationPresenter::~PLMUserNotificationPresenter() {
  if (timeoutTimer_) timeoutTimer_->cancel();
  if (source_) source_->cancel();
  // Unanswered calls are dropped with their slots: no reply handler runs after this.
  for (auto& [p, pending] : pending_) sd_bus_slot_unref(pending->slot);
  pending_.clear();
  if (slot_) sd_bus_slot_unref(slot_);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void PLMUserNotificationPresenter::process() {
  if (!bus_) return;
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  uint64_t due = 0;
  if (pending_.empty() || sd_bus_get_timeout(bus_, &due) < 0 || due == UINT64_MAX) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
  const auto wait = std::chrono::microseconds(due > nowUsec ? due - nowUsec : 0) + std::chrono::milliseconds(1);
  timeoutTimer_->schedule(wait, std::chrono::hours(24 * 365));
}

void PLMUserNotificationPresenter::log(const PLMNotificationRecord& record) {
  PLMLogInfo("[PLMUserNotificationPresenter] Notification ({}): {} - {}", record.category, record.title,
             bodyOf(record));
  logged_.push_back(record);
}

std::string PLMUserNotificationPresenter::key(const PLMNotificationRecord& record) {
  return record.identifier + "\n" + std::to_string(record.date.secondsSinceReferenceDate);
}

void PLMUserNotificationPresenter::markDeliveredAsSeen() {
  for (const auto& record : PLMNotificationManager::deliveredNotifications()) seen_.insert(key(record));
}

void PLMUserNotificationPresenter::presentNewRecords() {
  for (const auto& record : PLMNotificationManager::deliveredNotifications())
    if (seen_.insert(key(record)).second) present(record);
}

void PLMUserNotificationPresenter::present(const PLMNotificationRecord& record) {
  if (!bus_) return log(record);
  const std::string body = bodyOf(record);
  sd_bus_message* call = nullptr;
  // app name, replaces id, icon, summary, body, actions, hints, time-out (-1: the server's)
  int r = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "Notify");
  if (r >= 0) r = sd_bus_message_append(call, "susss", "pellumo", uint32_t(0), "", record.title.c_str(), body.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "as", 2, "default", "Open");
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0 && !record.sound.empty()) r = sd_bus_message_append(call, "{sv}", "suppress-sound", "b", 0);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "i", int32_t(-1));
  auto pending = std::make_unique<Pending>(Pending{this, record});
  if (r >= 0)
    r = sd_bus_call_async(bus_, &pending->slot, call,
                          reinterpret_cast<sd_bus_message_handler_t>(&PLMUserNotificationPresenter::notifyReplied),
                          pending.get(), uint64_t(replyTimeout_.count()) * 1000);
  if (call) sd_bus_message_unref(call);
  if (r < 0) {
    PLMLogWarning("[PLMUserNotificationPresenter] The notification could not be sent: {}", strerror(-r));
    return log(record);
  }
  Pending* key = pending.get();
  pending_[key] = std::move(pending);
  // The call is queued; a message this small leaves at once unless the bus daemon's
  // socket is full, and only then is this a wait (for the daemon, never the server).
  if (const int events = sd_bus_get_events(bus_); events > 0 && (events & POLLOUT)) sd_bus_flush(bus_);
  process();
}

int PLMUserNotificationPresenter::notifyReplied(sd_bus_message* reply, void* userdata, void*) {
  auto* p = static_cast<Pending*>(userdata);
  PLMUserNotificationPresenter& presenter = *p->presenter;
  auto it = presenter.pending_.find(p);
  if (it == presenter.pending_.end()) return 0;
  std::unique_ptr<Pending> pending = std::move(it->second);
  presenter.pending_.erase(it);
  uint32_t id = 0;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (!error && sd_bus_message_read(reply, "u", &id) >= 0) {
    presenter.shown_[id] = pending->record;
  } else {
    PLMLogWarning("[PLMUserNotificationPresenter] The notification server did not take it: {}",
                  error && error->message ? error->message : "no answer");
    presenter.log(pending->record);
  }
  // The reply handler runs inside the slot's call: the slot goes with the bus's own
  // reference once the handler returns.
  sd_bus_slot_unref(pending->slot);
  return 0;
}

int PLMUserNotificationPresenter::actionInvoked(sd_bus_message* message, void* self, void*) {
  auto& presenter = *static_cast<PLMUserNotificationPresenter*>(self);
  uint32_t id = 0;
  const char* action = nullptr;
  if (sd_bus_message_read(message, "us", &id, &action) < 0) return 0;
  auto it = presenter.shown_.find(id);
  if (it == presenter.shown_.end()) return 0;
  PLMNotificationRecord record = it->second;
  presenter.shown_.erase(it);
  if (presenter.onResponse_) presenter.onResponse_(record);
  return 0;
}
