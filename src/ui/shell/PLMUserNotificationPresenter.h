#pragma once
// Shows the user notifications that every process records (PLMNotificationManager)
// as desktop notifications over the session bus (org.freedesktop.Notifications);
// where there is no session bus, or no notification server on it, they are logged and
// kept here. Clicking a shown notification is its response: the handler hears the
// record on the main queue. All calls on the main queue. A notification is sent without
// waiting: the server's answer (its number for the notification, or an error) is read
// on the main queue when it comes, and a notification the server refused or left
// unanswered for the reply time-out is logged and kept as without a bus.
#include <chrono>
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
  explicit PLMUserNotificationPresenter(ResponseHandler onResponse, std::string busAddress = "",
                                        std::chrono::milliseconds replyTimeout = std::chrono::seconds(5));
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
  // Notifications sent whose answer has not come yet.
  size_t awaitingReplies() const { return pending_.size(); }

 private:
  struct Pending {
    PLMUserNotificationPresenter* presenter;
    PLMNotificationRecord record;
    sd_bus_slot* slot = nullptr;
  };
  static int actionInvoked(sd_bus_message* message, void* self, void* error);
  static int notifyReplied(sd_bus_message* reply, void* pending, void* error);
  static std::string key(const PLMNotificationRecord& record);
  void log(const PLMNotificationRecord& record);
  // Runs what the bus has for us, then sets the timer to the next reply time-out.
  void process();
  ResponseHandler onResponse_;
  std::chrono::milliseconds replyTimeout_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::shared_ptr<PLMDispatchSource> source_;
  std::shared_ptr<PLMDispatchTimer> timeoutTimer_;
  std::map<Pending*, std::unique_ptr<Pending>> pending_;
  std::set<std::string> seen_;
  std::map<uint32_t, PLMNotificationRecord> shown_;
  std::vector<PLMNotificationRecord> logged_;
};
