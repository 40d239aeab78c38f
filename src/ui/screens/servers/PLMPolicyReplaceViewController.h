#pragma once
// The mapping of the policy names that downloaded filters route to and the configuration
// does not have: one row per unknown name showing its choice (the stored one when still
// valid, else PROXY); a tap offers every policy and the built-in names. Done writes the
// filters as the local filters through the hub and tells how many were written; a
// refusal is told as an error. Cancel changes nothing.
#include <map>
#include <memory>
#include <string>

#include "ui/kit/PLMListSheetViewController.h"

class PLMPolicyReplacement;
class PLMPolicySelections;

class PLMPolicyReplaceViewController : public PLMListSheetViewController {
 public:
  // `selections`: none: the shared hub's.
  explicit PLMPolicyReplaceViewController(std::shared_ptr<const PLMPolicyReplacement> replacement,
                                          std::shared_ptr<PLMPolicySelections> selections);
  std::string className() const override { return "PLMPolicyReplaceViewController"; }

  const std::map<std::string, std::string>& policyMaps() const { return policyMaps_; }
  void choose(const std::string& from, const std::string& to);
  void doneButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void presentTargets(const std::string& from);

  std::shared_ptr<const PLMPolicyReplacement> replacement_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::map<std::string, std::string> policyMaps_;
};
