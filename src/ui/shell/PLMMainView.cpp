#include "ui/shell/PLMMainView.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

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

PLMMainView::PLMMainView() : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::rawBackgroundColor());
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
  dataContentContainerView_ = plainView();
  insertSubviewBelow(dataContentContainerView_, topBarContainerView_.get());
  bottomEdgeVisualEffectView_ = std::make_shared<PLMEdgeVisualEffectView>();
  bottomEdgeVisualEffectView_->setUserInteractionEnabled(false);
  bottomEdgeVisualEffectView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewBelow(bottomEdgeVisualEffectView_, topBarContainerView_.get());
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
  toolBarVisualEffectView_ =
      std::make_shared<PLMBarEffectView>(0, PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle()));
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

  auto* container = topBarContainerView_.get();
  auto& readable = readableContentGuide();
  widthConstraintOfBackgroundEffectView_ =
      topBarBackgroundEffectView_->widthAnchor().constraintEqualTo(container->widthAnchor(), 0);
  switchPanelHeightConstraint_ = switchPanel_->heightAnchor().constraintEqualToConstant(switchPanelHeight());
  dataPanelHeightConstraint_ = dataPanel_->heightAnchor().constraintEqualToConstant(W::dataPanelHeight());
  auto* guide = elementsBaseLayoutGuideView_.get();
  auto* slot = toolBarContainerViewLayoutGuideView_.get();
  const double circle = W::circleButtonContentWidth();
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
      legacyToolbarContainerView_->leftAnchor().constraintEqualTo(slot->leftAnchor()),
      legacyToolbarContainerView_->topAnchor().constraintEqualTo(slot->topAnchor()),
      legacyToolbarContainerView_->bottomAnchor().constraintEqualTo(slot->bottomAnchor()),
      legacyToolbarContainerView_->rightAnchor().constraintEqualTo(slot->rightAnchor(),
                                                                   -(legacyToolbarHeight() + legacyToolbarPadding())),
      toolBarVisualEffectView_->leftAnchor().constraintEqualTo(legacyToolbarContainerView_->leftAnchor()),
      toolBarVisualEffectView_->rightAnchor().constraintEqualTo(legacyToolbarContainerView_->rightAnchor()),
      toolBarVisualEffectView_->topAnchor().constraintEqualTo(legacyToolbarContainerView_->topAnchor()),
      toolBarVisualEffectView_->bottomAnchor().constraintEqualTo(legacyToolbarContainerView_->bottomAnchor()),
      legacyToolBar_->leftAnchor().constraintEqualTo(toolBarVisualEffectView_->leftAnchor()),
      legacyToolBar_->rightAnchor().constraintEqualTo(toolBarVisualEffectView_->rightAnchor()),
      legacyToolBar_->topAnchor().constraintEqualTo(toolBarVisualEffectView_->topAnchor()),
      legacyToolBar_->bottomAnchor().constraintEqualTo(toolBarVisualEffectView_->bottomAnchor()),
      circleButtonContainerView_->rightAnchor().constraintEqualTo(slot->rightAnchor()),
      circleButtonContainerView_->centerYAnchor().constraintEqualTo(slot->centerYAnchor()),
      circleButtonContainerView_->widthAnchor().constraintEqualToConstant(legacyToolbarHeight()),
      circleButtonContainerView_->heightAnchor().constraintEqualToConstant(legacyToolbarHeight()),
      circleButton_->centerXAnchor().constraintEqualTo(circleButtonContainerView_->centerXAnchor()),
      circleButton_->centerYAnchor().constraintEqualTo(circleButtonContainerView_->centerYAnchor()),
      circleButton_->widthAnchor().constraintEqualToConstant(circle),
      circleButton_->heightAnchor().constraintEqualToConstant(circle),
  });
  labelTap_ = std::make_shared<PLMUITapGestureRecognizer>();
  switchPanel_->primaryLabel()->addGestureRecognizer(labelTap_);
  switchPanel_->primaryLabel()->setUserInteractionEnabled(true);
  alternateLabelTap_ = std::make_shared<PLMUITapGestureRecognizer>();
  switchPanel_->connectionStateLabel()->addGestureRecognizer(alternateLabelTap_);
  switchPanel_->connectionStateLabel()->setUserInteractionEnabled(true);
  setBackgroundColor(backgroundColor());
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
  topBarContainerView_->setTransform(distance > 0 ? PLMAffineTransform::translation(0, distance)
                                                  : PLMAffineTransform::identity());
}
