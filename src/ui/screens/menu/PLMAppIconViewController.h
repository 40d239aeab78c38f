#pragma once
// The app-icon chooser: the primary icon and nine alternates, the current one checked.
// A choice writes the desktop entry's icon through the icon store, which announces it.
#include <memory>
#include <string>

#include "ui/kit/PLMListSheetViewController.h"

class PLMAppIcon;

class PLMAppIconViewController : public PLMListSheetViewController {
 public:
  explicit PLMAppIconViewController(std::shared_ptr<PLMAppIcon> icon);
  ~PLMAppIconViewController() override;
  std::string className() const override { return "PLMAppIconViewController"; }
  // The label of the current icon (the settings' app-icon row).
  static PLMText currentIconLabel(const PLMAppIcon& icon);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::shared_ptr<PLMAppIcon> icon_;
};
