#include "ui/kit/PLMImageViewController.h"

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIApplication.h"

// ---- PLMImageView

PLMImageView::PLMImageView(bool fullBarButton) : PLMTableViewContainerView(false) {
  titleBar()->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  if (fullBarButton) titleBar()->setRightButton(PLMTitleBar::imageButton("export-button"));
  tableView()->setEstimatedSectionFooterHeight(0);
  tableView()->setSectionFooterHeight(1);
}

// ---- PLMImageViewController

PLMImageViewController::PLMImageViewController(PLMUIImagePtr image) : image_(std::move(image)) {}

PLMImageViewController::~PLMImageViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

void PLMImageViewController::loadView() {
  setView(std::make_shared<PLMImageView>(true));
}

void PLMImageViewController::viewDidLoad() {
  PLMImageView& v = imageView();
  auto& table = *v.tableView();
  table.setRowHeight(PLMUIApplication::shared().screenSize().height - 230);
  auto self = std::static_pointer_cast<PLMImageViewController>(shared_from_this());
  table.setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  table.setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
  table.registerCellClass<PLMImageViewCell>(kPLMImageViewCellCellReuseIdentifier);
  installDismissGestures(v.screenEdgePanGestureRecognizer(), v.dragDismissPanGestureRecognizer(), &table);
  std::weak_ptr<PLMImageViewController> weak = self;
  v.dismissButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->dismissButtonClicked();
  });
  v.exportButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl& sender) {
    if (auto s = weak.lock()) s->exportButtonClicked(&sender);
  });
}

PLMUITableViewCellPtr PLMImageViewController::cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  auto cell = table.dequeueReusableCell(kPLMImageViewCellCellReuseIdentifier, ip);
  if (auto* imageCell = dynamic_cast<PLMImageViewCell*>(cell.get())) imageCell->largeImageView()->setImage(image_);
  return cell;
}

void PLMImageViewController::dismissButtonClicked() {
  dismissNonInteractively();
}

void PLMImageViewController::exportButtonClicked(PLMUIView* sender) {
  setUsingInteractiveTransitioning(false);
  std::vector<PLMUIActivityItem> items;
  if (image_) items.emplace_back(image_);
  auto sheet = std::make_shared<PLMUIActivityViewController>(std::move(items), std::vector<std::string>{});
  sheet->setExcludedActivityTypes({kPLMUIActivityTypeSaveToCameraRoll});
  sheet->setPopoverSourceView(sender);
  presentViewController(sheet, true);
}
