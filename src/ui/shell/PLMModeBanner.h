#pragma once
// The banner of the last outbound-mode change: the mode's name and what it does, hung
// from the top in a clear window of its own above the screens. That window never
// becomes key, so touches still reach the main screen, and a long press on the circle
// button dismisses the banner early. One banner at a time; it goes by itself.
//
// The circle menu owns it. Main thread only.
#include <memory>

#include "hub/PLMDashboardKinds.h"

class PLMAlertViewController;
class PLMUIWindow;

class PLMModeBanner : public std::enable_shared_from_this<PLMModeBanner> {
 public:
  // Shows the banner of `mode`, unless one shows already.
  void show(PLMOutboundMode mode);
  // Dismisses the shown banner early (nothing when none shows or it is leaving).
  void dismiss();
  // The banner while it shows, and its window.
  std::shared_ptr<PLMAlertViewController> alert() const { return alert_.lock(); }
  const std::shared_ptr<PLMUIWindow>& window() const { return window_; }

 private:
  void gone();

  std::weak_ptr<PLMAlertViewController> alert_;
  std::shared_ptr<PLMUIWindow> window_;
};
