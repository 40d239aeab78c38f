#include "ui/screens/panels/PLMInterfaceContentViewController.h"

#include "platform/PLMDispatch.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIPasteboard.h"

namespace {

using W = PLMWireframePanel;

// One address: a label between the margins, an inner hairline under every row but the
// section's last.
class InterfaceCell : public PLMUITableViewCell {
 public:
  InterfaceCell(PLMUITableViewCellStyle style, std::string identifier)
      : PLMUITableViewCell(style, std::move(identifier)) {
    setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
    setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
    lines = plm_makeCellHairlines(*this, nullptr, W::marginLeft());
    for (auto& line : {lines.top, lines.separator, lines.bottom}) line->setHidden(true);
    primaryLabel = std::make_shared<PLMUILabel>();
    primaryLabel->setFont(PLMFontPanel::interfaceCellTextFont());
    primaryLabel->setTextColor(PLMColorPanel::textColor());
    primaryLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto& c = *contentView();
    c.addSubview(primaryLabel);
    PLMUILayoutConstraint::activate({
        primaryLabel->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
        primaryLabel->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
        primaryLabel->centerYAnchor().constraintEqualTo(c.centerYAnchor()),
    });
  }
  std::string className() const override { return "PLMInterfaceTableViewCell"; }
  std::shared_ptr<PLMUILabel> primaryLabel;
  PLMCellHairlines lines;
};

const PLMListCellKind& interfaceKind() {
  static const PLMListCellKind kind =
      PLMListCellKind::of<InterfaceCell>("PLMInterfaceTableViewCellReuseIdentifier",
                                         [](InterfaceCell& cell, const PLMListRow& row, const PLMListPlace& at) {
                                           cell.lines.separator->setHidden(at.last());
                                           cell.primaryLabel->setText(row.text.resolved());
                                           return PLMListControls{};
                                         });
  return kind;
}

}  // namespace

PLMInterfaceContentViewController::PLMInterfaceContentViewController(
    std::string title, std::function<std::vector<PLMInterface>()> interfaces,
    std::function<void(std::function<void(std::optional<std::string>)>)> networkName)
    : PLMListSheetViewController({.rowHeight = W::iOS26CellHeightSettings()}),
      customTitle_(std::move(title)),
      source_(std::move(interfaces)),
      networkName_(std::move(networkName)) {
  interfaces_ = source_();
}

const std::shared_ptr<PLMTitleBar>& PLMInterfaceContentViewController::titleBar() const {
  return container().titleBar();
}

const std::shared_ptr<PLMUITableView>& PLMInterfaceContentViewController::listView() const {
  return container().tableView();
}

void PLMInterfaceContentViewController::sheetDidLoad() {
  setSheetTitle(PLMText::verbatim(customTitle_));
  // The answer may come on another queue; the sheet may be gone by then.
  networkName_([weak = weak_from_this()](std::optional<std::string> name) {
    PLMDispatchQueue::main()->async([weak, name] {
      auto self = std::static_pointer_cast<PLMInterfaceContentViewController>(weak.lock());
      if (!self) return;
      self->setSheetTitle(PLMText::verbatim(name && !name->empty() ? *name : self->customTitle_));
    });
  });
}

std::vector<PLMListSection> PLMInterfaceContentViewController::sections() {
  std::vector<PLMListSection> out;
  for (const PLMInterface& interface : interfaces_) {
    // The title stands on the list's background, not on a band across the cards' width.
    PLMListSection section{.id = interface.name,
                           .header = {.kind = &PLMListHeaders::simpleHeader,
                                      .title = PLMText::verbatim(plm_uppercase(interface.name)),
                                      .height = out.empty() ? W::simpleHeaderViewTopSectionHeaderHeight()
                                                            : W::simpleHeaderViewDefaultSectionHeaderHeight(),
                                      .clear = true},
                           .kind = &interfaceKind()};
    for (const std::string& address : interface.IPAddresses)
      section.rows.push_back(
          {.id = address, .text = PLMText::verbatim(address), .menu = {{.title = "ACTION_COPY", .handler = [address] {
                                                                          PLMUIPasteboard::general().setString(address);
                                                                        }}}});
    out.push_back(std::move(section));
  }
  return out;
}
