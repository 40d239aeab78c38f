#include "ui/screens/rewrites/PLMHTTPBackendDetailViewController.h"

#include "foundation/PLMSystemInfo.h"
#include "hub/PLMScriptFiles.h"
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

void PLMHTTPBackendDetailViewController::alert(const char* key, bool cancelStyle) {
  PLMAlert{
      .title = "TITLE_ERROR",
      .message = key,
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
  if (originalBackend_) {
    auto backend = PLMHTTPBackendStore::edited(*originalBackend_, fields);
    if (!backend) return alert("PELLUMO_0063", true);
    if (PLMHTTPBackendStore::isEqual(*backend, *originalBackend_)) return dismissNonInteractively();
    // A refused replacement keeps what was typed and says so, rather than closing as if saved.
    if (!backends_->replace(*originalBackend_, *backend)) return alert("MESSAGE_UNKNOWN_ERROR_MESSAGE", false);
    return succeeded(*backend);
  }
  auto backend = PLMHTTPBackendStore::make(fields);
  if (!backend) return alert("PELLUMO_0063", true);
  if (!backends_->prepend(*backend)) return alert("MESSAGE_UNKNOWN_ERROR_MESSAGE", false);
  succeeded(*backend);
}

void PLMHTTPBackendDetailViewController::cancelButtonClicked() {
  view()->endEditing(true);
  dismissNonInteractively();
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
