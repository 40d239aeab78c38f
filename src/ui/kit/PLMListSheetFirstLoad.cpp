// The first load of a list sheet: the spinner in the dismiss button's place.
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"

void PLMListSheetViewController::beginFirstLoad() {
  if (firstLoadSpinner_) return;
  view()->setUserInteractionEnabled(false);
  setModalInPresentation(true);
  PLMTableViewContainerView& sheet = container();
  if (auto search = sheet.searchBarContainerView()) search->setUserInteractionEnabled(false);
  auto dismiss = sheet.dismissButton();
  if (!dismiss || !dismiss->superview()) return;
  dismiss->setAlpha(0);
  firstLoadSpinner_ = std::make_shared<PLMUIActivityIndicatorView>();
  firstLoadSpinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
  dismiss->superview()->addSubview(firstLoadSpinner_);
  PLMUILayoutConstraint::activate({
      firstLoadSpinner_->centerXAnchor().constraintEqualTo(dismiss->centerXAnchor()),
      firstLoadSpinner_->centerYAnchor().constraintEqualTo(dismiss->centerYAnchor()),
      firstLoadSpinner_->widthAnchor().constraintEqualTo(dismiss->widthAnchor()),
      firstLoadSpinner_->heightAnchor().constraintEqualTo(dismiss->heightAnchor()),
  });
  firstLoadSpinner_->startAnimating();
}

void PLMListSheetViewController::endFirstLoad() {
  PLMTableViewContainerView& sheet = container();
  auto dismiss = sheet.dismissButton();
  auto spinner = std::move(firstLoadSpinner_);
  auto settled = [this, spinner] {
    view()->setUserInteractionEnabled(true);
    setModalInPresentation(false);
    if (spinner) spinner->removeFromSuperview();
  };
  if (auto search = sheet.searchBarContainerView()) search->setUserInteractionEnabled(true);
  if (!spinner || !dismiss) {
    if (dismiss) dismiss->setAlpha(1);
    return settled();
  }
  dismiss->setTransform(PLMAffineTransform::scale(0.1, 0.1));
  PLMUIView::animate(PLMTimingPanel::animationInterval(), [spinner, dismiss] {
    spinner->setAlpha(0);
    spinner->setTransform(PLMAffineTransform::scale(0.1, 0.1));
    dismiss->setAlpha(1);
    dismiss->setTransform(PLMAffineTransform::identity());
  });
  PLMUIClock::shared().after(PLMTimingPanel::animationInterval(), guarded(settled));
}
