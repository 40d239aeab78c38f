#pragma once
// The dashboard settings: the order of the five panels, the interface size and the
// actions of the panel tool bars' second, third and fifth items. It edits working
// copies; only "save" stores them (the order and size through the state hub, the item
// choices in the standard defaults), and a clash of items 2 and 5 stores nothing. On a
// phone it leaves under a pan from the left edge only: a drag would fight the reordering.
#include <array>
#include <memory>
#include <vector>

#include "hub/PLMDashboardLook.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMPanelReorderViewController : public PLMListSheetViewController {
 public:
  // `look`: the dashboard's look store; none: the shared hub's.
  explicit PLMPanelReorderViewController(std::shared_ptr<PLMDashboardLook> look);
  std::string className() const override { return "PLMPanelReorderViewController"; }
  void doneButtonClicked();
  void cancelButtonClicked() { dismissNonInteractively(); }
  // Items 2 and 5 naming the same action.
  static bool toolbarItemsClash(int64_t item2, int64_t item5);

  // Working copies.
  PLMDashboardLook::PanelOrder allPanels;
  PLMInterfaceSize interfaceSizeStyle = PLMInterfaceSize::Full;
  int64_t toolbarItem2StateOn = 0, toolbarItem3StateOn = 0, toolbarItem5StateOn = 0;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::array<int64_t*, 3> items() { return {&toolbarItem2StateOn, &toolbarItem3StateOn, &toolbarItem5StateOn}; }
  std::shared_ptr<PLMDashboardLook> look_;
};
