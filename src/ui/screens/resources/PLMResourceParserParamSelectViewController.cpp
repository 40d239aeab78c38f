#include "ui/screens/resources/PLMResourceParserParamSelectViewController.h"

#include "platform/PLMLog.h"
#include "ui/kit/PLMWireframePanel.h"

PLMResourceParserParamSelectViewController::PLMResourceParserParamSelectViewController(
    std::string title, std::vector<PLMResourceParserSchemaOption> options, std::optional<std::string> defaultValue,
    Picker picker)
    : PLMListSheetViewController({.dismissHaptic = false, .rowHeight = PLMWireframePanel::iOS26CellHeightSettings()}),
      pickerTitle_(std::move(title)),
      optionArray_(std::move(options)),
      defaultValue_(std::move(defaultValue)),
      blockPicker_(std::move(picker)) {}

PLMResourceParserParamSelectViewController::~PLMResourceParserParamSelectViewController() {
  PLMLogDebug("[PLMResourceParserParamSelectViewController] Dealloc.");
}

void PLMResourceParserParamSelectViewController::sheetDidLoad() {
  setSheetTitle(PLMText::verbatim(pickerTitle_));
}

std::vector<PLMListSection> PLMResourceParserParamSelectViewController::sections() {
  PLMListSection section{.kind = &PLMListCells::checkMark};
  for (const auto& option : optionArray_)
    section.rows.push_back({.text = PLMText::verbatim(option.label),
                            .accessory = defaultValue_ && *defaultValue_ == option.value ? PLMListAccessory::kCheckmark
                                                                                         : PLMListAccessory::kNone,
                            .onSelect = [this, option] { pick(option); }});
  return {std::move(section)};
}

void PLMResourceParserParamSelectViewController::pick(const PLMResourceParserSchemaOption& option) {
  if (isBeingDismissed()) return;
  if (blockPicker_) blockPicker_(option.value);
  dismissNonInteractively();
}
