#pragma once
// A decoded body shown as text: bytes in an encoding (the title names the encoding and
// offers the others),
// a text as it is (hex), or JSON pretty-printed and highlighted. The share button hands
// the text on.
#include <optional>
#include <string>

#include "platform/PLMValue.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIAttributedString.h"

class PLMHTTPBodyViewController : public PLMListSheetViewController {
 public:
  // Raw mode: the bytes in `encoding` (an IANA name), else as ASCII.
  PLMHTTPBodyViewController(PLMData rawData, std::string encoding);
  // Body mode: the text as it is; `language` highlights it ("json").
  explicit PLMHTTPBodyViewController(std::string body, std::optional<std::string> language = std::nullopt);
  ~PLMHTTPBodyViewController() override;
  std::string className() const override { return "PLMHTTPBodyViewController"; }

  // The text shown, and the encoding named in the title (raw mode).
  const std::string& shownText() const { return text_; }
  const std::string& encoding() const { return encoding_; }
  const std::optional<std::string>& language() const { return language_; }
  void exportButtonClicked();
  // Raw mode: the title offers the character sets to read the bytes in; one they do not
  // decode in is refused and the text stays.
  void titleButtonClicked();
  bool showInCharset(const std::string& charset);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::string text_;
  std::string encoding_;
  PLMData rawData_;
  bool raw_ = false;
  std::optional<std::string> language_;
  std::optional<PLMUIAttributedString> highlighted_;
};
