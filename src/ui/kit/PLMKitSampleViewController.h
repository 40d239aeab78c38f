#pragma once
// The kit's sample screen: a list sheet that shows the generic cells, switches the
// appearance, opens the kit's other views (the alert, the symbol picker, the
// configuration text, the settings rows) and uses the page's services (the share sheet,
// the file chooser, the colour input).
// The application shows it until its own screens take over; the page's end-to-end checks
// drive it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIColorPickerViewController.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"

// What the sample's share rows hand to the page's browser.
inline constexpr const char* kSampleSharedText = "ss://aes-256-gcm:sample@127.0.0.1:8388#pellumo";
inline constexpr const char* kSampleSharedFileName = "pellumo-sample.txt";
inline constexpr const char* kSampleSharedFileText = "[general]\nloglevel = notify\n";

class PLMKitSampleViewController : public PLMListSheetViewController,
                                   public PLMUIDocumentPickerDelegate,
                                   public PLMUIColorPickerViewControllerDelegate {
 public:
  PLMKitSampleViewController();
  std::string className() const override { return "PLMKitSampleViewController"; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
  void documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController& picker,
                                            const std::vector<std::string>& urls) override;
  void documentPickerWasCancelled(PLMUIDocumentPickerViewController& picker) override;
  void colorPickerViewControllerDidSelectColor(PLMUIColorPickerViewController& picker, const PLMUIColorPtr& color,
                                               bool continuously) override;

 private:
  void chooseAppearance(int64_t appearance);
  int64_t appearance_ = 0;  // 0 system, 1 light, 2 dark
  // What the import and colour rows show: the last file taken in, the last colour picked.
  std::string imported_ = "None", colour_ = "None";
};
