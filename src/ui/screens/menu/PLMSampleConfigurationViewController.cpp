#include "ui/screens/menu/PLMSampleConfigurationViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/kit/PLMTextView.h"
#include "ui/platform/PLMUIActivityViewController.h"

PLMSampleConfigurationViewController::PLMSampleConfigurationViewController(std::string sample)
    : sample_(std::move(sample)) {}

PLMSampleConfigurationViewController::~PLMSampleConfigurationViewController() {
  PLMLogDebug("[PLMSampleConfigurationViewController] Dealloc.");
}

std::string PLMSampleConfigurationViewController::shownText() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMSampleConfigurationViewController::loadView() {
  view_ = std::make_shared<PLMTextDisplayView>();
  setView(view_);
}

void PLMSampleConfigurationViewController::viewDidLoad() {
  hasBeenAppeared_ = false;
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto on = [weak](PLMUIButton& button, void (PLMSampleConfigurationViewController::*action)()) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto self = std::static_pointer_cast<PLMSampleConfigurationViewController>(weak.lock())) ((*self).*action)();
    });
  };
  const std::string shownTitle = customizedTitle_ ? *customizedTitle_ : PLMLanguageManager::text("PELLUMO_0123");
  auto title = view_->titleBarButton();
  title->setImage(nullptr, PLMUIControlState::Normal);
  title->setImage(nullptr, PLMUIControlState::Highlighted);
  title->setTitle(shownTitle, PLMUIControlState::Normal);
  title->setTitle(shownTitle, PLMUIControlState::Highlighted);
  on(*title, &PLMSampleConfigurationViewController::titleButtonClicked);
  on(*view_->dismissButton(), &PLMSampleConfigurationViewController::dismissButtonClicked);
  auto share = view_->rightButton();
  share->setHidden(false);
  share->setAccessibilityLabel(PLMText("ACCESSIBILITY_SHARE").resolved());
  on(*share, &PLMSampleConfigurationViewController::exportButtonClicked);
  if (auto drag = view_->dragDismissPanGestureRecognizer()) drag->setEnabled(true);
  PLMUITextView& text = *view_->textView();
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), view_->dragDismissPanGestureRecognizer(), &text);
  text.setEditable(false);
  // The configuration view colours the text; only its result is kept.
  {
    auto colouring = std::make_shared<PLMTextView>(true);
    colouring->textView()->setText(sample_);
    if (const auto& coloured = colouring->textView()->attributedText())
      text.setAttributedText(*coloured);
    else
      text.setText(sample_);
  }
  text.setSelectedRange(0, 0);
}

void PLMSampleConfigurationViewController::viewWillAppear(bool) {
  if (hasBeenAppeared_) return;
  hasBeenAppeared_ = true;
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top});
}

void PLMSampleConfigurationViewController::interactiveDismissalWillBegin() {
  view_->textView()->setSelectedRange(0, 0);
}

void PLMSampleConfigurationViewController::titleButtonClicked() {
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top}, true);
}

void PLMSampleConfigurationViewController::dismissButtonClicked() {
  view_->textView()->setSelectedRange(0, 0);
  dismissNonInteractively();
}

void PLMSampleConfigurationViewController::exportButtonClicked() {
  setUsingInteractiveTransitioning(false);
  auto sheet = std::make_shared<PLMUIActivityViewController>(std::vector<PLMUIActivityItem>{sample_},
                                                             std::vector<std::string>{});
  sheet->setExcludedActivityTypes({kPLMUIActivityTypeSaveToCameraRoll});
  sheet->setPopoverSourceView(view_->rightButton().get());
  presentViewController(sheet, true);
}
