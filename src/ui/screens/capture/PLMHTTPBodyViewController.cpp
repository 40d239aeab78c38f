#include "ui/screens/capture/PLMHTTPBodyViewController.h"

#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTextHighlighter.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace {
const PLMListCellKind kBodyCell = PLMListCellKind::plain("PLMHTTPBodyViewControllerCellReuseIdentifier");
}  // namespace

PLMHTTPBodyViewController::PLMHTTPBodyViewController(PLMData rawData, std::string encoding)
    : PLMListSheetViewController(
          {.style = PLMUITableViewStyle::Grouped, .fullBarButton = true, .titleScrollsToTop = false}),
      encoding_(std::move(encoding)),
      rawData_(std::move(rawData)),
      raw_(true) {
  auto text = PLMHTTPContent::textInEncoding(plm_bytes(rawData_), encoding_);
  if (!text || text->empty()) {
    encoding_ = "US-ASCII";
    text = PLMHTTPContent::textInEncoding(plm_bytes(rawData_), encoding_);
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
  if (raw_) {
    setSheetTitle(PLMText::verbatim(encoding_));
    if (auto title = container().titleBarButton()) {
      title->setAccessibilityLabel(PLMText("PELLUMO_0237").resolved());
      onTap(*title, [this] { titleButtonClicked(); });
    }
  }
  auto share = setBarButton(PLMListBarSlot::kRight, "export-button", [this] { exportButtonClicked(); });
  share->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SHARE").resolved());
  container().titleBar()->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  if (language_)
    highlighted_ = PLMTextHighlighter::highlightedString(*language_, text_, PLMColorPanel::isDarkMode(),
                                                         PLMFontPanel::monoDetailTextFont());
}

void PLMHTTPBodyViewController::titleButtonClicked() {
  if (!raw_) return;
  std::vector<PLMAlert::Action> actions;
  for (const auto& name : plm_availableCharsets())
    actions.push_back({PLMText::verbatim(name), PLMUIAlertActionStyle::Default, false, [this, name] {
                         if (!showInCharset(name))
                           PLMAlert{.title = "TITLE_ERROR",
                                    .message = "PELLUMO_0238",
                                    .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
                               .present(*this);
                       }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.message = PLMText::verbatim(plm_uppercase(PLMText("PELLUMO_0237").resolved())),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}

bool PLMHTTPBodyViewController::showInCharset(const std::string& charset) {
  auto text = PLMHTTPContent::textInEncoding(plm_bytes(rawData_), charset);
  if (!text) return false;
  // The title names what is shown; the encoding the body came in stays as it was.
  text_ = std::move(*text);
  setSheetTitle(PLMText::verbatim(charset));
  reload();
  return true;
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
