#include "ui/screens/menu/PLMLicenseViewController.h"

#include <limits>

#include "hub/PLMProfiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMTextDisplayView.h"

namespace {
constexpr const char* kLicenseTitle = "Open Source Licenses";
}  // namespace

PLMLicenseViewController::~PLMLicenseViewController() {
  PLMLogDebug("[PLMLicenseViewController] Dealloc.");
}

std::string PLMLicenseViewController::shownText() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMLicenseViewController::loadView() {
  view_ = std::make_shared<PLMTextDisplayView>();
  setView(view_);
}

void PLMLicenseViewController::viewDidLoad() {
  hasBeenAppeared_ = false;
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto on = [weak](PLMUIButton& button, void (PLMLicenseViewController::*action)()) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto self = std::static_pointer_cast<PLMLicenseViewController>(weak.lock())) ((*self).*action)();
    });
  };
  auto title = view_->titleBarButton();
  title->setImage(nullptr, PLMUIControlState::Normal);
  title->setImage(nullptr, PLMUIControlState::Highlighted);
  title->setTitle(kLicenseTitle, PLMUIControlState::Normal);
  title->setTitle(kLicenseTitle, PLMUIControlState::Highlighted);
  on(*title, &PLMLicenseViewController::titleButtonClicked);
  on(*view_->dismissButton(), &PLMLicenseViewController::dismissButtonClicked);
  view_->rightButton()->setHidden(true);
  view_->rightButton()->setUserInteractionEnabled(false);
  if (auto drag = view_->dragDismissPanGestureRecognizer()) drag->setEnabled(true);
  PLMUITextView& text = *view_->textView();
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), view_->dragDismissPanGestureRecognizer(), &text);
  text.setEditable(false);
  text.setText(PLMProfiles::licenseContent());
  text.setSelectedRange(0, 0);
}

void PLMLicenseViewController::viewWillAppear(bool) {
  if (hasBeenAppeared_) return;
  hasBeenAppeared_ = true;
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top});
}

void PLMLicenseViewController::interactiveDismissalWillBegin() {
  view_->textView()->setSelectedRange(0, 0);
}

void PLMLicenseViewController::titleButtonClicked() {
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top}, true);
}

void PLMLicenseViewController::dismissButtonClicked() {
  view_->textView()->setSelectedRange(0, 0);
  dismissNonInteractively();
}
