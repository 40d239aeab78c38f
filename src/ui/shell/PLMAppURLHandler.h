#pragma once
// URLs of the application's own scheme handed to the running application (a second
// `pellumo 'pellumo://...'` passes them on): replace or add remote resources after a
// confirmation, jump to a panel of the main screen, set one shared switch.
#include <memory>
#include <string>

#include "foundation/PLMNotificationManager.h"

class PLMDashboardManager;
class PLMUIWindow;

class PLMAppURLHandler {
 public:
  explicit PLMAppURLHandler(std::shared_ptr<PLMDashboardManager> hub = nullptr);
  // Acts on the URL in the window (its root screen presents the alerts). Answers true,
  // whatever was done, as the platform's URL delegate does.
  bool openURL(const std::string& url, PLMUIWindow& window);
  // A shown notification was clicked: its payload fills the pasteboard, opens its URL
  // or shows its text as a log over the screens (replacing such a log already shown).
  void didReceiveNotificationResponse(const PLMNotificationRecord& record, PLMUIWindow& window);

 private:
  void remoteResources(const std::string& query, bool add, PLMUIWindow& window);
  std::shared_ptr<PLMDashboardManager> hub_;
};
