#pragma once
// The card that opens each policy's section of the server panel: the policy's icon on a
// round backdrop of the policy's colour, its name over its current route, the icon of
// its kind and the fold mark.
#include <memory>
#include <string>

#include "ui/kit/PLMListCellKind.h"
#include "ui/platform/PLMUITableView.h"
#include "ui/screens/servers/PLMPolicyIcon.h"

class PLMUIImageView;
class PLMUILabel;

class PLMServerListPolicySectionHeaderView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMServerListPolicySectionHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMServerListPolicySectionHeaderView"; }
  // Title and subtitle from the header's title and detail.
  static const PLMListHeaderKind& kind();

  // The fold mark turns down while unfolded; a section that never folds shows none.
  void setUnfolded(bool unfolded, bool foldable = true);
  void roundBottomBackground(bool round, bool animated);
  // A policy's card: its icon on its backdrop, its kind's icon (`typeImage`, a bundle
  // image), the fold mark, and the bottom rounded where no rows follow.
  void show(const PLMPolicyIcon& icon, const std::string& typeImage, bool folded, bool withoutRows);

  const std::shared_ptr<PLMUILabel>& titleLabel() const { return title_; }
  const std::shared_ptr<PLMUILabel>& subtitleLabel() const { return subtitle_; }
  const std::shared_ptr<PLMUIImageView>& resourceImageView() const { return icon_; }
  const std::shared_ptr<PLMUIView>& resourceImageContainerView() const { return backdrop_; }
  const std::shared_ptr<PLMUIImageView>& policyTypeImage() const { return type_; }

 private:
  std::shared_ptr<PLMUIView> card_, backdrop_, textContainer_, separator_;
  std::shared_ptr<PLMUILabel> title_, subtitle_;
  std::shared_ptr<PLMUIImageView> icon_, type_, fold_;
};
