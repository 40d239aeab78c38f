#include "ui/screens/rewrites/PLMHTTPBackendDetailViewController.h"

#include "foundation/PLMSystemInfo.h"
#include "hub/PLMScriptFiles.h"
#include "platform/PLMASCIICase.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMWireframePanel.h"

PLMHTTPBackendDetailViewController::PLMHTTPBackendDetailViewController(std::shared_ptr<PLMHTTPBackendStore> backends,
                                                                       std::shared_ptr<PLMScriptFiles> scripts,
                                                                       std::optional<PLMBackendRecord> backend)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      backends_(std::move(backends)),
      scripts_(std::move(scripts)),
      originalBackend_(std::move(backend)) {
  if (originalBackend_) fields = PLMHTTPBackendStore::fieldsOf(*originalBackend_);
}

void PLMHTTPBackendDetailViewController::sheetDidLoad() {
  setBarButton(PLMListBarSlot::kLeft, "close-button", [this] {
    cancelButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  setBarButton(PLMListBarSlot::kRight, "save-button", [this] {
    doneButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_SAVE").resolved());
  // What was typed is not lost on a close.
  opened_ = typed();
  askBeforeClosing("MESSAGE_DISCARD_BACKEND", [this] { return typed() != opened_; });
}

std::vector<PLMListSection> PLMHTTPBackendDetailViewController::sections() {
  auto field = [](PLMText title, std::string& value, PLMText placeholder) {
    PLMListRow row = PLMListRow::typing(std::move(title), value, std::move(placeholder));
    row.field->verbatim = true;
    return row;
  };
  PLMListRow script = field("PELLUMO_0499", fields.scriptLocation, PLMText::verbatim("handler.js"));
  std::string pick = PLMText(PLMSystemInfo::isiCloudFolderEnabled() ? "PELLUMO_0755" : "PELLUMO_0754").resolved();
  for (auto& c : pick) c = char(std::toupper(static_cast<unsigned char>(c)));
  script.button = PLMText::verbatim(pick);
  script.onButton = [this] { presentFilePicker(); };
  return {
      {.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0520", .detail = "PELLUMO_0521"},
       .kind = &PLMListCells::textField,
       .rowHeight = PLMWireframePanel::rewriteDetailViewCellHeight(),
       .rows = {field("PELLUMO_0175", fields.tag, "PELLUMO_0175"), field("PELLUMO_0644", fields.host, "PELLUMO_0644"),
                field("PELLUMO_0522", fields.path, PLMText::verbatim("^/path")), std::move(script)}}};
}

std::string PLMHTTPBackendDetailViewController::refusalMessage(const PLMHTTPBackendStore::Fields& fields,
                                                               const PLMHTTPBackendStore::Refusal& refusal) {
  using F = PLMHTTPBackendStore::Fields;
  using P = PLMHTTPBackendStore::Problem;
  struct Text {
    std::string F::*field;
    P problem;
    const char* key;
  };
  static const Text kTexts[] = {
      {&F::path, P::kEmpty, "MESSAGE_BACKEND_PATH_EMPTY"},
      {&F::path, P::kNoExpression, "MESSAGE_BACKEND_PATH"},
      {&F::scriptLocation, P::kEmpty, "MESSAGE_BACKEND_SCRIPT_EMPTY"},
      {&F::scriptLocation, P::kNoLocation, "MESSAGE_BACKEND_SCRIPT"},
  };
  for (const auto& text : kTexts)
    if (text.field == refusal.field && text.problem == refusal.problem)
      return plm_fillObjects(PLMText(text.key).resolved(), {std::string(plm_trimASCIIWhitespace(fields.*text.field))});
  // A line that does not read back: the field by the title its row shows, without the
  // mark of a needed one.
  static constexpr std::pair<std::string F::*, const char*> kTitles[] = {
      {&F::tag, "PELLUMO_0175"},           {&F::host, "PELLUMO_0644"},
      {&F::path, "PELLUMO_0522"},          {&F::scriptLocation, "PELLUMO_0499"},
      {&F::imageLocation, "PELLUMO_0500"},
  };
  for (const auto& [field, key] : kTitles) {
    if (field != refusal.field) continue;
    std::string title = PLMText(key).resolved();
    while (!title.empty() && (title.back() == '*' || title.back() == ' ')) title.pop_back();
    return plm_fillObjects(PLMText("MESSAGE_BACKEND_FIELD").resolved(),
                           {title, std::string(plm_trimASCIIWhitespace(fields.*field))});
  }
  return PLMText("MESSAGE_BACKEND_LINE").resolved();
}

void PLMHTTPBackendDetailViewController::alert(PLMText message, bool cancelStyle) {
  PLMAlert{
      .title = "TITLE_ERROR",
      .message = std::move(message),
      .actions = {{"ACTION_DONE", cancelStyle ? PLMUIAlertActionStyle::Cancel : PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMHTTPBackendDetailViewController::succeeded(const PLMBackendRecord& backend) {
  PLMAlert{.title = "TITLE_SUCCESS",
           .message = PLMText::verbatim(backend.line),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true, [this] { dismissNonInteractively(); }}}}
      .present(*this);
}

void PLMHTTPBackendDetailViewController::doneButtonClicked() {
  view()->endEditing(true);
  // Names the field at fault and what it must hold.
  auto refuse = [this] {
    alert(PLMText::verbatim(
              refusalMessage(fields, PLMHTTPBackendStore::refusalOf(fields).value_or(PLMHTTPBackendStore::Refusal{}))),
          true);
  };
  if (originalBackend_) {
    auto backend = PLMHTTPBackendStore::edited(*originalBackend_, fields);
    if (!backend) return refuse();
    if (PLMHTTPBackendStore::isEqual(*backend, *originalBackend_)) return dismissNonInteractively();
    // A refused replacement keeps what was typed and says so, rather than closing as if saved.
    if (!backends_->replace(*originalBackend_, *backend)) return alert("MESSAGE_UNKNOWN_ERROR_MESSAGE", false);
    return succeeded(*backend);
  }
  auto backend = PLMHTTPBackendStore::make(fields);
  if (!backend) return refuse();
  if (!backends_->prepend(*backend)) return alert("MESSAGE_UNKNOWN_ERROR_MESSAGE", false);
  succeeded(*backend);
}

void PLMHTTPBackendDetailViewController::cancelButtonClicked() {
  closeAskingFirst();
}

void PLMHTTPBackendDetailViewController::presentFilePicker() {
  view()->endEditing(true);
  std::vector<PLMAlert::Action> actions;
  for (const auto& name : scripts_->localNames())
    actions.push_back({PLMText::verbatim(name), PLMUIAlertActionStyle::Default, false, [this, name] {
                         fields.scriptLocation = name;
                         reload();
                       }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(std::string(PLMSystemInfo::isiCloudFolderEnabled() ? "iCloud " : "Local ") +
                                      "Scripts"),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}
