#include "ui/screens/capture/PLMHTTPSessionDetailRows.h"

#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/capture/PLMHTTPExchangeText.h"

namespace PLMHTTPSessionDetailRows {

namespace {

using W = PLMWireframePanel;
const PLMListCellKind kRecordCell = PLMListCellKind::plain("PLMHTTPRecordTableViewCellReuseIdentifier");
const PLMListCellKind kTextCell = PLMListCellKind::plain("PLMHTTPRecordTableViewCellHTTPHeaderReuseIdentifier");

struct BodyRow {
  BodyView view;
  const char* id;
  const char* title;
};
constexpr BodyRow kBodyRows[] = {
    {BodyView::Text, "text", "PELLUMO_0156"},   {BodyView::JSON, "json", "PELLUMO_0157"},
    {BodyView::Hex, "hex", "PELLUMO_0158"},     {BodyView::Image, "image", "PELLUMO_0165"},
    {BodyView::Share, "share", "PELLUMO_0159"},
};
static_assert(int(kBodyRows[4].view) == 4, "one row per body view, in the enum's order");

PLMListRow styledRow(std::string id, PLMUIAttributedString text) {
  PLMListRow row{.id = std::move(id), .text = PLMText::verbatim(text.string())};
  row.configure = [text](PLMUITableViewCell& cell) {
    auto label = cell.textLabel();
    label->setNumberOfLines(0);
    // The label is measured in its own font: the header's, not the row's default.
    label->setFont(PLMFontPanel::HTTPRecordFont());
    label->setAttributedText(text);
    cell.setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  };
  return row;
}

PLMListSection headSection(const char* id, const char* title, const std::optional<std::string>& headers, bool request) {
  PLMListSection section{
      .id = id, .header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup, .title = title}, .kind = &kTextCell};
  section.rows.push_back(styledRow(kHeadRowId, headers ? (request ? PLMHTTPExchangeText::requestHead(*headers)
                                                                  : PLMHTTPExchangeText::responseHead(*headers))
                                                       : PLMUIAttributedString()));
  return section;
}

PLMListSection bodySection(bool request, bool has, const std::function<void(bool, BodyView)>& open) {
  PLMListSection section{
      .id = request ? kRequestBodyId : kResponseBodyId,
      .header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup, .title = request ? "PELLUMO_0152" : "PELLUMO_0154"},
      .kind = &kRecordCell,
      .rowHeight = W::iOS26CellHeightSettings()};
  if (!has) {
    section.rows.push_back({.id = kNoBodyRowId, .text = "PELLUMO_0162", .enabled = false});
    return section;
  }
  for (const auto& body : kBodyRows)
    section.rows.push_back({.id = body.id,
                            .text = body.title,
                            .accessory = PLMListAccessory::kDisclosure,
                            .onSelect = [open, request, view = body.view] { open(request, view); }});
  return section;
}

}  // namespace

const char* bodyRowId(BodyView view) {
  return kBodyRows[int(view)].id;
}

PLMListRow lineRow(std::string id, PLMText text) {
  PLMListRow row{.id = std::move(id), .text = std::move(text)};
  row.configure = [](PLMUITableViewCell& cell) {
    if (auto label = cell.textLabel()) {
      label->setNumberOfLines(0);
      label->setFont(PLMFontPanel::HTTPRecordFont());
    }
  };
  return row;
}

std::vector<PLMListSection> sections(const Exchange& e, std::function<void(bool request, BodyView)> open) {
  PLMListSection url{.id = kURLId,
                     .header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup,
                                .title = "PELLUMO_0155",
                                .height = W::simpleHeaderViewTopSectionHeaderHeight()},
                     .kind = &kTextCell};
  url.rows.push_back(styledRow(kURLId, PLMHTTPExchangeText::url(e.absoluteURL)));
  if (e.modifiedURL) url.rows.push_back(styledRow(kModifiedURLId, PLMHTTPExchangeText::url(*e.modifiedURL)));
  std::vector<PLMListSection> out;
  out.push_back(std::move(url));
  out.push_back(headSection(kRequestHeadId, "PELLUMO_0151", e.requestHeaders, true));
  out.push_back(bodySection(true, e.hasRequestBody, open));
  out.push_back(headSection(kResponseHeadId, "PELLUMO_0153", e.responseHeaders, false));
  out.push_back(bodySection(false, e.hasResponseBody, open));
  return out;
}

}  // namespace PLMHTTPSessionDetailRows
