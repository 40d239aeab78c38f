#include "ui/kit/PLMSheetSearchSupport.h"

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUITextInput.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMSheetSearchSupport::PLMSheetSearchSupport(Parts parts) : parts_(parts) {
  std::weak_ptr<bool> alive = alive_;
  // The bar blurs what the list scrolled under it, and nothing at rest: the page has no
  // status bar above the sheet, so the top rows (a header) stand clear of the blur until
  // they move under the bar.
  auto blurFor = [this](double offsetY) {
    parts_.titleBar->setBackgroundBlurFactor((offsetY + parts_.scrollView->contentInset().top) /
                                             W::bottomShadowHeight());
  };
  blurFor(parts_.scrollView->contentOffset().y);
  offsetObserver_ = parts_.scrollView->addContentOffsetObserver([alive, blurFor](PLMPoint o, PLMPoint n) {
    if (!alive.lock() || o.y == n.y) return;
    blurFor(n.y);
  });
  if (!parts_.search) return;
  left_ = parts_.search->widthAnchor().constraintEqualToConstant(W::searchBarContainerHeight());
  left_->setActive(true);
  auto& center = PLMNotificationCenter::defaultCenter();
  auto handler = [this, alive](int which) {
    return [this, alive, which](const std::string&, const PLMValue& info) {
      if (!alive.lock()) return;
      if (which == 0) keyboardWillShow(PLMUIKeyboardFrameEnd(info));
      if (which == 1) keyboardDidShow(PLMUIKeyboardFrameEnd(info));
      if (which == 2) keyboardWillHide();
    };
  };
  keyboardObservers_.push_back(
      center.addObserver(kPLMUIKeyboardWillShowNotification, PLMDispatchQueue::main(), handler(0)));
  keyboardObservers_.push_back(
      center.addObserver(kPLMUIKeyboardDidShowNotification, PLMDispatchQueue::main(), handler(1)));
  keyboardObservers_.push_back(
      center.addObserver(kPLMUIKeyboardWillHideNotification, PLMDispatchQueue::main(), handler(2)));
}

PLMSheetSearchSupport::~PLMSheetSearchSupport() {
  alive_.reset();
  parts_.scrollView->removeContentOffsetObserver(offsetObserver_);
  for (uint64_t t : keyboardObservers_) PLMNotificationCenter::defaultCenter().removeObserver(t);
}

void PLMSheetSearchSupport::setCompact(bool compact) {
  if (!parts_.search) return;
  left_->setActive(false);
  auto field = parts_.search->searchBar()->searchTextField();
  if (compact) {
    left_ = parts_.search->widthAnchor().constraintEqualToConstant(W::searchBarContainerHeight());
    field->setTextColor(PLMUIColor::clearColor());
    parts_.search->searchBar()->setPlaceholder("");
  } else {
    left_ = parts_.search->leftAnchor().constraintEqualTo(parts_.host->leftAnchor(), W::marginLeft());
    field->setTextColor(PLMUIColor::labelColor());
    parts_.search->searchBar()->setPlaceholder(PLMLanguageManager::text("PELLUMO_0073"));
  }
  left_->setActive(true);
  parts_.search->showCancelButton(!compact);
}

bool PLMSheetSearchSupport::editing() const {
  return parts_.search && parts_.search->searchBar()->searchTextField()->isFirstResponder();
}

void PLMSheetSearchSupport::updateForKeyboard(PLMRect keyboardFrame) {
  PLMUIView* host = parts_.host;
  if (!parts_.search || !host->window()) return;
  // Screen and window coordinates are the same: the window fills the screen.
  PLMRect inView = host->convertRectFromView(keyboardFrame, host->window());
  double h = inView.intersection(host->bounds()).height();
  PLMAffineTransform t =
      PLMAffineTransform::translation(0, h > 0 ? W::marginBottom() - W::keyboardAdjustmentBottom() - h : 0);
  if (!(t == parts_.search->transform())) parts_.search->setTransform(t);
}

void PLMSheetSearchSupport::keyboardWillShow(PLMRect frame) {
  if (editing()) updateForKeyboard(frame);
}

void PLMSheetSearchSupport::keyboardDidShow(PLMRect frame) {
  if (!editing()) return;
  updateForKeyboard(frame);
  parts_.scrollView->setContentInset({W::searchTitleBarHeight(), 0, frame.height() + W::marginBottom(), 0});
  parts_.scrollView->setScrollIndicatorInsets({W::searchTitleBarHeight(), 0, frame.height(), 0});
}

void PLMSheetSearchSupport::keyboardWillHide() {
  parts_.scrollView->setContentInset({W::searchTitleBarHeight(), 0, parts_.restingInsetBottom, 0});
  parts_.scrollView->setScrollIndicatorInsets({W::searchTitleBarHeight(), 0, parts_.restingIndicatorBottom, 0});
  if (parts_.search) parts_.search->setTransform(PLMAffineTransform::identity());
}
