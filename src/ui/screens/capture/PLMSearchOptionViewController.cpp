#include "ui/screens/capture/PLMSearchOptionViewController.h"

#include "ui/kit/PLMTitleBar.h"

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
  for (int field = 1; field <= 5; field++) options_[field] = texts_[field];
  auto completion = completion_;
  auto options = options_;
  dismissButtonClicked();
  if (completion) completion(options);
}

std::vector<PLMListSection> PLMSearchOptionViewController::sections() {
  PLMListSection fields{.kind = &PLMListCells::textField};
  for (int field = 1; field <= 5; field++) {
    auto row = PLMListRow::typing(fieldName(field), texts_[field]);
    row.field->verbatim = true;
    fields.rows.push_back(std::move(row));
  }
  std::vector<PLMListSection> out{std::move(fields)};
  if (!domains_.empty()) {
    PLMListSection hosts{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0601", .clear = true}};
    for (const auto& domain : domains_)
      hosts.rows.push_back({.text = PLMText::verbatim(domain), .onSelect = [this, domain] {
                              texts_[1] = domain;
                              reloadSection(0);
                            }});
    out.push_back(std::move(hosts));
  }
  return out;
}
