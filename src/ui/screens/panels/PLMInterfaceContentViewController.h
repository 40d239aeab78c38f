#pragma once
// The interfaces sheet: one section per interface with an address (its name in
// capitals), one row per address, as the device listed them when the sheet opened; a
// long press on a row copies its address. The title is the Wi-Fi network's name when
// the device reports one, else the title it was opened with. Slides in from the side
// and is dismissed by its left button or a rightward drag (the system's presentation
// on a large screen). Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "foundation/PLMInterfaceManager.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/kit/PLMSheetChrome.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/platform/PLMUITableView.h"

class PLMInterfaceContentViewController : public PLMLeftToRightTransitioningController,
                                          public PLMUITableViewDataSource,
                                          public PLMUITableViewDelegate {
 public:
  // `interfaces` and `networkName` answer the device's interfaces and Wi-Fi name.
  PLMInterfaceContentViewController(std::string title, std::function<std::vector<PLMInterface>()> interfaces,
                                    std::function<void(std::function<void(std::optional<std::string>)>)> networkName);
  ~PLMInterfaceContentViewController() override;
  std::string className() const override { return "PLMInterfaceContentViewController"; }

  void loadView() override;
  void viewDidLoad() override;

  const std::vector<PLMInterface>& interfaces() const { return interfaces_; }
  const std::shared_ptr<PLMTitleBar>& titleBar() const { return titleBar_; }
  const std::shared_ptr<PLMDelayScrollTableView>& listView() const { return list_; }
  void scrollToTop();

  int64_t numberOfSectionsInTableView(PLMUITableView& table) override { return int64_t(interfaces_.size()); }
  int64_t numberOfRowsInSection(PLMUITableView& table, int64_t section) override;
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) override;
  double heightForHeaderInSection(PLMUITableView& table, int64_t section) override;
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& table, int64_t section) override;
  std::shared_ptr<PLMUIContextMenuConfiguration> contextMenuConfigurationForRowAtIndexPath(
      PLMUITableView& table, const PLMIndexPath& indexPath, PLMPoint point) override;

 private:
  std::string customTitle_;
  std::function<std::vector<PLMInterface>()> source_;
  std::function<void(std::function<void(std::optional<std::string>)>)> networkName_;
  std::vector<PLMInterface> interfaces_;
  std::shared_ptr<PLMTitleBar> titleBar_;
  std::shared_ptr<PLMDelayScrollTableView> list_;
  plm::sheet::DismissPans pans_;
};
