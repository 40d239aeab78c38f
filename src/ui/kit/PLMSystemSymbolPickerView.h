#pragma once
// The view of the symbol picker: a grid of square icon cells under a title bar (dismiss
// on the left, add on the right), with a floating bottom bar: a tool bar pill on the
// left and a round search button on the right that widens into the search field while
// the user types. Its controller fills the grid and wires the parts.
#include <memory>

#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMSearchBar.h"
#include "ui/kit/PLMSheetSearchSupport.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUICollectionView.h"

class PLMSystemSymbolPickerView : public PLMUIView {
 public:
  PLMSystemSymbolPickerView();
  std::string className() const override { return "PLMSystemSymbolPickerView"; }
  const std::shared_ptr<PLMTitleBar>& titleBar() const { return titleBar_; }
  const std::shared_ptr<PLMUICollectionView>& collectionView() const { return collectionView_; }
  const std::shared_ptr<PLMToolBar>& toolBar() const { return toolBar_; }
  const std::shared_ptr<PLMBarEffectView>& toolBarBackgroundEffectView() const { return pill_; }
  const std::shared_ptr<PLMSearchBar>& searchBarContainerView() const { return search_; }
  std::shared_ptr<PLMUISearchBar> searchBar() const { return search_->searchBar(); }
  std::shared_ptr<PLMUIButton> dismissButton() const { return titleBar_->leftButton(); }
  std::shared_ptr<PLMUIButton> addButton() const { return titleBar_->rightButton(); }
  const std::shared_ptr<PLMUIPanGestureRecognizer>& dragDismissPanGestureRecognizer() const { return dragPan_; }
  const std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer>& screenEdgePanGestureRecognizer() const {
    return edgePan_;
  }
  void setSearchBarCompactDisplay(bool compact) { support_->setCompact(compact); }
  const PLMUILayoutConstraintPtr& searchBarContainerLeftConstraint() const { return support_->compactConstraint(); }
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  void setUpTitleBar(bool drag);
  void setUpCollectionView(double titleBarHeight);
  void setUpToolBar(double barHeight);
  void setUpSearchBar(double barHeight);
  void setUpDismissPans();
  // T: title bar height, S: bar height, K: the bars' centre above the bottom.
  void activateLayout(double T, double S, double K);

  std::shared_ptr<PLMTitleBar> titleBar_;
  std::shared_ptr<PLMUIImageView> topBarShadowView_;
  std::shared_ptr<PLMUICollectionView> collectionView_;
  std::shared_ptr<PLMEdgeVisualEffectView> bottomEdge_;
  std::shared_ptr<PLMUIView> toolBarContainer_;
  std::shared_ptr<PLMBarEffectView> pill_;
  std::shared_ptr<PLMToolBar> toolBar_;
  std::shared_ptr<PLMSearchBar> search_;
  std::shared_ptr<PLMUIPanGestureRecognizer> dragPan_;
  std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer> edgePan_;
  std::unique_ptr<PLMSheetSearchSupport> support_;
};

// A square cell of the grid: the icon in a rounded background; gallery icons (the
// opaque identifier) sit on a filled background.
inline constexpr const char* kPLMSystemSymbolPickerViewCellReuseIdentifier =
    "PLMSystemSymbolPickerViewCellReuseIdentifier";
inline constexpr const char* kPLMSystemSymbolPickerViewOpaqueCellReuseIdentifier =
    "PLMSystemSymbolPickerViewOpaqueCellReuseIdentifier";
inline constexpr const char* kPLMGalleryCollectionHeaderViewReuseIdentifier =
    "PLMGalleryCollectionHeaderViewReuseIdentifier";
inline constexpr const char* kPLMGalleryCollectionFooterViewReuseIdentifier =
    "PLMGalleryCollectionFooterViewReuseIdentifier";

class PLMSystemSymbolPickerViewCell : public PLMUICollectionViewCell {
 public:
  explicit PLMSystemSymbolPickerViewCell(std::string reuseIdentifier);
  std::string className() const override { return "PLMSystemSymbolPickerViewCell"; }
  const std::shared_ptr<PLMUIImageView>& imageView() const { return imageView_; }
  void setSelected(bool selected) override;
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  PLMUIColorPtr restingBackground() const;
  std::shared_ptr<PLMUIImageView> imageView_;
};

class PLMGalleryCollectionHeaderView : public PLMUICollectionReusableView {
 public:
  explicit PLMGalleryCollectionHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMGalleryCollectionHeaderView"; }
  const std::shared_ptr<PLMUILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<PLMUILabel>& titleDetailLabel() const { return detailLabel_; }
  const std::shared_ptr<PLMUIButton>& copyButton() const { return copyButton_; }
  const std::shared_ptr<PLMUIButton>& removeButton() const { return removeButton_; }

 private:
  std::shared_ptr<PLMUILabel> titleLabel_, detailLabel_;
  std::shared_ptr<PLMUIButton> copyButton_, removeButton_;
};

class PLMGalleryCollectionFooterView : public PLMUICollectionReusableView {
 public:
  explicit PLMGalleryCollectionFooterView(std::string reuseIdentifier);
  std::string className() const override { return "PLMGalleryCollectionFooterView"; }
  void setSeparatorHidden(bool hidden) { separator_->setHidden(hidden); }
  const std::shared_ptr<PLMUIView>& separatorView() const { return separator_; }

 private:
  std::shared_ptr<PLMUIView> separator_;
};
