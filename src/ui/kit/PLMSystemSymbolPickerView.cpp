#include "ui/kit/PLMSystemSymbolPickerView.h"

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMSheetChrome.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
using W = PLMWireframePanel;

}  // namespace

PLMSystemSymbolPickerView::PLMSystemSymbolPickerView()
    : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  double T = W::titleBarHeight(), S = W::searchBarContainerHeight();
  double K = W::circleButtonCenterBottomConstant() > 30 ? W::circleButtonCenterBottomConstant()
                                                        : W::fixedCircleButtonCenterBottomConstant();
  bool drag = PLMSystemInfo::isCustomizedDragDismissEnabled();
  setUpTitleBar(drag);
  setUpCollectionView(T);
  bottomEdge_ = plm::sheet::addBottomEdge(*this);
  setUpToolBar(S);
  setUpSearchBar(S);
  if (drag) setUpDismissPans();
  activateLayout(T, S, K);
  support_ = std::make_unique<PLMSheetSearchSupport>(
      PLMSheetSearchSupport::Parts{this, titleBar_.get(), collectionView_.get(), search_.get(),
                                   W::marginBottom() + W::originalBarHeight(), W::originalBarHeight()});
}

void PLMSystemSymbolPickerView::setUpTitleBar(bool drag) {
  titleBar_ = std::make_shared<PLMTitleBar>();
  titleBar_->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  titleBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(titleBar_);
  titleBar_->setLeftButton(PLMTitleBar::imageButton(drag ? "left-arrow" : "down-arrow"));
  titleBar_->setRightButton(PLMTitleBar::imageButton("add-button"));
  topBarShadowView_ = plm::sheet::addTopBarShadow(*this, *titleBar_);
}

void PLMSystemSymbolPickerView::setUpCollectionView(double titleBarHeight) {
  PLMUICollectionViewFlowLayout layout;
  layout.minimumLineSpacing = W::marginLeft();
  layout.minimumInteritemSpacing = W::marginLeft();
  layout.itemSize = {W::symbolItemWidth(), W::symbolItemWidth()};
  layout.sectionInset = W::systemSymbolPickerViewSectionInsets();
  layout.footerReferenceSize = {W::cellSeparatorHeight(), W::cellSeparatorHeight()};
  collectionView_ =
      std::make_shared<PLMUICollectionView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}, layout);
  collectionView_->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  collectionView_->setAlwaysBounceVertical(true);
  collectionView_->setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
  collectionView_->setContentInset({titleBarHeight, 0, W::marginBottom() + W::originalBarHeight(), 0});
  collectionView_->setScrollIndicatorInsets({titleBarHeight, 0, W::originalBarHeight(), 0});
  collectionView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewBelow(collectionView_, topBarShadowView_.get());
}

// The blurred pill at the bottom left holding the tool bar.
void PLMSystemSymbolPickerView::setUpToolBar(double barHeight) {
  toolBarContainer_ = std::make_shared<PLMUIView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()});
  toolBarContainer_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(toolBarContainer_);
  pill_ = std::make_shared<PLMBarEffectView>(0, PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle()));
  pill_->setEffectMasksToBounds(true);
  pill_->setEffectBorderWidth(0.5);
  pill_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
  pill_->setEffectShadowHidden(false);
  pill_->setEffectCornerRadius(barHeight / 2);
  pill_->setTranslatesAutoresizingMaskIntoConstraints(false);
  toolBarContainer_->addSubview(pill_);
  toolBar_ = std::make_shared<PLMToolBar>();
  toolBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  pill_->contentView()->addSubview(toolBar_);
}

void PLMSystemSymbolPickerView::setUpSearchBar(double barHeight) {
  search_ = std::make_shared<PLMSearchBar>(PLMRect{0, 0, PLMUIApplication::shared().screenSize().width, barHeight});
  search_->setBackgroundColor(PLMUIColor::clearColor());
  search_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(search_);
}

void PLMSystemSymbolPickerView::setUpDismissPans() {
  auto pans = plm::sheet::addDismissPans(*this);
  edgePan_ = pans.edge;
  dragPan_ = pans.drag;
  PLMUIGestureRecognizer* edge = edgePan_.get();
  PLMUIGestureRecognizer* grid = collectionView_->panGestureRecognizer().get();
  // The drag waits for the edge pan to fail and goes together with the grid's scrolling.
  dragPan_->shouldRequireFailureOf = [edge](PLMUIGestureRecognizer&, PLMUIGestureRecognizer& o) { return &o == edge; };
  dragPan_->shouldRecognizeSimultaneously = [grid](PLMUIGestureRecognizer&, PLMUIGestureRecognizer& o) {
    return &o == grid;
  };
}

void PLMSystemSymbolPickerView::activateLayout(double T, double S, double K) {
  PLMUIView& pill = *pill_;
  auto c = plm::sheet::topConstraints(*this, *titleBar_, *topBarShadowView_, *collectionView_, T);
  for (const auto& edge : plm::sheet::bottomEdgeConstraints(*this, *bottomEdge_, K + S)) c.push_back(edge);
  c.insert(c.end(), {
                        toolBarContainer_->heightAnchor().constraintEqualToConstant(S),
                        toolBarContainer_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
                        toolBarContainer_->rightAnchor().constraintEqualTo(rightAnchor(),
                                                                           -(W::marginRight() + S + W::marginRight())),
                        toolBarContainer_->centerYAnchor().constraintEqualTo(bottomAnchor(), -K),
                        pill.leftAnchor().constraintEqualTo(toolBarContainer_->leftAnchor()),
                        pill.rightAnchor().constraintEqualTo(toolBarContainer_->rightAnchor()),
                        pill.topAnchor().constraintEqualTo(toolBarContainer_->topAnchor()),
                        pill.bottomAnchor().constraintEqualTo(toolBarContainer_->bottomAnchor()),
                        toolBar_->leftAnchor().constraintEqualTo(toolBarContainer_->leftAnchor()),
                        toolBar_->rightAnchor().constraintEqualTo(toolBarContainer_->rightAnchor()),
                        toolBar_->topAnchor().constraintEqualTo(toolBarContainer_->topAnchor()),
                        toolBar_->bottomAnchor().constraintEqualTo(toolBarContainer_->bottomAnchor()),
                        search_->heightAnchor().constraintEqualToConstant(S),
                        search_->rightAnchor().constraintEqualTo(rightAnchor(), -W::marginRight()),
                        search_->centerYAnchor().constraintEqualTo(bottomAnchor(), -K),
                    });
  PLMUILayoutConstraint::activate(c);
}

void PLMSystemSymbolPickerView::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  if (previous.userInterfaceStyle != traitCollection().userInterfaceStyle)
    pill_->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
}

// ---- cell

PLMSystemSymbolPickerViewCell::PLMSystemSymbolPickerViewCell(std::string reuseIdentifier)
    : PLMUICollectionViewCell(std::move(reuseIdentifier)) {
  auto background = std::make_shared<PLMUIView>();
  background->layer().setCornerRadius(static_cast<double>(13.33f));
  background->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  background->setClipsToBounds(true);
  background->setBackgroundColor(PLMUIColor::clearColor());
  setBackgroundView(background);
  imageView_ = std::make_shared<PLMUIImageView>();
  imageView_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  imageView_->setTintColor(PLMColorPanel::detailTextColor());
  imageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  background->addSubview(imageView_);
  PLMUILayoutConstraint::activate({
      imageView_->centerXAnchor().constraintEqualTo(centerXAnchor()),
      imageView_->centerYAnchor().constraintEqualTo(centerYAnchor()),
      imageView_->widthAnchor().constraintEqualToConstant(W::largestIconWidth()),
      imageView_->heightAnchor().constraintEqualToConstant(W::largestIconWidth()),
  });
}

PLMUIColorPtr PLMSystemSymbolPickerViewCell::restingBackground() const {
  return reuseIdentifier() == kPLMSystemSymbolPickerViewOpaqueCellReuseIdentifier ? PLMColorPanel::separatorColor()
                                                                                  : PLMUIColor::clearColor();
}

void PLMSystemSymbolPickerViewCell::willMoveToSuperview(PLMUIView* newSuperview) {
  backgroundView()->setBackgroundColor(restingBackground());
}

void PLMSystemSymbolPickerViewCell::setSelected(bool selected) {
  PLMUICollectionViewCell::setSelected(selected);
  backgroundView()->setBackgroundColor(selected ? PLMColorPanel::primaryTintColor() : restingBackground());
  imageView_->setTintColor(selected ? PLMUIColor::whiteColor() : PLMColorPanel::detailTextColor());
}

// ---- header and footer

PLMGalleryCollectionHeaderView::PLMGalleryCollectionHeaderView(std::string reuseIdentifier)
    : PLMUICollectionReusableView(std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  titleLabel_ = std::make_shared<PLMUILabel>();
  titleLabel_->setFont(PLMFontPanel::headlineFont());
  titleLabel_->setTextColor(PLMColorPanel::textColor());
  detailLabel_ = std::make_shared<PLMUILabel>();
  detailLabel_->setFont(PLMFontPanel::headlineDescriptionFont());
  detailLabel_->setTextColor(PLMColorPanel::detailTextColor());
  detailLabel_->setNumberOfLines(2);
  removeButton_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  removeButton_->titleLabel()->setFont(PLMFontPanel::textButtonFont());
  removeButton_->setTitleColor(PLMColorPanel::deleteColor());
  removeButton_->setTitleColor(PLMColorPanel::disabledColor(), PLMUIControlState::Disabled);
  removeButton_->setBackgroundColor(PLMColorPanel::textButtonBackgroundColor());
  removeButton_->setClipsToBounds(true);
  removeButton_->layer().setCornerRadius(W::smallTextButtonHeight() / 2);
  removeButton_->setContentEdgeInsets({0, W::smallTextButtonInsetX(), 0, W::smallTextButtonInsetX()});
  removeButton_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  copyButton_ = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  auto info = PLMUIImage::named("button-info");
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted, PLMUIControlState::Disabled})
    copyButton_->setImage(info, state);
  copyButton_->setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment::Right);
  copyButton_->setImageEdgeInsets({0, 0, 0, 4});
  for (auto v : std::vector<PLMUIViewPtr>{titleLabel_, detailLabel_, removeButton_, copyButton_}) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(v);
  }
  PLMUILayoutConstraint::activate({
      titleLabel_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
      titleLabel_->topAnchor().constraintEqualTo(topAnchor(), W::marginTop()),
      titleLabel_->heightAnchor().constraintEqualToConstant(28),
      titleLabel_->rightAnchor().constraintLessThanOrEqualTo(removeButton_->leftAnchor(),
                                                             -(W::largeIconWidth() + W::marginRight())),
      titleLabel_->bottomAnchor().constraintEqualTo(detailLabel_->topAnchor(), -W::safeDistanceY()),
      detailLabel_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
      detailLabel_->rightAnchor().constraintLessThanOrEqualTo(removeButton_->leftAnchor(), -W::safeDistanceX()),
      removeButton_->rightAnchor().constraintEqualTo(rightAnchor(), -W::marginRight()),
      removeButton_->centerYAnchor().constraintEqualTo(titleLabel_->centerYAnchor()),
      removeButton_->heightAnchor().constraintEqualToConstant(W::smallTextButtonHeight()),
      removeButton_->widthAnchor().constraintGreaterThanOrEqualToConstant(W::textButtonWidth()),
      copyButton_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
      copyButton_->rightAnchor().constraintEqualTo(titleLabel_->rightAnchor(), W::largeIconWidth()),
      copyButton_->centerYAnchor().constraintEqualTo(titleLabel_->centerYAnchor()),
      copyButton_->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
  });
}

PLMGalleryCollectionFooterView::PLMGalleryCollectionFooterView(std::string reuseIdentifier)
    : PLMUICollectionReusableView(std::move(reuseIdentifier)) {
  separator_ = std::make_shared<PLMUIView>();
  separator_->setBackgroundColor(PLMColorPanel::separatorColor());
  separator_->setHidden(true);
  separator_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(separator_);
  PLMUILayoutConstraint::activate({
      separator_->leftAnchor().constraintEqualTo(leftAnchor(), W::marginLeft()),
      separator_->rightAnchor().constraintEqualTo(rightAnchor(), -W::marginRight()),
      separator_->topAnchor().constraintEqualTo(topAnchor()),
      separator_->heightAnchor().constraintEqualToConstant(W::cellSeparatorHeight()),
  });
}
