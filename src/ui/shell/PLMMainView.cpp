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

PLMMainView::PLMMainView(bool logo, const std::optional<std::string>& alternateIconName)
    : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::rawBackgroundColor());
  buildTopBar();
  buildContentArea();
  buildToolBarGroup();
  constrainTopBarAndContent();
  constrainToolBarGroup();
  installLabelTaps();
  if (logo) {
    logoView_ = std::make_shared<PLMLaunchLogoView>(alternateIconName);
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
  toolBarGroup_ = std::make_unique<PLMMainToolBarGroup>();
  toolBarGroup_->place(*this, *toolBarContainerViewLayoutGuideView_);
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

// The group's slot: centred over the bottom, as wide as the screen less the padding
// up to the pill's widest, with the bottom edge's blur from its top down.
void PLMMainView::constrainToolBarGroup() {
  using G = PLMMainToolBarGroup;
  auto& readable = readableContentGuide();
  auto* guide = elementsBaseLayoutGuideView_.get();
  auto* slot = toolBarContainerViewLayoutGuideView_.get();
  PLMUILayoutConstraint::activate({
      guide->centerXAnchor().constraintEqualTo(centerXAnchor()),
      guide->widthAnchor().constraintEqualTo(widthAnchor()),
      guide->heightAnchor().constraintEqualToConstant(G::height()),
      guide->bottomAnchor().constraintEqualTo(readable.bottomAnchor(), constantBottomConstraintOfGroupView()),
      slot->centerXAnchor().constraintEqualTo(guide->centerXAnchor()),
      slot->centerYAnchor().constraintEqualTo(guide->centerYAnchor()),
      slot->heightAnchor().constraintEqualTo(guide->heightAnchor()),
      slot->widthAnchor().constraintEqualTo(guide->widthAnchor(), 1, -2 * G::padding())->withPriority(750),
      slot->widthAnchor().constraintLessThanOrEqualToConstant(G::maxWidth()),
      bottomEdgeVisualEffectView_->centerXAnchor().constraintEqualTo(centerXAnchor()),
      bottomEdgeVisualEffectView_->widthAnchor().constraintEqualTo(widthAnchor()),
      bottomEdgeVisualEffectView_->topAnchor().constraintEqualTo(slot->topAnchor()),
      bottomEdgeVisualEffectView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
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
  toolBarGroup_->applyBorderColor();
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
    // A screen still being built is laid out once its window takes it: laid out now it
    // would be solved twice, the first time in a solver of its own that is thrown away.
    // Under the start logo it is laid out now: the logo leaves from its laid-out place
    // as soon as the screen appears, before the window's first pass.
    if (window() || logoView_)
      layoutIfNeeded();
    else
      setNeedsLayout();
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
