#pragma once
// The dashboard settings: the order of the five panels, the interface size and the
// actions of the panel tool bars' second, third and fifth items. It edits working
// copies; only "save" stores them (the order and size through the state hub, the item
// choices in the standard defaults), and a clash of items 2 and 5 stores nothing.
#include <memory>
#include <vector>

#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/kit/PLMTableViewContainerView.h"

class PLMDashboardManager;

// On a phone it comes in from the side and leaves under a pan from the left edge.
class PLMPanelReorderViewController : public PLMLeftToRightTransitioningController,
                                      public PLMUITableViewDataSource,
                                      public PLMUITableViewDelegate {
 public:
  explicit PLMPanelReorderViewController(std::shared_ptr<PLMDashboardManager> hub = nullptr);
  ~PLMPanelReorderViewController() override;
  std::string className() const override { return "PLMPanelReorderViewController"; }
  void loadView() override;
  void viewDidLoad() override;

  int64_t numberOfSectionsInTableView(PLMUITableView&) override { return 3; }
  int64_t numberOfRowsInSection(PLMUITableView& table, int64_t section) override;
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) override;
  std::optional<std::string> titleForHeaderInSection(PLMUITableView& table, int64_t section) override;
  bool canMoveRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) override { return ip.section == 0; }
  void moveRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& from, const PLMIndexPath& to) override;
  void didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) override;

  void doneButtonClicked();
  void cancelButtonClicked() { dismissNonInteractively(); }

  // Working copies.
  std::vector<int64_t> allPanels;
  uint64_t interfaceSizeStyle = 0;
  int64_t toolbarItem2StateOn = 0, toolbarItem3StateOn = 0, toolbarItem5StateOn = 0;
  // Items 2 and 5 naming the same action.
  static bool toolbarItemsClash(int64_t item2, int64_t item5);

 protected:
  void interactiveDismissalWillBegin() override;

 private:
  void choose(const PLMIndexPath& ip);
  std::shared_ptr<PLMDashboardManager> hub_;
  std::shared_ptr<PLMTableViewContainerView> container_;
};
