#include "ui/screens/menu/PLMPrivacyViewController.h"

#include <limits>

#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTextDisplayView.h"

namespace {
constexpr const char* kPrivacyTitle = "Pellumo & Privacy";
constexpr const char* kPrivacyHeading = "Privacy Policy\n";
constexpr const char* kPrivacyBody =
    "Your privacy is very important to us.\nPellumo captures your network traffic only when you have Pellumo "
    "enabled. Pellumo captures and stores your captured data and the configuration data on your device. You can "
    "choose to share that data using the sharing functions in the app. Pellumo will not share your data, or metadata "
    "about your data, unless you explicitly choose to do so using the sharing function. Note that your data may be "
    "transferred off your device by a backup process, including iCloud Backup, iTunes, or any other backup "
    "solution. The developers of Pellumo do not have access to your data.\n\n";
}  // namespace

PLMPrivacyViewController::~PLMPrivacyViewController() {
  PLMLogDebug("[PLMPrivacyViewController] Dealloc.");
}

PLMUIAttributedString PLMPrivacyViewController::statement() {
  PLMUITextAttributes heading;
  heading.font = PLMFontPanel::miniHeadlineFont();
  heading.foregroundColor = PLMColorPanel::textColor();
  PLMUIAttributedString text(kPrivacyHeading, heading);
  PLMUITextAttributes body;
  body.foregroundColor = PLMColorPanel::detailTextColor();
  text.append(kPrivacyBody, body);
  return text;
}

void PLMPrivacyViewController::loadView() {
  view_ = std::make_shared<PLMTextDisplayView>();
  setView(view_);
}

void PLMPrivacyViewController::viewDidLoad() {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto on = [weak](PLMUIButton& button, void (PLMPrivacyViewController::*action)()) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto self = std::static_pointer_cast<PLMPrivacyViewController>(weak.lock())) ((*self).*action)();
    });
  };
  auto title = view_->titleBarButton();
  title->setImage(nullptr, PLMUIControlState::Normal);
  title->setImage(nullptr, PLMUIControlState::Highlighted);
  title->setTitle(kPrivacyTitle, PLMUIControlState::Normal);
  title->setTitle(kPrivacyTitle, PLMUIControlState::Highlighted);
  on(*title, &PLMPrivacyViewController::titleButtonClicked);
  on(*view_->dismissButton(), &PLMPrivacyViewController::dismissButtonClicked);
  view_->rightButton()->setHidden(true);
  view_->rightButton()->setUserInteractionEnabled(false);
  if (auto drag = view_->dragDismissPanGestureRecognizer()) drag->setEnabled(true);
  PLMUITextView& text = *view_->textView();
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), view_->dragDismissPanGestureRecognizer(), &text);
  text.setEditable(false);
  text.setAttributedText(privacyContent_);
  text.setSelectedRange(0, 0);
  text.setContentOffset({text.contentOffset().x, std::numeric_limits<double>::lowest()});
}

void PLMPrivacyViewController::interactiveDismissalWillBegin() {
  view_->textView()->setSelectedRange(0, 0);
}

void PLMPrivacyViewController::titleButtonClicked() {
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top}, true);
}

void PLMPrivacyViewController::dismissButtonClicked() {
  view_->textView()->setSelectedRange(0, 0);
  dismissNonInteractively();
}
