#include "ui/screens/menu/PLMDocumentViewController.h"

#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIFont.h"

namespace {
const PLMListCellKind kDocumentCell = PLMListCellKind::plain("PLMDocumentViewControllerCellReuseIdentifier");
}  // namespace

PLMDocumentViewController::PLMDocumentViewController(std::string document, bool highlighted)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .titleScrollsToTop = true}),
      document_(std::move(document)),
      highlighted_(highlighted) {}

PLMDocumentViewController::~PLMDocumentViewController() {
  PLMLogDebug("[PLMDocumentViewController] Dealloc.");
}

void PLMDocumentViewController::sheetDidLoad() {
  if (!title_.empty()) setSheetTitle(title_);
  container().titleBar()->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  if (showScrollToBottomButton_) {
    auto button = setBarButton(PLMListBarSlot::kRight, "config", [this] { scrollTextToEnd(); });
    const auto symbol =
        PLMUIImage::systemImage("arrow.down.to.line", PLMWireframePanel::navicationBarButtonImageConfiguration());
    button->setImage(symbol, PLMUIControlState::Normal);
    button->setImage(symbol, PLMUIControlState::Highlighted);
    button->setAccessibilityLabel("scroll to bottom");
  }
}

void PLMDocumentViewController::scrollTextToEnd() {
  if (isViewLoaded() && tableView().numberOfRowsInSection(0) > 0)
    tableView().scrollToRow({0, 0}, PLMUITableViewScrollPosition::Bottom, false);
}

std::vector<PLMListSection> PLMDocumentViewController::sections() {
  PLMListRow row{.kind = &kDocumentCell, .text = PLMText::verbatim(document_)};
  row.configure = [](PLMUITableViewCell& cell) {
    auto label = cell.textLabel();
    label->setNumberOfLines(0);
    label->setFont(PLMUIFont::monospacedSystemFont(13));
    cell.setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  };
  return {{.rows = {std::move(row)}}};
}
