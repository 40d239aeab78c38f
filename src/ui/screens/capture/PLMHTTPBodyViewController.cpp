#include "ui/screens/capture/PLMHTTPBodyViewController.h"

#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTextHighlighter.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace {
const PLMListCellKind kBodyCell = PLMListCellKind::plain("PLMHTTPBodyViewControllerCellReuseIdentifier");
}  // namespace

PLMHTTPBodyViewController::PLMHTTPBodyViewController(PLMData rawData, std::string encoding)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      encoding_(std::move(encoding)),
      raw_(true) {
  auto text = PLMHTTPContent::textInEncoding(plm_bytes(rawData), encoding_);
  if (!text || text->empty()) {
    encoding_ = "US-ASCII";
    text = PLMHTTPContent::textInEncoding(plm_bytes(rawData), encoding_);
  }
  text_ = text.value_or("");
}

PLMHTTPBodyViewController::PLMHTTPBodyViewController(std::string body, std::optional<std::string> language)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      text_(std::move(body)),
      language_(std::move(language)) {}

PLMHTTPBodyViewController::~PLMHTTPBodyViewController() {
  PLMLogDebug("[PLMHTTPBodyViewController] Dealloc.");
}

void PLMHTTPBodyViewController::sheetDidLoad() {
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  if (raw_) setSheetTitle(PLMText::verbatim(encoding_));
  auto share = setBarButton(PLMListBarSlot::kRight, "export-button", [this] { exportButtonClicked(); });
  share->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SHARE").resolved());
  container().titleBar()->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  if (language_)
    highlighted_ = PLMTextHighlighter::highlightedString(*language_, text_, PLMColorPanel::isDarkMode(),
                                                         PLMFontPanel::monoDetailTextFont());
}

void PLMHTTPBodyViewController::exportButtonClicked() {
  presentShareSheet({text_}, container().titleBar()->rightButton().get());
}

std::vector<PLMListSection> PLMHTTPBodyViewController::sections() {
  PLMListRow row{.kind = &kBodyCell, .text = PLMText::verbatim(text_)};
  row.configure = [this](PLMUITableViewCell& cell) {
    auto label = cell.textLabel();
    label->setNumberOfLines(0);
    label->setFont(PLMFontPanel::monoDetailTextFont());
    if (highlighted_) label->setAttributedText(*highlighted_);
    cell.setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  };
  return {
      {.header = {.height = PLMWireframePanel::simpleHeaderViewTopSectionHeaderHeight()}, .rows = {std::move(row)}}};
}
