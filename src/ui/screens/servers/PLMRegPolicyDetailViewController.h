#pragma once
// The editor of a policy whose members are chosen by two tag patterns: one picks the
// server resources by their tag, the other the servers of those resources by theirs.
// The servers the patterns select show below the fields, computed again whenever a
// pattern field ends editing. A new policy is static unless another kind is picked; the
// switch button hands its name and icon over to the editor of named members.
//
// Done saves through the hub; a refusal shows its message and keeps everything typed,
// a line as it was closes with nothing written, a save tells its line and closes.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "hub/PLMPolicyEntries.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMRegPolicyDetailViewController : public PLMListSheetViewController {
 public:
  // An existing policy; none: a new one named `name` with the icon `imagePath`.
  // `policies`: where the policy is saved (the store announces it).
  explicit PLMRegPolicyDetailViewController(std::shared_ptr<PLMPolicyEntries> policies,
                                            std::optional<PLMPolicyEntries::Policy> policy = std::nullopt,
                                            const std::string& name = "", const std::string& imagePath = "");
  std::string className() const override { return "PLMRegPolicyDetailViewController"; }

  // The fields' texts as typed.
  std::string nameText, imageText, resourcePatternText, serverPatternText;
  uint64_t policyType() const { return policyType_; }
  // The type row: the option picker of the group kinds a pattern policy may take.
  void presentTypePicker();
  void chooseType(uint64_t type);
  // The tags the patterns selected when a pattern field last ended editing.
  const std::vector<std::string>& matchedResults() const { return matched_; }
  void refreshResults();
  void doneButtonClicked();
  // New policies only: the editor of named members takes the name and the icon.
  void switchOtherStyleClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // The kind and the fields as typed, in one value.
  std::tuple<uint64_t, std::string, std::string, std::string, std::string> typed() const {
    return {policyType_, nameText, imageText, resourcePatternText, serverPatternText};
  }
  std::tuple<uint64_t, std::string, std::string, std::string, std::string> opened_;
  std::shared_ptr<PLMPolicyEntries> policies_;
  std::optional<PLMPolicyEntries::Policy> original_;
  uint64_t policyType_;
  std::vector<std::string> matched_;
};
