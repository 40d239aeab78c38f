#include "ui/platform/PLMUITextInput.h"

#include <algorithm>

#include "platform/PLMNotificationCenter.h"
#include "ui/platform/PLMUINodeEncoding.h"
#include "ui/platform/PLMUITableView.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
// The one edit that turns `before` into `after`: common prefix and suffix kept.
struct TextEdit {
  size_t start = 0, length = 0;
  std::string replacement;
  bool changesNothing() const { return length == 0 && replacement.empty(); }
};
TextEdit diff(const std::string& before, const std::string& after) {
  size_t p = 0;
  while (p < before.size() && p < after.size() && before[p] == after[p]) p++;
  size_t s = 0;
  while (s < before.size() - p && s < after.size() - p && before[before.size() - 1 - s] == after[after.size() - 1 - s])
    s++;
  // Do not cut a UTF-8 sequence in two.
  while (p > 0 && (static_cast<unsigned char>(before[p]) & 0xC0) == 0x80) p--;
  return {p, before.size() - p - s, after.substr(p, after.size() - p - s)};
}
const char* inputAlignmentName(PLMUITextAlignment a) {
  switch (a) {
    case PLMUITextAlignment::Center:
      return "center";
    case PLMUITextAlignment::Right:
      return "right";
    default:
      return "left";
  }
}
}  // namespace

PLMRect PLMUIKeyboardFrameEnd(const PLMValue& info) {
  const PLMArray* a = info["frame-end"].array();
  if (!a || a->size() != 4) return {};
  return {(*a)[0].doubleValue(), (*a)[1].doubleValue(), (*a)[2].doubleValue(), (*a)[3].doubleValue()};
}

// ---- text field

PLMUITextField::PLMUITextField() {
  font_ = PLMUIFont::defaultFont();
  textColor_ = PLMUIColor::labelColor();
}

void PLMUITextField::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  caret_ = text_.size();
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUITextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  attributedPlaceholder_.reset();
  setNeedsDisplay();
}

void PLMUITextField::setAttributedPlaceholder(std::optional<PLMUIAttributedString> p) {
  attributedPlaceholder_ = std::move(p);
  placeholder_ = attributedPlaceholder_ ? attributedPlaceholder_->string() : std::string();
  setNeedsDisplay();
}

void PLMUITextField::setFont(PLMUIFontPtr font) {
  font_ = font ? std::move(font) : PLMUIFont::defaultFont();
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
}

void PLMUITextField::setTextColor(PLMUIColorPtr color) {
  textColor_ = std::move(color);
  setNeedsDisplay();
}

void PLMUITextField::setTextAlignment(PLMUITextAlignment a) {
  alignment_ = a;
  setNeedsDisplay();
}

void PLMUITextField::setBorderStyle(PLMUITextBorderStyle s) {
  border_ = s;
  setNeedsDisplay();
}

void PLMUITextField::setClearButtonMode(PLMUITextFieldViewMode m) {
  clearMode_ = m;
  setNeedsDisplay();
}

void PLMUITextField::setSecureTextEntry(bool v) {
  secure_ = v;
  setNeedsDisplay();
}

void PLMUITextField::setKeyboardType(PLMUIKeyboardType t) {
  keyboard_ = t;
  setNeedsDisplay();
}

void PLMUITextField::setReturnKeyType(PLMUIReturnKeyType t) {
  returnKey_ = t;
  setNeedsDisplay();
}

void PLMUITextField::setLeftView(PLMUIViewPtr view, PLMUITextFieldViewMode mode) {
  if (leftView_) leftView_->removeFromSuperview();
  leftView_ = std::move(view);
  if (leftView_) addSubview(leftView_);
  setNeedsLayout();
}

void PLMUITextField::setCaretOffset(size_t offset) {
  caret_ = std::min(offset, text_.size());
  setNeedsDisplay();
}

namespace {

// As the platform's inputs do, one that begins editing inside a scroll view is scrolled
// into its visible part, inside the insets that keep a floating bar's room; a table's
// whole row comes with it, so the row's underline is not left under the bar.
void revealInScrollView(PLMUIView& input) {
  PLMUIView* shown = &input;
  for (PLMUIView* v = input.superview(); v; v = v->superview()) {
    if (auto* scroll = dynamic_cast<PLMUIScrollView*>(v)) {
      scroll->scrollRectToVisible(shown->convertRectToView(shown->bounds(), scroll), true);
      return;
    }
    if (dynamic_cast<PLMUITableViewCell*>(v)) shown = v;
  }
}

}  // namespace

bool PLMUITextField::canBecomeFirstResponder() const {
  return isEnabled() && !isHidden();
}

bool PLMUITextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder() || !window()) return false;
  auto keep = shared_from_this();
  if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (!PLMUIView::becomeFirstResponder()) return false;
  caret_ = text_.size();
  revealInScrollView(*this);
  if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(PLMUIControlEvent::EditingDidBegin);
  setNeedsDisplay();
  return true;
}

bool PLMUITextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto keep = shared_from_this();
  if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
  PLMUIView::resignFirstResponder();
  if (auto d = delegate()) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(PLMUIControlEvent::EditingDidEnd);
  setNeedsDisplay();
  return true;
}

bool PLMUITextField::replaceTextFromUser(const std::string& newText) {
  if (!isFirstResponder() && !becomeFirstResponder()) return false;
  const TextEdit edit = diff(text_, newText);
  if (edit.changesNothing()) return true;
  const auto& [start, length, replacement] = edit;
  auto keep = shared_from_this();
  if (auto d = delegate(); d && !d->textFieldShouldChangeCharacters(*this, start, length, replacement)) {
    setNeedsDisplay();  // the page shows the text as it stays
    return false;
  }
  text_ = newText;
  caret_ = start + replacement.size();
  invalidateIntrinsicContentSize();
  setNeedsDisplay();
  sendActionsForControlEvents(PLMUIControlEvent::EditingChanged);
  PLMNotificationCenter::defaultCenter().post(kPLMUITextFieldTextDidChangeNotification);
  return true;
}

void PLMUITextField::returnKeyFromUser() {
  auto keep = shared_from_this();
  bool allowed = true;
  if (auto d = delegate()) allowed = d->textFieldShouldReturn(*this);
  if (allowed) sendActionsForControlEvents(PLMUIControlEvent::EditingDidEndOnExit);
}

void PLMUITextField::clearFromUser() {
  auto keep = shared_from_this();
  if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
  replaceTextFromUser("");
}

PLMSize PLMUITextField::intrinsicContentSize() const {
  double w = font_->widthOfText(text_.empty() ? placeholder_ : text_);
  return {std::ceil(w) + (border_ == PLMUITextBorderStyle::RoundedRect ? 14 : 0), std::ceil(font_->lineHeight()) + 4};
}

void PLMUITextField::touchesEnded(PLMPoint p) {
  PLMUIControl::touchesEnded(p);
  if (isEnabled() && bounds().contains(p)) becomeFirstResponder();
}

void PLMUITextField::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("field");
  node["text"] = text_;
  encodePageEdits(node);
  node["placeholder"] = placeholder_;
  if (attributedPlaceholder_) node["placeholderRuns"] = attributedPlaceholder_->encode();
  node["font"] = PLMUIEncodeFont(font_);
  node["color"] = PLMUIEncodeColor(textColor_);
  node["placeholderColor"] = PLMUIEncodeColor(PLMUIColor::placeholderTextColor());
  node["align"] = std::string(inputAlignmentName(alignment_));
  node["border"] = static_cast<int64_t>(border_);
  node["clear"] = static_cast<int64_t>(clearMode_);
  node["secure"] = secure_;
  node["keyboard"] = static_cast<int64_t>(keyboard_);
  node["focus"] = isFirstResponder();
  node["caret"] = static_cast<int64_t>(caret_);
  node["tint"] = PLMUIEncodeColor(tintColor());
  if (!isEnabled()) node["disabled"] = true;
  if (leftView_) node["leftInset"] = leftView_->frame().maxX();
}

// ---- text view

PLMUITextView::PLMUITextView() {
  font_ = PLMUIFont::defaultFont();
  textColor_ = PLMUIColor::labelColor();
  setAlwaysBounceVertical(false);
}

void PLMUITextView::setText(std::string text) {
  attributed_.reset();
  text_ = std::move(text);
  selection_ = {text_.size(), 0};
  updateContentSize();
  setNeedsDisplay();
  textDidChange();
}

void PLMUITextView::setAttributedText(std::optional<PLMUIAttributedString> text) {
  attributed_ = std::move(text);
  text_ = attributed_ ? attributed_->string() : std::string();
  selection_.first = std::min(selection_.first, text_.size());
  selection_.second = std::min(selection_.second, text_.size() - selection_.first);
  updateContentSize();
  setNeedsDisplay();
}

void PLMUITextView::setFont(PLMUIFontPtr font) {
  font_ = font ? std::move(font) : PLMUIFont::defaultFont();
  updateContentSize();
  setNeedsDisplay();
}

void PLMUITextView::setTextColor(PLMUIColorPtr color) {
  textColor_ = std::move(color);
  setNeedsDisplay();
}

void PLMUITextView::setEditable(bool v) {
  editable_ = v;
  setNeedsDisplay();
}

void PLMUITextView::setTextContainerInset(const PLMEdgeInsets& insets) {
  textInset_ = insets;
  updateContentSize();
  setNeedsDisplay();
}

void PLMUITextView::setSelectedRange(size_t start, size_t length) {
  start = std::min(start, text_.size());
  selection_ = {start, std::min(length, text_.size() - start)};
  setNeedsDisplay();
}

void PLMUITextView::setGutter(double width, std::vector<GutterItem> items, PLMUIColorPtr color, PLMUIFontPtr font) {
  gutterWidth_ = width;
  gutter_ = std::move(items);
  gutterColor_ = std::move(color);
  gutterFont_ = std::move(font);
  setNeedsDisplay();
}

void PLMUITextView::setTextDelegate(std::weak_ptr<PLMUITextViewDelegate> d) {
  textDelegate_ = d;
  setDelegate(d);
}

std::vector<PLMUITextView::ParagraphMetrics> PLMUITextView::paragraphMetrics() const {
  std::vector<ParagraphMetrics> out;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text_.find('\n', start), text_.size());
    ParagraphMetrics p{start, end, font_->lineHeight(), 0};
    if (attributed_)
      for (const auto& r : attributed_->runs()) {
        // Runs over the paragraph's characters, or the run an empty paragraph stands in.
        const bool touches = r.start < std::max(end, start + 1) && r.start + r.length > start;
        if (!touches) continue;
        if (r.attributes.font) p.lineHeight = std::max(p.lineHeight, r.attributes.font->lineHeight());
        if (!out.empty() && r.start <= start && r.attributes.paragraphSpacingBefore)
          p.spacingBefore = *r.attributes.paragraphSpacingBefore;
      }
    out.push_back(p);
    if (end == text_.size()) break;
    start = end + 1;
  }
  return out;
}

double PLMUITextView::textHeight() const {
  double width = bounds().width() - textInset_.left - textInset_.right;
  double h = 0;
  for (const auto& p : paragraphMetrics()) {
    std::string_view paragraph(text_.data() + p.start, p.end - p.start);
    // A paragraph too short to reach the edge (no glyph is wider than 1.25 em) is one
    // line without asking the line breaker, and a very long one is estimated at 0.6 em a
    // byte: a long log holds a million short lines, or one of megabytes.
    const double em = font_->pointSize();
    size_t lines = 1;
    if (width > 0 && double(paragraph.size()) * em * 1.25 <= width)
      lines = 1;
    else if (width > 0 && paragraph.size() > 4096)
      lines = size_t(std::ceil(double(paragraph.size()) * em * 0.6 / width));
    else
      lines = std::max<size_t>(
          1, PLMUIBreakLines(paragraph, *font_, width > 0 ? width : 0, 0, PLMUILineBreakMode::WordWrap).size());
    h += p.spacingBefore + p.lineHeight * static_cast<double>(lines);
  }
  return std::ceil(h + textInset_.top + textInset_.bottom);
}

void PLMUITextView::updateContentSize() {
  setContentSize({bounds().width(), textHeight()});
}

void PLMUITextView::layoutSubviews() {
  updateContentSize();
}

bool PLMUITextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  auto keep = shared_from_this();
  if (auto d = textDelegate(); d && editable_ && !d->textViewShouldBeginEditing(*this)) return false;
  if (!PLMUIView::becomeFirstResponder()) return false;
  if (editable_) revealInScrollView(*this);
  if (editable_)
    if (auto d = textDelegate()) d->textViewDidBeginEditing(*this);
  return true;
}

bool PLMUITextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto keep = shared_from_this();
  PLMUIView::resignFirstResponder();
  if (editable_)
    if (auto d = textDelegate()) d->textViewDidEndEditing(*this);
  return true;
}

bool PLMUITextView::replaceTextFromUser(const std::string& newText) {
  if (!editable_) return false;
  if (!isFirstResponder() && !becomeFirstResponder()) return false;
  const TextEdit edit = diff(text_, newText);
  if (edit.changesNothing()) return true;
  const auto& [start, length, replacement] = edit;
  auto keep = shared_from_this();
  if (auto d = textDelegate(); d && !d->textViewShouldChangeText(*this, start, length, replacement)) {
    setNeedsDisplay();
    return false;
  }
  if (attributed_) {
    // Edited text keeps the attributes of the run before the edit until the owner
    // colours it again.
    PLMUITextAttributes a = attributed_->attributesAt(start > 0 ? start - 1 : 0);
    attributed_ = PLMUIAttributedString(newText, a);
  }
  text_ = newText;
  selection_ = {start + replacement.size(), 0};
  updateContentSize();
  setNeedsDisplay();
  textDidChange();
  if (auto d = textDelegate()) d->textViewDidChange(*this);
  return true;
}

void PLMUITextView::selectionFromUser(size_t start, size_t length) {
  setSelectedRange(start, length);
  if (auto d = textDelegate()) d->textViewDidChangeSelection(*this);
}

void PLMUITextView::touchesEnded(PLMPoint p) {
  if (canBecomeFirstResponder()) becomeFirstResponder();
}

void PLMUITextView::encodeNode(PLMDictionary& node) const {
  PLMUIScrollView::encodeNode(node);
  node["kind"] = std::string("textview");
  node["text"] = text_;
  encodePageEdits(node);
  if (attributed_) node["runs"] = attributed_->encode();
  node["font"] = PLMUIEncodeFont(font_);
  node["color"] = PLMUIEncodeColor(textColor_);
  node["editable"] = editable_;
  node["inset"] = PLMArray{textInset_.top, textInset_.left, textInset_.bottom, textInset_.right};
  node["ci"] = PLMArray{contentInset().top, contentInset().left, contentInset().bottom, contentInset().right};
  node["focus"] = isFirstResponder();
  node["sel"] = PLMArray{static_cast<int64_t>(selection_.first), static_cast<int64_t>(selection_.second)};
  node["tint"] = PLMUIEncodeColor(tintColor());
  if (gutterWidth_ > 0) {
    PLMDictionary g;
    g["w"] = gutterWidth_;
    PLMArray items;
    for (const auto& item : gutter_) {
      PLMDictionary d;
      d["t"] = item.label;
      if (item.image) d["img"] = PLMUIEncodeImage(item.image);
      if (item.dy != 0) d["dy"] = item.dy;
      if (item.dh != 0) d["dh"] = item.dh;
      items.push_back(d);
    }
    g["items"] = items;
    g["color"] = PLMUIEncodeColor(gutterColor_);
    g["font"] = PLMUIEncodeFont(gutterFont_);
    node["gutter"] = g;
  }
}

// ---- search bar

class PLMUISearchBar::FieldDelegate : public PLMUITextFieldDelegate {
 public:
  explicit FieldDelegate(PLMUISearchBar* bar) : bar_(bar) {}
  bool textFieldShouldBeginEditing(PLMUITextField& f) override {
    auto d = bar_->delegate();
    return !d || d->searchBarShouldBeginEditing(*bar_);
  }
  void textFieldDidBeginEditing(PLMUITextField& f) override {
    if (auto d = bar_->delegate()) d->searchBarTextDidBeginEditing(*bar_);
  }
  void textFieldDidEndEditing(PLMUITextField& f) override {
    if (auto d = bar_->delegate()) d->searchBarTextDidEndEditing(*bar_);
  }
  bool textFieldShouldReturn(PLMUITextField& f) override {
    if (auto d = bar_->delegate()) d->searchBarSearchButtonClicked(*bar_);
    return true;
  }

 private:
  PLMUISearchBar* bar_;
};

PLMUISearchBar::PLMUISearchBar() {
  field_ = std::make_shared<PLMUITextField>();
  field_->setReturnKeyType(PLMUIReturnKeyType::Search);
  field_->setClearButtonMode(PLMUITextFieldViewMode::WhileEditing);
  field_->setBackgroundColor(PLMUIColor::systemFillColor());
  field_->layer().setCornerRadius(10);
  field_->setFont(PLMUIFont::systemFont(17));
  fieldDelegate_ = std::make_shared<FieldDelegate>(this);
  field_->setDelegate(fieldDelegate_);
  std::weak_ptr<void> token = lifetimeToken();
  field_->addTarget(PLMUIControlEvent::EditingChanged, [this, token](PLMUIControl&) {
    if (!token.lock()) return;
    if (auto d = delegate()) d->searchBarTextDidChange(*this, field_->text());
  });
  addSubview(field_);
  icon_ = std::make_shared<PLMUIImageView>(PLMUIImage::systemImage("magnifyingglass"));
  icon_->setTintColor(PLMUIColor::secondaryLabelColor());
  icon_->setContentMode(PLMUIViewContentMode::Center);
  field_->setLeftView(icon_, PLMUITextFieldViewMode::Always);
  cancel_ = PLMUIButton::buttonWithType(PLMUIButtonType::System);
  cancel_->setTitle("Cancel");
  cancel_->setHidden(true);
  cancel_->addTarget(PLMUIControlEvent::TouchUpInside, [this, token](PLMUIControl&) {
    if (!token.lock()) return;
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
  });
  addSubview(cancel_);
}

void PLMUISearchBar::setText(std::string text) {
  field_->setText(std::move(text));
}

void PLMUISearchBar::setPlaceholder(std::string placeholder) {
  field_->setPlaceholder(std::move(placeholder));
}

void PLMUISearchBar::setSearchBarStyle(PLMUISearchBarStyle style) {
  setNeedsDisplay();
}

void PLMUISearchBar::setShowsCancelButton(bool v) {
  showsCancel_ = v;
  cancel_->setHidden(!v);
  setNeedsLayout();
}

void PLMUISearchBar::setSearchIcon(PLMUIImagePtr image) {
  icon_->setImage(image ? image : PLMUIImage::systemImage("magnifyingglass"));
  setNeedsLayout();
}

void PLMUISearchBar::setBackgroundImage(PLMUIImagePtr image) {
  setNeedsDisplay();
}

void PLMUISearchBar::setSearchFieldBackgroundImage(PLMUIImagePtr image) {
  // An empty image removes the field's own fill.
  if (image && image->kind() == PLMUIImage::Kind::Empty) field_->setBackgroundColor(nullptr);
}

void PLMUISearchBar::searchButtonFromUser() {
  field_->returnKeyFromUser();
}

void PLMUISearchBar::layoutSubviews() {
  double cancelWidth = showsCancel_ ? cancel_->intrinsicContentSize().width + 8 : 0;
  double h = 36;
  field_->setFrame({8, (bounds().height() - h) / 2, std::max(0.0, bounds().width() - 16 - cancelWidth), h});
  PLMSize icon = icon_->image() ? icon_->image()->size() : PLMSize{20, 20};
  icon_->setFrame({6, (h - icon.height) / 2, icon.width, icon.height});
  if (showsCancel_)
    cancel_->setFrame({bounds().width() - cancelWidth, (bounds().height() - h) / 2, cancelWidth - 8, h});
}
