#include "ui/shell/PLMMainToolBarGroup.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using W = PLMWireframePanel;

std::shared_ptr<PLMUIView> clearBox() {
  auto v = std::make_shared<PLMUIView>();
  v->setBackgroundColor(PLMUIColor::clearColor());
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  return v;
}
}  // namespace

PLMUIView* PLMPassThroughVisualEffectView::hitTest(PLMPoint p) {
  PLMUIView* hit = PLMUIVisualEffectView::hitTest(p);
  if (hit == this || hit == contentView().get()) return nullptr;
  return hit;
}

double PLMMainToolBarGroup::height() {
  return 2 * (W::marginRight() - padding()) + W::circleButtonContentWidth();
}

PLMUIVisualEffect PLMMainToolBarGroup::defaultEffect() {
  return PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle());
}

PLMUIVisualEffect PLMMainToolBarGroup::softEffect() {
  return PLMUIVisualEffect::blur(6);  // the ultra-thin material
}

PLMMainToolBarGroup::PLMMainToolBarGroup() {
  groupView_ = std::make_shared<PLMPassThroughVisualEffectView>();
  groupView_->contentView()->setClipsToBounds(false);
  groupView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  toolBarContainerView_ = clearBox();
  groupView_->contentView()->addSubview(toolBarContainerView_);
  toolBarVisualEffectView_ = std::make_shared<PLMBarEffectView>(0, defaultEffect());
  toolBarVisualEffectView_->contentView()->setClipsToBounds(true);
  toolBarVisualEffectView_->setEffectCornerRadius(cornerRadius());
  toolBarVisualEffectView_->setEffectMasksToBounds(true);
  toolBarVisualEffectView_->setEffectBorderWidth(0.5);
  toolBarVisualEffectView_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
  toolBarVisualEffectView_->setEffectShadowHidden(false);
  toolBarVisualEffectView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  toolBarContainerView_->addSubview(toolBarVisualEffectView_);
  toolBar_ = std::make_shared<PLMToolBar>();
  toolBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  toolBarVisualEffectView_->contentView()->addSubview(toolBar_);
  circleButtonContainerView_ = clearBox();
  groupView_->contentView()->addSubview(circleButtonContainerView_);
  circleButton_ = std::make_shared<PLMVisualEffectButton>(true);
  circleButton_->imageView()->setContentMode(PLMUIViewContentMode::Center);
  circleButton_->setImage(PLMUIImage::named("traffic-mode-proxy"), PLMUIControlState::Normal);
  circleButton_->setImage(PLMUIImage::named("traffic-mode-proxy"), PLMUIControlState::Highlighted);
  circleButton_->showBackgroundShadow(false);
  circleButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  circleButtonContainerView_->addSubview(circleButton_);
}

void PLMMainToolBarGroup::place(PLMUIView& parent, PLMUIView& slot) {
  parent.addSubview(groupView_);
  auto* container = toolBarContainerView_.get();
  auto* circleContainer = circleButtonContainerView_.get();
  const double circle = W::circleButtonContentWidth();
  rightConstraint_ = toolBarVisualEffectView_->rightAnchor().constraintEqualTo(container->rightAnchor());
  widthConstraint_ = toolBarVisualEffectView_->widthAnchor().constraintEqualTo(container->widthAnchor());
  heightConstraint_ = toolBarVisualEffectView_->heightAnchor().constraintEqualTo(container->heightAnchor());
  PLMUILayoutConstraint::activate({
      groupView_->leftAnchor().constraintEqualTo(slot.leftAnchor()),
      groupView_->rightAnchor().constraintEqualTo(slot.rightAnchor()),
      groupView_->bottomAnchor().constraintEqualTo(slot.bottomAnchor()),
      groupView_->topAnchor().constraintEqualTo(slot.topAnchor(), -400),
      container->centerXAnchor().constraintEqualTo(slot.centerXAnchor()),
      container->centerYAnchor().constraintEqualTo(slot.centerYAnchor()),
      container->widthAnchor().constraintEqualTo(slot.widthAnchor()),
      container->heightAnchor().constraintEqualTo(slot.heightAnchor()),
      toolBarVisualEffectView_->centerYAnchor().constraintEqualTo(container->centerYAnchor()),
      rightConstraint_,
      widthConstraint_,
      heightConstraint_,
      // The buttons keep clear of the circle button, which sits in the pill's right end.
      toolBar_->leftAnchor().constraintEqualTo(container->leftAnchor()),
      toolBar_->rightAnchor().constraintEqualTo(container->rightAnchor(), -(W::marginRight() - padding() + circle)),
      toolBar_->centerYAnchor().constraintEqualTo(container->centerYAnchor()),
      toolBar_->heightAnchor().constraintEqualTo(container->heightAnchor()),
      circleContainer->rightAnchor().constraintEqualTo(container->rightAnchor(), -(W::marginRight() - padding())),
      circleContainer->centerYAnchor().constraintEqualTo(container->centerYAnchor()),
      circleContainer->widthAnchor().constraintEqualToConstant(circle),
      circleContainer->heightAnchor().constraintEqualToConstant(circle),
      circleButton_->centerXAnchor().constraintEqualTo(circleContainer->centerXAnchor()),
      circleButton_->centerYAnchor().constraintEqualTo(circleContainer->centerYAnchor()),
      circleButton_->widthAnchor().constraintEqualToConstant(circle),
      circleButton_->heightAnchor().constraintEqualToConstant(circle),
  });
}

void PLMMainToolBarGroup::applyBorderColor() {
  toolBarVisualEffectView_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
}

void PLMMainToolBarGroup::pinToBottom(bool pin) {
  auto* container = toolBarContainerView_.get();
  auto* bar = toolBarVisualEffectView_.get();
  auto replaceWidth = [this](PLMUILayoutConstraintPtr next) {
    widthConstraint_->setActive(false);
    widthConstraint_ = std::move(next);
    widthConstraint_->setActive(true);
  };
  if (pin) {
    const double h = bar->bounds().height(), w = W::circleButtonContentWidth(), wide = W::circleButtonWidth();
    PLMUIView::animateSpring(PLMTimingPanel::controllerAnimationTransitionDuration(), 0, float(0.8), 0.6,
                             PLMUIViewAnimationOptions::CurveEaseIn, [=, this] {
                               replaceWidth(bar->widthAnchor().constraintEqualToConstant(w));
                               rightConstraint_->setConstant(-((h - w) / 2 + wide));
                               heightConstraint_->setConstant(-(h - w));
                               container->layoutIfNeeded();
                               bar->setEffectShadowHidden(true);
                               bar->setEffectCornerRadius(w / 2);
                               bar->updateVisualEffect(softEffect());
                               toolBar_->setAlpha(0);
                               circleButton_->showBackgroundShadow(true);
                             });
    return;
  }
  PLMUIView::animate(PLMTimingPanel::animationInterval(),
                     PLMTimingPanel::longAnimationInterval() - PLMTimingPanel::animationInterval(), 0,
                     [bar] { bar->setEffectShadowHidden(false); });
  PLMUIView::animateSpring(PLMTimingPanel::longAnimationInterval(), 0, float(0.88), 0.6,
                           PLMUIViewAnimationOptions::CurveEaseOut, [=, this] {
                             replaceWidth(bar->widthAnchor().constraintEqualTo(container->widthAnchor()));
                             rightConstraint_->setConstant(0);
                             heightConstraint_->setConstant(0);
                             container->layoutIfNeeded();
                             bar->setEffectCornerRadius(cornerRadius());
                             bar->updateVisualEffect(defaultEffect());
                             toolBar_->setAlpha(1);
                             circleButton_->showBackgroundShadow(false);
                           });
}
