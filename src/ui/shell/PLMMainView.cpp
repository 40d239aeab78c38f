#include "ui/shell/PLMMainView.h"

#include <cmath>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/shell/PLMLaunchLogoView.h"

namespace {
using W = PLMWireframePanel;

std::shared_ptr<PLMUIView> plainView() {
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

double PLMMainView::legacyToolbarHeight() {
  return 2 * (W::marginRight() - legacyToolbarPadding()) + W::circleButtonContentWidth();
}

double PLMMainView::topBarVisualEffectRadius() {
  return W::blurCornerRadius();
}

double PLMMainView::constantBottomConstraintOfGroupView() {
  const double b = W::safeAreaInsetBottom();
  if (b == 0) return -8;
  if (b - 12 > 14) return 14;
  return 0;
}

double PLMMainView::dataPanelHeightForLevel(uint64_t level) {
  if (level == 4) return W::dataPanelSingleLineHeight();
  if (level == 1) return W::dataPanelTinyHeight();
  return W::dataPanelHeight();
}

PLMUIVisualEffect PLMMainView::defaultEffectForBottomDecorationView() {
  return PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle());
}

PLMUIVisualEffect PLMMainView::softEffectForBottomDecorationView() {
  return PLMUIVisualEffect::blur(6);  // the ultra-thin material
}

PLMMainView::PLMMainView(bool logo) : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::rawBackgroundColor());
  buildTopBar();
  buildContentArea();
  buildToolBarGroup();
  constrainTopBarAndContent();
  constrainToolBarGroup();
  installLabelTaps();
  if (logo) {
    logoView_ = std::make_shared<PLMLaunchLogoView>();
    logoView_->cover(*this);
  }
  setBackgroundColor(backgroundColor());
}

void PLMMainView::buildTopBar() {
  topBarContainerView_ = plainView();
  addSubview(topBarContainerView_);
  topBarBackgroundView_ = plainView();
  topBarContainerView_->addSubview(topBarBackgroundView_);
  topBarBackgroundEffectView_ =
      std::make_shared<PLMBarEffectView>(2, PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle()));
  topBarBackgroundEffectView_->setSeparatorHidden(true);
  topBarBackgroundEffectView_->setEffectCornerRadius(topBarVisualEffectRadius());
  topBarBackgroundEffectView_->setEffectCornerCurve(PLMUICornerCurve::Continuous);
  topBarBackgroundEffectView_->setEffectMasksToBounds(true);
  topBarBackgroundEffectView_->setEffectBorderWidth(0.5);
  topBarBackgroundEffectView_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
  topBarBackgroundEffectView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  topBarContainerView_->addSubview(topBarBackgroundEffectView_);
  titleBar_ = std::make_shared<PLMTitleBar>(false);
  titleBar_->setBackgroundBlurFactor(0);
  titleBar_->leftBackgroundEffectView()->setHidden(true);
  titleBar_->setAlpha(0);
  titleBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  topBarContainerView_->addSubview(titleBar_);
  switchPanel_ = std::make_shared<PLMSwitchPanel>();
  switchPanel_->setClipsToBounds(true);
  switchPanel_->setBackgroundColor(PLMUIColor::clearColor());
  switchPanel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  topBarContainerView_->addSubview(switchPanel_);
  dataPanel_ = std::make_shared<PLMDataPanel>();
  dataPanel_->setBackgroundColor(PLMUIColor::clearColor());
  dataPanel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  topBarContainerView_->addSubview(dataPanel_);
}

// The content and the bottom edge blur go below the top bar.
void PLMMainView::buildContentArea() {
  dataContentContainerView_ = plainView();
  insertSubviewBelow(dataContentContainerView_, topBarContainerView_.get());
  bottomEdgeVisualEffectView_ = std::make_shared<PLMEdgeVisualEffectView>();
  bottomEdgeVisualEffectView_->setUserInteractionEnabled(false);
  bottomEdgeVisualEffectView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewBelow(bottomEdgeVisualEffectView_, topBarContainerView_.get());
}

void PLMMainView::buildToolBarGroup() {
  elementsBaseLayoutGuideView_ = plainView();
  elementsBaseLayoutGuideView_->setUserInteractionEnabled(false);
  addSubview(elementsBaseLayoutGuideView_);
  toolBarContainerViewLayoutGuideView_ = plainView();
  toolBarContainerViewLayoutGuideView_->setUserInteractionEnabled(false);
  addSubview(toolBarContainerViewLayoutGuideView_);
  groupView_ = std::make_shared<PLMPassThroughVisualEffectView>();
  groupView_->contentView()->setClipsToBounds(false);
  groupView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(groupView_);
  legacyToolbarContainerView_ = plainView();
  groupView_->contentView()->addSubview(legacyToolbarContainerView_);
  toolBarVisualEffectView_ = std::make_shared<PLMBarEffectView>(0, defaultEffectForBottomDecorationView());
  toolBarVisualEffectView_->contentView()->setClipsToBounds(true);
  toolBarVisualEffectView_->setEffectCornerRadius(legacyToolbarCornerRadius());
  toolBarVisualEffectView_->setEffectMasksToBounds(true);
  toolBarVisualEffectView_->setEffectBorderWidth(0.5);
  toolBarVisualEffectView_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
  toolBarVisualEffectView_->setEffectShadowHidden(false);
  toolBarVisualEffectView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  legacyToolbarContainerView_->addSubview(toolBarVisualEffectView_);
  legacyToolBar_ = std::make_shared<PLMToolBar>();
  legacyToolBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  toolBarVisualEffectView_->contentView()->addSubview(legacyToolBar_);
  circleButtonContainerView_ = plainView();
  groupView_->contentView()->addSubview(circleButtonContainerView_);
  circleButton_ = std::make_shared<PLMVisualEffectButton>(true);
  circleButton_->imageView()->setContentMode(PLMUIViewContentMode::Center);
  circleButton_->setImage(PLMUIImage::named("traffic-mode-proxy"), PLMUIControlState::Normal);
  circleButton_->setImage(PLMUIImage::named("traffic-mode-proxy"), PLMUIControlState::Highlighted);
  circleButton_->showBackgroundShadow(false);
  circleButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  circleButtonContainerView_->addSubview(circleButton_);
}

void PLMMainView::constrainTopBarAndContent() {
  auto* container = topBarContainerView_.get();
  auto& readable = readableContentGuide();
  widthConstraintOfBackgroundEffectView_ =
      topBarBackgroundEffectView_->widthAnchor().constraintEqualTo(container->widthAnchor(), 0);
  switchPanelHeightConstraint_ = switchPanel_->heightAnchor().constraintEqualToConstant(switchPanelHeight());
  dataPanelHeightConstraint_ = dataPanel_->heightAnchor().constraintEqualToConstant(W::dataPanelHeight());
  PLMUILayoutConstraint::activate({
      container->leftAnchor().constraintEqualTo(leftAnchor()),
      container->rightAnchor().constraintEqualTo(rightAnchor()),
      container->topAnchor().constraintEqualTo(topAnchor()),
      container->bottomAnchor().constraintEqualTo(dataPanel_->bottomAnchor()),
      topBarBackgroundView_->leftAnchor().constraintEqualTo(container->leftAnchor()),
      topBarBackgroundView_->rightAnchor().constraintEqualTo(container->rightAnchor()),
      topBarBackgroundView_->bottomAnchor().constraintEqualTo(container->bottomAnchor()),
      topBarBackgroundView_->topAnchor().constraintEqualTo(container->topAnchor(), -300),
      topBarBackgroundEffectView_->centerXAnchor().constraintEqualTo(container->centerXAnchor()),
      topBarBackgroundEffectView_->bottomAnchor().constraintEqualTo(container->bottomAnchor(), 8),
      topBarBackgroundEffectView_->topAnchor().constraintEqualTo(readable.topAnchor(), -300),
      widthConstraintOfBackgroundEffectView_,
      titleBar_->topAnchor().constraintEqualTo(readable.topAnchor()),
      titleBar_->leftAnchor().constraintEqualTo(container->leftAnchor()),
      titleBar_->rightAnchor().constraintEqualTo(container->rightAnchor()),
      titleBar_->heightAnchor().constraintEqualToConstant(0),
      switchPanel_->topAnchor().constraintEqualTo(readable.topAnchor()),
      switchPanel_->leftAnchor().constraintEqualTo(container->leftAnchor()),
      switchPanel_->rightAnchor().constraintEqualTo(container->rightAnchor()),
      switchPanelHeightConstraint_,
      dataPanel_->topAnchor().constraintEqualTo(switchPanel_->bottomAnchor()),
      dataPanel_->leftAnchor().constraintEqualTo(container->leftAnchor()),
      dataPanel_->rightAnchor().constraintEqualTo(container->rightAnchor()),
      dataPanelHeightConstraint_,
      dataContentContainerView_->topAnchor().constraintEqualTo(container->bottomAnchor()),
      dataContentContainerView_->leftAnchor().constraintEqualTo(leftAnchor()),
      dataContentContainerView_->rightAnchor().constraintEqualTo(rightAnchor()),
      dataContentContainerView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
  });
}

void PLMMainView::constrainToolBarGroup() {
  auto& readable = readableContentGuide();
  auto* guide = elementsBaseLayoutGuideView_.get();
  auto* slot = toolBarContainerViewLayoutGuideView_.get();
  const double circle = W::circleButtonContentWidth();
  rightConstraintOfToolBarVisualEffectView_ =
      toolBarVisualEffectView_->rightAnchor().constraintEqualTo(legacyToolbarContainerView_->rightAnchor());
  widthConstraintOfToolBarVisualEffectView_ =
      toolBarVisualEffectView_->widthAnchor().constraintEqualTo(legacyToolbarContainerView_->widthAnchor());
  heightConstraintOfToolBarVisualEffectView_ =
      toolBarVisualEffectView_->heightAnchor().constraintEqualTo(legacyToolbarContainerView_->heightAnchor());
  PLMUILayoutConstraint::activate({
      guide->centerXAnchor().constraintEqualTo(centerXAnchor()),
      guide->widthAnchor().constraintEqualTo(widthAnchor()),
      guide->heightAnchor().constraintEqualToConstant(legacyToolbarHeight()),
      guide->bottomAnchor().constraintEqualTo(readable.bottomAnchor(), constantBottomConstraintOfGroupView()),
      slot->centerXAnchor().constraintEqualTo(guide->centerXAnchor()),
      slot->centerYAnchor().constraintEqualTo(guide->centerYAnchor()),
      slot->heightAnchor().constraintEqualTo(guide->heightAnchor()),
      slot->widthAnchor().constraintEqualTo(guide->widthAnchor(), 1, -2 * legacyToolbarPadding())->withPriority(750),
      slot->widthAnchor().constraintLessThanOrEqualToConstant(legacyToolbarMaxWidth()),
      bottomEdgeVisualEffectView_->centerXAnchor().constraintEqualTo(centerXAnchor()),
      bottomEdgeVisualEffectView_->widthAnchor().constraintEqualTo(widthAnchor()),
      bottomEdgeVisualEffectView_->topAnchor().constraintEqualTo(slot->topAnchor()),
      bottomEdgeVisualEffectView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
      // The group is taller than the slot so the circle button's growth is not cut.
      groupView_->leftAnchor().constraintEqualTo(slot->leftAnchor()),
      groupView_->rightAnchor().constraintEqualTo(slot->rightAnchor()),
      groupView_->bottomAnchor().constraintEqualTo(slot->bottomAnchor()),
      groupView_->topAnchor().constraintEqualTo(slot->topAnchor(), -400),
      legacyToolbarContainerView_->centerXAnchor().constraintEqualTo(slot->centerXAnchor()),
      legacyToolbarContainerView_->centerYAnchor().constraintEqualTo(slot->centerYAnchor()),
      legacyToolbarContainerView_->widthAnchor().constraintEqualTo(slot->widthAnchor()),
      legacyToolbarContainerView_->heightAnchor().constraintEqualTo(slot->heightAnchor()),
      toolBarVisualEffectView_->centerYAnchor().constraintEqualTo(legacyToolbarContainerView_->centerYAnchor()),
      rightConstraintOfToolBarVisualEffectView_,
      widthConstraintOfToolBarVisualEffectView_,
      heightConstraintOfToolBarVisualEffectView_,
      // The buttons keep clear of the circle button, which sits in the pill's right end.
      legacyToolBar_->leftAnchor().constraintEqualTo(legacyToolbarContainerView_->leftAnchor()),
      legacyToolBar_->rightAnchor().constraintEqualTo(legacyToolbarContainerView_->rightAnchor(),
                                                      -(W::marginRight() - legacyToolbarPadding() + circle)),
      legacyToolBar_->centerYAnchor().constraintEqualTo(legacyToolbarContainerView_->centerYAnchor()),
      legacyToolBar_->heightAnchor().constraintEqualTo(legacyToolbarContainerView_->heightAnchor()),
      circleButtonContainerView_->rightAnchor().constraintEqualTo(legacyToolbarContainerView_->rightAnchor(),
                                                                  -(W::marginRight() - legacyToolbarPadding())),
      circleButtonContainerView_->centerYAnchor().constraintEqualTo(legacyToolbarContainerView_->centerYAnchor()),
      circleButtonContainerView_->widthAnchor().constraintEqualToConstant(circle),
      circleButtonContainerView_->heightAnchor().constraintEqualToConstant(circle),
      circleButton_->centerXAnchor().constraintEqualTo(circleButtonContainerView_->centerXAnchor()),
      circleButton_->centerYAnchor().constraintEqualTo(circleButtonContainerView_->centerYAnchor()),
      circleButton_->widthAnchor().constraintEqualToConstant(circle),
      circleButton_->heightAnchor().constraintEqualToConstant(circle),
  });
}

// Taps on the region and connection state labels reach the controller.
void PLMMainView::installLabelTaps() {
  labelTap_ = std::make_shared<PLMUITapGestureRecognizer>();
  switchPanel_->primaryLabel()->addGestureRecognizer(labelTap_);
  switchPanel_->primaryLabel()->setUserInteractionEnabled(true);
  alternateLabelTap_ = std::make_shared<PLMUITapGestureRecognizer>();
  switchPanel_->connectionStateLabel()->addGestureRecognizer(alternateLabelTap_);
  switchPanel_->connectionStateLabel()->setUserInteractionEnabled(true);
}

void PLMMainView::setBackgroundColor(PLMUIColorPtr color) {
  PLMUIView::setBackgroundColor(color);
  if (!bottomEdgeVisualEffectView_) return;
  bottomEdgeVisualEffectView_->setVisualEffectColor(color);
  bottomEdgeVisualEffectView_->updateVisualEffectColor();
}

void PLMMainView::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  PLMUIView::traitCollectionDidChange(previous);
  topBarBackgroundEffectView_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
  toolBarVisualEffectView_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
}

void PLMMainView::updateTitleBarHeightConstraintLevel(uint64_t level, bool animated,
                                                      std::function<void(bool)> completion) {
  level_ = level;
  // Level 0 spreads the top bar's background past both edges, square; the others keep
  // it as wide as the bar and rounded.
  const bool full = level == 0;
  auto apply = [this, level, full] {
    widthConstraintOfBackgroundEffectView_->setConstant(full ? 80 : 0);
    topBarBackgroundEffectView_->setEffectCornerRadius(full ? 0 : topBarVisualEffectRadius());
    topBarBackgroundEffectView_->setEffectBorderWidth(full ? 0 : 0.5);
    dataPanelHeightConstraint_->setConstant(dataPanelHeightForLevel(level));
    dataPanel_->updateLayoutHeightLevel(level, false);
    layoutIfNeeded();
  };
  if (!animated) {
    apply();
    if (completion) completion(true);
    return;
  }
  PLMUIView::animate(PLMTimingPanel::animationInterval(), 0, 0, apply, [completion](bool) {
    if (completion) completion(true);
  });
}

void PLMMainView::translateVerticalDistance(double distance) {
  const double n = std::trunc(std::max(distance, 0.0));
  if (n == 0) {
    if (!topBarContainerView_->transform().isIdentity())
      topBarContainerView_->setTransform(PLMAffineTransform::identity());
    return;
  }
  topBarContainerView_->setTransform(PLMAffineTransform::translation(0, std::min(n * 0.1, 36.0)));
}

void PLMMainView::dismissLogoViewCompletion(std::function<void(bool)> completion) {
  if (!logoView_) {
    if (completion) completion(true);
    return;
  }
  auto self = std::static_pointer_cast<PLMMainView>(shared_from_this());
  logoView_->dismiss([self, completion] {
    self->logoView_.reset();
    if (completion) completion(true);
  });
}

void PLMMainView::pinToBottom(bool pin) {
  auto* container = legacyToolbarContainerView_.get();
  auto* bar = toolBarVisualEffectView_.get();
  auto replaceWidth = [this](PLMUILayoutConstraintPtr next) {
    widthConstraintOfToolBarVisualEffectView_->setActive(false);
    widthConstraintOfToolBarVisualEffectView_ = std::move(next);
    widthConstraintOfToolBarVisualEffectView_->setActive(true);
  };
  if (pin) {
    const double h = bar->bounds().height(), w = W::circleButtonContentWidth(), wide = W::circleButtonWidth();
    PLMUIView::animateSpring(PLMTimingPanel::controllerAnimationTransitionDuration(), 0, float(0.8), 0.6,
                             PLMUIViewAnimationOptions::CurveEaseIn, [=, this] {
                               replaceWidth(bar->widthAnchor().constraintEqualToConstant(w));
                               rightConstraintOfToolBarVisualEffectView_->setConstant(-((h - w) / 2 + wide));
                               heightConstraintOfToolBarVisualEffectView_->setConstant(-(h - w));
                               container->layoutIfNeeded();
                               bar->setEffectShadowHidden(true);
                               bar->setEffectCornerRadius(w / 2);
                               bar->updateVisualEffect(softEffectForBottomDecorationView());
                               legacyToolBar_->setAlpha(0);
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
                             rightConstraintOfToolBarVisualEffectView_->setConstant(0);
                             heightConstraintOfToolBarVisualEffectView_->setConstant(0);
                             container->layoutIfNeeded();
                             bar->setEffectCornerRadius(legacyToolbarCornerRadius());
                             bar->updateVisualEffect(defaultEffectForBottomDecorationView());
                             legacyToolBar_->setAlpha(1);
                             circleButton_->showBackgroundShadow(false);
                           });
}
