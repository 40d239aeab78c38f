#pragma once
// The floating bar of tabs at the bottom of a sheet: a rounded, blurred and bordered pill
// centred above the bottom edge, holding one image button per tab, over the blurred strip
// along that edge. The current tab is drawn in the text colour (with an image of its own
// when the tab names one), the others in the light tint. The sheet's list keeps its last
// rows clear of the bar.
//
// Contract: main thread only. The tabs' handlers run on a tap, the current tab's too
// (a screen decides what a tap on it does). The bar lives in the sheet's view.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMToolBar.h"

class PLMTableViewContainerView;

class PLMSwitchBar : public PLMBarEffectView {
 public:
  struct Tab {
    const char* image;
    // Drawn while the tab is the current one; none: `image`.
    const char* currentImage = nullptr;
    // What assistive tools read out.
    PLMText name;
    std::function<void()> onTap;
  };
  // `width`: the pill's; the tabs spread across it.
  explicit PLMSwitchBar(std::vector<Tab> tabs, double width);
  std::string className() const override { return "PLMSwitchBar"; }

  // Puts the bar into `sheet`, centred above its bottom, under its search field when it
  // has one, over the sheet's blurred bottom edge (one of the bar's own when the sheet
  // has none), and lifts the list's bottom inset clear of it.
  void place(PLMTableViewContainerView& sheet);
  void setCurrent(size_t tab);
  size_t current() const { return current_; }
  // The bar and its own bottom edge, hidden or shown together.
  void setBarHidden(bool hidden);
  // Below the sheet's bottom, out of sight, until `springIn` brings it up.
  void lower();
  void springIn();

  const std::shared_ptr<PLMToolBar>& toolBar() const { return toolBar_; }
  const std::vector<PLMUIBarButtonItemPtr>& items() const { return items_; }
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  std::vector<Tab> tabs_;
  double width_;
  size_t current_ = 0;
  std::shared_ptr<PLMToolBar> toolBar_;
  std::vector<PLMUIBarButtonItemPtr> items_;
  // The edge the bar added (none when it stands over the sheet's own).
  std::shared_ptr<PLMUIView> ownEdge_;
};
