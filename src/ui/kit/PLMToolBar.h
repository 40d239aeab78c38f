#pragma once
// A row of icon buttons made from bar-button items, spread with equal spacing across
// the bar 14 points in from each side. The items are the source of truth; a screen
// that changed an item's image, tint, enabled flag or menu asks the bar to refresh
// that item's button.
#include <memory>
#include <vector>

#include "ui/platform/PLMUIBarButtonItem.h"
#include "ui/platform/PLMUIControls.h"

class PLMToolBar : public PLMUIView {
 public:
  PLMToolBar();
  explicit PLMToolBar(PLMRect frame);
  std::string className() const override { return "PLMToolBar"; }
  void setItems(const std::vector<PLMUIBarButtonItemPtr>& items, bool animated = false);
  const std::vector<PLMUIBarButtonItemPtr>& items() const { return items_; }
  void updateItemsState(const PLMUIBarButtonItemPtr& item);
  const std::shared_ptr<PLMUIView>& backgroundView() const { return backgroundView_; }
  const std::vector<std::shared_ptr<PLMUIButton>>& innerButtons() const { return buttons_; }
  void layoutSubviews() override;

 private:
  void apply(const PLMUIBarButtonItem& item, PLMUIButton& button);
  void proxyAction(PLMUIButton* button);
  std::vector<PLMUIBarButtonItemPtr> items_;
  std::shared_ptr<PLMUIView> backgroundView_;
  std::vector<std::shared_ptr<PLMUIButton>> buttons_;
};

// A touch-transparent strip along the bottom edge of a scrolling screen: a colour
// gradient and a partial blur, both fading out upwards.
class PLMEdgeVisualEffectView : public PLMUIView {
 public:
  PLMEdgeVisualEffectView();
  std::string className() const override { return "PLMEdgeVisualEffectView"; }
  void setVisualEffectColor(PLMUIColorPtr color) { visualEffectColor_ = std::move(color); }
  const PLMUIColorPtr& visualEffectColor() const { return visualEffectColor_; }
  void updateVisualEffectColor();
  void setBlurEffectHidden(bool hidden) { blurView_->setHidden(hidden); }
  void setGradientEffectHidden(bool hidden) { gradientView_->setHidden(hidden); }
  bool isBlurEffectHidden() const { return blurView_->isHidden(); }
  bool isGradientEffectHidden() const { return gradientView_->isHidden(); }
  void layoutSubviews() override;
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  void update(bool recolour);
  PLMUIColorPtr visualEffectColor_;
  std::shared_ptr<PLMUIView> container_;
  std::shared_ptr<PLMUIView> gradientView_;
  std::shared_ptr<PLMUIVisualEffectView> blurView_;
  std::shared_ptr<PLMUIGradientLayer> gradient_, mask_;
};
