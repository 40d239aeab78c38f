#include "ui/screens/filters/PLMFilterDetailViewController.h"

#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMSettingsCells.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenText.h"

namespace {

PLMText required(const char* key) {
  return PLMText::verbatim(PLMText(key).resolved() + " *");
}

}  // namespace

PLMFilterDetailViewController::PLMFilterDetailViewController(std::shared_ptr<PLMFilterEntries> filters,
                                                             std::optional<PLMFilterRecord> rule, bool editEnabled,
                                                             bool fadeIn)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      filters_(std::move(filters)),
      original_(std::move(rule)),
      editEnabled_(editEnabled),
      tabs_(*this, PLMEditorTabs::Kind::Filter, fadeIn) {
  if (original_) {
    typeText = plm_asciiUppercased(original_->keyword);
    paramText = original_->final() ? "-" : PLMFilterEntries::shownParam(*original_);
    policyText = PLMFilterEntries::shownPolicy(original_->policy);
  }
}

std::shared_ptr<PLMFilterDetailViewController> PLMFilterDetailViewController::forTarget(
    std::shared_ptr<PLMFilterEntries> filters, const std::string& host) {
  auto editor = std::make_shared<PLMFilterDetailViewController>(std::move(filters));
  editor->typeText = "HOST";
  editor->paramText = host;
  editor->forTarget_ = true;
  return editor;
}

void PLMFilterDetailViewController::viewDidAppear(bool animated) {
  PLMListSheetViewController::viewDidAppear(animated);
  tabs_.didAppear();
}

void PLMFilterDetailViewController::sheetDidLoad() {
  doneButton_ = PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); }).save;
  // What was typed is not lost on a close: the fields as they opened, asked against.
  opened_ = typed();
  askBeforeClosing("MESSAGE_DISCARD_RULE", [this] { return editEnabled_ && typed() != opened_; });
  // A rule of a resource is the resource's: it cannot be saved here.
  doneButton_->setEnabled(editEnabled_ && !(original_ && original_->remote()));
  tabs_.install(creating() && !forTarget_);
}

PLMText PLMFilterDetailViewController::headerDescription() const {
  if (editEnabled_ || !original_) return "PELLUMO_0100";
  const std::string prefix = original_->resourceTag.empty() ? "" : original_->resourceTag + " - ";
  std::string text = prefix + original_->resourceURL + "\n" + PLMText("PELLUMO_0218").resolved();
  if (original_->forcedPolicy) text += "\n" + PLMText("PELLUMO_0229").resolved();
  return PLMText::verbatim(text);
}

std::vector<PLMListSection> PLMFilterDetailViewController::sections() {
  const bool finalRule = original_ && original_->final();
  // Picked rows show their value but take no typing.
  auto picked = [](PLMText title, const std::string& value, PLMText placeholder, std::function<void()> open,
                   bool enabled) {
    PLMListRow row{.text = std::move(title),
                   .enabled = enabled,
                   .onSelect = std::move(open),
                   .field = PLMListField{.text = value, .placeholder = std::move(placeholder)}};
    row.configure = [enabled](PLMStaticCell& cell) {
      if (!cell.textField()) return;
      cell.textField()->setUserInteractionEnabled(false);
      cell.textField()->setTextColor(enabled ? PLMColorPanel::textColor() : PLMColorPanel::placeholderColor());
    };
    return row;
  };
  const auto example = PLMFilterEntries::example(typeText);
  PLMListRow value = PLMListRow::typing(required("PELLUMO_0094"), paramText,
                                        example ? PLMText::verbatim(*example) : PLMText("PELLUMO_0097"));
  value.field->verbatim = true;
  value.field->keyboard = PLMUIKeyboardType::ASCIICapable;
  value.enabled = editEnabled_ && !finalRule;
  if (!value.enabled)
    value.configure = [](PLMStaticCell& cell) {
      if (cell.textField()) cell.textField()->setTextColor(PLMColorPanel::placeholderColor());
    };

  std::vector<PLMListSection> out{
      {.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0099", .detail = headerDescription()},
       .kind = &PLMListCells::textField,
       .rowHeight = PLMWireframePanel::serverDetailViewCellHeight(),
       .rows = {picked(
                    required("PELLUMO_0093"), typeText, "PELLUMO_0096", [this] { presentTypePicker(); },
                    editEnabled_ && !finalRule),
                std::move(value),
                picked(
                    required("PELLUMO_0095"), policyText, "PELLUMO_0098", [this] { presentPolicyPicker(); },
                    editEnabled_)}}};
  if (creating())
    out.push_back(
        {.kind = &PLMListCells::textField,
         .rowHeight = PLMWireframePanel::serverDetailViewCellHeight(),
         .rows = {picked(
             PLMText("PELLUMO_0878"), snippetText, "PELLUMO_0879", [this] { presentSnippetPicker(); }, true)}});
  return out;
}

void PLMFilterDetailViewController::pick(const char* title, std::vector<std::string> options,
                                         std::function<void(const std::string&)> chosen,
                                         std::optional<std::string> defaultOption) {
  view()->endEditing(true);
  std::vector<PLMAlert::Action> actions;
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(chosen));
  if (defaultOption)
    actions.push_back({PLMText::verbatim(*defaultOption), PLMUIAlertActionStyle::Default, false, [this, shared] {
                         (*shared)("");
                         reload();
                       }});
  for (const auto& option : options)
    actions.push_back({PLMText::verbatim(option), PLMUIAlertActionStyle::Default, false, [this, shared, option] {
                         (*shared)(option);
                         reload();
                       }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(title), .style = PLMUIAlertControllerStyle::ActionSheet, .actions = actions}
      .present(*this);
}

void PLMFilterDetailViewController::presentTypePicker() {
  pick(plm_asciiUppercased(PLMText("PELLUMO_0093").resolved()).c_str(), PLMFilterEntries::typeOptions(),
       [this](const std::string& type) { typeText = type; });
}

void PLMFilterDetailViewController::presentPolicyPicker() {
  pick(plm_asciiUppercased(PLMText("PELLUMO_0095").resolved()).c_str(), filters_->policyOptions(),
       [this](const std::string& policy) { policyText = policy; });
}

void PLMFilterDetailViewController::presentSnippetPicker() {
  const std::string local = PLMText("PELLUMO_0844").resolved() + " ( " + PLMText("PELLUMO_0879").resolved() + " )";
  pick(
      PLMText("PELLUMO_0878").resolved().c_str(), filters_->snippetOptions(),
      [this](const std::string& snippet) { snippetText = snippet; }, local);
}

void PLMFilterDetailViewController::alert(const std::string& key, PLMUIAlertActionStyle style) {
  PLMAlert{.title = "TITLE_ERROR", .message = PLMText(key.c_str()), .actions = {{"ACTION_DONE", style, true}}}.present(
      *this);
}

void PLMFilterDetailViewController::refuseValue(const std::string& expectation, size_t length) {
  // The value as typed (its length, when it is too long to quote), and what the rule's
  // type takes.
  const std::string value(plm_trimSpacesAndTabs(paramText));
  const char* key = length          ? "MESSAGE_FILTER_VALUE_LONG"
                    : value.empty() ? "MESSAGE_FILTER_VALUE_EMPTY"
                                    : "MESSAGE_FILTER_VALUE";
  std::string message = PLMText(key).resolved();
  if (const size_t at = message.find("%@"); at != std::string::npos)
    message.replace(at, 2, length ? std::to_string(length) : value);
  message += " " + PLMText(expectation.c_str()).resolved();
  PLMAlert{.title = "TITLE_ERROR",
           .message = PLMText::verbatim(message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMFilterDetailViewController::doneButtonClicked() {
  // A field being typed into commits its text first.
  view()->endEditing(true);
  if (!editEnabled_ || (original_ && original_->remote())) return dismissNonInteractively();
  const auto saved =
      filters_->save(original_, {.type = typeText, .param = paramText, .policy = policyText, .snippet = snippetText});
  using Kind = PLMFilterEntries::Saved::Kind;
  switch (saved.kind) {
    case Kind::Refused:
      if (!saved.expectation.empty()) return refuseValue(saved.expectation, saved.length);
      return alert(saved.message, PLMUIAlertActionStyle::Cancel);
    case Kind::Failed:
      // Told, and the editor stays open with what was typed.
      return alert(saved.message, PLMUIAlertActionStyle::Default);
    case Kind::Unchanged:
      return dismissNonInteractively();
    case Kind::Replaced:
      PLMSuccessAlert(saved.line, [this] { dismissNonInteractively(); }).present(*this);
      return;
    case Kind::Added:
      // The success is told by the screen that opened the editor, once it has closed.
      PLMTellSuccessBelow(*this, saved.line);
      return;
  }
}

void PLMFilterDetailViewController::cancelButtonClicked() {
  closeAskingFirst();
}
