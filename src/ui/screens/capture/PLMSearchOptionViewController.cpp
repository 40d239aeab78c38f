#include "ui/screens/capture/PLMSearchOptionViewController.h"

#include "platform/PLMStrings.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/capture/PLMSearchOptionViewCell.h"

PLMSearchOptionViewController::PLMSearchOptionViewController(Options options,
                                                             std::function<void(const Options&)> completion)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped,
                                  .fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      options_(std::move(options)),
      completion_(std::move(completion)) {
  for (int field = 1; field <= 5; field++)
    if (auto it = options_.find(field); it != options_.end()) texts_[field] = it->second;
}

const char* PLMSearchOptionViewController::fieldId(int field) {
  static const char* const kIds[] = {"", "url", "request head", "request body", "response head", "response body"};
  return field >= 1 && field <= 5 ? kIds[field] : "";
}

const char* PLMSearchOptionViewController::fieldName(int field) {
  static const char* const kNames[] = {
      "", "PELLUMO_0596", "PELLUMO_0597", "PELLUMO_0598", "PELLUMO_0599", "PELLUMO_0600"};
  return field >= 1 && field <= 5 ? kNames[field] : "";
}

void PLMSearchOptionViewController::sheetDidLoad() {
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  setSheetTitle("PELLUMO_0595");
  auto done = setBarButton(PLMListBarSlot::kRight, "check-mark", [this] { doneButtonClicked(); });
  done->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SEARCH_DONE").resolved());
}

void PLMSearchOptionViewController::doneButtonClicked() {
  view()->endEditing(true);
  // Blanks and tabs around a text are no part of it; a field left blank searches nothing.
  for (int field = 1; field <= 5; field++) {
    const std::string text(plm_trimSpacesAndTabs(texts_[field]));
    if (text.empty())
      options_.erase(field);
    else
      options_[field] = text;
  }
  auto completion = completion_;
  auto options = options_;
  dismissButtonClicked();
  if (completion) completion(options);
}

const std::vector<std::string>& PLMSearchOptionViewController::quickFills(int field) {
  static const std::vector<std::string> kNone, kMethods{"GET", "POST", "PUT", "OPTIONS", "HEAD"},
      kKinds{"text", "json", "javascript", "image", "video"};
  return field == 2 ? kMethods : field == 4 ? kKinds : kNone;
}

void PLMSearchOptionViewController::quickFill(int field, const std::string& text, PLMUITextField* shown) {
  if (field < 1 || field > 5) return;
  // In place of what was typed; the field keeps the keyboard.
  texts_[field] = text;
  if (shown) shown->setText(text);
}

std::vector<PLMListSection> PLMSearchOptionViewController::sections() {
  PLMListSection fields{
      .id = kFieldsId, .kind = &PLMSearchOptionViewCell::kind(), .rowHeight = PLMWireframePanel::cellHeightLevel4()};
  for (int field = 1; field <= 5; field++) {
    auto row = PLMListRow::typing(fieldName(field), texts_[field]);
    row.id = fieldId(field);
    row.field->verbatim = true;
    row.configure = [this, field](PLMSearchOptionViewCell& search) {
      const auto& fills = quickFills(field);
      search.showFills(fills);
      for (size_t i = 0; i < fills.size() && i < search.fillButtons().size(); i++) {
        auto& button = *search.fillButtons()[i];
        button.removeAllTargets();
        onTap(button,
              [this, field, text = fills[i], shown = search.textField().get()] { quickFill(field, text, shown); });
      }
    };
    fields.rows.push_back(std::move(row));
  }
  std::vector<PLMListSection> out{std::move(fields)};
  if (!domains_.empty()) {
    PLMListSection hosts{.id = kDomainsId,
                         .header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0601", .clear = true}};
    for (const auto& domain : domains_)
      hosts.rows.push_back({.id = domain, .text = PLMText::verbatim(domain), .onSelect = [this, domain] {
                              texts_[1] = domain;
                              update();
                            }});
    out.push_back(std::move(hosts));
  }
  return out;
}
