#pragma once
// URLs of the application's own scheme handed to the running application (a second
// `pellumo 'pellumo://...'` passes them on, and any web page can send one): replace or
// add remote resources, jump to a panel of the main screen, set one shared switch.
// Whatever changes the configuration or a setting, or starts a download, happens only
// once the user has confirmed it in an alert.
#include <memory>
#include <optional>
#include <string>

#include "foundation/PLMNotificationManager.h"

class PLMDashboardManager;
class PLMUIWindow;

class PLMAppURLHandler {
 public:
  explicit PLMAppURLHandler(std::shared_ptr<PLMDashboardManager> hub = nullptr);
  // The URL an argument of `pellumo` stands for: a URL of the scheme, in either form
  // ("pellumo://add-resource?..." or "pellumo:///add-resource?..."), or a link file whose
  // first non-empty line is one. nullopt with the reason in `refusal` when the
  // application could do nothing with it: the second `pellumo` checks before it hands
  // an argument over, the running one again before it acts.
  static std::optional<std::string> URLOfArgument(const std::string& argument, std::string* refusal);
  // nullopt when openURL acts on the URL (or knowingly ignores it), else why not.
  static std::optional<std::string> refusalOfURL(const std::string& url);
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
