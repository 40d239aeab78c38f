#pragma once
// The image viewer: one image, scaled to fit, in the only row of a list sheet whose
// right button shares it; a null image shows an empty row and shares nothing. It
// neither zooms nor pans the image.
#include "ui/kit/PLMListSheetViewController.h"

class PLMImageViewController : public PLMListSheetViewController {
 public:
  explicit PLMImageViewController(PLMUIImagePtr image);
  std::string className() const override { return "PLMImageViewController"; }
  const PLMUIImagePtr& image() const { return image_; }
  PLMTableViewContainerView& imageView() const { return container(); }
  std::shared_ptr<PLMUIButton> exportButton() const { return container().rightButton(); }
  void exportButtonClicked(PLMUIView* sender);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMUIImagePtr image_;
};
