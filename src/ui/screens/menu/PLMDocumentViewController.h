#pragma once
// A text shown as it is, in a monospaced font, under a title: documents, and files
// handed to the application that are not edited in place. It does not change the text.
#include <optional>
#include <string>

#include "ui/kit/PLMListSheetViewController.h"

class PLMDocumentViewController : public PLMListSheetViewController {
 public:
  // `highlighted`: the text's language colours it once a highlighter is given one.
  explicit PLMDocumentViewController(std::string document, bool highlighted = true);
  ~PLMDocumentViewController() override;
  std::string className() const override { return "PLMDocumentViewController"; }

  const std::string& document() const { return document_; }
  bool isHighlighted() const { return highlighted_; }
  // A language name of the highlighter ("python", "json", "plaintext" ...).
  void setLanguage(std::string language) { language_ = std::move(language); }
  const std::optional<std::string>& language() const { return language_; }
  // The title: a text key, or a text as it is.
  void setCustomizedTitle(PLMText title) { title_ = std::move(title); }
  // A bar button that shows the end of the text (set before the viewer shows).
  void setShowScrollToBottomButton(bool show) { showScrollToBottomButton_ = show; }
  // Shows the text's last line.
  void scrollTextToEnd();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::string document_;
  bool highlighted_ = true;
  std::optional<std::string> language_;
  PLMText title_;
  bool showScrollToBottomButton_ = false;
};
