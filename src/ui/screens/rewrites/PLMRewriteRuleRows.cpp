#include "ui/screens/rewrites/PLMRewriteRuleRows.h"

#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

using F = PLMRewriteStore::Fields;
using FieldRow = PLMRewriteRuleRows::FieldRow;

// Rows 3 and 4 of each action, by code (0 none chosen, 1-20 the actions).
struct ActionRows {
  std::vector<FieldRow> rows;
};
const FieldRow kRedirect{"PELLUMO_0491", "https://example.com/new-path/", &F::param};
const FieldRow kBodyCompare{"PELLUMO_0494", "\"info\":\\[.+\\],", &F::param};
const FieldRow kBodyReplace{"PELLUMO_0493", "\"info\":[],", &F::alternate};
const FieldRow kFilter{"PELLUMO_0877", "'.[0]'", &F::param};
FieldRow script(const char* placeholder) {
  return {"PELLUMO_0499", placeholder, &F::location};
}

const std::vector<ActionRows>& rewriteActionRows() {
  static const std::vector<ActionRows> rows = {
      {},  // 0 none chosen
      {},
      {},
      {},
      {},
      {},  // 1-5 rejects
      {{kRedirect}},
      {{kRedirect}},  // 6, 7
      {{{"PELLUMO_0492", "(\\r\\n)User-Agent:.+(\\r\\n)", &F::param},
        {"PELLUMO_0493", "$1User-Agent: Mozilla$2", &F::alternate}}},  // 8 request-header
      {{kBodyCompare, kBodyReplace}},                                  // 9 request-body
      {{kFilter}},                                                     // 10 jsonjq-request-body
      {{{"PELLUMO_0492", "(\\r\\n)Date:.+(\\r\\n)", &F::param},
        {"PELLUMO_0493", "$1Date: Mon, 21 Jun 2021 05:12:26 GMT$2", &F::alternate}}},  // 11 response-header
      {{kBodyCompare, kBodyReplace}},                                                  // 12 response-body
      {{kFilter}},                                                                     // 13 jsonjq-response-body
      {{{"PELLUMO_0495", "text/html", &F::param}, {"PELLUMO_0496", "index.html", &F::location}}},  // 14
      {{script("request-header.js")}},
      {{script("request-body.js")}},
      {{script("response-header.js")}},
      {{script("response-body.js")}},
      {{script("echo-response.js")}},
      {{script("echo-response.js")}},
  };
  return rows;
}

std::string rewriteActionName(uint64_t action) {
  const auto& names = PLMRewriteStore::actionNames();
  return action >= 1 && action <= names.size() ? names[action - 1] : "";
}

}  // namespace

std::vector<FieldRow> PLMRewriteRuleRows::ofAction(uint64_t action) {
  if (action >= rewriteActionRows().size()) return {};
  std::vector<FieldRow> out{{"PELLUMO_0490", "^https://example\\.com/path/", &F::url},
                            {"PELLUMO_0847", "^POST", &F::header}};
  for (const auto& row : rewriteActionRows()[action].rows) out.push_back(row);
  return out;
}

std::string PLMRewriteRuleRows::refusalMessage(uint64_t action, const PLMRewriteStore::Refusal& refusal) {
  using P = PLMRewriteStore::Problem;
  static constexpr std::pair<P, const char*> kTexts[] = {
      {P::kNoAction, "MESSAGE_RULE_ACTION"},    {P::kEmpty, "MESSAGE_RULE_EMPTY"},
      {P::kNotASCII, "MESSAGE_RULE_NOT_ASCII"}, {P::kNoExpression, "MESSAGE_RULE_EXPRESSION"},
      {P::kNoFilter, "MESSAGE_RULE_FILTER"},    {P::kNoLocation, "MESSAGE_RULE_LOCATION"},
      {P::kUnreadLine, "MESSAGE_RULE_LINE"},
  };
  const char* key = "MESSAGE_RULE_LINE";
  for (const auto& [problem, text] : kTexts)
    if (problem == refusal.problem) key = text;
  std::string message = PLMText(key).resolved();
  // The field by the title its row shows, without the mark of a needed field.
  std::string title;
  for (const auto& row : ofAction(action))
    if (row.field == refusal.field) title = PLMText(row.label).resolved();
  while (!title.empty() && (title.back() == '*' || title.back() == ' ')) title.pop_back();
  if (const size_t at = message.find("%@"); at != std::string::npos) message.replace(at, 2, title);
  return message;
}

// A row's id: the field it edits.
static const char* fieldId(std::string F::*field) {
  static constexpr std::pair<std::string F::*, const char*> kIds[] = {{&F::url, "url"},
                                                                      {&F::header, "header"},
                                                                      {&F::param, "param"},
                                                                      {&F::alternate, "alternate"},
                                                                      {&F::location, "location"}};
  for (const auto& [member, id] : kIds)
    if (member == field) return id;
  return "";
}

std::vector<PLMListSection> PLMRewriteRuleRows::sections(PLMRewriteStore::Fields& fields) const {
  PLMText description = "PELLUMO_0214";
  if (readOnly && resourceRule) {
    const std::string& tag = resourceRule->resourceTag;
    description = PLMText::verbatim((tag.empty() ? "" : tag + " - ") + resourceRule->resourceURL + "\n" +
                                    PLMText("PELLUMO_0218").resolved());
  }
  PLMListSection rule{
      .id = "rule",
      .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0213", .detail = description},
      .kind = &PLMListCells::textField,
      .rowHeight = PLMWireframePanel::rewriteDetailViewCellHeight()};
  rule.rows.push_back({.id = "action",
                       .kind = &PLMListCells::rightDetail,
                       .text = "PELLUMO_0489",
                       .detail = fields.action ? PLMText::verbatim(rewriteActionName(fields.action))
                                               : (readOnly ? PLMText() : PLMText("PELLUMO_0096")),
                       .enabled = !readOnly,
                       .onSelect = pickAction});
  for (const auto& entry : ofAction(fields.action)) {
    PLMListRow row = PLMListRow::typing(entry.label, fields.*entry.field,
                                        readOnly ? PLMText() : PLMText::verbatim(entry.placeholder));
    row.id = fieldId(entry.field);
    row.field->verbatim = true;
    row.enabled = !readOnly;
    rule.rows.push_back(std::move(row));
  }
  std::vector<PLMListSection> out{std::move(rule)};
  if (destination)
    out.push_back({.id = "destination",
                   .kind = &PLMListCells::rightDetail,
                   .rows = {{.id = "destination",
                             .text = "PELLUMO_0878",
                             .detail = destination->empty() ? PLMText("TITLE_REWRITE_LOCAL_SECTION")
                                                            : PLMText::verbatim(*destination),
                             .onSelect = pickDestination}}});
  return out;
}
