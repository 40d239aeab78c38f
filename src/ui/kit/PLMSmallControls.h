#pragma once
// Two small controls of the kit: a button that lets go of a touch as soon as the
// finger leaves its bounds (no slop around it, so no touch up inside can follow), and a
// label that sets its text with tightened letter spacing.
#include "ui/platform/PLMUIControls.h"

class PLMButton : public PLMUIButton {
 public:
  using PLMUIButton::PLMUIButton;
  static std::shared_ptr<PLMButton> buttonWithType(PLMUIButtonType type) { return std::make_shared<PLMButton>(type); }
  std::string className() const override { return "PLMButton"; }

 protected:
  bool continueTracking(PLMPoint p) override;
};

class PLMCondensedLabel : public PLMUILabel {
 public:
  using PLMUILabel::PLMUILabel;
  std::string className() const override { return "PLMCondensedLabel"; }
  // The text with the tighter letter spacing of PLMFontPanel::tightenFactor; nullopt
  // clears the label.
  void setCondensedText(const std::optional<std::string>& text);
};
