#pragma once
// One captured exchange: its URL, the request head and body, the response head and
// body. A body opens as text, as highlighted JSON, as hex, as an image, or goes to the
// share sheet, always decoded first (chunk framing, content coding). The export button
// offers the exchange as a HAR file or as an exchange folder.
#include <optional>
#include <string>

#include "foundation/PLMEncoding.h"
#include "foundation/PLMHTTPRecord.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIAttributedString.h"

class PLMHTTPSessionDetailViewController : public PLMListSheetViewController {
 public:
  PLMHTTPSessionDetailViewController(PLMHTTPRecord record, std::string absoluteURL);
  ~PLMHTTPSessionDetailViewController() override;
  std::string className() const override { return "PLMHTTPSessionDetailViewController"; }

  enum class BodyView { Text = 0, JSON, Hex, Image, Share };
  // A body row's tap: `request` picks the side.
  void openBody(bool request, BodyView view, PLMUIView* source = nullptr);
  void exportButtonClicked();
  void shareHarButtonClicked();
  void shareButtonClicked();

  const PLMHTTPRecord& record() const { return record_; }
  const std::optional<std::string>& requestHeaders() const { return requestHeaders_; }
  const std::optional<std::string>& responseHeaders() const { return responseHeaders_; }
  bool hasRequestBody() const { return hasRequestBody_; }
  bool hasResponseBody() const { return hasResponseBody_; }

  static PLMUIAttributedString attributedStringOfAbsoluteURL(const std::string& url);
  static PLMUIAttributedString attributedStringOfRequestHeader(const std::string& headers);
  static PLMUIAttributedString attributedStringOfResponseHeader(const std::string& headers);
  // Pretty-printed JSON of an object or array document; none for anything else.
  static std::optional<std::string> prettyJSON(const std::string& text);
  static std::string hexString(PLMBytes bytes);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListSection bodySection(bool request);
  void fail(const char* message);

  PLMHTTPRecord record_;
  std::string absoluteURL_;
  std::optional<std::string> requestHeaders_, responseHeaders_;
  bool hasRequestBody_ = false, hasResponseBody_ = false;
};
