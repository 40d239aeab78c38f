#pragma once
// The main screen's bottom group: the tool bar pill, whose buttons the shown panel
// sets, with the circle button in its right end. Pinned (while the circle menu is
// open) the pill shrinks into a round shape beside the circle button and the tool bar
// fades; unpinned it takes its full width back.
//
// Built by the main view, which places it over a slot of its own. Main thread only.
#include <memory>

#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/kit/PLMVisualEffectButton.h"

// Lets touches on its empty area through to the views behind it.
class PLMPassThroughVisualEffectView : public PLMUIVisualEffectView {
 public:
  using PLMUIVisualEffectView::PLMUIVisualEffectView;
  std::string className() const override { return "PLMPassThroughVisualEffectView"; }
  PLMUIView* hitTest(PLMPoint p) override;
};

class PLMMainToolBarGroup {
 public:
  PLMMainToolBarGroup();

  // Adds the group to `parent`, as wide as `slot` and taller, so the circle button's
  // growth is not cut.
  void place(PLMUIView& parent, PLMUIView& slot);
  void pinToBottom(bool pin);
  // The borders follow the appearance.
  void applyBorderColor();

  const std::shared_ptr<PLMPassThroughVisualEffectView>& groupView() const { return groupView_; }
  const std::shared_ptr<PLMBarEffectView>& toolBarVisualEffectView() const { return toolBarVisualEffectView_; }
  const std::shared_ptr<PLMToolBar>& toolBar() const { return toolBar_; }
  const std::shared_ptr<PLMVisualEffectButton>& circleButton() const { return circleButton_; }

  static double padding() { return 10; }
  static double height();
  static double cornerRadius() { return height() * 0.5; }
  static double maxWidth() { return 480; }
  static PLMUIVisualEffect defaultEffect();
  static PLMUIVisualEffect softEffect();

 private:
  std::shared_ptr<PLMPassThroughVisualEffectView> groupView_;
  std::shared_ptr<PLMUIView> toolBarContainerView_, circleButtonContainerView_;
  std::shared_ptr<PLMBarEffectView> toolBarVisualEffectView_;
  std::shared_ptr<PLMToolBar> toolBar_;
  std::shared_ptr<PLMVisualEffectButton> circleButton_;
  PLMUILayoutConstraintPtr rightConstraint_, widthConstraint_, heightConstraint_;
};
