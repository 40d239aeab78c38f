#include "ui/screens/servers/PLMOptionSelectionViewController.h"

#include "platform/PLMLog.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMWireframePanel.h"

PLMOptionSelectionViewController::PLMOptionSelectionViewController(PLMText title, std::vector<std::string> options,
                                                                   std::optional<std::string> defaultOption,
                                                                   Picker picker)
    : PLMListSheetViewController({.rowHeight = PLMWireframePanel::iOS26CellHeightSettings()}),
      title_(std::move(title)),
      options_(std::move(options)),
      defaultOption_(std::move(defaultOption)),
      picker_(std::move(picker)) {}

PLMOptionSelectionViewController::~PLMOptionSelectionViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

void PLMOptionSelectionViewController::sheetDidLoad() {
  setSheetTitle(title_);
}

std::vector<PLMListSection> PLMOptionSelectionViewController::sections() {
  // The current value's section and the options', each row by its option.
  auto rowsOf = [this](const char* id, const std::vector<std::string>& options) {
    PLMListSection section{.id = id, .kind = &PLMListCells::rightDetailDefault};
    for (const auto& option : options)
      section.rows.push_back(
          {.id = option, .text = PLMText::verbatim(option), .onSelect = [this, option] { pick(option); }});
    return section;
  };
  std::vector<PLMListSection> out;
  if (defaultOption_) out.push_back(rowsOf(kCurrentId, {*defaultOption_}));
  out.push_back(rowsOf(kOptionsId, options_));
  return out;
}

void PLMOptionSelectionViewController::pick(const std::string& option) {
  // A second quick tap lands while the sheet closes: it chooses nothing.
  if (!picker_ || isBeingDismissed()) return;
  auto picker = std::move(picker_);
  picker_ = nullptr;
  picker(option);
  dismissNonInteractively();
}
