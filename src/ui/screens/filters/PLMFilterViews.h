#pragma once
// The views of the filter lists: a rule's row (the type badge, the value and the policy
// badge coloured by the policy's kind, the mark of the interface the rule binds to, the
// source mark that opens the rule's sheet, dimmed while switched off), the header of a
// panel section (the resource's icon, title, the forced policy as a badge, the count,
// the fold mark) and the heading over the panel's list with the number of rules.
//
// A rule row's text is the value and its detail the policy; show() fills the rest. Its
// source mark is the row's button (none on the final rule).
#include <memory>
#include <string>

#include "hub/PLMFilterEntries.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/platform/PLMUITableView.h"

// The colour of a kind: 1 direct, 2 and 4 server, 3 reject, 5 policy, else neutral.
PLMUIColorPtr plm_filterPolicyColor(int kind);

class PLMFilterListViewCell : public PLMUITableViewCell {
 public:
  PLMFilterListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMFilterListViewCell"; }
  // The panel's rows (one rounded card per section) and the browsers' rows.
  static const PLMListCellKind& insetKind();
  static const PLMListCellKind& insetFinalKind();
  static const PLMListCellKind& plainKind();
  static const PLMListCellKind& plainFinalKind();

  void show(const PLMFilterRecord& rule, int policyKind);
  bool inset() const { return inset_; }
  const std::shared_ptr<PLMUILabel>& typePolicyLabel() const { return type_; }
  const std::shared_ptr<PLMUILabel>& paramLabel() const { return param_; }
  const std::shared_ptr<PLMUILabel>& policyLabel() const { return policy_; }
  const std::shared_ptr<PLMUIView>& policyBackgroundView() const { return policyBackground_; }
  bool filterEnabled() const { return enabled_; }
  void setFilterEnabled(bool enabled);
  const std::shared_ptr<PLMUIButton>& sourceMarkButton() const { return sourceMark_; }
  // The source mark: the link of a resource's rule, "more" for a local one.
  void setLoadFromRemote(bool remote);
  bool loadFromRemote() const { return remote_; }
  const std::shared_ptr<PLMUIImageView>& interfaceMark() const { return interfaceMark_; }
  // The interface the rule binds to (0 none, 1 cellular, 2 several, 3 one by name, 4
  // several balanced); one by name whose name is the cellular interface's ("pdp_ip...")
  // counts as cellular.
  void boundInterface(uint64_t code, const std::string& interfaceName);
  uint64_t boundInterface() const { return boundInterface_; }
  // The name of the mark's picture; empty: none.
  const std::string& interfaceMarkName() const { return interfaceMarkName_; }

 private:
  bool inset_ = false, final_ = false, enabled_ = true, remote_ = false;
  uint64_t boundInterface_ = 0;
  std::string interfaceMarkName_;
  std::shared_ptr<PLMUIView> card_, typeBackground_, policyBackground_;
  std::shared_ptr<PLMUILabel> type_, param_, policy_;
  std::shared_ptr<PLMUIButton> sourceMark_;
  std::shared_ptr<PLMUIImageView> interfaceMark_;
};

class PLMFilterListViewSectionHeaderView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMFilterListViewSectionHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMFilterListViewSectionHeaderView"; }
  static const PLMListHeaderKind& kind();

  void setPolicyType(int kind);
  void setUnfolded(bool unfolded);
  bool unfolded() const { return unfolded_; }
  void setDescriptionLabelText(const std::string& text);
  const std::string& descriptionLabelText() const { return description_; }
  void roundBottomBackground(bool round, bool animated);
  const std::shared_ptr<PLMUILabel>& titleLabel() const { return title_; }
  const std::shared_ptr<PLMUILabel>& subtitleLabel() const { return subtitle_; }
  const std::shared_ptr<PLMUIImageView>& resourceImageView() const { return icon_; }

 private:
  bool unfolded_ = false;
  std::string description_;
  std::shared_ptr<PLMUIView> card_, bar_, badge_;
  std::shared_ptr<PLMUILabel> title_, subtitle_, badgeLabel_;
  std::shared_ptr<PLMUIImageView> icon_, fold_;
};

class PLMFilterListViewHeaderView : public PLMUIView {
 public:
  PLMFilterListViewHeaderView();
  std::string className() const override { return "PLMFilterListViewHeaderView"; }
  void setNumberOfFilters(const std::string& text);
  const std::shared_ptr<PLMUILabel>& numberOfFiltersLabel() const { return count_; }

 private:
  std::shared_ptr<PLMUILabel> title_, count_;
};
