#pragma once
// The kit's sample screen: a list sheet that shows the generic cells, switches the
// appearance, and opens the kit's other views (the alert, the symbol picker, the
// configuration text, the settings rows). The application shows it until its own screens
// take over; the page's end-to-end checks drive it.
#include <memory>

#include "ui/kit/PLMListSheetViewController.h"

class PLMKitSampleViewController : public PLMListSheetViewController {
 public:
  PLMKitSampleViewController();
  std::string className() const override { return "PLMKitSampleViewController"; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void chooseAppearance(int64_t appearance);
  int64_t appearance_ = 0;  // 0 system, 1 light, 2 dark
};
