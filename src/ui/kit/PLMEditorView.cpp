#include "ui/kit/PLMEditorView.h"

#include "ui/kit/PLMColorPanel.h"

PLMEditorView::PLMEditorView() {
  setSmartQuotesEnabled(false);
  setSmartDashesEnabled(false);
  setSmartInsertDeleteEnabled(false);
  setAutocorrectionEnabled(false);
  setAutocapitalizationEnabled(false);
  setFont(PLMUIFont::systemFont(16));
  setTextColor(PLMUIColor::blackColor());
  gutterBackgroundColor_ = PLMUIColor::white(0.95);
  gutterLineColor_ = PLMColorPanel::verticalSeparatorColor();
  setTextContainerInset({8, kGutterWidth, 8, 2});
  updateGutter();
}

void PLMEditorView::setGutterBackgroundColor(PLMUIColorPtr color) {
  gutterBackgroundColor_ = std::move(color);
}

void PLMEditorView::setHighlightedText(PLMUIAttributedString text) {
  setAttributedText(std::move(text));
  updateGutter();
}

void PLMEditorView::textDidChange() {
  updateGutter();
}

void PLMEditorView::updateGutter() {
  std::vector<GutterItem> items;
  const size_t count = paragraphMetrics().size();
  items.reserve(count);
  for (size_t number = 1; number <= count; ++number) items.push_back({.label = std::to_string(number)});
  setGutter(kGutterWidth, std::move(items), PLMUIColor::systemGrayColor(), PLMUIFont::monospacedDigitSystemFont(11));
}
