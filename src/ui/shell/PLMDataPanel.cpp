#include "ui/shell/PLMDataPanel.h"

#include <cmath>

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
// The kind's colour of the half and single-line tiles (the full one draws it too).
PLMUIColorPtr tileColor(int64_t type) {
  switch (type) {
    case -1:
      return PLMColorPanel::primaryTintColor();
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
      return nullptr;
  }
}

// Edge offsets of a view against the cell's background view, in points: left, right,
// bottom, top (negative moves left or up); `height` in place of the top edge when set.
struct EdgeOffsets {
  double left, right, bottom, top;
  std::optional<double> height;
};

// One row per size state. The full tile is drawn as a colour filling the cell: the
// offsets that make room for a drawn tile's margins have nothing to hold here.
struct TileLayout {
  EdgeOffsets overlay, shadow, background;
  double indicatorBottom;
  double outlineRadius;
  PLMSize shadowOffset;
  double shadowOpacity;
};
// The full tile's shadow follows the drawn tile's corners (a larger radius would leave
// the shadow's edge showing beside them).
constexpr TileLayout kFullTile{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, -4, 14, {0, 10}, 0.12};
constexpr TileLayout kHalfTile{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, -4, 3, {0, 3}, 0};
constexpr TileLayout kLineTile{{-1, 1, -5, -1}, {0, 0, -6, 0}, {0, 0, -6.5, 0, 10}, -9, 3, {0, 3}, 0};

PLMRect placed(PLMRect in, const EdgeOffsets& e) {
  const double left = in.minX() + e.left, right = in.maxX() + e.right, bottom = in.maxY() + e.bottom;
  const double top = e.height ? bottom - *e.height : in.minY() + e.top;
  return {left, top, right - left, bottom - top};
}

const TileLayout& layoutOf(int state) {
  return state == 2 ? kLineTile : state == 1 ? kHalfTile : kFullTile;
}

// The overlay a touch lays over the tile.
PLMUIColorPtr overlayColor() {
  return PLMUIColor::blackColor()->withAlphaComponent(0.18);
}
}  // namespace

PLMDataPanelCollectionViewCell::PLMDataPanelCollectionViewCell(std::string reuseIdentifier)
    : PLMUICollectionViewCell(std::move(reuseIdentifier)) {
  auto background = std::make_shared<PLMUIView>();
  setBackgroundView(background);
  auto content = contentView();
  content->setClipsToBounds(true);
  shadowView_ = std::make_shared<PLMUIView>();
  backgroundImageView_ = std::make_shared<PLMUIImageView>();
  backgroundImageView_->setContentMode(PLMUIViewContentMode::ScaleToFill);
  backgroundImageView_->setClipsToBounds(true);
  lockMark_ = std::make_shared<PLMUIImageView>(PLMUIImage::systemImage("lock.fill", {11, {}}));
  lockMark_->setContentMode(PLMUIViewContentMode::Center);
  lockMark_->setHidden(true);
  longPressMark_ = std::make_shared<PLMUIImageView>(PLMUIImage::named("long-press"));
  longPressMark_->setContentMode(PLMUIViewContentMode::Center);
  longPressMark_->setHidden(true);
  overlay_ = std::make_shared<PLMUIImageView>();
  overlay_->setBackgroundColor(overlayColor());
  overlay_->setAlpha(0);
  overlay_->setClipsToBounds(true);
  overlay_->layer().setCornerRadius(2);
  // The tile's layers take their places by the size state, in layoutSubviews.
  for (const std::shared_ptr<PLMUIView>& v : std::initializer_list<std::shared_ptr<PLMUIView>>{
           shadowView_, backgroundImageView_, lockMark_, longPressMark_, overlay_})
    background->addSubview(v);
  for (auto& mark : {lockMark_, longPressMark_}) mark->setTranslatesAutoresizingMaskIntoConstraints(false);
  lockMark_->setTintColor(PLMColorPanel::lightTextColor());
  imageView_ = std::make_shared<PLMUIImageView>();
  imageView_->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  titleLabel_ = std::make_shared<PLMUILabel>();
  titleLabel_->setFont(PLMFontPanel::panelCellTextFont());
  titleLabel_->setTextColor(PLMColorPanel::lightTextColor());
  titleLabel_->setTextAlignment(PLMUITextAlignment::Center);
  titleLabel_->setNumberOfLines(1);
  indicator_ = std::make_shared<PLMUIView>();
  indicator_->setBackgroundColor(PLMColorPanel::lightTextColor());
  indicator_->layer().setCornerRadius(1.5);
  indicator_->setHidden(true);
  for (const std::shared_ptr<PLMUIView>& v :
       std::initializer_list<std::shared_ptr<PLMUIView>>{imageView_, titleLabel_, indicator_})
    content->addSubview(v);
  for (auto& v : {imageView_}) v->setTranslatesAutoresizingMaskIntoConstraints(false);
  titleLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  PLMUILayoutConstraint::activate({
      lockMark_->leftAnchor().constraintEqualTo(background->leftAnchor()),
      lockMark_->topAnchor().constraintEqualTo(background->topAnchor()),
      lockMark_->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      lockMark_->heightAnchor().constraintEqualToConstant(W::iconWidth()),
      longPressMark_->rightAnchor().constraintEqualTo(background->rightAnchor(), -6),
      longPressMark_->topAnchor().constraintEqualTo(background->topAnchor(), 4),
      imageView_->widthAnchor().constraintEqualToConstant(W::largeIconWidth()),
      imageView_->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
      imageView_->centerXAnchor().constraintEqualTo(content->centerXAnchor()),
      imageView_->topAnchor().constraintEqualTo(content->topAnchor(), 5),
      titleLabel_->widthAnchor().constraintEqualToConstant(100),
      titleLabel_->centerXAnchor().constraintEqualTo(content->centerXAnchor()),
      titleLabel_->topAnchor().constraintEqualTo(imageView_->bottomAnchor()),
  });
  longPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
  longPress_->setAllowableMovement(18);
  longPress_->setMinimumPressDuration(PLMTimingPanel::longPressMinimumPressDuration());
  addGestureRecognizer(longPress_);
  clearLongPressTargets();
  setBackgroundType(-1);
}

void PLMDataPanelCollectionViewCell::clearLongPressTargets() {
  longPress_->removeAllTargets();
  longPress_->addTarget([this](PLMUIGestureRecognizer& r) { longPressGestureRecognizerPressed(r); });
}

void PLMDataPanelCollectionViewCell::longPressGestureRecognizerPressed(PLMUIGestureRecognizer& recogniser) {
  if (recogniser.state() == PLMUIGestureRecognizerState::Began) PLMUIApplication::shared().recordHaptic("impact.heavy");
}

void PLMDataPanelCollectionViewCell::setBounds(PLMRect bounds) {
  const bool resized = !(bounds.size == this->bounds().size) || !state_;
  PLMUICollectionViewCell::setBounds(bounds);
  if (resized) applySize(bounds.size);
}

const PLMDataPanelCollectionViewCell::SizeState& PLMDataPanelCollectionViewCell::sizeState() const {
  static const SizeState full = SizeState::Full;
  return state_ ? *state_ : full;
}

void PLMDataPanelCollectionViewCell::applySize(PLMSize size) {
  // Exact sizes: a size a fraction of a point off is the full tile.
  const SizeState state = size == W::dataPanelItemSingleLineSize() ? SizeState::Line
                          : size == W::dataPanelItemHalfSize()     ? SizeState::Half
                                                                   : SizeState::Full;
  inHalfSizeState_ = state != SizeState::Full;
  inLineSizeState_ = state == SizeState::Line;
  if (state_ != state) {
    state_ = state;
    const TileLayout& t = layoutOf(int(state));
    const PLMRect outline = inLineSizeState_ ? PLMRect{0, 8.5, size.width, 8} : PLMRect{{0, 0}, size};
    PLMUILayer& shadow = shadowView_->layer();
    shadow.setShadowColor(PLMRGBA{0, 0, 0, 1});
    shadow.setShadowOffset(t.shadowOffset);
    shadow.setShadowOpacity(t.shadowOpacity);
    shadow.setShadowRadius(15);
    shadow.setShadowPath(PLMUIBezierPath::roundedRect(outline, t.outlineRadius));
    shadow.setCornerRadius(t.outlineRadius);
    shadow.setCornerCurve(PLMUICornerCurve::Continuous);
    setNeedsLayout();
  }
  longPressMark_->setImage(PLMUIImage::named(inHalfSizeState_ ? "long-press-small" : "long-press"));
  applyMarks();
  imageView_->setHidden(inLineSizeState_);
  titleLabel_->setHidden(inHalfSizeState_);
  applyBackground();
}

void PLMDataPanelCollectionViewCell::layoutSubviews() {
  PLMUICollectionViewCell::layoutSubviews();
  const TileLayout& t = layoutOf(int(sizeState()));
  const PLMRect b = backgroundView()->bounds();
  overlay_->setFrame(placed(b, t.overlay));
  shadowView_->setFrame(placed(b, t.shadow));
  backgroundImageView_->setFrame(placed(b, t.background));
  const PLMRect c = contentView()->bounds();
  indicator_->setFrame({c.midX() - 9, c.maxY() + t.indicatorBottom - 3, 18, 3});
}

void PLMDataPanelCollectionViewCell::applyMarks() {
  longPressMark_->setHidden(longPressMarkHidden_ || inLineSizeState_);
  lockMark_->setHidden(lockMarkHidden_ || inHalfSizeState_);
}

void PLMDataPanelCollectionViewCell::applyBackground() {
  PLMUILayer& layer = backgroundImageView_->layer();
  layer.setCornerCurve(PLMUICornerCurve::Continuous);
  layer.setMasksToBounds(true);
  PLMUIColorPtr color = tileColor(backgroundType_);
  if (inLineSizeState_) {
    layer.setCornerRadius(layoutLineBackgroundImageHeight() / 2);
    // A type without a colour keeps the bar visible in green.
    if (!color) color = PLMUIColor::systemGreenColor();
  } else if (inHalfSizeState_) {
    layer.setCornerRadius(W::dataPanelItemHalfSize().height / 2);
  } else {
    layer.setCornerRadius(kFullTile.outlineRadius);
  }
  backgroundImageView_->setBackgroundColor(color ? color : PLMUIColor::clearColor());
  overlay_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  overlay_->layer().setCornerRadius(inLineSizeState_ ? (layoutLineBackgroundImageHeight() + 10) / 2
                                                     : layer.cornerRadius());
}

void PLMDataPanelCollectionViewCell::setBackgroundType(int64_t type) {
  backgroundType_ = type;
  applyBackground();
}

void PLMDataPanelCollectionViewCell::setLockMarkHidden(bool hidden) {
  lockMarkHidden_ = hidden;
  applyMarks();
}

void PLMDataPanelCollectionViewCell::setLongPressMarkHidden(bool hidden) {
  longPressMarkHidden_ = hidden;
  applyMarks();
}

void PLMDataPanelCollectionViewCell::setBottomIndicatoreHidden(bool hidden, bool animated) {
  auto indicator = indicator_;
  if (!animated) {
    indicator->layer().removeAllAnimations();
    indicator->setTransform(PLMAffineTransform::identity());
    indicator->setHidden(hidden);
    return;
  }
  if (hidden == indicator->isHidden()) return;
  const PLMAffineTransform narrow = PLMAffineTransform::scale(0.1, 1);
  if (hidden) {
    PLMUIView::animate(
        PLMTimingPanel::shortAnimationInterval(), [indicator, narrow] { indicator->setTransform(narrow); },
        [indicator](bool) {
          indicator->setHidden(true);
          indicator->setTransform(PLMAffineTransform::identity());
        });
    return;
  }
  indicator->setHidden(false);
  indicator->setTransform(narrow);
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(),
                     [indicator] { indicator->setTransform(PLMAffineTransform::identity()); });
}

void PLMDataPanelCollectionViewCell::setHighlighted(bool highlighted) {
  PLMUICollectionViewCell::setHighlighted(highlighted);
  PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(), [this, highlighted] {
    setTransform(highlighted ? PLMAffineTransform::scale(0.92, 0.92) : PLMAffineTransform::identity());
    longPressMark_->setTransform(highlighted ? PLMAffineTransform::rotation(M_PI / 4) : PLMAffineTransform::identity());
    overlay_->setAlpha(highlighted ? 1 : 0);
  });
}

void PLMDataPanelCollectionViewCell::prepareForReuse() {
  clearLongPressTargets();
}
