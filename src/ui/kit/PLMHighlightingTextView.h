#pragma once
// A text view that colours its text by an ordered list of tokens (ICU patterns matched
// without regard to case; a later token wins on the characters both match) and draws
// a gutter of paragraph numbers, with an image in place of the number beside the
// section headers it is given. It colours the whole text again after every change.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUITextInput.h"

struct PLMHighlightToken {
  std::string name;
  std::string pattern;
  PLMUITextAttributes attributes;
};

class PLMHighlightingTextView : public PLMUITextView {
 public:
  PLMHighlightingTextView();
  ~PLMHighlightingTextView() override;
  std::string className() const override { return "PLMHighlightingTextView"; }

  // A token whose pattern does not compile is left out (and logged).
  void setTokens(const std::vector<PLMHighlightToken>& tokens);
  const std::vector<std::string>& tokenNames() const { return names_; }
  // Trimmed header lines and the bundle images drawn beside them.
  void setSectionImages(std::vector<std::pair<std::string, std::string>> images);
  // With an offset set the gutter uses the text's monospaced font for its numbers and
  // draws the section images.
  void setVerticalOffset(double offset);
  double verticalOffset() const { return verticalOffset_; }
  void setGutterWidth(double width);
  void setLineNumberFont(PLMUIFontPtr font);
  void setLineNumberColor(PLMUIColorPtr color);

  // The text with the tokens' attributes over the base attributes.
  PLMUIAttributedString highlighted(const std::string& text, const PLMUITextAttributes& base) const;

 protected:
  void textDidChange() override;

 private:
  void refresh();
  void updateGutter();
  struct Compiled;
  std::vector<std::unique_ptr<Compiled>> tokens_;
  std::vector<std::string> names_;
  std::vector<std::pair<std::string, std::string>> sectionImages_;
  double verticalOffset_ = 0;
  double gutterWidth_ = 42;
  PLMUIFontPtr lineNumberFont_;
  PLMUIColorPtr lineNumberColor_;
};
