#pragma once
// The interfaces sheet: one section per interface with an address (its name in
// capitals), one row per address, as the device listed them when the sheet opened; a
// long press on a row copies its address. The title is the Wi-Fi network's name when
// the device reports one, else the title it was opened with. Slides in from the side
// and is dismissed by its left button or a rightward drag (the system's presentation
// on a large screen). Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMInterfaceManager.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMInterfaceContentViewController : public PLMListSheetViewController {
 public:
  // `interfaces` and `networkName` answer the device's interfaces and Wi-Fi name.
  PLMInterfaceContentViewController(std::string title, std::function<std::vector<PLMInterface>()> interfaces,
                                    std::function<void(std::function<void(std::optional<std::string>)>)> networkName);
  std::string className() const override { return "PLMInterfaceContentViewController"; }

  const std::vector<PLMInterface>& interfaces() const { return interfaces_; }
  const std::shared_ptr<PLMTitleBar>& titleBar() const;
  const std::shared_ptr<PLMUITableView>& listView() const;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::string customTitle_;
  std::function<std::vector<PLMInterface>()> source_;
  std::function<void(std::function<void(std::optional<std::string>)>)> networkName_;
  std::vector<PLMInterface> interfaces_;
};
