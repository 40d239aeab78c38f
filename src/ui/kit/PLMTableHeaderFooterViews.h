#pragma once
// The table chrome of the list and settings screens: a large header (headline,
// description, a text button or switch, optionally a search bar), a compact header
// (small title, text buttons left and right) and a footer (a centred line and mark).
// Each picks its style once, from the reuse identifier it was registered under, and
// builds only that style's elements; a screen then only sets texts, targets and
// hidden flags, again on every dequeue.
#include <memory>
#include <string>

#include "ui/kit/PLMSearchBar.h"
#include "ui/platform/PLMUITableView.h"

inline constexpr const char* kPLMTableViewHeaderViewReuseIdentifier = "PLMTableViewHeaderViewReuseIdentifier";
inline constexpr const char* kPLMTableViewHeaderViewTitleButtonReuseIdentifier =
    "PLMTableViewHeaderViewTitleButtonReuseIdentifier";
inline constexpr const char* kPLMTableViewHeaderViewWithoutImageReuseIdentifier =
    "PLMTableViewHeaderViewWithoutImageReuseIdentifier";
// Without the image, with a copy mark after the headline (a gallery's address).
inline constexpr const char* kPLMTableViewHeaderViewGalleryReuseIdentifier =
    "PLMTableViewHeaderViewGalleryReuseIdentifier";
inline constexpr const char* kPLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier =
    "PLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier";
inline constexpr const char* kPLMTableViewSimpleHeaderViewReuseIdentifier =
    "PLMTableViewSimpleHeaderViewReuseIdentifier";
inline constexpr const char* kPLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier =
    "PLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier";
inline constexpr const char* kPLMTableViewSimpleHeaderViewFirstReuseIdentifier =
    "PLMTableViewSimpleHeaderViewFirstReuseIdentifier";
inline constexpr const char* kPLMTableViewSimpleHeaderViewSecondReuseIdentifier =
    "PLMTableViewSimpleHeaderViewSecondReuseIdentifier";
inline constexpr const char* kPLMTableViewSimpleHeaderViewCenterTitleViewReuseIdentifier =
    "PLMTableViewSimpleHeaderViewCenterTitleViewReuseIdentifier";
inline constexpr const char* kPLMTableViewFooterViewReuseIdentifier = "PLMTableViewFooterViewReuseIdentifier";

// The small rounded text button of tables and cells; `highlighted` also gives the
// highlighted state the button colour.
std::shared_ptr<PLMUIButton> PLMMakeTextButton(bool highlighted);
// The first table view at or above `view`, if any.
PLMUITableView* PLMEnclosingTableView(PLMUIView* view);

class PLMTableViewHeaderView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMTableViewHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMTableViewHeaderView"; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return topSeparator_; }
  const std::shared_ptr<PLMUIImageView>& headerImageView() const { return headerImage_; }
  const std::shared_ptr<PLMUIButton>& titleButton() const { return titleButton_; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUILabel>& descriptionLabel() const { return descriptionLabel_; }
  // Just after the headline, on its line; empty takes no room.
  const std::shared_ptr<PLMUILabel>& countLabel() const { return countLabel_; }
  void setCount(const std::string& text);
  const std::shared_ptr<PLMUIButton>& rightButton() const { return rightButton_; }
  // The gallery style's: over the headline, its mark just after it.
  const std::shared_ptr<PLMUIButton>& copyButton() const { return copyButton_; }
  const std::shared_ptr<PLMUISwitch>& switchButton() const { return switch_; }
  std::shared_ptr<PLMSearchBar> searchBar() const { return searchBar_.lock(); }
  // Puts the bar into the label row, replacing the present one; nullptr is ignored.
  void setSearchBar(const std::shared_ptr<PLMSearchBar>& bar);
  void setTopSeparatorHidden(bool hidden) { topSeparator_->setHidden(hidden); }
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  std::shared_ptr<PLMUIView> topSeparator_;
  std::shared_ptr<PLMUIImageView> headerImage_;
  std::shared_ptr<PLMUIButton> titleButton_, rightButton_, copyButton_;
  std::shared_ptr<PLMUILabel> primaryLabel_, descriptionLabel_, countLabel_;
  std::shared_ptr<PLMUISwitch> switch_;
  std::weak_ptr<PLMSearchBar> searchBar_;
  PLMUILayoutConstraintPtr countGap_;
};

class PLMTableViewSimpleHeaderView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMTableViewSimpleHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMTableViewSimpleHeaderView"; }
  // Upper-cased in every style but the centred-title one; the title is not kept.
  void setHeaderTitle(const std::string& title);
  bool isCenterTitleStyle() const { return centerTitle_; }
  const std::shared_ptr<PLMUILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<PLMUIButton>& rightFirstButton() const { return buttons_[0]; }
  const std::shared_ptr<PLMUIButton>& rightSecondButton() const { return buttons_[1]; }
  const std::shared_ptr<PLMUIButton>& titleButton() const { return buttons_[2]; }
  const std::shared_ptr<PLMUIButton>& secondButton() const { return buttons_[3]; }
  const std::shared_ptr<PLMUIButton>& thirdButton() const { return buttons_[4]; }
  const std::shared_ptr<PLMUIButton>& fourthButton() const { return buttons_[5]; }
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  bool centerTitle_;
  std::shared_ptr<PLMUILabel> titleLabel_;
  std::shared_ptr<PLMUIButton> buttons_[6];
};

class PLMTableViewFooterView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMTableViewFooterView(std::string reuseIdentifier);
  std::string className() const override { return "PLMTableViewFooterView"; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return topSeparator_; }
  const std::shared_ptr<PLMUILabel>& centerLabel() const { return centerLabel_; }
  const std::shared_ptr<PLMUIButton>& centerButton() const { return centerButton_; }
  void setTopSeparatorHidden(bool hidden) { topSeparator_->setHidden(hidden); }

 private:
  std::shared_ptr<PLMUIView> topSeparator_;
  std::shared_ptr<PLMUILabel> centerLabel_;
  std::shared_ptr<PLMUIButton> centerButton_;
};
