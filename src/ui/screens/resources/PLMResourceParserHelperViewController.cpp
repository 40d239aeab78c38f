#include "ui/screens/resources/PLMResourceParserHelperViewController.h"

#include <set>

#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceParserOptionText.h"
#include "ui/screens/resources/PLMResourceParserParamSelectViewController.h"

namespace {
using Type = PLMResourceParserItemType;
}  // namespace

PLMResourceParserHelperViewController::PLMResourceParserHelperViewController(
    std::string helperScript, PLMResourceParserOptions::Resource resource, std::string currentHash, SaveHash saveHash)
    : PLMListSheetViewController({.fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .rowHeight = PLMWireframePanel::iOS26CellHeightSettings()}),
      helperScript_(std::move(helperScript)),
      resource_(std::move(resource)),
      currentHash_(std::move(currentHash)),
      saveHash_(std::move(saveHash)) {}

PLMResourceParserHelperViewController::~PLMResourceParserHelperViewController() {
  PLMLogDebug("[PLMResourceParserHelperViewController] Dealloc.");
}

void PLMResourceParserHelperViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0440");
  setBarButton(PLMListBarSlot::kLeft, "close-button", [this] {
    dismissNonInteractively();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  saveButton_ = setBarButton(PLMListBarSlot::kRight, "save-button", [this] { rightButtonClicked(); });
  saveButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_SAVE").resolved());
  addButton_ = setBarButton(PLMListBarSlot::kExtra, "add-button", [this] { addButtonClicked(); });
  addButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_PARSER_OPTION").resolved());
  saveButton_->setEnabled(false);
  addButton_->setEnabled(false);
  PLMResourceParserOptions::Session::open(helperScript_, resource_,
                                          guarded([this](std::shared_ptr<PLMResourceParserOptions::Session> session) {
                                            session_ = std::move(session);
                                            if (!session_) {
                                              loaded_ = true;
                                              return reload();
                                            }
                                            saveButton_->setEnabled(true);
                                            addButton_->setEnabled(true);
                                            reloadFromHash(currentHash_);
                                          }));
}

void PLMResourceParserHelperViewController::viewDidAppear(bool animated) {
  PLMListSheetViewController::viewDidAppear(animated);
  appeared_ = true;
  maybeAddOnFirstLoad();
}

// A resource without options opens on the list of options to add, once.
void PLMResourceParserHelperViewController::maybeAddOnFirstLoad() {
  if (!firstLoading_ || !appeared_ || !loaded_) return;
  firstLoading_ = false;
  if (currentHash_.empty()) addButtonClicked();
}

void PLMResourceParserHelperViewController::reloadFromHash(const std::string& hash) {
  session_->resultFromHash(
      hash, guarded([this](std::optional<PLMResourceParserSchemaResult> result) {
        currentResult_ = std::move(result);
        unknownString_ = currentResult_ ? currentResult_->unknown : std::nullopt;
        visibleItems_.clear();
        editedValues_.clear();
        if (currentResult_)
          for (const auto& item : currentResult_->sections) {
            if (item.type == Type::Group) {
              for (const auto& inner : item.items.value_or(std::vector<PLMResourceParserSchemaItem>{}))
                if (!inner.key.empty()) visibleItems_.push_back(inner);
            } else if (!item.key.empty()) {
              visibleItems_.push_back(item);
            }
          }
        // A key named twice shares one value: the first one's.
        for (const auto& item : visibleItems_)
          if (!editedValues_.count(item.key))
            editedValues_[item.key] = std::holds_alternative<std::monostate>(item.value)
                                          ? PLMResourceParserSchemaItem::emptyValue(item.type)
                                          : item.value;
        loaded_ = true;
        reload();
        maybeAddOnFirstLoad();
      }));
}

const PLMResourceParserSchemaItem* PLMResourceParserHelperViewController::itemFor(const std::string& key) const {
  for (const auto& item : visibleItems_)
    if (item.key == key) return &item;
  return nullptr;
}

std::vector<PLMListSection> PLMResourceParserHelperViewController::sections() {
  std::vector<PLMListSection> out;
  for (const auto& item : visibleItems_) {
    const std::string key = item.key;
    const PLMResourceParserOptionValue& value = editedValues_[key];
    PLMListRow row{.text = PLMText::verbatim(item.name())};
    if (item.type == Type::Switch) {
      row.kind = &PLMListCells::settingsSwitch;
      const bool* on = std::get_if<bool>(&value);
      row.toggle = PLMListSwitch{.on = on && *on, .onChange = [this, key](bool on) { editedValues_[key] = on; }};
    } else {
      row.kind = &PLMListCells::rightDetail;
      row.detail = PLMText::verbatim(PLMResourceParserOptionText::detail(item, value));
      row.accessory = PLMListAccessory::kDisclosure;
      row.onSelect = [this, key] { openEditor(key); };
    }
    row.fullSwipe = false;
    row.trailing.push_back({.color = PLMColorPanel::deleteColor(),
                            .image = PLMUIImage::systemImage("trash"),
                            .handler = [this, key](const PLMListSwipeAction::Done& done) {
                              const bool removed = removeOption(key);
                              done(removed);
                              if (removed) reload();
                            }});
    PLMListSection section{.rows = {std::move(row)}};
    if (item.itemDescription && !item.itemDescription->empty())
      section.footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup,
                        .title = PLMText::verbatim(*item.itemDescription)};
    out.push_back(std::move(section));
  }
  return out;
}

bool PLMResourceParserHelperViewController::removeOption(const std::string& key) {
  for (auto it = visibleItems_.begin(); it != visibleItems_.end(); ++it)
    if (it->key == key) {
      visibleItems_.erase(it);
      // Another row of the same key keeps its value.
      if (!itemFor(key)) editedValues_.erase(key);
      return true;
    }
  return false;
}

void PLMResourceParserHelperViewController::openEditor(const std::string& key) {
  const PLMResourceParserSchemaItem* found = itemFor(key);
  if (!found) return;
  const PLMResourceParserSchemaItem item = *found;
  const PLMResourceParserOptionValue value = editedValues_[key];
  switch (item.type) {
    case Type::Select: {
      const auto* current = std::get_if<std::string>(&value);
      PLMOpen(*this, PLMTo::ParserOptionValue{.title = item.name(),
                                              .options = item.options,
                                              .defaultValue = current ? std::optional(*current) : std::nullopt,
                                              .picker = guarded([this, key](const std::string& chosen) {
                                                editedValues_[key] = chosen;
                                                reload();
                                              })});
      return;
    }
    case Type::Tags: {
      const auto* tags = std::get_if<std::vector<std::string>>(&value);
      PLMOpen(*this, PLMTo::ParserOptionTags{.title = item.name(),
                                             .description = item.itemDescription.value_or(""),
                                             .placeholder = item.placeholder.value_or(""),
                                             .values = tags ? std::optional(*tags) : std::nullopt,
                                             .update = guarded([this, key](const std::vector<std::string>& list) {
                                               editedValues_[key] = list;
                                               reload();
                                             })});
      return;
    }
    case Type::Text: {
      const auto* text = std::get_if<std::string>(&value);
      PLMAlert{.title = PLMText::verbatim(item.name()),
               .message = PLMText::verbatim(item.itemDescription.value_or("")),
               .fields = {{.placeholder = PLMText::verbatim(item.placeholder.value_or("")),
                           .text = text ? *text : std::string(),
                           .keyboard = PLMResourceParserOptionText::keyboard(item.keyboardType),
                           .verbatim = true}},
               .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                            [this, key](const std::vector<std::string>& texts) {
                              editedValues_[key] = texts.empty() ? std::string() : texts.front();
                              reload();
                            }},
                           {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
          .present(*this);
      return;
    }
    default:
      return;
  }
}

void PLMResourceParserHelperViewController::addButtonClicked() {
  if (!session_) return;
  session_->fetchSchema(guarded([this](std::optional<PLMResourceParserSchemaResult> schema) {
    if (!schema || schema->sections.empty()) return;
    std::set<std::string> added;
    for (const auto& [key, value] : editedValues_) added.insert(key);
    PLMOpen(*this, PLMTo::ParserOptionList{
                       .schema = std::move(*schema),
                       .addedKeys = std::move(added),
                       .picker = guarded([this](const PLMResourceParserSchemaItem& item) { append(item); })});
  }));
}

void PLMResourceParserHelperViewController::append(const PLMResourceParserSchemaItem& item) {
  if (item.key.empty()) return;
  editedValues_[item.key] = PLMResourceParserSchemaItem::emptyValue(item.type);
  visibleItems_.push_back(item);
  reload();
  if (item.type == Type::Switch) return;
  PLMUIClock::shared().after(0, guarded([this, key = item.key] { openEditor(key); }));
}

void PLMResourceParserHelperViewController::rightButtonClicked() {
  if (!session_) return dismissNonInteractively();
  if (saving_) return;
  PLMDictionary values;
  for (const auto& [key, value] : editedValues_) values[key] = PLMResourceParserValueObject(value);
  if (unknownString_ && !unknownString_->empty()) values["__unknown"] = PLMValue(*unknownString_);
  saving_ = true;
  session_->hashFromValues(std::move(values), guarded([this](std::optional<std::string> hash) {
                             saving_ = false;
                             if (!hash) return;
                             if (saveHash_) saveHash_(*hash);
                             dismissNonInteractively();
                           }));
}
