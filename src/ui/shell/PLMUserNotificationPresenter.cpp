#include "ui/shell/PLMUserNotificationPresenter.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

#include "platform/PLMLog.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace

PLMUserNotificationPresenter::PLMUserNotificationPresenter(ResponseHandler onResponse, std::string busAddress)
    : onResponse_(std::move(onResponse)) {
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
  source_ =
      PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sd_bus_get_fd(bus_), PLMDispatchQueue::main(), [this] {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
      });
  source_->resume();
}

PLMUserNotificationPresenter::~PLMUserNotificationPresenter() {
  if (source_) source_->cancel();
  if (slot_) sd_bus_slot_unref(slot_);
  if (bus_) sd_bus_flush_close_unref(bus_);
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
  std::string body = record.subtitle.empty() ? record.body : record.subtitle + "\n" + record.body;
  if (bus_) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    uint32_t id = 0;
    // app name, replaces id, icon, summary, body, actions, hints, time-out (-1: the server's)
    int r = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "Notify");
    if (r >= 0)
      r = sd_bus_message_append(call, "susss", "pellumo", uint32_t(0), "", record.title.c_str(), body.c_str());
    if (r >= 0) r = sd_bus_message_append(call, "as", 2, "default", "Open");
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0 && !record.sound.empty()) r = sd_bus_message_append(call, "{sv}", "suppress-sound", "b", 0);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) r = sd_bus_message_append(call, "i", int32_t(-1));
    if (r >= 0) r = sd_bus_call(bus_, call, 5 * 1000 * 1000, &error, &reply);
    if (r >= 0) r = sd_bus_message_read(reply, "u", &id);
    if (r >= 0)
      shown_[id] = record;
    else
      PLMLogWarning("[PLMUserNotificationPresenter] The notification server did not take it: {}",
                    error.message ? error.message : "no answer");
    sd_bus_error_free(&error);
    if (reply) sd_bus_message_unref(reply);
    if (call) sd_bus_message_unref(call);
    if (r >= 0) return;
  }
  PLMLogInfo("[PLMUserNotificationPresenter] Notification ({}): {} - {}", record.category, record.title, body);
  logged_.push_back(record);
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
