#pragma once
// User notifications by category. A post is recorded in the app group for the
// application to show (group/Library/Notifications) and logged; a post whose
// category switch (the shared-defaults key named like the category) is off is dropped
// without a trace. A repeated request identifier replaces the earlier record: one per
// network message, per resource report, one latest information and one latest warning;
// policy, script and tunnel-stopped notifications accumulate.
//
// Class operations only; callable from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

// The download a media attachment needs in the tunnel (the task manager's, which runs
// over the tunnel's own paths). The completion runs once, on any queue, with success
// and the downloaded file.
class PLMNotificationMediaDownloader {
 public:
  virtual ~PLMNotificationMediaDownloader() = default;
  virtual void downloadDataFromURL(const std::string& url,
                                   std::function<void(bool success, std::optional<std::string> file)> completion) = 0;
};

// One recorded notification.
struct PLMNotificationRecord {
  std::string identifier, category, title, subtitle, body;
  std::string sound = "default";
  PLMDictionary userInfo;
  std::optional<std::string> attachment;  // file in the attachments folder
  PLMDate date;
  std::optional<PLMDate> triggerDate;  // pending reminders only

  PLMValue dictionary() const;
  static std::optional<PLMNotificationRecord> fromDictionary(const PLMValue& value);
};

class PLMNotificationManager {
 public:
  static void postNotification(const std::string& category, const std::string& title, const std::string& body);
  static void postNotification(const std::string& category, const std::string& title, const std::string& subtitle,
                               const std::string& body);
  // Options: "open-url" (non-empty text), "media-url" (http or https URL, downloaded
  // and attached), "update-pasteboard" (text). Values of other types are ignored.
  static void postNotification(const std::string& category, const std::string& title, const std::string& subtitle,
                               const std::string& body, const std::optional<PLMDictionary>& options);

  // The one reminder at a date; a new schedule replaces the previous one. The
  // completion (optional) receives YES once the request is recorded.
  static void scheduleNotificationAtDate(PLMDate date, std::function<void(bool)> completion = nullptr);
  // Removes the reminder from the pending and the delivered records.
  static void removeScheduledNotification();

  // The tunnel's media download; absent, media downloads in the tunnel fail (posted
  // without media).
  static void setTaskManagerDownloader(std::shared_ptr<PLMNotificationMediaDownloader> downloader);

  // Records for the application: delivered ones, oldest first, and pending reminders.
  static std::vector<PLMNotificationRecord> deliveredNotifications();
  static std::vector<PLMNotificationRecord> pendingNotifications();
  // Moves reminders whose date has come to the delivered records (the application
  // calls this while it runs).
  static void deliverDueNotifications(PLMDate now);
  static void removeAllDeliveredNotifications();
  static std::string notificationsDirectoryURL();

  // Waits until every post with media in flight has been recorded (tests, shutdown).
  static bool waitUntilIdle(PLMDuration timeout);

  static constexpr const char* kScheduledIdentifier = "PLMNotificationManagerScheduledIdentifier";
  // Records kept; the oldest go first, as in the system's notification list.
  static constexpr size_t kMaximumDeliveredNotifications = 100;
  // The largest attachment the system's notification store accepts.
  static constexpr int64_t kMaximumAttachmentSize = 50 * 1000 * 1000;
};
