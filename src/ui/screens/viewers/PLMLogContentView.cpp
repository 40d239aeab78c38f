#include "ui/screens/viewers/PLMLogContentView.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

PLMLogContentView::PLMLogContentView() : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  textView_ = std::make_shared<PLMDelayScrollTextView>();
  textView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  textView_->setEditable(false);
  textView_->setAlwaysBounceVertical(true);
  // The insets below are the whole of them: with the safe area added the text would rest
  // pulled down, and the main screen's top bar with it.
  textView_->setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
  textView_->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  textView_->setTextColor(PLMColorPanel::textColor());
  textView_->setFont(PLMFontPanel::logContentFont());
  textView_->setContentInset(
      {W::contentViewInsetTop(), 0, W::contentInsetBottom() + W::originalBarHeight() + W::circleButtonWidth(), 0});
  // The main screen's top bar draws its blurred edge a few points into the panel: the
  // first line starts clear of it.
  textView_->setTextContainerInset({W::marginTopMini() + W::safeDistanceY(), W::marginLeft(), 0, W::marginRight()});
  addSubview(textView_);
  scrollToBottom_ = std::make_shared<PLMVisualEffectButton>(true);
  scrollToBottom_->setTranslatesAutoresizingMaskIntoConstraints(false);
  scrollToBottom_->setTintColor(PLMColorPanel::textColor());
  scrollToBottom_->setImage(PLMUIImage::systemImage("arrow.down.to.line"), PLMUIControlState::Normal);
  addSubview(scrollToBottom_);
  PLMUILayoutConstraint::activate({
      textView_->leftAnchor().constraintEqualTo(leftAnchor()),
      textView_->rightAnchor().constraintEqualTo(rightAnchor()),
      textView_->topAnchor().constraintEqualTo(topAnchor(), -W::contentViewInsetTop()),
      textView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
      scrollToBottom_->widthAnchor().constraintEqualToConstant(W::circleButtonContentWidth()),
      scrollToBottom_->heightAnchor().constraintEqualToConstant(W::circleButtonContentWidth()),
      scrollToBottom_->centerXAnchor().constraintEqualTo(rightAnchor(), -W::circleButtonCenterRightConstant()),
      scrollToBottom_->centerYAnchor().constraintEqualTo(
          bottomAnchor(), -(W::circleButtonCenterBottomConstant() + W::circleButtonWidth())),
  });
}

void PLMLogContentView::scrollToBottom() {
  PLMDelayScrollTextView& t = *textView_;
  const double end = t.contentSize().height - t.bounds().height() + t.contentInset().bottom;
  if (end > 0 && end - t.contentOffset().y > 10) t.setContentOffset({t.contentOffset().x, end}, true);
}

void PLMLogContentView::scrollToTop() {
  PLMDelayScrollTextView& t = *textView_;
  if (t.contentInset().top + t.contentOffset().y > 10)
    t.setContentOffset({t.contentOffset().x, -t.contentInset().top}, true);
}

void PLMLogContentView::settleUnderTheHeader() {
  PLMDelayScrollTextView& t = *textView_;
  if (t.contentOffset().y + t.contentInset().top < 0)
    t.setContentOffset({t.contentOffset().x, -t.contentInset().top}, true);
}

void PLMLogContentView::showFromTheFirstLine() {
  PLMDelayScrollTextView& t = *textView_;
  t.setContentOffset({t.contentOffset().x, -t.contentInset().top});
}

void PLMLogContentView::showMatches(const std::vector<PLMLogText::Match>& matches) {
  PLMUIAttributedString result;
  for (const auto& m : matches) {
    PLMUIAttributedString line(m.line,
                               {.font = PLMFontPanel::logContentFont(), .foregroundColor = PLMColorPanel::textColor()});
    line.addAttributes(m.at, m.length, {.foregroundColor = PLMColorPanel::primaryTintColor()});
    result.append(line);
  }
  textView_->setAttributedText(result);
  showFromTheFirstLine();
}
