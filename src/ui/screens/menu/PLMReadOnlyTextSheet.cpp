#include "ui/screens/menu/PLMReadOnlyTextSheet.h"

#include "ui/kit/PLMTextDisplayView.h"

std::string PLMReadOnlyTextSheet::shownText() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMReadOnlyTextSheet::loadView() {
  view_ = std::make_shared<PLMTextDisplayView>();
  setView(view_);
}

void PLMReadOnlyTextSheet::viewDidLoad() {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto on = [weak](PLMUIButton& button, void (PLMReadOnlyTextSheet::*action)()) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto self = std::dynamic_pointer_cast<PLMReadOnlyTextSheet>(weak.lock())) ((*self).*action)();
    });
  };
  auto title = view_->titleBarButton();
  title->setImage(nullptr, PLMUIControlState::Normal);
  title->setImage(nullptr, PLMUIControlState::Highlighted);
  title->setTitle(title_, PLMUIControlState::Normal);
  title->setTitle(title_, PLMUIControlState::Highlighted);
  on(*title, &PLMReadOnlyTextSheet::titleButtonClicked);
  on(*view_->dismissButton(), &PLMReadOnlyTextSheet::dismissButtonClicked);
  view_->rightButton()->setHidden(true);
  view_->rightButton()->setUserInteractionEnabled(false);
  if (auto drag = view_->dragDismissPanGestureRecognizer()) drag->setEnabled(true);
  PLMUITextView& text = *view_->textView();
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), view_->dragDismissPanGestureRecognizer(), &text);
  text.setEditable(false);
  fillText(text);
}

void PLMReadOnlyTextSheet::scrollToTop(bool animated) {
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top}, animated);
}

void PLMReadOnlyTextSheet::interactiveDismissalWillBegin() {
  view_->textView()->setSelectedRange(0, 0);
}

void PLMReadOnlyTextSheet::titleButtonClicked() {
  scrollToTop(true);
}

void PLMReadOnlyTextSheet::dismissButtonClicked() {
  view_->textView()->setSelectedRange(0, 0);
  dismissNonInteractively();
}
