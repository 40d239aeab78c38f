#pragma once
// The order of the policy lines: rows dragged into a new order; Done permutes the
// policy lines in place (each keeps one of the rows the policy lines held) through the
// hub. Policies made from a resource's servers are not lines and are not listed. A
// permutation the configuration refuses is shown and keeps the sheet; nothing is
// announced then. Each row shows the policy's icon on its round backdrop.
#include <vector>

#include "hub/PLMPolicyEntries.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMDashboardLook;
class PLMImageCache;

class PLMPolicyReorderViewController : public PLMListSheetViewController {
 public:
  struct Stores {
    std::shared_ptr<PLMPolicyEntries> policies;
    // The colours picked for the policies, and their pictures.
    std::shared_ptr<PLMDashboardLook> look;
    std::shared_ptr<PLMImageCache> images;
  };
  explicit PLMPolicyReorderViewController(Stores stores);
  std::string className() const override { return "PLMPolicyReorderViewController"; }

  const std::vector<PLMPolicyEntries::Policy>& allPolicies() const { return allPolicies_; }
  void movePolicy(int64_t from, int64_t to);
  void doneButtonClicked();
  // The one section's id; a row's id is its policy's name.
  static constexpr const char* kOrderId = "order";

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::shared_ptr<PLMPolicyEntries> policies_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMImageCache> images_;
  std::vector<PLMPolicyEntries::Policy> allPolicies_;
};
