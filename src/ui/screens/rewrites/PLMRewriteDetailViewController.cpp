#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"

#include "hub/PLMSwitches.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/platform/PLMUIControls.h"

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
  return PLMRewriteRuleRows{.readOnly = !editEnabled_,
                            .resourceRule = originalRewrite_ ? &*originalRewrite_ : nullptr,
                            .destination = isCreatingNewRewrite() ? &snippetPath : nullptr,
                            .pickAction = [this] { presentActionPicker(); },
                            .pickDestination = [this] { presentDestinationPicker(); }}
      .sections(fields);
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
    return alert(PLMText::verbatim(PLMRewriteRuleRows::refusalMessage(fields.action, refusal)), true);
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
