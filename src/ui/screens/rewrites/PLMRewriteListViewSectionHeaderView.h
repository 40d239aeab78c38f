#pragma once
// The card that opens each section of the rewrite panel: the resource's icon, its tag
// (or the local section's name) with an optional badge beside it, a separator that a
// process bar fills from the bottom, the number of rules and the fold mark.
#include <memory>
#include <string>

#include "ui/kit/PLMListCellKind.h"
#include "ui/platform/PLMUILayoutConstraint.h"
#include "ui/platform/PLMUITableView.h"

class PLMUIImageView;
class PLMUILabel;

class PLMRewriteListViewSectionHeaderView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMRewriteListViewSectionHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMRewriteListViewSectionHeaderView"; }
  // Title and subtitle from the header's title and detail.
  static const PLMListHeaderKind& kind();

  // A share from 0 to 1: 0 and 1 show as they are, every share between them within
  // 0.1 and 0.9, so a started or nearly done process is never shown empty or full.
  void setProcess(double process);
  double process() const { return process_; }
  double processBarHeight() const;
  // Empty: the badge hides (the label keeps the empty text).
  void setDescriptionLabelText(const std::string& text);
  const std::string& descriptionLabelText() const { return description_; }
  // The badge's colour; none: its own (the filter colour).
  void setBadgeColor(PLMUIColorPtr color);
  PLMUIColorPtr badgeColor() const;
  bool badgeShown() const;
  // The fold mark turns down while unfolded; a section that never folds shows none.
  void setUnfolded(bool unfolded, bool foldable = true);
  void roundBottomBackground(bool round, bool animated);

  const std::shared_ptr<PLMUILabel>& titleLabel() const { return title_; }
  const std::shared_ptr<PLMUILabel>& subtitleLabel() const { return subtitle_; }
  const std::shared_ptr<PLMUIImageView>& resourceImageView() const { return icon_; }
  const std::shared_ptr<PLMUIImageView>& foldMark() const { return fold_; }

 private:
  double process_ = 0;
  std::string description_;
  std::shared_ptr<PLMUIView> card_, separator_, bar_, badge_, textContainer_;
  std::shared_ptr<PLMUILabel> title_, subtitle_, badgeLabel_;
  std::shared_ptr<PLMUIImageView> icon_, fold_;
  PLMUILayoutConstraintPtr processConstraint_;
};
