#include "ui/platform/PLMUIPagePanelViewController.h"

#include "ui/platform/PLMUIPageServices.h"

PLMUIPagePanelViewController::PLMUIPagePanelViewController() {
  // The screen stays visible under the page's panel.
  setModalPresentationStyle(PLMUIModalPresentationStyle::OverFullScreen);
}

PLMUIPagePanelViewController::~PLMUIPagePanelViewController() {
  closePanel();
}

void PLMUIPagePanelViewController::viewDidAppear(bool animated) {
  PLMUIViewController::viewDidAppear(animated);
  if (opened_) return;
  opened_ = true;
  panel_ = openPanel();
}

void PLMUIPagePanelViewController::viewDidDisappear(bool animated) {
  PLMUIViewController::viewDidDisappear(animated);
  closePanel();
}

void PLMUIPagePanelViewController::closePanel() {
  if (!panel_) return;
  PLMUIPageServices::shared().closePanel(panel_);
  panel_ = 0;
}

void PLMUIPagePanelViewController::answered(std::function<void()> report) {
  panel_ = 0;
  if (!presentingViewController()) return report();
  auto self = shared_from_this();
  dismissViewControllerAnimated(true, [self, report = std::move(report)] { report(); });
}
