#include "ui/kit/PLMSearchBar.h"

#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

PLMSearchBar::PLMSearchBar() : PLMSearchBar(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {}

PLMSearchBar::PLMSearchBar(PLMRect frame) : PLMUIView(frame) {
  double h = PLMWireframePanel::searchBarContainerHeight();
  shadow_ = std::make_shared<PLMUIImageView>(
      PLMImage::resizableImageWithCenterPixelStretch(PLMUIImage::named("rounded-bar-shadow")));
  shadow_->setContentMode(PLMUIViewContentMode::ScaleToFill);
  shadow_->setAlpha(PLMColorPanel::additionalShadowImageOpacity());
  shadow_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(shadow_);
  background_ =
      std::make_shared<PLMUIVisualEffectView>(PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle()));
  background_->layer().setCornerRadius(h / 2);
  background_->layer().setMasksToBounds(true);
  background_->layer().setBorderWidth(0.5);
  {
    PLMUITraitScope scope(traitCollection());
    background_->layer().setBorderColor(PLMColorPanel::toolBarBorderColor()->cgColor());
  }
  background_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(background_);
  searchBar_ = std::make_shared<PLMUISearchBar>();
  searchBar_->setSearchBarStyle(PLMUISearchBarStyle::Minimal);
  searchBar_->setShowsCancelButton(false);
  searchBar_->searchTextField()->setClearButtonMode(PLMUITextFieldViewMode::WhileEditing);
  searchBar_->setBackgroundColor(PLMUIColor::clearColor());
  searchBar_->searchTextField()->setBackgroundColor(PLMUIColor::clearColor());
  searchBar_->searchTextField()->layer().setCornerRadius(18);
  searchBar_->searchTextField()->layer().setMasksToBounds(true);
  searchBar_->setSearchIcon(
      PLMUIImage::systemImage("magnifyingglass", PLMWireframePanel::searchBarButtonImageConfiguration()));
  searchBar_->setBackgroundImage(PLMUIImage::empty());
  searchBar_->setSearchFieldBackgroundImage(PLMUIImage::empty());
  searchBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  background_->contentView()->addSubview(searchBar_);
  cancelButton_ = std::make_shared<PLMVisualEffectButton>(true);
  cancelButton_->setTintColor(PLMColorPanel::textColor());
  cancelButton_->setHidden(true);
  cancelButton_->setImage(
      PLMUIImage::systemImage("keyboard.chevron.compact.down", PLMWireframePanel::searchBarButtonImageConfiguration()));
  cancelButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  std::weak_ptr<void> token = lifetimeToken();
  cancelButton_->addTarget(PLMUIControlEvent::TouchUpInside, [this, token](PLMUIControl&) {
    if (token.lock()) cancelButtonClicled();
  });
  addSubview(cancelButton_);
  rightConstraint_ = background_->rightAnchor().constraintEqualTo(rightAnchor(), 0);
  double side = PLMWireframePanel::circleButtonContentWidth();
  PLMUILayoutConstraint::activate({
      background_->centerYAnchor().constraintEqualTo(centerYAnchor()),
      background_->heightAnchor().constraintEqualToConstant(h),
      background_->leftAnchor().constraintEqualTo(leftAnchor()),
      rightConstraint_,
      shadow_->centerXAnchor().constraintEqualTo(background_->centerXAnchor()),
      shadow_->centerYAnchor().constraintEqualTo(background_->centerYAnchor()),
      shadow_->widthAnchor().constraintEqualTo(background_->widthAnchor(), 1,
                                               PLMWireframePanel::toolBarShadowImageExtendedWidth()),
      shadow_->heightAnchor().constraintEqualTo(background_->heightAnchor(), 1,
                                                PLMWireframePanel::toolBarShadowImageExtendedHeight()),
      searchBar_->heightAnchor().constraintEqualToConstant(h),
      searchBar_->centerYAnchor().constraintEqualTo(centerYAnchor()),
      searchBar_->leftAnchor().constraintEqualTo(background_->leftAnchor(), 3),
      searchBar_->widthAnchor().constraintGreaterThanOrEqualToConstant(180),
      searchBar_->rightAnchor().constraintGreaterThanOrEqualTo(background_->rightAnchor(), -3)->withPriority(750),
      cancelButton_->widthAnchor().constraintEqualToConstant(side),
      cancelButton_->heightAnchor().constraintEqualToConstant(side),
      cancelButton_->centerYAnchor().constraintEqualTo(centerYAnchor()),
      cancelButton_->centerXAnchor().constraintEqualTo(rightAnchor(), -side / 2),
  });
}

void PLMSearchBar::showCancelButton(bool show) {
  cancelButton_->setHidden(!show);
  rightConstraint_->setConstant(
      show ? -(PLMWireframePanel::circleButtonContentWidth() + PLMWireframePanel::marginRight()) : 0);
  setNeedsLayout();
}

void PLMSearchBar::cancelButtonClicled() {
  searchBar_->resignFirstResponder();
}

void PLMSearchBar::layoutSubviews() {
  // The field's long press (the platform's edit menu) is wanted only while editing.
  for (const auto& r : searchBar_->searchTextField()->gestureRecognizers())
    if (dynamic_cast<PLMUILongPressGestureRecognizer*>(r.get())) {
      r->setEnabled(cancelButtonIsShown());
      break;
    }
}

void PLMSearchBar::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  if (previous.userInterfaceStyle == traitCollection().userInterfaceStyle) return;
  // A layer keeps the colour of the appearance it was set in.
  background_->layer().setBorderColor(PLMColorPanel::toolBarBorderColor()->cgColor());
}
