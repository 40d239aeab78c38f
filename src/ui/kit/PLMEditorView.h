#pragma once
// The code editor view: a text view with a gutter of paragraph numbers (numbered from
// 1, once per paragraph, right-aligned in the gutter) beside a separator line. Its
// owner sets the text, its attributes (a highlight) and whether it is editable; the
// gutter follows every change of the text.
#include <memory>
#include <string>

#include "ui/platform/PLMUITextInput.h"

class PLMEditorView : public PLMUITextView {
 public:
  PLMEditorView();
  std::string className() const override { return "PLMEditorView"; }

  static constexpr double kGutterWidth = 42;
  const PLMUIColorPtr& gutterBackgroundColor() const { return gutterBackgroundColor_; }
  void setGutterBackgroundColor(PLMUIColorPtr color);
  const PLMUIColorPtr& gutterLineColor() const { return gutterLineColor_; }
  void setGutterLineColor(PLMUIColorPtr color) { gutterLineColor_ = std::move(color); }
  // Sets the highlighted text (the text with its attributes) and numbers its lines.
  void setHighlightedText(PLMUIAttributedString text);
  void updateGutter();

 protected:
  void textDidChange() override;

 private:
  PLMUIColorPtr gutterBackgroundColor_, gutterLineColor_;
};
