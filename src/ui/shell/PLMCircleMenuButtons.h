#pragma once
// The round buttons of the circle button's long-press menu. They fly out from behind
// the circle button to their places: the two outbound modes other than the current one
// in the circle button's column (above it on a phone), a blank one at the circle
// button's own place, and, with something to download, the resource update beside it,
// its image spinning while downloads run. Closing tucks them back, shrunk; the menu's
// ripple runs up the column.
//
// The circle menu owns it and runs it in this order: `build`, then (with the
// constraints active) `flyOut`; to close, `tuckIn` inside the closing animation and
// `remove` at its end. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "ui/platform/PLMUIView.h"

class PLMMainView;
class PLMVisualEffectButton;

class PLMCircleMenuButtons : public std::enable_shared_from_this<PLMCircleMenuButtons> {
 public:
  // All empty while the menu is closed; animations move the containers.
  struct Views {
    std::shared_ptr<PLMVisualEffectButton> topButton, middleButton, bottomButton, resourceUpdateButton;
    std::shared_ptr<PLMUIView> topContainer, middleContainer, bottomContainer, resourceUpdateContainer;
  };
  struct Hooks {
    std::function<void(PLMOutboundMode)> modeTapped;
    std::function<void()> resourceUpdateTapped;
  };
  PLMCircleMenuButtons(std::shared_ptr<PLMMainView> view, Hooks hooks);

  const Views& views() const { return views_; }

  // The buttons of the menu for the current `mode`, with the resource update when
  // `resourceUpdate`; adds their constraints to `k`.
  void build(std::vector<PLMUILayoutConstraintPtr>& k, std::optional<PLMOutboundMode> mode, bool resourceUpdate);
  // From behind the circle button to their places; `downloading` spins the update's image.
  void flyOut(bool downloading);
  // Shrunk back behind the circle button (inside the closing animation).
  void tuckIn();
  void remove();
  // The circle button, then each button up the column, grows and settles in turn; then `done`.
  void ripple(std::function<void()> done);

 private:
  std::shared_ptr<PLMVisualEffectButton> makeButton(size_t place, std::optional<PLMOutboundMode> mode);

  std::shared_ptr<PLMMainView> view_;
  Hooks hooks_;
  Views views_;
};
