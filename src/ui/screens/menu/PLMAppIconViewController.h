#pragma once
// The app-icon chooser: the primary icon and nine alternates, the current one checked.
// A choice writes the desktop entry's icon and announces the change
// (PLMMoreSettingsViewControllerNotificationAppIconChanged) with the sheet as object.
#include <string>

#include "ui/kit/PLMListSheetViewController.h"

class PLMAppIconViewController : public PLMListSheetViewController {
 public:
  PLMAppIconViewController();
  ~PLMAppIconViewController() override;
  std::string className() const override { return "PLMAppIconViewController"; }
  // The label of the current icon (the settings' app-icon row).
  static PLMText currentIconLabel();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
};
