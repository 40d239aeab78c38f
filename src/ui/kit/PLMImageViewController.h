#pragma once
// The image viewer: one image, scaled to fit, in the only row of a list sheet whose
// right button shares it; a null image shows an empty row and shares nothing. It
// neither zooms nor pans the image.
#include "ui/kit/PLMListSheetViewController.h"

// The viewer's view: the list sheets' chrome on the primary background, with a share
// button on the right when built with the full bar.
class PLMImageView : public PLMTableViewContainerView {
 public:
  explicit PLMImageView(bool fullBarButton = false);
  std::string className() const override { return "PLMImageView"; }
  std::shared_ptr<PLMUIButton> exportButton() const { return titleBar()->rightButton(); }
};

class PLMImageViewController : public PLMListSheetViewController {
 public:
  explicit PLMImageViewController(PLMUIImagePtr image);
  std::string className() const override { return "PLMImageViewController"; }
  const PLMUIImagePtr& image() const { return image_; }
  PLMImageView& imageView() { return static_cast<PLMImageView&>(container()); }
  void exportButtonClicked(PLMUIView* sender);

 protected:
  std::shared_ptr<PLMTableViewContainerView> makeContainerView() override;
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMUIImagePtr image_;
};
