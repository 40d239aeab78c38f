#include "ui/screens/resources/PLMResourceFormRows.h"

#include "platform/PLMStrings.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

constexpr const char* kFormTitles[] = {"PELLUMO_0221", "PELLUMO_0222", "PELLUMO_0223"};
constexpr const char* kFormDescriptions[] = {"PELLUMO_0039", "PELLUMO_0201", "PELLUMO_0202"};
constexpr int64_t kIntervals[] = {-1, 172800, 604800, 2592000};

size_t listIndex(PLMResourceFormKind kind) {
  return size_t(int64_t(kind) - int64_t(PLMResourceFormKind::ServerList));
}

PLMListHeader formHeader(PLMText title, PLMText detail) {
  return {
      .kind = &PLMListHeaders::headerInsetGroup, .title = std::move(title), .detail = std::move(detail), .clear = true};
}

// A text field of the form's height.
PLMListRow fieldRow(std::string id, PLMListRow row) {
  row.id = std::move(id);
  row.kind = &PLMListCells::textField;
  row.height = PLMWireframePanel::cellHeightLevel4();
  return row;
}

PLMListRow switchRow(std::string id, PLMText title, bool& value, const std::function<void()>& changed) {
  PLMListRow row = PLMListRow::switching(std::move(title), value);
  row.id = std::move(id);
  row.kind = &PLMListCells::fieldSwitch;
  if (changed)
    row.toggle->onChange = [&value, changed](bool on) {
      value = on;
      changed();
    };
  return row;
}

}  // namespace

const char* PLMResourceFormRows::title(PLMResourceFormKind kind) {
  return kFormTitles[listIndex(kind)];
}

std::string PLMResourceFormRows::intervalText(int64_t n) {
  if (n <= 0) return PLMText("PELLUMO_0170").resolved();
  auto reads = [](int64_t count, const char* unit) { return std::to_string(count) + " " + PLMText(unit).resolved(); };
  if (n <= 60) return reads(n, "PELLUMO_0638");
  if (n <= 3600) return reads(n / 60, "PELLUMO_0639");
  if (n <= 172800) return reads(n / 3600, "PELLUMO_0640");
  return reads(n / 86400, "PELLUMO_0641");
}

std::vector<PLMListSection> PLMResourceFormRows::sections(PLMResourceFormValues& values) const {
  if (kind == PLMResourceFormKind::ServerLinks) {
    PLMListRow links = fieldRow("links", PLMListRow::typing("PELLUMO_0041", values.text, PLMText::verbatim("ss://")));
    links.field->verbatim = true;
    return {{.id = "links",
             .header = formHeader("PELLUMO_0041", PLMText::verbatim(PLMText("PELLUMO_0038").resolved() + "\nss://")),
             .rows = {std::move(links)}}};
  }
  std::vector<PLMListSection> out;
  PLMListSection resource{.id = "resource",
                          .header = formHeader(kFormTitles[listIndex(kind)], kFormDescriptions[listIndex(kind)])};
  if (!values.localFilters) {
    resource.rows.push_back(fieldRow("tag", PLMListRow::typing("PELLUMO_0176", values.tag, "PELLUMO_0176")));
    PLMListRow inserted = switchRow("inserted", "PELLUMO_0743", values.insertedResource, nullptr);
    inserted.detail = "PELLUMO_0744";
    inserted.height = PLMWireframePanel::cellHeightLevel4();
    resource.rows.push_back(std::move(inserted));
    std::vector<PLMListOption> options;
    for (int64_t seconds : kIntervals) options.push_back({PLMText::verbatim(intervalText(seconds)), seconds});
    resource.rows.push_back(
        {.id = "interval",
         .text = "PELLUMO_0576",
         .detail = PLMText::verbatim(intervalText(values.updateInterval)),
         .accessory = PLMListAccessory::kDisclosure,
         .height = PLMWireframePanel::cellHeightLevel4(),
         .choice =
             PLMListChoice{{}, std::move(options), values.updateInterval, [&values, changed = changed](int64_t chosen) {
                             values.updateInterval = chosen;
                             changed();
                           }}});
  }
  // A URL, or a file of the Profiles folder that the button picks.
  PLMListRow location =
      fieldRow("location", PLMListRow::typing("PELLUMO_0637", values.text, PLMText::verbatim("https://")));
  location.field->verbatim = true;
  location.field->keyboard = PLMUIKeyboardType::URL;
  location.button = PLMText::verbatim(plm_uppercase(PLMText("PELLUMO_0754").resolved()));
  location.onButton = pickFile;
  resource.rows.push_back(std::move(location));
  out.push_back(std::move(resource));

  if (kind == PLMResourceFormKind::FilterList) {
    PLMListSection policy{.id = "policy",
                          .header = formHeader("PELLUMO_0226", "PELLUMO_0227"),
                          .rowHeight = PLMWireframePanel::cellHeightLevel1(),
                          .rows = {switchRow("single", "PELLUMO_0226", values.singlePolicyEnabled, changed)}};
    if (values.singlePolicyEnabled && policyNames) {
      std::vector<PLMListOption> names;
      int64_t chosen = 0;
      for (size_t i = 0; i < policyNames->size(); i++) {
        names.push_back({PLMText::verbatim((*policyNames)[i]), int64_t(i)});
        if ((*policyNames)[i] == values.policyName) chosen = int64_t(i);
      }
      policy.rows.push_back({.id = "policy",
                             .text = "PELLUMO_0228",
                             .detail = PLMText::verbatim(values.policyName),
                             .accessory = PLMListAccessory::kDisclosure,
                             .choice = PLMListChoice{"PELLUMO_0228", std::move(names), chosen,
                                                     [&values, names = policyNames, changed = changed](int64_t i) {
                                                       if (i < 0 || size_t(i) >= names->size()) return;
                                                       values.policyName = (*names)[size_t(i)];
                                                       changed();
                                                     }}});
    }
    out.push_back(std::move(policy));
  }
  if (localFiltersOffered)
    out.push_back({.id = "local filters",
                   .header = formHeader("PELLUMO_0844", "MESSAGE_REPLACE_LOCAL_FILTERS"),
                   .rowHeight = PLMWireframePanel::cellHeightLevel1(),
                   .rows = {switchRow("replace", "TITLE_REPLACE_LOCAL_FILTERS", values.localFilters, changed)}});
  return out;
}
