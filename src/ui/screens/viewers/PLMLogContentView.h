#pragma once
// The log panel's view: the log's text filling it, scrolled under the main screen's top
// bar, and the round scroll-to-bottom button over its bottom right. Its scrolls are the
// panel's: to the end, to the top, and back under the header when pulled down past it.
#include <memory>
#include <vector>

#include "ui/platform/PLMUIView.h"
#include "ui/screens/viewers/PLMLogText.h"

class PLMDelayScrollTextView;
class PLMVisualEffectButton;

class PLMLogContentView : public PLMUIView {
 public:
  PLMLogContentView();
  std::string className() const override { return "PLMLogContentView"; }

  const std::shared_ptr<PLMDelayScrollTextView>& textView() const { return textView_; }
  const std::shared_ptr<PLMVisualEffectButton>& scrollToBottomButton() const { return scrollToBottom_; }

  // Animated, unless the text already stands within 10 points of it.
  void scrollToBottom();
  void scrollToTop();
  // Pulled down past the first line: back under the header, animated.
  void settleUnderTheHeader();
  // The first line under the header at once (results read from their start).
  void showFromTheFirstLine();
  // A search's lines, each with its first match in the tint colour, from the first line.
  void showMatches(const std::vector<PLMLogText::Match>& matches);

 private:
  std::shared_ptr<PLMDelayScrollTextView> textView_;
  std::shared_ptr<PLMVisualEffectButton> scrollToBottom_;
};
