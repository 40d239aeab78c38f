#include "ui/screens/resources/PLMResourceParserParamTagsEditViewController.h"

#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"

PLMResourceParserParamTagsEditViewController::PLMResourceParserParamTagsEditViewController(
    std::string title, std::string description, std::string placeholder, std::optional<std::vector<std::string>> values,
    Update update)
    : PLMListSheetViewController({.fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .rowHeight = PLMWireframePanel::iOS26CellHeightSettings()}),
      pickerTitle_(std::move(title)),
      pickerDescription_(std::move(description)),
      pickerPlaceholder_(std::move(placeholder)),
      values_(values.value_or(std::vector<std::string>{})),
      updateBlock_(std::move(update)) {}

PLMResourceParserParamTagsEditViewController::~PLMResourceParserParamTagsEditViewController() {
  PLMLogDebug("[PLMResourceParserParamTagsEditViewController] Dealloc.");
}

void PLMResourceParserParamTagsEditViewController::sheetDidLoad() {
  container().titleBarButton()->setHidden(true);
  setBarButton(PLMListBarSlot::kLeft, "close-button", [this] {
    dismissNonInteractively();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  setBarButton(PLMListBarSlot::kRight, "save-button", [this] {
    rightButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_SAVE").resolved());
  setBarButton(PLMListBarSlot::kExtra, "add-button", [this] {
    addButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_VALUE").resolved());
}

std::vector<PLMListSection> PLMResourceParserParamTagsEditViewController::sections() {
  PLMListSection section{.kind = &PLMListCells::rightDetail};
  if (!pickerDescription_.empty())
    section.footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = PLMText::verbatim(pickerDescription_)};
  for (size_t i = 0; i < values_.size(); i++) {
    PLMListRow row{.text = PLMText::verbatim(values_[i]),
                   .accessory = PLMListAccessory::kDisclosure,
                   .onSelect = [this, i] { presentTextAlertForEditingIndex(int64_t(i)); }};
    row.fullSwipe = false;
    row.trailing.push_back({.color = PLMColorPanel::deleteColor(),
                            .image = PLMUIImage::systemImage("trash"),
                            .handler = [this, i](const PLMListSwipeAction::Done& done) {
                              const bool removed = removeValueAt(int64_t(i));
                              done(removed);
                              if (removed) reload();
                            }});
    section.rows.push_back(std::move(row));
  }
  return {std::move(section)};
}

void PLMResourceParserParamTagsEditViewController::presentTextAlertForEditingIndex(int64_t index) {
  const bool editing = index >= 0 && index < int64_t(values_.size());
  PLMAlert{.title = PLMText::verbatim(pickerTitle_),
           .fields = {{.placeholder = PLMText::verbatim(pickerPlaceholder_),
                       .text = editing ? values_[size_t(index)] : std::string(),
                       .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this, index](const std::vector<std::string>& texts) {
                          commitText(index, texts.empty() ? "" : texts.front());
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMResourceParserParamTagsEditViewController::commitText(int64_t index, const std::string& typed) {
  std::string text = plm_trimBlanks(typed);
  if (text.empty()) return;
  if (index < 0 || index >= int64_t(values_.size()))
    values_.push_back(std::move(text));
  else
    values_[size_t(index)] = std::move(text);
  reload();
}

bool PLMResourceParserParamTagsEditViewController::removeValueAt(int64_t index) {
  if (index < 0 || index >= int64_t(values_.size())) return false;
  values_.erase(values_.begin() + index);
  return true;
}

void PLMResourceParserParamTagsEditViewController::rightButtonClicked() {
  if (updateBlock_) updateBlock_(values_);
  dismissNonInteractively();
}
