#pragma once
// The root view of every sheet that shows a text: a title bar (title, dismiss and
// right buttons; in code-editor mode also the extra and alternate buttons), a text
// view filling the view that scrolls under the bar, and on request a round
// scroll-to-bottom button over a blurred bottom edge. The text view is the plain one
// or, in code-editor mode, the line-numbered PLMEditorView. The view keeps the text
// clear of the keyboard and lets the bar's blur follow the scroll; it makes the
// dismissal recognisers (none on a large screen, the drag one disabled) and attaches
// no action: the owning controller does.
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMTitleBar.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUITextInput.h"

class PLMEditorView;
class PLMUIAttributedString;
class PLMEdgeVisualEffectView;
class PLMVisualEffectButton;
class PLMSheetSearchSupport;

class PLMTextDisplayView : public PLMUIView {
 public:
  PLMTextDisplayView(bool codeEditor, bool showScrollToBottomButton);
  explicit PLMTextDisplayView(bool codeEditor) : PLMTextDisplayView(codeEditor, false) {}
  PLMTextDisplayView() : PLMTextDisplayView(false, false) {}
  ~PLMTextDisplayView() override;
  std::string className() const override { return "PLMTextDisplayView"; }

  bool codeEditor() const { return editor_ != nullptr; }
  const std::shared_ptr<PLMTitleBar>& titleBar() const { return titleBar_; }
  const std::shared_ptr<PLMUITextView>& textView() const { return textView_; }
  // The code editor view; none in plain mode.
  const std::shared_ptr<PLMEditorView>& editorView() const { return editor_; }
  std::shared_ptr<PLMUIButton> titleBarButton() const { return titleBar_->titleButton(); }
  void setTitleBarButton(const std::shared_ptr<PLMUIButton>& button) { titleBar_->setTitleButton(button); }
  std::shared_ptr<PLMUIButton> dismissButton() const { return titleBar_->leftButton(); }
  std::shared_ptr<PLMUIButton> rightButton() const { return titleBar_->rightButton(); }
  // None in plain mode.
  std::shared_ptr<PLMUIButton> extraButton() const;
  std::shared_ptr<PLMUIButton> alternateButton() const;
  const std::shared_ptr<PLMVisualEffectButton>& scrollToBottomButton() const { return scrollToBottom_; }
  const std::shared_ptr<PLMEdgeVisualEffectView>& bottomEdgeVisualEffectView() const { return bottomEdge_; }
  const std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer>& screenEdgePanGestureRecognizer() const {
    return edgePan_;
  }
  const std::shared_ptr<PLMUIPanGestureRecognizer>& dragDismissPanGestureRecognizer() const { return dragPan_; }

  // The keyboard's end frame (screen coordinates): the text keeps 20 points above it.
  void keyboardDidShow(PLMRect frame);
  void keyboardWillHide();
  // Scrolls to the end of the text.
  void scrollToEnd();
  // A text filled in late fades in where its first line sits under the title bar: the
  // highlighted text when given, else `plain`.
  void fadeInText(const PLMUIAttributedString* highlighted, const std::string& plain);

 private:
  void activateLayout(bool withButton);

  std::shared_ptr<PLMTitleBar> titleBar_;
  std::shared_ptr<PLMUITextView> textView_;
  std::shared_ptr<PLMEditorView> editor_;
  std::shared_ptr<PLMVisualEffectButton> scrollToBottom_;
  std::shared_ptr<PLMEdgeVisualEffectView> bottomEdge_;
  std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer> edgePan_;
  std::shared_ptr<PLMUIPanGestureRecognizer> dragPan_;
  std::unique_ptr<PLMSheetSearchSupport> blur_;
  std::vector<uint64_t> keyboardObservers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
