#pragma once
// The editor of a policy whose members are named one by one: a new static policy, or
// the name, icon and ordered members of an existing group. The name and icon fields are
// taken when editing ends with Return or at Done. Members move within their section; a
// tap on an offered name adds it at the end, a member's remove action hands it back
// to the offered names (or drops it when it is not on offer any more).
//
// Done saves through the hub: a name that may not be used does nothing; a refusal shows
// its message and keeps every edit; a line as it was closes with nothing written; a
// save closes the editor and the screen below shows the line.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "hub/PLMPolicyEntries.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMPolicyAdjustmentViewController : public PLMListSheetViewController {
 public:
  // An existing policy; none: a new static policy named `name` (empty: "Policy-<seconds>")
  // with the icon `imagePath`.
  // `policies`: where the policy is saved (the store announces it).
  PLMPolicyAdjustmentViewController(std::shared_ptr<PLMPolicyEntries> policies,
                                    std::optional<PLMPolicyEntries::Policy> policy, const std::string& name = "",
                                    const std::string& imagePath = "");
  std::string className() const override { return "PLMPolicyAdjustmentViewController"; }

  // As last committed from the fields.
  const std::string& policyName() const { return policyName_; }
  const std::string& imagePath() const { return imagePath_; }
  // The fields' texts as typed.
  std::string nameText, imageText;
  // The members in their order (built-in names upper-cased), and the names on offer.
  const std::vector<std::string>& usedPolicyNames() const { return used_; }
  const std::vector<std::string>& unusedPolicyNames() const { return unused_; }
  void addMember(const std::string& name);
  void removeMember(const std::string& name);
  void moveMember(int64_t from, int64_t to);
  void doneButtonClicked();
  // New policies only: the editor of tag patterns takes the name and the icon.
  void switchOtherStyleClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void commitFields();
  // The fields and the members as they stand, in one value.
  std::tuple<std::string, std::string, std::vector<std::string>> typed() const { return {nameText, imageText, used_}; }
  std::tuple<std::string, std::string, std::vector<std::string>> opened_;

  std::shared_ptr<PLMPolicyEntries> policies_;
  std::optional<PLMPolicyEntries::Policy> original_;
  std::string policyName_, imagePath_;
  std::vector<std::string> used_, all_, unused_;
};
