#pragma once
// A one-shot burst of sparkles: from a point of a view an invisible carrier throws out
// sparkles of six images that fall under gravity; no rockets are born after the first
// second, and after three the view removes itself and calls its completion with true.
// It covers the firing view's area in the key window and takes no touches.
// Main thread only; the firing view must be in the key window.
#include <functional>
#include <memory>

#include "ui/platform/PLMUILayer.h"
#include "ui/platform/PLMUIView.h"

class PLMAnimationViewFireworks : public PLMUIView {
 public:
  // `location` is in the firing view's coordinates.
  PLMAnimationViewFireworks(PLMPoint location, PLMUIView& firingView);
  ~PLMAnimationViewFireworks() override;
  std::string className() const override { return "PLMAnimationViewFireworks"; }
  const std::shared_ptr<PLMUIEmitterLayer>& mortor() const { return mortor_; }
  // Plays once; the view must be held by the caller until it is in the window.
  void animateOnceWithCompletionHandler(std::function<void(bool)> completion);

  static constexpr double kRocketSeconds = 1;
  static constexpr double kShowSeconds = 3;

 private:
  std::shared_ptr<PLMUIEmitterLayer> mortor_;
};
