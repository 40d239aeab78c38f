#pragma once
// The policy route list's top header: a small caption over the number of policies
// listed, both centred.
#include <memory>
#include <string>

#include "ui/kit/PLMListCellKind.h"
#include "ui/platform/PLMUITableView.h"

class PLMPolicyStatusListViewHeaderView : public PLMUITableViewHeaderFooterView {
 public:
  explicit PLMPolicyStatusListViewHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "PLMPolicyStatusListViewHeaderView"; }
  const std::shared_ptr<PLMUILabel>& policyStaticLabel() const { return policyStaticLabel_; }
  const std::shared_ptr<PLMUILabel>& numberOfPoliciesLabel() const { return numberOfPoliciesLabel_; }
  // The header's title is the caption, its detail the number.
  static const PLMListHeaderKind& kind();

 private:
  std::shared_ptr<PLMUILabel> policyStaticLabel_, numberOfPoliciesLabel_;
};
