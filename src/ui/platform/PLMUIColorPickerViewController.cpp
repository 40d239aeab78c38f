#include "ui/platform/PLMUIColorPickerViewController.h"

#include "ui/platform/PLMUIPageServices.h"

uint64_t PLMUIColorPickerViewController::openPanel() {
  std::weak_ptr<PLMUIViewController> weak = shared_from_this();
  const PLMRGBA initial = selectedColor_ ? selectedColor_->resolved(traitCollection()) : PLMRGBA{1, 1, 1, 1};
  return PLMUIPageServices::shared().pickColor(initial, supportsAlpha_, [weak](std::optional<PLMRGBA> picked) {
    auto self = std::static_pointer_cast<PLMUIColorPickerViewController>(weak.lock());
    if (!self) return;
    if (picked) {
      if (!self->supportsAlpha_) picked->a = 1;
      self->selectedColor_ = PLMUIColor::fixed(*picked);
      if (auto delegate = self->delegate_.lock())
        delegate->colorPickerViewControllerDidSelectColor(*self, self->selectedColor_, false);
    }
    self->answered([self] {
      if (auto delegate = self->delegate_.lock()) delegate->colorPickerViewControllerDidFinish(*self);
    });
  });
}
