#pragma once
// The sheet of the circle button's long-press menu: it drops from the top of the main
// screen over a dimmed, lightly blurred screen, and shows the current outbound mode on
// its description button (its tap plays the menu's ripple) above the place of the
// quick switches. A tap on the dimmed screen outside the sheet, or Escape once it has
// opened, asks the menu to close.
//
// The circle menu owns it and runs it in this order: `build`, then (with the
// constraints active) `dropIn` and `blurIn`; to close, `leave`, then `undim` inside the
// closing animation and `removeBackdrop` at its end. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"

class PLMMainView;

class PLMCircleMenuSheet : public std::enable_shared_from_this<PLMCircleMenuSheet> {
 public:
  // All empty while the menu is closed; the blur and its shadow leave last.
  struct Views {
    std::shared_ptr<PLMUIView> dimBackgroundView;
    std::weak_ptr<PLMUIVisualEffectView> dimBackgroundEffectView;
    std::shared_ptr<PLMUIView> blurShadowView;
    std::shared_ptr<PLMUIVisualEffectView> blurView;
    std::shared_ptr<PLMUIView> settingSwitchPanel;
    std::shared_ptr<PLMUIButton> blurViewDescriptionButton;
    std::shared_ptr<PLMUILabel> descriptionLabel;
    std::shared_ptr<PLMUITapGestureRecognizer> dimTapGestureRecognizer;
  };
  struct Hooks {
    // Close the menu (a tap outside the sheet, Escape).
    std::function<void()> dismiss;
    std::function<void()> descriptionTapped;
  };
  PLMCircleMenuSheet(std::shared_ptr<PLMMainView> view, Hooks hooks);

  const Views& views() const { return views_; }
  // From `build` until `removeBackdrop`.
  bool isOpen() const { return views_.dimBackgroundView != nullptr; }
  // The panel the sheet's controls sit on (only while open).
  PLMUIView& panel() const { return *views_.settingSwitchPanel; }

  // The dimmed screen, the sheet and the description of `mode`, whose image turns
  // when `turning`; adds their constraints to `k`.
  void build(std::vector<PLMUILayoutConstraintPtr>& k, std::optional<PLMOutboundMode> mode, bool turning);
  // The sheet springs in; touches wait for it.
  void dropIn();
  // The blur slides down and the screen behind dims.
  void blurIn();
  // A still image of the sheet shrinks away in its place; the sheet's views go at once.
  void leave();
  // The dimming clears (inside the closing animation).
  void undim();
  // The dimmed screen goes; the blur and its shadow go with their own animation.
  void removeBackdrop();
  // The shadow follows a new width of the screen.
  void setWidth(double width);

  // Two centred lines: the first in the medium mark font, the second in the mark font.
  static PLMUIAttributedString caption(const std::string& first, const std::string& second);
  // A two-line caption that lets touches through to the button under it.
  static std::shared_ptr<PLMUILabel> captionLabel();

 private:
  void buildBackdrop(std::vector<PLMUILayoutConstraintPtr>& k);
  void buildDescription(std::vector<PLMUILayoutConstraintPtr>& k, std::optional<PLMOutboundMode> mode, bool turning);
  void dimTapped(PLMUIGestureRecognizer& tap);

  std::shared_ptr<PLMMainView> view_;
  Hooks hooks_;
  Views views_;
};
