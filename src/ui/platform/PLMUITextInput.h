#pragma once
// Text input: fields, multi-line text views and the search bar. The page edits them
// with its own inputs and reports each change; a test types through the same entry
// (replaceTextFromUser). Editing begins with becomeFirstResponder, which scrolls the
// input (a table's whole row) into its scroll view's visible part. Delegates and
// notifications follow the platform's order: should-begin, did-begin, should-change
// (with the replaced byte range of the UTF-8 text and the new text), did-change,
// should-return, should-end, did-end.
// Keyboard notifications (names below) carry "frame-end" as [x, y, w, h] in screen
// coordinates; the browser face has no on-screen keyboard, tests post them.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIScrollView.h"

inline constexpr const char* kPLMUIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kPLMUIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kPLMUIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kPLMUIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kPLMUITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
// The "frame-end" of a keyboard notification's information; empty when it has none.
PLMRect PLMUIKeyboardFrameEnd(const PLMValue& info);

class PLMUITextField;

class PLMUITextFieldDelegate {
 public:
  virtual ~PLMUITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(PLMUITextField& field) { return true; }
  virtual void textFieldDidBeginEditing(PLMUITextField& field) {}
  virtual bool textFieldShouldEndEditing(PLMUITextField& field) { return true; }
  virtual void textFieldDidEndEditing(PLMUITextField& field) {}
  virtual bool textFieldShouldChangeCharacters(PLMUITextField& field, size_t start, size_t length,
                                               const std::string& replacement) {
    return true;
  }
  virtual bool textFieldShouldClear(PLMUITextField& field) { return true; }
  virtual bool textFieldShouldReturn(PLMUITextField& field) { return true; }
};

enum class PLMUITextFieldViewMode : int { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class PLMUITextBorderStyle : int { None = 0, Line, Bezel, RoundedRect };
enum class PLMUIKeyboardType : int {
  Default = 0,
  ASCIICapable = 1,
  NumbersAndPunctuation = 2,
  URL = 3,
  NumberPad = 4,
  PhonePad = 5,
  EmailAddress = 7,
  DecimalPad = 8,
  WebSearch = 10
};
enum class PLMUIReturnKeyType : int { Default = 0, Go = 1, Next = 4, Search = 6, Send = 7, Done = 9 };

// The page's count of its edits of a text, echoed beside the text: an echo that
// answers an older edit than the last one sent is stale, even when its text repeats
// a later one.
class PLMUIPageEdits {
 public:
  void notePageEdit(uint64_t count) { pageEdits_ = count; }

 protected:
  void encodePageEdits(PLMDictionary& node) const {
    if (pageEdits_ > 0) node["seq"] = static_cast<int64_t>(pageEdits_);
  }

 private:
  uint64_t pageEdits_ = 0;
};

class PLMUITextField : public PLMUIControl, public PLMUIPageEdits {
 public:
  PLMUITextField();
  std::string className() const override { return "PLMUITextField"; }
  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  void setAttributedPlaceholder(std::optional<PLMUIAttributedString> p);
  PLMUIFontPtr font() const { return font_; }
  void setFont(PLMUIFontPtr font);
  PLMUIColorPtr textColor() const { return textColor_; }
  void setTextColor(PLMUIColorPtr color);
  void setTextAlignment(PLMUITextAlignment a);
  void setBorderStyle(PLMUITextBorderStyle s);
  void setClearButtonMode(PLMUITextFieldViewMode m);
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool v);
  void setKeyboardType(PLMUIKeyboardType t);
  void setReturnKeyType(PLMUIReturnKeyType t);
  void setAutocorrectionEnabled(bool v) { autocorrection_ = v; }
  void setAutocapitalizationEnabled(bool v) { autocapitalization_ = v; }
  void setSmartQuotesEnabled(bool v) { smartQuotes_ = v; }
  void setSmartDashesEnabled(bool v) { smartDashes_ = v; }
  void setSmartInsertDeleteEnabled(bool v) { smartInsertDelete_ = v; }
  void setLeftView(PLMUIViewPtr view, PLMUITextFieldViewMode mode);
  const PLMUIViewPtr& leftView() const { return leftView_; }
  bool isEditing() const { return isFirstResponder(); }
  // The caret as a byte offset (end of text after a change by the user).
  size_t caretOffset() const { return caret_; }
  void setCaretOffset(size_t offset);

  std::shared_ptr<PLMUITextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PLMUITextFieldDelegate> d) { delegate_ = std::move(d); }

  // The user's edit: the whole new text (the page reports its input's value). Answers
  // whether the field took it.
  bool replaceTextFromUser(const std::string& newText);
  // The return key.
  void returnKeyFromUser();
  // The clear button.
  void clearFromUser();

  bool canBecomeFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  PLMSize intrinsicContentSize() const override;
  void touchesEnded(PLMPoint p) override;
  void encodeNode(PLMDictionary& node) const override;

 private:
  std::string text_, placeholder_;
  std::optional<PLMUIAttributedString> attributedPlaceholder_;
  PLMUIFontPtr font_;
  PLMUIColorPtr textColor_;
  PLMUITextAlignment alignment_ = PLMUITextAlignment::Natural;
  PLMUITextBorderStyle border_ = PLMUITextBorderStyle::None;
  PLMUITextFieldViewMode clearMode_ = PLMUITextFieldViewMode::Never;
  bool secure_ = false;
  PLMUIKeyboardType keyboard_ = PLMUIKeyboardType::Default;
  PLMUIReturnKeyType returnKey_ = PLMUIReturnKeyType::Default;
  bool autocorrection_ = true, autocapitalization_ = true, smartQuotes_ = true, smartDashes_ = true,
       smartInsertDelete_ = true;
  PLMUIViewPtr leftView_;
  size_t caret_ = 0;
  bool focusRequested_ = false;
  std::weak_ptr<PLMUITextFieldDelegate> delegate_;
};

class PLMUITextView;

class PLMUITextViewDelegate : public PLMUIScrollViewDelegate {
 public:
  virtual bool textViewShouldBeginEditing(PLMUITextView& view) { return true; }
  virtual void textViewDidBeginEditing(PLMUITextView& view) {}
  virtual void textViewDidEndEditing(PLMUITextView& view) {}
  virtual bool textViewShouldChangeText(PLMUITextView& view, size_t start, size_t length,
                                        const std::string& replacement) {
    return true;
  }
  virtual void textViewDidChange(PLMUITextView& view) {}
  virtual void textViewDidChangeSelection(PLMUITextView& view) {}
};

class PLMUITextView : public PLMUIScrollView, public PLMUIPageEdits {
 public:
  PLMUITextView();
  std::string className() const override { return "PLMUITextView"; }
  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::optional<PLMUIAttributedString>& attributedText() const { return attributed_; }
  void setAttributedText(std::optional<PLMUIAttributedString> text);
  PLMUIFontPtr font() const { return font_; }
  void setFont(PLMUIFontPtr font);
  PLMUIColorPtr textColor() const { return textColor_; }
  void setTextColor(PLMUIColorPtr color);
  bool isEditable() const { return editable_; }
  void setEditable(bool v);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool v) { selectable_ = v; }
  const PLMEdgeInsets& textContainerInset() const { return textInset_; }
  void setTextContainerInset(const PLMEdgeInsets& insets);
  // The selection as a byte range.
  std::pair<size_t, size_t> selectedRange() const { return selection_; }
  void setSelectedRange(size_t start, size_t length);
  void setAutocorrectionEnabled(bool v) {}
  void setSmartQuotesEnabled(bool v) {}
  void setSmartDashesEnabled(bool v) {}
  void setSmartInsertDeleteEnabled(bool v) {}
  void setAutocapitalizationEnabled(bool v) {}
  // A gutter the page draws beside the text: numbers or images per line (set by the
  // code view), and its width.
  struct GutterItem {
    std::string label;
    PLMUIImagePtr image;
    // The item's box moved and grown against its line's box (points).
    double dy = 0, dh = 0;
  };
  void setGutter(double width, std::vector<GutterItem> items, PLMUIColorPtr color, PLMUIFontPtr font);
  // The height the text needs at the current width.
  double textHeight() const;
  // One paragraph of the text as laid out: its bytes (without the line break), the
  // height of its tallest font and the spacing before it (from the run its first
  // character is in; the first paragraph has none).
  struct ParagraphMetrics {
    size_t start = 0, end = 0;
    double lineHeight = 0, spacingBefore = 0;
  };
  std::vector<ParagraphMetrics> paragraphMetrics() const;
  const std::vector<GutterItem>& gutterItems() const { return gutter_; }
  double gutterWidth() const { return gutterWidth_; }

  std::shared_ptr<PLMUITextViewDelegate> textDelegate() const { return textDelegate_.lock(); }
  void setTextDelegate(std::weak_ptr<PLMUITextViewDelegate> d);

  bool replaceTextFromUser(const std::string& newText);
  void selectionFromUser(size_t start, size_t length);
  bool canBecomeFirstResponder() const override { return editable_ || selectable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void layoutSubviews() override;
  void touchesEnded(PLMPoint p) override;
  void encodeNode(PLMDictionary& node) const override;

 protected:
  // After the text changed by setText or by the user (not by setAttributedText, which
  // owners use to colour it).
  virtual void textDidChange() {}

 private:
  void updateContentSize();
  std::string text_;
  std::optional<PLMUIAttributedString> attributed_;
  PLMUIFontPtr font_;
  PLMUIColorPtr textColor_;
  bool editable_ = true, selectable_ = true;
  PLMEdgeInsets textInset_{8, 0, 8, 0};
  std::pair<size_t, size_t> selection_{0, 0};
  double gutterWidth_ = 0;
  std::vector<GutterItem> gutter_;
  PLMUIColorPtr gutterColor_;
  PLMUIFontPtr gutterFont_;
  std::weak_ptr<PLMUITextViewDelegate> textDelegate_;
};

class PLMUISearchBar;

class PLMUISearchBarDelegate {
 public:
  virtual ~PLMUISearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(PLMUISearchBar& bar) { return true; }
  virtual void searchBarTextDidBeginEditing(PLMUISearchBar& bar) {}
  virtual void searchBarTextDidEndEditing(PLMUISearchBar& bar) {}
  virtual void searchBarTextDidChange(PLMUISearchBar& bar, const std::string& text) {}
  virtual void searchBarSearchButtonClicked(PLMUISearchBar& bar) {}
  virtual void searchBarCancelButtonClicked(PLMUISearchBar& bar) {}
};

enum class PLMUISearchBarStyle : int { Default = 0, Prominent = 1, Minimal = 2 };

// The platform's search bar: a search field with a magnifier, inside a bar.
class PLMUISearchBar : public PLMUIView {
 public:
  PLMUISearchBar();
  std::string className() const override { return "PLMUISearchBar"; }
  const std::shared_ptr<PLMUITextField>& searchTextField() const { return field_; }
  std::string text() const { return field_->text(); }
  void setText(std::string text);
  std::string placeholder() const { return field_->placeholder(); }
  void setPlaceholder(std::string placeholder);
  void setSearchBarStyle(PLMUISearchBarStyle style);
  void setShowsCancelButton(bool v);
  bool showsCancelButton() const { return showsCancel_; }
  void setTranslucent(bool v) {}
  // The magnifier image (null: the default).
  void setSearchIcon(PLMUIImagePtr image);
  void setBackgroundImage(PLMUIImagePtr image);
  void setSearchFieldBackgroundImage(PLMUIImagePtr image);
  std::shared_ptr<PLMUISearchBarDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PLMUISearchBarDelegate> d) { delegate_ = std::move(d); }
  // The search key on the keyboard.
  void searchButtonFromUser();
  bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
  bool resignFirstResponder() override { return field_->resignFirstResponder(); }
  PLMSize intrinsicContentSize() const override { return {kNoIntrinsicMetric, 56}; }
  void layoutSubviews() override;

 private:
  class FieldDelegate;
  std::shared_ptr<PLMUITextField> field_;
  std::shared_ptr<PLMUIImageView> icon_;
  std::shared_ptr<PLMUIButton> cancel_;
  std::shared_ptr<FieldDelegate> fieldDelegate_;
  std::weak_ptr<PLMUISearchBarDelegate> delegate_;
  bool showsCancel_ = false;
};
