#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"

#include "hub/PLMSwitches.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"

namespace {

using F = PLMRewriteStore::Fields;
using FieldRow = PLMRewriteDetailViewController::FieldRow;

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

std::vector<FieldRow> PLMRewriteDetailViewController::rowsOfAction(uint64_t action) {
  if (action >= rewriteActionRows().size()) return {};
  std::vector<FieldRow> out{{"PELLUMO_0490", "^https://example\\.com/path/", &F::url},
                            {"PELLUMO_0847", "^POST", &F::header}};
  for (const auto& row : rewriteActionRows()[action].rows) out.push_back(row);
  return out;
}

std::string PLMRewriteDetailViewController::refusalMessage(uint64_t action, const PLMRewriteStore::Refusal& refusal) {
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
  for (const auto& row : rowsOfAction(action))
    if (row.field == refusal.field) title = PLMText(row.label).resolved();
  while (!title.empty() && (title.back() == '*' || title.back() == ' ')) title.pop_back();
  if (const size_t at = message.find("%@"); at != std::string::npos) message.replace(at, 2, title);
  return message;
}

PLMRewriteDetailViewController::PLMRewriteDetailViewController(std::shared_ptr<PLMRewriteStore> rewrites,
                                                               std::optional<PLMRewriteRecord> rule, bool fadeIn)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      rewrites_(std::move(rewrites)),
      originalRewrite_(std::move(rule)),
      tabs_(*this, PLMEditorTabs::Kind::Rewrite, fadeIn) {
  if (originalRewrite_) fields = PLMRewriteStore::fieldsOf(*originalRewrite_);
}

void PLMRewriteDetailViewController::viewDidAppear(bool animated) {
  PLMListSheetViewController::viewDidAppear(animated);
  tabs_.didAppear();
}

void PLMRewriteDetailViewController::sheetDidLoad() {
  auto [close, done] = PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); });
  // What was typed is not lost on a close.
  opened_ = typed();
  askBeforeClosing("MESSAGE_DISCARD_REWRITE", [this] { return editEnabled_ && typed() != opened_; });
  if (done && (!editEnabled_ || (originalRewrite_ && !originalRewrite_->local()))) done->setEnabled(false);
  tabs_.install(isCreatingNewRewrite());
}

std::vector<PLMListSection> PLMRewriteDetailViewController::sections() {
  const bool readOnly = !editEnabled_;
  PLMText description = "PELLUMO_0214";
  if (readOnly && originalRewrite_) {
    const std::string& tag = originalRewrite_->resourceTag;
    description = PLMText::verbatim((tag.empty() ? "" : tag + " - ") + originalRewrite_->resourceURL + "\n" +
                                    PLMText("PELLUMO_0218").resolved());
  }
  PLMListSection rule{
      .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0213", .detail = description},
      .kind = &PLMListCells::textField,
      .rowHeight = PLMWireframePanel::rewriteDetailViewCellHeight()};
  PLMListRow action{.kind = &PLMListCells::rightDetail,
                    .text = "PELLUMO_0489",
                    .detail = fields.action ? PLMText::verbatim(rewriteActionName(fields.action))
                                            : (readOnly ? PLMText() : PLMText("PELLUMO_0096")),
                    .enabled = !readOnly,
                    .onSelect = [this] { presentActionPicker(); }};
  rule.rows.push_back(std::move(action));
  for (const auto& entry : rowsOfAction(fields.action)) {
    PLMListRow row = PLMListRow::typing(entry.label, fields.*entry.field,
                                        readOnly ? PLMText() : PLMText::verbatim(entry.placeholder));
    row.field->verbatim = true;
    row.enabled = !readOnly;
    rule.rows.push_back(std::move(row));
  }
  std::vector<PLMListSection> out{std::move(rule)};
  if (isCreatingNewRewrite())
    out.push_back({.kind = &PLMListCells::rightDetail,
                   .rows = {{.text = "PELLUMO_0878",
                             .detail = snippetPath.empty() ? PLMText("TITLE_REWRITE_LOCAL_SECTION")
                                                           : PLMText::verbatim(snippetPath),
                             .onSelect = [this] { presentDestinationPicker(); }}}});
  return out;
}

void PLMRewriteDetailViewController::chooseAction(const std::string& name) {
  const uint64_t code = PLMRewriteStore::actionOfName(name);
  if (code == fields.action) return;
  fields.action = code;
  reload();
}

void PLMRewriteDetailViewController::chooseDestination(const std::optional<std::string>& snippet) {
  snippetPath = snippet.value_or("");
  reload();
}

void PLMRewriteDetailViewController::presentActionPicker() {
  if (!editEnabled_ || isBeingDismissed()) return;
  view()->endEditing(true);
  std::vector<PLMAlert::Action> actions;
  for (const auto& name : PLMRewriteStore::actionNames())
    actions.push_back(
        {PLMText::verbatim(name), PLMUIAlertActionStyle::Default, false, [this, name] { chooseAction(name); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = "PELLUMO_0093", .style = PLMUIAlertControllerStyle::ActionSheet, .actions = std::move(actions)}
      .present(*this);
}

void PLMRewriteDetailViewController::presentDestinationPicker() {
  if (!editEnabled_ || isBeingDismissed()) return;
  view()->endEditing(true);
  std::vector<PLMAlert::Action> actions;
  actions.push_back({PLMText::verbatim(PLMText("PELLUMO_0844").resolved() + " ( " +
                                       PLMText("TITLE_REWRITE_LOCAL_SECTION").resolved() + " )"),
                     PLMUIAlertActionStyle::Default, false, [this] { chooseDestination(std::nullopt); }});
  for (const auto& name : rewrites_->snippetDestinations())
    actions.push_back(
        {PLMText::verbatim(name), PLMUIAlertActionStyle::Default, false, [this, name] { chooseDestination(name); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = "PELLUMO_0878", .style = PLMUIAlertControllerStyle::ActionSheet, .actions = std::move(actions)}
      .present(*this);
}

void PLMRewriteDetailViewController::alert(PLMText message, bool cancelStyle) {
  PLMAlert{
      .title = "TITLE_ERROR",
      .message = std::move(message),
      .actions = {{"ACTION_DONE", cancelStyle ? PLMUIAlertActionStyle::Cancel : PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMRewriteDetailViewController::doneButtonClicked() {
  view()->endEditing(true);
  if (!editEnabled_ || (originalRewrite_ && !originalRewrite_->local())) return dismissNonInteractively();
  auto rule = PLMRewriteStore::make(fields);
  if (!rule) {
    const auto refusal = PLMRewriteStore::refusalOf(fields).value_or(
        PLMRewriteStore::Refusal{.field = nullptr, .problem = PLMRewriteStore::Problem::kUnreadLine});
    return alert(PLMText::verbatim(refusalMessage(fields.action, refusal)), true);
  }
  if (originalRewrite_) {
    if (PLMRewriteStore::isEqual(*rule, *originalRewrite_)) return dismissNonInteractively();
    if (!rewrites_->replace(*originalRewrite_, *rule)) {
      // The rule stays on screen with what was typed, and the user learns why.
      return alert("MESSAGE_UNKNOWN_ERROR_MESSAGE", false);
    }
    savedAlert(rule->line, [this] { dismissNonInteractively(); }).present(*this);
    return;
  }
  if (!snippetPath.empty()) {
    if (!rewrites_->prependToSnippet(*rule, snippetPath)) return alert("MESSAGE_UNKNOWN_ERROR_MESSAGE", false);
    return succeeded(*rule);
  }
  if (!rewrites_->prepend(*rule)) return alert("MESSAGE_UNKNOWN_ERROR_MESSAGE", false);
  succeeded(*rule);
}

void PLMRewriteDetailViewController::succeeded(const PLMRewriteRecord& rule) {
  PLMTellBelow(*this, savedAlert(rule.line));
}

PLMAlert PLMRewriteDetailViewController::savedAlert(const std::string& line, std::function<void()> done) const {
  PLMAlert alert = PLMSuccessAlert(line, done);
  if (!switches_ || switches_->rewriteEnabled()) return alert;
  alert.message = PLMText::verbatim(line + "\n\n" + PLMText("MESSAGE_REWRITES_SWITCHED_OFF").resolved());
  alert.actions.push_back({"ACTION_SWITCH_ON_REWRITES", PLMUIAlertActionStyle::Default, false,
                           [switches = switches_, done = std::move(done)] {
                             switches->setRewriteEnabled(true);
                             if (done) done();
                           }});
  return alert;
}

void PLMRewriteDetailViewController::cancelButtonClicked() {
  closeAskingFirst();
}
