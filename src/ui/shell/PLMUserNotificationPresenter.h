#pragma once
// Shows the user notifications that every process records (PLMNotificationManager)
// as desktop notifications over the session bus (org.freedesktop.Notifications);
// where there is no session bus, or no notification server on it, they are logged and
// kept here. Clicking a shown notification is its response: the handler hears the
// record on the main queue. All calls on the main queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/PLMNotificationManager.h"
#include "platform/PLMDispatch.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

class PLMUserNotificationPresenter {
 public:
  using ResponseHandler = std::function<void(const PLMNotificationRecord&)>;
  // `busAddress`: a bus to use in place of the session bus (tests); empty: the
  // session bus, if the environment names one.
  explicit PLMUserNotificationPresenter(ResponseHandler onResponse, std::string busAddress = "");
  ~PLMUserNotificationPresenter();
  PLMUserNotificationPresenter(const PLMUserNotificationPresenter&) = delete;
  PLMUserNotificationPresenter& operator=(const PLMUserNotificationPresenter&) = delete;

  bool hasBus() const { return bus_ != nullptr; }
  // Records delivered before this call are taken as seen; later ones are shown by
  // presentNewRecords(), which the application runs once a second.
  void markDeliveredAsSeen();
  void presentNewRecords();
  // Shows one record, alert and sound, in the foreground as in the background.
  void present(const PLMNotificationRecord& record);
  // What was only logged, oldest first.
  const std::vector<PLMNotificationRecord>& loggedRecords() const { return logged_; }

 private:
  static int actionInvoked(sd_bus_message* message, void* self, void* error);
  static std::string key(const PLMNotificationRecord& record);
  ResponseHandler onResponse_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::shared_ptr<PLMDispatchSource> source_;
  std::set<std::string> seen_;
  std::map<uint32_t, PLMNotificationRecord> shown_;
  std::vector<PLMNotificationRecord> logged_;
};
