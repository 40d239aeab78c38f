#include "ui/kit/PLMTileGrid.h"

#include <algorithm>
#include <cmath>

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

using W = PLMWireframePanel;

constexpr const char* kMenuTileIdentifier = "PLMMenuViewCollectionViewCellReuseIdentifier";
constexpr const char* kGalleryTileIdentifier = "PLMGalleryCollectionViewCellReuseIdentifier";
constexpr const char* kSwatchTileIdentifier = "PLMColorPickerViewCellReuseIdentifier";
// Sizes that should fit exactly are not refused for a rounding error.
constexpr double kFit = 1e-6;

// How far a pressed tile shrinks.
constexpr double kMenuPressScale = 0.97;
constexpr double kGalleryPressScale = 0.95;

void pressed(PLMUIView& view, bool highlighted, double scale, std::function<void()> also = {}) {
  auto* v = &view;
  PLMUIView::animate(
      PLMTimingPanel::shortAnimationInterval(), 0, PLMUIViewAnimationOptions::CurveEaseOut,
      [v, highlighted, scale, also] {
        v->setTransform(highlighted ? PLMAffineTransform::scale(scale, scale) : PLMAffineTransform::identity());
        if (also) also();
      });
}

std::shared_ptr<PLMUIImageView> imageViewIn(PLMUIView& parent, PLMUIViewContentMode mode) {
  auto view = std::make_shared<PLMUIImageView>();
  view->setContentMode(mode);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(view);
  return view;
}

std::shared_ptr<PLMUILabel> labelIn(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color, int64_t lines) {
  auto label = std::make_shared<PLMUILabel>();
  label->setFont(std::move(font));
  label->setTextColor(std::move(color));
  label->setNumberOfLines(lines);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(label);
  return label;
}

PLMUIImagePtr badge(const char* symbol) {
  return PLMUIImage::systemImage(symbol);
}

}  // namespace

// ---- layout

PLMTileGridLayout PLMTileGridLayout::of(PLMListTileStyle style, double width, size_t count) {
  PLMTileGridLayout out;
  if (style == PLMListTileStyle::kSwatch) {
    out.itemSize = {W::colorPickerViewItemWidth(), W::colorPickerViewItemWidth()};
    out.itemSpacing = out.lineSpacing = W::marginLeft();
    out.inset = W::colorPickerViewSectionInsets();
    return out;
  }
  if (style == PLMListTileStyle::kGallery) {
    out.itemSize = W::galleryItemSizeForCollectionViewWidth(width);
    out.itemSpacing = out.lineSpacing = W::galleryItemSpacing();
    out.inset = W::galleryViewCollectionViewSectionInsets();
    return out;
  }
  out.itemSpacing = out.lineSpacing = W::menuItemSpacing();
  out.inset = W::menuViewCollectionViewSectionInsets();
  if (!PLMSystemInfo::hasBigScreen()) {
    // Two tiles a row, whatever the width.
    out.itemSize = {std::max(0.0, (width - out.inset.left - out.inset.right - out.itemSpacing) * 0.5),
                    W::menuItemSize().height};
    return out;
  }
  out.itemSize = W::menuItemSize();
  // Left-aligned: the right inset takes what the section's columns leave, and a row
  // holds no more columns than the section has tiles.
  const double S = out.itemSize.width, G = out.itemSpacing, L = out.inset.left, R = out.inset.right;
  const size_t most = std::max<size_t>(count, 1);
  size_t k = 0;
  while (k < most && L + double(k) * (S + G) + S + R < width) k++;
  out.inset.right = width - L - double(k) * (S + G) + G;
  return out;
}

size_t PLMTileGridLayout::columns(double width) const {
  const double available = width - inset.left - inset.right;
  if (itemSize.width <= 0 || available < itemSize.width) return 1;
  return 1 + size_t(std::floor((available - itemSize.width + kFit) / (itemSize.width + itemSpacing)));
}

double PLMTileGridLayout::height(double width, size_t count) const {
  if (count == 0) return 0;
  const size_t perRow = columns(width);
  const size_t rows = (count + perRow - 1) / perRow;
  return inset.top + double(rows) * itemSize.height + double(rows - 1) * lineSpacing + inset.bottom;
}

// ---- menu tile

PLMMenuViewCollectionViewCell::PLMMenuViewCollectionViewCell(std::string reuseIdentifier)
    : PLMUICollectionViewCell(std::move(reuseIdentifier)) {
  auto background = std::make_shared<PLMUIView>();
  // Rounded like the strip's tiles, whatever the gradient's own artwork holds.
  background->layer().setCornerRadius(W::largeRoundedRadius() + 3);
  background->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  background->setClipsToBounds(true);
  setBackgroundView(background);
  backgroundImage_ = imageViewIn(*background, PLMUIViewContentMode::Center);
  backgroundImage_->setImage(PLMImage::imageNamed("gradient-diagonal-dark-black"));
  highlightedImage_ = imageViewIn(*background, PLMUIViewContentMode::Center);
  highlightedImage_->setImage(PLMImage::imageNamed("gradient-diagonal-highlighted-background"));
  highlightedImage_->setAlpha(0);
  // The icon and the texts stand over the gradient, where touches land.
  auto content = contentView();
  imageView_ = imageViewIn(*content, PLMUIViewContentMode::Center);
  imageView_->setTintColor(PLMColorPanel::lightTextColor());
  textLabel_ = labelIn(*content, PLMFontPanel::miniHeadlineFont(), PLMColorPanel::lightTextColor(), 2);
  countLabel_ = labelIn(*content, PLMFontPanel::markFont(), PLMColorPanel::lightTextColor(), 1);
  countLabel_->setTextAlignment(PLMUITextAlignment::Right);
  std::vector<PLMUILayoutConstraintPtr> constraints;
  for (auto* fill : {backgroundImage_.get(), highlightedImage_.get()}) {
    constraints.push_back(fill->leftAnchor().constraintEqualTo(background->leftAnchor()));
    constraints.push_back(fill->rightAnchor().constraintEqualTo(background->rightAnchor()));
    constraints.push_back(fill->topAnchor().constraintEqualTo(background->topAnchor()));
    constraints.push_back(fill->bottomAnchor().constraintEqualTo(background->bottomAnchor()));
  }
  constraints.push_back(imageView_->widthAnchor().constraintEqualToConstant(W::iconWidth()));
  constraints.push_back(imageView_->heightAnchor().constraintEqualToConstant(W::iconWidth()));
  if (PLMSystemInfo::hasBigScreen()) {
    // The title under the icon.
    constraints.push_back(imageView_->centerXAnchor().constraintEqualTo(content->leftAnchor(), 30));
    constraints.push_back(imageView_->centerYAnchor().constraintEqualTo(content->topAnchor(), 24));
    constraints.push_back(textLabel_->leftAnchor().constraintEqualTo(content->leftAnchor(), W::marginLeft()));
    constraints.push_back(textLabel_->rightAnchor().constraintEqualTo(content->rightAnchor(), -W::marginLeft()));
    constraints.push_back(textLabel_->bottomAnchor().constraintEqualTo(content->bottomAnchor(), -10));
  } else {
    // The title beside the icon.
    constraints.push_back(imageView_->centerXAnchor().constraintEqualTo(content->leftAnchor(), 32));
    constraints.push_back(imageView_->centerYAnchor().constraintEqualTo(content->centerYAnchor()));
    constraints.push_back(textLabel_->leftAnchor().constraintEqualTo(imageView_->rightAnchor(), W::safeDistanceX()));
    // Pinned on both sides: a label left to find its own width kept the one it had in a
    // cell not yet sized, and cut the title after a few letters.
    constraints.push_back(textLabel_->rightAnchor().constraintEqualTo(content->rightAnchor(), -W::safeDistanceX()));
    constraints.push_back(textLabel_->centerYAnchor().constraintEqualTo(imageView_->centerYAnchor()));
  }
  constraints.push_back(countLabel_->rightAnchor().constraintEqualTo(content->rightAnchor(), -W::safeDistanceX()));
  constraints.push_back(countLabel_->centerYAnchor().constraintEqualTo(imageView_->centerYAnchor()));
  PLMUILayoutConstraint::activate(constraints);
}

void PLMMenuViewCollectionViewCell::setHighlighted(bool highlighted) {
  PLMUICollectionViewCell::setHighlighted(highlighted);
  auto overlay = highlightedImage_;
  pressed(*this, highlighted, kMenuPressScale, [overlay, highlighted] { overlay->setAlpha(highlighted ? 1 : 0); });
}

// ---- gallery tile

PLMGalleryCollectionViewCell::PLMGalleryCollectionViewCell(std::string reuseIdentifier)
    : PLMUICollectionViewCell(std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  auto background = std::make_shared<PLMUIView>();
  // The card the tile stands on.
  background->setBackgroundColor(PLMColorPanel::galleryCardColor());
  background->layer().setCornerRadius(W::galleryImageRoundedRadius() + 4);
  background->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  // Lifted off the page by a soft shadow, as the card's artwork would.
  background->layer().setShadowColor(PLMRGBA{0, 0, 0, 1});
  background->layer().setShadowOpacity(0.1);
  background->layer().setShadowRadius(8);
  background->layer().setShadowOffset({0, 2});
  setBackgroundView(background);
  imageContainer_ = std::make_shared<PLMUIView>();
  imageContainer_->setBackgroundColor(PLMColorPanel::galleryImageBackgroundColor());
  imageContainer_->setClipsToBounds(true);
  imageContainer_->layer().setCornerRadius(W::galleryImageRoundedRadius());
  imageContainer_->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  imageContainer_->setTranslatesAutoresizingMaskIntoConstraints(false);
  // The picture, the badges and the name stand on the card, where touches land.
  auto content = contentView();
  content->addSubview(imageContainer_);
  imageView_ = imageViewIn(*imageContainer_, PLMUIViewContentMode::ScaleAspectFit);
  stateImage_ = imageViewIn(*content, PLMUIViewContentMode::ScaleAspectFit);
  pickImage_ = imageViewIn(*content, PLMUIViewContentMode::ScaleAspectFit);
  stateImage_->setTintColor(PLMColorPanel::detailTextColor());
  pickImage_->setTintColor(PLMColorPanel::secondaryTintColor());
  textLabel_ = labelIn(*content, PLMFontPanel::galleryItemFont(), PLMColorPanel::textColor(), 2);
  textLabel_->setTextAlignment(PLMUITextAlignment::Left);
  const PLMSize image = W::galleryImageSize();
  const double mark = W::defaultIconWidth();
  std::vector<PLMUILayoutConstraintPtr> constraints{
      imageContainer_->leftAnchor().constraintEqualTo(content->leftAnchor(), 10),
      imageContainer_->topAnchor().constraintEqualTo(content->topAnchor(), 10),
      imageContainer_->widthAnchor().constraintEqualToConstant(image.width),
      imageContainer_->heightAnchor().constraintEqualToConstant(image.height),
      imageView_->leftAnchor().constraintEqualTo(imageContainer_->leftAnchor()),
      imageView_->rightAnchor().constraintEqualTo(imageContainer_->rightAnchor()),
      imageView_->topAnchor().constraintEqualTo(imageContainer_->topAnchor()),
      imageView_->bottomAnchor().constraintEqualTo(imageContainer_->bottomAnchor()),
      textLabel_->leftAnchor().constraintEqualTo(content->leftAnchor(), W::safeDistanceX()),
      textLabel_->rightAnchor().constraintEqualTo(content->rightAnchor(), -W::safeDistanceX()),
      textLabel_->bottomAnchor().constraintEqualTo(content->bottomAnchor(), -W::marginBottomMini()),
  };
  for (auto* b : {stateImage_.get(), pickImage_.get()}) {
    constraints.push_back(b->rightAnchor().constraintEqualTo(content->rightAnchor(), -10));
    constraints.push_back(b->topAnchor().constraintEqualTo(content->topAnchor(), 10));
    constraints.push_back(b->widthAnchor().constraintEqualToConstant(mark));
    constraints.push_back(b->heightAnchor().constraintEqualToConstant(mark));
  }
  PLMUILayoutConstraint::activate(constraints);
  setHasUsedGallery(false);
  setPicked(false);
  showBadges();
}

void PLMGalleryCollectionViewCell::setHasUsedGallery(bool used) {
  used_ = used;
  stateImage_->setImage(badge(used ? "checkmark.circle.fill" : "plus.circle"));
  stateImage_->setTintColor(used ? PLMColorPanel::activityColor() : PLMColorPanel::detailTextColor());
}

void PLMGalleryCollectionViewCell::setInTheStateOfMultipleSelection(bool picking) {
  picking_ = picking;
  showBadges();
}

// A tile in use keeps its mark while picking; the others show whether they are picked.
void PLMGalleryCollectionViewCell::showBadges() {
  const bool pick = picking_ && !used_;
  stateImage_->setHidden(pick);
  pickImage_->setHidden(!pick);
}

void PLMGalleryCollectionViewCell::setPicked(bool picked) {
  pickImage_->setImage(badge(picked ? "checkmark.circle" : "circle"));
}

void PLMGalleryCollectionViewCell::setHighlighted(bool highlighted) {
  PLMUICollectionViewCell::setHighlighted(highlighted);
  pressed(*this, highlighted, kGalleryPressScale);
}

// ---- swatch

PLMColorPickerViewCell::PLMColorPickerViewCell(std::string reuseIdentifier)
    : PLMUICollectionViewCell(std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  auto content = contentView();
  colorView_ = std::make_shared<PLMUIImageView>();
  ring_ = std::make_shared<PLMUIView>();
  for (const auto& view : {std::static_pointer_cast<PLMUIView>(colorView_), ring_}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->setClipsToBounds(true);
    // The ring comes last: it is drawn over the swatch's edge.
    content->addSubview(view);
  }
  colorView_->layer().setCornerRadius(W::largeIconWidth() / 2);
  ring_->setBackgroundColor(PLMUIColor::clearColor());
  ring_->setUserInteractionEnabled(false);
  ring_->layer().setCornerRadius(W::colorPickerViewItemWidth() / 2);
  ring_->layer().setBorderWidth(3);
  PLMUILayoutConstraint::activate({
      colorView_->centerXAnchor().constraintEqualTo(content->centerXAnchor()),
      colorView_->centerYAnchor().constraintEqualTo(content->centerYAnchor()),
      colorView_->widthAnchor().constraintEqualToConstant(W::largeIconWidth()),
      colorView_->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
      ring_->leftAnchor().constraintEqualTo(content->leftAnchor()),
      ring_->rightAnchor().constraintEqualTo(content->rightAnchor()),
      ring_->topAnchor().constraintEqualTo(content->topAnchor()),
      ring_->bottomAnchor().constraintEqualTo(content->bottomAnchor()),
  });
  setPicked(false);
}

void PLMColorPickerViewCell::setPicked(bool picked) {
  picked_ = picked;
  setTransform(picked ? PLMAffineTransform::scale(1.1, 1.1) : PLMAffineTransform::identity());
  PLMUITraitScope scope(traitCollection());
  ring_->layer().setBorderColor(
      (picked ? PLMColorPanel::pickerViewCellSelectedBorderColor() : PLMColorPanel::pickerViewCellBorderColor())
          ->cgColor());
}

void PLMColorPickerViewCell::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  PLMUICollectionViewCell::traitCollectionDidChange(previous);
  setPicked(picked_);
}

// ---- the grid

class PLMTileGridView::Source : public PLMUICollectionViewDataSource, public PLMUICollectionViewDelegate {
 public:
  PLMListTileGrid grid;
  std::function<void(size_t)> onTile;
  std::function<std::shared_ptr<PLMUIMenu>(size_t)> menuOf;

  PLMTileGridLayout layoutFor(PLMUICollectionView& view) const {
    return PLMTileGridLayout::of(grid.style, view.bounds().width(), grid.tiles.size());
  }
  const PLMListTile* tileAt(const PLMIndexPath& ip) const {
    return ip.section == 0 && ip.row >= 0 && size_t(ip.row) < grid.tiles.size() ? &grid.tiles[size_t(ip.row)] : nullptr;
  }

  int64_t numberOfItemsInSection(PLMUICollectionView&, int64_t section) override {
    return section == 0 ? int64_t(grid.tiles.size()) : 0;
  }

  PLMUICollectionViewCellPtr cellForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override {
    const PLMListTile& tile = grid.tiles[size_t(ip.row)];
    const std::string text = tile.text.resolved();
    if (grid.style == PLMListTileStyle::kSwatch) {
      auto cell = std::static_pointer_cast<PLMColorPickerViewCell>(view.dequeueReusableCell(kSwatchTileIdentifier, ip));
      cell->colorView()->setBackgroundColor(tile.color ? tile.color : PLMUIColor::clearColor());
      cell->setPicked(tile.picked);
      cell->setAccessibilityLabel(text);
      return cell;
    }
    if (grid.style == PLMListTileStyle::kGallery) {
      auto cell =
          std::static_pointer_cast<PLMGalleryCollectionViewCell>(view.dequeueReusableCell(kGalleryTileIdentifier, ip));
      cell->imageView()->setImage(tile.image);
      cell->textLabel()->setText(text);
      cell->setHasUsedGallery(tile.used);
      cell->setPicked(tile.picked);
      cell->setInTheStateOfMultipleSelection(grid.picking);
      cell->setAlpha(tile.enabled ? 1 : 0.5);
      cell->setAccessibilityLabel(text);
      return cell;
    }
    auto cell =
        std::static_pointer_cast<PLMMenuViewCollectionViewCell>(view.dequeueReusableCell(kMenuTileIdentifier, ip));
    if (auto gradient =
            PLMImage::imageNamed(tile.background.empty() ? "gradient-diagonal-dark-black" : tile.background))
      cell->backgroundImageView()->setImage(gradient);
    cell->imageView()->setImage(tile.image);
    cell->textLabel()->setText(text);
    cell->countLabel()->setText(tile.count.resolved());
    cell->setAlpha(tile.enabled ? 1 : 0.5);
    cell->setAccessibilityLabel(text);
    return cell;
  }

  PLMSize sizeForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath&) override {
    return layoutFor(view).itemSize;
  }
  std::optional<PLMEdgeInsets> insetForSection(PLMUICollectionView& view, int64_t) override {
    return layoutFor(view).inset;
  }
  double minimumLineSpacingForSection(PLMUICollectionView& view, int64_t) override {
    return layoutFor(view).lineSpacing;
  }
  double minimumInteritemSpacingForSection(PLMUICollectionView& view, int64_t) override {
    return layoutFor(view).itemSpacing;
  }
  bool shouldHighlightItemAtIndexPath(PLMUICollectionView&, const PLMIndexPath& ip) override {
    const PLMListTile* tile = tileAt(ip);
    return tile && tile->enabled;
  }
  void didSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override {
    view.deselectItem(ip, false);
    const PLMListTile* tile = tileAt(ip);
    // Copied: the tap may show the grid again.
    if (tile && tile->enabled)
      if (auto tapped = onTile) tapped(size_t(ip.row));
  }
  std::shared_ptr<PLMUIContextMenuConfiguration> contextMenuConfigurationForItemAtIndexPath(PLMUICollectionView&,
                                                                                            const PLMIndexPath& ip,
                                                                                            PLMPoint) override {
    const PLMListTile* tile = tileAt(ip);
    if (!tile || tile->menu.empty() || !menuOf) return nullptr;
    auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
    configuration->actionProvider = [menuOf = menuOf, index = size_t(ip.row)](const std::vector<PLMUIMenuElementPtr>&) {
      return menuOf(index);
    };
    return configuration;
  }
};

PLMTileGridView::PLMTileGridView() : source_(std::make_shared<Source>()) {
  PLMUICollectionViewFlowLayout layout;
  collectionView_ = std::make_shared<PLMUICollectionView>(PLMRect{}, layout);
  collectionView_->setBackgroundColor(PLMUIColor::clearColor());
  // The sheet's table scrolls; the grid is as high as its tiles.
  collectionView_->setScrollEnabled(false);
  collectionView_->registerCellClass<PLMMenuViewCollectionViewCell>(kMenuTileIdentifier);
  collectionView_->registerCellClass<PLMGalleryCollectionViewCell>(kGalleryTileIdentifier);
  collectionView_->registerCellClass<PLMColorPickerViewCell>(kSwatchTileIdentifier);
  collectionView_->setDataSource(source_);
  collectionView_->setCollectionDelegate(source_);
  addSubview(collectionView_);
}

void PLMTileGridView::show(const PLMListTileGrid& grid) {
  source_->grid = grid;
  collectionView_->reloadData();
}

void PLMTileGridView::setOnTile(std::function<void(size_t)> onTile) {
  source_->onTile = std::move(onTile);
}

void PLMTileGridView::setMenuOfTile(std::function<std::shared_ptr<PLMUIMenu>(size_t)> menuOf) {
  source_->menuOf = std::move(menuOf);
}

void PLMTileGridView::layoutSubviews() {
  PLMUIView::layoutSubviews();
  if (collectionView_->frame() != bounds()) {
    collectionView_->setFrame(bounds());
    collectionView_->invalidateLayout();
  }
}

PLMTileGridCell::PLMTileGridCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)), grid_(std::make_shared<PLMTileGridView>()) {
  setBackgroundColor(PLMUIColor::clearColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  auto content = contentView();
  grid_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content->addSubview(grid_);
  PLMUILayoutConstraint::activate({
      grid_->leftAnchor().constraintEqualTo(content->leftAnchor()),
      grid_->rightAnchor().constraintEqualTo(content->rightAnchor()),
      grid_->topAnchor().constraintEqualTo(content->topAnchor()),
      grid_->bottomAnchor().constraintEqualTo(content->bottomAnchor()),
  });
}
