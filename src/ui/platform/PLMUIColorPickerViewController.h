#pragma once
// The system colour picker: the page's colour input with an alpha slider (when alpha is
// supported), starting at the selected colour. A pick sets `selectedColor`, tells the
// delegate (not continuously: the page answers once), then the picker dismisses itself
// and the delegate hears that it finished. Closing the page's panel without a pick only
// dismisses it and finishes: no colour is reported. The dismissal goes through the
// presenter's dismissViewControllerAnimated, as a screen that presents the picker may
// rely on. Main thread only.
#include <memory>
#include <string>

#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIPagePanelViewController.h"

class PLMUIColorPickerViewController;

class PLMUIColorPickerViewControllerDelegate {
 public:
  virtual ~PLMUIColorPickerViewControllerDelegate() = default;
  virtual void colorPickerViewControllerDidSelectColor(PLMUIColorPickerViewController& picker,
                                                       const PLMUIColorPtr& color, bool continuously) {}
  virtual void colorPickerViewControllerDidFinish(PLMUIColorPickerViewController& picker) {}
};

class PLMUIColorPickerViewController : public PLMUIPagePanelViewController {
 public:
  PLMUIColorPickerViewController() = default;
  std::string className() const override { return "PLMUIColorPickerViewController"; }

  // Whether the panel offers the alpha slider (on by default); without it a pick is opaque.
  bool supportsAlpha() const { return supportsAlpha_; }
  void setSupportsAlpha(bool supports) { supportsAlpha_ = supports; }
  const PLMUIColorPtr& selectedColor() const { return selectedColor_; }
  void setSelectedColor(PLMUIColorPtr color) { selectedColor_ = std::move(color); }
  // Held weakly, as the platform does.
  void setDelegate(std::weak_ptr<PLMUIColorPickerViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

 protected:
  uint64_t openPanel() override;

 private:
  bool supportsAlpha_ = true;
  PLMUIColorPtr selectedColor_ = PLMUIColor::whiteColor();
  std::weak_ptr<PLMUIColorPickerViewControllerDelegate> delegate_;
};
