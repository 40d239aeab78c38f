#pragma once
// The full-screen view in which configuration text is read and edited: a title bar
// (close, save and find buttons, or one back button when read-only), the highlighting
// text view with the configuration syntax's tokens and section icons in its gutter,
// insets that follow the keyboard (editable form) and a title-bar blur that follows
// the scroll unless it always shows. The owner reads and writes the text and wires the
// buttons and the edge-pan gesture.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMHighlightingTextView.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/platform/PLMUIGestureRecognizer.h"

class PLMSheetSearchSupport;

class PLMTextView : public PLMUIView {
 public:
  PLMTextView(bool readOnly, bool alwaysShowTitleBar);
  explicit PLMTextView(bool readOnly) : PLMTextView(readOnly, false) {}
  PLMTextView() : PLMTextView(false, false) {}
  ~PLMTextView() override;
  std::string className() const override { return "PLMTextView"; }

  // The configuration syntax, in the order they apply (the comment comes last).
  static std::vector<PLMHighlightToken> configurationTokens();
  // Trimmed section header lines and their gutter images.
  static std::vector<std::pair<std::string, std::string>> sectionImages();

  const std::shared_ptr<PLMHighlightingTextView>& textView() const { return textView_; }
  const std::shared_ptr<PLMTitleBar>& titleBar() const { return titleBar_; }
  const std::shared_ptr<PLMUIView>& textContainerView() const { return textContainerView_; }
  const std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer>& screenEdgePanGestureRecognizer() const {
    return edgePan_;
  }
  bool alwaysShowTitleBar() const { return alwaysShowTitleBar_; }
  std::shared_ptr<PLMUIButton> titleBarButton() const { return titleBar_->titleButton(); }
  std::shared_ptr<PLMUIButton> cancelButton() const { return titleBar_->leftButton(); }
  std::shared_ptr<PLMUIButton> dismissButton() const { return titleBar_->leftButton(); }
  std::shared_ptr<PLMUIButton> saveButton() const { return titleBar_->rightButton(); }
  std::shared_ptr<PLMUIButton> findButton() const { return titleBar_->extraButton(); }
  // No search button is made: owners that ask get none and setting one changes nothing.
  std::shared_ptr<PLMUIButton> searchButton() const { return nullptr; }
  void setHasSearchButton(bool) {}

  // What an editing screen sets up the same way: its title (a tap on it goes back to the
  // text's top), the text shown from its top, the spoken names of the save and close
  // buttons and what those two do.
  struct Editing {
    std::string title, text, saveLabel, closeLabel;
    std::function<void()> save, close;
  };
  void setUpEditing(Editing editing);
  // Shows the text from its first line.
  void scrollToTop(bool animated = false);
  // How far below the text's top the line holding the character at `index` begins.
  double topOfCharacter(size_t index) const;

  // The keyboard's end frame (screen coordinates).
  void keyboardDidShow(PLMRect frame);
  void keyboardWillHide();

 private:
  void setUpTitleBar(bool readOnly, bool drag);
  void setUpTextView(bool readOnly);
  void activateLayout();
  void observeKeyboard();

  bool alwaysShowTitleBar_;
  std::shared_ptr<PLMTitleBar> titleBar_;
  std::shared_ptr<PLMUIView> textContainerView_;
  std::shared_ptr<PLMHighlightingTextView> textView_;
  std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer> edgePan_;
  std::unique_ptr<PLMSheetSearchSupport> blur_;
  std::vector<uint64_t> keyboardObservers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
