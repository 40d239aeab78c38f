#pragma once
// The root view of the list sheets: a title bar across the top, a table that scrolls
// under it (the bar's blur follows the scroll), and on request a round search button
// at the bottom right that widens into a search field while the user types and rides
// above the keyboard. With the drag-to-dismiss presentation it carries the pan and
// screen-edge recognisers its screen dismisses with. The owner fills the table and
// wires the buttons.
#include <memory>

#include "ui/kit/PLMSearchBar.h"
#include "ui/kit/PLMSheetSearchSupport.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUITableView.h"

class PLMBarEffectView;

class PLMTableViewContainerView : public PLMUIView {
 public:
  PLMTableViewContainerView(bool fullBarButton, bool searchBar, PLMUITableViewStyle style);
  PLMTableViewContainerView(bool fullBarButton, PLMUITableViewStyle style)
      : PLMTableViewContainerView(fullBarButton, false, style) {}
  explicit PLMTableViewContainerView(bool fullBarButton)
      : PLMTableViewContainerView(fullBarButton, false, PLMUITableViewStyle::Grouped) {}
  PLMTableViewContainerView() : PLMTableViewContainerView(false) {}
  std::string className() const override { return "PLMTableViewContainerView"; }

  const std::shared_ptr<PLMTitleBar>& titleBar() const { return titleBar_; }
  const std::shared_ptr<PLMUIImageView>& topBarShadowView() const { return topBarShadowView_; }
  const std::shared_ptr<PLMUITableView>& tableView() const { return tableView_; }
  const std::shared_ptr<PLMEdgeVisualEffectView>& bottomEdgeVisualEffectView() const { return bottomEdge_; }
  const std::shared_ptr<PLMSearchBar>& searchBarContainerView() const { return searchBarContainer_; }
  const PLMUILayoutConstraintPtr& searchBarContainerLeftConstraint() const { return support_->compactConstraint(); }
  const std::shared_ptr<PLMUIPanGestureRecognizer>& dragDismissPanGestureRecognizer() const { return dragPan_; }
  const std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer>& screenEdgePanGestureRecognizer() const {
    return edgePan_;
  }
  std::shared_ptr<PLMUIButton> titleBarButton() const { return titleBar_->titleButton(); }
  std::shared_ptr<PLMUIButton> dismissButton() const { return titleBar_->leftButton(); }
  std::shared_ptr<PLMUIButton> rightButton() const { return titleBar_->rightButton(); }
  std::shared_ptr<PLMUIButton> extraButton() const { return titleBar_->extraButton(); }
  std::shared_ptr<PLMUIButton> alternateButton() const { return titleBar_->alternateButton(); }
  std::shared_ptr<PLMUISearchBar> searchBar() const;

  // A list shown inside another screen: no title bar, the table's top `top` points
  // from the view's top (negative: above it).
  void showTableWithoutTitleBar(double top);
  void setSearchBarCompactDisplay(bool compact);
  // A round button at the bottom right (a sheet with the search field only): the compact
  // field then stands left of it, and while typed in spans the button's column, which
  // the button leaves.
  void setTrailingButton(const std::shared_ptr<PLMUIButton>& button);
  std::shared_ptr<PLMUIButton> trailingButton() const { return trailingButton_; }
  // A tool bar of `items` in a blurred pill at the bottom left, beside the round search
  // field (a sheet with the search field and no trailing button); it gives way while the
  // field is wide.
  std::shared_ptr<PLMToolBar> setLeadingToolBar(const std::vector<PLMUIBarButtonItemPtr>& items);
  std::shared_ptr<PLMToolBar> leadingToolBar() const { return leadingToolBar_; }
  // The keyboard's end frame in screen coordinates.
  void updateSearchBarForShowingKeyboard(PLMRect keyboardFrame);
  void keyboardWillShow(PLMRect frame);
  void keyboardDidShow(PLMRect frame);
  void keyboardWillHide();
  void layoutSubviews() override;
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  std::shared_ptr<PLMTitleBar> titleBar_;
  std::shared_ptr<PLMUIImageView> topBarShadowView_;
  std::shared_ptr<PLMUITableView> tableView_;
  PLMUILayoutConstraintPtr tableTop_;
  std::shared_ptr<PLMEdgeVisualEffectView> bottomEdge_;
  std::shared_ptr<PLMSearchBar> searchBarContainer_;
  PLMUILayoutConstraintPtr searchBarRight_;
  std::shared_ptr<PLMUIButton> trailingButton_;
  std::shared_ptr<PLMBarEffectView> leadingPill_;
  std::shared_ptr<PLMToolBar> leadingToolBar_;
  std::shared_ptr<PLMUIPanGestureRecognizer> dragPan_;
  std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer> edgePan_;
  std::unique_ptr<PLMSheetSearchSupport> support_;
};

// The loading overlay: a dimmed cover with a spinner in a rounded blur square; while it
// is shown the application takes no touches. It covers the key window, or, embedded,
// only the view it is given. Shown once and removed once: a new one for each wait.
class PLMLoadingIndicatorView : public PLMUIView {
 public:
  // embedded: covers `container`; otherwise the key window (`container` unused).
  PLMLoadingIndicatorView(PLMUIView* container, bool embedded);
  // Covers the key window, as initWithTop.
  PLMLoadingIndicatorView() : PLMLoadingIndicatorView(nullptr, false) {}
  static std::shared_ptr<PLMLoadingIndicatorView> initWithTop();
  static std::shared_ptr<PLMLoadingIndicatorView> initWithContainerView(PLMUIView* container);
  static std::shared_ptr<PLMLoadingIndicatorView> initEmbeddedInContainerView(PLMUIView* container);
  std::string className() const override { return "PLMLoadingIndicatorView"; }
  void showHud();
  void removeHud();
  bool isShown() const { return shown_; }
  const std::shared_ptr<PLMUIVisualEffectView>& indicatorPanel() const { return box_; }
  // How many overlays were shown in this process (tests count the ones a step shows).
  static uint64_t shownCount();
  void layoutSubviews() override;

 private:
  std::weak_ptr<PLMUIView> container_;
  bool embedded_ = false;
  std::shared_ptr<PLMUIVisualEffectView> box_;
  std::shared_ptr<PLMUIActivityIndicatorView> spinner_;
  bool shown_ = false;
};
