#include "ui/kit/PLMImageViewController.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/platform/PLMUIApplication.h"

PLMImageView::PLMImageView(bool fullBarButton) : PLMTableViewContainerView(false) {
  titleBar()->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  if (fullBarButton) titleBar()->setRightButton(PLMTitleBar::imageButton("export-button"));
  tableView()->setEstimatedSectionFooterHeight(0);
  tableView()->setSectionFooterHeight(1);
}

PLMImageViewController::PLMImageViewController(PLMUIImagePtr image)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .titleScrollsToTop = false}),
      image_(std::move(image)) {}

std::shared_ptr<PLMTableViewContainerView> PLMImageViewController::makeContainerView() {
  return std::make_shared<PLMImageView>(true);
}

void PLMImageViewController::sheetDidLoad() {
  tableView().setRowHeight(PLMUIApplication::shared().screenSize().height - 230);
  onTap(*imageView().exportButton(), [this](PLMUIControl& sender) { exportButtonClicked(&sender); });
}

std::vector<PLMListSection> PLMImageViewController::sections() {
  return {{.kind = &PLMListCells::image, .rows = {{.image = image_}}}};
}

void PLMImageViewController::exportButtonClicked(PLMUIView* sender) {
  presentShareSheet(image_ ? std::vector<PLMUIActivityItem>{image_} : std::vector<PLMUIActivityItem>{}, sender);
}
