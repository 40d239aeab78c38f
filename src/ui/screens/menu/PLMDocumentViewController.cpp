#include "ui/screens/menu/PLMDocumentViewController.h"

#include <utility>

#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMCodeStyleChooser.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMEditorView.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/kit/PLMTextHighlighter.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/tasks/PLMScriptRun.h"

namespace {

using DocumentSelf = PLMDocumentViewController;

void documentButtonImage(PLMUIButton& button, const char* name) {
  auto image = PLMImage::imageNamed(name);
  button.setImage(image, PLMUIControlState::Normal);
  button.setImage(image, PLMUIControlState::Highlighted);
}

}  // namespace

PLMDocumentViewController::PLMDocumentViewController(std::shared_ptr<PLMEngineControl> engine, std::string document,
                                                     bool highlighted, PLMUIFontPtr font)
    : document_(std::move(document)), highlighted_(highlighted), font_(std::move(font)), engine_(std::move(engine)) {
  // One line past the highlighter's reach shows the whole text plain.
  if (highlighted_ && !document_.empty() && PLMTextHighlighter::hasLineLongerThan(document_, kLongestHighlightedLine))
    highlighted_ = false;
}

PLMDocumentViewController::~PLMDocumentViewController() {
  if (indicator_) indicator_->removeHud();
  PLMLogDebug("[PLMDocumentViewController] Dealloc.");
}

std::string PLMDocumentViewController::shownText() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMDocumentViewController::setRightBarButtonHidden(bool hidden) {
  view()->setNeedsLayout();
  view_->rightButton()->setHidden(hidden);
}

PLMUIAttributedString PLMDocumentViewController::highlightedText(const std::string& text) const {
  return PLMTextHighlighter::highlightedString(language_.value_or("javascript"), text, PLMColorPanel::isDarkMode(),
                                               font_ ? font_ : PLMFontPanel::monoDetailTextFont());
}

void PLMDocumentViewController::loadView() {
  view_ = std::make_shared<PLMTextDisplayView>(highlighted_, showScrollToBottomButton_);
  setView(view_);
}

void PLMDocumentViewController::viewDidLoad() {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto on = [weak](PLMUIButton& button, void (DocumentSelf::*action)()) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto self = std::static_pointer_cast<DocumentSelf>(weak.lock())) ((*self).*action)();
    });
  };
  hasBeenAppeared_ = false;
  auto title = view_->titleBarButton();
  if (highlighted_) {
    title->setHidden(true);
  } else if (!title_.empty()) {
    title->setTitle(title_.resolved(), PLMUIControlState::Normal);
    title->setTitle(title_.resolved(), PLMUIControlState::Highlighted);
  }
  on(*title, &DocumentSelf::titleButtonClicked);
  PLMUITextView& text = *view_->textView();
  text.setEditable(false);
  if (auto& bottom = view_->scrollToBottomButton()) {
    bottom->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
      if (auto self = std::static_pointer_cast<DocumentSelf>(weak.lock())) self->scrollToBottomButtonClicked();
    });
    bottom->setTransform(PLMAffineTransform::scale(0.01, 0.01));
  }
  auto share = view_->rightButton();
  documentButtonImage(*share, "export-button");
  share->setHidden(false);
  share->setAccessibilityLabel(PLMText("ACCESSIBILITY_SHARE").resolved());
  on(*share, &DocumentSelf::exportButtonClicked);
  on(*view_->dismissButton(), &DocumentSelf::dismissButtonClicked);
  if (highlighted_) {
    auto style = view_->extraButton(), run = view_->alternateButton();
    documentButtonImage(*style, "style-button");
    style->setAccessibilityLabel(PLMText("ACCESSIBILITY_CODE_STYLE").resolved());
    on(*style, &DocumentSelf::styleButtonClicked);
    documentButtonImage(*run, "edit-execution");
    run->setAccessibilityLabel(PLMText("ACCESSIBILITY_RUN_SCRIPT").resolved());
    run->setHidden(!runsJavaScript());
    on(*run, &DocumentSelf::executionButtonClicked);
  }
  if (auto drag = view_->dragDismissPanGestureRecognizer()) drag->setEnabled(true);
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), view_->dragDismissPanGestureRecognizer(), &text);

  text.setFont(font_ ? font_ : PLMFontPanel::monoDetailTextFont());
  if (!highlighted_) text.setTextColor(PLMColorPanel::textColor());
  lastDark_ = PLMColorPanel::isDarkMode();
  if (document_.size() > kDelayedLength) {
    delayReloadContent_ = true;
    indicator_ = PLMLoadingIndicatorView::initEmbeddedInContainerView(view_.get());
    indicator_->showHud();
    return;
  }
  if (highlighted_) {
    auto shown = highlightedText(document_);
    view_->editorView()->setHighlightedText(std::move(shown));
  } else {
    text.setText(document_);
  }
  text.setSelectedRange(0, 0);
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top});
}

void PLMDocumentViewController::viewWillAppear(bool) {
  if (hasBeenAppeared_) return;
  hasBeenAppeared_ = true;
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top});
  if (auto& bottom = view_->scrollToBottomButton()) {
    std::weak_ptr<PLMVisualEffectButton> weakButton = bottom;
    PLMUIView::animateSpring(PLMTimingPanel::longAnimationInterval(), 0.3, 0.6, 1.0, 0, [weakButton] {
      if (auto button = weakButton.lock()) button->setTransform(PLMAffineTransform::identity());
    });
  }
}

void PLMDocumentViewController::viewDidAppear(bool) {
  fillDelayedContent();
  if (std::exchange(scrollsToEndOnAppearance_, false)) scrollTextToEnd();
}

void PLMDocumentViewController::fillDelayedContent() {
  if (!delayReloadContent_) return;
  delayReloadContent_ = false;
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  if (highlighted_) {
    // Highlighting a long text takes a while: off the main thread, then shown.
    PLMTextHighlighter::highlightOffMain(language_.value_or("javascript"), document_, PLMColorPanel::isDarkMode(),
                                         font_ ? font_ : PLMFontPanel::monoDetailTextFont(),
                                         [weak](const PLMUIAttributedString& shown) {
                                           if (auto self = std::static_pointer_cast<DocumentSelf>(weak.lock()))
                                             self->showFilled(&shown);
                                         });
    return;
  }
  PLMDispatchQueue::main()->async([weak] {
    if (auto self = std::static_pointer_cast<DocumentSelf>(weak.lock())) self->showFilled(nullptr);
  });
}

void PLMDocumentViewController::showFilled(const PLMUIAttributedString* highlighted) {
  view_->fadeInText(highlighted, document_);
  if (indicator_) indicator_->removeHud();
  indicator_.reset();
}

void PLMDocumentViewController::traitCollectionDidChange(const PLMUITraitCollection&) {
  const bool dark = PLMColorPanel::isDarkMode();
  if (dark == lastDark_) return;
  lastDark_ = dark;
  if (!highlighted_ || !view_ || PLMUIApplication::shared().applicationState() == PLMUIApplicationState::Background)
    return;
  view_->editorView()->setHighlightedText(highlightedText(shownText()));
}

void PLMDocumentViewController::scrollToTop() {
  PLMUITextView& text = *view_->textView();
  text.setContentOffset(
      {text.contentOffset().x, -text.contentInset().top - PLMWireframePanel::topBlurAdjustmentHeight()}, true);
}

void PLMDocumentViewController::titleButtonClicked() {
  scrollToTop();
}

void PLMDocumentViewController::scrollToBottomButtonClicked() {
  scrollTextToEnd();
}

void PLMDocumentViewController::scrollTextToEnd() {
  if (view_) view_->scrollToEnd();
}

void PLMDocumentViewController::dismissButtonClicked() {
  view_->textView()->setSelectedRange(0, 0);
  dismissNonInteractively();
}

void PLMDocumentViewController::exportButtonClicked() {
  setUsingInteractiveTransitioning(false);
  auto sheet = std::make_shared<PLMUIActivityViewController>(std::vector<PLMUIActivityItem>{document_},
                                                             std::vector<std::string>{});
  sheet->setExcludedActivityTypes({kPLMUIActivityTypeSaveToCameraRoll});
  sheet->setPopoverSourceView(view_->rightButton().get());
  presentViewController(sheet, true);
}

void PLMDocumentViewController::styleButtonClicked() {
  PLMChooseCodeStyle(*this, [this] { highlightAgain(); });
}

void PLMDocumentViewController::chooseStyle(int64_t style) {
  if (PLMStoreCodeStyle(style)) highlightAgain();
}

void PLMDocumentViewController::highlightAgain() {
  auto overlay = PLMLoadingIndicatorView::initWithContainerView(view_.get());
  overlay->showHud();
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), [weak, overlay] {
    if (auto self = std::static_pointer_cast<DocumentSelf>(weak.lock()); self && self->highlighted_)
      self->view_->editorView()->setHighlightedText(
          PLMTextHighlighter::highlightedString(self->language_.value_or("javascript"), self->shownText(),
                                                PLMColorPanel::isDarkMode(), PLMFontPanel::monoDetailTextFont()));
    overlay->removeHud();
  });
}

void PLMDocumentViewController::executionButtonClicked() {
  plm_runScriptWithLog(*this, engine_, shownText());
}
