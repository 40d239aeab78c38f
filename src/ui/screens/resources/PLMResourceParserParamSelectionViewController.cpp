#include "ui/screens/resources/PLMResourceParserParamSelectionViewController.h"

#include "platform/PLMLog.h"
#include "ui/kit/PLMWireframePanel.h"

PLMResourceParserParamSelectionViewController::PLMResourceParserParamSelectionViewController(
    PLMResourceParserSchemaResult schema, std::set<std::string> addedKeys, Picker picker)
    : PLMListSheetViewController({.dismissHaptic = true}),
      addedKeys_(std::move(addedKeys)),
      blockPicker_(std::move(picker)) {
  for (const auto& item : schema.sections) {
    if (item.type == PLMResourceParserItemType::Group) {
      std::vector<PLMResourceParserSchemaItem> keyed;
      for (const auto& inner : item.items.value_or(std::vector<PLMResourceParserSchemaItem>{}))
        if (!inner.key.empty()) keyed.push_back(inner);
      if (keyed.empty()) continue;
      sectionsItems_.push_back(std::move(keyed));
      sectionTitles_.push_back(item.title.value_or(""));
    } else if (!item.key.empty()) {
      sectionsItems_.push_back({item});
      sectionTitles_.push_back("");
    }
  }
}

PLMResourceParserParamSelectionViewController::~PLMResourceParserParamSelectionViewController() {
  PLMLogDebug("[PLMResourceParserParamSelectionViewController] Dealloc.");
}

std::vector<PLMListSection> PLMResourceParserParamSelectionViewController::sections() {
  std::vector<PLMListSection> out;
  for (size_t i = 0; i < sectionsItems_.size(); i++) {
    PLMListSection section{.kind = &PLMListCells::rightDetail,
                           .rowHeight = PLMWireframePanel::iOS26CellHeightSettings()};
    if (!sectionTitles_[i].empty())
      section.header = {
          .kind = &PLMListHeaders::headerInsetGroup, .title = PLMText::verbatim(sectionTitles_[i]), .clear = true};
    std::string footer;
    for (const auto& item : sectionsItems_[i]) {
      const bool added = addedKeys_.count(item.key) > 0;
      section.rows.push_back({.text = PLMText::verbatim(item.name()),
                              .accessory = PLMListAccessory::kDisclosure,
                              .enabled = !added,
                              .onSelect = [this, item] { pick(item); }});
      if (item.itemDescription && !item.itemDescription->empty())
        footer += (footer.empty() ? "" : "\n") + item.name() + ": " + *item.itemDescription;
    }
    if (!footer.empty())
      section.footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = PLMText::verbatim(footer)};
    out.push_back(std::move(section));
  }
  return out;
}

void PLMResourceParserParamSelectionViewController::pick(const PLMResourceParserSchemaItem& item) {
  if (isBeingDismissed() || addedKeys_.count(item.key)) return;
  // The item goes once the sheet is gone, so the opener can present its editor.
  dismissNonInteractively([picker = blockPicker_, item] {
    if (picker) picker(item);
  });
}
