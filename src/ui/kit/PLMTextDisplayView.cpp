#include "ui/kit/PLMTextDisplayView.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMEditorView.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMSheetSearchSupport.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
using W = PLMWireframePanel;

double displayBottomOffset() {
  const double b = W::circleButtonCenterBottomConstant();
  return b > 30 ? b : W::fixedCircleButtonCenterBottomConstant();
}
}  // namespace

PLMTextDisplayView::PLMTextDisplayView(bool codeEditor, bool showScrollToBottomButton)
    : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  const bool drag = PLMSystemInfo::isCustomizedDragDismissEnabled();

  titleBar_ = std::make_shared<PLMTitleBar>();
  titleBar_->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  titleBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(titleBar_);
  auto title = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  title->setImage(nullptr, PLMUIControlState::Normal);
  titleBar_->setTitleButton(title);
  titleBar_->setLeftButton(PLMTitleBar::imageButton(drag ? "left-arrow" : "down-arrow"));
  titleBar_->leftButton()->setAccessibilityLabel(PLMLanguageManager::text("ACCESSIBILITY_CLOSE"));
  titleBar_->setRightButton(PLMTitleBar::imageButton("export-button"));
  if (codeEditor) {
    titleBar_->setExtraButton(PLMTitleBar::imageButton("export-button"));
    titleBar_->setAlternateButton(PLMTitleBar::imageButton("export-button"));
  }

  if (codeEditor) {
    editor_ = std::make_shared<PLMEditorView>();
    editor_->setGutterBackgroundColor(PLMColorPanel::primaryBackgroundColor());
    textView_ = editor_;
  } else {
    textView_ = std::make_shared<PLMDelayScrollTextView>();
    textView_->setTextContainerInset(W::textViewTextInsets());
  }
  PLMUITextView& text = *textView_;
  text.setSmartQuotesEnabled(false);
  text.setSmartDashesEnabled(false);
  text.setSmartInsertDeleteEnabled(false);
  text.setAutocorrectionEnabled(false);
  text.setAutocapitalizationEnabled(false);
  text.setEditable(false);
  text.setAlwaysBounceVertical(true);
  text.setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  text.setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
  text.setContentInset(W::textViewContentInsets());
  text.setScrollIndicatorInsets({W::titleBarHeight(), 0, 0, 0});
  text.setTextColor(PLMColorPanel::textColor());
  text.setFont(PLMFontPanel::monoDetailTextFont());
  text.setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewBelow(textView_, titleBar_.get());

  if (showScrollToBottomButton) {
    bottomEdge_ = std::make_shared<PLMEdgeVisualEffectView>();
    bottomEdge_->setVisualEffectColor(PLMColorPanel::primaryBackgroundColor());
    bottomEdge_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(bottomEdge_);
    scrollToBottom_ = std::make_shared<PLMVisualEffectButton>(true);
    scrollToBottom_->setTintColor(PLMColorPanel::textColor());
    auto image = PLMImage::imageNamed("scroll-bottom");
    if (!image) image = PLMUIImage::systemImage("arrow.down");
    scrollToBottom_->setImage(image, PLMUIControlState::Normal);
    scrollToBottom_->setImage(image, PLMUIControlState::Highlighted);
    scrollToBottom_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(scrollToBottom_);
  }
  if (drag) {
    edgePan_ = std::make_shared<PLMUIScreenEdgePanGestureRecognizer>();
    edgePan_->setEdges(PLMUIRectEdge::Left);
    addGestureRecognizer(edgePan_);
    dragPan_ = std::make_shared<PLMUIPanGestureRecognizer>();
    dragPan_->setMaximumNumberOfTouches(1);
    dragPan_->setEnabled(false);
    addGestureRecognizer(dragPan_);
  }
  activateLayout(showScrollToBottomButton);
  blur_ = std::make_unique<PLMSheetSearchSupport>(
      PLMSheetSearchSupport::Parts{this, titleBar_.get(), textView_.get(), nullptr, 0, 0});

  std::weak_ptr<bool> alive = alive_;
  auto& center = PLMNotificationCenter::defaultCenter();
  keyboardObservers_.push_back(center.addObserver(kPLMUIKeyboardDidShowNotification, PLMDispatchQueue::main(),
                                                  [this, alive](const std::string&, const PLMValue& info) {
                                                    if (alive.lock()) keyboardDidShow(PLMUIKeyboardFrameEnd(info));
                                                  }));
  keyboardObservers_.push_back(center.addObserver(kPLMUIKeyboardWillHideNotification, PLMDispatchQueue::main(),
                                                  [this, alive](const std::string&, const PLMValue&) {
                                                    if (alive.lock()) keyboardWillHide();
                                                  }));
}

PLMTextDisplayView::~PLMTextDisplayView() {
  alive_.reset();
  for (uint64_t t : keyboardObservers_) PLMNotificationCenter::defaultCenter().removeObserver(t);
}

std::shared_ptr<PLMUIButton> PLMTextDisplayView::extraButton() const {
  return editor_ ? titleBar_->extraButton() : nullptr;
}

std::shared_ptr<PLMUIButton> PLMTextDisplayView::alternateButton() const {
  return editor_ ? titleBar_->alternateButton() : nullptr;
}

void PLMTextDisplayView::activateLayout(bool withButton) {
  PLMUILayoutConstraint::activate({
      titleBar_->topAnchor().constraintEqualTo(readableContentGuide().topAnchor()),
      titleBar_->leftAnchor().constraintEqualTo(leftAnchor()),
      titleBar_->rightAnchor().constraintEqualTo(rightAnchor()),
      titleBar_->heightAnchor().constraintEqualToConstant(W::titleBarHeight()),
      textView_->leftAnchor().constraintEqualTo(leftAnchor()),
      textView_->rightAnchor().constraintEqualTo(rightAnchor()),
      textView_->topAnchor().constraintEqualTo(titleBar_->topAnchor(), -W::topBlurAdjustmentHeight()),
      textView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
  });
  if (!withButton) return;
  const double bottom = displayBottomOffset(), side = W::circleButtonContentWidth();
  PLMUILayoutConstraint::activate({
      bottomEdge_->leftAnchor().constraintEqualTo(leftAnchor()),
      bottomEdge_->rightAnchor().constraintEqualTo(rightAnchor()),
      bottomEdge_->bottomAnchor().constraintEqualTo(bottomAnchor()),
      bottomEdge_->topAnchor().constraintEqualTo(bottomAnchor(), -(bottom + side)),
      scrollToBottom_->widthAnchor().constraintEqualToConstant(side),
      scrollToBottom_->heightAnchor().constraintEqualToConstant(side),
      scrollToBottom_->centerXAnchor().constraintEqualTo(rightAnchor(), -W::circleButtonCenterRightConstant()),
      scrollToBottom_->centerYAnchor().constraintEqualTo(bottomAnchor(), -bottom),
  });
}

void PLMTextDisplayView::keyboardDidShow(PLMRect frame) {
  PLMEdgeInsets insets = W::textViewContentInsets();
  insets.bottom += frame.height() + 20;
  textView_->setContentInset(insets);
  textView_->setScrollIndicatorInsets({W::titleBarHeight(), 0, insets.bottom, 0});
}

void PLMTextDisplayView::keyboardWillHide() {
  textView_->setContentInset(W::textViewContentInsets());
  textView_->setScrollIndicatorInsets({W::titleBarHeight(), 0, 0, 0});
}

void PLMTextDisplayView::scrollToEnd() {
  PLMUITextView& text = *textView_;
  text.layoutIfNeeded();
  const double bottom = text.contentSize().height + text.contentInset().bottom - text.bounds().height();
  const double top = -text.contentInset().top;
  text.setContentOffset({text.contentOffset().x, std::max(top, bottom)}, false);
}

void PLMTextDisplayView::fadeInText(const PLMUIAttributedString* highlighted, const std::string& plain) {
  PLMUITextView& text = *textView_;
  text.setAlpha(0);
  if (highlighted)
    editor_->setHighlightedText(*highlighted);
  else
    text.setText(plain);
  text.setSelectedRange(0, 0);
  const double top = text.contentInset().top + (highlighted ? 0 : PLMWireframePanel::topBlurAdjustmentHeight());
  text.setContentOffset({text.contentOffset().x, -top});
  std::weak_ptr<PLMUITextView> weakText = textView_;
  PLMUIView::animate(PLMTimingPanel::longAnimationInterval(), PLMTimingPanel::shortestAnimationInterval(), 0,
                     [weakText] {
                       if (auto t = weakText.lock()) t->setAlpha(1);
                     });
}
