#pragma once
// The kit's sample screen: a sheet on the table container that shows the generic
// cells, switches the appearance, and opens the kit's other views (the alert, the
// symbol picker, the configuration text). The application shows it until its own screens take
// over; the page's end-to-end checks drive it.
#include <memory>

#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIViewController.h"

class PLMKitSampleViewController : public PLMUIViewController,
                                   public PLMUITableViewDataSource,
                                   public PLMUITableViewDelegate,
                                   public PLMUISearchBarDelegate {
 public:
  std::string className() const override { return "PLMKitSampleViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  const std::shared_ptr<PLMTableViewContainerView>& containerView() const { return container_; }

  int64_t numberOfSectionsInTableView(PLMUITableView& table) override { return 2; }
  int64_t numberOfRowsInSection(PLMUITableView& table, int64_t section) override;
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) override;
  double heightForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) override { return 52; }
  PLMUIViewPtr viewForFooterInSection(PLMUITableView& table, int64_t section) override;
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& table, int64_t section) override;
  double heightForHeaderInSection(PLMUITableView& table, int64_t section) override { return section == 0 ? 20 : 8; }
  void didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) override;
  std::optional<PLMUISwipeActionsConfiguration> trailingSwipeActionsForRowAtIndexPath(PLMUITableView& table,
                                                                                      const PLMIndexPath& ip) override;
  void searchBarTextDidBeginEditing(PLMUISearchBar& bar) override;
  void searchBarTextDidEndEditing(PLMUISearchBar& bar) override;

 private:
  std::shared_ptr<PLMTableViewContainerView> container_;
  int64_t appearance_ = 0;  // 0 system, 1 light, 2 dark
};
