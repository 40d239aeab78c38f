#include "ui/kit/PLMImageViewController.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/platform/PLMUIApplication.h"

PLMImageViewController::PLMImageViewController(PLMUIImagePtr image)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .titleScrollsToTop = false}),
      image_(std::move(image)) {}

void PLMImageViewController::sheetDidLoad() {
  container().titleBar()->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  tableView().setEstimatedSectionFooterHeight(0);
  tableView().setSectionFooterHeight(1);
  tableView().setRowHeight(PLMUIApplication::shared().screenSize().height - 230);
  setBarButton(PLMListBarSlot::kRight, "export-button", [this] { exportButtonClicked(exportButton().get()); });
}

std::vector<PLMListSection> PLMImageViewController::sections() {
  return {{.kind = &PLMListCells::image, .rows = {{.image = image_}}}};
}

void PLMImageViewController::exportButtonClicked(PLMUIView* sender) {
  presentShareSheet(image_ ? std::vector<PLMUIActivityItem>{image_} : std::vector<PLMUIActivityItem>{}, sender);
}
