#include "ui/shell/PLMDataPanel.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
using W = PLMWireframePanel;

PLMUICollectionViewFlowLayout flowLayout(PLMSize item, PLMEdgeInsets insets) {
  PLMUICollectionViewFlowLayout layout;
  layout.minimumLineSpacing = 8;
  layout.minimumInteritemSpacing = 0;
  layout.itemSize = item;
  layout.scrollsHorizontally = true;
  layout.sectionInset = insets;
  return layout;
}
}  // namespace

PLMDataPanel::PLMDataPanel() : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setClipsToBounds(false);
  separatorView_ = std::make_shared<PLMUIView>();
  separatorView_->setBackgroundColor(PLMColorPanel::separatorColor());
  separatorView_->setHidden(true);
  separatorView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(separatorView_);
  collectionView_ =
      std::make_shared<PLMUICollectionView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}, maxflowLayout());
  collectionView_->setClipsToBounds(false);
  collectionView_->setBackgroundColor(PLMUIColor::clearColor());
  collectionView_->setShowsHorizontalScrollIndicator(false);
  collectionView_->setShowsVerticalScrollIndicator(false);
  collectionView_->setAlwaysBounceHorizontal(false);
  collectionView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(collectionView_);
  panGestureRecognizer_ = std::make_shared<PLMUIPanGestureRecognizer>();
  addGestureRecognizer(panGestureRecognizer_);
  PLMUILayoutConstraint::activate({
      separatorView_->leftAnchor().constraintEqualTo(leftAnchor()),
      separatorView_->rightAnchor().constraintEqualTo(rightAnchor()),
      separatorView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
      separatorView_->heightAnchor().constraintEqualToConstant(W::cellSeparatorHeight()),
      collectionView_->topAnchor().constraintEqualTo(topAnchor()),
      collectionView_->centerXAnchor().constraintEqualTo(centerXAnchor()),
      collectionView_->heightAnchor().constraintEqualToConstant(W::dataPanelCollectionViewHeight()),
      collectionView_->widthAnchor().constraintEqualTo(widthAnchor())->withPriority(750),
      collectionView_->widthAnchor().constraintLessThanOrEqualToConstant(W::dataPanelCollectionViewMaxWidth()),
  });
}

const PLMUICollectionViewFlowLayout& PLMDataPanel::maxflowLayout() {
  if (!max_) max_ = flowLayout(W::dataPanelItemSize(), {0, W::marginLeft(), 34, W::marginLeft()});
  return *max_;
}

const PLMUICollectionViewFlowLayout& PLMDataPanel::tinyFlowLayout() {
  if (!tiny_)
    tiny_ = flowLayout(W::dataPanelItemHalfSize(), {0, W::marginLeft(), 62, W::marginRight()});
  else
    tiny_->itemSize = W::dataPanelItemHalfSize();
  return *tiny_;
}

const PLMUICollectionViewFlowLayout& PLMDataPanel::singleLineFlowLayout() {
  if (!singleLine_)
    singleLine_ = flowLayout(W::dataPanelItemSingleLineSize(), {0, W::marginLeft(), 102, W::marginRight()});
  return *singleLine_;
}

void PLMDataPanel::updateLayoutHeightLevel(uint64_t level, bool animated) {
  const auto& layout = level == 4 ? singleLineFlowLayout() : level == 1 ? tinyFlowLayout() : maxflowLayout();
  collectionView_->setCollectionViewLayout(layout, animated);
}

void PLMDataPanel::updatePanelCollectionViewTinyFlowLayout() {
  collectionView_->setCollectionViewLayout(tinyFlowLayout(), true);
}

// ---- the panel cell

namespace {
PLMUIColorPtr tileColor(int64_t type) {
  switch (type) {
    case 0:
      return PLMColorPanel::serverColor();
    case 3:
      return PLMColorPanel::filterColor();
    case 4:
      return PLMColorPanel::rewriteColor();
    case 5:
      return PLMColorPanel::activityColor();
    case 9:
      return PLMColorPanel::evaluateLogColor();
    default:
      return PLMColorPanel::decorationColor();
  }
}
}  // namespace

PLMDataPanelCollectionViewCell::PLMDataPanelCollectionViewCell(std::string reuseIdentifier)
    : PLMUICollectionViewCell(std::move(reuseIdentifier)) {
  auto content = contentView();
  tile_ = std::make_shared<PLMUIView>();
  tile_->layer().setCornerRadius(W::largeRoundedRadius() + 3);
  tile_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  tile_->setClipsToBounds(true);
  tile_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content->addSubview(tile_);
  imageView_ = std::make_shared<PLMUIImageView>();
  imageView_->setContentMode(PLMUIViewContentMode::Center);
  imageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  tile_->addSubview(imageView_);
  titleLabel_ = std::make_shared<PLMUILabel>();
  titleLabel_->setFont(PLMFontPanel::panelCellTextFont());
  titleLabel_->setTextColor(PLMUIColor::whiteColor());
  titleLabel_->setNumberOfLines(1);
  titleLabel_->setAdjustsFontSizeToFitWidth(true);
  titleLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  tile_->addSubview(titleLabel_);
  lockMark_ = std::make_shared<PLMUIImageView>(PLMUIImage::systemImage("lock.fill", {11, {}}));
  longPressMark_ = std::make_shared<PLMUIImageView>(PLMUIImage::systemImage("ellipsis", {11, {}}));
  for (auto& mark : {lockMark_, longPressMark_}) {
    mark->setTintColor(PLMUIColor::whiteColor()->withAlphaComponent(0.8));
    mark->setTranslatesAutoresizingMaskIntoConstraints(false);
    tile_->addSubview(mark);
  }
  indicator_ = std::make_shared<PLMUIView>();
  indicator_->setBackgroundColor(PLMColorPanel::textColor());
  indicator_->layer().setCornerRadius(1.5);
  indicator_->setAlpha(0);
  indicator_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content->addSubview(indicator_);
  PLMUILayoutConstraint::activate({
      tile_->leftAnchor().constraintEqualTo(content->leftAnchor()),
      tile_->rightAnchor().constraintEqualTo(content->rightAnchor()),
      tile_->topAnchor().constraintEqualTo(content->topAnchor()),
      tile_->bottomAnchor().constraintEqualTo(content->bottomAnchor()),
      imageView_->leftAnchor().constraintEqualTo(tile_->leftAnchor(), W::safeDistanceX()),
      imageView_->topAnchor().constraintEqualTo(tile_->topAnchor(), W::safeDistanceY()),
      imageView_->widthAnchor().constraintEqualToConstant(W::defaultIconWidth() + 4),
      imageView_->heightAnchor().constraintEqualToConstant(W::defaultIconWidth() + 4),
      titleLabel_->leftAnchor().constraintEqualTo(tile_->leftAnchor(), W::safeDistanceX()),
      titleLabel_->rightAnchor().constraintLessThanOrEqualTo(tile_->rightAnchor(), -W::safeDistanceXMini()),
      titleLabel_->bottomAnchor().constraintEqualTo(tile_->bottomAnchor(), -W::safeDistanceY()),
      lockMark_->rightAnchor().constraintEqualTo(tile_->rightAnchor(), -W::safeDistanceX()),
      lockMark_->topAnchor().constraintEqualTo(tile_->topAnchor(), W::safeDistanceY()),
      longPressMark_->rightAnchor().constraintEqualTo(tile_->rightAnchor(), -W::safeDistanceX()),
      longPressMark_->centerYAnchor().constraintEqualTo(imageView_->centerYAnchor()),
      indicator_->centerXAnchor().constraintEqualTo(content->centerXAnchor()),
      indicator_->topAnchor().constraintEqualTo(content->bottomAnchor(), 6),
      indicator_->widthAnchor().constraintEqualToConstant(18),
      indicator_->heightAnchor().constraintEqualToConstant(3),
  });
  longPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
  addGestureRecognizer(longPress_);
}

void PLMDataPanelCollectionViewCell::setBackgroundType(int64_t type) {
  backgroundType_ = type;
  tile_->setBackgroundColor(tileColor(type));
}

void PLMDataPanelCollectionViewCell::setBottomIndicatoreHidden(bool hidden, bool animated) {
  auto indicator = indicator_;
  if (!animated) return indicator->setAlpha(hidden ? 0 : 1);
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(),
                     [indicator, hidden] { indicator->setAlpha(hidden ? 0 : 1); });
}

void PLMDataPanelCollectionViewCell::setHighlighted(bool highlighted) {
  PLMUICollectionViewCell::setHighlighted(highlighted);
  tile_->setAlpha(highlighted ? 0.7 : 1);
}

void PLMDataPanelCollectionViewCell::prepareForReuse() {
  longPress_->removeAllTargets();
}
