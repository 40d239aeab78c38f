#pragma once
// Grids of tiles in a list sheet: a row whose `grid` is set shows its tiles in a
// collection view that does not scroll by itself (the sheet's table scrolls it) and is
// as high as its rows of tiles. Two looks:
//
// * menu tiles: a gradient card with an icon, a title and a count. On a phone-width
//   page two tiles share a row, the title beside the icon; on a wide page tiles of a
//   fixed size stand left-aligned, the title under the icon, and a row never holds more
//   columns than the section has tiles.
// * gallery tiles: a small rounded picture, a name of up to two lines under it and a
//   corner badge (in use, or picked while several are being picked), as many columns
//   as the width takes.
// * swatches: a colour disc in a ring, the picked one a little larger with the
//   selected ring, as many columns as the width takes; the name is spoken only.
//
// Pressing a tile shrinks it a little (and shows the menu tile's highlighted gradient);
// a tap runs the tile's onSelect through the sheet, only while the screen lives.
#include <functional>
#include <memory>
#include <vector>

#include "ui/kit/PLMListRow.h"
#include "ui/platform/PLMUICollectionView.h"
#include "ui/platform/PLMUIMenu.h"

// Where the tiles of a grid of `count` tiles stand at `width`.
struct PLMTileGridLayout {
  PLMSize itemSize;
  double itemSpacing = 0, lineSpacing = 0;
  PLMEdgeInsets inset;

  static PLMTileGridLayout of(PLMListTileStyle style, double width, size_t count);
  // How many tiles a row holds.
  size_t columns(double width) const;
  // The grid's height: its insets and rows; the insets alone for no tile.
  double height(double width, size_t count) const;
};

class PLMMenuViewCollectionViewCell : public PLMUICollectionViewCell {
 public:
  explicit PLMMenuViewCollectionViewCell(std::string reuseIdentifier);
  std::string className() const override { return "PLMMenuViewCollectionViewCell"; }
  const std::shared_ptr<PLMUIImageView>& backgroundImageView() const { return backgroundImage_; }
  const std::shared_ptr<PLMUIImageView>& highlightedBackgroundImageView() const { return highlightedImage_; }
  const std::shared_ptr<PLMUIImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<PLMUILabel>& textLabel() const { return textLabel_; }
  const std::shared_ptr<PLMUILabel>& countLabel() const { return countLabel_; }
  void setHighlighted(bool highlighted) override;

 private:
  std::shared_ptr<PLMUIImageView> backgroundImage_, highlightedImage_, imageView_;
  std::shared_ptr<PLMUILabel> textLabel_, countLabel_;
};

class PLMGalleryCollectionViewCell : public PLMUICollectionViewCell {
 public:
  explicit PLMGalleryCollectionViewCell(std::string reuseIdentifier);
  std::string className() const override { return "PLMGalleryCollectionViewCell"; }
  const std::shared_ptr<PLMUIView>& imageContainer() const { return imageContainer_; }
  const std::shared_ptr<PLMUIImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<PLMUIImageView>& stateImageView() const { return stateImage_; }
  const std::shared_ptr<PLMUIImageView>& multipleSelectionImageView() const { return pickImage_; }
  const std::shared_ptr<PLMUILabel>& textLabel() const { return textLabel_; }
  // The badge's picture; which badge shows follows from both flags.
  void setHasUsedGallery(bool used);
  void setInTheStateOfMultipleSelection(bool picking);
  // The picking badge: picked or ready to be. The screen keeps what is picked (the grid
  // is shown again for every pick), so it is not the collection's selection.
  void setPicked(bool picked);
  void setHighlighted(bool highlighted) override;

 private:
  void showBadges();
  bool used_ = false, picking_ = false;
  std::shared_ptr<PLMUIView> imageContainer_;
  std::shared_ptr<PLMUIImageView> imageView_, stateImage_, pickImage_;
  std::shared_ptr<PLMUILabel> textLabel_;
};

class PLMColorPickerViewCell : public PLMUICollectionViewCell {
 public:
  explicit PLMColorPickerViewCell(std::string reuseIdentifier);
  std::string className() const override { return "PLMColorPickerViewCell"; }
  const std::shared_ptr<PLMUIImageView>& colorView() const { return colorView_; }
  // The picked swatch: larger, with the selected ring.
  void setPicked(bool picked);
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  bool picked_ = false;
  std::shared_ptr<PLMUIView> ring_;
  std::shared_ptr<PLMUIImageView> colorView_;
};

// The grid of one row: a collection view of the row's tiles.
class PLMTileGridView : public PLMUIView {
 public:
  PLMTileGridView();
  std::string className() const override { return "PLMTileGridView"; }
  const std::shared_ptr<PLMUICollectionView>& collectionView() const { return collectionView_; }
  // Shows the tiles; `onTile` hears a tap on the tile at an index.
  void show(const PLMListTileGrid& grid);
  void setOnTile(std::function<void(size_t)> onTile);
  // The context menu of the tile at an index (none: no menu).
  void setMenuOfTile(std::function<std::shared_ptr<PLMUIMenu>(size_t)> menuOf);
  void layoutSubviews() override;

 private:
  class Source;
  std::shared_ptr<Source> source_;
  std::shared_ptr<PLMUICollectionView> collectionView_;
};

// The table cell that holds a row's grid.
class PLMTileGridCell : public PLMUITableViewCell {
 public:
  PLMTileGridCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMTileGridCell"; }
  const std::shared_ptr<PLMTileGridView>& grid() const { return grid_; }

 private:
  std::shared_ptr<PLMTileGridView> grid_;
};
