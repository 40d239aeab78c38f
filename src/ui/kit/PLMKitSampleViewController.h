#pragma once
// The kit's sample screen: a list sheet that shows the generic cells, switches the
// appearance, opens the kit's other views (the alert, the symbol picker, the
// configuration text, the settings rows) and uses the page's services (the share sheet).
// The application shows it until its own screens take over; the page's end-to-end checks
// drive it.
#include <memory>

#include "ui/kit/PLMListSheetViewController.h"

// What the sample's share rows hand to the page's browser.
inline constexpr const char* kSampleSharedText = "ss://aes-256-gcm:sample@127.0.0.1:8388#pellumo";
inline constexpr const char* kSampleSharedFileName = "pellumo-sample.txt";
inline constexpr const char* kSampleSharedFileText = "[general]\nloglevel = notify\n";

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
