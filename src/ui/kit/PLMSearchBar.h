#pragma once
// The floating search field of list screens: the platform search bar inside a pill of
// blur with a soft shadow, and beside it a round button that ends editing. It holds no
// search logic: its owner is the inner search bar's delegate and shows or hides the
// round button while the user edits.
#include <memory>

#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/platform/PLMUITextInput.h"

class PLMSearchBar : public PLMUIView {
 public:
  explicit PLMSearchBar(PLMRect frame);
  PLMSearchBar();
  std::string className() const override { return "PLMSearchBar"; }
  const std::shared_ptr<PLMUISearchBar>& searchBar() const { return searchBar_; }
  void showCancelButton(bool show);
  bool cancelButtonIsShown() const { return !cancelButton_->isHidden(); }
  void cancelButtonClicled();
  const std::shared_ptr<PLMVisualEffectButton>& cancelButton() const { return cancelButton_; }
  const std::shared_ptr<PLMUIImageView>& effectShadowImageView() const { return shadow_; }
  const std::shared_ptr<PLMUIVisualEffectView>& searchBarBackgroundEffectView() const { return background_; }
  const PLMUILayoutConstraintPtr& searchBarBackgroundEffectViewRightConstraint() const { return rightConstraint_; }
  void layoutSubviews() override;
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  std::shared_ptr<PLMUIImageView> shadow_;
  std::shared_ptr<PLMUIVisualEffectView> background_;
  std::shared_ptr<PLMUISearchBar> searchBar_;
  std::shared_ptr<PLMVisualEffectButton> cancelButton_;
  PLMUILayoutConstraintPtr rightConstraint_;
};
