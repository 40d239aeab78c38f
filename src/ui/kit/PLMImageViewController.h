#pragma once
// The image viewer: one image, scaled to fit, in the only row of a table under a title
// bar whose right button shares it. It presents and dismisses with the horizontal
// transition (edge pan and drag included) on a phone, the system's default on a large
// screen. It neither zooms nor pans the image. A null image shows an empty row and
// shares nothing.
#include <memory>

#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIImage.h"

// The viewer's view: the list sheets' table chrome on the primary background, with a
// share button on the right when built with the full bar.
class PLMImageView : public PLMTableViewContainerView {
 public:
  explicit PLMImageView(bool fullBarButton);
  PLMImageView() : PLMImageView(false) {}
  std::string className() const override { return "PLMImageView"; }
  std::shared_ptr<PLMUIButton> exportButton() const { return titleBar()->rightButton(); }
};

class PLMImageViewController : public PLMLeftToRightTransitioningController,
                               public PLMUITableViewDataSource,
                               public PLMUITableViewDelegate {
 public:
  explicit PLMImageViewController(PLMUIImagePtr image);
  ~PLMImageViewController() override;
  std::string className() const override { return "PLMImageViewController"; }
  const PLMUIImagePtr& image() const { return image_; }
  PLMImageView& imageView() { return static_cast<PLMImageView&>(*view()); }

  void loadView() override;
  void viewDidLoad() override;
  void dismissButtonClicked();
  void exportButtonClicked(PLMUIView* sender);

  int64_t numberOfSectionsInTableView(PLMUITableView&) override { return 1; }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t) override { return 1; }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) override;
  bool shouldHighlightRowAtIndexPath(PLMUITableView&, const PLMIndexPath&) override { return false; }

 private:
  PLMUIImagePtr image_;
};
